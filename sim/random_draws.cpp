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

bool Mt19937::last_pair_at_most(double e, uint64_t* last) {
  if (!(canonical_of(0) <= e)) return false;
  uint64_t lo = 0, hi = ~uint64_t{0};  // canonical_of(lo) <= e; the answer lies in [lo, hi]
  while (lo < hi) {
    const uint64_t mid = lo + (hi - lo) / 2 + 1;
    if (canonical_of(mid) <= e) lo = mid;
    else hi = mid - 1;
  }
  *last = lo;
  return true;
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
  // Bounds of std::log(mean) for every mean of this integer part, m <= mean
  // < m + 1: log(m) and log(m + 1), each moved outwards by far more than the
  // logarithm's error (under an ulp).
  double log_low, log_high;

  LargeMean() = default;
  explicit LargeMean(double m, double lgamma_m1) {
    log_low = std::log(m) * (1.0 - 1e-13);
    log_high = std::log(m + 1.0) * (1.0 + 1e-13);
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

// Bounds of std::log(v) for v in [i / kLogCells, (i + 1) / kLogCells), i >= 1:
// the logarithms of the two ends, moved outwards by far more than the
// logarithm's error (log is increasing; every value here is <= 0, and
// log(v) is never above 0 for v <= 1).
constexpr int kLogCells = 1024;
struct LogCells {
  double low[kLogCells], high[kLogCells];
  LogCells() {
    low[0] = high[0] = 0.0;  // not used: v under 1 / kLogCells takes the logarithm itself
    for (int i = 1; i < kLogCells; ++i) {
      low[i] = std::log(static_cast<double>(i) / kLogCells) * (1.0 + 1e-13);
      high[i] = std::log(static_cast<double>(i + 1) / kLogCells) * (1.0 - 1e-13);
    }
  }
};
const LogCells& log_cells() {
  static const LogCells cells;
  return cells;
}

// std::log(v), v in [0, 1], worked out only when a bound of it does not do.
class LazyLog {
 public:
  LazyLog(double v, const LogCells& cells) : v_(v) {
    const double scaled = v * kLogCells;  // exact: a power of two
    if (scaled >= 1.0 && scaled < kLogCells) {
      const int i = static_cast<int>(scaled);
      low_ = cells.low[i];
      high_ = cells.high[i];
    } else {
      exact();
    }
  }
  double low() const { return low_; }
  double high() const { return high_; }
  bool known() const { return known_; }
  double exact() {
    if (!known_) {
      low_ = high_ = std::log(v_);
      known_ = true;
    }
    return low_;
  }

 private:
  double v_, low_ = 0.0, high_ = 0.0;
  bool known_ = false;
};

// Bounds of the polar method's factor sqrt(-2 log(r2) / r2), which falls as
// r2 grows on (0, 1], for r2 in [i / kFactorCells, (i + 1) / kFactorCells),
// i >= 1: its values at the two ends, moved outwards by far more than the
// error of its three rounded steps.
constexpr int kFactorCells = 4096;
struct FactorCells {
  double low[kFactorCells], high[kFactorCells];
  static double factor(double r2) { return std::sqrt(-2 * std::log(r2) / r2); }
  FactorCells() {
    low[0] = high[0] = 0.0;  // not used: r2 under 1 / kFactorCells takes the factor itself
    for (int i = 1; i < kFactorCells; ++i) {
      high[i] = factor(static_cast<double>(i) / kFactorCells) * (1.0 + 1e-13);
      low[i] = factor(static_cast<double>(i + 1) / kFactorCells) * (1.0 - 1e-13);
    }
  }
};
const FactorCells& factor_cells() {
  static const FactorCells cells;
  return cells;
}

// The draws of one std::normal_distribution<double>() (mean 0, deviation 1):
// Marsaglia's polar method, a pair (x, y) in the unit disc giving y * factor
// now and x * factor at the next draw. The factor (a logarithm, a division
// and a square root) is worked out only when asked for; until then the
// draw's magnitude |n| has bounds, the coordinate's magnitude times the
// factor's bounds (a rounded product keeps their order).
class PolarNormal {
 public:
  explicit PolarNormal(const FactorCells& cells) : cells_(cells) {}

  void next(Mt19937& engine) {
    if (saved_) {
      saved_ = false;
      coordinate_ = saved_coordinate_;
      return;
    }
    double x, y, r2;
    do {
      x = 2.0 * engine.canonical() - 1.0;
      y = 2.0 * engine.canonical() - 1.0;
      r2 = x * x + y * y;
    } while (r2 > 1.0 || r2 == 0.0);
    r2_ = r2;
    const double scaled = r2 * kFactorCells;  // exact: a power of two
    if (scaled >= 1.0 && scaled < kFactorCells) {
      const int i = static_cast<int>(scaled);
      factor_low_ = cells_.low[i];
      factor_high_ = cells_.high[i];
      factor_known_ = false;
    } else {
      factor_low_ = factor_high_ = FactorCells::factor(r2);
      factor_known_ = true;
    }
    saved_ = true;
    saved_coordinate_ = x;
    coordinate_ = y;
  }
  bool known() const { return factor_known_; }
  // Bounds of |n| for the current draw.
  double magnitude_low() const { return std::abs(coordinate_) * factor_low_; }
  double magnitude_high() const { return std::abs(coordinate_) * factor_high_; }
  // The current draw, as the distribution returns it.
  double exact() {
    if (!factor_known_) {
      factor_low_ = factor_high_ = FactorCells::factor(r2_);
      factor_known_ = true;
    }
    const double ret = coordinate_ * factor_low_;
    return ret * 1.0 + 0.0;
  }

 private:
  const FactorCells& cells_;
  bool saved_ = false, factor_known_ = false;
  double saved_coordinate_ = 0.0, coordinate_ = 0.0, r2_ = 1.0;
  double factor_low_ = 0.0, factor_high_ = 0.0;
};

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
  if (i >= large_.size()) {
    const size_t size = std::max(i + 1, 2 * large_.size());
    large_.resize(size);
    large_known_.resize(size, 0);
  }
  if (!large_known_[i]) {
    large_[i] = LargeMean(m, lgamma_whole(m + 1));
    large_known_[i] = 1;
  }
  return large_[i];
}

PoissonDraw::PoissonDraw() = default;
PoissonDraw::~PoissonDraw() = default;

long PoissonDraw::operator()(double mean, Mt19937& engine) {
  if (!(mean >= 12)) return small_mean(mean, std::exp(-mean), engine);
  const double m = std::floor(mean);
  if (!(m < kLargeTable)) return std::poisson_distribution<long>(mean)(engine);
  return large_mean(m, mean, mean, [](void* known) { return *static_cast<const double*>(known); }, &mean, engine);
}

ORVO_SIM_CLONES  // floor and ceil are one instruction with AVX
long PoissonDraw::large_mean(double m, double mean_low, double mean_high, double (*exact_mean)(void*),
                             void* context, Mt19937& engine) {
  static_assert(kLargeIntegerParts == kLargeTable, "one table size");
  const LargeMean& p = constants(m);
  // The test below, w - e - x * log(mean) > lfm - lgamma(x + m + 1), is made
  // with bounds of log(mean) and of e where they settle it: each rounded
  // operation keeps the order of its operands (the difference falls as e
  // grows, the product follows log(mean) in the direction of x's sign), so
  // the test's result at the bounds is its result at the exact values.
  // Where the bounds do not settle it, the logarithms are taken, and the
  // test is the one the distribution makes.
  const LogCells& cells = log_cells();
  double lm_thr = 0.0, lm_low = p.log_low, lm_high = p.log_high;
  bool lm_known = false, lm_tight = false;
  const double naf = (1 - std::numeric_limits<double>::epsilon()) / 2;
  const double thr = std::numeric_limits<long>::max() + naf;
  const double e178_w = 0.0128205128205128205128205128205128L;  // 1 / 78
  // Fresh, as in a fresh distribution. Where a normal draw n feeds the
  // test, its bounds give bounds of y (each step keeps the order of |n|), of
  // x when floor or ceil of both ends agree, and of w: in the first branch
  // w follows |n| the same way; in the second, w = y (2 - y) / cx falls as y
  // grows from 1, and each end's rounded w is within a few ulps of the
  // exact one, so a margin of 1e-12 of their size holds every w between.
  PolarNormal normal(factor_cells());
  double x;
  bool reject = true;
  do {
    const double u = p.c * uniform(engine);
    LazyLog log_e(1.0 - uniform(engine), cells);  // e = -std::log(1 - uniform)
    double w = 0.0, w_low = 0.0, w_high = 0.0;
    int branch = 0;  // 1, 2: w from a normal draw whose bounds w_low, w_high hold it
    if (u <= p.c1) {
      normal.next(engine);
      bool settled = false;
      if (!normal.known()) {
        const double a0 = normal.magnitude_low(), a1 = normal.magnitude_high();
        const double x0 = std::floor(-a1 * p.sm - 1), x1 = std::floor(-a0 * p.sm - 1);
        if (x0 == x1) {
          x = x0;
          w_low = -a1 * a1 / 2;
          w_high = -a0 * a0 / 2;
          branch = 1;
          settled = true;
        }
      }
      if (!settled) {
        const double n = normal.exact();
        const double y = -std::abs(n) * p.sm - 1;
        x = std::floor(y);
        w = -n * n / 2;
      }
      if (x < -m) continue;
    } else if (u <= p.c2) {
      normal.next(engine);
      bool settled = false;
      if (!normal.known()) {
        const double a0 = normal.magnitude_low(), a1 = normal.magnitude_high();
        const double y0 = 1 + a0 * p.scx, y1 = 1 + a1 * p.scx;
        const double x0 = std::ceil(y0), x1 = std::ceil(y1);
        if (x0 == x1) {
          x = x0;
          const double w0 = y0 * (2 - y0) * p.one_cx, w1 = y1 * (2 - y1) * p.one_cx;
          const double margin = 1e-12 * (std::abs(w0) + std::abs(w1));
          w_low = std::min(w0, w1) - margin;
          w_high = std::max(w0, w1) + margin;
          branch = 2;
          settled = true;
        }
      }
      if (!settled) {
        const double n = normal.exact();
        const double y = 1 + std::abs(n) * p.scx;
        x = std::ceil(y);
        w = y * (2 - y) * p.one_cx;
      }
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
    if (branch == 0) w_low = w_high = w;
    const double rhs = p.lfm - lgamma_whole(x + m + 1);
    // Settled (1 reject, 0 accept) from bounds of w - e and of log(mean), or open (-1).
    const auto settle = [&](double a_low, double a_high, double l_low, double l_high) {
      const double b0 = x * l_low, b1 = x * l_high;
      if (a_low - std::max(b0, b1) > rhs) return 1;
      if (a_high - std::min(b0, b1) <= rhs) return 0;
      return -1;
    };
    // First the bounds of everything; then w and e exact; then log(mean)
    // from the mean's own bounds; at last the test the distribution makes.
    int settled = lm_known ? -1
                           : settle(log_e.known() ? w_low - -log_e.exact() : w_low - -log_e.low(),
                                    log_e.known() ? w_high - -log_e.exact() : w_high - -log_e.high(), lm_low,
                                    lm_high);
    if (settled < 0) {
      if (branch == 1) {
        const double n = normal.exact();
        w = -n * n / 2;
      } else if (branch == 2) {
        const double n = normal.exact();
        const double y = 1 + std::abs(n) * p.scx;
        w = y * (2 - y) * p.one_cx;
      }
      const double a = w - -log_e.exact();  // w - e
      if (!lm_known) settled = settle(a, a, lm_low, lm_high);
      if (settled < 0 && !lm_known && !lm_tight && mean_low < mean_high) {
        lm_low = std::log(mean_low) * (1.0 - 1e-13);
        lm_high = std::log(mean_high) * (1.0 + 1e-13);
        lm_tight = true;
        settled = settle(a, a, lm_low, lm_high);
      }
      if (settled < 0) {
        if (!lm_known) {
          lm_thr = std::log(exact_mean(context));
          lm_known = true;
        }
        settled = a - x * lm_thr > rhs ? 1 : 0;
      }
    }
    reject = settled == 1;
    reject |= x + m >= thr;
  } while (reject);
  return static_cast<long>(x + m + naf);
}

#else  // another standard library: its own distribution, draw by draw

struct PoissonDraw::LargeMean {};
PoissonDraw::PoissonDraw() = default;
double PoissonDraw::lgamma_whole(double n) { return std::lgamma(n); }
PoissonDraw::~PoissonDraw() = default;

long PoissonDraw::operator()(double mean, Mt19937& engine) {
  return std::poisson_distribution<long>(mean)(engine);
}

#endif

}  // namespace orvo_sim
