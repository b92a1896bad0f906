/*
 * Draws the histogram of one figure over a batch and derives the file name to store it under. The
 * drawing first settles the value range, then the axes, then the bins and their counts, because
 * bars, ticks and limit lines are all placed through the two mappings built from those axes. Notes
 * go below the plot, and with_band adds the verdict text last.
 */
#include "yield_pictures.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

#include <opencv2/imgproc.hpp>

#include "picture_layout.h"
#include "pictures.h"

namespace orvo_tool {

namespace {

const cv::Scalar kBlack(0, 0, 0);
const cv::Scalar kBar(200, 120, 30);
// OpenCV colours run blue, green, red, so this is the red that the note under the plot names;
// change both together.
const cv::Scalar kLimit(30, 30, 200);

// Six significant digits, for the limits in the band.
std::string short_text(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6g", v);
  return text;
}

}  // namespace

std::string histogram_file_name(const std::string& figure) {
  std::string out;
  for (char c : figure) {
    // The cast matters: isalnum and tolower are undefined for negative char values other than EOF.
    if (std::isalnum(static_cast<unsigned char>(c))) {
      // A run of other characters becomes one underscore, with none at either end: "stereo: rms
      // (px)" gives "stereo_rms_px.png".
      out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    } else if (!out.empty() && out.back() != '_') {
      out += '_';
    }
  }
  while (!out.empty() && out.back() == '_') out.pop_back();
  return out + ".png";
}

cv::Mat draw_yield_histogram(const std::string& figure, const std::string& unit, const std::vector<double>& values,
                             const ReportFigure& limits, int passed, int judged) {
  const int w = 640, h = 320;
  cv::Mat canvas(h + 34 + 78, w, CV_8UC3, cv::Scalar(255, 255, 255));
  put_text(canvas, figure + " over " + std::to_string(values.size()) + " modules", {8, 23}, 0.55);
  const std::string unit_text = unit.empty() || unit == "1" ? "" : " " + unit;

  // The range shows every value and the limits, with a little room, from one
  // round tick to another.
  double lo = values.empty() ? 0.0 : values[0], hi = lo;
  for (double v : values) {
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  // Must be settled before the limits widen lo and hi, or equal values would no longer be
  // recognised.
  const bool one_value = !values.empty() && lo == hi;
  const double value = lo;
  if (limits.has_lo) lo = std::min(lo, limits.lo);
  if (limits.has_hi) hi = std::max(hi, limits.hi);
  if (values.empty() && !limits.has_lo && !limits.has_hi) lo = hi = 0.0;
  const double pad = (hi - lo) * 0.03;
  const Axis x_axis = round_axis(lo - pad, hi + pad, 7);
  // Used as a divisor below, so round_axis has to return hi above lo even when one value without
  // limits gives it a range of zero width.
  const double span = x_axis.hi - x_axis.lo;

  // Bins that line up with the ticks, about twenty of them.
  const int intervals = std::max<int>(1, static_cast<int>(x_axis.ticks.size()) - 1);
  // Seven ticks make 6 intervals of 20 / 6 = 3 bins, 18 in all; more than 20 intervals get one bin
  // each.
  const int bins = intervals * std::max(1, 20 / intervals);
  std::vector<int> counts(bins, 0);
  for (double v : values) {
    // A value on the axis's upper end would land one past the last bin, so it is clamped into it.
    // The values must be finite, since converting NAN or infinity to int is undefined.
    counts[std::min(bins - 1, std::max(0, static_cast<int>(std::floor((v - x_axis.lo) / span * bins))))]++;
  }
  // At least 1, so that the count axis has a height to divide by when there are no values.
  const int top_count = std::max(1, *std::max_element(counts.begin(), counts.end()));
  const Axis y_axis = round_axis(0.0, top_count, 6, true);

  const cv::Rect plot(60, 50, w - 80, h - 40);
  cv::rectangle(canvas, plot, kBlack, 1);
  auto x_of = [&](double v) { return plot.x + static_cast<int>(std::lround(plot.width * (v - x_axis.lo) / span)); };
  auto y_of = [&](double count) {
    // Pixel rows grow downwards: a count of 0 sits on the plot's bottom edge, and y_axis.hi on its
    // top edge.
    return plot.y + plot.height - static_cast<int>(std::lround(plot.height * count / y_axis.hi));
  };
  const double bin_width = span / bins;
  for (int b = 0; b < bins; ++b) {
    if (counts[b] == 0) continue;
    // One value: its bar is centred on it.
    const double from = one_value ? value - bin_width / 2 : x_axis.lo + b * bin_width;
    // The one pixel taken off each side leaves a gap between neighbouring bars.
    cv::rectangle(canvas, {x_of(from) + 1, y_of(counts[b])}, {x_of(from + bin_width) - 1, plot.y + plot.height}, kBar,
                  cv::FILLED);
  }
  for (double t : x_axis.ticks) {
    const int x = x_of(t);
    cv::line(canvas, {x, plot.y + plot.height}, {x, plot.y + plot.height + 5}, kBlack, 1);
    const std::string label = tick_text(t, x_axis.step);
    const cv::Rect box = text_box(label, {0, 0}, 0.38, 1);
    put_text(canvas, label, {x - box.width / 2, plot.y + plot.height + 20}, 0.38);
  }
  for (double t : y_axis.ticks) {
    const int y = y_of(t);
    cv::line(canvas, {plot.x - 5, y}, {plot.x, y}, kBlack, 1);
    const std::string label = tick_text(t, y_axis.step);
    const cv::Rect box = text_box(label, {0, 0}, 0.38, 1);
    put_text(canvas, label, {plot.x - 9 - box.width, y + 4}, 0.38);
  }
  put_text(canvas, "modules", {4, plot.y - 8}, 0.4);
  put_text(canvas, unit.empty() || unit == "1" ? "value" : unit, {plot.x + plot.width - 40, plot.y + plot.height + 36},
           0.4);
  // Drawn after the bars so that the limits stay visible on top of them.
  for (const auto& [has, v] : {std::make_pair(limits.has_lo, limits.lo), std::make_pair(limits.has_hi, limits.hi)}) {
    if (has) cv::line(canvas, {x_of(v), plot.y}, {x_of(v), plot.y + plot.height}, kLimit, 2);
  }
  const int notes = h + 34 + 46;
  if (one_value) {
    put_text(canvas,
             "all " + std::to_string(values.size()) + " modules have the same value, " + short_text(value) + unit_text +
                 ": one bar",
             {8, notes}, 0.45);
  } else if (values.empty()) {
    put_text(canvas, "no module has a value of this figure", {8, notes}, 0.45);
  }
  put_text(canvas, "red: the accepted range's limits; bars: modules per bin", {8, notes + 22}, 0.42);

  Band band;
  band.pass = passed == judged;
  // With nothing judged, 0 == 0 makes pass true; this flag tells that case from a real pass.
  band.judged = judged > 0;
  std::string range;
  if (limits.has_lo && limits.has_hi) {
    range = short_text(limits.lo) + " .. " + short_text(limits.hi);
  } else if (limits.has_hi) {
    range = "<= " + short_text(limits.hi);
  } else if (limits.has_lo) {
    range = ">= " + short_text(limits.lo);
  }
  if (limits.check.empty()) {
    band.lines.push_back("no limit is set for this figure; " + std::to_string(values.size()) + " modules");
  } else {
    band.lines.push_back(std::to_string(passed) + " of " + std::to_string(judged) + " judged modules pass " +
                         limits.check);
    if (!range.empty()) band.lines.push_back("this figure's limit " + range + unit_text);
  }
  return with_band(canvas, band);
}

}  // namespace orvo_tool
