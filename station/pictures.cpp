/*
 * Draws the pictures of a run with OpenCV: board images with their circle grids, depth frames,
 * plane residuals, a histogram and maps per sensor pixel. The drawing functions share one path:
 * make a white canvas with a title strip and room for a legend, put the data and its texts into
 * it, add the verdict band on top with with_band and hand the result to save. Maps carry a mask,
 * and pixels outside it come out grey. Texts and bars sit at fixed pixel offsets, so the title
 * strip, the legend room and those offsets must be changed together.
 */
#include "pictures.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include "capture_format.h"
#include "library_rules.h"
#include "picture_layout.h"
#include "tool_error.h"
#include "trace.h"

namespace orvo_tool {

namespace {

constexpr int kDepthScale = 16;  // a 40 x 30 frame becomes 640 x 480
constexpr int kBoardScale = 3;   // a 240 x 180 image becomes 720 x 540
using orvo::depth::kMaxDepth;
const cv::Scalar kWhite(255, 255, 255);
const cv::Scalar kBlack(0, 0, 0);
const cv::Scalar kGrey(90, 90, 90);
const cv::Scalar kRed(0, 0, 230);
const cv::Scalar kGreen(0, 170, 0);

// A canvas with a title strip on top and room for a legend below the picture.
cv::Mat make_canvas(int width, int height, const std::string& title, int top = 34, int bottom = 90) {
  // The picture goes between y = top and y = top + height. Callers write the 34 of top again when
  // they place their picture, so the two must change together.
  cv::Mat canvas(height + top + bottom, width, CV_8UC3, kWhite);
  put_text(canvas, title, {8, 23}, 0.55);
  return canvas;
}

// Blue (-1) through white (0) to red (+1).
cv::Vec3b diverging(float t) {
  t = std::max(-1.0f, std::min(1.0f, t));
  // Half way to blue, t = -0.5, gives fade 127 and the pixel (255, 127, 127) in OpenCV's blue,
  // green, red order: a light blue. The clamp above keeps the cast to uchar within 0 to 255.
  const auto fade = static_cast<uchar>(255.0f * (1.0f - std::fabs(t)));
  return t < 0 ? cv::Vec3b(255, fade, fade) : cv::Vec3b(fade, fade, 255);
}

// A horizontal colour bar from lo to hi with end labels.
void draw_colour_bar(cv::Mat& canvas, cv::Rect bar, double lo, double hi, const std::string& unit,
                     bool diverging_bar) {
  cv::Mat ramp(1, 256, CV_8UC1);
  for (int i = 0; i < 256; ++i) ramp.at<uchar>(0, i) = static_cast<uchar>(i);
  cv::Mat colours;
  if (diverging_bar) {
    colours.create(1, 256, CV_8UC3);
    for (int i = 0; i < 256; ++i) colours.at<cv::Vec3b>(0, i) = diverging(i / 127.5f - 1.0f);
  } else {
    cv::applyColorMap(ramp, colours, cv::COLORMAP_TURBO);
  }
  cv::Mat stretched;
  cv::resize(colours, stretched, bar.size(), 0, 0, cv::INTER_LINEAR);
  stretched.copyTo(canvas(bar));
  cv::rectangle(canvas, bar, kBlack, 1);
  put_text(canvas, format("%.2f", lo) + " " + unit, {bar.x, bar.y + bar.height + 16}, 0.45);
  const std::string right = format("%.2f", hi) + " " + unit;
  int baseline = 0;
  const cv::Size size = cv::getTextSize(right, cv::FONT_HERSHEY_SIMPLEX, 0.45, 1, &baseline);
  put_text(canvas, right, {bar.x + bar.width - size.width, bar.y + bar.height + 16}, 0.45);
}

// Colours values (finite, where mask is set) between lo and hi with the TURBO
// map, greys the rest, and enlarges by scale with square pixels.
cv::Mat colour_map(const cv::Mat& values, const cv::Mat& mask, double lo, double hi, int scale) {
  cv::Mat grey(values.size(), CV_8UC1, cv::Scalar(0));
  // When all values are equal the span would be 0; using 1 avoids the division by zero and gives
  // them the lowest colour.
  const double span = hi > lo ? hi - lo : 1.0;
  for (int y = 0; y < values.rows; ++y) {
    for (int x = 0; x < values.cols; ++x) {
      const double t = (values.at<float>(y, x) - lo) / span;
      grey.at<uchar>(y, x) = cv::saturate_cast<uchar>(255.0 * std::max(0.0, std::min(1.0, t)));
    }
  }
  cv::Mat coloured;
  cv::applyColorMap(grey, coloured, cv::COLORMAP_TURBO);
  // Values outside the mask have been coloured too and are overpainted here. ~mask flips bits, so
  // the mask must hold 0 or 255: a 1 would turn into 254, still count as set, and the valid pixel
  // would go grey.
  coloured.setTo(kGrey, ~mask);
  cv::Mat big;
  cv::resize(coloured, big, cv::Size(), scale, scale, cv::INTER_NEAREST);
  return big;
}

// The window outline on an enlarged depth picture placed at origin, the
// part of it inside the frame; nothing when none is (a window ratio the
// depth analysis refuses gives bounds far outside the frame).
void draw_window(cv::Mat& canvas, cv::Point origin, const DepthWindow& w, int cols, int rows,
                 const cv::Scalar& colour) {
  const int col_lo = std::max(w.col_lo, 0), row_lo = std::max(w.row_lo, 0);
  const int col_hi = std::min(w.col_hi, cols - 1), row_hi = std::min(w.row_hi, rows - 1);
  if (col_lo > col_hi || row_lo > row_hi) return;
  const int x0 = origin.x + col_lo * kDepthScale;
  const int y0 = origin.y + row_lo * kDepthScale;
  // Bounds are inclusive, so this is the last pixel of the last column: columns 10 to 29 cover x
  // 160 to 479, counted from origin.
  const int x1 = origin.x + (col_hi + 1) * kDepthScale - 1;
  const int y1 = origin.y + (row_hi + 1) * kDepthScale - 1;
  cv::rectangle(canvas, {x0, y0}, {x1, y1}, colour, 2);
}

void save(const std::string& path, const cv::Mat& canvas) { write_png(path, canvas); }

// A NaN fails the comparison and so counts as no depth, like 0.
bool valid_depth(float d) { return d > 0.0f && d <= kMaxDepth; }

}  // namespace

// at is the left end of the baseline, not the top left corner. The font must stay the one text_box
// measures with, or labels and bands placed from those sizes would not fit.
void put_text(cv::Mat& canvas, const std::string& text, cv::Point at, double scale, const cv::Scalar& colour,
              int thickness) {
  cv::putText(canvas, text, at, cv::FONT_HERSHEY_SIMPLEX, scale, colour, thickness, cv::LINE_AA);
}

cv::Mat with_band(const cv::Mat& canvas, const Band& band) {
  const BandLayout layout = band_layout(band.judged, band.pass, band.lines, canvas.cols);
  const cv::Scalar colour = !band.judged ? cv::Scalar(110, 110, 110)
                            : band.pass  ? cv::Scalar(40, 140, 40)
                                         : cv::Scalar(30, 30, 200);
  cv::Mat out(canvas.rows + layout.height, canvas.cols, CV_8UC3, colour);
  // The canvas must be CV_8UC3 like out: copyTo into a part of another type would allocate a new
  // image and leave out untouched.
  canvas.copyTo(out(cv::Rect(0, layout.height, canvas.cols, canvas.rows)));
  put_text(out, layout.word, layout.word_at, 0.8, kWhite, 2);
  for (size_t i = 0; i < layout.lines.size(); ++i) put_text(out, layout.lines[i], layout.line_at[i], 0.45, kWhite, 1);
  return out;
}

void draw_board_picture(const BoardView& view, bool symmetric, const Reprojection& reprojection,
                        const std::string& title, const Band& band, const std::string& path) {
  const cv::Mat& prepared = view.prepared;
  const int w = prepared.cols * kBoardScale;
  const int h = prepared.rows * kBoardScale;
  cv::Mat canvas = make_canvas(w, h, title, 34, 56);
  const cv::Point origin(0, 34);
  cv::Mat big;
  cv::resize(prepared, big, cv::Size(w, h), 0, 0, cv::INTER_NEAREST);
  cv::Mat big_bgr;
  cv::cvtColor(big, big_bgr, cv::COLOR_GRAY2BGR);
  // target is a view into the canvas, not a copy: what is drawn on it below appears in the canvas,
  // with coordinates counted from the picture's corner instead of the canvas's.
  cv::Mat target = canvas(cv::Rect(origin.x, origin.y, w, h));
  big_bgr.copyTo(target);
  const cv::Size pattern = symmetric ? cv::Size(5, 4) : cv::Size(3, 5);
  // Pixel centres: working pixel p covers enlarged pixels p*s .. p*s + s - 1.
  auto enlarged = [](const cv::Point2f& p) {
    // Pixel 10 covers enlarged pixels 30 to 32, and its centre goes to (10 + 0.5) * 3 - 0.5 = 31,
    // the middle one. Without the half pixels each mark would sit one pixel up and to the left.
    return cv::Point2f((p.x + 0.5f) * kBoardScale - 0.5f, (p.y + 0.5f) * kBoardScale - 0.5f);
  };
  if (view.found && view.centres.empty()) {
    // The stage found the grid, but a run that failed reports no centres.
    put_text(canvas, "grid found (no centres: the stereo run failed)", {8, origin.y + h + 21}, 0.5);
  } else if (view.found) {
    std::vector<cv::Point2f> scaled;
    for (const cv::Point2f& p : view.centres) scaled.push_back(enlarged(p));
    cv::drawChessboardCorners(target, pattern, scaled, true);
    put_text(canvas, "grid found: " + std::to_string(view.centres.size()) + " circles",
             {8, origin.y + h + 21}, 0.5, kGreen);
    // The arrows need a reprojected point for each centre, since both lists are read with the same
    // index; any other count is reported as cameras that were not calibrated.
    if (reprojection.centres.size() == view.centres.size()) {
      // The magnification is a power-of-ten step that keeps the largest
      // vector within about 45 picture pixels.
      double magnify = 1.0;
      for (double m : {1000.0, 500.0, 200.0, 100.0, 50.0, 20.0, 10.0, 5.0, 2.0}) {
        // Tried from the largest down, so the first that fits wins: an error of 0.1 px allows 100
        // (30 picture pixels), as 200 would make 60. Errors above 7.5 px fit none and keep 1.
        if (reprojection.max * m * kBoardScale <= 45.0) {
          magnify = m;
          break;
        }
      }
      const cv::Scalar kMagenta(200, 0, 200);
      for (size_t i = 0; i < view.centres.size(); ++i) {
        const cv::Point2f from = enlarged(view.centres[i]);
        // Points from the detected centre to the reprojected one. The difference is in working
        // pixels, so it is scaled by kBoardScale as well as by the magnification.
        const cv::Point2f error = reprojection.centres[i] - view.centres[i];
        const cv::Point2f to = from + error * static_cast<float>(magnify * kBoardScale);
        cv::arrowedLine(target, from, to, kMagenta, 2, cv::LINE_AA, 0, 0.3);
      }
      put_text(canvas,
               format("reprojection error rms %.3f px", reprojection.rms) +
                   format(", max %.3f px; arrows: error x %.0f", reprojection.max, magnify),
               {8, origin.y + h + 44}, 0.45, kMagenta);
    } else {
      put_text(canvas, "no reprojection: the cameras were not calibrated", {8, origin.y + h + 44}, 0.45);
    }
  } else {
    cv::rectangle(target, {0, 0}, {w - 1, h - 1}, kRed, 10);
    put_text(canvas, "grid NOT found", {8, origin.y + h + 21}, 0.5, kRed, 2);
  }
  save(path, with_band(canvas, band));
}

// Takes the window from the depth library's own function, so that the outline and the mean in the
// pictures follow the library's rule rather than a second copy of it.
DepthWindow depth_window(int width, int height, float roi_ratio) {
  const orvo::depth::CentralWindow c = orvo::depth::central_window(width, height, roi_ratio);
  DepthWindow w;
  w.col_lo = c.col_lo;
  w.col_hi = c.col_hi;
  w.row_lo = c.row_lo;
  w.row_hi = c.row_hi;
  return w;
}

void draw_depth_frame(const cv::Mat& frame, const DepthWindow& window, const std::string& title,
                      const Band& band, const std::string& path) {
  cv::Mat depth;
  frame.convertTo(depth, CV_32F);
  cv::Mat mask(depth.size(), CV_8UC1, cv::Scalar(0));
  double lo = 0, hi = 0, window_sum = 0;
  int window_count = 0;
  bool any = false;
  for (int y = 0; y < depth.rows; ++y) {
    for (int x = 0; x < depth.cols; ++x) {
      const float d = depth.at<float>(y, x);
      if (!valid_depth(d)) continue;
      mask.at<uchar>(y, x) = 255;
      // any marks the first valid pixel, which sets both ends. Starting from 0 instead would hold
      // lo at 0 and squeeze the colours of a frame that lies between, say, 900 and 1000 mm.
      lo = any ? std::min(lo, static_cast<double>(d)) : d;
      hi = any ? std::max(hi, static_cast<double>(d)) : d;
      any = true;
      if (y >= window.row_lo && y <= window.row_hi && x >= window.col_lo && x <= window.col_hi) {
        window_sum += d;
        ++window_count;
      }
    }
  }
  const int w = depth.cols * kDepthScale;
  const int h = depth.rows * kDepthScale;
  cv::Mat canvas = make_canvas(w, h, title);
  const cv::Point origin(0, 34);
  // A frame without a valid pixel gets here with lo and hi at 0 and nothing set in the mask: the
  // map is grey all over and the note below says why.
  colour_map(depth, mask, lo, hi, kDepthScale).copyTo(canvas(cv::Rect(origin.x, origin.y, w, h)));
  draw_window(canvas, origin, window, depth.cols, depth.rows, kWhite);
  // Below the picture the bar takes 8 to 22, its labels sit at 38 and the two notes at 60 and 78,
  // all within the 90 pixels of legend room.
  draw_colour_bar(canvas, cv::Rect(8, origin.y + h + 8, w / 2, 14), lo, hi, "mm", false);
  const std::string note = window_count > 0
                               ? format("window mean %.1f mm", window_sum / window_count)
                               : std::string("no valid pixel in the window");
  put_text(canvas, note + "; white frame: the window the check measures", {8, origin.y + h + 60}, 0.45);
  put_text(canvas, "one square per depth pixel (40 x 30); grey: no return (0) or beyond 5000 mm",
           {8, origin.y + h + 78}, 0.45);
  save(path, with_band(canvas, band));
}

// Returns false without saving anything when a focal length is zero or NaN, or when no pixel is
// valid, so a caller must not count on the file being there.
bool draw_plane_residuals(const cv::Mat& frame, const DepthWindow& window, const DepthIntrinsics& k,
                          const DepthPlane& plane, const std::string& title, const Band& band,
                          const std::string& path) {
  if (!(std::fabs(k.fx) > 0.0f) || !(std::fabs(k.fy) > 0.0f)) return false;
  cv::Mat depth;
  frame.convertTo(depth, CV_32F);
  cv::Mat residual(depth.size(), CV_32F, cv::Scalar(0));
  cv::Mat mask(depth.size(), CV_8UC1, cv::Scalar(0));
  double max_abs = 0;
  int valid = 0;
  for (int y = 0; y < depth.rows; ++y) {
    for (int x = 0; x < depth.cols; ++x) {
      const float d = depth.at<float>(y, x);
      if (!valid_depth(d)) continue;
      // Back-projection as the depth analysis does it: y grows upward.
      const float px = d * (static_cast<float>(x) - k.cx) / k.fx;
      const float py = d * (k.cy - static_cast<float>(y)) / k.fy;
      // The plane is z = c + a * px + b * py, so r is measured along the depth axis, not at right
      // angles to the plane. A depth of 1000 where the plane lies at 996 gives +4, behind it; with
      // a range of 8 that is t = 0.5, a light red.
      const double r = d - (plane.c + (plane.a * px + plane.b * py));
      mask.at<uchar>(y, x) = 255;
      residual.at<float>(y, x) = static_cast<float>(r);
      ++valid;
      if (y >= window.row_lo && y <= window.row_hi && x >= window.col_lo && x <= window.col_hi) {
        // Only the window sets the colour scale, so that one stray pixel at the edge of the frame
        // cannot wash out the residuals inside it.
        max_abs = std::max(max_abs, std::fabs(r));
      }
    }
  }
  if (valid == 0) return false;
  // The colour scale spans the window's residuals (at least +-1 mm); pixels
  // beyond it outside the window saturate.
  const double range = std::max(1.0, max_abs);
  const int w = depth.cols * kDepthScale;
  const int h = depth.rows * kDepthScale;
  cv::Mat canvas = make_canvas(w, h, title);
  const cv::Point origin(0, 34);
  cv::Mat small(depth.size(), CV_8UC3);
  for (int y = 0; y < depth.rows; ++y) {
    for (int x = 0; x < depth.cols; ++x) {
      small.at<cv::Vec3b>(y, x) = mask.at<uchar>(y, x)
                                      ? diverging(static_cast<float>(residual.at<float>(y, x) / range))
                                      : cv::Vec3b(90, 90, 90);
    }
  }
  cv::Mat big;
  cv::resize(small, big, cv::Size(w, h), 0, 0, cv::INTER_NEAREST);
  big.copyTo(canvas(cv::Rect(origin.x, origin.y, w, h)));
  draw_window(canvas, origin, window, depth.cols, depth.rows, kBlack);
  draw_colour_bar(canvas, cv::Rect(8, origin.y + h + 8, w / 2, 14), -range, range, "mm", true);
  put_text(canvas, "depth minus the library's fitted plane; red: behind it, blue: in front",
           {8, origin.y + h + 60}, 0.45);
  put_text(canvas, "black frame: the window the check measures; grey: no valid depth",
           {8, origin.y + h + 78}, 0.45);
  save(path, with_band(canvas, band));
  return true;
}

void draw_waveform(const float* wave, int count, double bin_mm, const std::string& title,
                   const Band& band, const std::string& path) {
  const int w = 640, h = 360;
  cv::Mat canvas = make_canvas(w, h, title, 34, 64);
  const cv::Rect plot(74, 44, w - 94, h - 30);
  float lo = 0.0f, hi = 0.0f;
  int peak = 0;
  for (int i = 0; i < count; ++i) {
    if (!std::isfinite(wave[i])) continue;
    lo = std::min(lo, wave[i]);
    if (wave[i] > hi) {
      hi = wave[i];
      peak = i;
    }
  }
  if (hi <= lo) hi = lo + 1.0f;
  // The vertical axis from one round tick to another, a little above the peak.
  const Axis y_axis = round_axis(lo, hi + 0.08 * (hi - lo), 6);
  // From here on lo and top are the axis ends that to_px scales by, while hi stays the peak itself
  // for the text at the end.
  lo = static_cast<float>(y_axis.lo);
  const float top = static_cast<float>(y_axis.hi);
  auto to_px = [&](int i, float v) {
    // The first bin lies on the left edge of the plot and the last on the right; a single bin goes
    // in the middle, as count - 1 would be 0.
    const double x = plot.x + plot.width * (count > 1 ? static_cast<double>(i) / (count - 1) : 0.5);
    // Picture y grows downward, hence 1 minus the fraction: on an axis of 0 to 150 a value of 75
    // lands at 44 + 330 * 0.5 = 209. A value that is not finite is drawn on the bottom edge.
    const double y = plot.y + plot.height * (1.0 - (std::isfinite(v) ? (v - lo) / (top - lo) : 0.0));
    return cv::Point(static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y)));
  };
  cv::rectangle(canvas, plot, kBlack, 1);
  const int below = plot.y + plot.height;
  for (int i = 0; i < count; i += 5) {
    const cv::Point p = to_px(i, lo);
    cv::line(canvas, {p.x, below}, {p.x, below + 5}, kBlack, 1);
    put_text(canvas, std::to_string(i), {p.x - 6, below + 18}, 0.4);
    // Bin i stands for the distance (i + 1) * bin_mm: with bins of 10 mm, bin 5 is labelled 60.
    // The peak text below uses the same rule.
    put_text(canvas, format("%.0f", (i + 1) * bin_mm), {p.x - 10, below + 34}, 0.38, kGrey);
  }
  put_text(canvas, "bin", {8, below + 18}, 0.42);
  put_text(canvas, "mm", {8, below + 34}, 0.42, kGrey);
  put_text(canvas, format("histogram bin (one bin = %.1f mm; grey: distance of the bin)", bin_mm),
           {plot.x, below + 54}, 0.42);
  for (double v : y_axis.ticks) {
    const cv::Point p = to_px(0, static_cast<float>(v));
    cv::line(canvas, {plot.x - 5, p.y}, {plot.x, p.y}, kBlack, 1);
    const std::string label = tick_text(v, y_axis.step);
    put_text(canvas, label, {plot.x - 9 - text_box(label, {0, 0}, 0.38, 1).width, p.y + 4}, 0.38);
  }
  // The y axis: normalised counts, written upward beside the axis.
  const std::string y_label = "counts per bin (normalised to 60000)";
  int baseline = 0;
  const cv::Size label = cv::getTextSize(y_label, cv::FONT_HERSHEY_SIMPLEX, 0.42, 1, &baseline);
  // putText cannot write upward, so the label is drawn on a strip of its own and the strip is
  // turned.
  cv::Mat strip(label.height + baseline + 4, label.width + 4, CV_8UC3, kWhite);
  put_text(strip, y_label, {2, label.height + 1}, 0.42);
  cv::Mat rotated;
  cv::rotate(strip, rotated, cv::ROTATE_90_COUNTERCLOCKWISE);
  const int label_y = std::max(0, plot.y + (plot.height - rotated.rows) / 2);
  // A strip that would run past the canvas is left out, since OpenCV throws on a part that lies
  // outside the image.
  if (label_y + rotated.rows <= canvas.rows) rotated.copyTo(canvas(cv::Rect(4, label_y, rotated.cols, rotated.rows)));
  // Without negative values the bottom edge is already zero and needs no line.
  if (lo < 0.0f) cv::line(canvas, to_px(0, 0.0f), to_px(count - 1, 0.0f), kGrey, 1);
  for (int i = 1; i < count; ++i) cv::line(canvas, to_px(i - 1, wave[i - 1]), to_px(i, wave[i]), kRed, 2, cv::LINE_AA);
  for (int i = 0; i < count; ++i) cv::circle(canvas, to_px(i, wave[i]), 3, kBlack, cv::FILLED, cv::LINE_AA);
  put_text(canvas, "peak " + format("%.1f", hi) + " at bin " + std::to_string(peak) +
                       format(" (%.0f mm)", (peak + 1) * bin_mm),
           {plot.x + plot.width - 250, plot.y + 18}, 0.45);
  save(path, with_band(canvas, band));
}

