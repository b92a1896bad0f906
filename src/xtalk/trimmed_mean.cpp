// Trimmed means of the per-frame pixel values.

#include "xtalk/trimmed_mean.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#elif defined(__ARM_NEON)
#include <arm_neon.h>
#endif

#include "kernels/kernel_path.h"
#include "xtalk/hist_layout.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace orvo::xtalk {
namespace {

// A strict weak order on floats that puts NaN after every number, so that a
// NaN from bad input can never break the sort.
bool total_less(float a, float b) { return a < b || (std::isnan(b) && !std::isnan(a)); }

// ---- Sorting network for 50 values ------------------------------------------
// Batcher's odd-even merge sort of 64 positions, with positions 50..63 held at
// +inf: an exchange whose upper position is known to hold +inf never moves
// anything and is left out.

constexpr int kNetworkWidth = 64;
constexpr int kMaxExchanges = 543;  // of the full 64-position network

struct Exchange {
  int low;   // receives the smaller value
  int high;  // receives the larger value
};

struct Network {
  Exchange exchange[kMaxExchanges] = {};
  int count = 0;
  bool padding[kNetworkWidth] = {};  // position known to hold +inf
};

constexpr void add_exchange(Network& net, int low, int high) {
  if (net.padding[high]) return;  // min(x, inf) = x, max(x, inf) = inf
  net.exchange[net.count++] = Exchange{low, high};
  if (net.padding[low]) {  // the +inf moves up, the value down
    net.padding[low] = false;
    net.padding[high] = true;
  }
}

constexpr void odd_even_merge(Network& net, int lo, int hi, int r) {
  const int step = r * 2;
  if (step < hi - lo) {
    odd_even_merge(net, lo, hi, step);
    odd_even_merge(net, lo + r, hi, step);
    for (int i = lo + r; i < hi - r; i += step) add_exchange(net, i, i + r);
  } else {
    add_exchange(net, lo, lo + r);
  }
}

constexpr void odd_even_merge_sort(Network& net, int lo, int hi) {
  if (hi - lo >= 1) {
    const int mid = lo + (hi - lo) / 2;
    odd_even_merge_sort(net, lo, mid);
    odd_even_merge_sort(net, mid + 1, hi);
    odd_even_merge(net, lo, hi, 1);
  }
}

constexpr Network make_network() {
  Network net;
  for (int p = kFrameNum; p < kNetworkWidth; ++p) net.padding[p] = true;
  odd_even_merge_sort(net, 0, kNetworkWidth - 1);
  return net;
}

constexpr Network kNetwork = make_network();

// The padding never moves, so every kept exchange lies within the 50 values.
constexpr bool within_values(const Network& net) {
  for (int e = 0; e < net.count; ++e) {
    if (net.exchange[e].low >= kFrameNum || net.exchange[e].high >= kFrameNum) return false;
  }
  return true;
}
static_assert(within_values(kNetwork), "the network reads only the 50 values");

constexpr int kLanes = 8;  // pixels sorted together, a multiple of 4
static_assert(kPixelNum % kLanes == 0, "pixels split into whole blocks");

// One exchange on every lane: low = b < a ? b : a, high = b < a ? a : b for
// a = low[l], b = high[l]. The vector forms select exactly as the scalar one.
inline void exchange_rows(float* low, float* high) {
#if defined(__SSE2__)
  for (int l = 0; l < kLanes; l += 4) {
    const __m128 a = _mm_loadu_ps(low + l);
    const __m128 b = _mm_loadu_ps(high + l);
    _mm_storeu_ps(low + l, _mm_min_ps(b, a));   // b < a ? b : a
    _mm_storeu_ps(high + l, _mm_max_ps(a, b));  // a > b ? a : b
  }
#elif defined(__ARM_NEON)
  for (int l = 0; l < kLanes; l += 4) {
    const float32x4_t a = vld1q_f32(low + l);
    const float32x4_t b = vld1q_f32(high + l);
    const uint32x4_t b_less = vcltq_f32(b, a);
    vst1q_f32(low + l, vbslq_f32(b_less, b, a));
    vst1q_f32(high + l, vbslq_f32(b_less, a, b));
  }
#else
  for (int l = 0; l < kLanes; ++l) {
    const float a = low[l];
    const float b = high[l];
    low[l] = b < a ? b : a;
    high[l] = b < a ? a : b;
  }
#endif
}

// Sorts rows[0..49][lane] of every lane ascending (no NaN present).
void sort_block(float (*rows)[kLanes]) {
  for (int e = 0; e < kNetwork.count; ++e) {
    exchange_rows(rows[kNetwork.exchange[e].low], rows[kNetwork.exchange[e].high]);
  }
}

}  // namespace

