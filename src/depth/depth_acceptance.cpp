// The depth acceptance check: judges the figures of the last depth check in
// result record 0 against the threshold record of their work distance. Every
// test runs; a failing test overwrites the code, so the result names the last
// failing test. Equality passes; a figure that is not a number fails (a broken
// measurement must never pass).

#include <vector>

#include "log/exception_guard.h"
#include "log/orvo_log.h"
#include "orvo/depth.h"
#include "orvo/settings.h"

namespace {

constexpr const char* kFunc = "Orvo_Calib_CheckDepthParams";
constexpr int kMultiFrameFailed = 24;
constexpr int kPlaneFailed = 25;
constexpr int kAbsoluteDepthFailed = 26;

// A figure fails its test when it is above its threshold or not a number.
bool exceeds(float figure, float threshold) { return !(figure <= threshold); }

int check_depth_params(Orvo_Calib_Handle* handle) {
  if (handle == nullptr || handle->pSetting == nullptr || handle->pstOutputParams == nullptr) {
    ORVO_LOGE(kFunc, "Orvo_Calib_CheckCameraParams:input params error!\n");
    return -1;
  }
  const Orvo_Calib_OutputParams& record = handle->pstOutputParams[0];
  if (record.uBinIndex == 0) {
    ORVO_LOGI(kFunc, "Orvo_Calib_CheckDepthParams 250ps pass!");
    return 0;
  }

  const std::vector<tagDepthCheckTheshold> thresholds = handle->pSetting->m_vecDepthCheckTheshold;
  // One record per distance index is required; the list may be configured
  // shorter (Depth_Check_Mode_Num below 2).
  if (thresholds.size() < 2) {
    ORVO_LOGE(kFunc,
              "Orvo_Calib_CheckDepthParams: depth check threshold num[%zu] < 2, please check "
              "it.\n",
              thresholds.size());
    return -1;
  }
  const int d = record.uDistance;
  if (d == MODE_DISTANCE_60CM) {
    ORVO_LOGI(kFunc, "Orvo_Depth_check distance is MODE_DISTANCE_60CM!!!\n");
  } else if (d == MODE_DISTANCE_5CM) {
    ORVO_LOGI(kFunc, "Orvo_Depth_check distance is MODE_DISTANCE_5CM!!!\n");
  } else {
    // Left by a depth check that matched no configured distance.
    ORVO_LOGE(kFunc,
              "Orvo_Calib_CheckDepthParams: depth check distance index(%d) error, please check "
              "it.\n",
              d);
    return -1;
  }

  const Orvo_Calib_DepthCheckResult& figures = record.tDepth_check_result[d];
  const tagDepthCheckTheshold& limits = thresholds[d];
  ORVO_LOGI(kFunc, "tDepth_check_result[%d].MultiFrame_Precision = %f\n", d,
            figures.MultiFrame_Precision);
  ORVO_LOGI(kFunc, "stDepthCheckTreshold[%d].MultiFramePrecisionn_Treshold = %f\n", d,
            limits.MultiFramePrecisionn_Treshold);
  ORVO_LOGI(kFunc, "tDepth_check_result[%d].Plan_Precision = %f\n", d, figures.Plan_Precision);
  ORVO_LOGI(kFunc, "stDepthCheckTreshold[%d].PlanPrecision_Treshold = %f\n", d,
            limits.PlanPrecision_Treshold);
  ORVO_LOGI(kFunc, "tDepth_check_result[%d].Absolute_depth_erratio = %f\n", d,
            figures.Absolute_depth_erratio);
  ORVO_LOGI(kFunc, "stDepthCheckTreshold[%d].DepthErratio_Treshold = %f\n", d,
            limits.DepthErratio_Treshold);
  ORVO_LOGI(kFunc, "tDepth_check_result[%d].Plan_Max_Erration = %f\n", d,
            figures.Plan_Max_Erration);
  ORVO_LOGI(kFunc, "stDepthCheckTreshold[%d].fPlaneMaxErration = %f\n", d,
            limits.fPlaneMaxErration);

  int code = 0;
  if (exceeds(figures.MultiFrame_Precision, limits.MultiFramePrecisionn_Treshold)) {
    ORVO_LOGE(kFunc, "workdistance(%d), MultiFrame_Precision Test error:(%f)\n", d,
              figures.MultiFrame_Precision);
    code = kMultiFrameFailed;
  }
  if (exceeds(figures.Plan_Precision, limits.PlanPrecision_Treshold)) {
    ORVO_LOGE(kFunc, "workdistance(%d),Plan_Precision Test error:(%f)\n", d,
              figures.Plan_Precision);
    code = kPlaneFailed;
  }
  if (exceeds(figures.Absolute_depth_erratio, limits.DepthErratio_Treshold)) {
    ORVO_LOGE(kFunc, "workdistance(%d),absolute_depth Test error.rms(%f) threadhold = (%f)\n", d,
              figures.Absolute_depth_erratio, limits.DepthErratio_Treshold);
    code = kAbsoluteDepthFailed;
  }
  if (exceeds(figures.Plan_Max_Erration, limits.fPlaneMaxErration)) {
    ORVO_LOGE(kFunc, "workdistance(%d),Plan_Precision Test error:(%f)\n", d,
              figures.Plan_Max_Erration);
    code = kPlaneFailed;
  }
  ORVO_LOGI(kFunc, "Orvo_Calib_CheckDepthParams retvalue = %d,run end\n", code);
  return code;
}

}  // namespace

int Orvo_Calib_CheckDepthParams(Orvo_Calib_Handle* pHandle) {
  return orvo::run_guarded(kFunc, -1, [&] { return check_depth_params(pHandle); });
}
