// The depth-check stage driver: selects the depth frames of a capture (type 6,
// CDMA off, at the first configured modulation frequency), identifies the
// work distance among the two configured depth-check distances and runs the
// three measurements of the analysis object on the selected frames.
//
// Frames are wrapped, never copied; only the first selected frame is
// converted to float for the single-frame measurements.

#include <sys/types.h>

#include <memory>
#include <vector>

#include "log/exception_guard.h"
#include "log/orvo_log.h"
#include "orvo/depth.h"
#include "orvo/settings.h"

namespace {

constexpr const char* kFunc = "Orvo_Depth_Check";
constexpr int kModeCount = 6;  // one frame list per OrvoWorkMode
constexpr int kMeasuredMode = MODE_CDMA_OFF_100MHZ;

// The slot counts must stay inside the record: at most 650 ToF slots of at
// most 4 frames each. Logs and returns false otherwise.
bool slot_counts_valid(const Orvo_Calib_InputParams& input) {
  if (input.iImageNum < 0 || input.iImageNum > ORVO_TOF_SLOT_NUM) {
    ORVO_LOGE(kFunc, "Orvo_Depth_Check: image num(%d) out of range [0, %d], please check it.\n",
              input.iImageNum, ORVO_TOF_SLOT_NUM);
    return false;
  }
  for (int s = 0; s < input.iImageNum; ++s) {
    const int frames = input.stTofImage[s].iFrameNum;
    if (frames < 0 || frames > ORVO_FRAMES_PER_SLOT) {
      ORVO_LOGE(kFunc,
                "Orvo_Depth_Check: frame num(%d) of image i(%d) out of range [0, %d], please "
                "check it.\n",
                frames, s, ORVO_FRAMES_PER_SLOT);
      return false;
    }
  }
  return true;
}

int run_depth_check(Orvo_Calib_Handle* handle, const Orvo_Calib_InputParams* input) {
  ORVO_LOGI(kFunc, "Orvo_Depth_Check: Begin!\n");
  if (handle == nullptr || input == nullptr || handle->pSetting == nullptr ||
      handle->pstOutputParams == nullptr) {
    ORVO_LOGE(kFunc, "Orvo_Depth_Check: input ptr nullt!\n");
    return -1;
  }
  ORVO_LOGI(kFunc, "Orvo_Depth_Check: input ptr is OK!");

  auto analysis = std::make_unique<qv_orvo_test>(handle, input);
  if (analysis->init() != 0) {
    ORVO_LOGE(kFunc, "Orvo_Depth_Check: qv_orvo_test Error, please check it.\n");
    return analysis->init();
  }
  if (!slot_counts_valid(*input)) return -1;

  const Settings& settings = *handle->pSetting;
  const int rows = static_cast<int>(input->uiHeight);
  const int cols = static_cast<int>(input->uiWidth);

  // Frame selection; the type is the slot's, but it is tested per frame.
  std::vector<cv::Mat> depth_cdma_off;  // Multi_depth_cdma_off_100mHZ
  std::vector<cv::Mat> uniformity;
  for (int s = 0; s < input->iImageNum; ++s) {
    const Orvo_Calib_Image& slot = input->stTofImage[s];
    for (int j = 0; j < slot.iFrameNum; ++j) {
      const Orvo_Calib_Frame& frame = slot.stFrame[j];
      if (frame.pData == nullptr) {
        ORVO_LOGE(kFunc, "Orvo_Depth_Check: init depth data Error, i(%d) j(%d).\n", s, j);
        continue;
      }
      cv::Mat wrapped(rows, cols, CV_16UC1, frame.pData);
      if (slot.uImageType == ORVO_IMAGE_TYPE_DEPTH) {
        if (slot.bCdmaOn == 0 && !settings.m_vecFreqData.empty() &&
            frame.fFrequency == settings.m_vecFreqData[0]) {
          depth_cdma_off.push_back(wrapped);
        }
      } else if (slot.uImageType == ORVO_IMAGE_TYPE_UNIFORMITY) {
        ORVO_LOGI(kFunc, "Orvo_Depth_Check: uImageType is uniformity");
        uniformity.push_back(wrapped);
      } else {
        ORVO_LOGI(kFunc, "Orvo_Depth_Check: uImageType is not depth");
      }
    }
  }

  // Multi_depth_all: five empty lists, then the selected frames (mode 5).
  std::vector<std::vector<cv::Mat>> depth_all(kModeCount - 1);
  depth_all.push_back(depth_cdma_off);
  std::vector<cv::Mat>& measured = depth_all[kMeasuredMode];
  ORVO_LOGI(kFunc, "Orvo_Depth_Check: Multi_depth_cdma_off_100mHZ freq_num = %d.\n",
            static_cast<int>(depth_cdma_off.size()));

  Orvo_Calib_OutputParams& record = handle->pstOutputParams[0];
  if (input->uiTofBinSize == 250) {
    record.uBinIndex = 0;
  } else if (input->uiTofBinSize == 500) {
    record.uBinIndex = 1;
  } else {
    // Any other size would leave the bin index of an earlier call, and the
    // acceptance check would judge the figures by the wrong bin size.
    ORVO_LOGE(kFunc, "Orvo_Depth_Check: uiTofBinSize %u is neither 250 nor 500, please check it.\n",
              input->uiTofBinSize);
    return -1;
  }

  const tagDepthCheckParams& params = settings.m_depthCheckParams;
  ORVO_LOGI(kFunc, "Orvo_Depth_Check: work_distance = %d ,totalframenum = %d",
            static_cast<int>(input->work_distance), params.totalframenum[0]);

  const float work_distance = static_cast<float>(input->work_distance);
  const std::vector<float>& distances = settings.m_vecDepthCheckDistance;
  OrvoWorkDistance distance;
  if (!distances.empty() && work_distance == distances[0]) {
    distance = MODE_DISTANCE_5CM;
  } else if (distances.size() >= 2 && work_distance == distances[1]) {
    distance = MODE_DISTANCE_60CM;
  } else {
    ORVO_LOGE(kFunc, "Orvo_Depth_Check: distance Error, please check it.\n");
    return -1;
  }
  record.uDistance = static_cast<uint8_t>(distance);
  ORVO_LOGI(kFunc, "Orvo_Depth_Check: Current freq_num = %d..............\n", kMeasuredMode);

  record.tDepth_check_result[distance] = Orvo_Calib_DepthCheckResult{};
  const int expected = params.totalframenum[distance];
  ORVO_LOGI(kFunc, "Orvo_Depth_Check: Multi_depth_all size = %d totalframenum = %d\n",
            static_cast<int>(measured.size()), expected);

  int result = 0;
  if (expected < 0 || measured.size() != static_cast<size_t>(expected)) {
    for (int m = 0; m < kModeCount; ++m) {
      ORVO_LOGI(kFunc, "Orvo_Depth_Check: Multi_depth_all[%d].size = %zd", m,
                static_cast<ssize_t>(depth_all[m].size()));
    }
    ORVO_LOGE(kFunc, "Orvo_Depth_Check: depth data not enough, i(%d).\n", kMeasuredMode);
    result = 2;
  }
  ORVO_LOGI(kFunc, "Orvo_Depth_Check: Multi_depth_all size = %d\n",
            static_cast<int>(measured.size()));
  ORVO_LOGI(kFunc, "depth_orignal addr src: %p\n", static_cast<void*>(&measured));

  const OrvoWorkMode mode = static_cast<OrvoWorkMode>(kMeasuredMode);
  if (analysis->qv_orvo_dualframe_precision(measured, mode, distance) < 0) {
    ORVO_LOGE(kFunc,
              "Orvo_Depth_Check: qv_orvo_dualframe_precision check Error, please check it.\n");
    result = 3;
  }

  // Without a selected frame the float frame stays empty, and both
  // single-frame measurements reject it.
  cv::Mat depth_float;
  if (!measured.empty()) measured[0].convertTo(depth_float, CV_32F);
  if (analysis->qv_orvo_plan_precision(depth_float, mode, distance) < 0) {
    ORVO_LOGE(kFunc, "Orvo_Depth_Check: qv_orvo_plan_precision Error, please check it.\n");
    result = 4;
  }
  if (analysis->qv_orvo_absolute_depth(depth_float, mode, distance) < 0) {
    ORVO_LOGE(kFunc, "Orvo_Depth_Check: qv_orvo_absolute_depth Error, please check it.\n");
    result = 5;
  }
  return result;
}

}  // namespace

int Orvo_Depth_Check(Orvo_Calib_Handle* pHandle, const Orvo_Calib_InputParams* pstInputParams) {
  return orvo::run_guarded(kFunc, -1, [&] { return run_depth_check(pHandle, pstInputParams); });
}
