// Faster forms of the two random sources of the histogram simulator that give
// the very same draws:
// - Mt19937, the 32-bit Mersenne Twister of std::mt19937 (same seeding, same
//   output sequence, as the standard defines them), with 32-bit state words
//   that the compiler regenerates in vector lanes;
// - PoissonDraw, the draws of a std::poisson_distribution<long> built afresh
//   for each draw from the standard library's own algorithm (GNU libstdc++):
//   multiplication of uniforms below a mean of 12, Devroye's rejection method
//   from 12 on. The constants that depend only on the integer part of the
//   mean, and lgamma of whole numbers, are computed once with the same calls
//   and kept, so a draw of a large mean costs one logarithm of the mean
//   instead of a dozen library calls. With another standard library every
//   draw goes through std::poisson_distribution itself.
// tests/sim checks both against the standard components draw by draw.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#if defined(__GLIBCXX__) && _GLIBCXX_USE_C99_MATH_TR1
#define ORVO_SIM_OWN_POISSON 1  // the draws follow this library's algorithm
#endif

namespace orvo_sim {

class Mt19937 {
 public:
  using result_type = uint32_t;
  static constexpr result_type min() { return 0u; }
  static constexpr result_type max() { return 0xffffffffu; }

  explicit Mt19937(result_type seed = 5489u);
  result_type operator()() {
    if (index_ >= kWords) twist();
    return out_[index_++];
  }

  // A uniform double in [0, 1) from the next two outputs, as
  // std::generate_canonical<double, 53> makes it from a 32-bit engine (the
  // first output the low word, the second the high word, the sum scaled by
  // 2^-64; a sum that rounds up to 1 gives the largest double below 1).
  double canonical() { return canonical_of(pair()); }

  // The next two outputs as one 64-bit number, high * 2^32 + low, and the
  // uniform that canonical() makes of such a pair. The uniform never falls
  // as the number grows (the sum rounds to the nearest double, the scaling
  // is exact), so "u <= e" is "pair <= the largest pair whose u is <= e".
  uint64_t pair() {
    if (index_ + 2 > kWords) {
      const uint64_t low = (*this)();
      return low | static_cast<uint64_t>((*this)()) << 32;
    }
    const uint64_t low = out_[index_], high = out_[index_ + 1];
    index_ += 2;
    return low | high << 32;
  }
  static double canonical_of(uint64_t pair) {
    const double low = static_cast<double>(static_cast<uint32_t>(pair));
    const double high = static_cast<double>(static_cast<uint32_t>(pair >> 32));
    const double u = (low + high * 4294967296.0) * 0x1p-64;
    return u < 1.0 ? u : 0x1.fffffffffffffp-1;
  }
  // The largest pair whose uniform is <= e, or none (false) when even pair 0's is above it.
  static bool last_pair_at_most(double e, uint64_t* last);

 private:
  static constexpr int kWords = 624;
  void twist();
  uint32_t state_[kWords];
  uint32_t out_[kWords];  // the tempered outputs of the current state
  int index_ = kWords;
};

class PoissonDraw {
 public:
  // std::poisson_distribution<long>(mean)(engine), mean > 0.
  long operator()(double mean, Mt19937& engine);
#ifdef ORVO_SIM_OWN_POISSON
  // The same for a mean known to lie in [mean_low, mean_high], both with the
  // integer part m (12 <= m < kLargeIntegerParts): exact_mean(context) gives
  // the mean itself when the draw needs it, which is seldom.
  static constexpr double kLargeIntegerParts = 1 << 18;
  long large_mean(double m, double mean_low, double mean_high, double (*exact_mean)(void*), void* context,
                  Mt19937& engine);
#endif
  // The same for a mean under 12 whose exp(-mean) the caller already has,
  // and whose Mt19937::last_pair_at_most(exp(-mean)) it has too: the draw is
  // 0 when the first pair is at most that, from the integers alone.
  static long small_mean(double mean, double exp_minus_mean, bool any_zero, uint64_t zero_up_to,
                         Mt19937& engine) {
#ifdef ORVO_SIM_OWN_POISSON
    (void)mean;
    const uint64_t first = engine.pair();
    if (any_zero && first <= zero_up_to) return 0;
    double prod = Mt19937::canonical_of(first);
    long x = 1;
    while (prod > exp_minus_mean) {
      prod *= engine.canonical();
      x += 1;
    }
    return x - 1;
#else
    (void)exp_minus_mean;
    (void)any_zero;
    (void)zero_up_to;
    return std::poisson_distribution<long>(mean)(engine);
#endif
  }
  // The same for a mean under 12 whose exp(-mean) the caller already has.
  static long small_mean(double mean, double exp_minus_mean, Mt19937& engine) {
#ifdef ORVO_SIM_OWN_POISSON
    (void)mean;
    long x = 0;
    double prod = 1.0;
    do {
      prod *= engine.canonical();
      x += 1;
    } while (prod > exp_minus_mean);
    return x - 1;
#else
    (void)exp_minus_mean;
    return std::poisson_distribution<long>(mean)(engine);
#endif
  }

 private:
  struct LargeMean;  // the constants of one integer part of the mean
  const LargeMean& constants(double floor_mean);
  double lgamma_whole(double n);  // std::lgamma(n) for a whole number n >= 1
  std::vector<LargeMean> large_;  // side by side, indexed by the integer part (large_known_)
  std::vector<unsigned char> large_known_;
  std::vector<double> lgamma_;
  std::vector<unsigned char> lgamma_known_;

 public:
  PoissonDraw();
  PoissonDraw(const PoissonDraw&) = delete;
  PoissonDraw& operator=(const PoissonDraw&) = delete;
  ~PoissonDraw();
};

}  // namespace orvo_sim
