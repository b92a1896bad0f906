// The C entry points that work on a created handle (besides Process and
// Destory, in OrvoCalib.cpp), and the ones that tell an application what
// went wrong: each claims the handle for the call (handle_registry.h) before
// the stage's own code runs, so that a handle that is not live, or is in use
// by another call, gets -1 without its memory being read.

#include <cstring>
#include <string>

#include "api/handle_registry.h"
#include "log/exception_guard.h"
#include "log/orvo_log.h"
#include "orvo_calib.h"
#include "otp/otp_calls.h"
#include "stereo/check_params.h"

namespace {

// Runs body with the handle claimed; a null handle goes to body unclaimed,
// which reports it with the stage's own message.
template <typename Body>
int32_t with_handle(Orvo_Calib_Handle* handle, const char* func, Body&& body) {
  return orvo::run_guarded(func, ORVO_STATUS_FAILED, [&]() -> int {
    if (handle == nullptr) return body();
    const orvo::HandleEntry entry(handle, func);
    if (!entry) return ORVO_STATUS_FAILED;
    return body();
  });
}

// Copies text into buf (len bytes, NUL-terminated, cut to fit); returns the
// length of the whole text.
int32_t copy_out(const char* text, char* buf, size_t len) {
  const size_t length = std::strlen(text);
  if (len > 0) {
    const size_t n = length < len ? length : len - 1;
    std::memcpy(buf, text, n);
    buf[n] = '\0';
  }
  return static_cast<int32_t>(length > INT32_MAX ? INT32_MAX : length);
}

}  // namespace

extern "C" int32_t Orvo_Calib_CheckParams(Orvo_Calib_Handle* pHandle,
                                          Orvo_Calib_ParamOutput* pstParamOutput) {
  return with_handle(pHandle, "Orvo_Calib_CheckParams",
                     [&] { return orvo::check_params_call(pHandle, pstParamOutput); });
}

extern "C" int32_t Orvo_Calib_GenerateOTPBuffer(Orvo_Calib_Handle* pHandle,
                                                Orvo_Calib_ParamOutput* pstParamOutput,
                                                Orvo_Calib_Output* pstOutput) {
  return with_handle(pHandle, "Orvo_Calib_GenerateOTPBuffer",
                     [&] { return orvo::generate_otp_call(pHandle, pstParamOutput, pstOutput); });
}

extern "C" int32_t Orvo_Calib_ParseAndPrintCameraParams(Orvo_Calib_Handle* pHandle,
                                                        const char* pszOtpFile,
                                                        const char* pszTextFile) {
  return with_handle(pHandle, "Orvo_Calib_ParseAndPrintCameraParams", [&] {
    return orvo::parse_and_print_call(pHandle, pszOtpFile, pszTextFile);
  });
}

extern "C" int32_t Orvo_Calib_VerifyImage(const uint8_t* pData, size_t uiSize, int32_t iKind,
                                          char* pszReason, size_t uiReasonLen) {
  constexpr const char* kFunc = "Orvo_Calib_VerifyImage";
  if ((pData == nullptr && uiSize > 0) || (pszReason == nullptr && uiReasonLen > 0) ||
      (iKind != ORVO_IMAGE_DUAL && iKind != ORVO_IMAGE_OFFSET)) {
    ORVO_LOGE(kFunc, "Orvo_Calib_VerifyImage:input param error (kind %d)!\n", iKind);
    return ORVO_STATUS_FAILED;
  }
  return orvo::run_guarded(kFunc, ORVO_STATUS_FAILED, [&] {
    std::string reason;
    const int verdict = orvo::verify_image_call(pData, uiSize, iKind, reason);
    copy_out(reason.c_str(), pszReason, uiReasonLen);
    return verdict;
  });
}

extern "C" int32_t Orvo_Calib_GetLastError(const Orvo_Calib_Handle* pHandle, char* pszBuffer,
                                           size_t uiBufferLen) {
  constexpr const char* kFunc = "Orvo_Calib_GetLastError";
  if (pszBuffer == nullptr && uiBufferLen > 0) {
    ORVO_LOGE(kFunc, "Orvo_Calib_GetLastError:input buffer null!\n");
    return ORVO_STATUS_FAILED;
  }
  if (pHandle == nullptr) return copy_out(orvo::create_errors(), pszBuffer, uiBufferLen);
  const orvo::HandleEntry entry(pHandle, kFunc, /*keep_errors=*/true);
  if (!entry || entry.state() == nullptr) return ORVO_STATUS_FAILED;
  return copy_out(entry.state()->last_errors.c_str(), pszBuffer, uiBufferLen);
}

extern "C" const char* Orvo_Calib_StatusName(int32_t iStatus) {
  switch (iStatus) {
    case ORVO_STATUS_OK: return "ORVO_STATUS_OK";
    case ORVO_STATUS_FAILED: return "ORVO_STATUS_FAILED";
    case ORVO_STATUS_DEPTH_FRAME_COUNT: return "ORVO_STATUS_DEPTH_FRAME_COUNT";
    case ORVO_STATUS_DEPTH_MULTIFRAME_FAILED: return "ORVO_STATUS_DEPTH_MULTIFRAME_FAILED";
    case ORVO_STATUS_DEPTH_PLANE_FAILED: return "ORVO_STATUS_DEPTH_PLANE_FAILED";
    case ORVO_STATUS_DEPTH_ABSOLUTE_FAILED: return "ORVO_STATUS_DEPTH_ABSOLUTE_FAILED";
    case ORVO_STATUS_SETTINGS_REJECTED: return "ORVO_STATUS_SETTINGS_REJECTED";
    case ORVO_STATUS_OPTICAL_CENTER_OUT: return "ORVO_STATUS_OPTICAL_CENTER_OUT";
    case ORVO_STATUS_TRANSLATION_OUT: return "ORVO_STATUS_TRANSLATION_OUT";
    case ORVO_STATUS_ROTATION_OUT: return "ORVO_STATUS_ROTATION_OUT";
    case ORVO_STATUS_MULTIFRAME_PRECISION_OUT: return "ORVO_STATUS_MULTIFRAME_PRECISION_OUT";
    case ORVO_STATUS_PLANE_PRECISION_OUT: return "ORVO_STATUS_PLANE_PRECISION_OUT";
    case ORVO_STATUS_ABSOLUTE_DEPTH_OUT: return "ORVO_STATUS_ABSOLUTE_DEPTH_OUT";
    default: return "unknown status";
  }
}

extern "C" uint32_t Orvo_Calib_GetVersion(void) { return ORVO_CALIB_VERSION; }

extern "C" int32_t Orvo_Calib_SetLogSink(Orvo_Calib_LogSink pfnSink, void* pUser,
                                         int32_t iMinPriority) {
  orvo::set_log_sink(pfnSink, pUser, iMinPriority);
  return ORVO_STATUS_OK;
}
