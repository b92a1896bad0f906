// The stereo calibration stage (mode 1). Five board positions, each seen by
// the RGB camera and the ToF IR camera, are scaled to the 240 x 180 working
// image and searched for the circle grid; only when all ten detections
// succeed are the RGB camera, then the ToF camera, then the pose between them
// calibrated. The pose is refined from fixed initial values with the
// intrinsics held, so the translation comes out in the board's length unit and
// the intrinsics in working-image pixels. Results go to result record 0.

#include <cfloat>
#include <iostream>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <opencv2/calib3d.hpp>

#include "library_rules.h"
#include "log/exception_guard.h"
#include "log/orvo_log.h"
#include "orvo/settings.h"
#include "orvo/stereo.h"
#include "stage_observations.h"
#include "stereo/pair_calibration.h"

namespace {

const char* const kFunc = "StereoCalibProcessTarsel";
constexpr int kPairCount = 5;
// Circle diameter over the board spacing of the line's calibration boards
// (symmetric and asymmetric grid). Used only by the diagnostics, to model the
// offset of a circle's image centre on tilted boards; no figure of the stage
// depends on it.
constexpr double kSymmetricDiameterPerSpacing = 0.8;
constexpr double kAsymmetricDiameterPerSpacing = 1.1;
const cv::Size kWorkSize(orvo::stereo::kWorkWidth, orvo::stereo::kWorkHeight);

// Initial camera matrices: fx = fy, principal point at the image centre.
cv::Mat initial_camera_matrix(double focal) {
  return (cv::Mat_<double>(3, 3) << focal, 0.0, 120.0, 0.0, focal, 90.0, 0.0, 0.0, 1.0);
}
constexpr double kRgbInitialFocal = 163.0;
constexpr double kTofInitialFocal = 214.0;
// Initial translation RGB -> ToF, single-precision literals widened to double.
constexpr float kInitialTranslation[3] = {16.2f, -23.6f, 0.0f};

bool slot_is_empty(const Orvo_Calib_Image& slot) {
  return slot.stFrame[0].pData == nullptr || slot.uiWidth == 0 || slot.uiHeight == 0;
}

// The stage's own copy of a slot's first frame (8-bit, rows back to back):
// the preparation works in place and must never touch the caller's pixels.
// A size beyond the int range cannot be wrapped; it is refused by exception,
// which the stage's barrier logs.
cv::Mat copy_slot_image(const Orvo_Calib_Image& slot) {
  constexpr uint32_t kMaxExtent = static_cast<uint32_t>(std::numeric_limits<int>::max());
  if (slot.uiWidth > kMaxExtent || slot.uiHeight > kMaxExtent) {
    throw std::length_error("stereo image size " + std::to_string(slot.uiWidth) + " x " +
                            std::to_string(slot.uiHeight) + " out of range");
  }
  const cv::Mat wrapped(static_cast<int>(slot.uiHeight), static_cast<int>(slot.uiWidth), CV_8UC1,
                        slot.stFrame[0].pData);
  return wrapped.clone();
}

// Object points of one view, in the detector's order (rows outer): (r s, c s, 0)
// for the symmetric grid, (r s, (2c + r mod 2) s, 0) for the asymmetric one.
std::vector<cv::Point3f> board_object_points(BoardPattern pattern, float spacing) {
  const cv::Size size = BoardPatternSize(pattern);
  std::vector<cv::Point3f> points;
  for (int r = 0; r < size.height; ++r) {
    for (int c = 0; c < size.width; ++c) {
      const int column = pattern == BoardPattern::kSymmetric ? c : 2 * c + r % 2;
      points.emplace_back(static_cast<float>(r) * spacing, static_cast<float>(column) * spacing,
                          0.0f);
    }
  }
  return points;
}

cv::TermCriteria criteria(int max_count, double epsilon) {
  return cv::TermCriteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, max_count, epsilon);
}

