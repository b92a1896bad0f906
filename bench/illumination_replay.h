// What the paper's uneven brightness does to the detected IR circle centres,
// measured on the images themselves: a replay of the IR blob detector.
//
// An IR centre is the blob detector's: for each of its thresholds, the
// centroid of the dark region around the circle, averaged over the
// thresholds. Where the paper is brighter on one side of a circle, its
// blurred rim crosses each threshold nearer the circle on that side, and the
// centroid moves towards the darker side (under vignetting, outwards). Here
// the paper's brightness is fitted over the board as a quadratic; around
// each circle (its calibrated ellipse grown by 3 pixels) the detector's
// threshold stack is replayed on the working image and on the same image
// with the field divided out (the paper as bright all round the circle as at
// its centre), and their difference is the circle's offset.
//
// redetected_offsets measures the same with the detector itself: the whole
// working image with the field divided out is searched again.
//
// Used by the benchmarks only: the diagnostics do not model the illumination
// (bench_illumination_offsets tells why).
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "library_rules.h"
#include "orvo/stereo.h"
#include "stage_observations.h"
#include "stereo/board_detector.h"
#include "stereo/stereo_uncertainty.h"

namespace illumination_replay {

using orvo::CameraObservations;
using orvo::stereo::board_blob_params;
using orvo::stereo::kTofGamma;
using orvo::stereo::kWorkHeight;
using orvo::stereo::kWorkWidth;

// A circle's image by a calibration: the ellipse of its projected rim
// (working pixels; angle of the major axis from the x axis, radians).
struct CircleImage {
  bool ok = false;
  cv::Point2d centre;
  double major = 0.0, minor = 0.0, angle = 0.0;  // semi-axes, pixels
  double cos_angle = 1.0, sin_angle = 0.0;
  // Whether p lies within the ellipse grown by margin pixels.
  bool holds(cv::Point2d p, double margin) const;
  // Pixels that hold the grown ellipse, with a pixel to spare.
  cv::Rect bounds(double margin) const;
};
// The paper's brightness over one board image: a quadratic in the pixel
// coordinates, fitted to the pixels between and around the circles (inside
// the grid's outline grown by about a circle, outside every circle's image
// grown by 3 pixels), with pixels more than 3 sigma off the fit left out.
struct PaperBrightness {
  bool ok = false;                              // false when too few paper pixels were found or the fit failed
  double coefficients[6] = {0, 0, 0, 0, 0, 0};  // 1, x, y, x^2, x y, y^2 (x, y scaled)
  double at(cv::Point2d px) const;              // grey level at a working-image pixel
};
// What the blob detector measures for the dark disc at seed on the prepared
// 8-bit image: for each of its thresholds t, the 4-connected region of
// pixels at or below t that holds the seed pixel, its centroid weighted by
// the square of its inertia ratio (the detector's confidence), averaged over
// the thresholds at which the region is a blob of the detector's area and
// stays within the circle's image grown by 3 pixels (beyond it the region
// has run out into the paper, which the detector's shape filters refuse).
// thresholds counts the thresholds averaged (0: none).
struct StackCentre {
  cv::Point2d centre;
  int thresholds = 0;
};

namespace detail {

inline constexpr int kTerms = 6;
// Rim points per circle for its image's ellipse.
inline constexpr int kRim = 32;
// How far beyond a circle's rim its blob may reach, working pixels: past the
// rim's blur (a pixel or two), short of the neighbours' (the rims of the
// line's boards lie 5 pixels or more apart at the working scale). A region
// that reaches further has run out into the paper, which the detector's
// shape filters refuse.
inline constexpr double kRimMargin = 3.0;

// The quadratic's terms at a working pixel, on coordinates scaled to about
// [-1, 1] so that the normal equations stay well conditioned.
inline void terms(cv::Point2d px, double* t) {
  constexpr double kScale = 2.0 / kWorkWidth;
  const double x = (px.x - 0.5 * (kWorkWidth - 1)) * kScale;
  const double y = (px.y - 0.5 * (kWorkHeight - 1)) * kScale;
  t[0] = 1.0;
  t[1] = x;
  t[2] = y;
  t[3] = x * x;
  t[4] = x * y;
  t[5] = y * y;
}

// Least squares of the quadratic over the pixels that use marks.
inline bool solve_quadratic(const cv::Mat& working, const std::vector<cv::Point>& pixels, const std::vector<char>& use,
                            double* coefficients) {
  cv::Matx<double, kTerms, kTerms> normal = cv::Matx<double, kTerms, kTerms>::zeros();
  cv::Vec<double, kTerms> right = cv::Vec<double, kTerms>::all(0.0);
  int count = 0;
  for (size_t i = 0; i < pixels.size(); ++i) {
    if (!use[i]) continue;
    double t[kTerms];
    terms(pixels[i], t);
    const double value = working.at<uchar>(pixels[i]);
    for (int a = 0; a < kTerms; ++a) {
      right[a] += t[a] * value;
      for (int b = a; b < kTerms; ++b) normal(a, b) += t[a] * t[b];
    }
    ++count;
  }
  if (count < 4 * kTerms) return false;
  for (int a = 0; a < kTerms; ++a) {
    for (int b = 0; b < a; ++b) normal(a, b) = normal(b, a);
  }
  cv::Vec<double, kTerms> solution;
  if (!cv::solve(normal, right, solution, cv::DECOMP_CHOLESKY)) return false;
  for (int a = 0; a < kTerms; ++a) coefficients[a] = solution[a];
  return true;
}

// The ellipse of a projected rim polygon, from its area moments (an
// ellipse's second moments are a quarter of its squared semi-axes).
inline CircleImage rim_ellipse(const cv::Point2d* rim, int count) {
  CircleImage out;
  double area = 0.0, mx = 0.0, my = 0.0, mxx = 0.0, myy = 0.0, mxy = 0.0;
  const cv::Point2d origin = rim[0];
  for (int i = 0; i < count; ++i) {
    const cv::Point2d p = rim[i] - origin;
    const cv::Point2d q = rim[(i + 1) % count] - origin;
    const double cross = p.x * q.y - q.x * p.y;
    area += cross;
    mx += (p.x + q.x) * cross;
    my += (p.y + q.y) * cross;
    mxx += (p.x * p.x + p.x * q.x + q.x * q.x) * cross;
    myy += (p.y * p.y + p.y * q.y + q.y * q.y) * cross;
    mxy += (p.x * q.y + 2.0 * p.x * p.y + 2.0 * q.x * q.y + q.x * p.y) * cross;
  }
  if (area == 0.0) return out;
  area *= 0.5;
  const cv::Point2d c(mx / (6.0 * area), my / (6.0 * area));
  const double sxx = mxx / (12.0 * area) - c.x * c.x;
  const double syy = myy / (12.0 * area) - c.y * c.y;
  const double sxy = mxy / (24.0 * area) - c.x * c.y;
  const double mean = 0.5 * (sxx + syy);
  const double spread = std::sqrt(0.25 * (sxx - syy) * (sxx - syy) + sxy * sxy);
  if (!(mean - spread > 0.0)) return out;
  out.centre = origin + c;
  out.major = 2.0 * std::sqrt(mean + spread);
  out.minor = 2.0 * std::sqrt(mean - spread);
  out.angle = 0.5 * std::atan2(2.0 * sxy, sxx - syy);
  out.cos_angle = std::cos(out.angle);
  out.sin_angle = std::sin(out.angle);
  out.ok = true;
  return out;
}

// The paper pixels: inside the centres' convex outline grown outwards by
// grow, outside every circle's ellipse grown by kRimMargin.
inline cv::Mat paper_mask(cv::Size size, const std::vector<CircleImage>& circles, double grow) {
  cv::Mat mask = cv::Mat::zeros(size, CV_8UC1);
  std::vector<cv::Point2f> centres;
  for (const CircleImage& c : circles) centres.emplace_back(c.centre);
  std::vector<cv::Point2f> hull;
  cv::convexHull(centres, hull);
  if (hull.size() < 3) return mask;
  cv::Point2f middle(0.0f, 0.0f);
  for (const cv::Point2f& p : hull) middle += p;
  middle *= 1.0f / static_cast<float>(hull.size());
  std::vector<cv::Point> outline;
  for (const cv::Point2f& p : hull) {
    const cv::Point2f d = p - middle;
    const double length = std::sqrt(d.dot(d));
    const cv::Point2f q = length > 0.0 ? p + d * static_cast<float>(grow / length) : p;
    outline.emplace_back(static_cast<int>(std::lround(q.x)), static_cast<int>(std::lround(q.y)));
  }
  cv::fillConvexPoly(mask, outline, cv::Scalar(255));
  for (const CircleImage& c : circles) {
    const cv::RotatedRect grown(
        cv::Point2f(c.centre),
        cv::Size2f(static_cast<float>(2.0 * (c.major + kRimMargin)), static_cast<float>(2.0 * (c.minor + kRimMargin))),
        static_cast<float>(c.angle * 180.0 / CV_PI));
    cv::ellipse(mask, grown, cv::Scalar(0), cv::FILLED);
  }
  return mask;
}

// The table the detector brightens IR images with.
inline std::array<uchar, 256> gamma_table() {
  cv::Mat ramp(1, 256, CV_8UC1);
  for (int i = 0; i < 256; ++i) ramp.at<uchar>(0, i) = static_cast<uchar>(i);
  GammaCorrection(ramp, ramp, kTofGamma);
  std::array<uchar, 256> table;
  for (int i = 0; i < 256; ++i) table[static_cast<size_t>(i)] = ramp.at<uchar>(0, i);
  return table;
}

}  // namespace detail

using namespace detail;

inline bool CircleImage::holds(cv::Point2d p, double margin) const {
  const cv::Point2d d = p - centre;
  const double along = (d.x * cos_angle + d.y * sin_angle) / (major + margin);
  const double across = (-d.x * sin_angle + d.y * cos_angle) / (minor + margin);
  return along * along + across * across <= 1.0;
}

inline cv::Rect CircleImage::bounds(double margin) const {
  const double reach = major + margin;
  return cv::Rect(static_cast<int>(std::floor(centre.x - reach)), static_cast<int>(std::floor(centre.y - reach)),
                  static_cast<int>(std::ceil(2.0 * reach)) + 2, static_cast<int>(std::ceil(2.0 * reach)) + 2);
}

// Every board circle's image in one view, by the camera's pose of the board
// and its calibration; radius in the board's unit.
inline std::vector<CircleImage> circle_images(const std::vector<cv::Point3f>& object, double radius,
                                              const cv::Vec3d& rvec, const cv::Vec3d& tvec,
                                              const cv::Matx33d& camera_matrix, const cv::Vec<double, 5>& distortion) {
  std::vector<cv::Point3d> rims;
  rims.reserve(object.size() * kRim);
  for (const cv::Point3f& p : object) {
    for (int i = 0; i < kRim; ++i) {
      const double a = 2.0 * CV_PI * i / kRim;
      rims.emplace_back(p.x + radius * std::cos(a), p.y + radius * std::sin(a), p.z);
    }
  }
  std::vector<cv::Point2d> image;
  const cv::Mat d =
      (cv::Mat_<double>(1, 5) << distortion[0], distortion[1], distortion[2], distortion[3], distortion[4]);
  cv::projectPoints(rims, rvec, tvec, cv::Mat(camera_matrix), d, image);
  std::vector<CircleImage> out;
  for (size_t c = 0; c < object.size(); ++c) out.push_back(rim_ellipse(&image[c * kRim], kRim));
  return out;
}

inline double PaperBrightness::at(cv::Point2d px) const {
  double t[kTerms];
  terms(px, t);
  double value = 0.0;
  for (int a = 0; a < kTerms; ++a) value += coefficients[a] * t[a];
  return value;
}

inline PaperBrightness fit_paper_brightness(const cv::Mat& working, const std::vector<CircleImage>& circles) {
  PaperBrightness out;
  if (working.empty() || working.type() != CV_8UC1 || circles.size() < 3) return out;
  double size = 0.0;
  for (const CircleImage& c : circles) {
    if (!c.ok) return out;
    size += c.minor / static_cast<double>(circles.size());
  }
  const cv::Mat mask = paper_mask(working.size(), circles, size + kRimMargin);
  // Every second pixel of every second row: plenty for six coefficients.
  std::vector<cv::Point> pixels;
  for (int y = 0; y < mask.rows; y += 2) {
    const uchar* row = mask.ptr<uchar>(y);
    for (int x = y / 2 % 2; x < mask.cols; x += 2) {
      if (row[x] != 0) pixels.emplace_back(x, y);
    }
  }
  std::vector<char> use(pixels.size(), 1);
  // Two refits without the pixels more than 3 sigma off (a speck, the wall
  // seen past a narrow margin, a rim the margin did not cover).
  for (int pass = 0; pass < 3; ++pass) {
    if (!solve_quadratic(working, pixels, use, out.coefficients)) return out;
    if (pass == 2) break;
    double sum = 0.0;
    int count = 0;
    std::vector<double> residual(pixels.size());
    for (size_t i = 0; i < pixels.size(); ++i) {
      residual[i] = working.at<uchar>(pixels[i]) - out.at(pixels[i]);
      if (use[i]) {
        sum += residual[i] * residual[i];
        ++count;
      }
    }
    const double limit = 3.0 * std::sqrt(sum / std::max(count, 1));
    for (size_t i = 0; i < pixels.size(); ++i) use[i] = std::fabs(residual[i]) <= limit;
  }
  out.ok = true;
  return out;
}

inline StackCentre threshold_stack_centre(const cv::Mat& prepared, cv::Point seed, const CircleImage& circle) {
  StackCentre out;
  const cv::Rect window = circle.bounds(kRimMargin) & cv::Rect(0, 0, prepared.cols, prepared.rows);
  if (!circle.ok || prepared.type() != CV_8UC1 || !window.contains(seed) || !circle.holds(seed, kRimMargin)) {
    return out;
  }
  const cv::SimpleBlobDetector::Params params = board_blob_params();
  std::vector<double> thresholds;
  for (double t = params.minThreshold; t < params.maxThreshold; t += params.thresholdStep) {
    thresholds.push_back(t);
  }

  // A flood from the seed in order of the darkest path: a pixel's level is
  // the brightest pixel on the darkest 4-connected path from the seed to it,
  // so the region at threshold t is every pixel of level <= t, and the
  // regions of all thresholds come out of one pass, smallest first. Levels
  // are grey levels and never fall along the flood; every pixel is queued
  // once, in a list per level linked through after[].
  const int w = window.width;
  const int h = window.height;
  std::vector<char> queued(static_cast<size_t>(w) * h, 0);
  std::vector<int> after(static_cast<size_t>(w) * h, -1);
  std::array<int, 256> first;  // the last pixel queued at each level, -1: none
  first.fill(-1);
  const auto queue = [&](int index, int at_level) {
    queued[static_cast<size_t>(index)] = 1;
    after[static_cast<size_t>(index)] = first[static_cast<size_t>(at_level)];
    first[static_cast<size_t>(at_level)] = index;
  };
  const auto value = [&](int x, int y) { return static_cast<int>(prepared.at<uchar>(window.y + y, window.x + x)); };
  const int sx = seed.x - window.x;
  const int sy = seed.y - window.y;
  int level = value(sx, sy);
  queue(sy * w + sx, level);

  const double inverse_major = 1.0 / (circle.major + kRimMargin);
  const double inverse_minor = 1.0 / (circle.minor + kRimMargin);
  long long m00 = 0, m10 = 0, m01 = 0, m20 = 0, m11 = 0, m02 = 0;  // about the seed, exact
  double sum_x = 0, sum_y = 0, sum_weight = 0;
  size_t next = 0;  // the next threshold whose region is still growing
  const auto close_region = [&]() {
    if (m00 >= params.minArea && m00 < params.maxArea) {
      const double n = static_cast<double>(m00);
      const double mx = m10 / n, my = m01 / n;
      const double mu20 = m20 / n - mx * mx, mu02 = m02 / n - my * my, mu11 = m11 / n - mx * my;
      const double spread = std::sqrt(4.0 * mu11 * mu11 + (mu20 - mu02) * (mu20 - mu02));
      const double mean = 0.5 * (mu20 + mu02);
      const double ratio = mean + 0.5 * spread > 0.0 ? (mean - 0.5 * spread) / (mean + 0.5 * spread) : 1.0;
      if (ratio >= params.minInertiaRatio) {
        const double weight = ratio * ratio;
        sum_x += weight * mx;
        sum_y += weight * my;
        sum_weight += weight;
        ++out.thresholds;
      }
    }
    ++next;
  };
  while (next < thresholds.size()) {
    while (level < 256 && first[static_cast<size_t>(level)] < 0) ++level;
    if (level == 256) break;
    const int index = first[static_cast<size_t>(level)];
    first[static_cast<size_t>(level)] = after[static_cast<size_t>(index)];
    while (next < thresholds.size() && level > thresholds[next]) close_region();
    if (next == thresholds.size()) break;
    const int x = index % w, y = index / w;
    // The region has run out past the rim (or to the image's edge): at this
    // level and above it is no longer the circle's own blob.
    const double ex = window.x + x - circle.centre.x, ey = window.y + y - circle.centre.y;
    const double along = (ex * circle.cos_angle + ey * circle.sin_angle) * inverse_major;
    const double across = (ey * circle.cos_angle - ex * circle.sin_angle) * inverse_minor;
    if (x == 0 || y == 0 || x == w - 1 || y == h - 1 || along * along + across * across > 1.0) break;
    const long long dx = x - sx, dy = y - sy;
    m00 += 1;
    m10 += dx;
    m01 += dy;
    m20 += dx * dx;
    m11 += dx * dy;
    m02 += dy * dy;
    const int neighbours[4][2] = {{x + 1, y}, {x - 1, y}, {x, y + 1}, {x, y - 1}};
    for (const auto& nb : neighbours) {
      const int at = nb[1] * w + nb[0];
      if (!queued[static_cast<size_t>(at)]) queue(at, std::max(level, value(nb[0], nb[1])));
    }
  }
  if (sum_weight > 0.0) out.centre = cv::Point2d(seed.x + sum_x / sum_weight, seed.y + sum_y / sum_weight);
  return out;
}

// The working images (240 x 180) the stage searches, scaled from native
// images as it scales them.
inline std::vector<cv::Mat> working_images(const std::vector<cv::Mat>& native) {
  std::vector<cv::Mat> out;
  for (const cv::Mat& image : native) {
    cv::Mat working;
    cv::resize(image, working, cv::Size(kWorkWidth, kWorkHeight), 0, 0, cv::INTER_LINEAR);
    out.push_back(working);
  }
  return out;
}

// An IR working image brightened as the detector brightens it.
inline cv::Mat prepared_ir(const cv::Mat& working) {
  const std::array<uchar, 256> gamma = gamma_table();
  cv::Mat prepared(working.size(), CV_8UC1);
  for (int y = 0; y < working.rows; ++y) {
    for (int x = 0; x < working.cols; ++x) prepared.at<uchar>(y, x) = gamma[working.at<uchar>(y, x)];
  }
  return prepared;
}

// What offsets of the IR centres alone (per view and point) do to the
// calibrated values, through the stage's estimator.
inline std::vector<double> ir_value_shift(const orvo::StereoObservations& kept,
                                          const std::vector<std::vector<cv::Point2d>>& offsets) {
  orvo::stereo::CentreShifts shifts;
  shifts[1] = offsets;
  for (const auto& view : offsets) shifts[0].emplace_back(view.size(), cv::Point2d(0, 0));
  return orvo::stereo::value_shift(kept, shifts);
}

// Per view and point, working pixels: the detected centre minus the centre
// the detector would have measured with the paper equally bright around the
// circle. images: the working images (240 x 180, 8-bit, unprepared) the
// camera's centres were detected in; camera: its centres, poses and
// calibration. A circle too near the image's edge, or whose replay fails on
// either image, gets (0, 0).
inline std::vector<std::vector<cv::Point2d>> illumination_offsets(const std::vector<cv::Mat>& images,
                                                                  const CameraObservations& camera,
                                                                  const std::vector<cv::Point3f>& object,
                                                                  double radius) {
  std::vector<std::vector<cv::Point2d>> out;
  const size_t views = camera.points.size();
  if (images.size() != views || camera.rvecs.size() != views || camera.tvecs.size() != views || !(radius > 0.0)) {
    return out;
  }
  const int repeat = static_cast<int>(board_blob_params().minRepeatability);
  const std::array<uchar, 256> gamma = gamma_table();
  for (size_t v = 0; v < views; ++v) {
    const std::vector<cv::Point2f>& centres = camera.points[v];
    std::vector<cv::Point2d> offsets(centres.size(), cv::Point2d(0.0, 0.0));
    const cv::Mat& working = images[v];
    // Each circle's image by the camera's own calibration of this view.
    const std::vector<CircleImage> circles =
        circle_images(object, radius, camera.rvecs[v], camera.tvecs[v], camera.camera_matrix, camera.distortion);
    const PaperBrightness paper =
        circles.size() == centres.size() ? fit_paper_brightness(working, circles) : PaperBrightness();
    if (paper.ok) {
      const cv::Mat prepared = prepared_ir(working);
      for (size_t i = 0; i < centres.size(); ++i) {
        const CircleImage& circle = circles[i];
        const cv::Point seed(static_cast<int>(std::lround(centres[i].x)), static_cast<int>(std::lround(centres[i].y)));
        const cv::Rect window = circle.bounds(kRimMargin);
        if ((window & cv::Rect(0, 0, working.cols, working.rows)) != window) continue;
        // The window with the paper's field divided out, at the level the
        // paper has at the circle's centre.
        const double level = paper.at(seed);
        bool usable = level > 0.0;
        cv::Mat even(window.size(), CV_8UC1);
        for (int y = 0; y < window.height && usable; ++y) {
          for (int x = 0; x < window.width; ++x) {
            const double field = paper.at(cv::Point2d(window.x + x, window.y + y));
            if (!(field > 0.0)) {
              usable = false;
              break;
            }
            even.at<uchar>(y, x) =
                gamma[cv::saturate_cast<uchar>(working.at<uchar>(window.y + y, window.x + x) * level / field)];
          }
        }
        if (!usable) continue;
        CircleImage shifted = circle;
        shifted.centre -= cv::Point2d(window.x, window.y);
        const StackCentre measured = threshold_stack_centre(prepared, seed, circle);
        const StackCentre evened = threshold_stack_centre(even, seed - window.tl(), shifted);
        if (measured.thresholds < repeat || evened.thresholds < repeat) continue;
        offsets[i] = measured.centre - (evened.centre + cv::Point2d(window.x, window.y));
      }
    }
    out.push_back(std::move(offsets));
  }
  return out;
}

// The same offsets from the detector itself: each view's working image with
// the paper's field divided out (to the level it has at the image's centre)
// is searched again as the stage searched it, and each centre's move is its
// offset. A view whose search fails, or finds a centre more than a pixel
// from where the stage found it (another grid order), gets (0, 0) offsets.
inline std::vector<std::vector<cv::Point2d>> redetected_offsets(const std::vector<cv::Mat>& images,
                                                                const CameraObservations& camera,
                                                                const std::vector<cv::Point3f>& object, double radius,
                                                                BoardPattern pattern) {
  std::vector<std::vector<cv::Point2d>> out;
  const size_t views = camera.points.size();
  if (images.size() != views || camera.rvecs.size() != views || camera.tvecs.size() != views) return out;
  for (size_t v = 0; v < views; ++v) {
    const std::vector<cv::Point2f>& centres = camera.points[v];
    std::vector<cv::Point2d> offsets(centres.size(), cv::Point2d(0.0, 0.0));
    const cv::Mat& working = images[v];
    const PaperBrightness paper = fit_paper_brightness(
        working,
        circle_images(object, radius, camera.rvecs[v], camera.tvecs[v], camera.camera_matrix, camera.distortion));
    const double level = paper.at(cv::Point2d(0.5 * (kWorkWidth - 1), 0.5 * (kWorkHeight - 1)));
    if (paper.ok && level > 0.0) {
      cv::Mat even(working.size(), CV_8UC1);
      bool usable = true;
      for (int y = 0; y < working.rows && usable; ++y) {
        for (int x = 0; x < working.cols; ++x) {
          const double field = paper.at(cv::Point2d(x, y));
          if (!(field > 0.0)) {
            usable = false;
            break;
          }
          even.at<uchar>(y, x) = cv::saturate_cast<uchar>(working.at<uchar>(y, x) * level / field);
        }
      }
      std::vector<cv::Point2f> found;
      if (usable && DetectBoardCircles(even, CameraKind::kTof, pattern, found) && found.size() == centres.size()) {
        bool same_order = true;
        for (size_t i = 0; i < centres.size(); ++i) same_order = same_order && cv::norm(centres[i] - found[i]) < 1.0;
        for (size_t i = 0; same_order && i < centres.size(); ++i) offsets[i] = cv::Point2d(centres[i] - found[i]);
      }
    }
    out.push_back(std::move(offsets));
  }
  return out;
}

// Offsets (per view, as measured above) replaced by one smooth field over
// the image: a cubic in the pixel coordinates per axis, fitted to every
// view's offsets at its centres. The light's pull is smooth over the image;
// a measured offset also holds part of the image's noise, which the
// calibration's own error shares, so that unsmoothed it would also take out
// part of that error.
inline std::vector<std::vector<cv::Point2d>> smoothed(const std::vector<std::vector<cv::Point2d>>& offsets,
                                                      const CameraObservations& camera) {
  const auto basis = [](cv::Point2d p) {
    const double x = (p.x - 0.5 * (kWorkWidth - 1)) * (2.0 / kWorkWidth);
    const double y = (p.y - 0.5 * (kWorkHeight - 1)) * (2.0 / kWorkWidth);
    return cv::Mat(
        (cv::Mat_<double>(1, 10) << 1, x, y, x * x, x * y, y * y, x * x * x, x * x * y, x * y * y, y * y * y));
  };
  cv::Mat a(0, 10, CV_64F), bx(0, 1, CV_64F), by(0, 1, CV_64F);
  for (size_t v = 0; v < offsets.size() && v < camera.points.size(); ++v) {
    for (size_t i = 0; i < offsets[v].size() && i < camera.points[v].size(); ++i) {
      a.push_back(basis(cv::Point2d(camera.points[v][i])));
      bx.push_back(offsets[v][i].x);
      by.push_back(offsets[v][i].y);
    }
  }
  std::vector<std::vector<cv::Point2d>> out = offsets;
  cv::Mat cx, cy;
  if (a.rows < 2 * a.cols || !cv::solve(a, bx, cx, cv::DECOMP_SVD) || !cv::solve(a, by, cy, cv::DECOMP_SVD)) return out;
  for (size_t v = 0; v < out.size() && v < camera.points.size(); ++v) {
    for (size_t i = 0; i < out[v].size() && i < camera.points[v].size(); ++i) {
      const cv::Mat b = basis(cv::Point2d(camera.points[v][i]));
      out[v][i] = cv::Point2d(b.dot(cx.t()), b.dot(cy.t()));
    }
  }
  return out;
}

}  // namespace illumination_replay
