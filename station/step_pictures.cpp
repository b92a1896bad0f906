/*
 * Draws the PNG pictures of one finished station step and lists their file names in the step's
 * result. The entry point at the end picks the drawing function by stage; each one turns the
 * stage's diagnostics into lines of text, builds a verdict band from the step's checks with
 * band_of, and hands both to a drawing routine. The view error bars and the board poses are
 * composed here on their own canvases, while the other pictures go to helpers from the included
 * headers. The step's checks, figures and verdict must be complete beforehand, because the bands
 * quote them; only its picture list is changed here.
 */
#include "step_pictures.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include "library_rules.h"
#include "picture_layout.h"
#include "pictures.h"
#include "trace.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace orvo_tool {

namespace {

using orvo::stereo::kWorkHeight;  // the stereo stage's working image
using orvo::stereo::kWorkWidth;

const cv::Scalar kWhite(255, 255, 255);
const cv::Scalar kBlack(0, 0, 0);
const cv::Scalar kGrey(150, 150, 150);
// One colour per board pose (BGR).
const cv::Scalar kPoseColours[] = {{200, 90, 0}, {0, 140, 255}, {40, 160, 40}, {60, 40, 220}, {160, 60, 160}};

// Returns the first check of that name, or null when the step has none. The pointer goes into
// step.checks, so it holds only while that vector is left unchanged.
const Check* find_check(const StepResult& step, const std::string& name) {
  for (const Check& c : step.checks) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

std::string step_line(const StepResult& step) {
  return "step " + step.name + ": " + (step.pass ? "PASS" : "FAIL") + " - " + step.verdict;
}

// A band from the checks a picture shows: PASS when each of them passes and
// the step itself passed (a step that failed for a reason of its own, such as
// a frame count, is never shown green), NOT JUDGED when none of them is
// judged; then the step's own result.
Band band_of(const StepResult& step, const std::vector<const Check*>& checks,
             const std::vector<std::string>& extra) {
  Band band;
  band.pass = true;
  // With an empty list the band counts as judged and shows the step's own result. A list that
  // holds nothing but null pointers is not empty, so it ends as not judged.
  bool any_judged = checks.empty();
  for (const Check* c : checks) {
    // A null stands for a check the step did not make: it adds no line and does not count as
    // judged.
    if (c == nullptr) continue;
    band.lines.push_back(check_label(*c));
    // An unjudged check still gets its line above, but its pass flag must not colour the band.
    if (c->judged) {
      any_judged = true;
      band.pass = band.pass && c->pass;
    }
  }
  band.pass = band.pass && step.pass;
  band.judged = any_judged;
  for (const std::string& e : extra) band.lines.push_back(e);
  band.lines.push_back(step_line(step));
  return band;
}

// Bars of the per-view RMS, RGB and IR side by side for each pair.
void draw_view_errors(const CameraViews& rgb, const CameraViews& ir, const Band& band, const std::string& path) {
  const int w = 640, h = 360;
  // The canvas is 454 rows high and the plot ends at row 370 (50 + 320), which leaves 84 rows for
  // the pair labels, the legend and the footnote.
  cv::Mat canvas(h + 34 + 60, w, CV_8UC3, kWhite);
  put_text(canvas, "stereo: reprojection error of each board view (calibrated model)", {8, 23}, 0.55);
  const cv::Rect plot(74, 50, w - 94, h - 40);
  double top = 0;
  for (const CameraViews* c : {&rgb, &ir}) {
    // A view without a fit counts as 0, so whatever its rms holds cannot stretch the axis.
    for (const ViewFit& f : c->fits) top = std::max(top, f.ok ? f.rms : 0.0);
    if (std::isfinite(c->rms_all)) top = std::max(top, c->rms_all);
  }
  // Ticks at round numbers, the top one above the largest bar.
  const Axis y_axis = round_axis(0.0, std::max(top * 1.1, 1e-4), 6);
  // The range asked for is at least 1e-4, so that the axis keeps a length when no view was fitted;
  // y_of divides by it.
  const double axis = y_axis.hi;
  cv::rectangle(canvas, plot, kBlack, 1);
  // Image rows grow downwards, so a value is measured up from the plot's bottom edge. With the
  // axis ending at 0.4, a value of 0.1 is 80 of the 320 rows and lands on row 370 - 80 = 290.
  auto y_of = [&](double v) { return plot.y + plot.height - static_cast<int>(std::lround(plot.height * v / axis)); };
  for (double v : y_axis.ticks) {
    cv::line(canvas, {plot.x - 5, y_of(v)}, {plot.x, y_of(v)}, kBlack, 1);
    const std::string label = tick_text(v, y_axis.step);
    // The measured text width is subtracted so that labels of different lengths all end 9 pixels
    // left of the plot.
    put_text(canvas, label, {plot.x - 9 - text_box(label, {0, 0}, 0.38, 1).width, y_of(v) + 4}, 0.38);
  }
  put_text(canvas, "px", {plot.x - 30, plot.y - 8}, 0.42);
  const cv::Scalar rgb_colour(200, 120, 30), ir_colour(40, 40, 200);
  // The two cameras may hold different numbers of fits; the longer list sets the number of groups,
  // and the shorter one leaves gaps.
  const size_t pairs = std::max(rgb.fits.size(), ir.fits.size());
  // Five pairs give groups of 546 / 5 = 109 pixels: the bars start 21 and 53 pixels into the
  // group, 32 apart, and 24 pixels stay free before the next group. The test avoids a division by
  // zero when there are no pairs.
  const int group = pairs > 0 ? plot.width / static_cast<int>(pairs) : plot.width;
  for (size_t d = 0; d < pairs; ++d) {
    const int x0 = plot.x + group * static_cast<int>(d) + group / 5;
    const int bar = group * 3 / 10;
    int k = 0;
    for (const CameraViews* c : {&rgb, &ir}) {
      const int x = x0 + k * bar;
      const cv::Scalar colour = k == 0 ? rgb_colour : ir_colour;
      // Counted before the continue statements below, so that the IR bar keeps its place and
      // colour when the RGB one is missing.
      ++k;
      if (d >= c->fits.size()) continue;
      const ViewFit& f = c->fits[d];
      if (!f.ok) {
        // "lost" means the grid was not found, "n/a" that it was found but the view has no fit.
        // Only fits was checked against d, so views must be at least as long.
        put_text(canvas, c->views[d].found ? "n/a" : "lost", {x + 2, plot.y + plot.height - 6}, 0.4, kBlack);
        continue;
      }
      cv::rectangle(canvas, {x, y_of(f.rms)}, {x + bar - 4, plot.y + plot.height}, colour, cv::FILLED);
      put_text(canvas, format("%.3f", f.rms), {x - 2, y_of(f.rms) - 4}, 0.35);
    }
    put_text(canvas, "pair " + std::to_string(d), {plot.x + group * static_cast<int>(d) + group / 2 - 24,
                                                   plot.y + plot.height + 18},
             0.42);
  }
  // The RMS over all views, per camera, as a dashed line.
  int k = 0;
  for (const CameraViews* c : {&rgb, &ir}) {
    // k advances before the finite test, so the IR line keeps its colour even when the RGB camera
    // has no overall RMS.
    const cv::Scalar colour = k++ == 0 ? rgb_colour : ir_colour;
    if (!std::isfinite(c->rms_all)) continue;
    const int y = y_of(c->rms_all);
    // Dashes of 6 pixels with gaps of 6; the minimum keeps the last one inside the plot.
    for (int x = plot.x; x < plot.x + plot.width; x += 12) cv::line(canvas, {x, y}, {std::min(x + 6, plot.x + plot.width), y}, colour, 1);
  }
  const int legend = plot.y + plot.height + 40;
  cv::rectangle(canvas, {plot.x, legend - 10}, {plot.x + 14, legend}, rgb_colour, cv::FILLED);
  put_text(canvas, format("RGB camera (dashed: all views, %.3f px)", rgb.rms_all), {plot.x + 20, legend}, 0.42);
  cv::rectangle(canvas, {plot.x + 310, legend - 10}, {plot.x + 324, legend}, ir_colour, cv::FILLED);
  put_text(canvas, format("IR camera (%.3f px)", ir.rms_all), {plot.x + 330, legend}, 0.42);
  put_text(canvas, "RMS distance between detected and predicted circle centres, pixels of the 240 x 180 image",
           {8, legend + 20}, 0.4);
  write_png(path, with_band(canvas, band));
}

// The board poses seen from above (x right, z forward) and from the side
// (z forward, y down), in the RGB camera's coordinates.
void draw_board_poses(const std::vector<ViewFit>& fits, const std::vector<cv::Point3f>& object,
                      const Orvo_Calib_CameraBlock& camera, const Band& band, const std::string& path) {
  const int panel = 400, h = 400;
  cv::Mat canvas(h + 34 + 70, 2 * panel, CV_8UC3, kWhite);
  put_text(canvas, "stereo: the five board poses relative to the RGB camera (mm)", {8, 23}, 0.55);
  // The board's outline: the corner centres of the grid.
  cv::Point3f lo = object.empty() ? cv::Point3f() : object[0], hi = lo;
  // Takes the smallest rectangle around the circle centres in the board's own plane, z = 0. With
  // no object points all four corners fall on the origin.
  for (const cv::Point3f& p : object) {
    lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), 0.0f};
    hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), 0.0f};
  }
  const std::vector<cv::Point3d> corners = {{lo.x, lo.y, 0}, {hi.x, lo.y, 0}, {hi.x, hi.y, 0}, {lo.x, hi.y, 0}};
  std::vector<std::vector<cv::Point3d>> boards;
  // Starting at 1 rather than 0 keeps both axis ranges above zero when no view was fitted; to_px
  // divides by them.
  double zmax = 1.0, spread = 1.0;
  for (const ViewFit& f : fits) {
    std::vector<cv::Point3d> b;
    if (f.ok) {
      cv::Matx33d r;
      // The fit holds its rotation as a Rodrigues vector. As a matrix it takes a board corner into
      // the RGB camera's coordinates as r * corner + tvec.
      cv::Rodrigues(f.rvec, r);
      for (const cv::Point3d& c : corners) {
        const cv::Vec3d p = r * cv::Vec3d(c.x, c.y, c.z) + f.tvec;
        b.emplace_back(p[0], p[1], p[2]);
        zmax = std::max(zmax, p[2]);
        spread = std::max({spread, std::fabs(p[0]), std::fabs(p[1])});
      }
    }
    // A view without a fit adds an empty board, so that the index stays the pair number, which
    // also picks the colour.
    boards.push_back(b);
  }
  // Both axes end at round ticks; the vertical one is symmetric about the camera axis.
  const Axis z_axis = round_axis(0.0, zmax * 1.15, 6);
  const double range_z = z_axis.hi;
  // The half range is never less than 0.3 of the depth range, so boards close to the axis are not
  // blown up. With range_z at 1000 and a spread of 150, the larger of 180 and 300 is taken, so
  // 300.
  const Axis xy_half = round_axis(0.0, std::max(spread * 1.2, range_z * 0.3), 3);
  const double range_xy = xy_half.hi;
  // Panel p: horizontal axis z from 0 to range_z, vertical axis x (top view) or y (side view).
  for (int p = 0; p < 2; ++p) {
    const cv::Rect area(p * panel + 50, 50, panel - 70, h - 60);
    cv::rectangle(canvas, area, kBlack, 1);
    // Zero on the vertical axis falls on the middle of the area and positive values go down, in
    // both panels. With range_xy at 300, v = 150 gives 0.5 + 0.25 = 0.75 of the 340 rows, so 255
    // rows below the top.
    auto to_px = [&](double z, double v) {
      return cv::Point(area.x + static_cast<int>(std::lround(area.width * z / range_z)),
                       area.y + static_cast<int>(std::lround(area.height * (0.5 + 0.5 * v / range_xy))));
    };
    put_text(canvas, p == 0 ? "seen from above" : "seen from the side", {area.x + 90, area.y - 8}, 0.45);
    for (double z : z_axis.ticks) {
      const cv::Point at = to_px(z, range_xy);
      cv::line(canvas, {at.x, area.y + area.height}, {at.x, area.y + area.height + 5}, kBlack, 1);
      const std::string label = tick_text(z, z_axis.step);
      put_text(canvas, label, {at.x - text_box(label, {0, 0}, 0.36, 1).width / 2, area.y + area.height + 18}, 0.36);
    }
    std::vector<double> xy_ticks;
    for (double v : xy_half.ticks) {
      xy_ticks.push_back(v);
      // xy_half covers only the positive half, so each tick is mirrored; zero is its own mirror
      // and is added once.
      if (v > 0) xy_ticks.push_back(-v);
    }
    for (double v : xy_ticks) {
      const cv::Point at = to_px(0, v);
      cv::line(canvas, {area.x - 5, at.y}, {area.x, at.y}, kBlack, 1);
      const std::string label = tick_text(v, xy_half.step);
      put_text(canvas, label, {area.x - 8 - text_box(label, {0, 0}, 0.36, 1).width, at.y + 4}, 0.36);
    }
    put_text(canvas, "z (mm)", {area.x + area.width - 50, area.y + area.height + 34}, 0.4);
    put_text(canvas, p == 0 ? "x (mm)" : "y (mm)", {p * panel + 8, area.y - 8}, 0.4);
    // A view onto the same pixels, not a copy: what is drawn here shows on the canvas but is cut
    // off at the area's border. Its origin is the area's corner, hence the subtraction of
    // area.tl() below.
    cv::Mat clipped = canvas(area);
    // The camera's field of view at the working image's edges.
    const double fx = camera.fIntrinsic[0], fy = camera.fIntrinsic[1], cx = camera.fIntrinsic[2], cy = camera.fIntrinsic[3];
    // Without positive focal lengths the divisions below have no meaning, and the field of view is
    // left out.
    if (fx > 0 && fy > 0) {
      // A ray through image column u has the slope x / z = (u - cx) / fx, and rows work likewise
      // with cy and fy. With cx = 120 and fx = 200, the edges of a 240 pixel wide image give -0.6
      // and 0.6, so at z = 1000 the lines are 600 to either side.
      const double e0 = p == 0 ? (0 - cx) / fx : (0 - cy) / fy;
      const double e1 = p == 0 ? (kWorkWidth - cx) / fx : (kWorkHeight - cy) / fy;
      for (double e : {e0, e1}) {
        cv::line(clipped, to_px(0, 0) - area.tl(), to_px(range_z, e * range_z) - area.tl(), kGrey, 1, cv::LINE_AA);
      }
    }
    // The camera sits at the origin, on the area's left edge. It is drawn on the whole canvas
    // because the clipped view would cut off half the dot.
    cv::circle(canvas, to_px(0, 0), 5, kBlack, cv::FILLED);
    // Each board's number beside its middle, placed so that no number covers another.
    std::vector<cv::Point> anchors;
    std::vector<cv::Size> sizes;
    // The pair number behind each anchor. Boards without a fit are skipped, so a position in
    // anchors is not a pair number; the boxes must come back in the order of the anchors.
    std::vector<size_t> labelled;
    for (size_t d = 0; d < boards.size(); ++d) {
      const std::vector<cv::Point3d>& b = boards[d];
      if (b.empty()) continue;
      std::vector<cv::Point> outline;
      for (const cv::Point3d& c : b) outline.push_back(to_px(c.z, p == 0 ? c.x : c.y) - area.tl());
      const cv::Scalar& colour = kPoseColours[d % 5];
      cv::polylines(clipped, outline, true, colour, 2, cv::LINE_AA);
      cv::Point mid(0, 0);
      for (const cv::Point& o : outline) mid += o;
      // The outline has exactly four corners, so their sum divided by 4 is the board's middle.
      anchors.push_back(mid / 4);
      sizes.push_back(text_box(std::to_string(d), {0, 0}, 0.45, 2).size());
      labelled.push_back(d);
    }
    const std::vector<cv::Rect> boxes = place_labels(anchors, sizes, cv::Rect(0, 0, area.width, area.height));
    for (size_t i = 0; i < boxes.size(); ++i) {
      const int baseline = text_box("0", {0, 0}, 0.45, 2).br().y;  // below the baseline
      // The text is positioned by its baseline, while the box reaches down to the lowest pixel;
      // the part below the baseline is taken off so that the number fills its box.
      put_text(clipped, std::to_string(labelled[i]), {boxes[i].x, boxes[i].y + boxes[i].height - baseline}, 0.45,
               kPoseColours[labelled[i] % 5], 2);
    }
  }
  std::string legend = "board ";
  int x = 8;
  for (size_t d = 0; d < fits.size(); ++d) {
    const std::string text = "pair " + std::to_string(d) +
                             (fits[d].ok ? format(": %.0f deg", board_tilt_deg(fits[d].rvec)) : std::string(": -"));
    put_text(canvas, text, {x, h + 34 + 16}, 0.42, kPoseColours[d % 5], 1);
    x += 130;
  }
  put_text(canvas, "each board drawn through its corner circles, in the RGB camera's coordinates (x right, y down,",
           {8, h + 34 + 36}, 0.4);
  put_text(canvas, "z forward); grey: the camera's field of view; degrees: tilt of the board against the camera axis",
           {8, h + 34 + 54}, 0.4);
  write_png(path, with_band(canvas, band));
}

