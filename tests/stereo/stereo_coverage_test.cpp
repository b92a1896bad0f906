// The stereo diagnostics' sigma against the truth on a small population of
// simulated modules (the full table: bench_uncertainty_coverage over 200).
// Loose on purpose: ten modules say little about a share, but a sigma that
// is several times too small or too large, or a bias model that misses the
// focal lengths' offset, fails here.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "common/settings_fixture.h"
#include "stereo_population.h"

namespace {

TEST(StereoCoverage, SigmaAndModelledBiasDescribeTheErrorsOfSimulatedModules) {
  const std::vector<std::string> names = orvo_sim::coverage_quantities();
  std::vector<orvo_sim::CoverageSample> samples;
  testing::internal::CaptureStdout();
  for (uint64_t seed = 101; seed <= 110; ++seed) {
    samples.push_back(orvo_sim::coverage_sample(seed, orvo_test::default_settings_path()));
    ASSERT_TRUE(samples.back().ok) << "seed " << seed;
  }
  testing::internal::GetCapturedStdout();

  int within1 = 0, within2 = 0, total = 0;
  for (const auto& s : samples) {
    for (double z : s.z_corrected) {
      within1 += std::fabs(z) <= 1.0;
      within2 += std::fabs(z) <= 2.0;
      ++total;
    }
  }
  // Nominal 68 % and 95 %; the 200-module table shows where it falls short.
  EXPECT_GT(within1, 0.40 * total);
  EXPECT_LT(within1, 0.90 * total);
  EXPECT_GT(within2, 0.75 * total);

  // The focal lengths come out short by the centre offset of circles on
  // tilted boards; the model accounts for most of it.
  for (const char* name : {"rgb fx", "tof fy"}) {
    SCOPED_TRACE(name);
    const size_t q = std::find(names.begin(), names.end(), name) - names.begin();
    ASSERT_LT(q, names.size());
    double error = 0, bias = 0, sigma = 0;
    for (const auto& s : samples) {
      error += s.error[q] / samples.size();
      bias += s.bias[q] / samples.size();
      sigma += s.sigma[q] / samples.size();
    }
    EXPECT_LT(bias, -sigma);
    EXPECT_NEAR(error, bias, 0.4 * std::fabs(bias));
  }
}

}  // namespace
