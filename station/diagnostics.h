// What explains a step's verdict, beyond the result record: per view and
// camera the reprojection error of the calibrated model and the board pose,
// the 1 sigma of every calibrated value and of the depth-to-RGB registration,
// per depth distance the fill rate of the window and the tilt of the target.
// The figures come from the library's diagnostics calls (stereo and depth),
// made by the session right after the step; the station measures none of them
// again. What the step's pictures are drawn from is kept beside the figures
// (StepDiagnostics); drawing them is step_pictures.h's.
#pragma once

#include <cmath>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "capture_format.h"
#include "orvo_calib.h"
#include "pictures.h"
#include "step_result.h"
#include "tool_log.h"

class Settings;

namespace orvo_tool {

struct DiagnosticsInput {
  const LoadedCapture& capture;
  const Settings& settings;
  const Orvo_Calib_OutputParams& record;         // result record 0 after the step
  const std::vector<LibraryLog::Record>& log;    // what the library logged during the step
  // The library's diagnostics of the step (Orvo_Calib_GetStereoDiagnostics,
  // Orvo_Calib_GetDepthDiagnostics); null when the step has none (a stereo
  // run that failed, a depth check that measured no plane).
  const Orvo_Calib_StereoDiagnostics* stereo = nullptr;
  const Orvo_Calib_DepthDiagnostics* depth = nullptr;
};

// The summary's lines on a step's diagnostic figures (per-view errors, the
// 1 sigma of the calibrated values and of the registration; fill rate and
// tilt), empty when it has none.
std::vector<std::string> diagnostic_lines(const StepResult& step);

// The reprojection of one board view by a calibrated camera, as the library's
// stereo diagnostics give it: the board pose of the camera's calibration, the
// RMS and largest distance between predicted and detected centres (pixels),
// and the centres that pose predicts (projected here, for the picture).
struct ViewFit {
  bool ok = false;
  cv::Vec3d rvec, tvec;  // board to camera
  std::vector<cv::Point2f> predicted;
  double rms = 0.0;
  double max = 0.0;
};
// The fit of view v of camera c (0 RGB, 1 IR) from the diagnostics record;
// ok false when the record holds no centres for it.
ViewFit library_fit(const Orvo_Calib_StereoDiagnostics& d, int camera, int view,
                    const std::vector<cv::Point3f>& object, const Orvo_Calib_CameraBlock& block);

// The board views of one camera in a stereo step and their fits.
struct CameraViews {
  std::vector<BoardView> views;  // one per pair
  std::vector<ViewFit> fits;     // one per pair (ok false when not found or not calibrated)
  double rms_all = NAN;          // the stage's RMS over every centre of every view
};

// The registration uncertainty at one depth-check distance: 1 sigma of the RGB
// pixel a ToF pixel maps onto, RGB working pixels, over the depth image.
struct RegistrationMap {
  double distance_mm = 0.0;
  cv::Mat sigma;  // CV_32F, ORVO_REGISTRATION_HEIGHT x ORVO_REGISTRATION_WIDTH
  double max = NAN;
  double centre = NAN;
};

struct StereoDiagnostics {
  bool symmetric = true;
  bool calibrated = false;
  std::vector<cv::Point3f> object;  // the board's centres
  CameraViews rgb, ir;
  Orvo_Calib_CameraBlock rgb_camera{};
  std::vector<RegistrationMap> registration;  // both distances; empty without diagnostics
};

struct CrosstalkDiagnostics {
  uint32_t bin_size = 0;
  bool calibrated = false;  // a result of a bin size the stage calibrates
  Orvo_Calib_CrosstalkResult result{};
};

struct DepthDiagnostics {
  cv::Mat frame;  // the frame the checks measure (shares the capture's pixels); empty when none
  uint32_t work_distance = 0;
  DepthWindow window;
  double fill = 0.0;
  bool have_plane = false;
  DepthPlane plane;
  double tilt = NAN;
  Orvo_Calib_CameraBlock ir_camera{};
};

// What a step's pictures are drawn from.
struct StepDiagnostics {
  Stage stage = Stage::kStereo;
  bool ran = false;
  StereoDiagnostics stereo;
  CrosstalkDiagnostics crosstalk;
  DepthDiagnostics depth;
};

// Adds the step's diagnostic figures to step.figures, once its verdict is
// known, and returns what its pictures are drawn from.
StepDiagnostics add_diagnostics(const DiagnosticsInput& in, StepResult& step);

// Angle between the board's normal and the camera's optical axis, degrees.
double board_tilt_deg(const cv::Vec3d& rvec);

// The board's circle centres in board coordinates, in the grid detector's
// order (rows outer), scaled by the board spacing.
std::vector<cv::Point3f> board_points(bool symmetric, float spacing);

// Share (0..1) of the closed central window's pixels holding a valid depth
// (0 < d <= 5000 mm); 0 for an empty window. Measured on every depth frame
// the checks read, also when the library fitted no plane on it.
double window_fill(const cv::Mat& frame, int col_lo, int col_hi, int row_lo, int row_hi);

// Angle between the normal of the plane z = a x + b y + c and the optical
// axis, degrees.
double plane_tilt_deg(double a, double b);

}  // namespace orvo_tool
