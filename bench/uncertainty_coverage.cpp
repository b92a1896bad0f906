// Does the stereo diagnostics' 1 sigma cover the truth? Over a population
// of simulated modules (one per seed: module and noise of its own), the
// normalised error (estimate - truth) / sigma of every calibrated value and
// of the registration at the ToF image's centre and where its map has its
// maximum (over the ToF pixels that land on the RGB image), at both
// depth-check distances. A sigma that describes the errors gives 68.3 % of
// |z| <= 1 and 95.4 % of |z| <= 2; with N modules a share falls within the
// binomial 95 % band around those, +- 91 / sqrt(N) and +- 41 / sqrt(N)
// percentage points (+- 6.4 and +- 2.9 for 200), and the standard deviation
// of z within about +- 1.96 / sqrt(2 N) of 1 (+- 0.10).
// Prints one row per value: mean and standard deviation of z, the shares
// within 1 and 2 sigma, and the mean error and sigma in the value's unit.
// --flat-illumination renders the same modules without the illumination's
// gradient and vignetting, which the diagnostics do not model;
// --redetected-illumination adds to the modelled bias what the light's pull
// on the IR centres does to the values, measured by searching each IR image
// again with the paper's brightness divided out and smoothed into one field
// over the image (illumination_replay.h: a second detection, which the
// diagnostics cannot afford).
// Run on demand:
//   bench_uncertainty_coverage [modules] [first seed] [--flat-illumination | --redetected-illumination]

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "illumination_replay.h"
#include "quiet_output.h"
#include "stereo_population.h"

int main(int argc, char** argv) {
  const int modules = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
  const uint64_t first = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1;
  const std::string option = argc > 3 ? argv[3] : "";
  const bool flat = option == "--flat-illumination";
  const bool redetected = option == "--redetected-illumination";
  if (!option.empty() && !flat && !redetected) {
    std::fprintf(stderr, "unknown option %s\n", option.c_str());
    return 2;
  }
  // The light's pull on the IR centres, measured by a second detection and
  // moved through the stage's estimator.
  const orvo_sim::ExtraBias light = [](const orvo_sim::StereoCapture& capture, const orvo::StereoObservations& kept) {
    const std::vector<cv::Mat> working = illumination_replay::working_images(capture.ir);
    return illumination_replay::ir_value_shift(
        kept, illumination_replay::smoothed(
                  illumination_replay::redetected_offsets(working, kept.cameras[1], kept.object, kept.circle_radius,
                                                          BoardPattern::kSymmetric),
                  kept.cameras[1]));
  };
  const std::string settings = ORVO_SOURCE_DIR "/config/settings.yaml";
  const std::vector<std::string> names = orvo_sim::coverage_quantities();

  auto quiet = std::make_unique<QuietOutput>();
  std::vector<orvo_sim::CoverageSample> samples;
  int failed = 0;
  for (int m = 0; m < modules; ++m) {
    orvo_sim::CoverageSample s =
        orvo_sim::coverage_sample(first + m, settings, flat, redetected ? light : orvo_sim::ExtraBias());
    if (s.ok) {
      samples.push_back(std::move(s));
    } else {
      ++failed;
    }
  }
  quiet.reset();

  const double n = static_cast<double>(samples.size());
  std::printf("modules: %zu calibrated, %d failed (seeds %llu to %llu)%s\n", samples.size(), failed,
              static_cast<unsigned long long>(first), static_cast<unsigned long long>(first + modules - 1),
              flat         ? ", even illumination"
              : redetected ? ", the light's pull on the IR centres measured by re-detection"
                           : "");
  std::printf("nominal: 68.3 %% within 1 sigma (95 %% band +- %.1f), 95.4 %% within 2 sigma (+- %.1f), "
              "sd of z 1 (+- %.2f)\n",
              n > 0 ? 91.2 / std::sqrt(n) : 0.0, n > 0 ? 41.1 / std::sqrt(n) : 0.0,
              n > 0 ? 1.96 / std::sqrt(2 * n) : 0.0);
  std::printf("z = (estimate - truth) / sigma; zc = (estimate - modelled bias - truth) / sigma\n");
  std::printf("%-22s %7s %6s %6s %6s | %7s %6s %6s %6s | %10s %10s %10s\n", "value", "mean z",
              "sd z", "<=1s%", "<=2s%", "mean zc", "sd zc", "<=1s%", "<=2s%", "mean err",
              "mean bias", "mean sigma");
  double all[4] = {0, 0, 0, 0};
  double count = 0;
  for (size_t q = 0; q < names.size(); ++q) {
    double sum[2] = {0, 0}, sum2[2] = {0, 0}, in1[2] = {0, 0}, in2[2] = {0, 0};
    double err = 0, bias = 0, sig = 0;
    for (const auto& s : samples) {
      const double zs[2] = {s.z[q], s.z_corrected[q]};
      for (int k = 0; k < 2; ++k) {
        sum[k] += zs[k];
        sum2[k] += zs[k] * zs[k];
        in1[k] += std::fabs(zs[k]) <= 1.0;
        in2[k] += std::fabs(zs[k]) <= 2.0;
      }
      err += s.error[q];
      bias += s.bias[q];
      sig += s.sigma[q];
    }
    double mean[2], sd[2];
    for (int k = 0; k < 2; ++k) {
      mean[k] = sum[k] / n;
      sd[k] = std::sqrt(std::max(0.0, sum2[k] / n - mean[k] * mean[k]));
    }
    std::printf("%-22s %7.2f %6.2f %6.1f %6.1f | %7.2f %6.2f %6.1f %6.1f | %10.3g %10.3g %10.3g\n",
                names[q].c_str(), mean[0], sd[0], 100 * in1[0] / n, 100 * in2[0] / n, mean[1],
                sd[1], 100 * in1[1] / n, 100 * in2[1] / n, err / n, bias / n, sig / n);
    all[0] += in1[0];
    all[1] += in2[0];
    all[2] += in1[1];
    all[3] += in2[1];
    count += n;
  }
  std::printf("%-22s %7s %6s %6.1f %6.1f | %7s %6s %6.1f %6.1f\n", "all values", "", "",
              100 * all[0] / count, 100 * all[1] / count, "", "", 100 * all[2] / count,
              100 * all[3] / count);
  return samples.empty() ? 1 : 0;
}
