// Bin width, drift coefficients and check correction of the crosstalk stage.

#include "xtalk/frame_corrections.h"

#include <cmath>

#include "xtalk/hist_layout.h"

namespace orvo::xtalk {
namespace {

// One linear segment of a coefficient table, ending at last_row (it begins
// after the previous segment's last row).
struct Segment {
  // Inclusive, and ascending within a table, because the lookup takes the first segment whose
  // last_row is not below the row.
  int last_row;
  int start;  // the row the segment's base belongs to
  float base;
  float slope;
};

constexpr int kSegments = 4;
using Table = Segment[kSegments];

// In each table a segment's base is, to rounding, the value the previous one reaches at the shared
// row, so c has no jump: here row 8 gives 0.0101 - 8 * 0.0000125 = 0.01. Change a slope or base
// together with its neighbour.
constexpr Table kSetAEven = {{8, 0, 0.0101f, -0.000012499979f},
                             {14, 8, 0.01f, 0.0002333334f},
                             {20, 14, 0.0114f, -0.00018333334f},
                             {29, 20, 0.0103f, 0.00012222222f}};
constexpr Table kSetAOdd = {{5, 0, 0.0092f, 0.00010000002f},
                            {14, 5, 0.0097f, 0.00026666664f},
                            {24, 14, 0.0121f, -0.00020000004f},
                            {29, 24, 0.0101f, 0.000080000049f}};
constexpr Table kSetBEven = {{8, 0, 0.0131f, -0.00040000002f},
                             {14, 8, 0.0099f, 0.00043333336f},
                             {20, 14, 0.0125f, -0.00043333336f},
                             {29, 20, 0.0099f, 0.00037777776f}};
constexpr Table kSetBOdd = {{5, 0, 0.0116f, -0.00037999992f},
                            {14, 5, 0.0097f, 0.00048888888f},
                            {24, 14, 0.0141f, -0.00045f},
                            {29, 24, 0.0096f, 0.00037999992f}};

constexpr double kCheckSlope = 0.128;
// Limit on the unscaled deviation; after scaling, the correction stays within about 0.1 * 0.08 *
// 1000 = 8 mm either way.
constexpr double kCheckWindow = 0.1;
constexpr double kCheckScale = 0.08;
constexpr double kMillimetresPerMetre = 1000.0;

}  // namespace

float drift_quadratic_coefficient(DriftSet set, int pixel) {
  const bool even = pixel % 2 == 0;
  const Table& table = set == DriftSet::kA ? (even ? kSetAEven : kSetAOdd)
                                           : (even ? kSetBEven : kSetBOdd);
  const int row = pixel / kPixelsPerRow;
  // The last segment is the fallback, so its last_row is never compared and a larger row would
  // extrapolate its slope.
  const Segment* segment = &table[kSegments - 1];
  for (int k = 0; k < kSegments - 1; ++k) {
    if (row <= table[k].last_row) {
      segment = &table[k];
      break;
    }
  }
  // Even pixel, set A, row 10: second segment, 0.01 + (10 - 8) * 0.00023333 = about 0.010467.
  return std::fma(static_cast<float>(row - segment->start), segment->slope, segment->base);
}

float drift_linear_coefficient(DriftSet set) { return set == DriftSet::kA ? 0.44f : 0.65f; }

float drift_term(float c, float b, float delta) {
  // The lane kernel repeats this order of rounding; regrouping the product here could make the two
  // differ in the last bit.
  const float c_delta = c * delta;
  return std::fma(c_delta, delta, b * delta);
}

float check_correction(float value, float var, float base, float var_ref) {
  const float expected = static_cast<float>(
      std::fabs(static_cast<double>(base)) +
      kCheckSlope * (static_cast<double>(var) - static_cast<double>(var_ref)));
  const float deviation = std::fabs(value) - expected;
  // Outside the window the correction drops to zero instead of being clamped, and a NaN deviation
  // also fails the test. With value 1.05, base 1 and var equal to var_ref, the deviation 0.05
  // gives about 4 mm.
  if (std::fabs(static_cast<double>(deviation)) < kCheckWindow) {
    return static_cast<float>(static_cast<double>(deviation) * kCheckScale * kMillimetresPerMetre);
  }
  return 0.0f;
}

}  // namespace orvo::xtalk
