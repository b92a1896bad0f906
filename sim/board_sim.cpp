// Board capture simulator: inverse rendering of the circle board through a
// distorted pinhole camera. Every native pixel is the mean of n x n sample
// rays; each ray is undistorted, intersected with the board plane and shaded
// by what it hits (paper, ink or the wall behind the board). Illumination,
// optical blur and noise are then applied as a camera would.

#include "board_sim.h"

#include <algorithm>
#include <cmath>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

namespace orvo_sim {

namespace {

constexpr double kPi = 3.14159265358979323846;

double deg(double degrees) { return degrees * kPi / 180.0; }

// Distorted normalised coordinates of an undistorted point.
cv::Point2d distort(const cv::Vec<double, 5>& k, double x, double y) {
  const double r2 = x * x + y * y;
  const double radial = 1.0 + r2 * (k[0] + r2 * (k[1] + r2 * k[4]));
  return {x * radial + 2.0 * k[2] * x * y + k[3] * (r2 + 2.0 * x * x),
          y * radial + k[2] * (r2 + 2.0 * y * y) + 2.0 * k[3] * x * y};
}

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
    const bool settled = std::abs(nx - x) < 1e-15 && std::abs(ny - y) < 1e-15;
    x = nx;
    y = ny;
    if (settled) break;
  }
  return {x, y};
}

double to_working(double native, int native_extent, int working_extent) {
  return (native + 0.5) * working_extent / native_extent - 0.5;
}

double to_native(double working, int native_extent, int working_extent) {
  return (working + 0.5) * native_extent / working_extent - 0.5;
}

// The undistorted sample rays of a camera: (x, y) of ray (x, y, 1) for the
// n x n samples of every native pixel, on a grid n times finer than the image.
cv::Mat sample_rays(const CameraModel& camera, int n) {
  const cv::Size size = camera.native_size;
  cv::Mat rays(size.height * n, size.width * n, CV_64FC2);
  for (int row = 0; row < rays.rows; ++row) {
    cv::Vec2d* out = rays.ptr<cv::Vec2d>(row);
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
  const double level[3] = {look.wall, look.paper, look.ink};

  const cv::Size size = camera.native_size;
  cv::Mat radiance(size, CV_64FC1);
  const double half_diagonal2 = 0.25 * (double(size.width) * size.width + double(size.height) * size.height);
  for (int v = 0; v < size.height; ++v) {
    double* out = radiance.ptr<double>(v);
    for (int u = 0; u < size.width; ++u) {
      double sum = 0.0;
      for (int a = 0; a < n; ++a) {
        const cv::Vec2d* ray = rays.ptr<cv::Vec2d>(v * n + a) + u * n;
        for (int b = 0; b < n; ++b) {
          const cv::Vec3d hit = inv * cv::Vec3d(ray[b][0], ray[b][1], 1.0);
          const int material = hit[2] > 0.0 ? board.material(hit[0] / hit[2], hit[1] / hit[2]) : 0;
          sum += level[material];
        }
      }
      const double du = u - 0.5 * (size.width - 1);
      const double dv = v - 0.5 * (size.height - 1);
      const double light = (1.0 + look.gradient_x * du / (size.width - 1) +
                            look.gradient_y * dv / (size.height - 1)) *
                           (1.0 - look.vignetting * (du * du + dv * dv) / half_diagonal2);
      out[u] = sum / (n * n) * light;
    }
  }
  if (look.blur_sigma > 0.0) {
    cv::GaussianBlur(radiance, radiance, cv::Size(0, 0), look.blur_sigma, look.blur_sigma,
                     cv::BORDER_REPLICATE);
  }
  cv::Mat noise(size, CV_64FC1);
  cv::RNG rng(seed);
  rng.fill(noise, cv::RNG::NORMAL, 0.0, look.noise_sigma);
  radiance += noise;
  radiance -= look.black_level;
  cv::Mat image;
  radiance.convertTo(image, CV_8UC1);  // rounds and saturates
  return image;
}

}  // namespace

// ---- CameraModel ---------------------------------------------------------------

WorkingIntrinsics CameraModel::working() const {
  const double sx = double(kWorkWidth) / native_size.width;
  const double sy = double(kWorkHeight) / native_size.height;
  return {fx * sx, fy * sy, to_working(cx, native_size.width, kWorkWidth),
          to_working(cy, native_size.height, kWorkHeight)};
}

