// Histogram smoothing, the first-strong-peak search and the sub-bin
// refinement.

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "histogram_matrix_smoothing.h"
#include "common/log_capture.h"
#include "orvo/xtalk.h"
#include "xtalk/hist_smoothing.h"
#include "xtalk/peak_search.h"

namespace {

// Checks the smoothing filter, the peak search and the parabola refinement on small histograms
// worked by hand and on seeded random ones. The helper runs MA_Filter into a zeroed one-row matrix
// of the input's length and returns a copy of the row. Tests of refused or empty input call
// MA_Filter directly, because they look at what stays in the caller's matrix. The random tests
// compare the filter with a matrix formulation, and smoothing on demand with smoothing everything
// first.
std::vector<float> smooth(const std::vector<float>& in, unsigned int bin_size) {
  cv::Mat out = cv::Mat::zeros(1, static_cast<int>(in.size()), CV_32F);
  EXPECT_EQ(MA_Filter(in.data(), static_cast<unsigned>(in.size()), bin_size, out), 0);
  return std::vector<float>(out.ptr<float>(), out.ptr<float>() + in.size());
}

TEST(MaFilter, ImpulseResponseOfBothKernels) {
  std::vector<float> impulse(108, 0.0f);
  impulse[10] = 1.0f;
  struct Case {
    unsigned int bin_size;
    std::vector<std::pair<int, float>> nonzero;
  };
  // The filter reads ahead, so a peak moves to earlier bins. At 500, out[n] = in[n] + 2 in[n+1] +
  // 2 in[n+2] + in[n+3]; at 250 the weights 1, 3, 5, 5, 3, 3, 1 apply to in[n+2] through in[n+8].
  const Case cases[] = {
      {500, {{7, 1}, {8, 2}, {9, 2}, {10, 1}}},
      {250, {{2, 1}, {3, 3}, {4, 3}, {5, 5}, {6, 5}, {7, 3}, {8, 1}}},
  };
  for (const Case& c : cases) {
    std::vector<float> expected(108, 0.0f);
    for (const auto& [index, value] : c.nonzero) expected[index] = value;
    EXPECT_EQ(smooth(impulse, c.bin_size), expected) << c.bin_size;
  }
}

TEST(MaFilter, SumsAreNotNormalisedAndTheEndCountsAsZero) {
  const std::vector<float> ones(32, 1.0f);
  const std::vector<float> s250 = smooth(ones, 250);
  const std::vector<float> s500 = smooth(ones, 500);
  // This is the sum of the weights, 1 + 3 + 5 + 5 + 3 + 3 + 1; the kernel for 500 sums to 6.
  EXPECT_EQ(s250[0], 21.0f);
  EXPECT_EQ(s500[0], 6.0f);
  EXPECT_EQ(s250[31], 0.0f);  // every tap beyond the end
  // Of the bins 30 to 36 read here only 30 and 31 exist, with weights 1 and 3.
  EXPECT_EQ(s250[28], 1.0f + 3.0f);
  EXPECT_EQ(s250[29], 1.0f);
  // The first tap at 500 is the bin itself, so the last output is not zero as it is at 250.
  EXPECT_EQ(s500[31], 1.0f);
}

TEST(MaFilter, CountZeroWritesNothing) {
  cv::Mat out(1, 4, CV_32F, cv::Scalar(7.0f));
  const float in[1] = {100.0f};
  EXPECT_EQ(MA_Filter(in, 0, 250, out), 0);
  // The comparison yields a mask of changed elements, so a count of zero means the matrix was left
  // alone.
  EXPECT_EQ(cv::countNonZero(out != 7.0f), 0);
}

TEST(MaFilter, RefusesWhatItCannotSmoothWithoutWriting) {
  orvo_test::LogCapture log;
  std::vector<float> in(108, 5.0f);
  cv::Mat out(1, 108, CV_32F, cv::Scalar(7.0f));
  EXPECT_EQ(MA_Filter(in.data(), 108, 300, out), -1);
  EXPECT_EQ(log.count("MA_Filter: binSize=300 not support!\n"), 1);
  // One column too few for 108 values must be refused, not filled as far as it goes.
  cv::Mat small(1, 107, CV_32F, cv::Scalar(7.0f));
  EXPECT_EQ(MA_Filter(in.data(), 108, 250, small), -1);
  cv::Mat wrong_type(1, 108, CV_64F, cv::Scalar(7.0));
  EXPECT_EQ(MA_Filter(in.data(), 108, 250, wrong_type), -1);
  EXPECT_EQ(cv::countNonZero(out != 7.0f), 0);
  EXPECT_EQ(cv::countNonZero(small != 7.0f), 0);
}

// The plain loops give the sums of the matrix formulation: bit for bit on
// pixel-like histograms (halves of 16-bit counts), to float precision on any
// values.
TEST(MaFilter, AgreesWithTheMatrixFormulation) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> counts(0, 131070);
  std::uniform_real_distribution<float> reals(-1000.0f, 60000.0f);
  for (unsigned int bin_size : {250u, 500u}) {
    // With 5 bins, each output at 250 has taps beyond the end.
    for (int count : {108, 32, 5}) {
      for (int trial = 0; trial < 20; ++trial) {
        std::vector<float> halves(count);
        std::vector<float> any(count);
        for (int k = 0; k < count; ++k) {
          // Halves up to 65535 weighted by at most 21 stay below 2^24 half units, so each sum is
          // exact in a float and the order of adding cannot change a bit.
          halves[k] = static_cast<float>(counts(rng)) * 0.5f;
          any[k] = reals(rng);
        }
        cv::Mat reference = cv::Mat::zeros(1, count, CV_32F);
        ASSERT_EQ(orvo_sim::matrix_smoothing_reference(halves.data(), count, bin_size, reference), 0);
        const std::vector<float> fast = smooth(halves, bin_size);
        EXPECT_EQ(std::memcmp(fast.data(), reference.ptr<float>(), count * sizeof(float)), 0);

        ASSERT_EQ(orvo_sim::matrix_smoothing_reference(any.data(), count, bin_size, reference), 0);
        const std::vector<float> fast_any = smooth(any, bin_size);
        for (int k = 0; k < count; ++k) {
          // The tolerance is about 0.25, scaled to the largest sum of 21 * 60000, where
          // neighbouring floats are 0.125 apart.
          EXPECT_NEAR(fast_any[k], reference.at<float>(0, k), 2e-7 * 21 * 60000) << k;
        }
      }
    }
  }
}

