// Peak search on a smoothed (or raw) histogram and the sub-bin refinement of
// a found peak by the parabola through three bins. The stage runs both on
// every pixel's smoothed histogram and on the smoothed crosstalk waveform.
#pragma once

namespace orvo::xtalk {

constexpr float kPeakMinValue = 20.0f;  // bins below this never start or hold a peak
constexpr int kPeakSearchSpan = 5;      // bins searched beyond the best peak

// The search of find_cg_peak on h[0..n-1]. value and position are in/out:
// callers set both to 0, and both stay unchanged when no peak is found. A
// position of 0 means no peak.
void find_peak(const float* h, int n, float& value, float& position);

// Vertex of the parabola through s[K-1], s[K], s[K+1], K = position truncated:
// K + (b - a) / (4c - 2a - 2b) in single precision. A position without both
// neighbours inside s[0..n-1] (in particular 0, no peak) is returned
// unchanged, so nothing before the histogram's start is read.
float refine_peak(const float* s, int n, float position);

}  // namespace orvo::xtalk
