// The handle lifecycle and the stage dispatch: Orvo_Calib_Create,
// Orvo_Calib_Process and Orvo_Calib_Destory.
//
// The handle, its two OTP work buffers and its result records come from
// malloc/free (callers rely on it); the settings object is a C++ object owned
// through pSetting. No exception leaves an entry point.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include <opencv2/calib3d.hpp>

#include "api/handle_registry.h"
#include "log/exception_guard.h"
#include "log/orvo_log.h"
#include "orvo/depth.h"
#include "orvo/otp.h"
#include "orvo/otp_layout.h"
#include "orvo/settings.h"
#include "orvo/stereo.h"
#include "orvo/xtalk.h"
#include "orvo_calib.h"
#include "otp/otp_bytes.h"

namespace {

constexpr const char* kLibraryVersion = "v2.4";
constexpr const char* kBuildStamp = "20210902 14:40";
// Largest OTP work buffer a settings file may ask for, bytes.
constexpr int kMaxOtpBufferSize = ORVO_MAX_OTP_BUFFER_SIZE;

// Frees whatever Create had allocated so far. No message.
void release_handle(Orvo_Calib_Handle* handle) {
  if (handle == nullptr) return;
  std::free(handle->pDualOffsetBuffer);
  std::free(handle->pCrosstalkBuffer);
  std::free(handle->pstOutputParams);
  delete handle->pSetting;
  std::free(handle);
}

// The settings path of the input record, which is at most 267 bytes long.
std::string setting_path(const Orvo_Calib_InputParams& input) {
  const size_t capacity = sizeof input.szSettingFile;
  return std::string(input.szSettingFile, strnlen(input.szSettingFile, capacity));
}

// Takes the camera parameters of the dual OTP image in output.pDepthBuffer
// over into the first result record. Creation reads only pDepthBuffer of the
// descriptor, so a capacity of 0 means "not stated" and the image is read as
// written (228 bytes); a stated capacity below 228 is refused. A checksum that
// does not match is logged, and the values are still taken over as written
// (the caller decides what a corrupt read-back means).
void take_over_image(const Orvo_Calib_Output& output, Orvo_Calib_Handle* handle) {
  constexpr size_t kImageSize = ORVO_DUAL_OTP_SIZE;
  if (output.uiDepthBufSize != 0 && output.uiDepthBufSize < kImageSize) {
    ORVO_LOGE("Orvo_Calib_Create", "Orvo_Calib_Create:input otp buffer size[%u] < [%zu], not parsed!\n",
              output.uiDepthBufSize, kImageSize);
    return;
  }
  const uint8_t* image = output.pDepthBuffer;
  const uint8_t stored = image[orvo::otp::kDualChecksum];
  const uint8_t computed = orvo::otp::checksum(image, orvo::otp::kDualChecksum);
  if (stored != computed) {
    ORVO_LOGW("Orvo_Calib_Create",
              "Orvo_Calib_Create:input otp buffer checksum error (byte %zu is %d, expected %d), camera "
              "params taken over as written!\n",
              orvo::otp::kDualChecksum, static_cast<int>(stored), static_cast<int>(computed));
  }
  const int distance_num = image[orvo::otp::kDualDistanceNum];
  if (distance_num > static_cast<int>(orvo::otp::kDualMaxDistanceNum)) {
    ORVO_LOGW("Orvo_Calib_Create",
              "Orvo_Calib_Create:input otp buffer distance num %d > %zu, camera params taken over "
              "as written!\n",
              distance_num, static_cast<size_t>(orvo::otp::kDualMaxDistanceNum));
  }
  if (ParseCameraParams(reinterpret_cast<char*>(output.pDepthBuffer), handle->pstOutputParams, 1) !=
      0) {
    return;
  }
  // The image stores the rotation matrix only. The camera check judges the
  // rotation vector and the depth analysis builds its rotation from it, so
  // it is derived here; left zero, a rotated module would re-check as
  // unrotated.
  // A matrix that cannot be converted gives a vector that is not a number,
  // which the camera check fails.
  Orvo_Calib_ExtrinsicBlock& pose = handle->pstOutputParams[0].stExtrinsic[0];
  bool finite = true;
  for (float v : pose.fRotation) finite = finite && std::isfinite(v);
  float vector[3] = {NAN, NAN, NAN};
  if (finite) {
    try {
      const cv::Mat rotation(3, 3, CV_32F, pose.fRotation);
      cv::Mat rodrigues;
      cv::Rodrigues(rotation, rodrigues);
      rodrigues.convertTo(rodrigues, CV_32F);
      for (int i = 0; i < 3; ++i) vector[i] = rodrigues.at<float>(i);
    } catch (const std::exception&) {
      finite = false;
    }
  }
  if (!finite) {
    ORVO_LOGW("Orvo_Calib_Create",
              "Orvo_Calib_Create:input otp buffer rotation is not a rotation matrix, rotation "
              "vector not a number!\n");
  }
  for (int i = 0; i < 3; ++i) pose.fRotationVector[i] = vector[i];
}

int create_handle(const Orvo_Calib_InputParams* input, const Orvo_Calib_Output* output,
                  Orvo_Calib_Handle** handle_out) {
  ORVO_LOGI("Orvo_Calib_Create", "Orvo_Calib_Create: library version %s, build %s\n",
            kLibraryVersion, kBuildStamp);
  // A null ppHandle would leave nowhere to store the handle.
  if (input == nullptr || handle_out == nullptr) {
    ORVO_LOGE("Orvo_Calib_Create", "Orvo_Calib_Create:input params error!\n");
    return ORVO_STATUS_FAILED;
  }

  auto* handle = static_cast<Orvo_Calib_Handle*>(std::malloc(sizeof(Orvo_Calib_Handle)));
  ORVO_LOGI("Orvo_Calib_Create", "%s,%d,malloc pHandle address:%p!\n", __FILE__, __LINE__,
            static_cast<void*>(handle));
  if (handle == nullptr) {
    ORVO_LOGE("Orvo_Calib_Create", "Orvo_Calib_Create:malloc calib handle buffer error!\n");
    return ORVO_STATUS_FAILED;
  }
  std::memset(handle, 0, sizeof *handle);

  // Everything below releases the partly built handle on failure.
  const int status = orvo::run_guarded("Orvo_Calib_Create", ORVO_STATUS_FAILED, [&]() -> int {
    Settings* settings = new Settings();
    ORVO_LOGI("Orvo_Calib_Create", "%s,%d,malloc pSetting address:%p!\n", __FILE__, __LINE__,
              static_cast<void*>(settings));
    handle->pSetting = settings;

    const std::string path = setting_path(*input);
    if (path.empty()) {
      ORVO_LOGE("Orvo_Calib_Create", "Orvo_Calib_Create:input setting file null!\n");
      return ORVO_STATUS_FAILED;
    }
    FILE* probe = std::fopen(path.c_str(), "r");
    if (probe == nullptr) {
      ORVO_LOGE("Orvo_Calib_Create", "Orvo_Calib_Create:input setting file [%s] open error!\n",
                path.c_str());
      return ORVO_STATUS_FAILED;
    }
    std::fclose(probe);

    // Whatever escapes the settings reader counts as rejected settings, but
    // for a lack of memory, which says nothing about the file.
    int read_status = -1;
    try {
      read_status = GetSetting(*settings, path);
    } catch (const std::bad_alloc&) {
      ORVO_LOGE("Orvo_Calib_Create", "Orvo_Calib_Create:malloc setting buffer error!\n");
      return ORVO_STATUS_FAILED;
    } catch (...) {
      read_status = orvo::run_guarded("Orvo_Calib_Create", -1, [] () -> int { throw; });
    }
    if (read_status < 0) {
      ORVO_LOGE("Orvo_Calib_Create", "Orvo_Calib_Create:read setting file error!\n");
      return ORVO_STATUS_SETTINGS_REJECTED;
    }

    const int distance_num = settings->m_boardDistanceNum;
    if (distance_num != static_cast<int>(input->uInputDistanceNum)) {
      ORVO_LOGE("Orvo_Calib_Create",
                "Orvo_Calib_Create:input distance(%d) != distance in configure(%d)!\n",
                static_cast<int>(input->uInputDistanceNum), distance_num);
      return ORVO_STATUS_FAILED;
    }

    // A negative size names no buffer; as the handle's unsigned size it would
    // become a block of about 4 GB. Such settings are rejected.
    if (settings->m_otpDualBufferSize < 0 || settings->m_otpCrosstalkBufferSize < 0) {
      ORVO_LOGE("Orvo_Calib_Create",
                "Orvo_Calib_Create:OTP buffer size in configure is negative (dual %d, crosstalk "
                "%d)!\n",
                settings->m_otpDualBufferSize, settings->m_otpCrosstalkBufferSize);
      ORVO_LOGE("Orvo_Calib_Create", "Orvo_Calib_Create:read setting file error!\n");
      return ORVO_STATUS_SETTINGS_REJECTED;
    }

    // No image needs more than a few kilobytes (228 and 29069 bytes); a
    // larger size would only allocate and zero memory per handle.
    const struct {
      const char* key;
      int value;
    } sizes[] = {{"OTP_Dual_Buffer_Size", settings->m_otpDualBufferSize},
                 {"OTP_Crosstalk_Buffer_Size", settings->m_otpCrosstalkBufferSize}};
    for (const auto& size : sizes) {
      if (size.value > kMaxOtpBufferSize) {
        ORVO_LOGE("Orvo_Calib_Create", "Orvo_Calib_Create:%s %d in configure is above %d!\n",
                  size.key, size.value, kMaxOtpBufferSize);
        ORVO_LOGE("Orvo_Calib_Create", "Orvo_Calib_Create:read setting file error!\n");
        return ORVO_STATUS_SETTINGS_REJECTED;
      }
    }

    handle->uiDualBufferSize = static_cast<uint32_t>(settings->m_otpDualBufferSize);
    handle->pDualOffsetBuffer = static_cast<uint8_t*>(std::malloc(handle->uiDualBufferSize));
    ORVO_LOGI("Orvo_Calib_Create", "%s,%d,malloc pDualOffsetBuffer address:%p!\n", __FILE__,
              __LINE__, static_cast<void*>(handle->pDualOffsetBuffer));
    if (handle->pDualOffsetBuffer == nullptr) {
      ORVO_LOGE("Orvo_Calib_Create", "Orvo_Calib_Create:malloc output buffer error!\n");
      return ORVO_STATUS_FAILED;
    }
    // Zeroed so that an image copied out before all its blocks are packed
    // carries zeros, never stale heap bytes.
    std::memset(handle->pDualOffsetBuffer, 0, handle->uiDualBufferSize);

    handle->uiCrosstalkBufferSize = static_cast<uint32_t>(settings->m_otpCrosstalkBufferSize);
    handle->pCrosstalkBuffer = static_cast<uint8_t*>(std::malloc(handle->uiCrosstalkBufferSize));
    ORVO_LOGI("Orvo_Calib_Create", "%s,%d,malloc pCrosstalkBuffer address:%p!\n", __FILE__,
              __LINE__, static_cast<void*>(handle->pCrosstalkBuffer));
    if (handle->pCrosstalkBuffer == nullptr) {
      ORVO_LOGE("Orvo_Calib_Create", "Orvo_Calib_Create:malloc output buffer error!\n");
      return ORVO_STATUS_FAILED;
    }
    std::memset(handle->pCrosstalkBuffer, 0, handle->uiCrosstalkBufferSize);

    // distance_num equals an unsigned byte here, so it is 0..255.
    const size_t records_size = static_cast<size_t>(distance_num) * sizeof(Orvo_Calib_OutputParams);
    handle->pstOutputParams = static_cast<Orvo_Calib_OutputParams*>(std::malloc(records_size));
    ORVO_LOGI("Orvo_Calib_Create", "%s,%d,malloc pstOutputParams address:%p!\n", __FILE__,
              __LINE__, static_cast<void*>(handle->pstOutputParams));
    if (handle->pstOutputParams == nullptr) {
      ORVO_LOGE("Orvo_Calib_Create", "Orvo_Calib_Create:malloc output params buffer error!\n");
      return ORVO_STATUS_FAILED;
    }

    std::memset(handle->pstOutputParams, 0, records_size);
    for (int i = 0; i < distance_num; ++i) {
      Orvo_Calib_OutputParams& record = handle->pstOutputParams[i];
      record.uVersion = static_cast<uint8_t>(settings->m_calibVersion);
      // Without a "Settings" node the distance list may be shorter than the
      // count; such records carry distance 0.
      const auto& distances = settings->m_vecBoardDistance;
      record.uDistance =
          static_cast<size_t>(i) < distances.size() ? static_cast<uint8_t>(distances[i]) : 0;
      record.uPassFlag = 0;
    }

    // Take over the camera parameters of a dual OTP image the caller read back.
    if (output != nullptr && output->pDepthBuffer != nullptr) take_over_image(*output, handle);
    return ORVO_STATUS_OK;
  });

  if (status != 0) {
    release_handle(handle);
    return status;
  }
  *handle_out = handle;
  return ORVO_STATUS_OK;
}

// Number of the first iImageNum ToF slots that hold depth frames. Reads no
// slot beyond the record's 650.
int count_depth_slots(const Orvo_Calib_InputParams& input) {
  int limit = input.iImageNum;
  if (limit < 0) limit = 0;
  if (limit > ORVO_TOF_SLOT_NUM) limit = ORVO_TOF_SLOT_NUM;
  int count = 0;
  for (int i = 0; i < limit; ++i) {
    if (input.stTofImage[i].uImageType == ORVO_IMAGE_TYPE_DEPTH) ++count;
  }
  return count;
}

// What a stage branch of Orvo_Calib_Process hands back: its status, and
// whether the call ends with the common "return = %d" report or at once.
struct StageOutcome {
  int status;
  bool report;
};

StageOutcome run_stereo(Orvo_Calib_Handle* handle, const Orvo_Calib_InputParams* input) {
  handle->pSetting->m_orvo_offset_calib = 1;
  ORVO_LOGI("Orvo_Calib_Process", "Orvo_Calib_Process:Orvo dual_stereo Calib begin.......!\n");
  ORVO_LOGI("Orvo_Calib_Process", "Orvo_Calib_Process :  image width == %d, height = %d",
            input->uiWidth, input->uiHeight);
  ORVO_LOGI("Orvo_Calib_Process", "Orvo_Calib_Process:Begin to StereoCalibProcess......\n\n");
  const int status = StereoCalibProcessTarsel(handle, input);
  if (status != 0) {
    ORVO_LOGE("Orvo_Calib_Process",
              "[error] Orvo_Calib_Process: Main StereoCalibProcess fail, Orvo_Calib_Process QUIT!\n");
    return {status, false};
  }
  ORVO_LOGI("Orvo_Calib_Process", "Orvo_Calib_Process:StereoCalibProcess OK!\n");
  return {ORVO_STATUS_OK, true};
}

StageOutcome run_crosstalk(Orvo_Calib_Handle* handle, const Orvo_Calib_InputParams* input) {
  handle->pSetting->m_orvo_offset_calib = 2;
  ORVO_LOGI("Orvo_Calib_Process",
            "Orvo_depth_check:ORVO_CALIB_CROSSTALK Back TARSEL begin.......!\n");
  if (input->iImageNum == 0) {
    ORVO_LOGI("Orvo_Calib_Process", "tarsel_crosstalk_calib:Orvo image input num is 0, quit!\n");
    handle->pSetting->m_xtalkNothingToPack = true;
    return {ORVO_STATUS_OK, false};
  }
  handle->pSetting->m_xtalkNothingToPack = false;
  const int status = TarselXtalkCalib(handle, input);
  if (status == ORVO_STATUS_FAILED) {
    ORVO_LOGE("Orvo_Calib_Process", "[error] TarselXtalkCalib: TarselXtalkCalib fail, QUIT!\n");
    return {ORVO_STATUS_FAILED, false};
  }
  ORVO_LOGI("Orvo_Calib_Process", "TarselXtalkCalib:return = %d!\n", status);
  return {status, true};
}

// Depth check, then its acceptance check. A stage failure (-1) stops before
// the acceptance check, which would otherwise judge stale figures. The result
// is the check's code when the check failed, else the stage's code.
StageOutcome run_depth_check(Orvo_Calib_Handle* handle, const Orvo_Calib_InputParams* input) {
  handle->pSetting->m_orvo_offset_calib = 3;
  ORVO_LOGI("Orvo_Calib_Process",
            "Orvo_depth_check:ORVO_CALIB_DEPTH_CHECK Back TARSEL begin.......!\n");
  const int depth_count = count_depth_slots(*input);
  if (depth_count != input->iImageNum) {
    ORVO_LOGW("Orvo_Calib_Process",
              "Orvo_depth_check:Orvo depth image input num %d not right, Why????\n", depth_count);
    ORVO_LOGW("Orvo_Calib_Process",
              "Orvo_depth_check:Orvo image input num %d != Depth_count, Why????\n", depth_count);
  }
  if (input->iImageNum == 0) {
    ORVO_LOGI("Orvo_Calib_Process", "Orvo_depth_check:Orvo image input num is 0, quit!\n");
    return {ORVO_STATUS_OK, false};
  }
  const int stage = Orvo_Depth_Check(handle, input);
  const int check = stage == ORVO_STATUS_FAILED ? ORVO_STATUS_FAILED : Orvo_Calib_CheckDepthParams(handle);
  if (check == ORVO_STATUS_FAILED) {
    ORVO_LOGE("Orvo_Calib_Process",
              "[error] Orvo_depth_check: Orvo_Depth_Check fail, Orvo_Depth_Check QUIT!\n");
    return {ORVO_STATUS_FAILED, false};
  }
  const int status = check != 0 ? check : stage;
  ORVO_LOGI("Orvo_Calib_Process", "Orvo_depth_check:Orvo_Depth_Check OK!\n");
  ORVO_LOGI("Orvo_Calib_Process", "Orvo_depth_check:return = %d!\n", status);
  return {status, true};
}

int process(Orvo_Calib_Handle* handle, const Orvo_Calib_InputParams* input) {
  if (handle == nullptr || input == nullptr) {
    ORVO_LOGE("Orvo_Calib_Process", "Orvo_Calib_Process:input ptr nullt!\n");
    return ORVO_STATUS_FAILED;
  }
  ORVO_LOGI("Orvo_Calib_Process", "Orvo_Calib_Process:input ptr is OK!");

  StageOutcome outcome;
  switch (input->uiCalibMode) {
    case ORVO_CALIB_DUAL_STEREO:
      outcome = run_stereo(handle, input);
      break;
    case ORVO_CALIB_CROSSTALK:
      outcome = run_crosstalk(handle, input);
      break;
    case ORVO_CALIB_DEPTH_CHECK:
    case 4:
      outcome = run_depth_check(handle, input);
      break;
    default:
      ORVO_LOGI("Orvo_Calib_Process", "Orvo_Calib_Process:Orvo offset Calib do nothing!\n");
      outcome = {ORVO_STATUS_FAILED, true};
      break;
  }
  if (outcome.report) {
    ORVO_LOGI("Orvo_Calib_Process", "Orvo_Calib_Process:return = %d!\n", outcome.status);
  }
  return outcome.status;
}

}  // namespace