// ---- Stereo --------------------------------------------------------------

// The registration uncertainty maps at the depth-check distances.
void registration_picture(const StereoDiagnostics& in, StepResult& step, const std::string& pictures_dir,
                          const std::string& prefix) {
  if (in.registration.empty()) return;
  std::vector<RegistrationPanel> panels;
  std::vector<std::string> lines;
  for (const RegistrationMap& m : in.registration) {
    RegistrationPanel p;
    p.sigma = m.sigma;
    // The middle pixel of the map; integer division picks the one right of and below the centre
    // when a size is even.
    p.centre_col = ORVO_REGISTRATION_WIDTH / 2;
    p.centre_row = ORVO_REGISTRATION_HEIGHT / 2;
    p.label = format("at %.0f mm: ", m.distance_mm) + "max " + sigma_string(m.max) + " px, centre " +
              sigma_string(m.centre) + " px";
    // Has to come before the move below, which takes the label away with the panel.
    lines.push_back("registration 1 sigma " + p.label);
    panels.push_back(std::move(p));
  }
  const Check* limit = find_check(step, "registration sigma");
  if (limit == nullptr) lines.push_back("no limit is set (--max-registration-sigma)");
  const std::string file = prefix + "_registration_sigma.png";
  // Without a limit the list must be empty, not hold a null: band_of then shows the step's own
  // result, where a lone null would give a band that is not judged.
  const std::vector<const Check*> checks = limit != nullptr ? std::vector<const Check*>{limit} : std::vector<const Check*>();
  draw_registration_sigma(panels, band_of(step, checks, lines), (fs::path(pictures_dir) / file).string());
  step.pictures.push_back(file);
}