CameraModel CameraModel::from_working(cv::Size native_size, const WorkingIntrinsics& w,
                                      const cv::Vec<double, 5>& distortion) {
  CameraModel camera;
  camera.native_size = native_size;
  camera.fx = w.fx * native_size.width / kWorkWidth;
  camera.fy = w.fy * native_size.height / kWorkHeight;
  camera.cx = to_native(w.cx, native_size.width, kWorkWidth);
  camera.cy = to_native(w.cy, native_size.height, kWorkHeight);
  camera.distortion = distortion;
  return camera;
}

cv::Point2d CameraModel::project_native(const cv::Vec3d& point) const {
  const cv::Point2d d = distort(distortion, point[0] / point[2], point[1] / point[2]);
  return {fx * d.x + cx, fy * d.y + cy};
}

cv::Point2d CameraModel::project_working(const cv::Vec3d& point) const {
  const cv::Point2d p = project_native(point);
  return {to_working(p.x, native_size.width, kWorkWidth),
          to_working(p.y, native_size.height, kWorkHeight)};
}

// ---- Looks --------------------------------------------------------------------

ImageLook default_rgb_look() {
  ImageLook look;
  look.paper = 212.0;
  look.ink = 38.0;
  look.wall = 150.0;
  look.gradient_x = 0.16;
  look.gradient_y = -0.10;
  look.vignetting = 0.15;
  look.blur_sigma = 0.8;
  look.noise_sigma = 2.0;
  look.black_level = 0.0;
  look.supersampling = 3;
  return look;
}

ImageLook default_ir_look() {
  ImageLook look;
  look.paper = 96.0;
  look.ink = 0.0;
  look.wall = 56.0;
  look.gradient_x = -0.08;
  look.gradient_y = 0.06;
  look.vignetting = 0.30;
  look.blur_sigma = 0.55;
  look.noise_sigma = 1.2;
  look.black_level = 6.0;
  look.supersampling = 8;
  return look;
}

// ---- BoardGeometry ---------------------------------------------------------------

std::vector<cv::Point3d> BoardGeometry::centres() const {
  const cv::Size size = BoardPatternSize(pattern);
  std::vector<cv::Point3d> out;
  for (int r = 0; r < size.height; ++r) {
    for (int c = 0; c < size.width; ++c) {
      const int column = pattern == BoardPattern::kSymmetric ? c : 2 * c + r % 2;
      out.emplace_back(column * spacing, r * spacing, 0.0);
    }
  }
  return out;
}

cv::Point3d BoardGeometry::middle() const {
  const cv::Size size = BoardPatternSize(pattern);
  const int columns = pattern == BoardPattern::kSymmetric ? size.width - 1 : 2 * size.width - 1;
  return {0.5 * columns * spacing, 0.5 * (size.height - 1) * spacing, 0.0};
}

int BoardGeometry::material(double x, double y) const {
  const cv::Size size = BoardPatternSize(pattern);
  const bool symmetric = pattern == BoardPattern::kSymmetric;
  const int columns = symmetric ? size.width - 1 : 2 * size.width - 1;
  if (x < -margin || y < -margin || x > columns * spacing + margin ||
      y > (size.height - 1) * spacing + margin) {
    return 0;
  }
  const double radius = 0.5 * diameter;
  const int row0 = static_cast<int>(std::lround(y / spacing));
  for (int r = std::max(0, row0 - 1); r <= std::min(size.height - 1, row0 + 1); ++r) {
    const double offset = symmetric ? 0.0 : (r % 2) * spacing;
    const double pitch = symmetric ? spacing : 2.0 * spacing;
    const int c = std::clamp(static_cast<int>(std::lround((x - offset) / pitch)), 0, size.width - 1);
    const double dx = x - (offset + c * pitch);
    const double dy = y - r * spacing;
    if (dx * dx + dy * dy <= radius * radius) return 2;
  }
  return 1;
}

BoardGeometry default_board(BoardPattern pattern, double spacing) {
  BoardGeometry board;
  board.pattern = pattern;
  board.spacing = spacing;
  board.diameter = (pattern == BoardPattern::kSymmetric ? 0.8 : 1.1) * spacing;
  board.margin = 0.5 * board.diameter + 0.6 * spacing;
  return board;
}