void sort_ascending(float* values, int n) {
  const bool has_nan = std::any_of(values, values + n, [](float v) { return std::isnan(v); });
  if (has_nan) {
    std::sort(values, values + n, total_less);
  } else {
    std::sort(values, values + n);
  }
}

float trimmed_mean(float* values, int n) {
  sort_ascending(values, n);
  float sum = 0.0f;
  for (int k = kTrimmedEach; k < n - kTrimmedEach; ++k) sum += values[k];
  return sum / static_cast<float>(n - 2 * kTrimmedEach);
}

float pixel_trimmed_mean(const float* list, int pixel) {
  float values[kFrameNum];
  for (int k = 0; k < kFrameNum; ++k) values[k] = list[k * kPixelNum + pixel];
  return trimmed_mean(values, kFrameNum);
}

#if defined(__x86_64__)
// The same network and sums with the eight lanes of one AVX register per
// exchange (the fast kernel path).
static __attribute__((target("avx2"))) void pixel_trimmed_means_avx2(const float* list, float* means) {
  constexpr int kKept = kFrameNum - 2 * kTrimmedEach;
  for (int first = 0; first < kPixelNum; first += kLanes) {
    __m256 rows[kFrameNum];
    __m256 unordered = _mm256_setzero_ps();
    for (int k = 0; k < kFrameNum; ++k) {
      rows[k] = _mm256_loadu_ps(list + k * kPixelNum + first);
      unordered = _mm256_or_ps(unordered, _mm256_cmp_ps(rows[k], rows[k], _CMP_UNORD_Q));
    }
    if (_mm256_movemask_ps(unordered) != 0) {
      for (int l = 0; l < kLanes; ++l) means[first + l] = pixel_trimmed_mean(list, first + l);
      continue;
    }
    for (int e = 0; e < kNetwork.count; ++e) {
      const __m256 a = rows[kNetwork.exchange[e].low];
      const __m256 b = rows[kNetwork.exchange[e].high];
      rows[kNetwork.exchange[e].low] = _mm256_min_ps(b, a);   // b < a ? b : a
      rows[kNetwork.exchange[e].high] = _mm256_max_ps(a, b);  // a > b ? a : b
    }
    __m256 sum = _mm256_setzero_ps();
    for (int k = kTrimmedEach; k < kFrameNum - kTrimmedEach; ++k) sum = _mm256_add_ps(sum, rows[k]);
    _mm256_storeu_ps(means + first, _mm256_div_ps(sum, _mm256_set1_ps(static_cast<float>(kKept))));
  }
}
#endif

void pixel_trimmed_means(const float* list, float* means) {
#if defined(__x86_64__)
  if (kernels::active() == kernels::Path::kFast) {
    pixel_trimmed_means_avx2(list, means);
    return;
  }
#endif
  constexpr int kKept = kFrameNum - 2 * kTrimmedEach;
  float rows[kFrameNum][kLanes];
  for (int first = 0; first < kPixelNum; first += kLanes) {
    bool has_nan = false;
    for (int k = 0; k < kFrameNum; ++k) {
      for (int l = 0; l < kLanes; ++l) {
        rows[k][l] = list[k * kPixelNum + first + l];
        has_nan = has_nan || std::isnan(rows[k][l]);
      }
    }
    if (has_nan) {
      for (int l = 0; l < kLanes; ++l) means[first + l] = pixel_trimmed_mean(list, first + l);
      continue;
    }
    sort_block(rows);
    float sum[kLanes] = {};
    for (int k = kTrimmedEach; k < kFrameNum - kTrimmedEach; ++k) {
      for (int l = 0; l < kLanes; ++l) sum[l] += rows[k][l];
    }
    for (int l = 0; l < kLanes; ++l) means[first + l] = sum[l] / static_cast<float>(kKept);
  }
}

}  // namespace orvo::xtalk
