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

json number_or_null(double v) { return std::isfinite(v) ? json(v) : json(); }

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

void stereo_figures(const DiagnosticsInput& in, StepResult& step, StereoDiagnostics& out) {
  const bool symmetric = BoardPatternFromSetting(in.settings.m_calibChartPattern) == BoardPattern::kSymmetric;
  const float spacing = in.settings.m_vecCircleBoardInfo.empty() ? 0.0f : in.settings.m_vecCircleBoardInfo[0].fSpacing;
  const std::vector<cv::Point3f> object = board_points(symmetric, spacing);
  const bool calibrated = step.process_code == 0;
  out.symmetric = symmetric;
  out.object = object;
  out.calibrated = calibrated;
  out.rgb_camera = in.record.stIntrinsic[0];
  out.rgb = camera_views(in.capture, true, symmetric, calibrated, in.record.stIntrinsic[0], object);
  out.ir = camera_views(in.capture, false, symmetric, calibrated, in.record.stIntrinsic[1], object);
  const CameraViews& rgb = out.rgb;
  const CameraViews& ir = out.ir;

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
}

// ---- Crosstalk -------------------------------------------------------------

void crosstalk_figures(const DiagnosticsInput& in, const StepResult& step, CrosstalkDiagnostics& out) {
  const uint32_t bin_size = in.capture.manifest().binSize;
  out.bin_size = bin_size;
  out.calibrated = step.process_code == 0 && (bin_size == 250 || bin_size == 500);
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
  out.frame = *first;
  out.work_distance = m.work_distance;
  out.ir_camera = in.record.stIntrinsic[1];
  out.window = depth_window(first->cols, first->rows, s.m_depthCheckParams.ROIRatio);
  const DepthWindow& window = out.window;
  out.fill = window_fill(*first, window.col_lo, window.col_hi, window.row_lo, window.row_hi);
  f["fill_rate_percent"] = 100.0 * out.fill;
  const std::optional<LoggedPlane> logged = logged_plane(in.log);
  out.have_plane = logged.has_value();
  if (out.have_plane) {
    out.plane = DepthPlane{logged->a, logged->b, logged->c};
    out.tilt = plane_tilt_deg(out.plane.a, out.plane.b);
    f["tilt_deg"] = number_or_null(out.tilt);
    f["plane"] = {{"a", out.plane.a}, {"b", out.plane.b}, {"c", out.plane.c}};
  }
}

}  // namespace

// Angle between the board's normal and the camera's optical axis, degrees.
double board_tilt_deg(const cv::Vec3d& rvec) {
  cv::Matx33d r;
  cv::Rodrigues(rvec, r);
  const double cz = std::fabs(r(2, 2));  // board z axis in camera coordinates, its z component
  return std::acos(std::min(1.0, cz)) * 180.0 / kPi;
}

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

StepDiagnostics add_diagnostics(const DiagnosticsInput& in, StepResult& step) {
  StepDiagnostics d;
  d.stage = step.stage;
  d.ran = step.ran;
  if (!step.ran) return d;
  switch (step.stage) {
    case Stage::kStereo: stereo_figures(in, step, d.stereo); break;
    case Stage::kCrosstalk: crosstalk_figures(in, step, d.crosstalk); break;
    case Stage::kDepth: depth_figures(in, step, d.depth); break;
  }
  return d;
}

}  // namespace orvo_tool
