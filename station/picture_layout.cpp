/*
 * Turns numbers into the texts, axes and boxes that the pictures show, without drawing anything.
 * fixed_text formats the numbers of check labels and axis ticks alike, so that neither prints a
 * negative zero. For a failed check, check_label goes through the values again to say which one
 * missed what. band_layout wraps its lines by measured text widths and takes its boxes from
 * text_box. Nothing is kept between calls, so a caller must draw with the font, scale and
 * thickness that were measured.
 */
#include "picture_layout.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <opencv2/imgproc.hpp>

namespace orvo_tool {

namespace {

constexpr int kFont = cv::FONT_HERSHEY_SIMPLEX;

// NaN and infinity are spelled out here because printf's own spelling, such as "-nan", differs
// between C libraries. A value that rounds to zero loses its sign: -0.004 at two decimals prints
// "-0.00" and comes back as "0.00".
std::string fixed_text(double v, int decimals) {
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, v);
  std::string out = text;
  // "-0.00" is zero.
  if (out[0] == '-' && out.find_first_not_of("-0.") == std::string::npos) out.erase(0, 1);
  return out;
}

std::string list_text(const std::vector<double>& values, int decimals) {
  std::string out;
  for (size_t i = 0; i < values.size(); ++i) out += (i ? ", " : "") + fixed_text(values[i], decimals);
  return out;
}

// The decimals at which a and b, which differ, also read differently (at
// most six more than asked for).
int telling_decimals(double a, double b, int decimals) {
  // 3.004 against 3.00 at two decimals prints "3.00" twice; at three it prints "3.004" and
  // "3.000", so 3 is returned. Equal values keep the decimals asked for.
  int d = std::max(0, decimals);
  while (d < decimals + 6 && a != b && fixed_text(a, d) == fixed_text(b, d)) ++d;
  return d;
}

}  // namespace

std::string check_label(const Check& c) {
  const std::string unit = c.unit.empty() || c.unit == "1" ? "" : " " + c.unit;
  const int decimals = std::max(0, c.decimals);
  std::string text = c.name + " " + list_text(c.values, decimals) + unit;
  const bool failed = c.judged && !c.pass;
  // Standards whose limits are all zero ask for equality and read "0 != 1" instead of giving a
  // distance. No limits at all count as zero limits.
  bool exact = !c.standards.empty();
  for (double l : c.limits) exact = exact && l == 0.0;
  std::vector<std::string> failures;
  for (size_t i = 0; failed && i < c.values.size(); ++i) {
    const double v = c.values[i];
    // A value with no limit of its own is compared with NaN. The tests against a limit are written
    // as !(v <= limit) because a comparison with NaN is false, so such a value is listed as
    // failing.
    const double limit = i < c.limits.size() ? c.limits[i] : NAN;
    if (c.standards.empty()) {
      if (std::isnan(v)) {
        failures.push_back("is not a number (limit " + fixed_text(limit, decimals) + unit + ")");
      } else if (!(v <= limit)) {
        const int d = telling_decimals(v, limit, decimals);
        failures.push_back(fixed_text(v, d) + unit + " > " + fixed_text(limit, d) + unit);
      }
      continue;
    }
    const double standard = i < c.standards.size() ? c.standards[i] : NAN;
    const double off = std::fabs(v - standard);
    if (std::isnan(v)) {
      failures.push_back("is not a number (" + fixed_text(standard, decimals) + " +- " + fixed_text(limit, decimals) +
                         unit + ")");
    } else if (exact && v != standard) {
      const int d = telling_decimals(v, standard, decimals);
      failures.push_back(fixed_text(v, d) + " != " + fixed_text(standard, d) + unit);
    } else if (!exact && !(off <= limit)) {
      const int d = telling_decimals(off, limit, decimals);
      failures.push_back("|" + fixed_text(v, d) + " - " + fixed_text(standard, d) + "| = " + fixed_text(off, d) + unit +
                         " > " + fixed_text(limit, d) + unit);
    }
  }
  if (!failures.empty()) {
    // A single figure reads "4.83 mm > 3.00 mm"; several name the ones that failed.
    const bool single = c.values.size() == 1 && failures[0].rfind("is not", 0) != 0;
    if (single) {
      text = c.name + " " + failures[0];
    } else {
      text += failures[0].rfind("is not", 0) == 0 && c.values.size() == 1 ? " " : ": ";
      for (size_t i = 0; i < failures.size(); ++i) text += (i ? "; " : "") + failures[i];
    }
  } else if (c.standards.empty()) {
    text += " <= " + list_text(c.limits, decimals) + unit;
  } else if (exact) {
    text += " = " + list_text(c.standards, decimals) + unit;
  } else {
    text += " (" + list_text(c.standards, decimals) + " +- " + list_text(c.limits, decimals) + ")";
  }
  if (!c.judged) text += ", not judged";
  return text;
}

