// Depth check of flat-target depth frames: the stage driver, the analysis
// object with its three measurements (temporal precision, plane precision,
// absolute depth), the plane fit, the depth-to-RGB registration and the
// acceptance check of the measured figures.
//
// The figures land in result record 0 of the handle: entry [distance index]
// of tDepth_check_result, uDistance (the index) and uBinIndex. Thresholds in
// the field were set against these exact figures, so the arithmetic keeps the
// single-precision roundings of the measurements as they were defined.
#pragma once

#include <opencv2/core.hpp>
#include <vector>

#include "orvo/export.h"

// The plane fit takes Eigen's dynamic double matrix (Eigen::MatrixXd). It is
// declared here without pulling Eigen into every user of this header; a
// caller of solveLinearEqCalPrecision_ransac includes <Eigen/Dense> itself.
namespace Eigen {
template <typename Scalar, int Rows, int Cols, int Options, int MaxRows, int MaxCols>
class Matrix;
}  // namespace Eigen
using OrvoPointMatrix = Eigen::Matrix<double, -1, -1, 0, -1, -1>;  // == Eigen::MatrixXd

// Frame-acquisition modes; the driver keeps one frame list per mode. Only
// mode 5 (depth frames with CDMA off at the first modulation frequency) is
// measured. The measurements reject values above 5 (the fixed underlying
// type makes every int a valid value to pass and reject).
enum OrvoWorkMode : int {
  MODE_WORK_0 = 0,
  MODE_WORK_1 = 1,
  MODE_WORK_2 = 2,
  MODE_WORK_3 = 3,
  MODE_WORK_4 = 4,
  MODE_CDMA_OFF_100MHZ = 5
};

// Depth-check work-distance index: selects the result entry and the
// threshold record. The measurements reject values of 2 and above.
enum OrvoWorkDistance : int { MODE_DISTANCE_5CM = 0, MODE_DISTANCE_60CM = 1 };

// Parameters of one analysis of a depth frame.
struct DepthAnalysisParams {
  int analyFlags;        // 1 (bit 0): mean depth; 16 (bit 4): plane fit
  float fx, fy, cx, cy;  // depth-camera intrinsics at depth-frame resolution, pixels
  float ROIRatio;        // central window as a fraction of the image (<= 1)
  float threshold;       // mm: a window point with a larger |residual| is an outlier
  int totalframenum[2];  // frames expected at work-distance index 0 and 1
};

// Result of one analysis. Only the fields an analysis computes are written.
struct Plane_DepthProperty {
  float meanDepth;        // mm, mean depth of the qualifying window pixels
  double planePrecision;  // mm, RMSE of the inlier residuals
  float outlierRatio;     // outlier share, rescaled to the window area
  double planeMaxError;   // mm, largest |residual| in the window
};

// What one depth check needs: the stored camera calibration of result
// record 0, the image sizes of the input record and the analysis parameters
// of the settings. Lives for one depth-check call; owns nothing.
class ORVO_API qv_orvo_test {
 public:
  // Stores both pointers (not owned) and nothing else.
  qv_orvo_test(Orvo_Calib_Handle* handle, const Orvo_Calib_InputParams* input);
  // Logs and forgets the handle.
  ~qv_orvo_test();
  qv_orvo_test(const qv_orvo_test&) = delete;
  qv_orvo_test& operator=(const qv_orvo_test&) = delete;

  // Takes over the calibration, the analysis parameters and the image sizes.
  // 0, or -1 on a missing pointer or a ROIRatio above 1.0. The measurements
  // below write into the handle's result record 0 and need a successful init.
  int init();