// The pictures of the single views are drawn even when the calibration failed, to show which grid
// was lost; the others need the calibrated model. Names are appended in drawing order: the RGB and
// IR image of each pair, the registration maps if there are any, the view errors, then the board
// poses.
void stereo_pictures(const StereoDiagnostics& in, StepResult& step, const std::string& pictures_dir,
                     const std::string& prefix) {
  const CameraViews& rgb = in.rgb;
  const CameraViews& ir = in.ir;
  const bool symmetric = in.symmetric;
  const bool calibrated = in.calibrated;
  const std::vector<cv::Point3f>& object = in.object;

  const fs::path dir(pictures_dir);
  for (size_t d = 0; d < rgb.views.size(); ++d) {
    for (int k = 0; k < 2; ++k) {
      const CameraViews& c = k == 0 ? rgb : ir;
      if (d >= c.views.size()) continue;
      const BoardView& view = c.views[d];
      // Only views was checked against d, so fits must hold an entry for every view, including
      // those that were not fitted.
      const ViewFit& fit = c.fits[d];
      Reprojection r;
      if (fit.ok) r = {fit.predicted, fit.rms, fit.max};
      const std::string cam = k == 0 ? "RGB" : "IR";
      const std::string file = prefix + "_pair" + std::to_string(d) + (k == 0 ? "_rgb" : "_ir") + ".png";
      std::vector<std::string> lines;
      lines.push_back(!view.found            ? "grid NOT found: the stage needs the full grid in all ten images"
                      : view.centres.empty() ? "grid found by the stage (it reports no centres for a run that failed)"
                                             : "grid found: " + std::to_string(view.centres.size()) + " of " +
                                                   std::to_string(object.size()) +
                                                   " circles (all ten images need the full grid)");
      if (fit.ok) {
        lines.push_back(format("this view: reprojection rms %.3f px", fit.rms) + format(", max %.3f px; ", fit.max) +
                        cam + format(" over all views %.3f px (no limit is set)", c.rms_all));
      }
      Band band = band_of(step, {}, lines);
      // No check is passed in, so band_of knows only the step's result. The view's own state is
      // added here, so that an image without its grid is never shown as passed.
      band.pass = step.pass && view.found;
      draw_board_picture(view, symmetric, r, "stereo pair " + std::to_string(d) + ", " + cam +
                                                 " image at the stage's 240 x 180 working size, shown 3x",
                         band, (dir / file).string());
      step.pictures.push_back(file);
    }
  }
  if (!calibrated) return;
  registration_picture(in, step, pictures_dir, prefix);
  {
    std::vector<std::string> lines;
    for (int k = 0; k < 2; ++k) {
      const CameraViews& c = k == 0 ? rgb : ir;
      size_t worst = 0;
      for (size_t d = 0; d < c.fits.size(); ++d) {
        if (c.fits[d].ok && c.fits[d].rms > c.fits[worst].rms) worst = d;
      }
      // Each format call takes a single number, so the line is joined from pieces, and the pair
      // index becomes a double to suit %.0f. A camera without fits gets no worst pair, because
      // fits[worst] would not exist.
      lines.push_back(std::string(k == 0 ? "RGB" : "IR") + format(": all views %.3f px", c.rms_all) +
                      (c.fits.empty() ? std::string()
                                      : format(", worst pair %.0f", static_cast<double>(worst)) +
                                            format(" at %.3f px; no limit is set", c.fits[worst].rms)));
    }
    const std::string file = prefix + "_view_errors.png";
    draw_view_errors(rgb, ir, band_of(step, {}, lines), (dir / file).string());
    step.pictures.push_back(file);
  }
  {
    // Each range starts inside out, low end high and high end low, so that the first fitted view
    // sets both ends.
    double tilt_lo = 180, tilt_hi = 0, dist_lo = 1e30, dist_hi = 0;
    for (const ViewFit& v : rgb.fits) {
      if (!v.ok) continue;
      tilt_lo = std::min(tilt_lo, board_tilt_deg(v.rvec));
      tilt_hi = std::max(tilt_hi, board_tilt_deg(v.rvec));
      // The length of tvec is the distance from the camera to the origin of the board's
      // coordinates, which need not be the middle of the board.
      dist_lo = std::min(dist_lo, cv::norm(v.tvec));
      dist_hi = std::max(dist_hi, cv::norm(v.tvec));
    }
    const std::string line = format("board tilt against the RGB axis %.1f", tilt_lo) + format(" to %.1f deg", tilt_hi) +
                             format(", distance %.0f", dist_lo) + format(" to %.0f mm", dist_hi);
    const std::string file = prefix + "_board_poses.png";
    // Only the RGB fits are used, as the picture is drawn in that camera's coordinates.
    draw_board_poses(rgb.fits, object, in.rgb_camera, band_of(step, {}, {line}), (dir / file).string());
    step.pictures.push_back(file);
  }
}

