// The previous per-frame kernel of the crosstalk stage, one pixel at a time:
// the raw row enlarged with its background removed in one pass, smoothed (in
// double, tap by tap) only as far as the peak search reads it, searched and
// refined. Kept as the yardstick of the benchmarks and the cross-check of the
// tests; its results are the stage's definition.

#include <algorithm>
#include <climits>
#include <cmath>

#include "xtalk/frame_corrections.h"
#include "xtalk/frame_kernel.h"
#include "xtalk/hist_layout.h"
#include "xtalk/hist_smoothing.h"
#include "xtalk/peak_search.h"

namespace orvo::xtalk {
namespace {

constexpr float kCountOffset = -1334.0f;
constexpr float kAmplitudeScale = 60000.0f;
constexpr int kBackgroundFactor = 5;

// Truncates towards zero; NaN gives 0 and values beyond int saturate.
int truncate_to_int(float value) {
  if (std::isnan(value)) return 0;
  if (value >= 2147483647.0f) return INT_MAX;
  if (value <= -2147483648.0f) return INT_MIN;
  return static_cast<int>(value);
}

// A raw row enlarged to 108 bins with its background removed, in one pass.
// Returns the background level V.
int enlarge_without_background(const uint16_t* row, float* e) {
  const float e0 = static_cast<float>(row[0]);
  const float e1 = static_cast<float>(row[1]);
  const int level = truncate_to_int((e0 + e1) * 0.5f);
  const float level_f = static_cast<float>(level);
  for (int k = 0; k < kSingleWidthBins; ++k) {
    e[k] = std::max(static_cast<float>(row[k]) - level_f, 0.0f);
  }
  for (int r = kSingleWidthBins; r < kRawBins; ++r) {
    const float half = std::max(static_cast<float>(row[r]) * 0.5f - level_f, 0.0f);
    e[2 * r - kSingleWidthBins] = half;
    e[2 * r - kSingleWidthBins + 1] = half;
  }
  return level;
}

template <class Kernel>
void process(const FrameJob& job) {
  float e[kEnlargedBins];
  float s[kEnlargedBins];
  for (int j = 0; j < kPixelNum; ++j) {
    const uint16_t* row = job.frame + j * kFrameWidth;
    const float drift = drift_term(job.quadratic_drift[j], job.linear_drift, job.delta);
    const float count = static_cast<float>(row[kCountHighColumn]) * 1024.0f +
                        static_cast<float>(row[kCountLowColumn]);
    const int level = enlarge_without_background(row, e);
    SmoothedOnDemand<Kernel> smoothed(e, kEnlargedBins, s);
    float peak_value = 0.0f;
    float peak_position = 0.0f;
    find_peak_in(smoothed, kEnlargedBins, peak_value, peak_position);
    const float refined = refine_peak(smoothed.buffer(), kEnlargedBins, peak_position);
    const float denominator = (job.count_offset ? count + kCountOffset : count) -
                              static_cast<float>(kBackgroundFactor * level);
    const float correction = job.check - drift;
    job.distance[j] = correction + (refined * job.bin_width + job.bin_width);
    job.position[j] = correction / job.bin_width + refined;
    job.amplitude[j] = peak_value * kAmplitudeScale / denominator;
  }
}

}  // namespace

void process_frame_reference(const FrameJob& job) {
  if (job.bin_size == 250) {
    process<Kernel250>(job);
  } else {
    process<Kernel500>(job);
  }
}

}  // namespace orvo::xtalk