void draw_offset_heatmap(const float* offsets, double bin_mm, const std::string& title, const Band& band,
                         const std::string& path) {
  // offsets must point to 40 * 30 = 1200 floats, row after row from the top left: entry 41 is row
  // 1, column 1. A bare pointer carries no length, so the caller answers for it.
  constexpr int kCols = 40, kRows = 30;
  cv::Mat values(kRows, kCols, CV_32F);
  cv::Mat mask(kRows, kCols, CV_8UC1, cv::Scalar(0));
  double lo = 0, hi = 0;
  bool any = false;
  for (int j = 0; j < kCols * kRows; ++j) {
    const float v = offsets[j];
    values.at<float>(j / kCols, j % kCols) = v;
    if (!std::isfinite(v)) continue;
    mask.at<uchar>(j / kCols, j % kCols) = 255;
    lo = any ? std::min(lo, static_cast<double>(v)) : v;
    hi = any ? std::max(hi, static_cast<double>(v)) : v;
    any = true;
  }
  const int w = kCols * kDepthScale, h = kRows * kDepthScale;
  cv::Mat canvas = make_canvas(w, h, title, 34, 92);
  const cv::Point origin(0, 34);
  colour_map(values, mask, lo, hi, kDepthScale).copyTo(canvas(cv::Rect(origin.x, origin.y, w, h)));
  const cv::Rect bar(8, origin.y + h + 8, w / 2, 14);
  draw_colour_bar(canvas, bar, lo, hi, "bins", false);
  // A second row under the bar's own labels gives the same ends in mm: 2.5 bins of 10 mm read "=
  // 25.0 mm".
  put_text(canvas, format("= %.1f mm", lo * bin_mm), {bar.x, bar.y + bar.height + 34}, 0.45, kGrey);
  const std::string right = format("= %.1f mm", hi * bin_mm);
  int baseline = 0;
  const cv::Size size = cv::getTextSize(right, cv::FONT_HERSHEY_SIMPLEX, 0.45, 1, &baseline);
  put_text(canvas, right, {bar.x + bar.width - size.width, bar.y + bar.height + 34}, 0.45, kGrey);
  put_text(canvas, "one square per sensor pixel (40 x 30, first pixel top left); grey: not a number",
           {8, origin.y + h + 80}, 0.42);
  save(path, with_band(canvas, band));
}

}  // namespace orvo_tool

