// The stereo diagnostics' sigma against the truth on a small population of
// simulated modules (the full table: bench_uncertainty_coverage over 200).
// Loose on purpose: ten modules say little about a share, but a sigma that
// is several times too small or too large, or a bias model that misses the
// focal lengths' offset or the lens's bending of the circles' images, fails
// here.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "common/settings_fixture.h"
#include "stereo_population.h"

namespace {

std::vector<orvo_sim::CoverageSample> population(bool flat) {
  std::vector<orvo_sim::CoverageSample> samples;
  testing::internal::CaptureStdout();
  for (uint64_t seed = 101; seed <= 110; ++seed) {
    samples.push_back(orvo_sim::coverage_sample(seed, orvo_test::default_settings_path(), flat));
    EXPECT_TRUE(samples.back().ok) << "seed " << seed;
  }
  testing::internal::GetCapturedStdout();
  return samples;
}

// Mean over the samples of one quantity's error, bias, sigma and corrected z.
struct Means {
  double error = 0, bias = 0, sigma = 0, z_corrected = 0;
};

Means means(const std::vector<orvo_sim::CoverageSample>& samples, const char* name) {
  const std::vector<std::string> names = orvo_sim::coverage_quantities();
  const size_t q = std::find(names.begin(), names.end(), name) - names.begin();
  EXPECT_LT(q, names.size()) << name;
  Means m;
  if (q >= names.size()) return m;
  for (const auto& s : samples) {
    m.error += s.error[q] / samples.size();
    m.bias += s.bias[q] / samples.size();
    m.sigma += s.sigma[q] / samples.size();
    m.z_corrected += s.z_corrected[q] / samples.size();
  }
  return m;
}

TEST(StereoCoverage, SigmaAndModelledBiasDescribeTheErrorsOfSimulatedModules) {
  const std::vector<orvo_sim::CoverageSample> samples = population(false);
  ASSERT_EQ(samples.size(), 10u);
  int within1 = 0, within2 = 0, total = 0;
  for (const auto& s : samples) {
    ASSERT_TRUE(s.ok);
    for (double z : s.z_corrected) {
      within1 += std::fabs(z) <= 1.0;
      within2 += std::fabs(z) <= 2.0;
      ++total;
    }
  }
  // Nominal 68 % and 95 %; the 200-module table shows each value.
  EXPECT_GT(within1, 0.55 * total);
  EXPECT_LT(within1, 0.85 * total);
  EXPECT_GT(within2, 0.88 * total);

  // The focal lengths come out short by the centre offset of circles on
  // tilted boards; the model accounts for most of it.
  for (const char* name : {"rgb fx", "tof fy"}) {
    SCOPED_TRACE(name);
    const Means m = means(samples, name);
    EXPECT_LT(m.bias, -m.sigma);
    EXPECT_NEAR(m.error, m.bias, 0.4 * std::fabs(m.bias));
  }
}

// With the paper equally bright around every circle, what is left of the
// centres' offset is geometry: perspective and the lens's bending of each
// circle's image, which moves the IR camera's k1 by about 1.3 sigma when
// the model leaves the bending out.
TEST(StereoCoverage, UnderEvenIlluminationTheModelledBiasCentresTheIrDistortion) {
  const std::vector<orvo_sim::CoverageSample> samples = population(true);
  for (const char* name : {"tof k1", "tof k2", "tof fy", "rgb fx"}) {
    SCOPED_TRACE(name);
    EXPECT_LT(std::fabs(means(samples, name).z_corrected), 0.8);
  }
}

}  // namespace
