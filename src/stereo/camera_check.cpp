// The camera parameter acceptance check: CheckCameraParams compares the
// stereo results of each distance with its standard values and tolerances,
// Orvo_Calib_CheckCameraParams runs it on the distortion-corrected results and
// sets the pass flags, Orvo_Calib_CheckParams adds the caller's summary and
// clears the pass flags after a failed check.

#include <cmath>
#include <vector>

#include "library_rules.h"
#include "log/exception_guard.h"
#include "log/orvo_log.h"
#include "stereo/camera_summary.h"
#include "stereo/check_params.h"
#include "orvo/camera_check.h"
#include "orvo/settings.h"

namespace {

constexpr const char* kCheck = "CheckCameraParams";
constexpr const char* kCheckCamera = "Orvo_Calib_CheckCameraParams";
constexpr const char* kCheckParams = "Orvo_Calib_CheckParams";

// Result codes of the check.
constexpr int kCentreError = ORVO_STATUS_OPTICAL_CENTER_OUT;
constexpr int kTranslationError = ORVO_STATUS_TRANSLATION_OUT;
constexpr int kRotationError = ORVO_STATUS_ROTATION_OUT;

// Values of tagCameraParamsInfo used by the check (library_rules.h).
using orvo::stereo::kRgbCx, orvo::stereo::kRgbCy, orvo::stereo::kTofCx, orvo::stereo::kTofCy;
using orvo::stereo::kTranslationX, orvo::stereo::kRotationX;

// A value is out of tolerance when threshold < |standard - current|, all in
// single precision: equality passes. A value that is not a number is out of
// tolerance, so that a broken calibration never passes.
bool out_of_tolerance(float threshold, float standard, float current) {
  const float difference = std::fabs(standard - current);
  return !(difference <= threshold);
}

double d(float value) { return static_cast<double>(value); }

// The blocks of one result record that the check examines.
struct CheckedBlocks {
  const Orvo_Calib_CameraBlock* rgb;
  const Orvo_Calib_CameraBlock* tof;
  const Orvo_Calib_ExtrinsicBlock* pose;
};

CheckedBlocks blocks_for(const Orvo_Calib_OutputParams& record, int bDC) {
  if (bDC == 1) return {&record.stIntrinsic[0], &record.stIntrinsic[1], &record.stExtrinsic[0]};
  return {&record.stIntrinsic[2], &record.stIntrinsic[3], &record.stExtrinsic[1]};
}

void log_parameters(const CheckedBlocks& b) {
  const float* ri = b.rgb->fIntrinsic;
  const float* ti = b.tof->fIntrinsic;
  const float* rd = b.rgb->fDistortion;
  const float* td = b.tof->fDistortion;
  ORVO_LOGI(kCheck,
            "Zul: all paramenters:IntrinsicParam:[%.5f  %.5f  %.5f  %.5f  %.5f  %.5f  %.5f  %.5f]\n",
            d(ri[0]), d(ri[1]), d(ri[2]), d(ri[3]), d(ti[0]), d(ti[1]), d(ti[2]), d(ti[3]));
  ORVO_LOGI(kCheck,
            "Zul: all paramenters:distortion:[%.5f  %.5f  %.5f  %.5f  %.5f  %.5f  %.5f  %.5f]\n",
            d(rd[0]), d(rd[1]), d(rd[2]), d(rd[3]), d(td[0]), d(td[1]), d(td[2]), d(td[3]));
  const float* rv = b.pose->fRotationVector;
  const float* tr = b.pose->fTranslation;
  ORVO_LOGI(kCheck, "Zul: all paramenters:ExtrinsicParam:[%.5f  %.5f  %.5f  %.5f  %.5f  %.5f]\n",
            d(rv[0]), d(rv[1]), d(rv[2]), d(tr[0]), d(tr[1]), d(tr[2]));
}

// Optical centres in the order RGB cx, ToF cx, RGB cy, ToF cy; the first
// failure is logged and ends the centre comparisons. 0 or kCentreError.
int check_centres(const CheckedBlocks& b, const tagCameraParamsInfo& thr,
                  const tagCameraParamsInfo& std_values, int bDC, int distance) {
  struct Centre {
    bool rgb;
    int value;
    float current;
  };
  const Centre centres[] = {{true, kRgbCx, b.rgb->fIntrinsic[2]},
                            {false, kTofCx, b.tof->fIntrinsic[2]},
                            {true, kRgbCy, b.rgb->fIntrinsic[3]},
                            {false, kTofCy, b.tof->fIntrinsic[3]}};
  for (const Centre& c : centres) {
    const float threshold = thr.value(c.value);
    const float standard = std_values.value(c.value);
    if (!out_of_tolerance(threshold, standard, c.current)) continue;
    if (c.rgb) {
      ORVO_LOGE(kCheck,
                "Orvo_Calib_CheckCameraParams:bDC[%d],distance[%d],optical center error:\n\t\t\t\t\t "
                "\t\t\t\t\tLeft Camera: cur(%.5f),standard(%.5f),threshold(%.5f)\n!",
                bDC, distance, d(c.current), d(standard), d(threshold));
    } else {
      ORVO_LOGE(kCheck,
                "Orvo_Calib_CheckCameraParams:bDC[%d],distance[%d],optical center error:\n\t\t\t\t\t "
                "\t\t\t\t\tRight Camera: cur(%.5f),standard(%.5f),threshold(%.5f)\n!",
                bDC, distance, d(c.current), d(standard), d(threshold));
    }
    return kCentreError;
  }
  return 0;
}

// Translation and rotation interleaved: x, then y, then z; the first failure
// is logged and ends the comparisons. 0, kTranslationError or kRotationError.
int check_pose(const CheckedBlocks& b, const tagCameraParamsInfo& thr,
               const tagCameraParamsInfo& std_values, int bDC, int distance) {
  for (int axis = 0; axis < 3; ++axis) {
    const int t = kTranslationX + axis;
    const float t_current = b.pose->fTranslation[axis];
    if (out_of_tolerance(thr.value(t), std_values.value(t), t_current)) {
      ORVO_LOGE(kCheck,
                "Orvo_Calib_CheckCameraParams:bDC[%d],distance[%d],translation error:\n\t\t\t\t\t "
                "\t\t\t\t\tcur(%.5f),standard(%.5f),threshold(%.5f)\n!",
                bDC, distance, d(t_current), d(std_values.value(t)), d(thr.value(t)));
      return kTranslationError;
    }
    const int r = kRotationX + axis;
    const float r_current = b.pose->fRotationVector[axis];
    if (out_of_tolerance(thr.value(r), std_values.value(r), r_current)) {
      ORVO_LOGE(kCheck,
                "Orvo_Calib_CheckCameraParams:bDC[%d],distance[%d],rotation error:\n\t\t\t\t\t "
                "\t\t\t\t\tcur(%.5f),standard(%.5f),threshold(%.5f)\n!",
                bDC, distance, d(r_current), d(std_values.value(r)), d(thr.value(r)));
      return kRotationError;
    }
  }
  return 0;
}

int check_camera_params(Orvo_Calib_Handle* handle, const std::vector<tagCameraParamsInfo>& thr,
                        const std::vector<tagCameraParamsInfo>& std_values,
                        Orvo_Calib_OutputParams* records, unsigned char distance_num, int bDC) {
  if (thr.empty() || std_values.empty() || handle == nullptr || handle->pSetting == nullptr) {
    ORVO_LOGE(kCheck, "CheckCameraParams:input params error!\n");
    return -1;
  }
  if (distance_num == 0) return 0;
  // Entry k of both lists and record k are read for every distance checked.
  if (records == nullptr || thr.size() < distance_num || std_values.size() < distance_num) {
    ORVO_LOGE(kCheck, "CheckCameraParams:input params error!\n");
    return -1;
  }

  const std::vector<int>& board_distance = handle->pSetting->m_vecBoardDistance;
  for (unsigned k = 0; k < distance_num; ++k) {
    const int distance = k < board_distance.size() ? board_distance[k] : 0;
    const CheckedBlocks b = blocks_for(records[k], bDC);
    log_parameters(b);

    int result = check_centres(b, thr[k], std_values[k], bDC, distance);
    const int pose = check_pose(b, thr[k], std_values[k], bDC, distance);
    if (pose != 0) result = pose;

    if (result != 0) {
      const tagCameraParamsInfo& t = thr[k];
      const tagCameraParamsInfo& s = std_values[k];
      ORVO_LOGE(kCheck,
                "Orvo_Calib_CheckCameraParams:bDC[%d],distance[%d],optical center error:\n\t\t\t\t "
                "\t\t\t\tLeft  Camera:cur(%.5f,%.5f),standard(%.5f,%.5f),threshold(%.5f,%.5f)\n"
                "\t\t\t\t\t\t\t\t\t\t\t\tRight Camera: cur(%.5f,%.5f),standard(%.5f,%.5f),"
                "threshold(%.5f,%.5f)\n!",
                bDC, distance, d(b.rgb->fIntrinsic[2]), d(b.rgb->fIntrinsic[3]),
                d(s.value(kRgbCx)), d(s.value(kRgbCy)), d(t.value(kRgbCx)), d(t.value(kRgbCy)),
                d(b.tof->fIntrinsic[2]), d(b.tof->fIntrinsic[3]), d(s.value(kTofCx)),
                d(s.value(kTofCy)), d(t.value(kTofCx)), d(t.value(kTofCy)));
      return result;
    }
    ORVO_LOGI(kCheck, "CheckCameraParams:Camera Params Distance Num[%d] Check OK!\n",
              static_cast<int>(k));
  }
  return 0;
}

// A copy of list with at least n entries: a non-empty list shorter than n is
// extended with copies of its last entry; an empty one stays empty.
std::vector<tagCameraParamsInfo> extended(const std::vector<tagCameraParamsInfo>& list, int n) {
  std::vector<tagCameraParamsInfo> copy = list;
  if (n > 0 && !copy.empty() && copy.size() < static_cast<size_t>(n)) copy.resize(n, copy.back());
  return copy;
}

int check_handle(Orvo_Calib_Handle* handle) {
  if (handle == nullptr || handle->pSetting == nullptr || handle->pstOutputParams == nullptr) {
    ORVO_LOGE(kCheckCamera, "Orvo_Calib_CheckCameraParams:input params error!\n");
    return -1;
  }
  const Settings& settings = *handle->pSetting;
  const int n = settings.m_boardDistanceNum;
  const std::vector<tagCameraParamsInfo> thr = extended(settings.m_vecCameraParamsThreshold, n);
  const std::vector<tagCameraParamsInfo> std_values = extended(settings.m_vecCameraParams, n);

  const int result = CheckCameraParams(handle, thr, std_values, handle->pstOutputParams,
                                       static_cast<unsigned char>(n), 1);
  if (result != 0) {
    ORVO_LOGE(kCheckCamera,
              "Orvo_Calib_CheckCameraParams:Camera params out of range in distortion correction!\n");
    return result;
  }
  for (int k = 0; k < n; ++k) handle->pstOutputParams[k].uPassFlag = 1;
  ORVO_LOGI(kCheckCamera,
            "Orvo_Calib_CheckCameraParams:Camera params check success ,distortion correction!\n");
  return 0;
}

int check_params(Orvo_Calib_Handle* handle, Orvo_Calib_ParamOutput* summary) {
  if (handle == nullptr || summary == nullptr || handle->pSetting == nullptr ||
      handle->pstOutputParams == nullptr) {
    ORVO_LOGE(kCheckParams, "Orvo_Calib_CheckParams:input params null!\n");
    return -1;
  }
  // The summary is filled before the check, whatever its outcome.
  const Orvo_Calib_OutputParams& record = handle->pstOutputParams[0];
  orvo::fill_camera_summary(record, *summary);

  if (Orvo_Calib_CheckCameraParams(handle) == 0) return 0;
  // The failure reaches the caller through the cleared pass flags and the log.
  ORVO_LOGE(kCheckParams, "Orvo_Calib_CheckParams:Check Camera Params Error!\n");
  const int n = handle->pSetting->m_boardDistanceNum;
  for (int k = 0; k < n; ++k) handle->pstOutputParams[k].uPassFlag = 0;
  return 0;
}

}  // namespace