// The on-demand smoothing of the stage gives the same floats as smoothing
// everything first, wherever it is read.
TEST(MaFilter, OnDemandSmoothingMatchesTheFullPass) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> reals(0.0f, 40000.0f);
  std::vector<float> in(108);
  for (float& v : in) v = reals(rng);
  std::vector<float> full250(108), full500(108), lazy250(108), lazy500(108);
  orvo::xtalk::smooth_all<orvo::xtalk::Kernel250>(in.data(), 108, full250.data());
  orvo::xtalk::smooth_all<orvo::xtalk::Kernel500>(in.data(), 108, full500.data());
  orvo::xtalk::SmoothedOnDemand<orvo::xtalk::Kernel250> on250(in.data(), 108, lazy250.data());
  orvo::xtalk::SmoothedOnDemand<orvo::xtalk::Kernel500> on500(in.data(), 108, lazy500.data());
  for (int i : {2, 3, 9, 40, 99, 100, 107}) {
    EXPECT_EQ(on250(i), full250[i]) << i;
    EXPECT_EQ(on500(i), full500[i]) << i;
  }
  // Some bins were never asked for, so equality shows that reading a bin also fills those skipped
  // before it.
  EXPECT_EQ(std::memcmp(lazy250.data(), full250.data(), sizeof(float) * 108), 0);
}