// Copies one camera's calibration into the observations kept in the handle.
void keep_camera(const std::vector<std::vector<cv::Point2f>>& points,
                 const std::vector<cv::Mat>& rvecs, const std::vector<cv::Mat>& tvecs,
                 const cv::Mat& camera_matrix, const cv::Mat& distortion, int flags,
                 double rms, orvo::CameraObservations& out) {
  out.points = points;
  for (const cv::Mat& r : rvecs) out.rvecs.emplace_back(r.at<double>(0), r.at<double>(1), r.at<double>(2));
  for (const cv::Mat& t : tvecs) out.tvecs.emplace_back(t.at<double>(0), t.at<double>(1), t.at<double>(2));
  out.camera_matrix = cv::Matx33d(camera_matrix);
  const double* d = distortion.ptr<double>();
  out.distortion = cv::Vec<double, 5>(d[0], d[1], d[2], d[3], d[4]);
  out.flags = flags;
  // A fixed aspect ratio keeps fx / fy at the initial guess's value.
  out.aspect_ratio = out.camera_matrix(0, 0) / out.camera_matrix(1, 1);
  out.rms = rms;
}

int stereo_calib(Orvo_Calib_Handle* handle, const Orvo_Calib_InputParams* input) {
  // Settings without a circle-board entry give no spacing: an input error.
  if (handle == nullptr || input == nullptr || input->uiWidth == 0 || input->uiHeight == 0 ||
      handle->pSetting == nullptr || handle->pstOutputParams == nullptr ||
      handle->pSetting->m_vecCircleBoardInfo.empty()) {
    ORVO_LOGE(kFunc, "[error] StereoCalibProcess:input params null QUIT! \n");
    return -1;
  }
  ORVO_LOGI(kFunc, "Enter StereoCalibProcessTarsel!!!");
  Settings& settings = *handle->pSetting;
  settings.m_stereoObservations.reset();  // diagnostics describe the last successful run only
  const BoardPattern pattern = BoardPatternFromSetting(settings.m_calibChartPattern);
  const float spacing = settings.m_vecCircleBoardInfo[0].fSpacing;

  std::vector<std::vector<cv::Point2f>> rgb_points(kPairCount);
  std::vector<std::vector<cv::Point2f>> tof_points(kPairCount);
  int detected = 0;
  int pairs = 0;
  for (int d = 0; d < kPairCount; ++d) {
    ORVO_LOGI(kFunc, "Process %d image!!!", d);
    const Orvo_Calib_Image& rgb_slot = input->stStereoImage[2 * d];
    const Orvo_Calib_Image& tof_slot = input->stStereoImage[2 * d + 1];

    ORVO_LOGI(kFunc, "Process  %s image!!!", "rgb");
    if (slot_is_empty(rgb_slot)) continue;  // the pair's IR image is not looked at
    cv::Mat rgb = copy_slot_image(rgb_slot);
    if (DetectBoardCircles(rgb, CameraKind::kRgb, pattern, rgb_points[pairs])) ++detected;

    ORVO_LOGI(kFunc, "Process  %s image!!!", "ir");
    if (slot_is_empty(tof_slot)) continue;
    cv::Mat tof = copy_slot_image(tof_slot);
    if (DetectBoardCircles(tof, CameraKind::kTof, pattern, tof_points[pairs])) ++detected;
    ++pairs;
  }
  if (detected != 2 * kPairCount) {
    ORVO_LOGE(kFunc, "[error] StereoCalibProcess: too little pairs to run the calibration");
    return -1;
  }
  ORVO_LOGI(kFunc, "finishi process image");

  const orvo::stereo::PairCalibration pair =
      orvo::stereo::calibrate_pair(board_object_points(pattern, spacing), rgb_points, tof_points);

  Orvo_Calib_OutputParams* record = &handle->pstOutputParams[0];
  _CalibrateResultInfo_t info{};
  SaveCameraIntrinsicParams(0, true, pair.rgb_matrix, pair.rgb_distortion, info, record);
  SaveCameraIntrinsicParams(1, true, pair.tof_matrix, pair.tof_distortion, info, record);
  SaveCameraExtrinsicParamsTarsel(settings, true, pair.rotation, pair.translation, info, record);

  ORVO_LOGI(kFunc, "Stereo Calibration Process:Testing stereo calibration ...\n");
  const Orvo_Calib_ExtrinsicBlock& extrinsic = record->stExtrinsic[0];
  for (int i = 0; i < 9; ++i) {
    ORVO_LOGI(kFunc, "Stereo Calibration Resutl: Rotation is [%f]\n", extrinsic.fRotation[i]);
  }
  ORVO_LOGI(kFunc, "Stereo Calibration Resutl: Transform is [%f], [%f], [%f]\n", extrinsic.fTranslation[0],
            extrinsic.fTranslation[1], extrinsic.fTranslation[2]);

  // What the diagnostics need (about 4 KB); no figure is derived here.
  auto kept = std::make_shared<orvo::StereoObservations>(pair.observations);
  kept->circle_radius =
      0.5 * spacing *
      (pattern == BoardPattern::kSymmetric ? kSymmetricDiameterPerSpacing : kAsymmetricDiameterPerSpacing);
  kept->work_distances_cm = settings.m_vecDepthCheckDistance;
  settings.m_stereoObservations = std::move(kept);
  return 0;
}

}  // namespace

