// The plane-precision measurement replayed for its diagnostics: the fitted
// plane, how many window points it kept, and how full the window was. The
// replay runs the measurement's own back-projection and fit (same float and
// double arithmetic), without its log messages.
#pragma once

#include <cstdint>

#include "orvo/depth.h"

namespace orvo::depth {

struct PlaneDetails {
  double a = 0.0, b = 0.0, c = 0.0;  // z = a x + b y + c, mm
  int64_t inliers = 0;               // half-open window points within the threshold
  int64_t outliers = 0;              // beyond it
  int64_t window_pixels = 0;         // pixels of the closed window
  int64_t valid_pixels = 0;          // of those, depth in (0, 5000] mm
};

// d_data: width x height depths (mm), row-major; params as the measurement
// had them.
PlaneDetails plane_details(const float* d_data, int width, int height,
                           const DepthAnalysisParams& params);

}  // namespace orvo::depth
