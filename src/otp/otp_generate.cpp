// OTP generation: the two Pack operations, which check the caller's output
// descriptor, pack an image into the handle's work buffer and copy it out, and
// Orvo_Calib_GenerateOTPBuffer, which serves the stage that ran last.
//
// On every failure the caller's buffers and sizes stay as they were: an image
// is copied out only after it was packed completely.

#include <cstring>

#include "log/exception_guard.h"
#include "otp/otp_calls.h"
#include "log/orvo_log.h"
#include "stereo/camera_summary.h"
#include "orvo/camera_check.h"
#include "orvo/otp.h"
#include "orvo/settings.h"
#include "orvo/otp_layout.h"

namespace otp = orvo::otp;

// Turns the figures of the stage that ran last into what the caller gets: generate() picks the
// branch by the settings' stage number, copies figures from the handle's record 0 into the
// summary, and for stages 1 and 2 goes on to a Pack function. That function leaves the byte layout
// to its Package counterpart and owns the size and pointer checks. The handle's work buffers
// outlive the call, which the offset image relies on because its two blocks arrive in separate
// calls. The summary is filled before the image is packed, so it can hold new figures after a
// failure.
int Orvo_Calib_PackCameraParams(Orvo_Calib_Handle* pHandle, Orvo_Calib_Output* pstOutput) {
  ORVO_LOGI("Orvo_Calib_PackCameraParams", "Orvo_Calib_PackCameraParams enter function done !\n");
  if (pHandle == nullptr || pstOutput == nullptr) {
    ORVO_LOGE("Orvo_Calib_PackCameraParams", "Orvo_Calib_PackCameraParams error:input ptr == NULL\n");
    return -1;
  }
  ORVO_LOGI("Orvo_Calib_PackCameraParams", "Orvo_Calib_PackCameraParams: pstOutput is OK!\n");

  // The size of the handle's work buffer is both the least capacity accepted and the number of
  // bytes copied. uiDepthBufSize is read as the capacity on entry and holds the copied size on
  // success, so the same descriptor passes this test again on the next call.
  const uint32_t need = pHandle->uiDualBufferSize;
  if (pstOutput->uiDepthBufSize < need) {
    ORVO_LOGE("Orvo_Calib_PackCameraParams",
              "Orvo_Calib_PackCameraParams error:output Depth buffer size[%d] < Depth buffer size "
              "[%d] in need!\n",
              static_cast<int>(pstOutput->uiDepthBufSize), static_cast<int>(need));
    return -1;
  }
  ORVO_LOGI("Orvo_Calib_PackCameraParams",
            "Orvo_Calib_PackCameraParams: output Depth buffer size[%d] , Depth buffer size [%d] in "
            "need!\n",
            static_cast<int>(pstOutput->uiDepthBufSize), static_cast<int>(need));

  if (pHandle->pDualOffsetBuffer == nullptr) {
    ORVO_LOGE("Orvo_Calib_PackCameraParams",
              "Orvo_Calib_PackCameraParams error:output Depth buffer ptr == NULL\n");
    return -1;
  }
  ORVO_LOGI("Orvo_Calib_PackCameraParams",
            "Orvo_Calib_PackCameraParams: output Depth buffer ptr is ok\n");

  if (pstOutput->pDepthBuffer == nullptr) {
    ORVO_LOGE("Orvo_Calib_PackCameraParams",
              "Orvo_Calib_PackCameraParams error:pstOutput->pDepthBuffer == NULL\n");
    return -1;
  }
  // The packer clears and fills kDualImageSize bytes and is given no length, so a work buffer
  // recorded as smaller has to be refused before it runs.
  if (need < otp::kDualImageSize) {
    ORVO_LOGE("Orvo_Calib_PackCameraParams",
              "Orvo_Calib_PackCameraParams error:Depth buffer size [%u] < OTP image size [%zu]!\n",
              need, otp::kDualImageSize);
    return -1;
  }

  // Without settings the count is 0, which the packer's argument check rejects, so a missing
  // pSetting ends as a pack error and not as a null access here.
  const unsigned char total =
      pHandle->pSetting != nullptr ? static_cast<unsigned char>(pHandle->pSetting->m_boardDistanceNum)
                                   : 0;
  // The packer zeroes the image first, so nothing from an earlier dual image survives in it. It
  // takes the pass flag from the records' uPassFlag, which must therefore be up to date by now.
  if (Orvo_Calib_PackageCameraParams(pHandle, reinterpret_cast<char*>(pHandle->pDualOffsetBuffer),
                                     pHandle->pstOutputParams, total) < 0) {
    ORVO_LOGE("Orvo_Calib_PackCameraParams",
              "Orvo_Calib_PackageCameraParams error: Error Code[%d]!\n", -1);
    return -1;
  }

  // The whole work buffer is copied, not just kDualImageSize bytes, and the size reported to the
  // caller matches that.
  std::memcpy(pstOutput->pDepthBuffer, pHandle->pDualOffsetBuffer, need);
  pstOutput->uiDepthBufSize = need;
  ORVO_LOGI("Orvo_Calib_PackCameraParams",
            "Orvo_Calib_PackCameraParams: Orvo_Calib_PackageCameraParams %u Success!\n", need);
  return 0;
}

