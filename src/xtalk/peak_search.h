// Peak search on a smoothed (or raw) histogram and the sub-bin refinement of
// a found peak by the parabola through three bins. The stage runs both on
// every pixel's smoothed histogram and on the smoothed crosstalk waveform.
#pragma once

namespace orvo::xtalk {

constexpr float kPeakMinValue = 20.0f;  // bins below this never start or hold a peak
constexpr int kPeakSearchSpan = 5;      // bins searched beyond the best peak

// The search of find_cg_peak on bins 0..n-1, read through bin(i) in
// increasing index order (never beyond n - 1). value and position are
// in/out: callers set both to 0, and both stay unchanged when no peak is
// found. A position of 0 means no peak. When a peak at K is reported, bins up
// to K + 1 have been read.
template <class Bins>
void find_peak_in(Bins&& bin, int n, float& value, float& position) {
  if (n < 4) return;
  float best = 0.0f;
  bool stop = false;
  for (int p = 2; p <= n - 2; ++p) {
    if (stop) return;
    const float here = bin(p);
    if (here < kPeakMinValue) continue;
    const float next = bin(p + 1);
    if (here >= best && next < here) {
      position = static_cast<float>(p);
      value = here;
      best = here;
    }
    if (position != 0.0f) {
      stop = next < 0.5f * best || static_cast<float>(p) > position + kPeakSearchSpan;
    } else {
      stop = false;
    }
  }
}

// find_peak_in on a plain array h[0..n-1].
inline void find_peak(const float* h, int n, float& value, float& position) {
  find_peak_in([h](int i) { return h[i]; }, n, value, position);
}

// Vertex of the parabola through s[K-1], s[K], s[K+1], K = position truncated:
// K + (b - a) / (4c - 2a - 2b) in single precision. A position without both
// neighbours inside s[0..n-1] (in particular 0, no peak) is returned
// unchanged, so nothing before the histogram's start is read; three
// collinear bins (zero denominator) give K.
float refine_peak(const float* s, int n, float position);

}  // namespace orvo::xtalk
