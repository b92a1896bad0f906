// The central window of a depth frame, shared by the temporal-precision
// measurement and the plane fit. Its bounds come from the image size and the
// window ratio in single precision, truncated toward zero, exactly as the
// thresholds in the field were set against.
#pragma once

#include <cstdint>

namespace orvo::depth {

// Truncates toward zero like the float-to-int conversion of the target
// hardware: a NaN or a value outside the int range gives INT32_MIN (where the
// language leaves the conversion undefined).
inline int trunc_to_int(float value) {
  if (!(value > -2147483904.0f && value < 2147483648.0f)) return INT32_MIN;
  return static_cast<int>(value);
}

struct CentralWindow {
  int col_lo, col_hi, row_lo, row_hi;

  // rowLo <= row <= rowHi and colLo <= col <= colHi: mean depth, temporal
  // precision and the fit's accumulation.
  bool contains_closed(int64_t row, int64_t col) const {
    return row >= row_lo && row <= row_hi && col >= col_lo && col <= col_hi;
  }
  // rowLo <= row < rowHi and colLo <= col < colHi: residual statistics.
  bool contains_half_open(int64_t row, int64_t col) const {
    return row >= row_lo && row < row_hi && col >= col_lo && col < col_hi;
  }
  // (colHi - colLo) * (rowHi - rowLo), the area the outlier share is scaled to.
  int64_t area() const {
    return (static_cast<int64_t>(col_hi) - col_lo) * (static_cast<int64_t>(row_hi) - row_lo);
  }
};

// colLo = trunc((1 - r) * W * 0.5), colHi = trunc((1 + r) * W * 0.5), and the
// same for the rows with H; every product in float, in this order.
inline CentralWindow central_window(int width, int height, float ratio) {
  const float w = static_cast<float>(width);
  const float h = static_cast<float>(height);
  CentralWindow window;
  window.col_lo = trunc_to_int((1.0f - ratio) * w * 0.5f);
  window.col_hi = trunc_to_int((1.0f + ratio) * w * 0.5f);
  window.row_lo = trunc_to_int((1.0f - ratio) * h * 0.5f);
  window.row_hi = trunc_to_int((1.0f + ratio) * h * 0.5f);
  return window;
}

// Largest depth (mm) that takes part in the mean, the fit and the statistics.
constexpr float kMaxDepth = 5000.0f;

}  // namespace orvo::depth
