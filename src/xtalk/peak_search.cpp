// The exported find_cg_peak and the sub-bin peak refinement.

#include "xtalk/peak_search.h"

#include "orvo/xtalk.h"

namespace orvo::xtalk {

float refine_peak(const float* s, int n, float position) {
  const int k = static_cast<int>(position);
  if (k < 1 || k + 1 >= n) return position;
  const float a = s[k - 1];
  const float c = s[k];
  const float b = s[k + 1];
  const float denominator = 4.0f * c - 2.0f * a - 2.0f * b;
  // Three collinear bins have no vertex; the division would give an infinite
  // or undefined position. That happens only at the first candidate bin,
  // whose left neighbour is never compared.
  if (denominator == 0.0f) return static_cast<float>(k);
  return static_cast<float>(k) + (b - a) / denominator;
}

}  // namespace orvo::xtalk

int find_cg_peak(cv::Mat& hist, float& peakValue, float& peakPos) {
  // Only a float matrix can be searched; anything else has no peak.
  if (hist.empty() || hist.type() != CV_32F || !hist.isContinuous()) return 0;
  orvo::xtalk::find_peak(hist.ptr<float>(), hist.cols, peakValue, peakPos);
  return 0;
}
