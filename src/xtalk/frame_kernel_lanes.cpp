// The per-frame kernel of the crosstalk stage, eight pixels at a time: each
// vector lane carries one pixel through the whole computation, so that every
// pixel's arithmetic is the one of the one-pixel loop, operation for
// operation, and gives the same floats.
//
// A block of eight pixel rows is transposed eight columns at a time, only as
// far as the peak search reads (the return pulse lies in the first third of
// the histogram); the enlarged background-free bins and the smoothed values
// follow on demand. The peak search runs in all lanes at once as a
// branch-free state machine and ends when every lane has stopped. Smoothing
// sums in float: with at most 21 x 65535 in steps of 0.5, every product and
// partial sum of a pixel histogram is exact, so the values equal the
// double-precision tap-by-tap sums of MA_Filter.
//
// The vectors are the compiler's generic vector extension: the same source is
// built for the baseline instruction set (two SSE2 or NEON operations per
// vector, or scalar code) and, on x86-64, once more for AVX2 with inlined
// fused multiply-adds.

#include <cmath>
#include <cstdint>
#include <cstring>

#include "xtalk/frame_kernel.h"
#include "xtalk/hist_layout.h"
#include "xtalk/hist_smoothing.h"
#include "xtalk/peak_search.h"

namespace orvo::xtalk {
namespace {

constexpr int kChunkColumns = 8;  // columns transposed at once
constexpr int kPaddedBins = 116;  // enlarged bins plus zeros for the last taps (107 + 8)
constexpr int kLastCandidate = kEnlargedBins - 2;
constexpr float kCountOffset = -1334.0f;
constexpr float kAmplitudeScale = 60000.0f;
constexpr float kBackgroundFactor = 5.0f;  // 5 * level is exact in float

typedef uint16_t VU16 __attribute__((vector_size(16)));
typedef uint16_t VU16x4 __attribute__((vector_size(8)));

#define ORVO_LANES_INLINE inline __attribute__((always_inline))

#if defined(__clang__)
#define ORVO_SHUFFLE(a, b, ...) __builtin_shufflevector(a, b, __VA_ARGS__)
#else
#define ORVO_SHUFFLE(a, b, ...) __builtin_shuffle(a, b, VU16{__VA_ARGS__})
#endif

// Rows of 16-bit words interleaved: lo16/hi16 pair the words of two rows,
// lo32/hi32 pairs of words, lo64/hi64 quadruples.
ORVO_LANES_INLINE VU16 lo16(VU16 a, VU16 b) { return ORVO_SHUFFLE(a, b, 0, 8, 1, 9, 2, 10, 3, 11); }
ORVO_LANES_INLINE VU16 hi16(VU16 a, VU16 b) { return ORVO_SHUFFLE(a, b, 4, 12, 5, 13, 6, 14, 7, 15); }
ORVO_LANES_INLINE VU16 lo32(VU16 a, VU16 b) { return ORVO_SHUFFLE(a, b, 0, 1, 8, 9, 2, 3, 10, 11); }
ORVO_LANES_INLINE VU16 hi32(VU16 a, VU16 b) { return ORVO_SHUFFLE(a, b, 4, 5, 12, 13, 6, 7, 14, 15); }
ORVO_LANES_INLINE VU16 lo64(VU16 a, VU16 b) { return ORVO_SHUFFLE(a, b, 0, 1, 2, 3, 8, 9, 10, 11); }
ORVO_LANES_INLINE VU16 hi64(VU16 a, VU16 b) { return ORVO_SHUFFLE(a, b, 4, 5, 6, 7, 12, 13, 14, 15); }

ORVO_LANES_INLINE VU16 load_words(const uint16_t* p) {
  VU16 words;
  std::memcpy(&words, p, sizeof words);
  return words;
}

// Eight lanes in one vector: one AVX register in the AVX2 build.
struct Lanes8 {
  static constexpr int kCount = 8;
  typedef float F __attribute__((vector_size(32)));
  typedef int32_t I __attribute__((vector_size(32)));