namespace orvo_tool {

// The cells of a registration map that hold a sigma: a ToF pixel that lands
// on no RGB pixel is marked negative (and not a number is not a value).
cv::Mat registration_cells(const cv::Mat& sigma) {
  cv::Mat mask(sigma.size(), CV_8UC1, cv::Scalar(0));
  for (int y = 0; y < sigma.rows; ++y)
    for (int x = 0; x < sigma.cols; ++x)
      if (std::isfinite(sigma.at<float>(y, x)) && sigma.at<float>(y, x) >= 0.0f) mask.at<uchar>(y, x) = 255;
  return mask;
}

void draw_registration_sigma(const std::vector<RegistrationPanel>& panels, const Band& band, const std::string& path) {
  constexpr int kScale = 8;  // a 40 x 30 map becomes 320 x 240
  constexpr int kGap = 24;
  int map_w = 0, map_h = 0;
  for (const RegistrationPanel& p : panels) {
    map_w = std::max(map_w, p.sigma.cols * kScale);
    map_h = std::max(map_h, p.sigma.rows * kScale);
  }
  const int count = std::max<int>(1, static_cast<int>(panels.size()));
  // Two maps of 320 need 2 * 320 + 24 = 664 pixels; a single one gets 640, which leaves room for
  // the title and the notes.
  const int w = std::max(640, count * map_w + (count - 1) * kGap);
  cv::Mat canvas = make_canvas(w, map_h + 24, "stereo: registration uncertainty (1 sigma, RGB pixels)", 34, 138);
  const int top = 34 + 20;
  for (size_t i = 0; i < panels.size(); ++i) {
    const RegistrationPanel& p = panels[i];
    const int x0 = static_cast<int>(i) * (map_w + kGap);
    // Each map on its own scale from 0 to its largest value: the near
    // distance's corners can be a hundred times the far distance's.
    const cv::Mat mask = registration_cells(p.sigma);
    double hi = 0.0;
    // A map with no valid cell keeps hi at 0 and comes out grey.
    if (cv::countNonZero(mask) > 0) cv::minMaxLoc(p.sigma, nullptr, &hi, nullptr, nullptr, mask);
    const cv::Mat map = colour_map(p.sigma, mask, 0.0, hi, kScale);
    map.copyTo(canvas(cv::Rect(x0, top, map.cols, map.rows)));
    // The centre pixel, whose value the report gives beside the maximum.
    const cv::Point centre(x0 + p.centre_col * kScale + kScale / 2, top + p.centre_row * kScale + kScale / 2);
    // The thick white cross under the thin black one gives it a light rim, so that it shows on
    // dark and light colours alike.
    cv::drawMarker(canvas, centre, kWhite, cv::MARKER_CROSS, 14, 3);
    cv::drawMarker(canvas, centre, kBlack, cv::MARKER_CROSS, 12, 1);
    // The label over its map, made smaller where it would run past the map.
    double label_scale = 0.45;
    int baseline = 0;
    // The scale goes no lower than about 0.3; a label still too wide at that size runs past its
    // map.
    while (label_scale > 0.3 &&
           cv::getTextSize(p.label, cv::FONT_HERSHEY_SIMPLEX, label_scale, 1, &baseline).width > map_w - 4) {
      label_scale -= 0.01;
    }
    put_text(canvas, p.label, {x0 + 2, top - 6}, label_scale);
    draw_colour_bar(canvas, cv::Rect(x0 + 8, top + map_h + 10, map_w - 16, 14), 0.0, hi, "RGB px", false);
  }
  // The notes start 66 below the maps: 10 of gap, 14 of bar and 42 for the bar's labels. The last
  // note lies 120 below the maps and the canvas ends at 142, so another line of 18 would just fit.
  const int text_y = top + map_h + 10 + 14 + 42;
  put_text(canvas, "1 sigma of the RGB pixel each ToF pixel maps onto, in pixels of the RGB camera's 240 x 180",
           {8, text_y}, 0.42);
  put_text(canvas, "working image, along its least certain direction; one square per ToF depth pixel (40 x 30,",
           {8, text_y + 18}, 0.42);
  put_text(canvas, "first pixel top left); each map on its own colour scale; cross: the centre pixel",
           {8, text_y + 36}, 0.42);
  put_text(canvas, "grey: the ToF pixel lands outside the RGB image (no RGB pixel, left out of the maximum)",
           {8, text_y + 54}, 0.42);
  save(path, with_band(canvas, band));
}

}  // namespace orvo_tool
