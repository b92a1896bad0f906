// Storing of calibration results: the double-precision matrices of the
// calibration go into the calibration-info record as they are and into a
// result record as floats. A result record has two sets of blocks: the one
// with distortion correction (bDC set: camera blocks 0 and 1 with distortion,
// extrinsic block 0) and the one without (camera blocks 2 and 3, intrinsics
// only, extrinsic block 1).

#include <opencv2/calib3d.hpp>

#include "log/orvo_log.h"
#include "orvo/stereo.h"

namespace {

constexpr int kCameraSlots = 2;      // camera indices 0 (RGB) and 1 (ToF)
constexpr int kDistortionCount = 5;  // k1, k2, p1, p2, k3

bool is_double_matrix(const cv::Mat& m, int rows, int cols) {
  return m.type() == CV_64FC1 && m.rows == rows && m.cols == cols;
}

// At least five doubles stored one after the other.
bool is_distortion_vector(const cv::Mat& d) {
  return d.type() == CV_64FC1 && d.isContinuous() && d.total() >= kDistortionCount;
}

}  // namespace

void SaveCameraIntrinsicParams(int iCameraIndex, bool bDC, const cv::Mat& K, const cv::Mat& D,
                               _CalibrateResultInfo_t& info,
                               Orvo_Calib_OutputParams* pstOutputParams) {
  if (pstOutputParams == nullptr || iCameraIndex < 0 || iCameraIndex >= kCameraSlots ||
      !is_double_matrix(K, 3, 3) || !is_distortion_vector(D)) {
    ORVO_LOGE("SaveCameraIntrinsicParams", "SaveCameraIntrinsicParams:input params error!\n");
    return;
  }
  const double fx = K.at<double>(0, 0);
  const double fy = K.at<double>(1, 1);
  const double cx = K.at<double>(0, 2);
  const double cy = K.at<double>(1, 2);
  const double* dist = D.ptr<double>();

  double* intrinsic = info.dIntrinsic[iCameraIndex];
  intrinsic[0] = fx;
  intrinsic[1] = fy;
  intrinsic[2] = cx;
  intrinsic[3] = cy;
  for (int i = 0; i < kDistortionCount; ++i) info.dDistortion[iCameraIndex][i] = dist[i];

  ORVO_LOGI("SaveCameraIntrinsicParams", "Stereo Calibration Resutl:[%f], [%f], [%f], [%f];\n ", fx,
            fy, cx, cy);

  Orvo_Calib_CameraBlock& block = pstOutputParams->stIntrinsic[bDC ? iCameraIndex : iCameraIndex + 2];
  for (int i = 0; i < 4; ++i) block.fIntrinsic[i] = static_cast<float>(intrinsic[i]);
  if (bDC) {
    for (int i = 0; i < kDistortionCount; ++i) {
      block.fDistortion[i] = static_cast<float>(dist[i]);
      ORVO_LOGI("SaveCameraIntrinsicParams", "Stereo Calibration DISTORTION:[%f];\n ",
                block.fDistortion[i]);
    }
  }
}

void SaveCameraExtrinsicParamsTarsel(Settings& /*setting*/, bool bDC, const cv::Mat& R,
                                     const cv::Mat& T, _CalibrateResultInfo_t& info,
                                     Orvo_Calib_OutputParams* pstOutputParams) {
  if (pstOutputParams == nullptr || !is_double_matrix(R, 3, 3) || !is_double_matrix(T, 3, 1)) {
    ORVO_LOGE("SaveCameraExtrinsicParamsTarsel",
              "SaveCameraExtrinsicParamsTarsel:input params error!\n");
    return;
  }
  cv::Mat rotation_vector;
  cv::Rodrigues(R, rotation_vector);

  for (int i = 0; i < 9; ++i) info.fRotation[i] = static_cast<float>(R.at<double>(i / 3, i % 3));
  for (int i = 0; i < 3; ++i) {
    info.fRotationVector[i] = static_cast<float>(rotation_vector.at<double>(i));
    info.fTranslation[i] = static_cast<float>(T.at<double>(i, 0));
  }

  Orvo_Calib_ExtrinsicBlock& block = pstOutputParams->stExtrinsic[bDC ? 0 : 1];
  for (int i = 0; i < 3; ++i) block.fTranslation[i] = info.fTranslation[i];
  for (int i = 0; i < 9; ++i) block.fRotation[i] = info.fRotation[i];
  for (int i = 0; i < 3; ++i) block.fRotationVector[i] = info.fRotationVector[i];
}
