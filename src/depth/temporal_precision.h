// The arithmetic of the multi-frame (temporal) precision: per pixel the mean
// of its samples up to 5000 mm over all frames, the squared deviations from it
// (one single-precision fused multiply-add per sample), the standard deviation
// over the full frame count, and over the closed central window the sum of
// the deviations (in row-major order) and the largest absolute deviation of a
// sample. Three implementations with the same results (kernels/kernel_path.h):
// the previous pixel loop, and loops over whole rows for the baseline
// instruction set and for AVX2 with inlined fused multiply-adds.
#pragma once

#include <cstddef>
#include <cstdint>

#include "central_window.h"

namespace orvo::depth {

// N frames of rows x cols 16-bit depths; frame f's row i starts at
// data[f] + i * stride[f] (strides in elements).
struct FrameSeries {
  const uint16_t* const* data;
  const size_t* stride;
  int count;
  int rows;
  int cols;
};

struct TemporalFigures {
  float std_sum;        // sum of the window pixels' standard deviations
  int window_pixels;    // pixels of the closed window
  float max_deviation;  // largest |sample - mean| in the window, at least 0
};

TemporalFigures temporal_precision_reference(const FrameSeries& frames, const CentralWindow& window);
TemporalFigures temporal_precision_portable(const FrameSeries& frames, const CentralWindow& window);
// Only where orvo::kernels::fast_supported().
TemporalFigures temporal_precision_fast(const FrameSeries& frames, const CentralWindow& window);

// On the active kernel path.
TemporalFigures temporal_precision(const FrameSeries& frames, const CentralWindow& window);

}  // namespace orvo::depth