BoardPose make_board_pose(const BoardGeometry& board, double tilt_x_deg, double tilt_y_deg,
                          double roll_deg, const cv::Vec3d& middle_in_rgb) {
  const double ax = deg(tilt_x_deg);
  const double ay = deg(tilt_y_deg);
  const double az = deg(roll_deg);
  const cv::Matx33d rx(1, 0, 0, 0, std::cos(ax), -std::sin(ax), 0, std::sin(ax), std::cos(ax));
  const cv::Matx33d ry(std::cos(ay), 0, std::sin(ay), 0, 1, 0, -std::sin(ay), 0, std::cos(ay));
  const cv::Matx33d rz(std::cos(az), -std::sin(az), 0, std::sin(az), std::cos(az), 0, 0, 0, 1);
  BoardPose pose;
  pose.rotation = rz * ry * rx;
  const cv::Point3d mid = board.middle();
  pose.translation = middle_in_rgb - pose.rotation * cv::Vec3d(mid.x, mid.y, mid.z);
  return pose;
}

// ---- StereoModule -------------------------------------------------------------------

cv::Matx33d StereoModule::rotation() const {
  cv::Matx33d r;
  cv::Rodrigues(rotation_vector, r);
  return r;
}

BoardPose StereoModule::tof_pose(const BoardPose& rgb_pose) const {
  const cv::Matx33d r = rotation();
  return {r * rgb_pose.rotation, r * rgb_pose.translation + translation};
}

StereoModule default_module() {
  StereoModule module;
  module.rgb = CameraModel::from_working({640, 480}, {163.6, 164.1, 120.7, 89.4},
                                         {-0.060, 0.085, 0.0006, -0.0004, 0.0});
  module.tof = CameraModel::from_working({120, 90}, {213.2, 213.2, 119.4, 90.8},
                                         {-0.095, 0.110, -0.0005, 0.0007, 0.0});
  module.rotation_vector = cv::Vec3d(0.0045, -0.0060, 0.0025);
  module.translation = cv::Vec3d(16.45, -23.35, 0.35);
  module.rgb_look = default_rgb_look();
  module.ir_look = default_ir_look();
  return module;
}

std::vector<BoardPose> default_poses(const BoardGeometry& board) {
  // Distances in spacings, tilts in degrees, the grid's middle in RGB camera
  // millimetres: aimed between the two cameras' axes (the ToF camera sits at
  // about (-16, 23, 0) mm in RGB coordinates), placed so that the narrower ToF
  // view keeps every circle and a ring of paper around it.
  struct Placement {
    double tilt_x, tilt_y, roll, z, x, y;
  };
  static const Placement kSymmetric[5] = {{4, -3, 2, 5.8, -8, 28},   {0, 18, -2, 6.0, -8, 26},
                                          {0, -18, 3, 6.0, -8, 28},  {16, 0, -3, 5.9, -8, 34},
                                          {-16, 2, 1, 5.9, -8, 11}};
  static const Placement kAsymmetric[5] = {{4, -3, 2, 7.6, -8, 29},  {0, 18, -2, 7.8, -8, 25},
                                           {0, -18, 3, 7.8, -8, 30}, {16, 0, -3, 7.7, -8, 36},
                                           {-16, 2, 1, 7.7, -8, 8}};
  const Placement* table = board.pattern == BoardPattern::kSymmetric ? kSymmetric : kAsymmetric;
  std::vector<BoardPose> poses;
  for (int i = 0; i < 5; ++i) {
    const Placement& p = table[i];
    poses.push_back(make_board_pose(board, p.tilt_x, p.tilt_y, p.roll,
                                    cv::Vec3d(p.x, p.y, p.z * board.spacing)));
  }
  return poses;
}

// ---- Rendering and truth --------------------------------------------------------------

cv::Mat render_board(const CameraModel& camera, const ImageLook& look, const BoardGeometry& board,
                     const BoardPose& board_in_camera, uint64_t seed) {
  const int n = std::max(1, look.supersampling);
  return render_with_rays(camera, look, board, board_in_camera, sample_rays(camera, n), n, seed);
}

std::vector<cv::Point2d> project_centres(const CameraModel& camera, const BoardGeometry& board,
                                         const BoardPose& pose) {
  std::vector<cv::Point2d> out;
  for (const cv::Point3d& c : board.centres()) {
    out.push_back(camera.project_working(pose.rotation * cv::Vec3d(c.x, c.y, c.z) + pose.translation));
  }
  return out;
}

