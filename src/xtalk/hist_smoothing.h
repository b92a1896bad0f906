// The fixed smoothing kernels of the histogram bin sizes and the plain-loop
// smoothing over their nonzero taps.
//
// A kernel has 16 taps applied to the input padded with 7 zeros in front and
// 8 behind: out[i] = sum_k w[k] * in[i + k - 7]. The loops visit only the
// nonzero taps, 7 (250 ps) or 4 (500 ps) multiply-adds per value. Sums are
// accumulated in double in tap order and rounded once to float; for the
// stage's pixel histograms (multiples of 0.5 below 2^16) every partial sum is
// exact, so any summation order would give the same floats.
#pragma once

namespace orvo::xtalk {

constexpr int kKernelTaps = 16;

// The 16 weights of binSize's kernel, or null for a bin size without one.
const float* smoothing_weights(unsigned int bin_size);

// Smooths count values of in into out[0..count-1] with binSize's kernel (in
// and out must not overlap). False, nothing written, for a bin size without
// a kernel. Never allocates.
bool smooth_histogram(const float* in, int count, unsigned int bin_size, float* out);

}  // namespace orvo::xtalk