extern "C" int32_t Orvo_Calib_Create(const Orvo_Calib_InputParams* pstInputParams,
                                     const Orvo_Calib_Output* pstOutput,
                                     Orvo_Calib_Handle** ppHandle) {
  // The error records of this call go to the thread (for a Create that
  // returns no handle) and to the new handle.
  std::string errors;
  std::string* previous = orvo::set_error_capture(&errors);
  Orvo_Calib_Handle* handle = nullptr;
  int status = create_handle(pstInputParams, pstOutput, ppHandle != nullptr ? &handle : nullptr);
  if (status == ORVO_STATUS_OK) {
    auto* state = new (std::nothrow) orvo::HandleState();
    if (state == nullptr || !orvo::register_handle(handle, state)) {
      if (state == nullptr) {
        ORVO_LOGE("Orvo_Calib_Create", "Orvo_Calib_Create:malloc calib handle state error!\n");
      } else {
        ORVO_LOGE("Orvo_Calib_Create", "Orvo_Calib_Create:more than %zu live handles!\n",
                  orvo::kMaxLiveHandles);
      }
      delete state;
      release_handle(handle);
      status = ORVO_STATUS_FAILED;
    } else {
      try {
        state->last_errors = errors;
      } catch (...) {
      }
      *ppHandle = handle;
    }
  }
  orvo::set_error_capture(previous);
  orvo::store_create_errors(errors);
  return status;
}

