// Two exported resizers of 8-bit grey images for callers that scale frames
// themselves: a nearest-sample one with floor mapping, and a bilinear one with
// 11-bit fixed-point weights whose border rule is kept as the station code
// has always had it (see resize_c). The library's own calibration path scales
// with OpenCV instead.

#include <algorithm>
#include <cmath>

#include "log/orvo_log.h"
#include "orvo/stereo.h"

namespace {

constexpr int kWeightOne = 2048;  // 1.0 in 11-bit fixed point
constexpr int kResultShift = 22;  // two weights of 11 bits

// (s - f + 1) * 2048 in single precision, rounded half to even, clamped to
// the 16-bit range.
int fixed_weight(int s, float f) {
  const float w = (static_cast<float>(s) - f + 1.0f) * static_cast<float>(kWeightOne);
  const float rounded = std::nearbyint(w);  // default rounding: ties to even
  return static_cast<int>(std::clamp(rounded, -32768.0f, 32767.0f));
}

// The sample position (k + 0.5) * ratio - 0.5, fused, rounded to float.
float sample_position(int k, double ratio) {
  return static_cast<float>(std::fma(static_cast<double>(k) + 0.5, ratio, -0.5));
}

}  // namespace

int resize_lin(const cv::Mat& src, cv::Mat& dst) {
  if (dst.cols < 1) return 0;
  if (src.rows < 1 || src.cols < 1) {
    ORVO_LOGE("resize_lin", "resize_lin:input image empty!\n");
    return -1;
  }
  const double col_ratio = static_cast<double>(src.cols) / dst.cols;
  const double row_ratio = static_cast<double>(src.rows) / dst.rows;
  for (int x = 0; x < dst.cols; ++x) {
    const int sx = std::min(src.cols - 1, static_cast<int>(std::floor(x * col_ratio)));
    for (int y = 0; y < dst.rows; ++y) {
      const int sy = std::min(src.rows - 1, static_cast<int>(std::floor(y * row_ratio)));
      dst.ptr<uchar>(y)[x] = src.ptr<uchar>(sy)[sx];
    }
  }
  return 0;
}

// Border rule: a column left of the first (sx < 0) takes column 0 alone; a
// column at or right of the last takes column cols - 2 alone (weight 2048 on
// the left neighbour); rows outside the interior use the clamped pair of rows
// with the weight of the unclamped position.
int resize_c(const cv::Mat& src, cv::Mat& dst) {
  if (dst.rows < 1) return 0;
  if (src.rows < 2 || src.cols < 2) {
    ORVO_LOGE("resize_c", "resize_c:input image smaller than 2 x 2!\n");
    return -1;
  }
  const double col_ratio = static_cast<double>(src.cols) / dst.cols;
  const double row_ratio = static_cast<double>(src.rows) / dst.rows;
  for (int i = 0; i < dst.rows; ++i) {
    const float fy = sample_position(i, row_ratio);
    const int sy = static_cast<int>(std::floor(fy));
    const int wy0 = fixed_weight(sy, fy);
    const int wy1 = kWeightOne - wy0;
    const int y0 = std::max(0, std::min(sy, src.rows - 2));
    const uchar* row0 = src.ptr<uchar>(y0);
    const uchar* row1 = src.ptr<uchar>(y0 + 1);
    uchar* out = dst.ptr<uchar>(i);
    for (int j = 0; j < dst.cols; ++j) {
      const float fx = sample_position(j, col_ratio);
      const int sx = static_cast<int>(std::floor(fx));
      int x0;
      int wx0;
      if (sx < 0) {
        x0 = 0;
        wx0 = kWeightOne;
      } else if (sx >= src.cols - 1) {
        x0 = src.cols - 2;
        wx0 = kWeightOne;
      } else {
        x0 = sx;
        wx0 = fixed_weight(sx, fx);
      }
      const int wx1 = kWeightOne - wx0;
      const int a = wy0 * row0[x0] + wy1 * row1[x0];
      const int b = wy0 * row0[x0 + 1] + wy1 * row1[x0 + 1];
      out[j] = static_cast<uchar>(static_cast<unsigned>(a * wx0 + b * wx1) >> kResultShift);
    }
  }
  return 0;
}