  static ORVO_LANES_INLINE F splat(float x) { return F{x, x, x, x, x, x, x, x}; }
  static ORVO_LANES_INLINE bool all_set(I mask) {
    uint64_t words[4];
    std::memcpy(words, &mask, sizeof words);
    return (words[0] & words[1] & words[2] & words[3]) == ~uint64_t{0};
  }
  static ORVO_LANES_INLINE bool none_set(I mask) {
    uint64_t words[4];
    std::memcpy(words, &mask, sizeof words);
    return (words[0] | words[1] | words[2] | words[3]) == 0;
  }
  // Columns c0..c0+7 of the rows (row l at rows + l * 64) into out[0..7],
  // lane l holding row l: an 8 x 8 transpose of 16-bit words in three rounds
  // of interleaving, then the conversion to float.
  static ORVO_LANES_INLINE void transpose(const uint16_t* rows, int c0, F* out) {
    VU16 r[kCount];
    for (int l = 0; l < kCount; ++l) r[l] = load_words(rows + l * kFrameWidth + c0);
    const VU16 t0 = lo16(r[0], r[1]), t1 = hi16(r[0], r[1]);
    const VU16 t2 = lo16(r[2], r[3]), t3 = hi16(r[2], r[3]);
    const VU16 t4 = lo16(r[4], r[5]), t5 = hi16(r[4], r[5]);
    const VU16 t6 = lo16(r[6], r[7]), t7 = hi16(r[6], r[7]);
    const VU16 u0 = lo32(t0, t2), u1 = hi32(t0, t2), u2 = lo32(t1, t3), u3 = hi32(t1, t3);
    const VU16 u4 = lo32(t4, t6), u5 = hi32(t4, t6), u6 = lo32(t5, t7), u7 = hi32(t5, t7);
    const VU16 col[kChunkColumns] = {lo64(u0, u4), hi64(u0, u4), lo64(u1, u5), hi64(u1, u5),
                                     lo64(u2, u6), hi64(u2, u6), lo64(u3, u7), hi64(u3, u7)};
    for (int m = 0; m < kChunkColumns; ++m) out[m] = __builtin_convertvector(col[m], F);
  }
};

// Four lanes in one vector: one SSE2 or NEON register in the baseline build.
struct Lanes4 {
  static constexpr int kCount = 4;
  typedef float F __attribute__((vector_size(16)));
  typedef int32_t I __attribute__((vector_size(16)));

  static ORVO_LANES_INLINE F splat(float x) { return F{x, x, x, x}; }
  static ORVO_LANES_INLINE bool all_set(I mask) {
    uint64_t words[2];
    std::memcpy(words, &mask, sizeof words);
    return (words[0] & words[1]) == ~uint64_t{0};
  }
  static ORVO_LANES_INLINE bool none_set(I mask) {
    uint64_t words[2];
    std::memcpy(words, &mask, sizeof words);
    return (words[0] | words[1]) == 0;
  }
  // Columns c0..c0+7 of four rows: two rounds of interleaving leave two
  // columns in each vector, whose halves are converted to float.
  static ORVO_LANES_INLINE void transpose(const uint16_t* rows, int c0, F* out) {
    VU16 r[kCount];
    for (int l = 0; l < kCount; ++l) r[l] = load_words(rows + l * kFrameWidth + c0);
    const VU16 t0 = lo16(r[0], r[1]), t1 = hi16(r[0], r[1]);
    const VU16 t2 = lo16(r[2], r[3]), t3 = hi16(r[2], r[3]);
    const VU16 pairs[4] = {lo32(t0, t2), hi32(t0, t2), lo32(t1, t3), hi32(t1, t3)};
    for (int m = 0; m < 4; ++m) {
      VU16x4 low;
      VU16x4 high;
      std::memcpy(&low, &pairs[m], sizeof low);
      std::memcpy(&high, reinterpret_cast<const char*>(&pairs[m]) + sizeof low, sizeof high);
      out[2 * m] = __builtin_convertvector(low, F);
      out[2 * m + 1] = __builtin_convertvector(high, F);
    }
  }
};

// The enlarged background-free histograms of eight pixels, computed on demand,
// and their smoothed values.
template <class L, class Kernel>
class LaneHistograms {
  using VF = typename L::F;
  using VI = typename L::I;

  // std::max(x, 0.0f) lane by lane: x < 0 ? 0 : x.
  static ORVO_LANES_INLINE VF max0(VF x) { return x < L::splat(0.0f) ? L::splat(0.0f) : x; }

 public:
  ORVO_LANES_INLINE explicit LaneHistograms(const uint16_t* rows) : rows_(rows) {
    for (int k = kEnlargedBins; k < kPaddedBins; ++k) e_[k] = L::splat(0.0f);
    load_chunk();  // columns 0..7: the background level
    // (e[0] + e[1]) * 0.5 truncated; at most 65535, so the conversion is exact.
    const VF half_sum = (raw_[0] + raw_[1]) * L::splat(0.5f);
    level_ = __builtin_convertvector(__builtin_convertvector(half_sum, VI), VF);
    fill_enlarged(0);
  }

  ORVO_LANES_INLINE VF level() const { return level_; }

