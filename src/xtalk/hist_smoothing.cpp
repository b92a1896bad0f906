// Histogram smoothing: the kernels of both bin sizes, the plain-loop
// smoothing used by the crosstalk stage and the exported MA_Filter.

#include "xtalk/hist_smoothing.h"

#include <climits>

#include "log/orvo_log.h"
#include "orvo/xtalk.h"

namespace orvo::xtalk {
namespace {

// Taps 0..15 of each kernel. Not normalised, and the 250 ps kernel is not
// symmetric: the smoothed peak lies a few bins before the raw one, which the
// stage's distance formula relies on.
constexpr float kWeights250[kKernelTaps] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 3, 5, 5, 3, 3, 1};
constexpr float kWeights500[kKernelTaps] = {0, 0, 0, 0, 0, 0, 0, 1, 2, 2, 1, 0, 0, 0, 0, 0};

// The nonzero taps as (input offset = tap - 7, weight), in tap order.
struct Tap {
  int offset;
  double weight;
};
constexpr Tap kTaps250[] = {{2, 1}, {3, 3}, {4, 5}, {5, 5}, {6, 3}, {7, 3}, {8, 1}};
constexpr Tap kTaps500[] = {{0, 1}, {1, 2}, {2, 2}, {3, 1}};

// Taps known at compile time, so the compiler unrolls them. The kernels have
// no negative offsets; only the last outputs lose taps past the end.
template <const Tap* kTaps, int kN>
void smooth_fixed(const float* in, int count, float* out) {
  constexpr int kMaxOffset = kTaps[kN - 1].offset;
  const int interior_end = count - kMaxOffset;  // outputs whose taps all lie inside
  int i = 0;
  for (; i < interior_end; ++i) {
    double sum = 0.0;
    for (int t = 0; t < kN; ++t) {
      sum += kTaps[t].weight * static_cast<double>(in[i + kTaps[t].offset]);
    }
    out[i] = static_cast<float>(sum);
  }
  for (; i < count; ++i) {
    double sum = 0.0;
    for (int t = 0; t < kN; ++t) {
      const int index = i + kTaps[t].offset;
      if (index < count) sum += kTaps[t].weight * static_cast<double>(in[index]);
    }
    out[i] = static_cast<float>(sum);
  }
}

}  // namespace

const float* smoothing_weights(unsigned int bin_size) {
  if (bin_size == 250) return kWeights250;
  if (bin_size == 500) return kWeights500;
  return nullptr;
}

bool smooth_histogram(const float* in, int count, unsigned int bin_size, float* out) {
  if (bin_size == 250) {
    smooth_fixed<kTaps250, 7>(in, count, out);
    return true;
  }
  if (bin_size == 500) {
    smooth_fixed<kTaps500, 4>(in, count, out);
    return true;
  }
  return false;
}

}  // namespace orvo::xtalk

int MA_Filter(const float* pHist, unsigned int uiBinNum, unsigned int binSize, cv::Mat& output) {
  if (orvo::xtalk::smoothing_weights(binSize) == nullptr) {
    ORVO_LOGE("MA_Filter", "MA_Filter: binSize=%u not support!\n", binSize);
    return -1;
  }
  if (uiBinNum == 0) return 0;
  if (pHist == nullptr || uiBinNum > static_cast<unsigned int>(INT_MAX) ||
      output.type() != CV_32F || !output.isContinuous() || output.total() < uiBinNum) {
    ORVO_LOGE("MA_Filter", "MA_Filter: output matrix cannot take %u float values!\n", uiBinNum);
    return -1;
  }
  orvo::xtalk::smooth_histogram(pHist, static_cast<int>(uiBinNum), binSize, output.ptr<float>());
  return 0;
}
