// What the pictures say and where they say it: the label of a check names
// the value, the comparison, the limit and the unit; axis ticks are round
// numbers; the band's word and lines, and the board poses' numbers, never
// cover one another.

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "picture_layout.h"
#include "yield_pictures.h"

namespace orvo_tool {
namespace {

// Builds a check of one value against one upper limit, in mm, with no standards. The pass flag is
// taken as given and not worked out from the numbers, so a case must pass a flag that fits its
// value.
Check ceiling(const std::string& name, double value, double limit, bool pass, bool judged = true) {
  Check c;
  c.name = name;
  c.unit = "mm";
  c.values = {value};
  c.limits = {limit};
  c.pass = pass;
  c.judged = judged;
  return c;
}

// Builds a check of values against standards. The three lists run in parallel: entry i fails when
// |values[i] - standards[i]| exceeds limits[i].
Check tolerance(const std::string& name, std::vector<double> values, std::vector<double> standards,
                std::vector<double> limits, bool pass, const std::string& unit = "mm", int decimals = 2) {
  Check c;
  c.name = name;
  c.unit = unit;
  c.values = values;
  c.standards = standards;
  c.limits = limits;
  c.pass = pass;
  c.decimals = decimals;
  return c;
}

TEST(CheckLabel, SaysWhatWasJudgedAgainstWhat) {
  struct Case {
    Check check;
    const char* label;
  };
  // The labels are compared as whole strings, so spacing and decimals count. A failed tolerance
  // names just the entries out of limit: 19.03 against 16.20 is off by 2.83 and is listed, while
  // 0.63 against 0.60 is off by 0.03 and is left out. Unit "1" is not printed, and the flag checks
  // with a zero limit read as "=" or "!=".
  const Case cases[] = {
      {ceiling("plane precision", 1.14, 6.0, true), "plane precision 1.14 mm <= 6.00 mm"},
      {ceiling("plane precision", 4.83, 3.0, false), "plane precision 4.83 mm > 3.00 mm"},
      // A value that rounds to its limit gets the decimals that tell them apart.
      {ceiling("plane max error", 3.004, 3.0, false), "plane max error 3.004 mm > 3.000 mm"},
      {ceiling("plane precision", NAN, 3.0, false), "plane precision nan mm is not a number (limit 3.00 mm)"},
      {ceiling("multi-frame precision", 4.83, 3.0, false, false), "multi-frame precision 4.83 mm <= 3.00 mm, not judged"},
      {tolerance("translation", {16.03, -23.74, 0.63}, {16.2, -23.7, 0.6}, {2, 2, 2}, true),
       "translation 16.03, -23.74, 0.63 mm (16.20, -23.70, 0.60 +- 2.00, 2.00, 2.00)"},
      {tolerance("translation", {19.03, -26.74, 0.63}, {16.2, -23.7, 0.6}, {2, 2, 2}, false),
       "translation 19.03, -26.74, 0.63 mm: |19.03 - 16.20| = 2.83 mm > 2.00 mm; "
       "|-26.74 - -23.70| = 3.04 mm > 2.00 mm"},
      {tolerance("RGB focal length", {512.5}, {500.0}, {10.0}, false, "px"),
       "RGB focal length |512.50 - 500.00| = 12.50 px > 10.00 px"},
      {tolerance("dual OTP pass flag", {0}, {1}, {0}, false, "1", 0), "dual OTP pass flag 0 != 1"},
      {tolerance("dual OTP pass flag", {1}, {1}, {0}, true, "1", 0), "dual OTP pass flag 1 = 1"},
  };
  for (const Case& c : cases) EXPECT_EQ(check_label(c.check), c.label);
}

// A tick is a whole multiple of a step that is 1, 2 or 5 times a power of ten.
bool is_round(double tick, double step) {
  // Scales the step into 1 to 10: 5000 has log10 3.699, floor 3, so the mantissa is 5. The 1e-9
  // keeps a power of ten whose logarithm lands just under a whole number from being floored one
  // too low, which would give 10 instead of 1.
  const double mantissa = step / std::pow(10.0, std::floor(std::log10(step) + 1e-9));
  const bool round_step = std::fabs(mantissa - 1) < 1e-9 || std::fabs(mantissa - 2) < 1e-9 || std::fabs(mantissa - 5) < 1e-9;
  const double k = tick / step;
  return round_step && std::fabs(k - std::round(k)) < 1e-6;
}

TEST(RoundAxis, TicksAreRoundNumbersThatCoverTheRange) {
  struct Case {
    double lo, hi;
    int most;
    bool integers;
  };
  // Besides ordinary ranges these hold ranges of zero width, also at zero, ranges across zero, and
  // whole-number axes.
  const Case cases[] = {{0, 19463.3, 6, false}, {14.2, 18.2, 7, false}, {0.0448, 0.0612, 6, false},
                        {-217.3, 16.9, 7, false}, {1, 1, 7, false},      {0.054812, 0.054812, 7, false},
                        {0, 0, 7, false},         {0, 3, 6, true},        {0, 1, 6, true},
                        {-0.0003, 0.0011, 5, false}, {290, 400.2, 6, false}};
  for (const Case& c : cases) {
    const Axis a = round_axis(c.lo, c.hi, c.most, c.integers);
    SCOPED_TRACE(std::to_string(c.lo) + " .. " + std::to_string(c.hi));
    // Stops the test here if there are too few ticks, since front() and back() below are undefined
    // on an empty list.
    ASSERT_GE(a.ticks.size(), 2u);
    EXPECT_LE(a.ticks.size(), static_cast<size_t>(c.most));
    EXPECT_LE(a.lo, c.lo);
    EXPECT_GE(a.hi, c.hi);
    EXPECT_LT(a.lo, a.hi);
    EXPECT_EQ(a.lo, a.ticks.front());
    EXPECT_EQ(a.hi, a.ticks.back());
    // For 0 to 1 with at most 6 ticks, a step of 0.2 would fit the count, so the whole-number rule
    // needs its own check.
    if (c.integers) {
      EXPECT_GE(a.step, 1.0);
    }
    for (size_t i = 0; i < a.ticks.size(); ++i) {
      EXPECT_TRUE(is_round(a.ticks[i], a.step)) << a.ticks[i] << " step " << a.step;
      if (i > 0) {
        // The tolerance scales with the step, so it suits a step of thousands as well as one of
        // thousandths.
        EXPECT_NEAR(a.ticks[i] - a.ticks[i - 1], a.step, a.step * 1e-9);
      }
    }
  }
  // The ticks of the pictures as they read.
  const Axis wave = round_axis(0, 19463.3, 6);
  // A step of 2000 would need 11 ticks to reach 20000, over the limit of 6; 5000 needs 5.
  EXPECT_EQ(wave.ticks, (std::vector<double>{0, 5000, 10000, 15000, 20000}));
  const Axis one = round_axis(1, 1, 7);
  std::vector<std::string> texts;
  for (double t : one.ticks) texts.push_back(tick_text(t, one.step));
  // The decimals follow the step, not the tick: with a step of 0.05, 0.9 reads "0.90".
  EXPECT_EQ(texts, (std::vector<std::string>{"0.90", "0.95", "1.00", "1.05", "1.10"}));
  const Axis tenths = round_axis(0.1, 0.7, 7);
  EXPECT_EQ(tick_text(tenths.ticks[2], tenths.step), "0.3");  // not 0.30000000000000004
  // Zero and rounding residue below it must not show a minus sign, which plain printf formatting
  // would keep as "-0.0".
  EXPECT_EQ(tick_text(-0.0, 0.5), "0.0");
  EXPECT_EQ(tick_text(-1e-17, 0.5), "0.0");
  EXPECT_EQ(tick_text(20000, 5000), "20000");
}

TEST(BandLayout, TheWordNeverCoversALine) {
  const std::vector<std::string> lines = {
      "absolute depth error 549.41 mm > 15.00 mm",
      "step depth 60 cm: FAIL - absolute depth error above its threshold (code 26), a line long enough to wrap "
      "at a blank"};
  for (const bool judged : {true, false}) {
    for (const bool pass : {true, false}) {
      const BandLayout b = band_layout(judged, pass, lines, 640);
      SCOPED_TRACE(b.word);
      ASSERT_GE(b.lines.size(), 3u);  // the long line wrapped
      for (size_t i = 0; i < b.line_boxes.size(); ++i) {
        // The intersection of two rectangles that do not meet is empty, with area 0. br() is the
        // exclusive corner, so a box ending at exactly 640 still fits.
        EXPECT_EQ((b.line_boxes[i] & b.word_box).area(), 0) << b.lines[i];
        EXPECT_LE(b.line_boxes[i].br().x, 640) << b.lines[i];
        EXPECT_LE(b.line_boxes[i].br().y, b.height) << b.lines[i];
        if (i > 0) {
          EXPECT_EQ((b.line_boxes[i] & b.line_boxes[i - 1]).area(), 0) << b.lines[i];
        }
      }
    }
  }
  // The lines start at the same x for a pass and a fail, whichever word stands beside them.
  EXPECT_EQ(band_layout(true, true, lines, 640).line_at[0].x, band_layout(true, false, lines, 640).line_at[0].x);
}

TEST(PlaceLabels, NoLabelCoversAnother) {
  const cv::Size digit = text_box("0", {0, 0}, 0.45, 2).size();
  const cv::Rect bounds(0, 0, 330, 340);
  struct Case {
    const char* what;
    std::vector<cv::Point> anchors;
  };
  // With equal anchors at most one label can take the nearest place, so the others must move
  // aside; at the corner they must also be pushed back inside the bounds.
  const Case cases[] = {
      {"five boards at one place", {{200, 170}, {200, 170}, {200, 170}, {200, 170}, {200, 170}}},
      {"boards a few pixels apart", {{240, 150}, {243, 152}, {238, 160}, {245, 149}, {241, 155}}},
      {"boards at the panel's corner", {{328, 2}, {326, 4}, {329, 1}, {327, 3}, {325, 2}}},
  };
  for (const Case& c : cases) {
    const std::vector<cv::Size> sizes(c.anchors.size(), digit);
    const std::vector<cv::Rect> boxes = place_labels(c.anchors, sizes, bounds);
    ASSERT_EQ(boxes.size(), c.anchors.size()) << c.what;
    for (size_t i = 0; i < boxes.size(); ++i) {
      // Clipping to the bounds leaves a box unchanged only if it lies wholly inside.
      EXPECT_EQ(boxes[i] & bounds, boxes[i]) << c.what << ": label " << i << " leaves the panel";
      EXPECT_EQ(boxes[i].size(), digit);
      // Near its board: within a few label heights.
      EXPECT_LT(std::abs(boxes[i].x - c.anchors[i].x) + std::abs(boxes[i].y - c.anchors[i].y), 8 * digit.height)
          << c.what << ": label " << i;
      for (size_t j = 0; j < i; ++j) {
        EXPECT_EQ((boxes[i] & boxes[j]).area(), 0) << c.what << ": labels " << j << " and " << i;
      }
    }
  }
}

// The bars of a histogram: runs of the bar colour along a row just above the
// axis.
int bars_of(const cv::Mat& picture) {
  int runs = 0;
  bool in_bar = false;
  // A row this low crosses short bars too. It depends on the foot margin of the drawing, so a
  // change there must be made here as well.
  const int y = picture.rows - 102 - 3;  // the plot ends 102 pixels above the picture's foot
  for (int x = 0; x < picture.cols; ++x) {
    const cv::Vec3b p = picture.at<cv::Vec3b>(y, x);
    // The colour, in OpenCV's blue, green, red order, must match exactly; a blended pixel would
    // end a run.
    const bool bar = p == cv::Vec3b(200, 120, 30);
    // Counts a bar at its first pixel, so bars that touch count as one.
    runs += bar && !in_bar;
    in_bar = bar;
  }
  return runs;
}

TEST(YieldHistogram, OneValueIsOneBar) {
  ReportFigure limits;
  ASSERT_EQ(bars_of(draw_yield_histogram("stereo: RGB reprojection rms", "px", {0.054812, 0.054812, 0.054812}, limits,
                                         0, 0)),
            1);
  limits.has_lo = limits.has_hi = true;
  limits.lo = 14.2;
  limits.hi = 18.2;
  limits.check = "stereo: translation";
  // With limits present the two equal values must still make one bar, and nothing else in the bar
  // colour may cross the sampled row.
  EXPECT_EQ(bars_of(draw_yield_histogram("stereo: translation x", "mm", {16.07, 16.07}, limits, 2, 2)), 1);
  // Four values give three bars because the two at 16.0 share one.
  EXPECT_EQ(bars_of(draw_yield_histogram("stereo: translation x", "mm", {15.0, 16.0, 16.0, 17.5}, limits, 4, 4)), 3);
}

}  // namespace
}  // namespace orvo_tool