  // Smoothed value i: the kernel's taps over e[i + offset].
  ORVO_LANES_INLINE VF smoothed(int i) {
    enlarged_up_to(i + Kernel::kOffset[Kernel::kTapCount - 1]);
    return Kernel::template lanes<L>(e_ + i);
  }

 private:
  // Makes e[0..k] available (k may lie past the last bin: those are 0).
  ORVO_LANES_INLINE void enlarged_up_to(int k) {
    while (e_ready_ <= k && e_ready_ < kEnlargedBins) {
      load_chunk();
      fill_enlarged(chunks_ - 1);
    }
  }

  ORVO_LANES_INLINE void load_chunk() {
    L::transpose(rows_, chunks_ * kChunkColumns, raw_ + chunks_ * kChunkColumns);
    ++chunks_;
  }

  // The enlarged bins of raw chunk q: single-width bins 0..15 as they are,
  // wide bins 16..61 halved into two bins each, less the background level,
  // never below 0.
  ORVO_LANES_INLINE void fill_enlarged(int q) {
    const int c0 = q * kChunkColumns;
    if (c0 < kSingleWidthBins) {
      for (int c = c0; c < c0 + kChunkColumns; ++c) e_[c] = max0(raw_[c] - level_);
      e_ready_ = c0 + kChunkColumns;
      return;
    }
    for (int c = c0; c < c0 + kChunkColumns && c < kRawBins; ++c) {
      const VF half = max0(raw_[c] * L::splat(0.5f) - level_);
      e_[2 * c - kSingleWidthBins] = half;
      e_[2 * c - kSingleWidthBins + 1] = half;
    }
    const int end = 2 * (c0 + kChunkColumns) - kSingleWidthBins;
    e_ready_ = end < kEnlargedBins ? end : kEnlargedBins;
  }

