// Histogram smoothing: the kernel weights of both bin sizes and the exported
// MA_Filter.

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

}  // namespace

const float* smoothing_weights(unsigned int bin_size) {
  if (bin_size == 250) return kWeights250;
  if (bin_size == 500) return kWeights500;
  return nullptr;
}

bool smooth_histogram(const float* in, int count, unsigned int bin_size, float* out) {
  if (bin_size == 250) {
    smooth_all<Kernel250>(in, count, out);
    return true;
  }
  if (bin_size == 500) {
    smooth_all<Kernel500>(in, count, out);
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