namespace orvo::stereo {

PairCalibration calibrate_pair(const std::vector<cv::Point3f>& object,
                               const std::vector<std::vector<cv::Point2f>>& rgb_points,
                               const std::vector<std::vector<cv::Point2f>>& tof_points) {
  const std::vector<std::vector<cv::Point3f>> object_points(rgb_points.size(), object);
  // Per-view poses of each camera's calibration: kept for the diagnostics.
  std::vector<cv::Mat> rgb_rvecs;
  std::vector<cv::Mat> rgb_tvecs;
  std::vector<cv::Mat> tof_rvecs;
  std::vector<cv::Mat> tof_tvecs;

  cv::Mat rgb_matrix = initial_camera_matrix(kRgbInitialFocal);
  cv::Mat rgb_distortion;
  constexpr int kRgbFlags = cv::CALIB_USE_INTRINSIC_GUESS;
  const double rgb_rms =
      cv::calibrateCamera(object_points, rgb_points, kWorkSize, rgb_matrix, rgb_distortion,
                          rgb_rvecs, rgb_tvecs, kRgbFlags, criteria(30, DBL_EPSILON));
  ORVO_LOGI(kFunc, "rgb camera rms:%f\n", rgb_rms);

  cv::Mat tof_matrix = initial_camera_matrix(kTofInitialFocal);
  cv::Mat tof_distortion;
  constexpr int kTofFlags =
      cv::CALIB_USE_INTRINSIC_GUESS | cv::CALIB_FIX_ASPECT_RATIO | cv::CALIB_FIX_K3;
  const double tof_rms =
      cv::calibrateCamera(object_points, tof_points, kWorkSize, tof_matrix, tof_distortion,
                          tof_rvecs, tof_tvecs, kTofFlags, criteria(30, DBL_EPSILON));
  std::cout << tof_distortion << std::endl;
  ORVO_LOGI(kFunc, "tof camera rms:%f\n", tof_rms);
  ORVO_LOGI(kFunc, "Running stereo calibration ...\n");

  // x_tof = R x_rgb + T, refined from the identity and the nominal baseline.
  cv::Mat rotation = cv::Mat::eye(3, 3, CV_64F);
  cv::Mat translation = (cv::Mat_<double>(3, 1) << kInitialTranslation[0], kInitialTranslation[1],
                         kInitialTranslation[2]);
  cv::Mat essential;
  cv::Mat fundamental;
  cv::Mat per_view_errors;
  const double stereo_rms = cv::stereoCalibrate(
      object_points, rgb_points, tof_points, rgb_matrix, rgb_distortion, tof_matrix,
      tof_distortion, kWorkSize, rotation, translation, essential, fundamental, per_view_errors,
      cv::CALIB_FIX_INTRINSIC | cv::CALIB_USE_EXTRINSIC_GUESS, criteria(100, 1e-4));
  ORVO_LOGI(kFunc, "done with RMS error=%f\n", stereo_rms);

  PairCalibration out{rgb_matrix, rgb_distortion, tof_matrix, tof_distortion, rotation, translation, {}};
  orvo::StereoObservations& kept = out.observations;
  kept.object = object;
  keep_camera(rgb_points, rgb_rvecs, rgb_tvecs, rgb_matrix, rgb_distortion, kRgbFlags, rgb_rms, kept.cameras[0]);
  keep_camera(tof_points, tof_rvecs, tof_tvecs, tof_matrix, tof_distortion, kTofFlags, tof_rms, kept.cameras[1]);
  kept.rotation = cv::Matx33d(rotation);
  kept.translation = cv::Vec3d(translation);
  kept.stereo_rms = stereo_rms;
  return out;
}

}  // namespace orvo::stereo

int StereoCalibProcessTarsel(Orvo_Calib_Handle* pHandle,
                             const Orvo_Calib_InputParams* pstInputParams) {
  return orvo::run_guarded(kFunc, -1, [&] { return stereo_calib(pHandle, pstInputParams); });
}
