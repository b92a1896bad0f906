// Trimmed means of the per-frame pixel values.

#include "xtalk/trimmed_mean.h"

#include <algorithm>
#include <cmath>

#include "xtalk/hist_layout.h"

namespace orvo::xtalk {
namespace {

// A strict weak order on floats that puts NaN after every number, so that a
// NaN from bad input can never break the sort.
bool total_less(float a, float b) { return a < b || (std::isnan(b) && !std::isnan(a)); }

}  // namespace

void sort_ascending(float* values, int n) {
  const bool has_nan = std::any_of(values, values + n, [](float v) { return std::isnan(v); });
  if (has_nan) {
    std::sort(values, values + n, total_less);
  } else {
    std::sort(values, values + n);
  }
}

float trimmed_mean(float* values, int n) {
  sort_ascending(values, n);
  float sum = 0.0f;
  for (int k = kTrimmedEach; k < n - kTrimmedEach; ++k) sum += values[k];
  return sum / static_cast<float>(n - 2 * kTrimmedEach);
}

float pixel_trimmed_mean(const float* list, int pixel) {
  float values[kFrameNum];
  for (int k = 0; k < kFrameNum; ++k) values[k] = list[k * kPixelNum + pixel];
  return trimmed_mean(values, kFrameNum);
}

}  // namespace orvo::xtalk
