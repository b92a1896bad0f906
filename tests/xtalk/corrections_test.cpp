// Bin width, drift coefficients and the check correction of the crosstalk
// stage's distances.

#include <gtest/gtest.h>

#include "xtalk/frame_corrections.h"

namespace {

using orvo::xtalk::DriftSet;

// Both widths amount to 0.15 mm per unit of bin size (250 * 0.15 = 37.5). A float holds both
// results exactly, so no tolerance is needed.
TEST(BinWidth, MillimetresPerBin) {
  EXPECT_EQ(orvo::xtalk::bin_width_mm(250), 37.5f);
  EXPECT_EQ(orvo::xtalk::bin_width_mm(500), 75.0f);
}

TEST(DriftCoefficients, EvenAndOddTablesOfBothSets) {
  struct Case {
    DriftSet set;
    int pixel;
    float c;
  };
  // The row is pixel / 40 and the pixel's parity picks the table: 8 * 40 is row 8 of an even
  // table, 0.0101 - 8 * 0.0000125 = 0.0100.
  const Case cases[] = {
      {DriftSet::kA, 0, 0.0101f},   {DriftSet::kA, 1, 0.0092f},   {DriftSet::kA, 579, 0.0121f},
      {DriftSet::kA, 1199, 0.0105f}, {DriftSet::kB, 0, 0.0131f},  {DriftSet::kB, 1, 0.0116f},
      {DriftSet::kB, 579, 0.0141f}, {DriftSet::kB, 1199, 0.0115f},
      // Segment ends and starts: rows 8/9 of the even tables, rows 5/6 of the odd ones.
      {DriftSet::kA, 8 * 40, 0.0101f - 8 * 0.000012499979f}, {DriftSet::kA, 9 * 40, 0.01f + 0.0002333334f},
      {DriftSet::kB, 5 * 40 + 1, 0.0116f - 5 * 0.00037999992f},
      {DriftSet::kB, 6 * 40 + 1, 0.0097f + 0.00048888888f},
  };
  for (const Case& c : cases) {
    // Floats near 0.01 lie about 1e-9 apart, so 2e-9 allows only a rounding step or two.
    EXPECT_NEAR(orvo::xtalk::drift_quadratic_coefficient(c.set, c.pixel), c.c, 2e-9)
        << "set " << (c.set == DriftSet::kA ? "A" : "B") << " pixel " << c.pixel;
  }
  EXPECT_EQ(orvo::xtalk::drift_linear_coefficient(DriftSet::kA), 0.44f);
  EXPECT_EQ(orvo::xtalk::drift_linear_coefficient(DriftSet::kB), 0.65f);
}

TEST(DriftTerm, MiddlePixelOfSetAAtTenUnits) {
  const float c = orvo::xtalk::drift_quadratic_coefficient(DriftSet::kA, 579);
  EXPECT_NEAR(orvo::xtalk::drift_term(c, 0.44f, 10.0f), 5.61f, 1e-5);
  // The squared part keeps its sign while the linear part flips: 0.0121 * 100 - 0.44 * 10 = -3.19.
  EXPECT_NEAR(orvo::xtalk::drift_term(c, 0.44f, -10.0f), 1.21f - 4.4f, 1e-5);
  EXPECT_EQ(orvo::xtalk::drift_term(c, 0.44f, 0.0f), 0.0f);
}

TEST(CheckCorrection, EightyMillimetresPerUnitInsideTheWindow) {
  // Expected value |base| + 0.128 * (var - var_ref) = 1.2 + 0.256 = 1.456.
  EXPECT_NEAR(orvo::xtalk::check_correction(1.506f, 27.0f, 1.2f, 25.0f), 4.0f, 1e-4);
  EXPECT_NEAR(orvo::xtalk::check_correction(-1.506f, 27.0f, -1.2f, 25.0f), 4.0f, 1e-4);
  EXPECT_NEAR(orvo::xtalk::check_correction(1.406f, 27.0f, 1.2f, 25.0f), -4.0f, 1e-4);
  // Here the difference is 1.6 - 1.456 = 0.144, outside the window, so the result is zero instead
  // of 0.144 * 80 = 11.52.
  EXPECT_EQ(orvo::xtalk::check_correction(1.6f, 27.0f, 1.2f, 25.0f), 0.0f);
  EXPECT_EQ(orvo::xtalk::check_correction(1.2f, 27.0f, 1.2f, 25.0f), 0.0f);
}

}  // namespace
