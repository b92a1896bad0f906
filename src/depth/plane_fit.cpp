// The numerical core of the depth check: back-projection of a depth frame,
// the mean depth of its central window, and the least-squares plane through
// the window's points with its residual statistics.
//
// Precision choices are part of the figures: points are computed in float and
// stored as doubles; the normal equations sum in double, with the cross
// products formed in float; the residuals and their sum of squares are float.
// Point rows hold the valid pixels only (in scan order) while the window tests
// go by row number, so rows shift against pixel positions when pixels ahead of
// the window are invalid. The thresholds in the field were set against these
// figures, shifts included.

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>

#include "central_window.h"
#include "depth/depth_diagnostics.h"
#include "kernels/kernel_path.h"
#include "log/exception_guard.h"
#include "log/orvo_log.h"
#include "orvo/depth.h"

namespace {

using orvo::depth::CentralWindow;
using orvo::depth::kMaxDepth;

constexpr int kFlagMeanDepth = 1;    // bit 0
constexpr int kFlagPlaneFit = 16;    // bit 4
constexpr float kLargestFloat = 3.4028235e38f;

// Number of point rows of a width x height frame (0 for a degenerate size).
int64_t pixel_count(int width, int height) {
  return (width > 0 && height > 0) ? static_cast<int64_t>(width) * height : 0;
}

// Calls visit(k) for every point row k < rows whose position (k / width,
// k % width) lies in the window (closed or half-open), in increasing k. The
// reference path tests every row by division, as before; the others walk the
// window's rows and columns.
template <class Visit>
void for_each_in_window(int64_t rows, int width, const CentralWindow& window, bool closed,
                        Visit visit) {
  if (rows <= 0) return;
  if (orvo::kernels::active() == orvo::kernels::Path::kReference) {
    for (int64_t k = 0; k < rows; ++k) {
      const bool inside = closed ? window.contains_closed(k / width, k % width)
                                 : window.contains_half_open(k / width, k % width);
      if (inside) visit(k);
    }
    return;
  }
  const int64_t last = closed ? 1 : 0;  // the closed window includes its upper bounds
  const int64_t row_end = static_cast<int64_t>(window.row_hi) + last;
  const int64_t col_begin = std::max<int64_t>(window.col_lo, 0);
  const int64_t col_end = std::min<int64_t>(static_cast<int64_t>(window.col_hi) + last, width);
  for (int64_t r = std::max<int64_t>(window.row_lo, 0); r < row_end; ++r) {
    const int64_t base = r * width;
    if (base >= rows) return;
    for (int64_t c = col_begin; c < col_end; ++c) {
      if (base + c >= rows) return;
      visit(base + c);
    }
  }
}

// details, when given, receives the plane and the residual counts, and the
// fit logs nothing (the diagnostics' quiet replay of a measurement).
void fit_plane(const Eigen::MatrixXd& points, int n_points, double threshold,
               Plane_DepthProperty& property, float roi_ratio, int width, int height,
               orvo::depth::PlaneDetails* details = nullptr) {
  const CentralWindow window = orvo::depth::central_window(width, height, roi_ratio);
  // A caller-built matrix may hold fewer rows than the frame has pixels.
  const int64_t rows = std::min<int64_t>(pixel_count(width, height), points.rows());

  // Normal equations of z = a*x + b*y + c over the closed window.
  Eigen::MatrixXd normal = Eigen::MatrixXd::Zero(3, 3);
  Eigen::VectorXd rhs = Eigen::VectorXd::Zero(3);
  int64_t used = 0;
  for_each_in_window(rows, width, window, true, [&](int64_t k) {
    const float z = static_cast<float>(points(k, 2));
    if (!(z >= 0.0f && z <= kMaxDepth)) return;
    const float x = static_cast<float>(points(k, 0));
    const float y = static_cast<float>(points(k, 1));
    const double xd = x;
    const double yd = y;
    normal(0, 0) += xd * xd;
    normal(0, 1) += static_cast<double>(x * y);
    normal(0, 2) += xd;
    normal(1, 1) += yd * yd;
    normal(1, 2) += yd;
    rhs(0) += static_cast<double>(x * z);
    rhs(1) += static_cast<double>(y * z);
    rhs(2) += static_cast<double>(z);
    ++used;
  });
  normal(1, 0) = normal(0, 1);
  normal(2, 0) = normal(0, 2);
  normal(2, 1) = normal(1, 2);
  normal(2, 2) = static_cast<double>(used);

  // A singular system still solves: undetermined components come out zero.
  const Eigen::ColPivHouseholderQR<Eigen::MatrixXd> qr(normal);
  const Eigen::VectorXd plane = qr.solve(rhs);
  const double a = plane(0);
  const double b = plane(1);
  const double c = plane(2);
  if (details == nullptr) {
    ORVO_LOGI("solveLinearEqCalPrecision_ransac",
              "Orvo_Depth_Check:  depth Plane parms: xMatrix[0] = %f, xMatrix[1] = %f,  "
              "xMatrix[2] = %f.\n",
              a, b, c);
    ORVO_LOGI("solveLinearEqCalPrecision_ransac", "Orvo_Depth_Check: width: %d, height: %d", width,
              height);
  }

  // Residuals over the half-open window.
  int64_t inliers = 0;
  int64_t outliers = 0;
  float sum_squares = 0.0f;
  double min_residual = 10.0;
  double max_residual = 0.0;
  for_each_in_window(rows, width, window, false, [&](int64_t k) {
    const float z = static_cast<float>(points(k, 2));
    if (z > kMaxDepth) return;
    const float x = static_cast<float>(points(k, 0));
    const float y = static_cast<float>(points(k, 1));
    const float prediction = static_cast<float>(c + (a * x + b * y));
    const float e = prediction - z;
    const float r = std::fabs(e);
    if (static_cast<double>(r) > threshold) {
      ++outliers;
    } else {
      ++inliers;
      sum_squares += e * e;
    }
    if (r < min_residual) min_residual = r;
    if (r > max_residual) max_residual = r;
  });

  if (details != nullptr) {
    details->a = a;
    details->b = b;
    details->c = c;
    details->inliers = inliers;
    details->outliers = outliers;
    return;
  }
  const float rmse = std::sqrt(sum_squares / static_cast<float>(inliers));
  // False for a NaN (no inlier) and for an infinite sum: nothing is written.
  if (rmse < kLargestFloat) {
    property.planePrecision = rmse;
    property.planeMaxError = max_residual;
    property.outlierRatio = static_cast<float>(outliers) / static_cast<float>(n_points);
    ORVO_LOGI("solveLinearEqCalPrecision_ransac",
              "Orvo_Depth_Check: iter %d : The fitted plane is: z = %fx + %fy + %f\n", 0, a, b, c);
    ORVO_LOGI("solveLinearEqCalPrecision_ransac",
              "Orvo_Depth_Check: Error between real point cloud with fitted plane: RMSE =  %lf, "
              "Min = %lf , Max = %lf \n",
              static_cast<double>(rmse), min_residual, max_residual);
  }
}

// ---- Back-projection four pixels at a time ---------------------------------
// Each lane computes one pixel's point with the operations of the pixel loop;
// a group of four valid pixels is stored at once (the point matrix is
// column-major, so each coordinate's four rows are adjacent), any other group
// pixel by pixel. There is no fused multiply-add here, so the baseline
// vectors serve every kernel path but the reference.

typedef float VF4 __attribute__((vector_size(16)));
typedef int32_t VI4 __attribute__((vector_size(16)));

inline VF4 splat4(float x) { return VF4{x, x, x, x}; }

// The valid pixels' points into rows 0..n-1 of points; returns n.
int back_project(const float* d_data, int width, int height, const DepthAnalysisParams& params,
                 Eigen::MatrixXd& points) {
  const int64_t stride = points.rows();
  double* const xs = points.data();
  double* const ys = xs + stride;
  double* const zs = ys + stride;
  const VF4 cx = splat4(params.cx);
  const VF4 fx = splat4(params.fx);
  const VF4 fy = splat4(params.fy);
  int n = 0;
  const auto one = [&](float d, int i, int k) {
    if (!(d > 0.0f)) return;  // 0, negative and NaN carry no depth
    xs[n] = d * (static_cast<float>(k) - params.cx) / params.fx;
    ys[n] = d * (params.cy - static_cast<float>(i)) / params.fy;
    zs[n] = d;
    ++n;
  };
  for (int i = 0; i < height; ++i) {
    const float* row = d_data + static_cast<int64_t>(i) * width;
    const VF4 up = splat4(params.cy - static_cast<float>(i));
    int k = 0;
    for (; k + 4 <= width; k += 4) {
      VF4 d;
      std::memcpy(&d, row + k, sizeof d);
      const VI4 valid = d > splat4(0.0f);
      if ((valid[0] & valid[1] & valid[2] & valid[3]) == 0) {
        for (int l = 0; l < 4; ++l) one(row[k + l], i, k + l);
        continue;
      }
      const VF4 column = {static_cast<float>(k), static_cast<float>(k + 1),
                          static_cast<float>(k + 2), static_cast<float>(k + 3)};
      const VF4 x = d * (column - cx) / fx;
      const VF4 y = d * up / fy;
      for (int l = 0; l < 4; ++l) {
        xs[n + l] = x[l];
        ys[n + l] = y[l];
        zs[n + l] = d[l];
      }
      n += 4;
    }
    for (; k < width; ++k) one(row[k], i, k);
  }
  return n;
}

// The sum (in row-major order) and count of the closed window's depths in
// (0, 5000], as the pixel loop accumulates them.
void window_mean_terms(const float* d_data, int width, int height, const CentralWindow& window,
                       float& sum, int& count) {
  const int row_end = std::min(window.row_hi, height - 1);
  const int col_begin = std::max(window.col_lo, 0);
  const int col_end = std::min(window.col_hi, width - 1);
  for (int i = std::max(window.row_lo, 0); i <= row_end; ++i) {
    const float* row = d_data + static_cast<int64_t>(i) * width;
    for (int k = col_begin; k <= col_end; ++k) {
      const float d = row[k];
      if (d > 0.0f && d <= kMaxDepth) {
        sum += d;
        ++count;
      }
    }
  }
}

}  // namespace

