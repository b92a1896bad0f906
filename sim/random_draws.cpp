// Faster forms of std::mt19937 and of fresh std::poisson_distribution<long>
// draws, giving the same draws (see random_draws.h).

#include "random_draws.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

namespace orvo_sim {

// ---- Mt19937 --------------------------------------------------------------------

Mt19937::Mt19937(result_type seed) {
  state_[0] = seed;
  for (int i = 1; i < kWords; ++i) {
    state_[i] = 1812433253u * (state_[i - 1] ^ (state_[i - 1] >> 30)) + static_cast<uint32_t>(i);
  }
}

namespace {

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define ORVO_SIM_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define ORVO_SIM_CLONES
#endif

// The next state of the generator (624 words in x) and its tempered outputs.
// Plain loops the compiler carries out in vector lanes: the first part reads
// words at k + 1 and k + 397 that it has not written yet, the second reads
// words 227 places back that it has.
ORVO_SIM_CLONES
void twist_words(uint32_t* __restrict x, uint32_t* __restrict out) {
  constexpr int kWords = 624, kShift = 397;
  constexpr uint32_t kUpper = 0x80000000u, kLower = 0x7fffffffu, kMatrix = 0x9908b0dfu;
  for (int k = 0; k < kWords - kShift; ++k) {
    const uint32_t y = (x[k] & kUpper) | (x[k + 1] & kLower);
    x[k] = x[k + kShift] ^ (y >> 1) ^ (-(y & 1u) & kMatrix);
  }
  for (int k = kWords - kShift; k < kWords - 1; ++k) {
    const uint32_t y = (x[k] & kUpper) | (x[k + 1] & kLower);
    x[k] = x[k + kShift - kWords] ^ (y >> 1) ^ (-(y & 1u) & kMatrix);
  }
  const uint32_t y = (x[kWords - 1] & kUpper) | (x[0] & kLower);
  x[kWords - 1] = x[kShift - 1] ^ (y >> 1) ^ (-(y & 1u) & kMatrix);
  for (int k = 0; k < kWords; ++k) {
    uint32_t z = x[k];
    z ^= z >> 11;
    z ^= (z << 7) & 0x9d2c5680u;
    z ^= (z << 15) & 0xefc60000u;
    z ^= z >> 18;
    out[k] = z;
  }
}

}  // namespace

void Mt19937::twist() {
  twist_words(state_, out_);
  index_ = 0;
}

// ---- PoissonDraw ----------------------------------------------------------------

#ifdef ORVO_SIM_OWN_POISSON

namespace {

// A uniform double in [0, 1) as the distributions draw it
// (std::generate_canonical<double, 53>).
double uniform(Mt19937& engine) { return engine.canonical(); }

}  // namespace

// The constants of the rejection method for one integer part m of the mean,
// as the distribution's parameter set and its draw compute them.
struct PoissonDraw::LargeMean {
  double lfm, sm, d, scx, one_cx, c1, c2, c3, c4, c5, c, two_cx;

  explicit LargeMean(double m, double lgamma_m1) {
    lfm = lgamma_m1;  // std::lgamma(m + 1)
    sm = std::sqrt(m);
    const double pi_4 = 0.7853981633974483096156608458198757L;
    const double dx = std::sqrt(2 * m * std::log(32 * m / pi_4));
    d = std::round(std::max<double>(6.0, std::min(m, dx)));
    const double cx = 2 * m + d;
    scx = std::sqrt(cx / 2);
    one_cx = 1 / cx;
    const double c2b = std::sqrt(pi_4 * cx) * std::exp(one_cx);
    const double cb = 2 * cx * std::exp(-d * one_cx * (1 + d / 2)) / d;
    const double spi_2 = 1.2533141373155002512078826424055226L;
    c1 = sm * spi_2;
    c2 = c2b + c1;
    c3 = c2 + 1;
    c4 = c3 + 1;
    const double e178 = 1.0129030479320018583185514777512983L;
    c5 = c4 + e178;
    c = cb + c5;
    two_cx = 2 * (2 * m + d);
  }
};

namespace {
constexpr double kLgammaTable = 1 << 20;  // whole numbers kept: 1 .. 2^20
constexpr double kLargeTable = 1 << 18;   // integer parts of the mean kept: 12 .. 2^18
}  // namespace

double PoissonDraw::lgamma_whole(double n) {
  if (!(n >= 1.0 && n < kLgammaTable)) return std::lgamma(n);
  const size_t i = static_cast<size_t>(n);
  if (i >= lgamma_.size()) {
    const size_t size = std::max(i + 1, 2 * lgamma_.size());
    lgamma_.resize(size);
    lgamma_known_.resize(size, 0);
  }
  if (!lgamma_known_[i]) {
    lgamma_[i] = std::lgamma(n);
    lgamma_known_[i] = 1;
  }
  return lgamma_[i];
}

const PoissonDraw::LargeMean& PoissonDraw::constants(double m) {
  const size_t i = static_cast<size_t>(m);
  if (i >= large_.size()) large_.resize(std::max(i + 1, 2 * large_.size()), nullptr);
  if (large_[i] == nullptr) large_[i] = new LargeMean(m, lgamma_whole(m + 1));
  return *large_[i];
}

PoissonDraw::~PoissonDraw() {
  for (LargeMean* p : large_) delete p;
}

long PoissonDraw::operator()(double mean, Mt19937& engine) {
  if (!(mean >= 12)) return small_mean(mean, std::exp(-mean), engine);
  const double m = std::floor(mean);
  if (!(m < kLargeTable)) return std::poisson_distribution<long>(mean)(engine);
  const LargeMean& p = constants(m);
  const double lm_thr = std::log(mean);
  const double naf = (1 - std::numeric_limits<double>::epsilon()) / 2;
  const double thr = std::numeric_limits<long>::max() + naf;
  const double e178_w = 0.0128205128205128205128205128205128L;  // 1 / 78
  std::normal_distribution<double> normal;  // fresh, as in a fresh distribution
  double x;
  bool reject = true;
  do {
    const double u = p.c * uniform(engine);
    const double e = -std::log(1.0 - uniform(engine));
    double w = 0.0;
    if (u <= p.c1) {
      const double n = normal(engine);
      const double y = -std::abs(n) * p.sm - 1;
      x = std::floor(y);
      w = -n * n / 2;
      if (x < -m) continue;
    } else if (u <= p.c2) {
      const double n = normal(engine);
      const double y = 1 + std::abs(n) * p.scx;
      x = std::ceil(y);
      w = y * (2 - y) * p.one_cx;
      if (x > p.d) continue;
    } else if (u <= p.c3) {
      x = -1;
    } else if (u <= p.c4) {
      x = 0;
    } else if (u <= p.c5) {
      x = 1;
      w = e178_w;
    } else {
      const double v = -std::log(1.0 - uniform(engine));
      const double y = p.d + v * p.two_cx / p.d;
      x = std::ceil(y);
      w = -p.d * p.one_cx * (1 + y / 2);
    }
    reject = (w - e - x * lm_thr > p.lfm - lgamma_whole(x + m + 1));
    reject |= x + m >= thr;
  } while (reject);
  return static_cast<long>(x + m + naf);
}

#else  // another standard library: its own distribution, draw by draw

struct PoissonDraw::LargeMean {};
double PoissonDraw::lgamma_whole(double n) { return std::lgamma(n); }
PoissonDraw::~PoissonDraw() = default;

long PoissonDraw::operator()(double mean, Mt19937& engine) {
  return std::poisson_distribution<long>(mean)(engine);
}

#endif

}  // namespace orvo_sim