  const uint16_t* rows_;
  VF raw_[kFrameWidth];
  VF e_[kPaddedBins];
  VF level_;
  int chunks_ = 0;
  int e_ready_ = 0;
};

// The smoothing kernels on eight lanes. Weights are grouped (every sum is
// exact, see above): 250 ps (e2 + e8) + 3 (e3 + e6 + e7) + 5 (e4 + e5), 500 ps
// (e0 + e3) + 2 (e1 + e2).
struct Lanes250 : Kernel250 {
  template <class L>
  static ORVO_LANES_INLINE typename L::F lanes(const typename L::F* e) {
    return (e[2] + e[8]) + L::splat(3.0f) * (e[3] + e[6] + e[7]) + L::splat(5.0f) * (e[4] + e[5]);
  }
};
struct Lanes500 : Kernel500 {
  template <class L>
  static ORVO_LANES_INLINE typename L::F lanes(const typename L::F* e) {
    return (e[0] + e[3]) + L::splat(2.0f) * (e[1] + e[2]);
  }
};

// One block of L::kCount pixels starting at pixel j0. Fma is the fused
// multiply-add of the build.
template <class L, class Kernel, class Fma>
ORVO_LANES_INLINE void process_block(const FrameJob& job, int j0, Fma fma) {
  using VF = typename L::F;
  using VI = typename L::I;
  constexpr int kLanes = L::kCount;
  const uint16_t* rows = job.frame + j0 * kFrameWidth;
  LaneHistograms<L, Kernel> hist(rows);

  // The peak search of find_peak_in, lane by lane, keeping the three bins
  // around the recorded peak for the refinement.
  VF best = L::splat(0.0f);
  VF position = L::splat(0.0f);
  VF value = L::splat(0.0f);
  VF before = L::splat(0.0f);  // s[K - 1]
  VF after = L::splat(0.0f);   // s[K + 1]
  VI stop = {};
  VF previous = hist.smoothed(1);
  VF here = hist.smoothed(2);
  VF pf = L::splat(2.0f);
  for (int p = 2; p <= kLastCandidate; ++p) {
    if (L::all_set(stop)) break;
    const VF next = hist.smoothed(p + 1);
    // A bin below the minimum changes nothing (the leading background bins
    // of every lane are passed over at once); a stopped lane stays stopped.
    const VI strong = ~(here < L::splat(kPeakMinValue));
    if (L::none_set(strong)) {
      previous = here;
      here = next;
      pf = pf + L::splat(1.0f);
      continue;
    }
    const VI candidate = ~stop & strong & (here >= best) & (next < here);
    position = candidate ? pf : position;
    value = candidate ? here : value;
    best = candidate ? here : best;
    before = candidate ? previous : before;
    after = candidate ? next : after;
    const VI ended = (position != L::splat(0.0f)) &
                     ((next < L::splat(0.5f) * best) |
                      (pf > position + L::splat(static_cast<float>(kPeakSearchSpan))));
    stop = stop | (strong & ended);
    previous = here;
    here = next;
    pf = pf + L::splat(1.0f);
  }

  // The refinement of refine_peak: K + (b - a) / (4c - 2a - 2b), K itself
  // for three collinear bins, and the position unchanged without a peak.
  const VF denominator_k = L::splat(4.0f) * value - L::splat(2.0f) * before - L::splat(2.0f) * after;
  const VF vertex = position + (after - before) / denominator_k;
  const VI unrefined = (position < L::splat(1.0f)) | (denominator_k == L::splat(0.0f));
  const VF refined = unrefined ? position : vertex;

  // Drift correction c * dT * dT + b * dT: c * dT, then one fused
  // multiply-add with b * dT.
  VF c;
  std::memcpy(&c, job.quadratic_drift + j0, sizeof c);
  const VF c_delta = c * L::splat(job.delta);
  const float b_delta = job.linear_drift * job.delta;
  float drift_lanes[kLanes];
  float high_lanes[kLanes];
  float low_lanes[kLanes];
  for (int l = 0; l < kLanes; ++l) {
    drift_lanes[l] = fma(c_delta[l], job.delta, b_delta);
    high_lanes[l] = static_cast<float>(rows[l * kFrameWidth + kCountHighColumn]);
    low_lanes[l] = static_cast<float>(rows[l * kFrameWidth + kCountLowColumn]);
  }
  VF drift;
  VF count_high;
  VF count_low;
  std::memcpy(&drift, drift_lanes, sizeof drift);
  std::memcpy(&count_high, high_lanes, sizeof count_high);
  std::memcpy(&count_low, low_lanes, sizeof count_low);
  const VF count = count_high * L::splat(1024.0f) + count_low;
  const VF counted = job.count_offset ? count + L::splat(kCountOffset) : count;
  const VF denominator = counted - L::splat(kBackgroundFactor) * hist.level();
  const VF correction = L::splat(job.check) - drift;
  const VF width = L::splat(job.bin_width);
  const VF distance = correction + (refined * width + width);
  const VF position_out = correction / width + refined;
  const VF amplitude = value * L::splat(kAmplitudeScale) / denominator;
  std::memcpy(job.distance + j0, &distance, sizeof distance);
  std::memcpy(job.position + j0, &position_out, sizeof position_out);
  std::memcpy(job.amplitude + j0, &amplitude, sizeof amplitude);
}

template <class L, class Kernel, class Fma>
ORVO_LANES_INLINE void process_blocks(const FrameJob& job, Fma fma) {
  static_assert(kPixelNum % L::kCount == 0, "pixels split into whole blocks");
  constexpr int kLanes = L::kCount;
  // Both cache lines of every row (the bins, and the count words at its end),
  // sixteen rows ahead.
  constexpr int kPrefetchBlocks = 16 / kLanes;
  for (int j0 = 0; j0 < kPixelNum; j0 += kLanes) {
    if (j0 + kPrefetchBlocks * kLanes < kPixelNum) {
      const uint16_t* ahead = job.frame + (j0 + kPrefetchBlocks * kLanes) * kFrameWidth;
      for (int l = 0; l < kLanes; ++l) {
        __builtin_prefetch(ahead + l * kFrameWidth);
        __builtin_prefetch(ahead + l * kFrameWidth + kFrameWidth / 2);
      }
    }
    process_block<L, Kernel>(job, j0, fma);
  }
}

// The fused multiply-add: a call of the C library's fmaf on a baseline
// x86-64 build, the instruction itself once inlined into a function built for
// FMA (and always on arm64). Correctly rounded either way.
struct FusedMultiplyAdd {
  ORVO_LANES_INLINE float operator()(float a, float b, float c) const {
    return __builtin_fmaf(a, b, c);
  }
};

}  // namespace

void process_frame_portable(const FrameJob& job) {
  if (job.bin_size == 250) {
    process_blocks<Lanes4, Lanes250>(job, FusedMultiplyAdd{});
  } else {
    process_blocks<Lanes4, Lanes500>(job, FusedMultiplyAdd{});
  }
}

#if defined(__x86_64__)
__attribute__((target("avx2,fma"))) void process_frame_fast(const FrameJob& job) {
  if (job.bin_size == 250) {
    process_blocks<Lanes8, Lanes250>(job, FusedMultiplyAdd{});
  } else {
    process_blocks<Lanes8, Lanes500>(job, FusedMultiplyAdd{});
  }
}
#else
void process_frame_fast(const FrameJob& job) { process_frame_portable(job); }
#endif

}  // namespace orvo::xtalk
