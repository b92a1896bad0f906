// Raw ToF histogram capture simulator (see histogram_sim.h for the model).

#include "histogram_sim.h"

#include <algorithm>
#include <cmath>
#include <random>

#include "random_draws.h"

namespace orvo_sim {
namespace {

constexpr int kSingleBins = 16;  // raw bins of one width
constexpr int kRawBins = 62;
constexpr int kFineBins = 108;   // enlarged bins
constexpr int kPixelsPerRow = 40;
constexpr int kRows = 30;
constexpr double kPi = 3.14159265358979323846;

// The sensor's quadratic drift coefficient: piecewise linear in the pixel
// row, one table per coefficient set and pixel parity. Segments end at
// last_row; value = base + (row - start) * slope.
struct DriftSegment {
  int last_row;
  int start;
  float base;
  float slope;
};
constexpr DriftSegment kDrift[2][2][4] = {
    // set A: even, odd
    {{{8, 0, 0.0101f, -0.000012499979f}, {14, 8, 0.01f, 0.0002333334f},
      {20, 14, 0.0114f, -0.00018333334f}, {29, 20, 0.0103f, 0.00012222222f}},
     {{5, 0, 0.0092f, 0.00010000002f}, {14, 5, 0.0097f, 0.00026666664f},
      {24, 14, 0.0121f, -0.00020000004f}, {29, 24, 0.0101f, 0.000080000049f}}},
    // set B: even, odd
    {{{8, 0, 0.0131f, -0.00040000002f}, {14, 8, 0.0099f, 0.00043333336f},
      {20, 14, 0.0125f, -0.00043333336f}, {29, 20, 0.0099f, 0.00037777776f}},
     {{5, 0, 0.0116f, -0.00037999992f}, {14, 5, 0.0097f, 0.00048888888f},
      {24, 14, 0.0141f, -0.00045f}, {29, 24, 0.0096f, 0.00037999992f}}}};

double bin_width_mm(unsigned int bin_size_ps) { return bin_size_ps * 0.15; }

// Expected events of a Gaussian pulse (centre and sigma in bins, total
// events) in fine bin k, which spans [k, k + 1).
double pulse_in_bin(double centre, double sigma, double events, int k) {
  const double s = sigma * std::sqrt(2.0);
  return events * 0.5 * (std::erf((k + 1 - centre) / s) - std::erf((k - centre) / s));
}

// Whether erf is exactly +-1 from |x| >= 6 on (the GNU C library returns
// 1 - tiny there, which rounds to 1), so that pulse edges that far out need
// no call.
bool erf_saturates_at_six() {
#if defined(__GLIBC__)
  static const bool saturates = std::erf(6.0) == 1.0 && std::erf(-6.0) == -1.0;
  return saturates;
#else
  return false;
#endif
}

// Expected events of the pulse in the fine bins, pulse_in_bin(centre, sigma,
// events, k): each edge's erf is computed once for the two bins it bounds
// (the same argument, (k + 1) - centre or k - centre, as the bins compute),
// and not at all where it is +-1. Sets [*first, *last) to the bins it wrote;
// every other bin lies between two equal edges, its pulse is exactly 0 and
// background + pulse is the background itself.
void pulse_in_bins(double centre, double sigma, double events, double* out, int* first, int* last) {
  const double s = sigma * std::sqrt(2.0);
  const bool saturates = erf_saturates_at_six();
  // Edges farther than 6.0001 s from the centre have a quotient beyond +-6
  // whatever its rounding: they are +-1 without dividing. Edges more than one
  // bin beyond that reach are not even looked at.
  const double reach = 6.0001 * s;
  int lo = 0, hi = kFineBins;  // edges computed: lo .. hi
  const bool skip = saturates && std::isfinite(events * 0.5) && std::isfinite(reach) && std::isfinite(centre);
  if (skip) {
    lo = static_cast<int>(std::clamp(std::floor(centre - reach) - 2.0, 0.0, double(kFineBins)));
    hi = static_cast<int>(std::clamp(std::ceil(centre + reach) + 2.0, 0.0, double(kFineBins)));
  }
  double edge[kFineBins + 1];
  for (int k = 0; k < lo; ++k) edge[k] = -1.0;
  for (int k = hi + 1; k <= kFineBins; ++k) edge[k] = 1.0;
  for (int k = lo; k <= hi; ++k) {
    const double d = k - centre;
    if (saturates && d > reach) {
      edge[k] = 1.0;
    } else if (saturates && d < -reach) {
      edge[k] = -1.0;
    } else {
      const double t = d / s;
      edge[k] = saturates && t >= 6.0 ? 1.0 : saturates && t <= -6.0 ? -1.0 : std::erf(t);
    }
  }
  *first = skip ? lo : 0;
  *last = skip ? hi : kFineBins;
  for (int k = *first; k < *last; ++k) out[k] = events * 0.5 * (edge[k + 1] - edge[k]);
}

#ifdef ORVO_SIM_OWN_POISSON
// Bounds of the pulse's expected events, from which most draws already
// follow; a pixel's exact expectation (pulse_in_bins, with its erf calls) is
// worked out only for a draw that its bounds leave open. Every step from an
// edge's erf to a raw bin's mean is a rounded difference, a product with
// events / 2 >= 0 or a sum, each keeping the order of its operands, so the
// same steps on the edges' bounds give bounds of the rounded means.

// erf(t) for |t| < 6 from its Taylor polynomial of degree three about the
// nearest point of a grid of 1/64 (|d| <= 1/128): the remainder is at most
// d^4 / 24 times the largest fourth derivative of erf (under 4.5), so under
// 0.21 d^4; 1e-14 more covers the table's and the polynomial's roundings and
// the library erf's own error (an ulp or two).
constexpr int kErfSteps = 64;                    // grid points per unit of t
constexpr int kErfPoints = 12 * kErfSteps + 1;  // t = -6 .. 6
struct ErfGrid {
  double value[kErfPoints], slope[kErfPoints];
  ErfGrid() {
    for (int i = 0; i < kErfPoints; ++i) {
      const double t = static_cast<double>(i) / kErfSteps - 6.0;
      value[i] = std::erf(t);
      slope[i] = 1.1283791670955126 * std::exp(-t * t);  // 2 / sqrt(pi) exp(-t^2)
    }
  }
  void bounds(double t, double* low, double* high) const {
    const int i = std::clamp(static_cast<int>((t + 6.0) * kErfSteps + 0.5), 0, kErfPoints - 1);
    const double ti = static_cast<double>(i) / kErfSteps - 6.0;
    const double d = t - ti;
    const double p = value[i] + slope[i] * d * (1.0 + d * (-ti + d * ((2.0 * ti * ti - 1.0) / 3.0)));
    const double slack = 0.21 * (d * d) * (d * d) + 1e-14;
    *low = std::max(-1.0, p - slack);
    *high = std::min(1.0, p + slack);
  }
};
const ErfGrid& erf_grid() {
  static const ErfGrid grid;
  return grid;
}

// exp(-x) for 0 <= x < 12 lies between T (1 - d) and T (1 - d + d^2 / 2),
// T = exp(-x0) at the grid point x0 below x, d = x - x0 < 1/64; both moved
// outwards by 1e-13 for the roundings and the library exp's own error.
constexpr int kExpSteps = 64;
struct ExpGrid {
  double value[12 * kExpSteps + 1];
  ExpGrid() {
    for (int i = 0; i <= 12 * kExpSteps; ++i) value[i] = std::exp(-static_cast<double>(i) / kExpSteps);
  }
  // A bound below exp(-x') for every x' <= x, and one above it for every x' >= x.
  double below(double x) const {
    const int i = static_cast<int>(x * kExpSteps);
    const double d = x - static_cast<double>(i) / kExpSteps;  // exact
    return value[i] * (1.0 - d) * (1.0 - 1e-13);
  }
  double above(double x) const {
    const int i = static_cast<int>(x * kExpSteps);
    const double d = x - static_cast<double>(i) / kExpSteps;
    return value[i] * (1.0 - d + d * d / 2) * (1.0 + 1e-13);
  }
};
const ExpGrid& exp_grid() {
  static const ExpGrid grid;
  return grid;
}

// Bounds of pulse_in_bins(centre, sigma, events, ...) bin by bin over the
// same [*first, *last); false where only the exact pulse will do.
bool pulse_bounds(double centre, double sigma, double events, const ErfGrid& grid, double* low, double* high,
                  int* first, int* last) {
  const double s = sigma * std::sqrt(2.0);
  const double reach = 6.0001 * s;
  const double half = events * 0.5;
  if (!erf_saturates_at_six() || !std::isfinite(half) || !(half >= 0.0) || !std::isfinite(reach) ||
      !std::isfinite(centre)) {
    return false;
  }
  const int lo = static_cast<int>(std::clamp(std::floor(centre - reach) - 2.0, 0.0, double(kFineBins)));
  const int hi = static_cast<int>(std::clamp(std::ceil(centre + reach) + 2.0, 0.0, double(kFineBins)));
  double edge_low[kFineBins + 1], edge_high[kFineBins + 1];
  for (int k = lo; k <= hi; ++k) {
    const double d = k - centre;
    if (d > reach) {
      edge_low[k] = edge_high[k] = 1.0;
    } else if (d < -reach) {
      edge_low[k] = edge_high[k] = -1.0;
    } else {
      const double t = d / s;
      if (t >= 6.0) {
        edge_low[k] = edge_high[k] = 1.0;
      } else if (t <= -6.0) {
        edge_low[k] = edge_high[k] = -1.0;
      } else if (std::abs(t) < 6.0) {
        grid.bounds(t, &edge_low[k], &edge_high[k]);
      } else {
        return false;  // NaN
      }
    }
  }
  *first = lo;
  *last = hi;
  for (int k = lo; k < hi; ++k) {
    low[k] = half * (edge_low[k + 1] - edge_high[k]);
    high[k] = half * (edge_high[k + 1] - edge_low[k]);
  }
  return true;
}
#endif

float value_or_zero(const std::vector<float>& values, int i) {
  return i < static_cast<int>(values.size()) ? values[i] : 0.0f;
}

std::vector<float> distance_map(const HistogramSimConfig& config, Mt19937& rng) {
  if (config.distance_map_mm.size() == static_cast<size_t>(kHistPixels)) {
    return config.distance_map_mm;
  }
  std::vector<float> map(kHistPixels);
  std::uniform_real_distribution<float> offset(-config.pixel_offset_spread_mm,
                                               config.pixel_offset_spread_mm);
  // Focal length in pixels for the horizontal field of view over 40 columns.
  const double half_fov = config.horizontal_fov_deg * 0.5 * kPi / 180.0;
  const double focal = half_fov > 0.0 ? (kPixelsPerRow * 0.5) / std::tan(half_fov) : 0.0;
  for (int j = 0; j < kHistPixels; ++j) {
    const double x = (j % kPixelsPerRow) + 0.5 - kPixelsPerRow * 0.5;
    const double y = (j / kPixelsPerRow) + 0.5 - kRows * 0.5;
    const double radial =
        focal > 0.0 ? std::sqrt(1.0 + (x * x + y * y) / (focal * focal)) : 1.0;
    map[j] = static_cast<float>(config.target_distance_mm * radial) +
             (config.pixel_offset_spread_mm > 0.0f ? offset(rng) : 0.0f);
  }
  return map;
}

}  // namespace

float drift_shift_mm(int corr_mode, int pixel, float drift_delta) {
  const auto& table = kDrift[corr_mode != 0 ? 0 : 1][pixel % 2];
  const int row = pixel / kPixelsPerRow;
  const DriftSegment* segment = &table[3];
  for (int k = 0; k < 3; ++k) {
    if (row <= table[k].last_row) {
      segment = &table[k];
      break;
    }
  }
  const double c = segment->base + static_cast<double>(row - segment->start) * segment->slope;
  const double b = corr_mode != 0 ? 0.44 : 0.65;
  return static_cast<float>(c * drift_delta * drift_delta + b * drift_delta);
}

HistogramCapture simulate_histograms(const HistogramSimConfig& config) {
  HistogramCapture capture;
  capture.bin_size_ps = config.bin_size_ps;
  capture.corr_mode = config.corr_mode;
  Mt19937 rng(config.seed);
  PoissonDraw poisson;
  capture.distance_mm = distance_map(config, rng);

  capture.drift_ref = config.drift_ref;
  capture.check_base = config.check_base;
  capture.check_var_ref = config.check_var_ref;
  const float expected_check = static_cast<float>(
      std::fabs(static_cast<double>(config.check_base)) +
      0.128 * (static_cast<double>(config.check_var) - config.check_var_ref));
  for (int i = 0; i < kHistFrames; ++i) {
    capture.drift_var[i] = config.drift_ref + value_or_zero(config.drift_delta, i);
    capture.check_var[i] = config.check_var;
    capture.check_value[i] = expected_check + value_or_zero(config.check_deviation, i);
  }

  const double bin_ps = config.bin_size_ps;
  const double width_mm = bin_width_mm(config.bin_size_ps);
  const double delay_bins = config.system_delay_ps / bin_ps;
  const double sigma_bins = config.pulse_sigma_ps / bin_ps;
  const double crosstalk_centre = delay_bins + config.crosstalk_distance_mm / width_mm;

  // The crosstalk and the ambient light are the same in every pixel and frame.
  double background[kFineBins];
  for (int k = 0; k < kFineBins; ++k) {
    background[k] = config.ambient_per_bin +
                    pulse_in_bin(crosstalk_centre, sigma_bins, config.crosstalk_events, k);
  }

  capture.frames.assign(std::max(config.frame_count, 0),
                        std::vector<uint16_t>(static_cast<size_t>(kHistPixels) * kHistColumns));
  // The raw bins of the background alone, and exp(-mean) of each: most bins
  // of most pixels see no return and draw with these means.
  double background_raw[kRawBins], background_exp[kRawBins];
  for (int r = 0; r < kSingleBins; ++r) background_raw[r] = background[r];
  for (int r = kSingleBins; r < kRawBins; ++r) {
    background_raw[r] = background[kSingleBins + 2 * (r - kSingleBins)] +
                        background[kSingleBins + 2 * (r - kSingleBins) + 1];
  }
  for (int r = 0; r < kRawBins; ++r) background_exp[r] = std::exp(-background_raw[r]);
  // The pairs of twister outputs whose uniform alone ends such a draw at 0.
  bool background_any_zero[kRawBins];
  uint64_t background_zero_up_to[kRawBins] = {};
  for (int r = 0; r < kRawBins; ++r) {
    background_any_zero[r] = Mt19937::last_pair_at_most(background_exp[r], &background_zero_up_to[r]);
  }

  // Expected events of every raw bin of every pixel; recomputed only when a
  // frame's drift or check deviation differs from the previous frame's. With
  // shot noise a pixel first gets bounds of them (low, high: equal where the
  // bin's mean is known), and its exact means only when a draw needs them.
  const size_t bins = static_cast<size_t>(kHistPixels) * kRawBins;
  std::vector<double> expected(bins);
  std::vector<double> centres(static_cast<size_t>(kHistPixels));
  std::vector<unsigned char> exact(static_cast<size_t>(kHistPixels), 1);
#ifdef ORVO_SIM_OWN_POISSON
  const bool lazy = config.shot_noise;
  std::vector<double> low(lazy ? bins : 0), high(lazy ? bins : 0);
  // The raw bins of a pixel that have bounds: the others hold the background.
  std::vector<unsigned char> bounded_first(static_cast<size_t>(kHistPixels)), bounded_last(static_cast<size_t>(kHistPixels));
  const auto raw_bin = [](int k) { return k < kSingleBins ? k : kSingleBins + (k - kSingleBins) / 2; };
  const ErfGrid* grid = lazy ? &erf_grid() : nullptr;
  const ExpGrid* exps = lazy ? &exp_grid() : nullptr;
#endif
  const auto fill_raw = [&](const double* fine, double* raw) {
    for (int r = 0; r < kSingleBins; ++r) raw[r] = fine[r];
    for (int r = kSingleBins; r < kRawBins; ++r) {
      raw[r] = fine[kSingleBins + 2 * (r - kSingleBins)] + fine[kSingleBins + 2 * (r - kSingleBins) + 1];
    }
  };
  const auto resolve = [&](int j) {
    double fine[kFineBins], pulse[kFineBins];
    int first = 0, last = 0;
    pulse_in_bins(centres[static_cast<size_t>(j)], sigma_bins, config.return_events, pulse, &first, &last);
    std::copy(background, background + kFineBins, fine);
    for (int k = first; k < last; ++k) fine[k] = background[k] + pulse[k];
    fill_raw(fine, expected.data() + static_cast<size_t>(j) * kRawBins);
    exact[static_cast<size_t>(j)] = 1;
  };
  // One shot-noise draw of a bin whose mean is known.
  const auto draw = [&](double mean, int r) {
    if (!(mean > 0.0)) return 0.0;
    if (mean == background_raw[r] && mean < 12.0) {
      return static_cast<double>(PoissonDraw::small_mean(mean, background_exp[r], background_any_zero[r],
                                                         background_zero_up_to[r], rng));
    }
    return static_cast<double>(poisson(mean, rng));
  };
#ifdef ORVO_SIM_OWN_POISSON
  // Whether a background draw is the integer test and small_mean (draw() on
  // the background's mean goes the same way).
  bool background_small[kRawBins];
  for (int r = 0; r < kRawBins; ++r) background_small[r] = background_raw[r] > 0.0 && background_raw[r] < 12.0;
  const auto background_draw = [&](int r) {
    return background_small[r] ? static_cast<double>(PoissonDraw::small_mean(background_raw[r], background_exp[r],
                                                                             background_any_zero[r],
                                                                             background_zero_up_to[r], rng))
                               : draw(background_raw[r], r);
  };
  // A draw of bin r of pixel j, whose means have bounds.
  const auto bounded_draw = [&](int j, int r, const double* raw) -> double {
    // The draw from the bounds of the mean, or from the mean once they
    // leave it open: the draw so far went the same way for every mean
    // between the bounds, the exact one among them.
    const double lo = low[static_cast<size_t>(j) * kRawBins + r];
    const double hi = high[static_cast<size_t>(j) * kRawBins + r];
    if (lo == hi) {
      return draw(lo, r);
    } else if (lo > 0.0 && hi < 12.0) {
      // prod > exp(-mean) carries on, as PoissonDraw::small_mean.
      const double above = exps->above(lo), below = exps->below(hi);
      long x = 0;
      double prod = 1.0, threshold = 0.0;
      bool known = false;
      for (;;) {
        prod *= rng.canonical();
        x += 1;
        bool more;
        if (known) {
          more = prod > threshold;
        } else if (prod > above) {
          more = true;
        } else if (prod <= below) {
          more = false;
        } else {
          resolve(j);
          threshold = std::exp(-raw[r]);
          known = true;
          more = prod > threshold;
        }
        if (!more) break;
      }
      return static_cast<double>(x - 1);
    } else if (lo >= 12.0 && std::floor(lo) == std::floor(hi) &&
               std::floor(lo) < PoissonDraw::kLargeIntegerParts) {
      struct Pending {
        decltype(resolve)* settle;
        const std::vector<unsigned char>* exact;
        const double* raw;
        int j, r;
      } pending{&resolve, &exact, raw, j, r};
      const auto exact_mean = [](void* context) {
        Pending& p = *static_cast<Pending*>(context);
        if (!(*p.exact)[static_cast<size_t>(p.j)]) (*p.settle)(p.j);
        return p.raw[p.r];
      };
      return static_cast<double>(poisson.large_mean(std::floor(lo), lo, hi, exact_mean, &pending, rng));
    } else {
      resolve(j);
      return draw(raw[r], r);
    }
  };
#endif
  bool have_expected = false;
  float expected_delta = 0.0f;
  float expected_deviation = 0.0f;
  for (int i = 0; i < config.frame_count; ++i) {
    const float delta = i < kHistFrames ? value_or_zero(config.drift_delta, i) : 0.0f;
    const float deviation = i < kHistFrames ? value_or_zero(config.check_deviation, i) : 0.0f;
    if (!have_expected || delta != expected_delta || deviation != expected_deviation) {
      const double check_mm = std::fabs(deviation) < 0.1f ? deviation * 80.0 : 0.0;
      for (int j = 0; j < kHistPixels; ++j) {
        const double shift_mm = drift_shift_mm(config.corr_mode, j, delta) - check_mm;
        centres[static_cast<size_t>(j)] = delay_bins + (capture.distance_mm[j] + shift_mm) / width_mm;
#ifdef ORVO_SIM_OWN_POISSON
        if (lazy) {
          double pulse_low[kFineBins], pulse_high[kFineBins];
          int first = 0, last = 0;
          if (pulse_bounds(centres[static_cast<size_t>(j)], sigma_bins, config.return_events, *grid, pulse_low,
                           pulse_high, &first, &last)) {
            // Only the raw bins over fine bins first .. last - 1 differ from the background's.
            const int r0 = first < last ? raw_bin(first) : 0, r1 = first < last ? raw_bin(last - 1) + 1 : 0;
            double* lo = low.data() + static_cast<size_t>(j) * kRawBins;
            double* hi = high.data() + static_cast<size_t>(j) * kRawBins;
            const auto fine_low = [&](int k) { return k >= first && k < last ? background[k] + pulse_low[k] : background[k]; };
            const auto fine_high = [&](int k) { return k >= first && k < last ? background[k] + pulse_high[k] : background[k]; };
            for (int r = r0; r < r1; ++r) {
              if (r < kSingleBins) {
                lo[r] = fine_low(r);
                hi[r] = fine_high(r);
              } else {
                const int k = kSingleBins + 2 * (r - kSingleBins);
                lo[r] = fine_low(k) + fine_low(k + 1);
                hi[r] = fine_high(k) + fine_high(k + 1);
              }
            }
            bounded_first[static_cast<size_t>(j)] = static_cast<unsigned char>(r0);
            bounded_last[static_cast<size_t>(j)] = static_cast<unsigned char>(r1);
            exact[static_cast<size_t>(j)] = 0;
            continue;
          }
        }
#endif
        resolve(j);
      }
      have_expected = true;
      expected_delta = delta;
      expected_deviation = deviation;
    }
    uint16_t* frame = capture.frames[i].data();
    for (int j = 0; j < kHistPixels; ++j) {
      const double* raw = expected.data() + static_cast<size_t>(j) * kRawBins;
      uint16_t* row = frame + j * kHistColumns;
      uint64_t events = 0;
      const auto put = [&](int r, double count) {
        const uint16_t value = static_cast<uint16_t>(std::min(count, 65535.0));
        row[r] = value;
        events += value;
      };
      if (!config.shot_noise) {
        for (int r = 0; r < kRawBins; ++r) put(r, std::round(raw[r]));
      } else if (exact[static_cast<size_t>(j)]) {
        for (int r = 0; r < kRawBins; ++r) put(r, draw(raw[r], r));
      } else {
#ifdef ORVO_SIM_OWN_POISSON
        // Bins outside the bounded ones hold the background, in the exact
        // expectation too.
        const int r0 = bounded_first[static_cast<size_t>(j)], r1 = bounded_last[static_cast<size_t>(j)];
        for (int r = 0; r < r0; ++r) put(r, background_draw(r));
        for (int r = r0; r < r1; ++r) {
          put(r, exact[static_cast<size_t>(j)] ? draw(raw[r], r) : bounded_draw(j, r, raw));
        }
        for (int r = r1; r < kRawBins; ++r) put(r, background_draw(r));
#endif
      }
      const uint64_t word = std::min<uint64_t>(events + config.count_bias, 65535ull * 1024 + 1023);
      row[62] = static_cast<uint16_t>(word / 1024);
      row[63] = static_cast<uint16_t>(word % 1024);
    }
  }
  return capture;
}

void fill_crosstalk_input(const HistogramCapture& capture, Orvo_Calib_InputParams& input,
                          int frames_per_slot) {
  frames_per_slot = std::clamp(frames_per_slot, 1, ORVO_FRAMES_PER_SLOT);
  input.uiCalibMode = ORVO_CALIB_CROSSTALK;
  input.uiWidth = kHistColumns;
  input.uiHeight = kHistPixels;
  input.binSize = capture.bin_size_ps;
  input.iCorrMode = capture.corr_mode;
  std::copy(capture.drift_var, capture.drift_var + kHistFrames, input.fDriftVar);
  input.fDriftRef = capture.drift_ref;
  std::copy(capture.check_value, capture.check_value + kHistFrames, input.fCheckValue);
  std::copy(capture.check_var, capture.check_var + kHistFrames, input.fCheckVar);
  input.fCheckBase = capture.check_base;
  input.fCheckVarRef = capture.check_var_ref;

  const int frames = static_cast<int>(capture.frames.size());
  const int slots = std::min((frames + frames_per_slot - 1) / frames_per_slot, ORVO_TOF_SLOT_NUM);
  input.iImageNum = slots;
  for (int s = 0; s < slots; ++s) {
    Orvo_Calib_Image& slot = input.stTofImage[s];
    slot.iFrameNum = std::min(frames_per_slot, frames - s * frames_per_slot);
    slot.uiWidth = kHistColumns;
    slot.uiHeight = kHistPixels;
    slot.uImageType = ORVO_IMAGE_TYPE_RAW_HISTOGRAM;
    for (int f = 0; f < slot.iFrameNum; ++f) {
      slot.stFrame[f].pData =
          const_cast<uint16_t*>(capture.frames[s * frames_per_slot + f].data());
    }
  }
}

}  // namespace orvo_sim
