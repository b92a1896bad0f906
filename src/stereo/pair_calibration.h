// The stereo stage's calibration of the detected circle centres: the RGB
// camera alone, then the ToF camera alone (fixed aspect ratio, k3 held),
// then the pose between them with both cameras' intrinsics held, each from
// the stage's fixed initial values. The stage runs it on the centres it
// detected; the benchmarks also run it on centres of their own, so that what
// the estimator does can be told apart from what the detector does.
#pragma once

#include <vector>

#include <opencv2/core.hpp>

#include "stage_observations.h"

namespace orvo::stereo {

struct PairCalibration {
  cv::Mat rgb_matrix, rgb_distortion;  // working pixels; k1, k2, p1, p2, k3
  cv::Mat tof_matrix, tof_distortion;
  cv::Mat rotation, translation;  // x_tof = R x_rgb + T, the board's length unit
  // What the diagnostics need of it: every field but the circle radius and
  // the work distances, which are the caller's.
  StereoObservations observations;
};

// object: one view's board points; rgb_points, tof_points: the centres of
// every view (the same number of views and points). Logs what the stage
// logs of its calibrations.
PairCalibration calibrate_pair(const std::vector<cv::Point3f>& object,
                               const std::vector<std::vector<cv::Point2f>>& rgb_points,
                               const std::vector<std::vector<cv::Point2f>>& tof_points);

}  // namespace orvo::stereo
