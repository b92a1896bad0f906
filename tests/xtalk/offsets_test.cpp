// Per-pixel trimmed means of 50 frames, the 80 mm agreement rule and the
// 120-value half-row grouping.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "common/log_capture.h"
#include "orvo/xtalk.h"
#include "xtalk/trimmed_mean.h"

namespace {

// Checks how 50 frames of 1200 distances are reduced to one trimmed mean per pixel, and to 120
// averages of the deviation from a reference. The tests build their input with distance_list, run
// one reduction and compare the output, the return value and, on failures, the captured log. Many
// inputs are small multiples of a power of two, so their float sums are exact and can be compared
// with EXPECT_EQ.
constexpr int kPixels = 1200;
constexpr int kFrames = 50;

// A frame-major distance list: value(frame, pixel).
template <class F>
std::vector<float> distance_list(F value) {
  // Pixel i of frame k lies at k * 1200 + i, so pixel 17 of frame 3 is element 3617.
  std::vector<float> list(kPixels * kFrames);
  for (int k = 0; k < kFrames; ++k) {
    for (int i = 0; i < kPixels; ++i) list[k * kPixels + i] = value(k, i);
  }
  return list;
}

TEST(CgOffset1200, EqualDistancesGiveThemBack) {
  const auto list = distance_list([](int, int) { return 412.25f; });
  // The start value differs from the expected mean, so a pixel left unwritten fails the check
  // below.
  std::vector<float> out(kPixels, -1.0f);
  EXPECT_EQ(cg_offset1200_cal(list, out.data()), 0);
  for (float v : out) ASSERT_EQ(v, 412.25f);
}

TEST(CgOffset1200, TrimmedMeanIgnoresTenOutliersAtEachEnd) {
  // Pixel 5: 10 huge and 10 tiny values among 30 values of 100 + frame / 8.
  // Pixel 6: 10 values of 10000 and 40 of 100.
  const auto list = distance_list([](int k, int i) {
    // Frames with k % 5 of 2, 3 and 4 share k / 5, so each kept value occurs three times; frame 12
    // gives 100.25.
    if (i == 5) return k % 5 == 0 ? 1e6f : k % 5 == 1 ? -1e6f : 100.0f + (k / 5) * 0.125f;
    // Trimming ten at each end drops the ten high values and ten of the 100s; a plain mean would
    // be 2080.
    if (i == 6) return k < 10 ? 10000.0f : 100.0f;
    return 100.0f;
  });
  std::vector<float> out(kPixels);
  EXPECT_EQ(cg_offset1200_cal(list, out.data()), 0);
  // The 30 kept values of pixel 5: 100 + g / 8 for g = 0..9, three times.
  float sum = 0.0f;
  // The values are multiples of 1/8, so the sum 3016.875 is exact in whatever order they are
  // added.
  for (int g = 0; g < 10; ++g) {
    for (int r = 0; r < 3; ++r) sum += 100.0f + g * 0.125f;
  }
  EXPECT_EQ(out[5], sum / 30.0f);
  EXPECT_EQ(out[6], 100.0f);
}

TEST(CgOffset1200, SpreadOfEightyMillimetresIsTheLimit) {
  std::vector<float> out(kPixels);
  // The spread is exactly 180 - 100 = 80, which is still accepted.
  const auto at_limit = distance_list([](int, int i) { return i == 77 ? 180.0f : 100.0f; });
  EXPECT_EQ(cg_offset1200_cal(at_limit, out.data()), 0);

  orvo_test::LogCapture log;
  // The literal rounds to the next float above 180, the smallest step past the limit.
  const auto beyond = distance_list([](int, int i) { return i == 77 ? 180.00002f : 100.0f; });
  EXPECT_EQ(cg_offset1200_cal(beyond, out.data()), -1);
  EXPECT_EQ(log.messages(6).size(), 1u);
}

TEST(CgOffset1200, RejectedSpreadIsLoggedAndTheMeansStayWritten) {
  orvo_test::LogCapture log;
  const auto list = distance_list([](int, int i) { return i == 600 ? 1000.0f : 100.0f; });
  std::vector<float> out(kPixels, 0.0f);
  EXPECT_EQ(cg_offset1200_cal(list, out.data()), -1);
  const auto rec =
      log.record("TarselXtalkCalib: find cg peak error, cg_raw_tof_avg min:100.000000, max:1000.000000");
  EXPECT_EQ(rec.priority, 6);
  EXPECT_EQ(rec.function, "cg_offset1200_cal");
  // The means are written before the spread is judged, so a caller that gets -1 still finds them
  // in the output.
  EXPECT_EQ(out[600], 1000.0f);
  EXPECT_EQ(out[0], 100.0f);
  EXPECT_EQ(out[1199], 100.0f);
}

TEST(CgOffset1200, NullOutputOrShortListFails) {
  orvo_test::LogCapture log;
  const auto list = distance_list([](int, int) { return 1.0f; });
  EXPECT_EQ(cg_offset1200_cal(list, nullptr), -1);
  // A null output fails without a message, unlike the short list below.
  EXPECT_TRUE(log.records().empty());
  std::vector<float> out(kPixels, 5.0f);
  const std::vector<float> short_list(list.begin(), list.end() - 1);
  EXPECT_EQ(cg_offset1200_cal(short_list, out.data()), -1);
  EXPECT_EQ(log.count("cg_offset1200_cal: distance list holds 59999 values, need 60000!\n"), 1);
  // The length is checked before anything is written, so the old value stays.
  EXPECT_EQ(out[0], 5.0f);
}

TEST(CgOffset120, HalfRowAveragesOfEvenAndOddPixelsInterleaved) {
  // Distance = reference + pixel number, so d[i] = i.
  std::vector<float> reference(kPixels);
  // The reference changes from pixel to pixel, so the averages come out right only if each pixel's
  // own reference is subtracted.
  for (int i = 0; i < kPixels; ++i) reference[i] = 300.0f + (i % 7);
  const auto list = distance_list([&](int, int i) { return reference[i] + static_cast<float>(i); });
  // The function appends: the element already held stays in front and the size becomes 1 + 120.
  std::vector<float> out = {-5.0f};
  EXPECT_EQ(cg_offset120_cal(list, out, reference.data()), 0);
  ASSERT_EQ(out.size(), 121u);
  EXPECT_EQ(out[0], -5.0f);
  // Group 3 covers pixels 60 to 79: the even ones average 69 in out[7], the odd ones 70 in out[8].
  for (int g = 0; g < 60; ++g) {
    EXPECT_FLOAT_EQ(out[1 + 2 * g], 20.0f * g + 9.0f) << g;   // pixels 20g, 20g+2, ..., 20g+18
    EXPECT_FLOAT_EQ(out[2 + 2 * g], 20.0f * g + 10.0f) << g;  // pixels 20g+1, ..., 20g+19
  }
}

TEST(CgOffset120, DistancesAtTheReferenceAppend120Zeros) {
  std::vector<float> reference(kPixels);
  // These distances span 599.5 mm and are still accepted, so the 80 mm rule does not apply to them
  // here.
  for (int i = 0; i < kPixels; ++i) reference[i] = 250.0f + i * 0.5f;
  const auto list = distance_list([&](int, int i) { return reference[i]; });
  std::vector<float> out = {1.0f, 2.0f};
  EXPECT_EQ(cg_offset120_cal(list, out, reference.data()), 0);
  ASSERT_EQ(out.size(), 122u);
  for (size_t k = 2; k < out.size(); ++k) EXPECT_EQ(out[k], 0.0f) << k;
}

TEST(CgOffset120, NullReferenceFailsWithoutAppending) {
  orvo_test::LogCapture log;
  const auto list = distance_list([](int, int) { return 1.0f; });
  std::vector<float> out;
  EXPECT_EQ(cg_offset120_cal(list, out, nullptr), -1);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(log.messages(6).size(), 1u);
}

// The eight-pixel sorting network gives the same floats as sorting each
// pixel on its own, for ties, signed zeros and infinities; a block with a
// NaN takes the one-pixel path (NaN sorted last, so a single NaN is trimmed).
TEST(TrimmedMeans, AllPixelsAtOnceEqualOnePixelAtATime) {
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> pick(0, 9);
  std::uniform_real_distribution<float> reals(-500.0f, 500.0f);
  const float specials[] = {0.0f, -0.0f, 1.5f, -1.5f, std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity()};
  // Six of the ten picks give a special value, so most pixels hold many ties.
  auto list = distance_list([&](int, int) {
    const int p = pick(rng);
    return p < 6 ? specials[p] : reals(rng);
  });
  list[3 * kPixels + 17] = std::numeric_limits<float>::quiet_NaN();
  std::vector<float> all(kPixels);
  orvo::xtalk::pixel_trimmed_means(list.data(), all.data());
  for (int i = 0; i < kPixels; ++i) {
    const float one = orvo::xtalk::pixel_trimmed_mean(list.data(), i);
    // The bytes are compared because == takes 0.0 and -0.0 as equal and a NaN as different from
    // itself.
    ASSERT_EQ(std::memcmp(&all[i], &one, sizeof one), 0) << i << ": " << all[i] << " vs " << one;
  }
  // The byte comparison would also pass if both paths returned the same NaN, so the trimming is
  // checked separately.
  EXPECT_FALSE(std::isnan(all[17]));
}

}  // namespace