extern "C" int32_t Orvo_Calib_Process(Orvo_Calib_Handle* pHandle,
                                      const Orvo_Calib_InputParams* pstInputParams) {
  return orvo::run_guarded("Orvo_Calib_Process", ORVO_STATUS_FAILED, [&] {
    if (pHandle == nullptr) return process(pHandle, pstInputParams);
    const orvo::HandleEntry entry(pHandle, "Orvo_Calib_Process");
    if (!entry) return static_cast<int>(ORVO_STATUS_FAILED);
    return process(pHandle, pstInputParams);
  });
}

// A handle that is not live (never created, zeroed, destroyed already) is
// refused without touching its memory: a second Destory is harmless.
extern "C" int32_t Orvo_Calib_Destory(Orvo_Calib_Handle* pHandle) {
  if (pHandle == nullptr) return ORVO_STATUS_OK;
  orvo::HandleEntry entry(pHandle, "Orvo_Calib_Destory");
  if (!entry) return ORVO_STATUS_FAILED;
  ORVO_LOGI("Orvo_Calib_Destory", "%s,%d,free pSetting address:%p!\n", __FILE__, __LINE__,
            static_cast<void*>(pHandle->pSetting));
  delete pHandle->pSetting;
  pHandle->pSetting = nullptr;
  ORVO_LOGI("Orvo_Calib_Destory", "%s,%d,free pDualCalibBuffer address:%p!\n", __FILE__, __LINE__,
            static_cast<void*>(pHandle->pDualOffsetBuffer));
  std::free(pHandle->pDualOffsetBuffer);
  pHandle->pDualOffsetBuffer = nullptr;
  ORVO_LOGI("Orvo_Calib_Destory", "%s,%d,free pCrosstalk address:%p!\n", __FILE__, __LINE__,
            static_cast<void*>(pHandle->pCrosstalkBuffer));
  std::free(pHandle->pCrosstalkBuffer);
  pHandle->pCrosstalkBuffer = nullptr;
  ORVO_LOGI("Orvo_Calib_Destory", "%s,%d,free pstOutputParams address:%p!\n", __FILE__, __LINE__,
            static_cast<void*>(pHandle->pstOutputParams));
  std::free(pHandle->pstOutputParams);
  pHandle->pstOutputParams = nullptr;
  ORVO_LOGI("Orvo_Calib_Destory", "%s,%d,free pDepthCalib address:%p!\n", __FILE__, __LINE__,
            static_cast<void*>(pHandle));
  // Off the table before the memory goes, so that no call can find it after.
  delete entry.unregister();
  std::free(pHandle);
  ORVO_LOGI("Orvo_Calib_Destory", "Orvo_Calib_Destory: Release memory OK!\n");
  return ORVO_STATUS_OK;
}