// ---- Crosstalk -------------------------------------------------------------

void crosstalk_pictures(const CrosstalkDiagnostics& in, StepResult& step, const std::string& pictures_dir,
                        const std::string& prefix) {
  const uint32_t bin_size = in.bin_size;
  if (!in.calibrated) return;
  const Orvo_Calib_CrosstalkResult& x = in.result;
  // The stage's results count in time bins; this factor turns them into millimetres for the axes
  // and texts.
  const double bin_mm = orvo::xtalk::bin_width_mm(bin_size);  // the crosstalk stage's bin width
  const std::string bins = std::to_string(bin_size) + " ps bins";
  // Both pictures carry this one check. If the step did not make it, the pointer is null and their
  // bands read as not judged.
  const Check* spread = find_check(step, "pixel distance spread");
  const fs::path dir(pictures_dir);
  const std::string wave_file = prefix + "_waveform.png";
  draw_waveform(x.cg_calib_wave, ORVO_XTALK_WAVE_LEN, bin_mm,
                "crosstalk waveform of the middle pixel (cg_calib_wave), " + bins, band_of(step, {spread}, {}),
                (dir / wave_file).string());
  // The smallest and largest offset are in bins and are printed in both units: at 15 mm a bin, an
  // offset of 0.5 bins reads as 7.5 mm.
  const FiniteStats peaks = finite_stats(x.cg_peak_offset, ORVO_TOF_PIXEL_NUM);
  const double lo = peaks.min, hi = peaks.max;
  const std::string offsets = format("peak offsets %.2f", lo) + format(" to %.2f bins", hi) +
                              format(" (%.1f", lo * bin_mm) + format(" to %.1f mm), no limit is set", hi * bin_mm);
  const std::string map_file = prefix + "_peak_offsets.png";
  draw_offset_heatmap(x.cg_peak_offset, bin_mm, "peak offset of each pixel against the waveform peak, " + bins,
                      band_of(step, {spread}, {offsets}), (dir / map_file).string());
  // Replaces the list, where the stereo and depth functions append to it.
  step.pictures = {wave_file, map_file};
}

