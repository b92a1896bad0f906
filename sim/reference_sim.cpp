// The simulator's previous renderers (see reference_sim.h), as they stood
// before the current ones replaced them: keep this file unchanged, it is
// what "byte for byte the same captures" is measured against.

#include "reference_sim.h"

#include <algorithm>
#include <cmath>
#include <random>

#include <opencv2/imgproc.hpp>

namespace orvo_sim::reference {

namespace {

// Renders synthetic captures of two kinds: camera images of a circle pattern board, and photon
// count histograms of a depth sensor. For images, sample rays are undistorted once per camera,
// intersected with the board's plane, turned into wall, paper or ink levels, averaged per pixel,
// then shaded, blurred, made noisy and rounded to 8 bits. For histograms, a distance per pixel
// places a Gaussian pulse on a fine bin grid, which is folded into raw bins and drawn as counts.
// The results repeat for a given seed only while the order of random draws stays as it is.
constexpr double kPi = 3.14159265358979323846;

// Undistorted normalised coordinates of a distorted point, by fixed-point
// iteration (converges for the moderate distortion of the modules simulated).
cv::Point2d undistort(const cv::Vec<double, 5>& k, double xd, double yd) {
  double x = xd;
  double y = yd;
  for (int i = 0; i < 100; ++i) {
    const double r2 = x * x + y * y;
    const double radial = 1.0 + r2 * (k[0] + r2 * (k[1] + r2 * k[4]));
    const double dx = 2.0 * k[2] * x * y + k[3] * (r2 + 2.0 * x * x);
    const double dy = k[2] * (r2 + 2.0 * y * y) + 2.0 * k[3] * x * y;
    const double nx = (xd - dx) / radial;
    const double ny = (yd - dy) / radial;
    // Both coordinates must stand still to about a double's rounding; if they never do, the last
    // of the 100 iterates is returned.
    const bool settled = std::abs(nx - x) < 1e-15 && std::abs(ny - y) < 1e-15;
    x = nx;
    y = ny;
    if (settled) break;
  }
  return {x, y};
}

// The undistorted sample rays of a camera: (x, y) of ray (x, y, 1) for the
// n x n samples of every native pixel, on a grid n times finer than the image.
cv::Mat sample_rays(const CameraModel& camera, int n) {
  const cv::Size size = camera.native_size;
  cv::Mat rays(size.height * n, size.width * n, CV_64FC2);
  for (int row = 0; row < rays.rows; ++row) {
    cv::Vec2d* out = rays.ptr<cv::Vec2d>(row);
    // Pixel centres lie at whole coordinates, so pixel 0 spans -0.5 to 0.5. With n = 2 its two
    // samples fall at -0.25 and 0.25.
    const double v = (row + 0.5) / n - 0.5;
    for (int col = 0; col < rays.cols; ++col) {
      const double u = (col + 0.5) / n - 0.5;
      const cv::Point2d p =
          undistort(camera.distortion, (u - camera.cx) / camera.fx, (v - camera.cy) / camera.fy);
      out[col] = cv::Vec2d(p.x, p.y);
    }
  }
  return rays;
}

}  // namespace

// Declared ahead because the renderer below calls it, and outside the unnamed namespace so that it
// names the function defined further down.
int board_material(const BoardGeometry& g, double x, double y);

namespace {

// Board rendering from precomputed sample rays.
cv::Mat render_with_rays(const CameraModel& camera, const ImageLook& look,
                         const BoardGeometry& board, const BoardPose& pose, const cv::Mat& rays,
                         int n, uint64_t seed) {
  // Ray (x, y, 1) meets the board at (X, Y) with (X, Y, 1) ~ M^-1 (x, y, 1),
  // M = [r1 r2 t]; the hit is in front of the camera when the scale is positive.
  const cv::Matx33d m(pose.rotation(0, 0), pose.rotation(0, 1), pose.translation[0],
                      pose.rotation(1, 0), pose.rotation(1, 1), pose.translation[1],
                      pose.rotation(2, 0), pose.rotation(2, 1), pose.translation[2]);
  const cv::Matx33d inv = m.inv();
  // Indexed by the result of board_material: 0 wall, 1 paper, 2 ink. The two orders must change
  // together.
  const double level[3] = {look.wall, look.paper, look.ink};

  const cv::Size size = camera.native_size;
  cv::Mat radiance(size, CV_64FC1);
  // The squared distance from the centre to a corner, so vignetting is nearly the full loss of
  // light there. For 640 x 480 it is 160000, or 400 squared.
  const double half_diagonal2 = 0.25 * (double(size.width) * size.width + double(size.height) * size.height);
  for (int v = 0; v < size.height; ++v) {
    double* out = radiance.ptr<double>(v);
    for (int u = 0; u < size.width; ++u) {
      double sum = 0.0;
      for (int a = 0; a < n; ++a) {
        const cv::Vec2d* ray = rays.ptr<cv::Vec2d>(v * n + a) + u * n;
        for (int b = 0; b < n; ++b) {
          const cv::Vec3d hit = inv * cv::Vec3d(ray[b][0], ray[b][1], 1.0);
          // Testing the scale first also keeps a ray parallel to the board, with scale 0, from
          // reaching the division; it sees the wall.
          const int material = hit[2] > 0.0 ? board_material(board, hit[0] / hit[2], hit[1] / hit[2]) : 0;
          sum += level[material];
        }
      }
      const double du = u - 0.5 * (size.width - 1);
      const double dv = v - 0.5 * (size.height - 1);
      // The offsets divided by size - 1 run from -0.5 to 0.5, so a gradient is the whole relative
      // change across the image: 0.2 gives factors from 0.9 to 1.1.
      const double light = (1.0 + look.gradient_x * du / (size.width - 1) +
                            look.gradient_y * dv / (size.height - 1)) *
                           (1.0 - look.vignetting * (du * du + dv * dv) / half_diagonal2);
      out[u] = sum / (n * n) * light;
    }
  }
  // Blurring comes before the noise, which therefore stays independent from pixel to pixel. The
  // empty kernel size lets OpenCV derive one from sigma, which needs a sigma above 0.
  if (look.blur_sigma > 0.0) {
    cv::GaussianBlur(radiance, radiance, cv::Size(0, 0), look.blur_sigma, look.blur_sigma,
                     cv::BORDER_REPLICATE);
  }
  cv::Mat noise(size, CV_64FC1);
  cv::RNG rng(seed);
  rng.fill(noise, cv::RNG::NORMAL, 0.0, look.noise_sigma);
  radiance += noise;
  // Taken off while values are still doubles, so that a negative result is clipped only at the
  // conversion: 10 less a black level of 16 becomes 0.
  radiance -= look.black_level;
  cv::Mat image;
  radiance.convertTo(image, CV_8UC1);  // rounds and saturates
  return image;
}

constexpr int kSingleBins = 16;  // raw bins of one width
constexpr int kRawBins = 62;
// 16 single bins plus two for each of the other 46 raw bins: 16 + 92 = 108.
constexpr int kFineBins = 108;   // enlarged bins
constexpr int kPixelsPerRow = 40;
constexpr int kRows = 30;

// Light covers about 0.3 mm in a picosecond, and half of that counts because the pulse goes out
// and back. A bin of 100 ps is 15 mm of distance.
double bin_width_mm(unsigned int bin_size_ps) { return bin_size_ps * 0.15; }

// Expected events of a Gaussian pulse (centre and sigma in bins, total
// events) in fine bin k, which spans [k, k + 1).
double pulse_in_bin(double centre, double sigma, double events, int k) {
  // The root of 2 turns erf into the normal distribution's cumulative form. With centre 10.5 and
  // sigma 0.5, bin 10 holds one sigma either side, about 0.683 of the events.
  const double s = sigma * std::sqrt(2.0);
  return events * 0.5 * (std::erf((k + 1 - centre) / s) - std::erf((k - centre) / s));
}

// Lets the per-frame lists in the configuration be shorter than the run; frames past their end get
// no change.
float value_or_zero(const std::vector<float>& values, int i) {
  return i < static_cast<int>(values.size()) ? values[i] : 0.0f;
}

std::vector<float> distance_map(const HistogramSimConfig& config, std::mt19937& rng) {
  // A map of the right length is used as given and takes nothing from rng, so the later count
  // draws start at a different point of the sequence than after a map with random offsets.
  if (config.distance_map_mm.size() == static_cast<size_t>(kHistPixels)) {
    return config.distance_map_mm;
  }
  std::vector<float> map(kHistPixels);
  std::uniform_real_distribution<float> offset(-config.pixel_offset_spread_mm,
                                               config.pixel_offset_spread_mm);
  // Focal length in pixels for the horizontal field of view over 40 columns.
  const double half_fov = config.horizontal_fov_deg * 0.5 * kPi / 180.0;
  // Half the 40 columns over the tangent of half the field: 60 degrees gives 20 / 0.577 = 34.6
  // pixels. A field of 0 or less gives 0, which marks a map without the radial factor.
  const double focal = half_fov > 0.0 ? (kPixelsPerRow * 0.5) / std::tan(half_fov) : 0.0;
  for (int j = 0; j < kHistPixels; ++j) {
    const double x = (j % kPixelsPerRow) + 0.5 - kPixelsPerRow * 0.5;
    const double y = (j / kPixelsPerRow) + 0.5 - kRows * 0.5;
    // The length of the pixel's ray to a flat target, relative to the distance straight ahead. At
    // 60 degrees the corner pixel (19.5, 14.5) gets about 1.22.
    const double radial =
        focal > 0.0 ? std::sqrt(1.0 + (x * x + y * y) / (focal * focal)) : 1.0;
    map[j] = static_cast<float>(config.target_distance_mm * radial) +
             (config.pixel_offset_spread_mm > 0.0f ? offset(rng) : 0.0f);
  }
  return map;
}

}  // namespace

// The material at a board point (BoardGeometry::material as it stood).
int board_material(const BoardGeometry& g, double x, double y) {
  const cv::Size size = BoardPatternSize(g.pattern);
  const bool symmetric = g.pattern == BoardPattern::kSymmetric;
  // The pattern's width in spacings. Odd rows of the staggered pattern start one spacing in and
  // step by two, so with 4 circles the last lies at 1 + 3 * 2 = 7 = 2 * 4 - 1.
  const int columns = symmetric ? size.width - 1 : 2 * size.width - 1;
  if (x < -g.margin || y < -g.margin || x > columns * g.spacing + g.margin ||
      y > (size.height - 1) * g.spacing + g.margin) {
    return 0;
  }
  const double radius = 0.5 * g.diameter;
  const int row0 = static_cast<int>(std::lround(y / g.spacing));
  // The nearest row need not hold the nearest circle when rows are staggered. With spacing 20,
  // point (0, 11) rounds to row 1, whose circles start at x = 20, while row 0 has one 11 away.
  for (int r = std::max(0, row0 - 1); r <= std::min(size.height - 1, row0 + 1); ++r) {
    const double offset = symmetric ? 0.0 : (r % 2) * g.spacing;
    const double pitch = symmetric ? g.spacing : 2.0 * g.spacing;
    // Clamping makes points in the margin compare with the outermost circle of the row instead of
    // one that does not exist.
    const int c = std::clamp(static_cast<int>(std::lround((x - offset) / pitch)), 0, size.width - 1);
    const double dx = x - (offset + c * pitch);
    const double dy = y - r * g.spacing;
    if (dx * dx + dy * dy <= radius * radius) return 2;
  }
  return 1;
}

cv::Mat render_board(const CameraModel& camera, const ImageLook& look, const BoardGeometry& board,
                     const BoardPose& board_in_camera, uint64_t seed) {
  // At least one sample per axis, since the renderer divides by n * n.
  const int n = std::max(1, look.supersampling);
  return render_with_rays(camera, look, board, board_in_camera, sample_rays(camera, n), n, seed);
}

StereoCapture simulate_stereo(const StereoModule& module, const BoardGeometry& board,
                              const std::vector<BoardPose>& poses, uint64_t seed) {
  const int n_rgb = std::max(1, module.rgb_look.supersampling);
  const int n_ir = std::max(1, module.ir_look.supersampling);
  const cv::Mat rgb_rays = sample_rays(module.rgb, n_rgb);
  const cv::Mat ir_rays = sample_rays(module.tof, n_ir);
  StereoCapture capture;
  for (size_t d = 0; d < poses.size(); ++d) {
    // Each pose takes two consecutive seeds, the even offset for RGB and the next for IR, so no
    // two images of a capture share a noise seed. Seed 1 gives 1000003 and 1000004, then 1000005
    // and 1000006.
    const uint64_t image_seed = seed * 1000003u + 2 * d;
    capture.rgb.push_back(render_with_rays(module.rgb, module.rgb_look, board, poses[d], rgb_rays,
                                           n_rgb, image_seed));
    capture.ir.push_back(render_with_rays(module.tof, module.ir_look, board,
                                          module.tof_pose(poses[d]), ir_rays, n_ir, image_seed + 1));
  }
  return capture;
}

HistogramCapture simulate_histograms(const HistogramSimConfig& config) {
  HistogramCapture capture;
  capture.bin_size_ps = config.bin_size_ps;
  capture.corr_mode = config.corr_mode;
  // One engine serves the distance map first and then the counts by frame, pixel and bin; an added
  // or moved draw changes those after it.
  std::mt19937 rng(config.seed);
  capture.distance_mm = distance_map(config, rng);

  capture.drift_ref = config.drift_ref;
  capture.check_base = config.check_base;
  capture.check_var_ref = config.check_var_ref;
  // Worked out in double and narrowed once. A base of -5 with a variable 10 above its reference
  // gives 5 + 1.28 = 6.28.
  const float expected_check = static_cast<float>(
      std::fabs(static_cast<double>(config.check_base)) +
      0.128 * (static_cast<double>(config.check_var) - config.check_var_ref));
  for (int i = 0; i < kHistFrames; ++i) {
    capture.drift_var[i] = config.drift_ref + value_or_zero(config.drift_delta, i);
    capture.check_var[i] = config.check_var;
    capture.check_value[i] = expected_check + value_or_zero(config.check_deviation, i);
  }

  const double bin_ps = config.bin_size_ps;
  const double width_mm = bin_width_mm(config.bin_size_ps);
  const double delay_bins = config.system_delay_ps / bin_ps;
  const double sigma_bins = config.pulse_sigma_ps / bin_ps;
  const double crosstalk_centre = delay_bins + config.crosstalk_distance_mm / width_mm;

  // The crosstalk and the ambient light are the same in every pixel and frame.
  double background[kFineBins];
  for (int k = 0; k < kFineBins; ++k) {
    background[k] = config.ambient_per_bin +
                    pulse_in_bin(crosstalk_centre, sigma_bins, config.crosstalk_events, k);
  }

  capture.frames.assign(std::max(config.frame_count, 0),
                        std::vector<uint16_t>(static_cast<size_t>(kHistPixels) * kHistColumns));
  // Expected events of every raw bin of every pixel; recomputed only when a
  // frame's drift or check deviation differs from the previous frame's.
  std::vector<double> expected(static_cast<size_t>(kHistPixels) * kRawBins);
  // Needed because a first frame with no drift or deviation equals the starting values below and
  // would otherwise keep the table of zeros.
  bool have_expected = false;
  float expected_delta = 0.0f;
  float expected_deviation = 0.0f;
  for (int i = 0; i < config.frame_count; ++i) {
    const float delta = i < kHistFrames ? value_or_zero(config.drift_delta, i) : 0.0f;
    const float deviation = i < kHistFrames ? value_or_zero(config.check_deviation, i) : 0.0f;
    if (!have_expected || delta != expected_delta || deviation != expected_deviation) {
      // Only a deviation smaller than 0.1 in size moves the pulse: 0.05 brings it 4 mm nearer,
      // while 0.2 leaves it in place.
      const double check_mm = std::fabs(deviation) < 0.1f ? deviation * 80.0 : 0.0;
      for (int j = 0; j < kHistPixels; ++j) {
        const double shift_mm = drift_shift_mm(config.corr_mode, j, delta) - check_mm;
        const double centre = delay_bins + (capture.distance_mm[j] + shift_mm) / width_mm;
        double fine[kFineBins];
        for (int k = 0; k < kFineBins; ++k) {
          fine[k] = background[k] + pulse_in_bin(centre, sigma_bins, config.return_events, k);
        }
        double* raw = expected.data() + static_cast<size_t>(j) * kRawBins;
        for (int r = 0; r < kSingleBins; ++r) raw[r] = fine[r];
        for (int r = kSingleBins; r < kRawBins; ++r) {
          // Raw bin 16 adds fine bins 16 and 17, and raw bin 61 adds 106 and 107, the last ones.
          raw[r] = fine[kSingleBins + 2 * (r - kSingleBins)] +
                   fine[kSingleBins + 2 * (r - kSingleBins) + 1];
        }
      }
      have_expected = true;
      expected_delta = delta;
      expected_deviation = deviation;
    }
    uint16_t* frame = capture.frames[i].data();
    for (int j = 0; j < kHistPixels; ++j) {
      const double* raw = expected.data() + static_cast<size_t>(j) * kRawBins;
      uint16_t* row = frame + j * kHistColumns;
      uint64_t events = 0;
      for (int r = 0; r < kRawBins; ++r) {
        double count;
        if (config.shot_noise) {
          // The distribution is built anew for each draw, so no state it may keep passes between
          // bins. A bin expecting nothing skips the draw and leaves rng untouched.
          count = raw[r] > 0.0 ? static_cast<double>(std::poisson_distribution<long>(raw[r])(rng)) : 0.0;
        } else {
          count = std::round(raw[r]);
        }
        // Capped before the cast, which could not hold more; the sum below adds the capped value,
        // so it agrees with the stored bins.
        const uint16_t value = static_cast<uint16_t>(std::min(count, 65535.0));
        row[r] = value;
        events += value;
      }
      // The cap is the largest number the two columns can carry, with the quotient at 65535 and
      // the remainder at 1023. A word of 5000 is stored as 4 and 904.
      const uint64_t word = std::min<uint64_t>(events + config.count_bias, 65535ull * 1024 + 1023);
      row[62] = static_cast<uint16_t>(word / 1024);
      row[63] = static_cast<uint16_t>(word % 1024);
    }
  }
  return capture;
}

}  // namespace orvo_sim::reference
