// Laying out the bytes of the two OTP images from the result records: the
// dual image (camera parameters) and one crosstalk block of the offset image,
// with their checksums. The offset image's pass flag comes from the handle's
// own packed-bin-size mask (Settings::m_packedBinMask), so that a module's
// image says 1 only when that module's 250 ps and 500 ps blocks were packed.

#include <cstdio>
#include <cstring>

#include "log/orvo_log.h"
#include "orvo/otp.h"
#include "orvo/settings.h"
#include "otp/otp_bytes.h"
#include "orvo/otp_layout.h"

namespace otp = orvo::otp;

namespace {

// The argument check shared by both Package operations; logs the range
// message (whose text names Orvo_Calib_PackageCameraParams) under func.
bool package_args_ok(const char* func, const Orvo_Calib_Handle* handle, const char* image,
                     const Orvo_Calib_OutputParams* records, unsigned char total) {
  const bool have_handle =
      handle != nullptr && handle->pSetting != nullptr && handle->pstOutputParams != nullptr;
  const int distance_num = have_handle ? handle->pSetting->m_boardDistanceNum : 0;
  if (!have_handle || image == nullptr || records == nullptr || total == 0 ||
      distance_num < static_cast<int>(total)) {
    ORVO_LOGE(func,
              "Orvo_Calib_PackageCameraParams: input param error,iTotalDistance[%d] no in range "
              "of uiDistanceNum(0,%d]!\n",
              static_cast<int>(total), distance_num);
    return false;
  }
  return true;
}

// The distance block of one record at block (216 bytes, reserved ranges
// already zero).
void put_distance_block(uint8_t* block, const Orvo_Calib_OutputParams& record) {
  const Orvo_Calib_CameraBlock& rgb = record.stIntrinsic[0];
  const Orvo_Calib_CameraBlock& tof = record.stIntrinsic[1];
  const Orvo_Calib_ExtrinsicBlock& pose = record.stExtrinsic[0];
  otp::put_floats(block + otp::kBlockCam0Intrinsic, rgb.fIntrinsic, otp::kIntrinsicCount);
  otp::put_floats(block + otp::kBlockCam0Distortion, rgb.fDistortion, otp::kDistortionCount);
  otp::put_floats(block + otp::kBlockCam1Intrinsic, tof.fIntrinsic, otp::kIntrinsicCount);
  otp::put_floats(block + otp::kBlockCam1Distortion, tof.fDistortion, otp::kDistortionCount);
  otp::put_floats(block + otp::kBlockRotation, pose.fRotation, otp::kRotationCount);
  otp::put_floats(block + otp::kBlockTranslation, pose.fTranslation, otp::kTranslationCount);
}

// One crosstalk block (14534 bytes) with both checksums.
void put_crosstalk_block(uint8_t* block, const Orvo_Calib_CrosstalkResult& xtalk) {
  otp::put_float(block + otp::kXtalkDriftAvg, xtalk.cg_drift_avg);
  otp::put_floats(block + otp::kXtalkCalibWave, xtalk.cg_calib_wave, otp::kXtalkWaveCount);
  otp::put_floats(block + otp::kXtalkPeakOffset, xtalk.cg_peak_offset, otp::kXtalkPixelCount);
  otp::put_floats(block + otp::kXtalkAmpRatio, xtalk.cg_amp_ratio, otp::kXtalkPixelCount);
  block[otp::kXtalkChecksum1] = otp::checksum(block, otp::kXtalkChecksum1);
  otp::put_floats(block + otp::kXtalkRawTofAvg, xtalk.cg_raw_tof_avg, otp::kXtalkPixelCount);
  block[otp::kXtalkChecksum2] =
      otp::checksum(block + otp::kXtalkRawTofAvg, otp::kXtalkChecksum2 - otp::kXtalkRawTofAvg);
}

}  // namespace

int Orvo_Calib_PackageCameraParams(Orvo_Calib_Handle* pHandle, char* pImage,
                                   Orvo_Calib_OutputParams* pstRecords,
                                   unsigned char iTotalDistance) {
  if (!package_args_ok("Orvo_Calib_PackageCameraParams", pHandle, pImage, pstRecords,
                       iTotalDistance)) {
    return -1;
  }
  const Settings& settings = *pHandle->pSetting;
  auto* image = reinterpret_cast<uint8_t*>(pImage);
  std::memset(image, 0, otp::kDualImageSize);

  image[otp::kDualVersion] = pstRecords[0].uVersion;
  image[otp::kDualDistanceNum] = iTotalDistance;
  uint8_t pass = 1;
  for (unsigned d = 0; d < iTotalDistance; ++d) {
    if (pHandle->pstOutputParams[d].uPassFlag == 0) {
      pass = 0;
      break;
    }
  }
  image[otp::kDualPassFlag] = pass;
  otp::put_i32(image + otp::kDualResvHeader0, settings.m_cecImageWidth);
  otp::put_i32(image + otp::kDualResvHeader1, settings.m_cecImageHeight);

  // The image has room for one distance block; readers fill every distance
  // from it, and the stages write only the first record.
  put_distance_block(image + otp::kDualBlock, pstRecords[0]);
  image[otp::kDualChecksum] = otp::checksum(image, otp::kDualChecksum);
  return 0;
}

int Orvo_Offset_PackageCameraParams(Orvo_Calib_Handle* pHandle, char* pImage,
                                    Orvo_Calib_OutputParams* pstRecords,
                                    unsigned char iTotalDistance) {
  if (!package_args_ok("Orvo_Offset_PackageCameraParams", pHandle, pImage, pstRecords,
                       iTotalDistance)) {
    return -1;
  }
  ORVO_LOGI("Orvo_Offset_PackageCameraParams",
            "Orvo_Calib_PackageCameraParams: enter the function!\n");

  // The data always come from the handle's record 0, whatever was passed.
  const Orvo_Calib_OutputParams& record = pHandle->pstOutputParams[0];
  const unsigned bin_index = record.uBinIndex;
  if (bin_index >= otp::kXtalkBlockCount) {
    ORVO_LOGE("Orvo_Offset_PackageCameraParams",
              "Orvo_Offset_PackageCameraParams: bin index[%u] is neither 0 nor 1, not packed!\n",
              bin_index);
    return -1;
  }

  const uint8_t bit = bin_index == 0 ? 1 : 2;
  Settings& settings = *pHandle->pSetting;
  settings.m_packedBinMask = static_cast<unsigned char>(settings.m_packedBinMask | bit);
  const uint8_t mask = settings.m_packedBinMask;
  const unsigned pass = mask == 3 ? 1 : 0;
  std::printf("uiPassFlag=0x%x\n", pass);
  std::fflush(stdout);

  auto* image = reinterpret_cast<uint8_t*>(pImage);
  image[otp::kOffsetPassFlag] = static_cast<uint8_t>(pass);
  put_crosstalk_block(image + otp::xtalk_block_offset(bin_index), record.stCrosstalk[bin_index]);
  return 0;
}
