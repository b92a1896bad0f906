// How well the stereo stage's figures are known: the covariance of its
// solution, from the Jacobian of the reprojection residuals at the solution
// and the spread of those residuals, and the per-view reprojection errors.
//
// The stage calibrates each camera alone and then the pose between them with
// the intrinsics held. Its figures are judged here as one joint least-squares
// problem: both cameras' intrinsics, every board pose (in RGB camera
// coordinates) and the pair's rotation vector and translation, observed
// through both cameras' detected centres. The covariance is
// (J^T W J)^-1 over the free parameters, W weighting each camera's residuals
// by 1 / sigma_c^2, with sigma_c^2 that camera's residual sum of squares over
// its degrees of freedom in its own calibration (residuals minus its
// intrinsics and board poses); parameters a calibration holds (k3 of the ToF camera, its
// fx tied to fy by a fixed aspect ratio) are carried through as the
// calibration ties them. Everything is double precision; the figures are
// computed only when asked and never change what the stage wrote.
#pragma once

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

// The joint problem at the stage's solution. The board poses are those that
// fit both cameras best with every calibrated value held (a few Gauss-Newton
// steps from the RGB calibration's poses), which is where the stage's own
// pose refinement ends.
struct JointSolution {
  Covariance covariance;
  std::vector<cv::Vec3d> board_rvecs;  // board -> RGB camera
  std::vector<cv::Vec3d> board_tvecs;
  double rms = 0.0;  // joint reprojection RMS over both cameras, pixels
  double camera_sigma[2] = {0.0, 0.0};  // residual sigma of each camera, pixels
  int camera_dof[2] = {0, 0};           // its degrees of freedom
  // The systematic error of the calibrated values (joint order, first
  // kCalibratedCount) that the detector's centre offset causes: the image
  // of a circle's centre is not the centre of the circle's image on a board
  // that is not frontal. The offsets of every centre, from the solution's
  // poses and the board's circle radius, moved through the least-squares
  // solution. Zero when the radius is not known.
  std::vector<double> bias;
};
JointSolution joint_covariance(const StereoObservations& kept);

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

 private:
  std::vector<double> values_;
  cv::Matx33d rt_;         // R^T
  cv::Matx33d drt_[3];     // d R^T / d rvec_i
  cv::Matx<double, kCalibratedCount, kCalibratedCount> c_;
};

}  // namespace orvo::stereo