Axis round_axis(double lo, double hi, int most_ticks, bool integers) {
  if (!std::isfinite(lo) || !std::isfinite(hi)) lo = hi = 0.0;
  if (lo > hi) std::swap(lo, hi);
  if (hi - lo <= std::max(std::fabs(lo), std::fabs(hi)) * 1e-12) {
    // One value: a tenth of it on either side (one unit around zero).
    const double half = lo != 0.0 ? std::fabs(lo) * 0.1 : 1.0;
    lo -= half;
    hi += half;
  }
  most_ticks = std::max(2, most_ticks);
  // The smallest round step that needs no more ticks than allowed.
  int exponent = static_cast<int>(std::floor(std::log10((hi - lo) / most_ticks))) - 1;
  // The search starts a decade below the rough step, range / most_ticks, so that the first step
  // that fits is the smallest. For 0 to 108 with 6 ticks it starts at 1; 20 would need 7 ticks (0
  // to 120), 50 needs 4, and the axis runs from 0 to 150.
  if (integers) exponent = std::max(exponent, 0);
  Axis axis;
  for (;; ++exponent) {
    bool found = false;
    for (int mantissa : {1, 2, 5}) {
      // mantissa x 10^exponent, a step whose multiples print exactly.
      const double step = exponent >= 0 ? mantissa * std::pow(10.0, exponent) : mantissa / std::pow(10.0, -exponent);
      const double first = std::floor(lo / step + 1e-9);
      const double last = std::ceil(hi / step - 1e-9);
      if (last - first + 1 > most_ticks) continue;
      axis.step = step;
      axis.ticks.clear();
      for (double k = first; k <= last; ++k) {
        // Each tick is worked out from its whole number k, not by adding the step, so rounding
        // errors do not pile up. Dividing by a power of ten keeps 3 / 10 at 0.3, where 3 * 0.1
        // gives 0.30000000000000004.
        const double m = k * mantissa;
        axis.ticks.push_back(exponent >= 0 ? m * std::pow(10.0, exponent) : m / std::pow(10.0, -exponent));
      }
      found = true;
      break;
    }
    if (found) break;
  }
  axis.lo = axis.ticks.front();
  axis.hi = axis.ticks.back();
  return axis;
}

// Adds decimals until the step becomes a whole number: 0.05 goes through 0.5 to 5, so the ticks
// get two decimals and 0.1 reads "0.10" beside "0.15".
std::string tick_text(double value, double step) {
  int decimals = 0;
  while (decimals < 12 && std::fabs(step * std::pow(10.0, decimals) - std::round(step * std::pow(10.0, decimals))) >
                              1e-9 * std::pow(10.0, decimals)) {
    ++decimals;
  }
  return fixed_text(value, decimals);
}

cv::Rect text_box(const std::string& text, cv::Point at, double scale, int thickness) {
  int baseline = 0;
  const cv::Size size = cv::getTextSize(text, kFont, scale, thickness, &baseline);
  return cv::Rect(at.x, at.y - size.height, size.width, size.height + baseline);
}