namespace {

// Working-image pixels of a ring of radius around each circle centre.
std::vector<std::vector<cv::Point2d>> project_rings(const CameraModel& camera,
                                                    const BoardGeometry& board,
                                                    const BoardPose& pose, double radius,
                                                    bool* behind) {
  constexpr int kRingSamples = 64;
  std::vector<std::vector<cv::Point2d>> rings;
  for (const cv::Point3d& c : board.centres()) {
    std::vector<cv::Point2d> ring;
    for (int i = 0; i < kRingSamples; ++i) {
      const double a = 2.0 * kPi * i / kRingSamples;
      const cv::Vec3d p = pose.rotation * cv::Vec3d(c.x + radius * std::cos(a),
                                                    c.y + radius * std::sin(a), 0.0) +
                          pose.translation;
      if (p[2] <= 0.0) *behind = true;
      ring.push_back(camera.project_working(p));
    }
    rings.push_back(ring);
  }
  return rings;
}

}  // namespace

double view_margin(const CameraModel& camera, const BoardGeometry& board, const BoardPose& pose) {
  bool behind = false;
  const auto rings =
      project_rings(camera, board, pose, 0.5 * board.diameter + 0.25 * board.spacing, &behind);
  if (behind) return -1e9;
  double margin = 1e9;
  for (const auto& ring : rings) {
    for (const cv::Point2d& p : ring) {
      margin = std::min({margin, p.x + 0.5, p.y + 0.5, kWorkWidth - 0.5 - p.x,
                         kWorkHeight - 0.5 - p.y});
    }
  }
  return margin;
}

double smallest_disc(const CameraModel& camera, const BoardGeometry& board, const BoardPose& pose) {
  bool behind = false;
  const auto rings = project_rings(camera, board, pose, 0.5 * board.diameter, &behind);
  if (behind) return 0.0;
  double smallest = 1e9;
  for (const auto& ring : rings) {
    cv::Point2d mean(0, 0);
    for (const cv::Point2d& p : ring) mean += p;
    mean *= 1.0 / ring.size();
    for (const cv::Point2d& p : ring) smallest = std::min(smallest, 2.0 * cv::norm(p - mean));
  }
  return smallest;
}

StereoCapture simulate_stereo(const StereoModule& module, const BoardGeometry& board,
                              const std::vector<BoardPose>& poses, uint64_t seed) {
  const int n_rgb = std::max(1, module.rgb_look.supersampling);
  const int n_ir = std::max(1, module.ir_look.supersampling);
  const cv::Mat rgb_rays = sample_rays(module.rgb, n_rgb);
  const cv::Mat ir_rays = sample_rays(module.tof, n_ir);
  StereoCapture capture;
  for (size_t d = 0; d < poses.size(); ++d) {
    const uint64_t image_seed = seed * 1000003u + 2 * d;
    capture.rgb.push_back(render_with_rays(module.rgb, module.rgb_look, board, poses[d], rgb_rays,
                                           n_rgb, image_seed));
    capture.ir.push_back(render_with_rays(module.tof, module.ir_look, board,
                                          module.tof_pose(poses[d]), ir_rays, n_ir, image_seed + 1));
  }
  return capture;
}

void fill_stereo_slots(const StereoCapture& capture, Orvo_Calib_InputParams& input) {
  const size_t pairs = std::min<size_t>(capture.rgb.size(), ORVO_STEREO_SLOT_NUM / 2);
  for (size_t d = 0; d < pairs; ++d) {
    const cv::Mat* images[2] = {&capture.rgb[d], &capture.ir[d]};
    for (int k = 0; k < 2; ++k) {
      Orvo_Calib_Image& slot = input.stStereoImage[2 * d + k];
      slot.iFrameNum = 1;
      slot.stFrame[0].pData = images[k]->data;
      slot.uiWidth = static_cast<uint32_t>(images[k]->cols);
      slot.uiHeight = static_cast<uint32_t>(images[k]->rows);
    }
  }
  if (!capture.rgb.empty()) {
    input.uiWidth = static_cast<uint32_t>(capture.rgb[0].cols);
    input.uiHeight = static_cast<uint32_t>(capture.rgb[0].rows);
  }
}

}  // namespace orvo_sim