// Takes the same steps as the dual version, but the image builds up over calls. The packer
// rewrites only the pass flag and the block of record 0's bin index and leaves the other block in
// pCrosstalkBuffer as it was. Starting from an empty mask, a call for bin index 0 gives mask 1 and
// pass flag 0; a later one for bin index 1 gives mask 3 and pass flag 1, with both blocks in the
// image.
int Orvo_Offset_PackCameraParams(Orvo_Calib_Handle* pHandle, Orvo_Calib_Output* pstOutput) {
  ORVO_LOGI("Orvo_Offset_PackCameraParams", "Orvo_Offset_PackCameraParams enter function done !\n");
  if (pHandle == nullptr || pstOutput == nullptr) {
    ORVO_LOGE("Orvo_Offset_PackCameraParams",
              "Orvo_Offset_PackCameraParams error:input ptr == NULL\n");
    return -1;
  }
  ORVO_LOGI("Orvo_Offset_PackCameraParams", "Orvo_Offset_PackCameraParams: pstOutput is OK!\n");

  const uint32_t need = pHandle->uiCrosstalkBufferSize;
  if (pstOutput->uiOffsetBufSize < need) {
    ORVO_LOGE("Orvo_Offset_PackCameraParams",
              "Orvo_Offset_PackCameraParams error:output Offset buffer size[%d] < Offset buffer "
              "size [%d] in need!\n",
              static_cast<int>(pstOutput->uiOffsetBufSize), static_cast<int>(need));
    return -1;
  }
  ORVO_LOGI("Orvo_Offset_PackCameraParams",
            "Orvo_Offset_PackCameraParams: output Offset buffer size[%d] , Offset buffer size [%d] "
            "in need!\n",
            static_cast<int>(pstOutput->uiOffsetBufSize), static_cast<int>(need));

  if (pHandle->pCrosstalkBuffer == nullptr) {
    ORVO_LOGE("Orvo_Offset_PackCameraParams",
              "Orvo_Offset_PackCameraParams error:output Offset buffer ptr == NULL\n");
    return -1;
  }
  ORVO_LOGI("Orvo_Offset_PackCameraParams",
            "Orvo_Offset_PackCameraParams: output Offset buffer ptr is ok\n");

  if (pstOutput->pOffsetBuffer == nullptr) {
    ORVO_LOGE("Orvo_Offset_PackCameraParams",
              "Orvo_Offset_PackCameraParams error:pstOutput->pOffsetBuffer == NULL\n");
    return -1;
  }
  // The packer finds its block by offset and is not told the buffer's length, so the full image
  // must fit even when just one block is written.
  if (need < otp::kOffsetImageSize) {
    ORVO_LOGE("Orvo_Offset_PackCameraParams",
              "Orvo_Offset_PackCameraParams error:Offset buffer size [%u] < OTP image size [%zu]!\n",
              need, otp::kOffsetImageSize);
    return -1;
  }

  // The offset image does not store this count; it only has to get through the packer's argument
  // check, where 0 fails.
  const unsigned char total =
      pHandle->pSetting != nullptr ? static_cast<unsigned char>(pHandle->pSetting->m_boardDistanceNum)
                                   : 0;
  if (Orvo_Offset_PackageCameraParams(pHandle, reinterpret_cast<char*>(pHandle->pCrosstalkBuffer),
                                      pHandle->pstOutputParams, total) < 0) {
    ORVO_LOGE("Orvo_Offset_PackCameraParams",
              "Orvo_Offset_PackageCameraParams error: Error Code[%d]!\n", -1);
    return -1;
  }

  ORVO_LOGI("Orvo_Offset_PackCameraParams", "Orvo_Offset_PackCameraParams: memcpy begin\n");
  // Copying the full buffer also hands over the block packed by an earlier call, so the caller's
  // latest copy is the most complete one.
  std::memcpy(pstOutput->pOffsetBuffer, pHandle->pCrosstalkBuffer, need);
  pstOutput->uiOffsetBufSize = need;
  ORVO_LOGI("Orvo_Offset_PackCameraParams", "Orvo_Offset_PackCameraParams: memcpy end\n");
  return 0;
}

