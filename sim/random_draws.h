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
#include <vector>

namespace orvo_sim {

class Mt19937 {
 public:
  using result_type = uint32_t;
  static constexpr result_type min() { return 0u; }
  static constexpr result_type max() { return 0xffffffffu; }

  explicit Mt19937(result_type seed = 5489u);
  result_type operator()() {
    if (index_ >= kWords) twist();
    result_type y = state_[index_++];
    y ^= y >> 11;
    y ^= (y << 7) & 0x9d2c5680u;
    y ^= (y << 15) & 0xefc60000u;
    y ^= y >> 18;
    return y;
  }

 private:
  static constexpr int kWords = 624;
  void twist();
  uint32_t state_[kWords];
  int index_ = kWords;
};

class PoissonDraw {
 public:
  // std::poisson_distribution<long>(mean)(engine), mean > 0.
  long operator()(double mean, Mt19937& engine);
  // The same for a mean under 12 whose exp(-mean) the caller already has.
  static long small_mean(double mean, double exp_minus_mean, Mt19937& engine);

 private:
  struct LargeMean;  // the constants of one integer part of the mean
  const LargeMean& constants(double floor_mean);
  double lgamma_whole(double n);  // std::lgamma(n) for a whole number n >= 1
  std::vector<LargeMean*> large_;
  std::vector<double> lgamma_;
  std::vector<unsigned char> lgamma_known_;

 public:
  PoissonDraw() = default;
  PoissonDraw(const PoissonDraw&) = delete;
  PoissonDraw& operator=(const PoissonDraw&) = delete;
  ~PoissonDraw();
};

}  // namespace orvo_sim