int CheckCameraParams(Orvo_Calib_Handle* pHandle, const std::vector<tagCameraParamsInfo>& vecThreshold,
                      const std::vector<tagCameraParamsInfo>& vecStandard,
                      Orvo_Calib_OutputParams* pstOutputParams, unsigned char uDistanceNum,
                      int bDC) {
  return check_camera_params(pHandle, vecThreshold, vecStandard, pstOutputParams, uDistanceNum,
                             bDC);
}

int Orvo_Calib_CheckCameraParams(Orvo_Calib_Handle* pHandle) {
  return orvo::run_guarded(kCheckCamera, -1, [&] { return check_handle(pHandle); });
}

int orvo::check_params_call(Orvo_Calib_Handle* pHandle, Orvo_Calib_ParamOutput* pstParamOutput) {
  return orvo::run_guarded(kCheckParams, -1, [&] { return check_params(pHandle, pstParamOutput); });
}

void orvo::fill_camera_summary(const Orvo_Calib_OutputParams& record, Orvo_Calib_ParamOutput& summary) {
  summary.uVersion = record.uVersion;
  for (int i = 0; i < 4; ++i) {
    summary.stIntrinsicParamDC[i] = record.stIntrinsic[0].fIntrinsic[i];
    summary.stIntrinsicParamDC[4 + i] = record.stIntrinsic[1].fIntrinsic[i];
  }
  for (int i = 0; i < 3; ++i) {
    summary.stExtrinsicParamDC[i] = record.stExtrinsic[0].fRotationVector[i];
    summary.stExtrinsicParamDC[3 + i] = record.stExtrinsic[0].fTranslation[i];
  }
}
