// Temporal precision of a depth frame series (see temporal_precision.h).

#include "depth/temporal_precision.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "kernels/kernel_path.h"

namespace orvo::depth {
namespace {

// The rows and columns of the closed window that lie inside the frame.
struct WindowRange {
  // An empty range has its end equal to its begin, even when begin lies beyond the frame.
  int row_begin, row_end, col_begin, col_end;  // half-open
};

// Turns closed bounds into half-open ones cut to the frame: columns -3 to 700 in a frame 640 wide
// become 0 to 640. The outer max keeps end from falling below begin, so a reversed or wholly
// outside window gives an empty range and the width added to window_pixels is never negative.
WindowRange clip(const CentralWindow& window, int rows, int cols) {
  WindowRange range;
  range.row_begin = std::max(window.row_lo, 0);
  range.row_end = std::max(range.row_begin, std::min(window.row_hi, rows - 1) + 1);
  range.col_begin = std::max(window.col_lo, 0);
  range.col_end = std::max(range.col_begin, std::min(window.col_hi, cols - 1) + 1);
  return range;
}

typedef float VF __attribute__((vector_size(32)));
typedef int32_t VI __attribute__((vector_size(32)));
typedef uint16_t VU16 __attribute__((vector_size(16)));
constexpr int kLanes = 8;

// Inlining carries the instruction set: a helper expanded inside the AVX2 entry point is compiled
// for AVX2, while a real call would run code built for the baseline.
#define ORVO_ROWS_INLINE inline __attribute__((always_inline))

ORVO_ROWS_INLINE VF splat(float x) { return VF{x, x, x, x, x, x, x, x}; }
// memcpy allows a row start or window column that is not aligned to a vector. Every 16-bit value
// converts to float exactly.
ORVO_ROWS_INLINE VF load_depths(const uint16_t* p) {
  VU16 words;
  std::memcpy(&words, p, sizeof words);
  return __builtin_convertvector(words, VF);
}
ORVO_ROWS_INLINE VF load(const float* p) {
  VF v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
ORVO_ROWS_INLINE void store(float* p, VF v) { std::memcpy(p, &v, sizeof v); }
ORVO_ROWS_INLINE VF abs_lanes(VF v) {
  return reinterpret_cast<VF>(reinterpret_cast<VI>(v) & VI{0x7fffffff, 0x7fffffff, 0x7fffffff,
                                                           0x7fffffff, 0x7fffffff, 0x7fffffff,
                                                           0x7fffffff, 0x7fffffff});
}

// The loops over whole rows, eight pixels per vector: each pixel's samples
// are visited frame by frame, in the order of the pixel loop, and every
// pixel's arithmetic is the same; only the order in which pixels are visited
// differs. Selections replace the branches: adding 0 to a sum or a count that
// is never -0 changes nothing, and the window maximum does not depend on the
// order of its samples. Fma is the fused multiply-add of the build.
template <class Fma>
ORVO_ROWS_INLINE TemporalFigures rows_kernel(const FrameSeries& frames, const CentralWindow& window,
                                             Fma fma) {
  const int rows = frames.rows;
  const int cols = frames.cols;
  // Columns from here on take the scalar loops: with 645 columns the vectors cover 0 to 639 and
  // five remain.
  const int vector_end = cols - cols % kLanes;
  const size_t pixels = static_cast<size_t>(rows) * cols;
  // These arrays are packed, cols values per row, while input rows are stride elements apart, so
  // the two need separate offsets. The sums are whole numbers and stay exact in float below 2^24,
  // which at a limit of 5000 holds for up to 3355 frames.
  std::vector<float> sum(pixels, 0.0f);
  std::vector<float> count(pixels, 0.0f);
  std::vector<float> mean(pixels);
  std::vector<float> squared(pixels, 0.0f);
  const VF limit = splat(kMaxDepth);

  for (int f = 0; f < frames.count; ++f) {
    for (int i = 0; i < rows; ++i) {
      const uint16_t* row = frames.data[f] + static_cast<size_t>(i) * frames.stride[f];
      float* s = sum.data() + static_cast<size_t>(i) * cols;
      float* n = count.data() + static_cast<size_t>(i) * cols;
      for (int j = 0; j < vector_end; j += kLanes) {
        const VF v = load_depths(row + j);
        // The comparison gives all ones or zero per lane, and the selections below pick by it. It
        // is the exact complement of the scalar loop's v > kMaxDepth, since converted integers are
        // never NaN.
        const VI kept = v <= limit;
        store(n + j, load(n + j) + (kept ? splat(1.0f) : splat(0.0f)));
        store(s + j, load(s + j) + (kept ? v : splat(0.0f)));
      }
      for (int j = vector_end; j < cols; ++j) {
        const float v = row[j];
        if (v > kMaxDepth) continue;
        n[j] += 1.0f;
        s[j] += v;
      }
    }
  }
  // Packing lets this pass ignore row ends and treat the image as one array. A pixel without
  // samples gets mean 0, which reaches no result because the second pass drops the same samples.
  size_t p = 0;
  for (; p + kLanes <= pixels; p += kLanes) {
    const VF n = load(count.data() + p);
    // Lanes without a sample divide by zero; the selection drops them.
    const VF quotient = load(sum.data() + p) / n;
    store(mean.data() + p, n == splat(0.0f) ? splat(0.0f) : quotient);
  }
  for (; p < pixels; ++p) mean[p] = count[p] == 0.0f ? 0.0f : sum[p] / count[p];

  const WindowRange range = clip(window, rows, cols);
  VF max_lanes = splat(0.0f);
  float max_deviation = 0.0f;
  for (int f = 0; f < frames.count; ++f) {
    for (int i = 0; i < rows; ++i) {
      const uint16_t* row = frames.data[f] + static_cast<size_t>(i) * frames.stride[f];
      const float* m = mean.data() + static_cast<size_t>(i) * cols;
      float* q = squared.data() + static_cast<size_t>(i) * cols;
      for (int j = 0; j < vector_end; j += kLanes) {
        const VF v = load_depths(row + j);
        const VF deviation = v - load(m + j);
        const VF old = load(q + j);
        VF updated;
        // Computed for all eight lanes, dropped samples included; the selection below writes the
        // old sum back for those. The fused form rounds once, so a separate multiply and add could
        // differ from the reference in the last bits.
        for (int l = 0; l < kLanes; ++l) updated[l] = fma(deviation[l], deviation[l], old[l]);
        store(q + j, v <= limit ? updated : old);
      }
      for (int j = vector_end; j < cols; ++j) {
        const float v = row[j];
        if (v > kMaxDepth) continue;
        const float deviation = v - m[j];
        q[j] = fma(deviation, deviation, q[j]);
      }
      if (i < range.row_begin || i >= range.row_end) continue;
      int j = range.col_begin;
      // Starts at the window's left edge, not at a multiple of eight, so no lane holds a pixel
      // outside the window. A range of 100 to 121 takes vectors at 100 and 108, then columns 116
      // to 120 one by one.
      for (; j + kLanes <= range.col_end; j += kLanes) {
        const VF v = load_depths(row + j);
        const VF deviation = abs_lanes(v - load(m + j));
        // A dropped sample counts as 0, which cannot raise a maximum that starts at 0.
        const VF candidate = v <= limit ? deviation : splat(0.0f);
        max_lanes = max_lanes < candidate ? candidate : max_lanes;
      }
      for (; j < range.col_end; ++j) {
        const float v = row[j];
        if (v > kMaxDepth) continue;
        max_deviation = std::max(max_deviation, std::fabs(v - m[j]));
      }
    }
  }
  for (int l = 0; l < kLanes; ++l) max_deviation = std::max(max_deviation, max_lanes[l]);

  const float frame_count = static_cast<float>(frames.count);
  TemporalFigures figures{0.0f, 0, max_deviation};
  // Stays scalar and row by row because float addition depends on order; summing in lanes could
  // change the low bits. For one pixel, samples 1000, 1004 and 6000 in three frames give mean
  // 1002, squares 4 + 4 = 8, and sqrt(8 / 3), about 1.63.
  for (int i = range.row_begin; i < range.row_end; ++i) {
    const float* q = squared.data() + static_cast<size_t>(i) * cols;
    for (int j = range.col_begin; j < range.col_end; ++j) {
      figures.std_sum += std::sqrt(q[j] / frame_count);
    }
    figures.window_pixels += range.col_end - range.col_begin;
  }
  return figures;
}

// Its call is inlined into the kernel, so the entry point's target decides between an instruction
// and a library call; both round once.
struct FusedMultiplyAdd {
  inline __attribute__((always_inline)) float operator()(float a, float b, float c) const {
    return __builtin_fmaf(a, b, c);
  }
};

}  // namespace

// Sets the order of operations that rows_kernel must keep: a change to the arithmetic of one has
// to be made in the other, or the paths stop agreeing.
TemporalFigures temporal_precision_reference(const FrameSeries& frames,
                                             const CentralWindow& window) {
  const int rows = frames.rows;
  const int cols = frames.cols;
  const size_t pixels = static_cast<size_t>(rows) * cols;
  std::vector<float> sum(pixels, 0.0f);
  std::vector<float> count(pixels, 0.0f);
  std::vector<float> squared_deviation(pixels, 0.0f);

  // Samples deeper than 5000 mm take no part; 0 does.
  for (int f = 0; f < frames.count; ++f) {
    for (int i = 0; i < rows; ++i) {
      const uint16_t* row = frames.data[f] + static_cast<size_t>(i) * frames.stride[f];
      for (int j = 0; j < cols; ++j) {
        const float v = row[j];
        if (v > kMaxDepth) continue;
        const size_t p = static_cast<size_t>(i) * cols + j;
        count[p] += 1.0f;
        sum[p] += v;
      }
    }
  }
  std::vector<float> mean(pixels, 0.0f);
  for (size_t p = 0; p < pixels; ++p) mean[p] = count[p] == 0.0f ? 0.0f : sum[p] / count[p];

  float max_deviation = 0.0f;
  for (int f = 0; f < frames.count; ++f) {
    for (int i = 0; i < rows; ++i) {
      const uint16_t* row = frames.data[f] + static_cast<size_t>(i) * frames.stride[f];
      for (int j = 0; j < cols; ++j) {
        const float v = row[j];
        if (v > kMaxDepth) continue;
        const size_t p = static_cast<size_t>(i) * cols + j;
        const float deviation = v - mean[p];
        squared_deviation[p] = std::fma(deviation, deviation, squared_deviation[p]);
        if (window.contains_closed(i, j) && std::fabs(deviation) > max_deviation) {
          max_deviation = std::fabs(deviation);
        }
      }
    }
  }

  // The deviation divides by the full frame count, whatever count[p] is.
  const float frame_count = static_cast<float>(frames.count);
  TemporalFigures figures{0.0f, 0, max_deviation};
  for (int i = 0; i < rows; ++i) {
    for (int j = 0; j < cols; ++j) {
      // Walks the frame and not the window, so window parts outside the frame are not counted,
      // matching clip().
      if (!window.contains_closed(i, j)) continue;
      const size_t p = static_cast<size_t>(i) * cols + j;
      figures.std_sum += std::sqrt(squared_deviation[p] / frame_count);
      ++figures.window_pixels;
    }
  }
  return figures;
}

TemporalFigures temporal_precision_portable(const FrameSeries& frames,
                                            const CentralWindow& window) {
  return rows_kernel(frames, window, FusedMultiplyAdd{});
}

#if defined(__x86_64__)
// The attribute covers the inlined kernel too, so this must not run on a processor lacking AVX2 or
// FMA.
__attribute__((target("avx2,fma"))) TemporalFigures temporal_precision_fast(
    const FrameSeries& frames, const CentralWindow& window) {
  return rows_kernel(frames, window, FusedMultiplyAdd{});
}
#else
TemporalFigures temporal_precision_fast(const FrameSeries& frames, const CentralWindow& window) {
  return temporal_precision_portable(frames, window);
}
#endif

TemporalFigures temporal_precision(const FrameSeries& frames, const CentralWindow& window) {
  switch (kernels::active()) {
    case kernels::Path::kReference:
      return temporal_precision_reference(frames, window);
    case kernels::Path::kPortable:
      return temporal_precision_portable(frames, window);
    case kernels::Path::kFast:
      return temporal_precision_fast(frames, window);
  }
  // Reached only with a Path value outside the three enumerators.
  return temporal_precision_reference(frames, window);
}

}  // namespace orvo::depth