int qv_orvo_test::analyDepthandPrecision(float* d_data, DepthAnalysisParams& params,
                                         Plane_DepthProperty& property) {
  return orvo::run_guarded("analyDepthandPrecision", -1, [&]() -> int {
    if (d_data == nullptr) {
      ORVO_LOGE("analyDepthandPrecision",
                "Orvo_Depth_Check: analyDepthandPrecision, input d_data error.\n");
      return -1;
    }
    const int width = depth_width;
    const int height = depth_height;
    Eigen::MatrixXd points = Eigen::MatrixXd::Zero(pixel_count(width, height), 3);
    ORVO_LOGI("analyDepthandPrecision", "params.cx %f params.cy %f params.fx %f,params.fy %f",
              params.cx, params.cy, params.fx, params.fy);
    const CentralWindow window = orvo::depth::central_window(width, height, params.ROIRatio);

    // Back-projection of the valid pixels; the y axis points up.
    int n = 0;
    float window_sum = 0.0f;
    int window_count = 0;
    if (orvo::kernels::active() == orvo::kernels::Path::kReference) {
      for (int i = 0; i < height; ++i) {
        for (int k = 0; k < width; ++k) {
          const float d = d_data[static_cast<int64_t>(i) * width + k];
          if (!(d > 0.0f)) continue;  // 0, negative and NaN carry no depth
          points(n, 0) = d * (static_cast<float>(k) - params.cx) / params.fx;
          points(n, 1) = d * (params.cy - static_cast<float>(i)) / params.fy;
          points(n, 2) = d;
          ++n;
          if (d <= kMaxDepth && window.contains_closed(i, k)) {
            window_sum += d;
            ++window_count;
          }
        }
      }
    } else {
      n = back_project(d_data, width, height, params, points);
      window_mean_terms(d_data, width, height, window, window_sum, window_count);
    }

    if (params.analyFlags & kFlagMeanDepth) {
      if (window_count == 0) return -1;
      property.meanDepth = window_sum / static_cast<float>(window_count);
    }
    if (!(params.analyFlags & kFlagPlaneFit)) return 0;

    // The fit takes its own copy; this one is not needed any more.
    solveLinearEqCalPrecision_ransac(std::move(points), n, 3, static_cast<double>(params.threshold),
                                     property, params.ROIRatio, width, height);

    // Outlier share rescaled to the window area, from whatever outlierRatio
    // holds now (the fit leaves it as it was when it has no inlier).
    const float area = static_cast<float>(window.area());
    const float nf = static_cast<float>(n);
    const float t = std::trunc(std::fma(property.outlierRatio, nf, area) - nf);
    property.outlierRatio = t / area;
    return 0;
  });
}

