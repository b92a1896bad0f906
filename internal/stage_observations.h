// What a stage keeps in its handle so that its diagnostics can be computed
// later, on demand: the stereo stage's detected points, board poses and
// solution, and the depth stage's plane-fit frame. Written once by the stage
// (a fresh immutable object per run, so a copied Settings only shares it),
// read by the diagnostics calls; nothing of it enters a record, a log text
// or an OTP image.
#pragma once

#include <array>
#include <vector>

#include <opencv2/core.hpp>

#include "orvo/depth.h"

namespace orvo {

// One camera's calibration as the stereo stage ran it.
struct CameraObservations {
  std::vector<std::vector<cv::Point2f>> points;  // detected centres, per view (working pixels)
  std::vector<cv::Vec3d> rvecs;                  // board -> camera, per view, from its calibration
  std::vector<cv::Vec3d> tvecs;
  cv::Matx33d camera_matrix;
  cv::Vec<double, 5> distortion;  // k1, k2, p1, p2, k3
  int flags = 0;                  // the calibration's flags (fixed aspect ratio, fixed k3)
  double aspect_ratio = 1.0;      // fx / fy held by a fixed aspect ratio
  double rms = 0.0;               // the calibration's RMS, pixels
};

struct StereoObservations {
  std::vector<cv::Point3f> object;  // board points of every view
  std::array<CameraObservations, 2> cameras;  // 0 RGB, 1 ToF
  cv::Matx33d rotation;                       // x_tof = R x_rgb + T
  cv::Vec3d translation;
  double stereo_rms = 0.0;
  double circle_radius = 0.0;  // board circle radius, board unit (0: not known)
  std::vector<float> work_distances_cm;  // Depth_Check_Distance, for the registration
};

// The frame the plane precision was measured on, with its analysis.
struct DepthObservations {
  std::vector<float> frame;  // row-major, mm
  int width = 0;
  int height = 0;
  DepthAnalysisParams params{};
};

}  // namespace orvo
