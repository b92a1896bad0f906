// What the pictures write and where: the label of a check (its value, the
// comparison, its limit and unit, so that a failing check reads
// "plane precision 4.83 mm > 3.00 mm"), axes whose ticks are round numbers,
// the boxes of a verdict band, and labels placed so that none covers another.
// Pure functions of their arguments, apart from the font's text sizes, so
// that what a picture says and where can be checked without looking at it.
#pragma once

#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "step_result.h"

namespace orvo_tool {

// The label of a check in a picture's band. A passing check reads
// "plane precision 1.14 mm <= 6.00 mm" or "translation 16.03, -23.74 mm
// (16.20, -23.70 +- 2.00, 2.00)"; a failing one says what failed against
// what: "plane precision 4.83 mm > 3.00 mm", "translation 19.03, -23.74 mm:
// |19.03 - 16.20| = 2.83 mm > 2.00 mm", "dual OTP pass flag 0 != 1", "plane
// precision nan mm is not a number (limit 3.00 mm)". A value that rounds to
// its limit gets the decimals that tell them apart. A check not judged adds
// ", not judged".
std::string check_label(const Check& check);

// An axis from lo to hi with ticks at round numbers: multiples of a step of
// 1, 2 or 5 times a power of ten, at most most_ticks of them, the axis' ends
// rounded outward to ticks. An empty range (lo == hi) is widened around its
// value. With integers the step is at least 1 (counts).
struct Axis {
  double lo = 0.0, hi = 1.0;  // the first and last tick
  double step = 1.0;
  std::vector<double> ticks;  // lo, lo + step, ..., hi
};
Axis round_axis(double lo, double hi, int most_ticks, bool integers = false);

// The text of a tick: as many decimals as the step needs, no "-0".
std::string tick_text(double value, double step);

// Where a verdict band puts its texts on a picture of the given width: the
// word (PASS, FAIL, NOT JUDGED) and each line of text (the band's lines,
// wrapped at blanks to the width), as boxes in band coordinates; the lines
// start to the right of the word, whatever its length.
struct BandLayout {
  std::string word;
  cv::Rect word_box;
  cv::Point word_at;  // the word's baseline start
  std::vector<std::string> lines;
  std::vector<cv::Rect> line_boxes;
  std::vector<cv::Point> line_at;
  int height = 0;  // of the band
};
BandLayout band_layout(bool judged, bool pass, const std::vector<std::string>& lines, int width);

// The box of a text in the pictures' font drawn with its baseline at at.
cv::Rect text_box(const std::string& text, cv::Point at, double scale, int thickness);

// Boxes for labels of the given sizes, each near its anchor (up and to the
// right of it if there is room), inside bounds where they fit, and none
// overlapping another or an obstacle. Labels that find no free place within
// a few label heights take the nearest place (then they may overlap).
std::vector<cv::Rect> place_labels(const std::vector<cv::Point>& anchors, const std::vector<cv::Size>& sizes,
                                   const cv::Rect& bounds, const std::vector<cv::Rect>& obstacles = {});

}  // namespace orvo_tool
