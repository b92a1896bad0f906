// The byte layouts of the two OTP images, written down once. The library's
// packer and parser, the station tool and the tests all read these offsets, and
// an integrator reading an image back from a module can use them too; nothing
// in the library spells an image offset as a number.
//
// Both images are persisted formats burnt into the module: every value is
// little-endian and unaligned, reserved bytes are zero, and each protected
// range carries an additive checksum byte ((byte sum mod 255) + 1).
//
// The header compiles as C11 too: a C caller gets the same offsets as the
// ORVO_OTP_* macros below; C++ callers also get them as constants in
// orvo::otp (checked against the macros).
#ifndef ORVO_OTP_LAYOUT_H
#define ORVO_OTP_LAYOUT_H

#include "orvo_calib.h"

/* Dual OTP image (camera parameters), ORVO_DUAL_OTP_SIZE bytes. */
#define ORVO_OTP_DUAL_VERSION 0        /* uint8: uVersion of the first record */
#define ORVO_OTP_DUAL_DISTANCE_NUM 1   /* uint8: number of distances packed */
#define ORVO_OTP_DUAL_PASS_FLAG 2      /* uint8: 1 when every packed distance passed */
#define ORVO_OTP_DUAL_RESV_HEADER0 3   /* int32: CEC_imageWidth */
#define ORVO_OTP_DUAL_RESV_HEADER1 7   /* int32: CEC_imageHeight */
#define ORVO_OTP_DUAL_BLOCK 11         /* the one distance block */
#define ORVO_OTP_DUAL_CHECKSUM 227     /* checksum over bytes [0, 227) */
#define ORVO_OTP_DUAL_MAX_DISTANCE_NUM 3
/* Distance block, relative to ORVO_OTP_DUAL_BLOCK; every value a float. */
#define ORVO_OTP_BLOCK_CAM0_INTRINSIC 0    /* fx, fy, cx, cy of the RGB camera */
#define ORVO_OTP_BLOCK_CAM0_DISTORTION 16  /* k1, k2, p1, p2, k3 */
#define ORVO_OTP_BLOCK_CAM1_INTRINSIC 84   /* fx, fy, cx, cy of the IR camera */
#define ORVO_OTP_BLOCK_CAM1_DISTORTION 100 /* k1, k2, p1, p2, k3 */
#define ORVO_OTP_BLOCK_ROTATION 168        /* 9 values, row-major */
#define ORVO_OTP_BLOCK_TRANSLATION 204     /* 3 values */
/* Offset OTP image (crosstalk and offsets), ORVO_OFFSET_OTP_SIZE bytes. */
#define ORVO_OTP_OFFSET_PASS_FLAG 0   /* uint8: 1 once both bin sizes were packed */
#define ORVO_OTP_XTALK_BLOCK0 1       /* block b at ORVO_OTP_XTALK_BLOCK0 + b * ORVO_OTP_XTALK_BLOCK_SIZE */
#define ORVO_OTP_XTALK_BLOCK_SIZE 14534
/* Crosstalk block, relative to its start. */
#define ORVO_OTP_XTALK_DRIFT_AVG 0      /* cg_drift_avg, 1 float */
#define ORVO_OTP_XTALK_CALIB_WAVE 4     /* cg_calib_wave, 32 floats */
#define ORVO_OTP_XTALK_PEAK_OFFSET 132  /* cg_peak_offset, 1200 floats */
#define ORVO_OTP_XTALK_AMP_RATIO 4932   /* cg_amp_ratio, 1200 floats */
#define ORVO_OTP_XTALK_CHECKSUM1 9732   /* over block bytes [0, 9732) */
#define ORVO_OTP_XTALK_RAW_TOF_AVG 9733 /* cg_raw_tof_avg, 1200 floats */
#define ORVO_OTP_XTALK_CHECKSUM2 14533  /* over block bytes [9733, 14533) */

#ifdef __cplusplus
#include <cstddef>

