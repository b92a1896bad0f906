// What explains a step's verdict, beyond the library's own figures: per view
// and camera the reprojection error of the calibrated model and the board
// pose, per depth distance the fill rate of the window and the tilt of the
// target, and every picture of the step with its verdict band. Computed by the
// tool after the step, from the capture, the result record and the library's
// log of the step; the library itself keeps none of it.
#pragma once

#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "capture_format.h"
#include "orvo_calib.h"
#include "session.h"
#include "tool_log.h"

class Settings;

namespace orvo_tool {

struct DiagnosticsInput {
  const LoadedCapture& capture;
  const Settings& settings;
  const Orvo_Calib_OutputParams& record;         // result record 0 after the step
  const std::vector<LibraryLog::Record>& log;    // what the library logged during the step
};

// Adds the step's diagnostic figures to step.figures and, when pictures_dir
// is not empty, draws the step's pictures there (named after prefix, appended
// to step.pictures). Runs once the step's verdict is known.
void add_diagnostics(const DiagnosticsInput& in, StepResult& step, const std::string& pictures_dir,
                     const std::string& prefix);

// The summary's lines on a step's diagnostic figures (per-view errors; fill
// rate and tilt), empty when it has none.
std::vector<std::string> diagnostic_lines(const StepResult& step);

// The reprojection of one board view by a calibrated camera: the pose that
// fits the detected centres best (cv::solvePnP with the calibrated
// intrinsics and distortion), the centres it predicts, and the RMS and largest
// distance between predicted and detected centres, pixels.
struct ViewFit {
  bool ok = false;
  cv::Vec3d rvec, tvec;  // board to camera
  std::vector<cv::Point2f> predicted;
  double rms = 0.0;
  double max = 0.0;
};
ViewFit fit_view(const std::vector<cv::Point3f>& object, const std::vector<cv::Point2f>& detected,
                 const Orvo_Calib_CameraBlock& camera);

// The board's circle centres in board coordinates, in the grid detector's
// order (rows outer), scaled by the board spacing.
std::vector<cv::Point3f> board_points(bool symmetric, float spacing);

// Share (0..1) of the closed central window's pixels holding a valid depth
// (0 < d <= 5000 mm); 0 for an empty window.
double window_fill(const cv::Mat& frame, int col_lo, int col_hi, int row_lo, int row_hi);

// Angle between the normal of the plane z = a x + b y + c and the optical
// axis, degrees.
double plane_tilt_deg(double a, double b);

}  // namespace orvo_tool
