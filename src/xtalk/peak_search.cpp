// Peak search (the exported find_cg_peak and its pointer form) and the
// sub-bin peak refinement.

#include "xtalk/peak_search.h"

#include "orvo/xtalk.h"

namespace orvo::xtalk {

void find_peak(const float* h, int n, float& value, float& position) {
  if (n < 4) return;
  float best = 0.0f;
  bool stop = false;
  for (int p = 2; p <= n - 2; ++p) {
    if (stop) return;
    if (h[p] < kPeakMinValue) continue;
    if (h[p] >= best && h[p + 1] < h[p]) {
      position = static_cast<float>(p);
      value = h[p];
      best = h[p];
    }
    if (position != 0.0f) {
      stop = h[p + 1] < 0.5f * best || static_cast<float>(p) > position + kPeakSearchSpan;
    } else {
      stop = false;
    }
  }
}

float refine_peak(const float* s, int n, float position) {
  const int k = static_cast<int>(position);
  if (k < 1 || k + 1 >= n) return position;
  const float a = s[k - 1];
  const float c = s[k];
  const float b = s[k + 1];
  const float denominator = 4.0f * c - 2.0f * a - 2.0f * b;
  return static_cast<float>(k) + (b - a) / denominator;
}

}  // namespace orvo::xtalk

int find_cg_peak(cv::Mat& hist, float& peakValue, float& peakPos) {
  // Only a float matrix can be searched; anything else has no peak.
  if (hist.empty() || hist.type() != CV_32F || !hist.isContinuous()) return 0;
  orvo::xtalk::find_peak(hist.ptr<float>(), hist.cols, peakValue, peakPos);
  return 0;
}