// ---- Peak search ---------------------------------------------------------------

struct PeakCase {
  const char* name;
  std::vector<float> h;
  float value;
  float position;
};

TEST(FindCgPeak, Cases) {
  // The zeros behind the data keep the rule about the last column out of these cases.
  auto padded = [](std::vector<float> v) {
    v.resize(20, 0.0f);
    return v;
  };
  // In the first case the peak 50 at bin 4 sets the half at 25, bin 6 falls to 20, and the 100 at
  // bin 7 must not be taken. In the fourth, bins 4 to 10 stay above the half of 40, so it is the
  // distance that keeps the 90 at bin 11 out.
  const PeakCase cases[] = {
      {"stops one step after the signal drops below half",
       padded({0, 0, 10, 30, 50, 40, 20, 100, 90}), 50, 4},
      {"the later of two equal maxima", padded({0, 0, 25, 30, 40, 60, 50, 60, 40}), 60, 7},
      {"only the first run of strong bins", padded({0, 0, 30, 50, 30, 0, 0, 0, 200, 100}), 50, 3},
      {"a peak more than 5 bins on ends the search",
       padded({0, 0, 30, 40, 30, 29, 28, 27, 26, 25, 24, 90, 80}), 40, 3},
      {"all bins below 20", padded({0, 0, 19, 19.9f, 10, 5}), 0, 0},
      {"a maximum at position 1 is no candidate", padded({0, 100, 0}), 0, 0},
      {"a maximum in the last column is no candidate", {0, 0, 0, 0, 50, 100}, 0, 0},
  };
  for (const PeakCase& c : cases) {
    cv::Mat hist(1, static_cast<int>(c.h.size()), CV_32F, const_cast<float*>(c.h.data()));
    float value = 0.0f;
    float position = 0.0f;
    EXPECT_EQ(find_cg_peak(hist, value, position), 0);
    EXPECT_EQ(value, c.value) << c.name;
    EXPECT_EQ(position, c.position) << c.name;
  }
}

TEST(FindCgPeak, FewerThanFourColumnsLeaveTheOutputs) {
  float data[3] = {0, 100, 0};
  cv::Mat hist(1, 3, CV_32F, data);
  float value = 7.0f;
  float position = 9.0f;
  // The call still returns 0, so a caller has to give both outputs a value beforehand.
  EXPECT_EQ(find_cg_peak(hist, value, position), 0);
  EXPECT_EQ(value, 7.0f);
  EXPECT_EQ(position, 9.0f);
}

TEST(PeakRefinement, VertexOfTheParabolaThroughThreeBins) {
  const float symmetric[5] = {0, 10, 20, 10, 0};
  EXPECT_EQ(orvo::xtalk::refine_peak(symmetric, 5, 2.0f), 2.0f);
  const float skewed[5] = {0, 10, 20, 15, 0};
  // The shift is (next - previous) / (4 * centre - 2 * previous - 2 * next), here (15 - 10) / (80
  // - 20 - 30).
  EXPECT_FLOAT_EQ(orvo::xtalk::refine_peak(skewed, 5, 2.0f), 2.0f + 5.0f / 30.0f);
}

TEST(PeakRefinement, PositionsWithoutBothNeighboursOrCurvatureStay) {
  const float s[4] = {50, 60, 70, 30};
  EXPECT_EQ(orvo::xtalk::refine_peak(s + 1, 3, 0.0f), 0.0f);  // no peak: nothing before s+1 read
  EXPECT_EQ(orvo::xtalk::refine_peak(s, 4, 3.0f), 3.0f);      // last bin
  // The formula would divide -20 by zero here, so the position has to come back unchanged.
  const float collinear[4] = {31, 21, 11, 0};  // 4c - 2a - 2b = 0
  EXPECT_EQ(orvo::xtalk::refine_peak(collinear, 4, 1.0f), 1.0f);
}

}  // namespace