namespace {

constexpr const char* kGenerate = "Orvo_Calib_GenerateOTPBuffer";

// Stereo results: summary, camera check (which sets the pass flags), dual image.
int generate_stereo(Orvo_Calib_Handle* handle, Orvo_Calib_ParamOutput* summary,
                    Orvo_Calib_Output* output) {
  ORVO_LOGI(kGenerate, "Orvo_Calib_CheckParams:pDepthCalib->pSetting->m_orvo_offset_calib == 1\n");
  const Orvo_Calib_OutputParams& record = handle->pstOutputParams[0];
  // Filled before the check below, so the caller can still see the figures of a module that fails
  // it.
  orvo::fill_camera_summary(record, *summary);
  for (int i = 0; i < 8; ++i) {
    ORVO_LOGI(kGenerate, "paramOutPut_stIntrinsicParamDC[%d]: %f \n", i,
              static_cast<double>(summary->stIntrinsicParamDC[i]));
  }
  for (int i = 0; i < 6; ++i) {
    ORVO_LOGI(kGenerate, "paramOutPut_stExtrinsicParamDC[%d]: %f \n", i,
              static_cast<double>(summary->stExtrinsicParamDC[i]));
  }

  // Has to come before packing, because the packer reads the pass flags that the check sets. A
  // nonzero code is returned unchanged, so callers can receive values other than -1, and in that
  // case no image is written.
  const int check = Orvo_Calib_CheckCameraParams(handle);
  if (check != 0) {
    ORVO_LOGE(kGenerate, "Orvo_Calib_CheckParams:Check Camera Params Error!\n");
    return check;
  }
  if (Orvo_Calib_PackCameraParams(handle, output) != 0) {
    ORVO_LOGE(kGenerate, "Orvo_Calib_CheckParams:Pack Camera Params Error!\n");
    return -1;
  }
  return 0;
}

// Crosstalk results of the bin size that ran last: summary entry, offset image.
int generate_crosstalk(Orvo_Calib_Handle* handle, Orvo_Calib_ParamOutput* summary,
                       Orvo_Calib_Output* output) {
  // A crosstalk call without images ran no stage: record 0 holds no result
  // of that call, and packing it would burn another call's (or no) figures.
  if (handle->pSetting->m_xtalkNothingToPack) {
    ORVO_LOGE(kGenerate,
              "Orvo_Calib_CheckParams:the last crosstalk call ran no stage (image input num 0), "
              "nothing to pack!\n");
    return -1;
  }
  const Orvo_Calib_OutputParams& record = handle->pstOutputParams[0];
  const unsigned bin_index = record.uBinIndex;
  // The packer tests the index too, but only after the summary copy below would already have used
  // it on both arrays.
  if (bin_index >= otp::kXtalkBlockCount) {
    ORVO_LOGE(kGenerate, "Orvo_Calib_CheckParams:bin index[%u] is neither 0 nor 1!\n", bin_index);
    return -1;
  }
  // Only the entry of this bin size changes, so a caller that passes the same summary after each
  // crosstalk run collects both. It stays written if packing then fails.
  summary->stCrosstalk[bin_index] = record.stCrosstalk[bin_index];
  if (Orvo_Offset_PackCameraParams(handle, output) != 0) {
    ORVO_LOGE(kGenerate, "Orvo_Calib_CheckParams:Pack Camera Params Error!\n");
    return -1;
  }
  return 0;
}

// Depth-check figures of the distance index that ran last; nothing is packed.
int generate_depth_check(Orvo_Calib_Handle* handle, Orvo_Calib_ParamOutput* summary) {
  const Orvo_Calib_OutputParams& record = handle->pstOutputParams[0];
  const unsigned distance_index = record.uDistance;
  // The index selects an entry in both the record and the caller's summary, so a bad one has to
  // stop here, before the copy.
  if (distance_index >= 2) {
    ORVO_LOGE(kGenerate,
              "Orvo_Calib_CheckParams:depth check distance index[%u] is neither 0 nor 1!\n",
              distance_index);
    return -1;
  }
  // The entry of the other distance index keeps what the caller had in it.
  summary->tDepth_check_result[distance_index] = record.tDepth_check_result[distance_index];
  return 0;
}

int generate(Orvo_Calib_Handle* handle, Orvo_Calib_ParamOutput* summary,
             Orvo_Calib_Output* output) {
  // The stage functions use the settings and records without testing them again, so these checks
  // must stay ahead of them. output is required for the depth check as well, although that stage
  // does not use it.
  if (handle == nullptr || summary == nullptr || output == nullptr ||
      handle->pSetting == nullptr || handle->pstOutputParams == nullptr) {
    ORVO_LOGE(kGenerate, "Orvo_Calib_CheckParams:input params null!\n");
    return -1;
  }
  // Each stage is tested on the current value of the setting.
  const Settings& settings = *handle->pSetting;
  // A stage number other than 1, 2 or 3 matches none of the three tests; the call then returns 0
  // and leaves the summary and the output descriptor untouched.
  if (settings.m_orvo_offset_calib == 1) {
    const int status = generate_stereo(handle, summary, output);
    if (status != 0) return status;
  }
  if (settings.m_orvo_offset_calib == 2) {
    const int status = generate_crosstalk(handle, summary, output);
    if (status != 0) return status;
  }
  if (settings.m_orvo_offset_calib == 3) {
    const int status = generate_depth_check(handle, summary);
    if (status != 0) return status;
  }
  ORVO_LOGI(kGenerate, "Orvo_Calib_CheckParams:SUCCESS\n");
  return 0;
}

}  // namespace

int orvo::generate_otp_call(Orvo_Calib_Handle* pHandle, Orvo_Calib_ParamOutput* pstParamOutput,
                             Orvo_Calib_Output* pstOutput) {
  return orvo::run_guarded(kGenerate, -1,
                           [&] { return generate(pHandle, pstParamOutput, pstOutput); });
}