BandLayout band_layout(bool judged, bool pass, const std::vector<std::string>& band_lines, int width) {
  constexpr int kLineHeight = 20;
  constexpr double kWordScale = 0.8, kLineScale = 0.45;
  BandLayout out;
  out.word = !judged ? "NOT JUDGED" : pass ? "PASS" : "FAIL";
  out.word_at = {10, 31};
  // Scale and thickness must be those with_band draws with (0.8 and 2 for the word, 0.45 and 1 for
  // the lines), or the boxes no longer match the picture.
  out.word_box = text_box(out.word, out.word_at, kWordScale, 2);
  // The lines begin a gap after the word, and PASS and FAIL line up.
  const int pass_fail = std::max(text_box("PASS", out.word_at, kWordScale, 2).br().x,
                                 text_box("FAIL", out.word_at, kWordScale, 2).br().x);
  const int text_x = std::max(pass_fail, out.word_box.br().x) + 14;
  // Lines wider than the picture wrap at blanks.
  for (const std::string& line : band_lines) {
    std::string rest = line;
    while (!rest.empty()) {
      size_t cut = rest.size();
      int baseline = 0;
      while (cut > 0 && cv::getTextSize(rest.substr(0, cut), kFont, kLineScale, 1, &baseline).width > width - text_x - 8) {
        const size_t blank = rest.rfind(' ', cut - 1);
        if (blank == std::string::npos || blank == 0) break;
        cut = blank;
      }
      out.lines.push_back(rest.substr(0, cut));
      rest = cut < rest.size() ? rest.substr(cut + 1) : std::string();
      if (!rest.empty()) rest = "  " + rest;
    }
  }
  for (size_t i = 0; i < out.lines.size(); ++i) {
    out.line_at.push_back({text_x, 27 + kLineHeight * static_cast<int>(i)});
    out.line_boxes.push_back(text_box(out.lines[i], out.line_at.back(), kLineScale, 1));
  }
  // Two lines have baselines at 27 and 47 and make a band of 54. A band without lines still gets
  // 34, room for the word with its baseline at 31.
  out.height = 14 + kLineHeight * std::max<int>(1, static_cast<int>(out.lines.size()));
  return out;
}

std::vector<cv::Rect> place_labels(const std::vector<cv::Point>& anchors, const std::vector<cv::Size>& sizes,
                                   const cv::Rect& bounds, const std::vector<cv::Rect>& obstacles) {
  std::vector<cv::Rect> placed;
  auto free = [&](const cv::Rect& r) {
    // One pixel of air around each label.
    const cv::Rect grown(r.x - 1, r.y - 1, r.width + 2, r.height + 2);
    for (const cv::Rect& p : placed) {
      if ((grown & p).area() > 0) return false;
    }
    for (const cv::Rect& o : obstacles) {
      if ((grown & o).area() > 0) return false;
    }
    return true;
  };
  auto inside = [&](cv::Rect r) {
    // Shifted into bounds where it fits.
    if (r.width <= bounds.width) r.x = std::min(std::max(r.x, bounds.x), bounds.x + bounds.width - r.width);
    if (r.height <= bounds.height) r.y = std::min(std::max(r.y, bounds.y), bounds.y + bounds.height - r.height);
    return r;
  };
  // Labels are settled one after another and not moved again, so earlier ones have first pick. The
  // boxes come back in the order of the anchors.
  for (size_t i = 0; i < anchors.size() && i < sizes.size(); ++i) {
    const cv::Point a = anchors[i];
    const int w = sizes[i].width, h = sizes[i].height;
    // The preferred place is also the fallback: if no candidate is free, chosen still holds it and
    // the label may overlap.
    cv::Rect chosen = inside({a.x + 6, a.y - 6 - h, w, h});
    bool found = free(chosen);
    for (int ring = 0; ring < 6 && !found; ++ring) {
      // Each ring lies a label height and 2 pixels farther out: for a label 12 high the distances
      // are 6, 20, 34 and so on up to 76.
      const int d = 6 + ring * (h + 2);
      const cv::Rect candidates[] = {
          {a.x + d, a.y - d - h, w, h},   {a.x + d, a.y + d, w, h},         {a.x - d - w, a.y - d - h, w, h},
          {a.x - d - w, a.y + d, w, h},   {a.x + d, a.y - h / 2, w, h},     {a.x - d - w, a.y - h / 2, w, h},
          {a.x - w / 2, a.y - d - h, w, h}, {a.x - w / 2, a.y + d, w, h},
      };
      for (const cv::Rect& c : candidates) {
        const cv::Rect r = inside(c);
        if (free(r)) {
          chosen = r;
          found = true;
          break;
        }
      }
    }
    placed.push_back(chosen);
  }
  return placed;
}

}  // namespace orvo_tool