namespace orvo {
namespace otp {

// ---- Dual OTP image (camera parameters), 228 bytes --------------------------
constexpr size_t kDualImageSize = 228;
constexpr size_t kDualVersion = 0;       // uint8: uVersion of the first record
constexpr size_t kDualDistanceNum = 1;   // uint8: number of distances packed
constexpr size_t kDualPassFlag = 2;      // uint8: 1 when every packed distance passed
constexpr size_t kDualResvHeader0 = 3;   // int32: CEC_imageWidth
constexpr size_t kDualResvHeader1 = 7;   // int32: CEC_imageHeight
constexpr size_t kDualBlock = 11;        // the one distance block (below)
constexpr size_t kDualChecksum = 227;    // checksum over bytes [0, kDualChecksum)
constexpr unsigned kDualMaxDistanceNum = 3;  // readers reject larger counts

// Distance block, relative to kDualBlock; every value a float.
constexpr size_t kBlockCam0Intrinsic = 0;     // fx, fy, cx, cy of the RGB camera
constexpr size_t kBlockCam0Distortion = 16;   // k1, k2, p1, p2, k3
constexpr size_t kBlockCam0Reserved = 36;     // 48 zero bytes
constexpr size_t kBlockCam1Intrinsic = 84;    // fx, fy, cx, cy of the IR camera
constexpr size_t kBlockCam1Distortion = 100;  // k1, k2, p1, p2, k3
constexpr size_t kBlockCam1Reserved = 120;    // 48 zero bytes
constexpr size_t kBlockRotation = 168;        // 9 values, row-major
constexpr size_t kBlockTranslation = 204;     // 3 values
constexpr size_t kBlockSize = 216;
constexpr size_t kBlockReservedSize = 48;
constexpr size_t kIntrinsicCount = 4;
constexpr size_t kDistortionCount = 5;
constexpr size_t kRotationCount = 9;
constexpr size_t kTranslationCount = 3;

static_assert(kDualBlock + kBlockSize == kDualChecksum, "one distance block fills the image");
static_assert(kDualChecksum + 1 == kDualImageSize, "the checksum is the last byte");
static_assert(kDualImageSize == ORVO_DUAL_OTP_SIZE, "the C interface names the same size");
static_assert(kBlockCam0Distortion + 4 * kDistortionCount == kBlockCam0Reserved, "block layout");
static_assert(kBlockCam0Reserved + kBlockReservedSize == kBlockCam1Intrinsic, "block layout");
static_assert(kBlockCam1Reserved + kBlockReservedSize == kBlockRotation, "block layout");
static_assert(kBlockTranslation + 4 * kTranslationCount == kBlockSize, "block layout");

// ---- Offset OTP image (crosstalk and offsets), 29069 bytes ------------------
constexpr size_t kOffsetImageSize = 29069;
constexpr size_t kOffsetPassFlag = 0;  // uint8: 1 once both bin sizes were packed
constexpr size_t kXtalkBlock0 = 1;     // block of bin-size index b at kXtalkBlock0 + b * kXtalkBlockSize
constexpr size_t kXtalkBlockSize = 14534;
constexpr unsigned kXtalkBlockCount = 2;  // index 0: 250 ps, 1: 500 ps

// Crosstalk block, relative to its start.
constexpr size_t kXtalkDriftAvg = 0;      // cg_drift_avg, 1 float
constexpr size_t kXtalkCalibWave = 4;     // cg_calib_wave, 32 floats
constexpr size_t kXtalkPeakOffset = 132;  // cg_peak_offset, 1200 floats
constexpr size_t kXtalkAmpRatio = 4932;   // cg_amp_ratio, 1200 floats
constexpr size_t kXtalkChecksum1 = 9732;  // over block bytes [0, kXtalkChecksum1)
constexpr size_t kXtalkRawTofAvg = 9733;  // cg_raw_tof_avg, 1200 floats
constexpr size_t kXtalkChecksum2 = 14533;  // over block bytes [kXtalkRawTofAvg, kXtalkChecksum2)
constexpr size_t kXtalkWaveCount = 32;
constexpr size_t kXtalkPixelCount = 1200;

static_assert(kXtalkAmpRatio + 4 * kXtalkPixelCount == kXtalkChecksum1, "crosstalk block layout");
static_assert(kXtalkRawTofAvg + 4 * kXtalkPixelCount == kXtalkChecksum2, "crosstalk block layout");
static_assert(kXtalkChecksum2 + 1 == kXtalkBlockSize, "crosstalk block layout");
static_assert(kXtalkBlock0 + kXtalkBlockCount * kXtalkBlockSize == kOffsetImageSize,
              "two crosstalk blocks fill the offset image");
static_assert(kOffsetImageSize == ORVO_OFFSET_OTP_SIZE, "the C interface names the same size");

// Absolute offset of crosstalk block b (0 or 1) in the offset image.
constexpr size_t xtalk_block_offset(unsigned b) { return kXtalkBlock0 + b * kXtalkBlockSize; }

static_assert(kDualChecksum == ORVO_OTP_DUAL_CHECKSUM && kDualBlock == ORVO_OTP_DUAL_BLOCK &&
                  kDualPassFlag == ORVO_OTP_DUAL_PASS_FLAG &&
                  kDualDistanceNum == ORVO_OTP_DUAL_DISTANCE_NUM &&
                  kBlockRotation == ORVO_OTP_BLOCK_ROTATION &&
                  kBlockTranslation == ORVO_OTP_BLOCK_TRANSLATION &&
                  kBlockCam1Intrinsic == ORVO_OTP_BLOCK_CAM1_INTRINSIC &&
                  kBlockCam1Distortion == ORVO_OTP_BLOCK_CAM1_DISTORTION &&
                  kXtalkBlockSize == ORVO_OTP_XTALK_BLOCK_SIZE &&
                  kXtalkChecksum1 == ORVO_OTP_XTALK_CHECKSUM1 &&
                  kXtalkRawTofAvg == ORVO_OTP_XTALK_RAW_TOF_AVG &&
                  kXtalkChecksum2 == ORVO_OTP_XTALK_CHECKSUM2 &&
                  kXtalkAmpRatio == ORVO_OTP_XTALK_AMP_RATIO,
              "the C macros name the same offsets");

}  // namespace otp
}  // namespace orvo
#endif /* __cplusplus */

#endif /* ORVO_OTP_LAYOUT_H */