namespace orvo::depth {

PlaneDetails plane_details(const float* d_data, int width, int height,
                           const DepthAnalysisParams& params) {
  PlaneDetails out;
  const CentralWindow window = central_window(width, height, params.ROIRatio);
  Eigen::MatrixXd points = Eigen::MatrixXd::Zero(pixel_count(width, height), 3);
  int n = 0;
  for (int i = 0; i < height; ++i) {
    for (int k = 0; k < width; ++k) {
      const float d = d_data[static_cast<int64_t>(i) * width + k];
      if (window.contains_closed(i, k)) {
        ++out.window_pixels;
        if (d > 0.0f && d <= kMaxDepth) ++out.valid_pixels;
      }
      if (!(d > 0.0f)) continue;
      points(n, 0) = d * (static_cast<float>(k) - params.cx) / params.fx;
      points(n, 1) = d * (params.cy - static_cast<float>(i)) / params.fy;
      points(n, 2) = d;
      ++n;
    }
  }
  Plane_DepthProperty unused{};
  fit_plane(points, n, static_cast<double>(params.threshold), unused, params.ROIRatio, width,
            height, &out);
  return out;
}

}  // namespace orvo::depth

void solveLinearEqCalPrecision_ransac(OrvoPointMatrix points, int nPoints, int nParams,
                                      double threshold, Plane_DepthProperty& property,
                                      float ROIRatio, int width, int height) {
  (void)nParams;  // always the three plane parameters
  orvo::run_guarded("solveLinearEqCalPrecision_ransac", -1, [&] {
    fit_plane(points, nPoints, threshold, property, ROIRatio, width, height);
    return 0;
  });
}

std::vector<int> getSubidx(int min, int max, int count) {
  std::vector<int> result;
  const float range = static_cast<float>(static_cast<int64_t>(max) - min);
  const float base = static_cast<float>(min);
  for (int draw = 0; draw < count; ++draw) {
    // rand() rounds to float first, so a draw at the top gives exactly max.
    const float unit = static_cast<float>(std::rand()) * 0x1p-31f;
    const int v = orvo::depth::trunc_to_int(std::fma(unit, range, base));
    if (std::find(result.begin(), result.end(), v) == result.end()) result.push_back(v);
  }
  return result;
}
