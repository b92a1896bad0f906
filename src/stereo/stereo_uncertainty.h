// How well the stereo stage's figures are known: the covariance of its
// solution, from the Jacobian of the reprojection residuals at the solution
// and the spread of those residuals, and the per-view reprojection errors.
//
// The stage calibrates each camera alone (its intrinsics and its own board
// poses from its own centres) and then fits the pair's pose, with the board
// poses in RGB camera coordinates, to both cameras' centres with the
// intrinsics held. Linearised at its solution, that estimator moves the
// figures with the detected centres as d values = L d centres; the
// covariance is L S L^T, S the centres' covariance (independent coordinates
// of sigma_c^2, camera c's residual sum of squares over its degrees of
// freedom in its own calibration). Parameters a calibration holds (k3 of
// the ToF camera, its fx tied to fy by a fixed aspect ratio) are carried
// through as the calibration ties them. The bias is L applied to the
// predicted offsets of the detected centres from the images of the circles'
// centres. Everything is double precision; the figures are computed only
// when asked and never change what the stage wrote.
#pragma once

#include <array>
#include <vector>

#include <opencv2/core.hpp>

#include "stage_observations.h"

namespace orvo::stereo {

// fx, fy, cx, cy, k1, k2, p1, p2, k3: the order of every camera block.
constexpr int kIntrinsicCount = 9;
// Joint parameter vector: RGB intrinsics, ToF intrinsics, rotation vector
// and translation RGB -> ToF, then six per board view (rvec, tvec of the
// board in RGB camera coordinates). The first kCalibratedCount are the
// calibrated values the result record holds.
constexpr int kExtrinsicOffset = 2 * kIntrinsicCount;
constexpr int kCalibratedCount = kExtrinsicOffset + 6;

struct Covariance {
  cv::Mat matrix;         // full parameter vector, CV_64F; rows of held parameters are zero
  double sigma = 0.0;     // residual standard deviation, pixels
  int residuals = 0;      // 2 per observed centre
  int free_parameters = 0;
  int dof = 0;            // residuals - free_parameters
  bool ok = false;        // false when there are no degrees of freedom left
  // 1 sigma of parameter i (0 for a held parameter).
  double sd(int i) const;
};

// One camera alone, as its calibration saw it: parameters fx .. k3, then six
// per view (the calibration's own board poses). The peer of the vision
// library's extended camera calibration.
Covariance single_camera_covariance(const std::vector<cv::Point3f>& object,
                                    const CameraObservations& camera);

// The stage's solution judged as above. The board poses are those that fit
// both cameras best with every calibrated value held (a few Gauss-Newton
// steps from the RGB calibration's poses), which is where the stage's fit
// of the pair ends. covariance.matrix is the full joint parameter vector's
// size with the calibrated values' block filled (the board poses' rows and
// columns are zero: not computed); its residual and parameter counts are
// those of the joint problem over both cameras.
struct JointSolution {
  Covariance covariance;
  std::vector<cv::Vec3d> board_rvecs;  // board -> RGB camera
  std::vector<cv::Vec3d> board_tvecs;
  double rms = 0.0;  // joint reprojection RMS over both cameras, pixels
  double camera_sigma[2] = {0.0, 0.0};  // residual sigma of each camera, pixels
  int camera_dof[2] = {0, 0};           // its degrees of freedom
  // The systematic error of the calibrated values (joint order, first
  // kCalibratedCount) that the detector's centre offset causes: it measures
  // the centroid of a circle's image, which is not the image of the circle's
  // centre on a board that is not frontal (perspective) nor through a lens
  // that bends the image (distortion). The offsets of every centre, from the
  // solution's intrinsics, distortion and poses and the board's circle
  // radius, moved through the stage's estimator. Zero when the radius is not
  // known.
  std::vector<double> bias;
};
JointSolution joint_covariance(const StereoObservations& kept);

// Moves of the detected centres: [camera 0 RGB, 1 ToF][view][point],
// working pixels.
using CentreShifts = std::array<std::vector<std::vector<cv::Point2d>>, 2>;

// The first-order change of the calibrated values (joint order, first
// kCalibratedCount) when the detected centres move by shifts, for the
// estimator the stage runs (each camera calibrated alone, then the pair's
// pose and the board poses with the intrinsics held), linearised at its
// solution. The covariance above is this response applied to independent
// centre errors of each camera's residual sigma; the bias, to the centres'
// predicted offsets.
std::vector<double> value_shift(const StereoObservations& kept, const CentreShifts& shifts);

// Reprojection of every view by one camera's own calibration (its poses).
struct ViewError {
  double rms = 0.0;
  double max = 0.0;
};
std::vector<ViewError> view_errors(const std::vector<cv::Point3f>& object,
                                   const CameraObservations& camera);

// The calibrated values in the joint parameter order (first kCalibratedCount).
std::vector<double> calibrated_values(const StereoObservations& kept);

// Registration of a ToF pixel onto the RGB image by the calibrated model:
// the ToF working-image point tof_px is undistorted, back-projected to depth
// z (mm along the ToF optical axis; the translation's unit), moved into RGB
// camera coordinates (x_rgb = R^T (x_tof - T)) and projected with the RGB
// camera's distortion. values: kCalibratedCount values in the joint order.
cv::Point2d register_point(const double* values, cv::Point2d tof_px, double z);

// The registration's uncertainty: the 2 x 2 covariance of the registered RGB
// pixel (working pixels squared), propagated from the calibrated values'
// covariance (J C J^T). J is taken by central differences stage by stage
// (ToF undistortion, the pair's pose, the RGB projection), so that a whole
// map costs a few milliseconds.
class RegistrationPropagator {
 public:
  // covariance: at least kCalibratedCount x kCalibratedCount, joint order.
  RegistrationPropagator(const std::vector<double>& values, const cv::Mat& covariance);
  cv::Matx22d covariance(cv::Point2d tof_px, double z) const;
  // d registered pixel / d values (joint order, first kCalibratedCount): the
  // first-order effect of a change of the values, such as their modelled bias.
  cv::Matx<double, 2, kCalibratedCount> jacobian(cv::Point2d tof_px, double z) const;

 private:
  std::vector<double> values_;
  cv::Matx33d rt_;         // R^T
  cv::Matx33d drt_[3];     // d R^T / d rvec_i
  cv::Matx<double, kCalibratedCount, kCalibratedCount> c_;
};

}  // namespace orvo::stereo
