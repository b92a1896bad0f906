/*
 * Turns one finished station step into JSON figures, text lines for the summary, and the data its
 * pictures are drawn from. add_diagnostics picks the branch for the step's stage; that branch
 * reads the capture, the settings, the result record and, where present, the library's
 * diagnostics, then fills its own part of StepDiagnostics. The stereo and depth branches also
 * write into step.figures, which diagnostic_lines later reads back, so the key names and the null
 * convention are shared between the two halves. A value that could not be obtained is generally
 * stored as null and printed as a dash or left out.
 */
#include "diagnostics.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>

#include <opencv2/calib3d.hpp>

#include "board_view.h"
#include "library_messages.h"
#include "library_rules.h"
#include "orvo/settings.h"
#include "orvo/stereo.h"
#include "trace.h"

using nlohmann::json;

namespace orvo_tool {

namespace {

constexpr double kPi = 3.14159265358979323846;

// JSON has no NaN or infinity, so a non-finite value becomes an explicit null that readers can
// test with is_number.
json number_or_null(double v) { return std::isfinite(v) ? json(v) : json(); }

// fIntrinsic is ordered fx, fy, cx, cy, so element 2 goes to the end of the first row and element
// 1 to the middle of the second.
cv::Matx33d camera_matrix(const Orvo_Calib_CameraBlock& camera) {
  return {camera.fIntrinsic[0], 0.0, camera.fIntrinsic[2], 0.0, camera.fIntrinsic[1], camera.fIntrinsic[3],
          0.0, 0.0, 1.0};
}

// The five coefficients keep their order, which projectPoints reads as k1, k2, p1, p2, k3;
// sigma_lines labels them the same way.
std::vector<double> distortion(const Orvo_Calib_CameraBlock& camera) {
  std::vector<double> d;
  for (int i = 0; i < 5; ++i) d.push_back(camera.fDistortion[i]);
  return d;
}

// ---- Stereo --------------------------------------------------------------

CameraViews camera_views(const DiagnosticsInput& in, bool rgb, const std::vector<cv::Point3f>& object) {
  CameraViews out;
  const int camera = rgb ? 0 : 1;
  const auto& images = in.capture.stereo_images();
  // The images alternate RGB and IR, so one camera's views are every second slot: RGB pair 2 is
  // slot 4, IR pair 2 is slot 5. The counter view is the pair number and indexes the diagnostics
  // record.
  for (size_t i = rgb ? 0 : 1, view = 0; i < images.size(); i += 2, ++view) {
    BoardView v = working_view(images[i]);
    ViewFit fit;
    // A pair beyond the record's fixed number of views must not index stView; it takes the log
    // branch and keeps a fit that is not ok.
    if (in.stereo != nullptr && view < ORVO_STEREO_VIEW_NUM) {
      fit = library_fit(*in.stereo, camera, static_cast<int>(view), object, in.record.stIntrinsic[camera]);
      const Orvo_Calib_ViewDiagnostics& d = in.stereo->stView[camera][view];
      v.found = d.uiPointNum > 0;
      // The second bound keeps a point count larger than the array from reading past fPoints.
      for (uint32_t k = 0; k < d.uiPointNum && k < ORVO_BOARD_POINT_MAX; ++k) {
        v.centres.emplace_back(d.fPoints[k][0], d.fPoints[k][1]);
      }
    } else {
      // Without diagnostics there are no centres to count, so the library's log for this pair and
      // camera decides whether the grid was found.
      v.found = !images[i].empty() && board_search(in.log, static_cast<int>(view), rgb) == BoardSearch::kFound;
    }
    // Views and fits are pushed together, one each per image, because views_json uses the same
    // index for both.
    out.views.push_back(std::move(v));
    out.fits.push_back(fit);
  }
  // Without diagnostics rms_all keeps its initial NaN.
  if (in.stereo != nullptr) out.rms_all = rgb ? in.stereo->fRgbRms : in.stereo->fTofRms;
  return out;
}

// The arrays keep one entry per pair, null where the fit is not ok, so an entry's position still
// tells which pair it belongs to.
json views_json(const CameraViews& c) {
  json rms = json::array(), max = json::array();
  for (size_t d = 0; d < c.views.size(); ++d) {
    rms.push_back(c.fits[d].ok ? float_json(static_cast<float>(c.fits[d].rms)) : json());
    max.push_back(c.fits[d].ok ? float_json(static_cast<float>(c.fits[d].max)) : json());
  }
  return {{"view_rms_px", rms}, {"view_max_px", max}, {"rms_px", float_json(static_cast<float>(c.rms_all))}};
}

json sigma_array(const float* values, int count) {
  json out = json::array();
  for (int i = 0; i < count; ++i) out.push_back(sigma_json(values[i]));
  return out;
}

json camera_sigma_json(const Orvo_Calib_CameraSigma& s) {
  return {{"fx", sigma_json(s.fIntrinsic[0])}, {"fy", sigma_json(s.fIntrinsic[1])},
          {"cx", sigma_json(s.fIntrinsic[2])}, {"cy", sigma_json(s.fIntrinsic[3])},
          {"distortion", sigma_array(s.fDistortion, 5)}};
}

// The 1 sigma of every calibrated value and of the registration, into the
// figures; the maps themselves are kept for the picture.
void sigma_figures(const Orvo_Calib_StereoDiagnostics& d, json& f, StereoDiagnostics& out) {
  f["sigma"] = {{"rgb", camera_sigma_json(d.stSigma[0])},
                {"ir", camera_sigma_json(d.stSigma[1])},
                {"rotation_vector", sigma_array(d.fRotationVectorSigma, 3)},
                {"translation", sigma_array(d.fTranslationSigma, 3)}};
  json distance = json::array(), max = json::array(), centre = json::array();
  for (int k = 0; k < 2; ++k) {
    RegistrationMap map;
    map.distance_mm = d.fRegistrationDistance[k];
    map.max = d.fRegistrationSigmaMax[k];
    map.centre = d.fRegistrationSigmaCentre[k];
    // The Mat first wraps the record's array without copying, and clone then gives the map its own
    // pixels so that it does not depend on the record's lifetime. The const_cast is there because
    // the constructor takes a non-const pointer; nothing is written through it.
    map.sigma = cv::Mat(ORVO_REGISTRATION_HEIGHT, ORVO_REGISTRATION_WIDTH, CV_32F,
                        const_cast<float*>(&d.fRegistrationSigma[k][0][0]))
                    .clone();
    // A distance of zero or less puts nulls in all three arrays, which therefore keep two aligned
    // entries, while the list of maps for the pictures simply leaves it out.
    const bool named = map.distance_mm > 0;  // the settings name that distance
    distance.push_back(named ? float_json(d.fRegistrationDistance[k]) : json());
    max.push_back(named ? sigma_json(map.max) : json());
    centre.push_back(named ? sigma_json(map.centre) : json());
    if (named) out.registration.push_back(std::move(map));
  }
  f["registration_sigma"] = {{"distance_mm", distance}, {"max_px", max}, {"centre_px", centre}};
}

void stereo_figures(const DiagnosticsInput& in, StepResult& step, StereoDiagnostics& out) {
  const bool symmetric = BoardPatternFromSetting(in.settings.m_calibChartPattern) == BoardPattern::kSymmetric;
  // With no board configured the spacing is 0 and all model centres fall on the origin.
  const float spacing = in.settings.m_vecCircleBoardInfo.empty() ? 0.0f : in.settings.m_vecCircleBoardInfo[0].fSpacing;
  const std::vector<cv::Point3f> object = board_points(symmetric, spacing);
  out.symmetric = symmetric;
  out.object = object;
  // Both conditions count: diagnostics may be present although the step's process code is not 0.
  out.calibrated = step.process_code == 0 && in.stereo != nullptr;
  out.rgb_camera = in.record.stIntrinsic[0];
  out.rgb = camera_views(in, true, object);
  out.ir = camera_views(in, false, object);
  const CameraViews& rgb = out.rgb;
  const CameraViews& ir = out.ir;

  json& f = step.figures;
  // Per image, whether the stage's detection found the grid: null for an
  // image it did not search (an empty slot).
  json found = json::array();
  // The entries come out in slot order, RGB 0, IR 0, RGB 1 and so on. RGB starts at slot 0 and so
  // never has fewer views than IR, which makes its count a sufficient loop bound.
  for (size_t d = 0; d < rgb.views.size(); ++d) {
    for (const CameraViews* c : {&rgb, &ir}) {
      // With an odd number of images the last pair has no IR view, and no entry is added for it.
      if (d >= c->views.size()) continue;
      if (in.stereo != nullptr) {
        found.push_back(c->views[d].found);
      } else {
        const BoardSearch s = board_search(in.log, static_cast<int>(d), c == &rgb);
        // An image counts as searched when the log mentions it and its prepared picture is not
        // empty; otherwise the entry is null, not false.
        const bool searched = s != BoardSearch::kNotSearched && !c->views[d].prepared.empty();
        found.push_back(searched ? json(s == BoardSearch::kFound) : json());
      }
    }
  }
  f["grid_found"] = found;
  json positions = json::array(), distances = json::array(), tilts = json::array();
  // Poses are reported from the RGB fits. The board model starts at (0, 0, 0), so tvec is the
  // position of the first circle centre, not the middle of the board, and its norm is the distance
  // to that centre.
  for (const ViewFit& v : rgb.fits) {
    positions.push_back(v.ok ? json{v.tvec[0], v.tvec[1], v.tvec[2]} : json());
    distances.push_back(v.ok ? json(cv::norm(v.tvec)) : json());
    tilts.push_back(v.ok ? json(board_tilt_deg(v.rvec)) : json());
  }
  f["reprojection"] = {{"rgb", views_json(rgb)}, {"ir", views_json(ir)}};
  f["board_poses_rgb"] = {{"position_mm", positions}, {"distance_mm", distances}, {"tilt_deg", tilts}};
  if (in.stereo != nullptr) sigma_figures(*in.stereo, f, out);
}

// ---- Crosstalk -------------------------------------------------------------

void crosstalk_figures(const DiagnosticsInput& in, const StepResult& step, CrosstalkDiagnostics& out) {
  const uint32_t bin_size = in.capture.manifest().binSize;
  out.bin_size = bin_size;
  // A process code of 0 is not enough: for a bin size other than 250 or 500 the result stays at
  // its zero defaults.
  out.calibrated = step.process_code == 0 && (bin_size == 250 || bin_size == 500);
  // Any non-zero uBinIndex selects entry 1, so the two-way choice cannot run past the second
  // result.
  if (out.calibrated) out.result = in.record.stCrosstalk[in.record.uBinIndex ? 1 : 0];
}

// ---- Depth -----------------------------------------------------------------

void depth_figures(const DiagnosticsInput& in, StepResult& step, DepthDiagnostics& out) {
  const CaptureManifest& m = in.capture.manifest();
  const Settings& s = in.settings;
  // The frame the plane and absolute-depth measurements use: the first depth
  // frame with CDMA off at the first configured frequency.
  const float frequency = s.m_vecFreqData.empty() ? 0.0f : s.m_vecFreqData[0];
  const cv::Mat* first = nullptr;
  // k is the running index into tof_frames, which holds the frames of all slots in a row. It must
  // advance for every frame, matching or not: if slot 0 has 2 frames, the first frame of slot 1 is
  // k = 2.
  size_t k = 0;
  for (const TofSlot& slot : m.slots) {
    for (const TofFrame& frame : slot.frames) {
      // The null test keeps the first match when several frames qualify. The frequency is compared
      // exactly, so a value that differs in its last bit does not match.
      if (first == nullptr && slot.uImageType == ORVO_IMAGE_TYPE_DEPTH && slot.bCdmaOn == 0 &&
          frame.fFrequency == frequency) {
        first = &in.capture.tof_frames()[k];
      }
      ++k;
    }
  }
  json& f = step.figures;
  // Both keys are set to null first, so they exist even when one of the early returns below is
  // taken.
  f["fill_rate_percent"] = nullptr;
  f["tilt_deg"] = nullptr;
  if (first == nullptr) return;
  out.frame = *first;
  out.work_distance = m.work_distance;
  out.ir_camera = in.record.stIntrinsic[1];
  out.window = depth_window(first->cols, first->rows, s.m_depthCheckParams.ROIRatio);
  const DepthWindow& window = out.window;
  out.fill = window_fill(*first, window.col_lo, window.col_hi, window.row_lo, window.row_hi);
  f["fill_rate_percent"] = 100.0 * out.fill;
  // The fill rate is already stored at this point, so a step without a plane still reports it,
  // with the tilt left null.
  if (in.depth == nullptr) return;  // no plane was fitted in this step
  const Orvo_Calib_DepthDiagnostics& d = *in.depth;
  out.have_plane = true;
  out.plane = DepthPlane{d.fPlane[0], d.fPlane[1], d.fPlane[2]};
  out.tilt = plane_tilt_deg(out.plane.a, out.plane.b);
  f["tilt_deg"] = number_or_null(out.tilt);
  f["plane"] = {{"a", float_json(d.fPlane[0])}, {"b", float_json(d.fPlane[1])}, {"c", float_json(d.fPlane[2])}};
  f["plane_inliers"] = d.uiInlierNum;
  f["plane_outliers"] = d.uiOutlierNum;
}

}  // namespace

// Angle between the board's normal and the camera's optical axis, degrees.
double board_tilt_deg(const cv::Vec3d& rvec) {
  cv::Matx33d r;
  cv::Rodrigues(rvec, r);
  // The absolute value makes a board normal pointing towards or away from the camera give the same
  // tilt, between 0 and 90 degrees. A turn of 30 degrees about the x axis gives r(2, 2) = 0.866
  // and so 30 degrees.
  const double cz = std::fabs(r(2, 2));  // board z axis in camera coordinates, its z component
  // Rounding can leave cz slightly above 1, where acos would return NaN; the clamp turns that into
  // a tilt of 0.
  return std::acos(std::min(1.0, cz)) * 180.0 / kPi;
}

std::vector<cv::Point3f> board_points(bool symmetric, float spacing) {
  std::vector<cv::Point3f> points;
  if (symmetric) {
    // 4 rows of 5 centres, 20 in all; the row runs along x and the column along y.
    for (int r = 0; r < 4; ++r) {
      for (int c = 0; c < 5; ++c) points.emplace_back(r * spacing, c * spacing, 0.0f);
    }
  } else {
    // 5 rows of 3 centres, 15 in all, with odd rows shifted by one spacing. At spacing 10, row 0
    // has y = 0, 20, 40 and row 1, at x = 10, has y = 10, 30, 50.
    for (int r = 0; r < 5; ++r) {
      for (int c = 0; c < 3; ++c) points.emplace_back(r * spacing, (2 * c + r % 2) * spacing, 0.0f);
    }
  }
  return points;
}

ViewFit library_fit(const Orvo_Calib_StereoDiagnostics& d, int camera, int view,
                    const std::vector<cv::Point3f>& object, const Orvo_Calib_CameraBlock& block) {
  ViewFit fit;
  const Orvo_Calib_ViewDiagnostics& v = d.stView[camera][view];
  // Predicted and detected centres are paired by index, so a count that differs from the board
  // model's gives no fit at all.
  if (v.uiPointNum == 0 || v.uiPointNum != object.size()) return fit;
  fit.rvec = cv::Vec3d(v.fRotationVector[0], v.fRotationVector[1], v.fRotationVector[2]);
  fit.tvec = cv::Vec3d(v.fTranslation[0], v.fTranslation[1], v.fTranslation[2]);
  fit.rms = v.fRms;
  fit.max = v.fMax;
  fit.ok = std::isfinite(fit.rms) && std::isfinite(fit.max);
  bool finite = true;
  for (int i = 0; i < 4; ++i) finite = finite && std::isfinite(block.fIntrinsic[i]);
  // Non-finite intrinsics skip the projection but leave ok set: the errors and the pose remain
  // usable while predicted stays empty. Code that draws from a fit must therefore check predicted
  // separately.
  if (!fit.ok || !finite) return fit;
  // The centres the pose predicts, for drawing the error of each one.
  try {
    cv::projectPoints(object, fit.rvec, fit.tvec, camera_matrix(block), distortion(block), fit.predicted);
  } catch (const cv::Exception&) {
    // A failed projection costs the drawn centres, not the fit, and clearing removes anything
    // partly written.
    fit.predicted.clear();
  }
  return fit;
}

double window_fill(const cv::Mat& frame, int col_lo, int col_hi, int row_lo, int row_hi) {
  cv::Mat depth;
  // Converting to float lets one loop read whatever depth type the frame has.
  frame.convertTo(depth, CV_32F);
  int total = 0, valid = 0;
  // Both bounds are inclusive and clipped to the frame, and clipped pixels do not count in the
  // total. Rows -2 to 1 cover rows 0 and 1; with columns 0 to 3 that is 8 pixels, and 6 valid ones
  // give 0.75.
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

namespace {

std::string sigma_of(const json& v) { return v.is_number() ? sigma_string(v.get<double>()) : "-"; }

std::string sigma_list(const json& values) {
  std::string out;
  for (const json& v : values) out += (out.empty() ? "" : ", ") + sigma_of(v);
  return out;
}

// "1 sigma RGB  fx 0.0512 fy ... px  k1 ... k3 ...", the pair's and the
// registration's, from the stereo figures.
std::vector<std::string> sigma_lines(const json& f) {
  std::vector<std::string> lines;
  // Indexing a const json with a missing key is undefined, so presence is tested before each
  // optional block; figures without sigmas give no lines.
  if (!f.contains("sigma")) return lines;
  const json& s = f["sigma"];
  for (const char* cam : {"rgb", "ir"}) {
    const json& c = s[cam];
    // The trailing space after IR makes it as wide as RGB, so the two lines align.
    std::string line = std::string("1 sigma ") + (cam[0] == 'r' ? "RGB" : "IR ");
    for (const char* k : {"fx", "fy", "cx", "cy"}) line += std::string("  ") + k + " " + sigma_of(c[k]);
    line += " px ";
    const char* names[] = {"k1", "k2", "p1", "p2", "k3"};
    for (size_t i = 0; i < 5 && i < c["distortion"].size(); ++i) line += std::string("  ") + names[i] + " " + sigma_of(c["distortion"][i]);
    lines.push_back(line);
  }
  lines.push_back("1 sigma rotation vector " + sigma_list(s["rotation_vector"]) + " rad  translation " +
                  sigma_list(s["translation"]) + " mm");
  if (f.contains("registration_sigma")) {
    const json& r = f["registration_sigma"];
    std::string line = "registration 1 sigma";
    for (size_t k = 0; k < r["max_px"].size(); ++k) {
      // A null distance marks an entry the settings do not name; its max and centre are null too.
      if (!r["distance_mm"][k].is_number()) continue;
      line += format(k ? "; at %.0f mm" : " at %.0f mm", r["distance_mm"][k].get<double>()) + " max " +
              sigma_of(r["max_px"][k]) + " px, centre " + sigma_of(r["centre_px"][k]) + " px";
    }
    lines.push_back(line + " (RGB)");
  }
  return lines;
}

}  // namespace

// Works from the figures alone and recognises a stage by the keys present. A view without a fit
// prints a dash, so the values still line up with the pair numbers.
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
  for (const std::string& line : sigma_lines(f)) lines.push_back(line);
  if (f.contains("fill_rate_percent") && f["fill_rate_percent"].is_number()) {
    std::string line = format("window fill %.1f %%", f["fill_rate_percent"].get<double>());
    // A missing or null tilt shortens the line to the fill rate instead of dropping it.
    if (f.contains("tilt_deg") && f["tilt_deg"].is_number()) {
      line += format(", target tilt %.2f deg", f["tilt_deg"].get<double>());
    }
    lines.push_back(line);
  }
  return lines;
}

StepDiagnostics add_diagnostics(const DiagnosticsInput& in, StepResult& step) {
  StepDiagnostics d;
  d.stage = step.stage;
  d.ran = step.ran;
  // A step that did not run gets no figures, and its pictures see only the defaults.
  if (!step.ran) return d;
  switch (step.stage) {
    case Stage::kStereo: stereo_figures(in, step, d.stereo); break;
    case Stage::kCrosstalk: crosstalk_figures(in, step, d.crosstalk); break;
    case Stage::kDepth: depth_figures(in, step, d.depth); break;
  }
  return d;
}

}  // namespace orvo_tool