// ---- Depth -----------------------------------------------------------------

void depth_pictures(const DepthDiagnostics& in, StepResult& step, const std::string& pictures_dir,
                    const std::string& prefix) {
  // Without a frame there is nothing to draw, and the step lists no picture.
  if (in.frame.empty()) return;
  const cv::Mat* first = &in.frame;
  const DepthWindow& window = in.window;
  const double fill = in.fill;
  const bool have_plane = in.have_plane;
  const DepthPlane& plane = in.plane;
  const double tilt = in.tilt;
  const json& f = step.figures;

  const fs::path dir(pictures_dir);
  const std::string at = std::to_string(in.work_distance) + " cm";
  // fill is a fraction: 0.985 is printed as 98.5 %. The tilt is added only when a plane was
  // fitted, since it describes that plane.
  const std::string fill_line = format("window fill %.1f %% of its pixels hold a depth", 100.0 * fill) +
                                (have_plane ? format("; target tilt %.2f deg (no limit is set)", tilt) : std::string());
  std::string depth_line;
  // The test is needed because reading a missing key of a const json object with [] is undefined
  // behaviour.
  if (f.contains("Absolute_depth")) {
    // The work distance is in centimetres and the mean depth in millimetres, hence the factor 10:
    // 50 cm is printed as 500 mm.
    depth_line = format("window mean depth %.1f mm", f["Absolute_depth"].get<double>()) +
                 format(" at work distance %.0f mm", 10.0 * in.work_distance);
  }
  std::vector<std::string> extra = {fill_line};
  // The depth goes above the fill, next to the line of the check it explains.
  if (!depth_line.empty()) extra.insert(extra.begin(), depth_line);
  const std::string frame_file = prefix + "_frame.png";
  draw_depth_frame(*first, window, "depth frame at " + at + ", the one the checks measure",
                   band_of(step, {find_check(step, "absolute depth error")}, extra), (dir / frame_file).string());
  step.pictures.push_back(frame_file);
  if (!have_plane) return;
  const Orvo_Calib_CameraBlock& ir = in.ir_camera;
  using orvo::depth::kIntrinsicDivisor;
  // In the order fx, fy, cx, cy. All four are in pixels, so one divisor brings them all to the
  // smaller image scale.
  const DepthIntrinsics k6{ir.fIntrinsic[0] / kIntrinsicDivisor, ir.fIntrinsic[1] / kIntrinsicDivisor,
                           ir.fIntrinsic[2] / kIntrinsicDivisor, ir.fIntrinsic[3] / kIntrinsicDivisor};
  const std::string residual_file = prefix + "_plane_residuals.png";
  // The plus sign in the formats prints the sign of each later term, so the pieces read as one
  // sum: b = -0.02 gives "-0.0200 y".
  const std::string plane_line = format("library plane z = %.4f x", plane.a) + format(" %+.4f y", plane.b) +
                                 format(" %+.1f mm", plane.c) + format(", tilt %.2f deg", tilt);
  // The file is listed only when the drawing function returns true, so a refused picture leaves no
  // name behind.
  if (draw_plane_residuals(*first, window, k6, plane, "plane residuals at " + at + " (mm)",
                           band_of(step, {find_check(step, "plane precision"), find_check(step, "plane max error")},
                                   {plane_line}),
                           (dir / residual_file).string())) {
    step.pictures.push_back(residual_file);
  }
}

}  // namespace

// Does nothing for a stage that did not run or when no picture directory is given. Call it once
// per step, after the verdict is set: a second call would list the stereo and depth pictures
// twice.
void draw_step_pictures(const StepDiagnostics& d, StepResult& step, const std::string& pictures_dir,
                        const std::string& prefix) {
  if (!d.ran || pictures_dir.empty()) return;
  switch (d.stage) {
    case Stage::kStereo: stereo_pictures(d.stereo, step, pictures_dir, prefix); break;
    case Stage::kCrosstalk: crosstalk_pictures(d.crosstalk, step, pictures_dir, prefix); break;
    case Stage::kDepth: depth_pictures(d.depth, step, pictures_dir, prefix); break;
  }
}

}  // namespace orvo_tool