  // Temporal precision over N 16-bit frames (mm) into MultiFrame_Precision
  // and dualframe_Maxerratio of entry [distance]. 0, or -1 on rejected input.
  int qv_orvo_dualframe_precision(std::vector<cv::Mat>& frames, OrvoWorkMode mode,
                                  OrvoWorkDistance distance);
  // Plane fit of one continuous 32-bit float frame (mm) into Plan_Precision and
  // Plan_Max_Erration. 0, or -1 on rejected input or when the fit has no inlier.
  int qv_orvo_plan_precision(cv::Mat& depth, OrvoWorkMode mode, OrvoWorkDistance distance);
  // Mean window depth of one float frame and its distance from the work
  // distance into Absolute_depth and Absolute_depth_erratio. 0, or -1 on
  // rejected input or when no window pixel holds a depth in (0, 5000].
  int qv_orvo_absolute_depth(cv::Mat& depth, OrvoWorkMode mode, OrvoWorkDistance distance);

  // Maps a float depth frame (mm, 0 = no depth) into the RGB image plane,
  // writing into dst (float, at least the depth frame's size) in place, fills
  // holes and writes "depth2rgb_dst_4Neighour.jpg" into the current
  // directory. 0, or -1 on rejected input.
  int qv_orvo_depth2RGB(cv::Mat& depth, cv::Mat& dst, OrvoWorkMode mode,
                        OrvoWorkDistance distance);

  // Back-projects the depth_width x depth_height frame d_data (row-major, mm),
  // then, as params.analyFlags selects, takes the window's mean depth and fits
  // a plane. Writes only what it computes into property. 0, or -1 on a null
  // array or when the mean depth has no qualifying window pixel.
  int analyDepthandPrecision(float* d_data, DepthAnalysisParams& params,
                             Plane_DepthProperty& property);

  // ---- State, in declaration order ----
  uint32_t ir_width, ir_height;    // stereo slot 1 (IR image of the first pair)
  uint32_t rgb_width, rgb_height;  // stereo slot 0 (RGB image of the first pair)
  int32_t depth_width, depth_height;  // ToF slot 1: every measured frame has this size
  float rgbCameraMatrix[3][3];     // RGB camera, 240 x 180 pixels
  float R[3][3];                   // rotation of the stored extrinsics, row-major
  float T[3];                      // translation of the stored extrinsics
  float depthCameraMatrix[3][3];   // depth camera at depth-frame resolution (registration)
  DepthAnalysisParams depthanalyparams;
  Orvo_Calib_Handle* pstHandle;                 // not owned
  const Orvo_Calib_InputParams* pstInputParams;  // not owned
};

// The mode-3/4 stage: selects the depth frames of the capture, identifies the
// work distance and runs the three measurements into result record 0.
// 0; -1 on a missing pointer, a failed init, an unknown work distance or
// slot counts outside the record; otherwise the code of the last failing
// step: 2 frame count, 3 temporal precision, 4 plane precision, 5 absolute depth.
ORVO_API int Orvo_Depth_Check(Orvo_Calib_Handle* pHandle,
                              const Orvo_Calib_InputParams* pstInputParams);

// Judges the last depth-check figures of result record 0 against the
// threshold record of their distance. 0 (pass, or a 250 ps capture, which is
// not judged); -1 on a null handle, a distance index other than 0 or 1, or
// fewer than two threshold records; otherwise the code of the last failing
// test: 24 temporal precision, 25 plane precision or plane maximum error,
// 26 absolute depth error.
ORVO_API int Orvo_Calib_CheckDepthParams(Orvo_Calib_Handle* pHandle);

// Least-squares plane z = a*x + b*y + c through the points of the closed
// central window (point row k counts as pixel (k / width, k % width)), with
// the residual statistics of the half-open window written into property when
// the fit has inliers. nParams is the number of plane parameters (3).
ORVO_API void solveLinearEqCalPrecision_ransac(OrvoPointMatrix points, int nPoints, int nParams,
                                               double threshold, Plane_DepthProperty& property,
                                               float ROIRatio, int width, int height);

// Up to count distinct integers in [min, max], drawn with the process-wide
// rand() (never seeded here), in order of first appearance.
ORVO_API std::vector<int> getSubidx(int min, int max, int count);
