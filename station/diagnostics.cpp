#include "diagnostics.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include "board_view.h"
#include "library_messages.h"
#include "library_rules.h"
#include "orvo/settings.h"
#include "orvo/stereo.h"
#include "pictures.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace orvo_tool {

namespace {

constexpr double kPi = 3.14159265358979323846;
using orvo::stereo::kWorkHeight;  // the stereo stage's working image
using orvo::stereo::kWorkWidth;

const cv::Scalar kWhite(255, 255, 255);
const cv::Scalar kBlack(0, 0, 0);
const cv::Scalar kGrey(150, 150, 150);
// One colour per board pose (BGR).
const cv::Scalar kPoseColours[] = {{200, 90, 0}, {0, 140, 255}, {40, 160, 40}, {60, 40, 220}, {160, 60, 160}};

std::string format(const char* fmt, double a) {
  char text[96];
  std::snprintf(text, sizeof text, fmt, a);
  return text;
}

void put_text(cv::Mat& canvas, const std::string& text, cv::Point at, double scale = 0.45,
              const cv::Scalar& colour = kBlack, int thickness = 1) {
  cv::putText(canvas, text, at, cv::FONT_HERSHEY_SIMPLEX, scale, colour, thickness, cv::LINE_AA);
}

json number_or_null(double v) { return std::isfinite(v) ? json(v) : json(); }

// "plane precision 1.14 mm <= 6.00 mm", "translation 16.03, -23.74, 0.63 (16.20, ... +- 2.00, ...)".
std::string check_text(const Check& c) {
  const std::string unit = c.unit.empty() ? "" : " " + c.unit;
  auto list = [&](const std::vector<double>& v) {
    std::string out;
    for (size_t i = 0; i < v.size(); ++i) out += (i ? ", " : "") + format(c.decimals == 4 ? "%.4f" : "%.2f", v[i]);
    return out;
  };
  std::string text = c.name + " " + list(c.values) + unit;
  if (c.standards.empty()) {
    text += " <= " + list(c.limits) + unit;
  } else {
    text += " (" + list(c.standards) + " +- " + list(c.limits) + ")";
  }
  if (!c.judged) text += ", not judged";
  return text;
}

const Check* find_check(const StepResult& step, const std::string& name) {
  for (const Check& c : step.checks) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

std::string step_line(const StepResult& step) {
  return "step " + step.name + ": " + (step.pass ? "PASS" : "FAIL") + " - " + step.verdict;
}

// A band from the checks a picture shows: PASS when each of them passes, NOT
// JUDGED when none of them is judged; then the step's own result.
Band band_of(const StepResult& step, const std::vector<const Check*>& checks,
             const std::vector<std::string>& extra) {
  Band band;
  band.pass = true;
  bool any_judged = checks.empty();
  for (const Check* c : checks) {
    if (c == nullptr) continue;
    band.lines.push_back(check_text(*c));
    if (c->judged) {
      any_judged = true;
      band.pass = band.pass && c->pass;
    }
  }
  if (checks.empty()) band.pass = step.pass;
  band.judged = any_judged;
  for (const std::string& e : extra) band.lines.push_back(e);
  band.lines.push_back(step_line(step));
  return band;
}

cv::Matx33d camera_matrix(const Orvo_Calib_CameraBlock& camera) {
  return {camera.fIntrinsic[0], 0.0, camera.fIntrinsic[2], 0.0, camera.fIntrinsic[1], camera.fIntrinsic[3],
          0.0, 0.0, 1.0};
}

std::vector<double> distortion(const Orvo_Calib_CameraBlock& camera) {
  std::vector<double> d;
  for (int i = 0; i < 5; ++i) d.push_back(camera.fDistortion[i]);
  return d;
}

// ---- Stereo --------------------------------------------------------------

struct CameraViews {
  std::vector<BoardView> views;  // one per pair
  std::vector<ViewFit> fits;     // one per pair (ok false when not found or not calibrated)
  double rms_all = NAN;          // over every centre of every fitted view
};

CameraViews camera_views(const LoadedCapture& capture, bool rgb, bool symmetric, bool calibrated,
                         const Orvo_Calib_CameraBlock& camera, const std::vector<cv::Point3f>& object) {
  CameraViews out;
  const auto& images = capture.stereo_images();
  double sum_sq = 0;
  size_t n = 0;
  for (size_t i = rgb ? 0 : 1; i < images.size(); i += 2) {
    out.views.push_back(view_board(images[i], rgb, symmetric));
    const BoardView& v = out.views.back();
    ViewFit fit;
    if (calibrated && v.found && v.centres.size() == object.size()) fit = fit_view(object, v.centres, camera);
    if (fit.ok) {
      sum_sq += fit.rms * fit.rms * static_cast<double>(v.centres.size());
      n += v.centres.size();
    }
    out.fits.push_back(fit);
  }
  if (n > 0) out.rms_all = std::sqrt(sum_sq / static_cast<double>(n));
  return out;
}

json views_json(const CameraViews& c) {
  json rms = json::array(), max = json::array();
  for (size_t d = 0; d < c.views.size(); ++d) {
    rms.push_back(c.fits[d].ok ? number_or_null(c.fits[d].rms) : json());
    max.push_back(c.fits[d].ok ? number_or_null(c.fits[d].max) : json());
  }
  return {{"view_rms_px", rms}, {"view_max_px", max}, {"rms_px", number_or_null(c.rms_all)}};
}

// Angle between the board's normal and the camera's optical axis, degrees.
double board_tilt_deg(const cv::Vec3d& rvec) {
  cv::Matx33d r;
  cv::Rodrigues(rvec, r);
  const double cz = std::fabs(r(2, 2));  // board z axis in camera coordinates, its z component
  return std::acos(std::min(1.0, cz)) * 180.0 / kPi;
}

// Bars of the per-view RMS, RGB and IR side by side for each pair.
void draw_view_errors(const CameraViews& rgb, const CameraViews& ir, const Band& band, const std::string& path) {
  const int w = 640, h = 360;
  cv::Mat canvas(h + 34 + 60, w, CV_8UC3, kWhite);
  put_text(canvas, "stereo: reprojection error of each board view (calibrated model)", {8, 23}, 0.55);
  const cv::Rect plot(74, 50, w - 94, h - 40);
  double top = 0;
  for (const CameraViews* c : {&rgb, &ir}) {
    for (const ViewFit& f : c->fits) top = std::max(top, f.ok ? f.rms : 0.0);
    if (std::isfinite(c->rms_all)) top = std::max(top, c->rms_all);
  }
  // A round top: 1, 2 or 5 times a power of ten.
  double step = std::pow(10.0, std::floor(std::log10(std::max(top, 1e-4))));
  double axis = step;
  for (double m : {1.0, 2.0, 5.0, 10.0}) {
    if (step * m >= top * 1.1) {
      axis = step * m;
      break;
    }
  }
  cv::rectangle(canvas, plot, kBlack, 1);
  auto y_of = [&](double v) { return plot.y + plot.height - static_cast<int>(std::lround(plot.height * v / axis)); };
  for (int k = 0; k <= 4; ++k) {
    const double v = axis * k / 4.0;
    cv::line(canvas, {plot.x - 5, y_of(v)}, {plot.x, y_of(v)}, kBlack, 1);
    put_text(canvas, format(axis < 1.0 ? "%.3f" : "%.2f", v), {plot.x - 52, y_of(v) + 4}, 0.38);
  }
  put_text(canvas, "px", {plot.x - 30, plot.y - 8}, 0.42);
  const cv::Scalar rgb_colour(200, 120, 30), ir_colour(40, 40, 200);
  const size_t pairs = std::max(rgb.fits.size(), ir.fits.size());
  const int group = pairs > 0 ? plot.width / static_cast<int>(pairs) : plot.width;
  for (size_t d = 0; d < pairs; ++d) {
    const int x0 = plot.x + group * static_cast<int>(d) + group / 5;
    const int bar = group * 3 / 10;
    int k = 0;
    for (const CameraViews* c : {&rgb, &ir}) {
      const int x = x0 + k * bar;
      const cv::Scalar colour = k == 0 ? rgb_colour : ir_colour;
      ++k;
      if (d >= c->fits.size()) continue;
      const ViewFit& f = c->fits[d];
      if (!f.ok) {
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
    const cv::Scalar colour = k++ == 0 ? rgb_colour : ir_colour;
    if (!std::isfinite(c->rms_all)) continue;
    const int y = y_of(c->rms_all);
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
  for (const cv::Point3f& p : object) {
    lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), 0.0f};
    hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), 0.0f};
  }
  const std::vector<cv::Point3d> corners = {{lo.x, lo.y, 0}, {hi.x, lo.y, 0}, {hi.x, hi.y, 0}, {lo.x, hi.y, 0}};
  std::vector<std::vector<cv::Point3d>> boards;
  double zmax = 1.0, spread = 1.0;
  for (const ViewFit& f : fits) {
    std::vector<cv::Point3d> b;
    if (f.ok) {
      cv::Matx33d r;
      cv::Rodrigues(f.rvec, r);
      for (const cv::Point3d& c : corners) {
        const cv::Vec3d p = r * cv::Vec3d(c.x, c.y, c.z) + f.tvec;
        b.emplace_back(p[0], p[1], p[2]);
        zmax = std::max(zmax, p[2]);
        spread = std::max({spread, std::fabs(p[0]), std::fabs(p[1])});
      }
    }
    boards.push_back(b);
  }
  const double range_z = zmax * 1.15;
  const double range_xy = std::max(spread * 1.2, range_z * 0.3);
  // Panel p: horizontal axis z from 0 to range_z, vertical axis x (top view) or y (side view).
  for (int p = 0; p < 2; ++p) {
    const cv::Rect area(p * panel + 50, 50, panel - 70, h - 60);
    cv::rectangle(canvas, area, kBlack, 1);
    auto to_px = [&](double z, double v) {
      return cv::Point(area.x + static_cast<int>(std::lround(area.width * z / range_z)),
                       area.y + static_cast<int>(std::lround(area.height * (0.5 + 0.5 * v / range_xy))));
    };
    put_text(canvas, p == 0 ? "seen from above" : "seen from the side", {area.x + 90, area.y - 8}, 0.45);
    for (int k = 0; k <= 4; ++k) {
      const double z = range_z * k / 4.0;
      const cv::Point at = to_px(z, range_xy);
      cv::line(canvas, {at.x, area.y + area.height}, {at.x, area.y + area.height + 5}, kBlack, 1);
      put_text(canvas, format("%.0f", z), {at.x - 12, area.y + area.height + 18}, 0.36);
    }
    for (int k = -2; k <= 2; ++k) {
      const double v = range_xy * k / 2.0;
      const cv::Point at = to_px(0, v);
      cv::line(canvas, {area.x - 5, at.y}, {area.x, at.y}, kBlack, 1);
      put_text(canvas, format("%.0f", v), {area.x - 46, at.y + 4}, 0.36);
    }
    put_text(canvas, "z (mm)", {area.x + area.width - 50, area.y + area.height + 34}, 0.4);
    put_text(canvas, p == 0 ? "x (mm)" : "y (mm)", {p * panel + 8, area.y - 8}, 0.4);
    cv::Mat clipped = canvas(area);
    // The camera's field of view at the working image's edges.
    const double fx = camera.fIntrinsic[0], fy = camera.fIntrinsic[1], cx = camera.fIntrinsic[2], cy = camera.fIntrinsic[3];
    if (fx > 0 && fy > 0) {
      const double e0 = p == 0 ? (0 - cx) / fx : (0 - cy) / fy;
      const double e1 = p == 0 ? (kWorkWidth - cx) / fx : (kWorkHeight - cy) / fy;
      for (double e : {e0, e1}) {
        cv::line(clipped, to_px(0, 0) - area.tl(), to_px(range_z, e * range_z) - area.tl(), kGrey, 1, cv::LINE_AA);
      }
    }
    cv::circle(canvas, to_px(0, 0), 5, kBlack, cv::FILLED);
    for (size_t d = 0; d < boards.size(); ++d) {
      const std::vector<cv::Point3d>& b = boards[d];
      if (b.empty()) continue;
      std::vector<cv::Point> outline;
      for (const cv::Point3d& c : b) outline.push_back(to_px(c.z, p == 0 ? c.x : c.y) - area.tl());
      const cv::Scalar& colour = kPoseColours[d % 5];
      cv::polylines(clipped, outline, true, colour, 2, cv::LINE_AA);
      cv::Point mid(0, 0);
      for (const cv::Point& o : outline) mid += o;
      mid = mid / 4;
      put_text(clipped, std::to_string(d), mid + cv::Point(6, -6), 0.45, colour, 2);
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

void stereo_diagnostics(const DiagnosticsInput& in, StepResult& step, const std::string& pictures_dir,
                        const std::string& prefix) {
  const bool symmetric = BoardPatternFromSetting(in.settings.m_calibChartPattern) == BoardPattern::kSymmetric;
  const float spacing = in.settings.m_vecCircleBoardInfo.empty() ? 0.0f : in.settings.m_vecCircleBoardInfo[0].fSpacing;
  const std::vector<cv::Point3f> object = board_points(symmetric, spacing);
  const bool calibrated = step.process_code == 0;
  const CameraViews rgb = camera_views(in.capture, true, symmetric, calibrated, in.record.stIntrinsic[0], object);
  const CameraViews ir = camera_views(in.capture, false, symmetric, calibrated, in.record.stIntrinsic[1], object);

  json& f = step.figures;
  json found = json::array();
  for (size_t d = 0; d < rgb.views.size(); ++d) {
    found.push_back(rgb.views[d].found);
    if (d < ir.views.size()) found.push_back(ir.views[d].found);
  }
  f["grid_found"] = found;
  json positions = json::array(), distances = json::array(), tilts = json::array();
  for (const ViewFit& v : rgb.fits) {
    positions.push_back(v.ok ? json{v.tvec[0], v.tvec[1], v.tvec[2]} : json());
    distances.push_back(v.ok ? json(cv::norm(v.tvec)) : json());
    tilts.push_back(v.ok ? json(board_tilt_deg(v.rvec)) : json());
  }
  f["reprojection"] = {{"rgb", views_json(rgb)}, {"ir", views_json(ir)}};
  f["board_poses_rgb"] = {{"position_mm", positions}, {"distance_mm", distances}, {"tilt_deg", tilts}};
  if (pictures_dir.empty()) return;

  const fs::path dir(pictures_dir);
  for (size_t d = 0; d < rgb.views.size(); ++d) {
    for (int k = 0; k < 2; ++k) {
      const CameraViews& c = k == 0 ? rgb : ir;
      if (d >= c.views.size()) continue;
      const BoardView& view = c.views[d];
      const ViewFit& fit = c.fits[d];
      Reprojection r;
      if (fit.ok) r = {fit.predicted, fit.rms, fit.max};
      const std::string cam = k == 0 ? "RGB" : "IR";
      const std::string file = prefix + "_pair" + std::to_string(d) + (k == 0 ? "_rgb" : "_ir") + ".png";
      std::vector<std::string> lines;
      lines.push_back(view.found ? "grid found: " + std::to_string(view.centres.size()) + " of " +
                                       std::to_string(object.size()) + " circles (all ten images need the full grid)"
                                 : "grid NOT found: the stage needs the full grid in all ten images");
      if (fit.ok) {
        lines.push_back(format("this view: reprojection rms %.3f px", fit.rms) + format(", max %.3f px; ", fit.max) +
                        cam + format(" over all views %.3f px (no limit is set)", c.rms_all));
      }
      Band band = band_of(step, {}, lines);
      band.pass = step.pass && view.found;
      draw_board_picture(view, symmetric, r, "stereo pair " + std::to_string(d) + ", " + cam +
                                                 " image as the stage prepares it (240 x 180, shown 3x)",
                         band, (dir / file).string());
      step.pictures.push_back(file);
    }
  }
  if (!calibrated) return;
  {
    std::vector<std::string> lines;
    for (int k = 0; k < 2; ++k) {
      const CameraViews& c = k == 0 ? rgb : ir;
      size_t worst = 0;
      for (size_t d = 0; d < c.fits.size(); ++d) {
        if (c.fits[d].ok && c.fits[d].rms > c.fits[worst].rms) worst = d;
      }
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
    double tilt_lo = 180, tilt_hi = 0, dist_lo = 1e30, dist_hi = 0;
    for (const ViewFit& v : rgb.fits) {
      if (!v.ok) continue;
      tilt_lo = std::min(tilt_lo, board_tilt_deg(v.rvec));
      tilt_hi = std::max(tilt_hi, board_tilt_deg(v.rvec));
      dist_lo = std::min(dist_lo, cv::norm(v.tvec));
      dist_hi = std::max(dist_hi, cv::norm(v.tvec));
    }
    const std::string line = format("board tilt against the RGB axis %.1f", tilt_lo) + format(" to %.1f deg", tilt_hi) +
                             format(", distance %.0f", dist_lo) + format(" to %.0f mm", dist_hi);
    const std::string file = prefix + "_board_poses.png";
    draw_board_poses(rgb.fits, object, in.record.stIntrinsic[0], band_of(step, {}, {line}), (dir / file).string());
    step.pictures.push_back(file);
  }
}

// ---- Crosstalk -------------------------------------------------------------

void crosstalk_pictures(const DiagnosticsInput& in, StepResult& step, const std::string& pictures_dir,
                        const std::string& prefix) {
  const uint32_t bin_size = in.capture.manifest().binSize;
  if (pictures_dir.empty() || step.process_code != 0 || (bin_size != 250 && bin_size != 500)) return;
  const Orvo_Calib_CrosstalkResult& x = in.record.stCrosstalk[in.record.uBinIndex ? 1 : 0];
  const double bin_mm = orvo::xtalk::bin_width_mm(bin_size);  // the crosstalk stage's bin width
  const std::string bins = std::to_string(bin_size) + " ps bins";
  const Check* spread = find_check(step, "pixel distance spread");
  const fs::path dir(pictures_dir);
  const std::string wave_file = prefix + "_waveform.png";
  draw_waveform(x.cg_calib_wave, ORVO_XTALK_WAVE_LEN, bin_mm,
                "crosstalk waveform of the middle pixel (cg_calib_wave), " + bins, band_of(step, {spread}, {}),
                (dir / wave_file).string());
  double lo = 0, hi = 0;
  bool any = false;
  for (int j = 0; j < ORVO_TOF_PIXEL_NUM; ++j) {
    const float v = x.cg_peak_offset[j];
    if (!std::isfinite(v)) continue;
    lo = any ? std::min(lo, static_cast<double>(v)) : v;
    hi = any ? std::max(hi, static_cast<double>(v)) : v;
    any = true;
  }
  const std::string offsets = format("peak offsets %.2f", lo) + format(" to %.2f bins", hi) +
                              format(" (%.1f", lo * bin_mm) + format(" to %.1f mm), no limit is set", hi * bin_mm);
  const std::string map_file = prefix + "_peak_offsets.png";
  draw_offset_heatmap(x.cg_peak_offset, bin_mm, "peak offset of each pixel against the waveform peak, " + bins,
                      band_of(step, {spread}, {offsets}), (dir / map_file).string());
  step.pictures = {wave_file, map_file};
}

// ---- Depth -----------------------------------------------------------------

void depth_diagnostics(const DiagnosticsInput& in, StepResult& step, const std::string& pictures_dir,
                       const std::string& prefix) {
  const CaptureManifest& m = in.capture.manifest();
  const Settings& s = in.settings;
  // The frame the plane and absolute-depth measurements use: the first depth
  // frame with CDMA off at the first configured frequency.
  const float frequency = s.m_vecFreqData.empty() ? 0.0f : s.m_vecFreqData[0];
  const cv::Mat* first = nullptr;
  size_t k = 0;
  for (const TofSlot& slot : m.slots) {
    for (const TofFrame& frame : slot.frames) {
      if (first == nullptr && slot.uImageType == ORVO_IMAGE_TYPE_DEPTH && slot.bCdmaOn == 0 &&
          frame.fFrequency == frequency) {
        first = &in.capture.tof_frames()[k];
      }
      ++k;
    }
  }
  json& f = step.figures;
  f["fill_rate_percent"] = nullptr;
  f["tilt_deg"] = nullptr;
  if (first == nullptr) return;
  const DepthWindow window = depth_window(first->cols, first->rows, s.m_depthCheckParams.ROIRatio);
  const double fill = window_fill(*first, window.col_lo, window.col_hi, window.row_lo, window.row_hi);
  f["fill_rate_percent"] = 100.0 * fill;
  const std::optional<LoggedPlane> logged = logged_plane(in.log);
  const bool have_plane = logged.has_value();
  const DepthPlane plane = have_plane ? DepthPlane{logged->a, logged->b, logged->c} : DepthPlane();
  double tilt = NAN;
  if (have_plane) {
    tilt = plane_tilt_deg(plane.a, plane.b);
    f["tilt_deg"] = number_or_null(tilt);
    f["plane"] = {{"a", plane.a}, {"b", plane.b}, {"c", plane.c}};
  }
  if (pictures_dir.empty()) return;

  const fs::path dir(pictures_dir);
  const std::string at = std::to_string(m.work_distance) + " cm";
  const std::string fill_line = format("window fill %.1f %% of its pixels hold a depth", 100.0 * fill) +
                                (have_plane ? format("; target tilt %.2f deg (no limit is set)", tilt) : std::string());
  std::string depth_line;
  if (f.contains("Absolute_depth")) {
    depth_line = format("window mean depth %.1f mm", f["Absolute_depth"].get<double>()) +
                 format(" at work distance %.0f mm", 10.0 * m.work_distance);
  }
  std::vector<std::string> extra = {fill_line};
  if (!depth_line.empty()) extra.insert(extra.begin(), depth_line);
  const std::string frame_file = prefix + "_frame.png";
  draw_depth_frame(*first, window, "depth frame at " + at + ", the one the checks measure",
                   band_of(step, {find_check(step, "absolute depth error")}, extra), (dir / frame_file).string());
  step.pictures.push_back(frame_file);
  if (!have_plane) return;
  const Orvo_Calib_CameraBlock& ir = in.record.stIntrinsic[1];
  using orvo::depth::kIntrinsicDivisor;
  const DepthIntrinsics k6{ir.fIntrinsic[0] / kIntrinsicDivisor, ir.fIntrinsic[1] / kIntrinsicDivisor,
                           ir.fIntrinsic[2] / kIntrinsicDivisor, ir.fIntrinsic[3] / kIntrinsicDivisor};
  const std::string residual_file = prefix + "_plane_residuals.png";
  const std::string plane_line = format("library plane z = %.4f x", plane.a) + format(" %+.4f y", plane.b) +
                                 format(" %+.1f mm", plane.c) + format(", tilt %.2f deg", tilt);
  if (draw_plane_residuals(*first, window, k6, plane, "plane residuals at " + at + " (mm)",
                           band_of(step, {find_check(step, "plane precision"), find_check(step, "plane max error")},
                                   {plane_line}),
                           (dir / residual_file).string())) {
    step.pictures.push_back(residual_file);
  }
}

}  // namespace

std::vector<cv::Point3f> board_points(bool symmetric, float spacing) {
  std::vector<cv::Point3f> points;
  if (symmetric) {
    for (int r = 0; r < 4; ++r) {
      for (int c = 0; c < 5; ++c) points.emplace_back(r * spacing, c * spacing, 0.0f);
    }
  } else {
    for (int r = 0; r < 5; ++r) {
      for (int c = 0; c < 3; ++c) points.emplace_back(r * spacing, (2 * c + r % 2) * spacing, 0.0f);
    }
  }
  return points;
}

ViewFit fit_view(const std::vector<cv::Point3f>& object, const std::vector<cv::Point2f>& detected,
                 const Orvo_Calib_CameraBlock& camera) {
  ViewFit fit;
  if (object.size() != detected.size() || object.size() < 4) return fit;
  const cv::Matx33d k = camera_matrix(camera);
  const std::vector<double> d = distortion(camera);
  for (int i = 0; i < 4; ++i) {
    if (!std::isfinite(camera.fIntrinsic[i])) return fit;
  }
  try {
    cv::Mat rvec, tvec;
    if (!cv::solvePnP(object, detected, k, d, rvec, tvec, false, cv::SOLVEPNP_ITERATIVE)) return fit;
    std::vector<cv::Point2f> predicted;
    cv::projectPoints(object, rvec, tvec, k, d, predicted);
    double sum_sq = 0;
    for (size_t i = 0; i < detected.size(); ++i) {
      const double e = cv::norm(predicted[i] - detected[i]);
      sum_sq += e * e;
      fit.max = std::max(fit.max, e);
    }
    fit.rms = std::sqrt(sum_sq / static_cast<double>(detected.size()));
    fit.rvec = cv::Vec3d(rvec.at<double>(0), rvec.at<double>(1), rvec.at<double>(2));
    fit.tvec = cv::Vec3d(tvec.at<double>(0), tvec.at<double>(1), tvec.at<double>(2));
    fit.predicted = predicted;
    fit.ok = std::isfinite(fit.rms);
  } catch (const cv::Exception&) {
    fit = ViewFit();
  }
  return fit;
}

double window_fill(const cv::Mat& frame, int col_lo, int col_hi, int row_lo, int row_hi) {
  cv::Mat depth;
  frame.convertTo(depth, CV_32F);
  int total = 0, valid = 0;
  for (int y = std::max(0, row_lo); y <= row_hi && y < depth.rows; ++y) {
    for (int x = std::max(0, col_lo); x <= col_hi && x < depth.cols; ++x) {
      const float d = depth.at<float>(y, x);
      ++total;
      valid += d > 0.0f && d <= orvo::depth::kMaxDepth;
    }
  }
  return total > 0 ? static_cast<double>(valid) / total : 0.0;
}

// The slope's length from plain products and a square root, which round the
// same on every architecture (libm's hypot does not: on x86-64 and arm64 it
// gives results an ulp apart), so that the depth figures stay identical
// between the host and the device. A plane's slopes are far from overflow.
double plane_tilt_deg(double a, double b) { return std::atan(std::sqrt(a * a + b * b)) * 180.0 / kPi; }

std::vector<std::string> diagnostic_lines(const StepResult& step) {
  std::vector<std::string> lines;
  const json& f = step.figures;
  if (f.contains("reprojection")) {
    std::string line = "view rms";
    for (const char* cam : {"rgb", "ir"}) {
      const json& views = f["reprojection"][cam]["view_rms_px"];
      line += std::string(cam[0] == 'r' ? "  RGB" : "  IR");
      for (const json& v : views) line += v.is_number() ? format(" %.3f", v.get<double>()) : std::string(" -");
    }
    lines.push_back(line + " px (pairs 0-4)");
  }
  if (f.contains("fill_rate_percent") && f["fill_rate_percent"].is_number()) {
    std::string line = format("window fill %.1f %%", f["fill_rate_percent"].get<double>());
    if (f.contains("tilt_deg") && f["tilt_deg"].is_number()) {
      line += format(", target tilt %.2f deg", f["tilt_deg"].get<double>());
    }
    lines.push_back(line);
  }
  return lines;
}

void add_diagnostics(const DiagnosticsInput& in, StepResult& step, const std::string& pictures_dir,
                     const std::string& prefix) {
  if (!step.ran) return;
  switch (step.stage) {
    case Stage::kStereo: stereo_diagnostics(in, step, pictures_dir, prefix); break;
    case Stage::kCrosstalk: crosstalk_pictures(in, step, pictures_dir, prefix); break;
    case Stage::kDepth: depth_diagnostics(in, step, pictures_dir, prefix); break;
  }
}

}  // namespace orvo_tool
