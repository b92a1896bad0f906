// The fixed smoothing kernels of the histogram bin sizes and the plain-loop
// smoothing over their nonzero taps.
//
// A kernel has 16 taps applied to the input padded with 7 zeros in front and
// 8 behind: out[i] = sum_k w[k] * in[i + k - 7]. The loops visit only the
// nonzero taps, 7 (250 ps) or 4 (500 ps) multiply-adds per value, as
// (offset = k - 7, weight) pairs. Sums are accumulated in double in tap order
// and rounded once to float; for the stage's pixel histograms (multiples of
// 0.5 below 2^16) every partial sum is exact, so any summation order would
// give the same floats. Every path below computes a value with the same
// operations in the same order, so they agree bit for bit.
#pragma once

namespace orvo::xtalk {

constexpr int kKernelTaps = 16;

// Nonzero taps of the 250 ps kernel 0,0,0,0,0,0,0,0,0,1,3,5,5,3,3,1.
struct Kernel250 {
  static constexpr int kTapCount = 7;
  static constexpr int kOffset[kTapCount] = {2, 3, 4, 5, 6, 7, 8};
  static constexpr double kWeight[kTapCount] = {1, 3, 5, 5, 3, 3, 1};
};

// Nonzero taps of the 500 ps kernel 0,0,0,0,0,0,0,1,2,2,1,0,0,0,0,0.
struct Kernel500 {
  static constexpr int kTapCount = 4;
  static constexpr int kOffset[kTapCount] = {0, 1, 2, 3};
  static constexpr double kWeight[kTapCount] = {1, 2, 2, 1};
};

// The 16 weights of binSize's kernel, or null for a bin size without one.
const float* smoothing_weights(unsigned int bin_size);

// Smoothed value i of in[0..count-1]; inputs past the end count as 0 (the
// kernels have no negative offsets).
template <class Kernel>
inline float smoothed_value(const float* in, int count, int i) {
  double sum = 0.0;
  if (i + Kernel::kOffset[Kernel::kTapCount - 1] < count) {
    for (int t = 0; t < Kernel::kTapCount; ++t) {
      sum += Kernel::kWeight[t] * static_cast<double>(in[i + Kernel::kOffset[t]]);
    }
  } else {
    for (int t = 0; t < Kernel::kTapCount; ++t) {
      const int index = i + Kernel::kOffset[t];
      if (index < count) sum += Kernel::kWeight[t] * static_cast<double>(in[index]);
    }
  }
  return static_cast<float>(sum);
}

// Smooths count values of in into out[0..count-1] (no overlap). Never
// allocates.
template <class Kernel>
void smooth_all(const float* in, int count, float* out) {
  const int interior_end = count - Kernel::kOffset[Kernel::kTapCount - 1];
  int i = 0;
  for (; i < interior_end; ++i) {  // every tap inside: no test, vectorisable
    double sum = 0.0;
    for (int t = 0; t < Kernel::kTapCount; ++t) {
      sum += Kernel::kWeight[t] * static_cast<double>(in[i + Kernel::kOffset[t]]);
    }
    out[i] = static_cast<float>(sum);
  }
  for (; i < count; ++i) out[i] = smoothed_value<Kernel>(in, count, i);
}

// A smoothed histogram computed only as far as it is read: reading value i
// computes every value up to i into the caller's buffer, in chunks of 8 in
// increasing order. Values read stay available in buffer() for the
// refinement.
template <class Kernel>
class SmoothedOnDemand {
 public:
  static constexpr int kChunk = 8;

  SmoothedOnDemand(const float* in, int count, float* buffer)
      : in_(in), count_(count), buffer_(buffer),
        interior_end_(count - Kernel::kOffset[Kernel::kTapCount - 1]) {}

  float operator()(int i) {
    while (computed_ <= i) compute_chunk();
    return buffer_[i];
  }
  const float* buffer() const { return buffer_; }

 private:
  void compute_chunk() {
    const int end = computed_ + kChunk;
    if (end <= interior_end_) {  // every tap inside: the loop of smooth_all
      for (int v = computed_; v < end; ++v) {
        double sum = 0.0;
        for (int t = 0; t < Kernel::kTapCount; ++t) {
          sum += Kernel::kWeight[t] * static_cast<double>(in_[v + Kernel::kOffset[t]]);
        }
        buffer_[v] = static_cast<float>(sum);
      }
    } else {
      const int last = end < count_ ? end : count_;
      for (int v = computed_; v < last; ++v) buffer_[v] = smoothed_value<Kernel>(in_, count_, v);
    }
    computed_ = end;
  }

  const float* in_;
  int count_;
  float* buffer_;
  int interior_end_;
  int computed_ = 0;
};

// Smooths count values of in into out[0..count-1] with binSize's kernel.
// False, nothing written, for a bin size without a kernel.
bool smooth_histogram(const float* in, int count, unsigned int bin_size, float* out);

}  // namespace orvo::xtalk
