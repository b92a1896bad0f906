// Reading a dual OTP image back: into result records (at handle creation,
// unverified), into the parsed form Orvo_Calib_OTPBuffer (verified), and out
// as tab-separated text.

#include <cstdio>
#include <memory>

#include "log/exception_guard.h"
#include "otp/otp_calls.h"
#include "log/orvo_log.h"
#include "orvo/otp.h"
#include "otp/otp_bytes.h"
#include "orvo/otp_layout.h"

namespace otp = orvo::otp;

namespace {

// Decodes a dual image through one routine, Orvo_Calib_GetCameraParams, which copies the image's
// single distance block into one record. ParseCameraParams chooses which records to fill from the
// count byte and the chart number, while Orvo_Calib_ParseCameraParams first insists on the exact
// size and a good checksum and also returns the header fields. parse_and_print chains the verified
// path from file to text: read, parse, open the text file, print, close. Since there is one block,
// all records filled from an image carry the same camera figures.
constexpr unsigned char kAllCharts = 100;  // 'd': every distance of the image
constexpr const char* kParseAndPrint = "Orvo_Calib_ParseAndPrintCameraParams";

// Lets every early return close its file. unique_ptr does not call the deleter for a null pointer,
// so fclose is not reached after a failed open. The result of fclose is lost here, which is why
// the text file is closed by hand.
struct FileCloser {
  void operator()(FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<FILE, FileCloser>;

// Opens path with mode; null for a null path or when fopen fails.
File open_file(const char* path, const char* mode) {
  if (path == nullptr) return File();
  return File(std::fopen(path, mode));
}

// Spells out the widening to double that a float passed to fprintf undergoes anyway.
double d(float value) { return static_cast<double>(value); }

}  // namespace

// Reads back what put_distance_block wrote, plus the version byte. The unnamed last argument has
// no effect. No length is passed, so the caller must supply an image that reaches to the end of
// the distance block. Other fields of the record, uPassFlag among them, keep their values.
int Orvo_Calib_GetCameraParams(char* pImage, Orvo_Calib_OutputParams* pstRecord, unsigned char) {
  if (pImage == nullptr || pstRecord == nullptr) {
    ORVO_LOGE("Orvo_Calib_GetCameraParams", "Orvo_Calib_GetCameraParams: input param NULL!\n");
    return -1;
  }
  const auto* image = reinterpret_cast<const uint8_t*>(pImage);
  const uint8_t* block = image + otp::kDualBlock;
  Orvo_Calib_CameraBlock& rgb = pstRecord->stIntrinsic[0];
  Orvo_Calib_CameraBlock& tof = pstRecord->stIntrinsic[1];
  Orvo_Calib_ExtrinsicBlock& pose = pstRecord->stExtrinsic[0];
  pstRecord->uVersion = image[otp::kDualVersion];
  otp::get_floats(block + otp::kBlockCam0Intrinsic, rgb.fIntrinsic, otp::kIntrinsicCount);
  otp::get_floats(block + otp::kBlockCam0Distortion, rgb.fDistortion, otp::kDistortionCount);
  otp::get_floats(block + otp::kBlockCam1Intrinsic, tof.fIntrinsic, otp::kIntrinsicCount);
  otp::get_floats(block + otp::kBlockCam1Distortion, tof.fDistortion, otp::kDistortionCount);
  otp::get_floats(block + otp::kBlockRotation, pose.fRotation, otp::kRotationCount);
  otp::get_floats(block + otp::kBlockTranslation, pose.fTranslation, otp::kTranslationCount);
  return 0;
}

// With kAllCharts it fills one record for each distance counted in the image, so pstRecords needs
// room for that many. Any other number is only compared with the count, and record 0 alone is
// filled: with a count of 2, chart 2 succeeds and chart 3 returns -1.
int ParseCameraParams(char* pImage, Orvo_Calib_OutputParams* pstRecords, unsigned char uChartNum) {
  if (pImage == nullptr || pstRecords == nullptr) {
    ORVO_LOGE("ParseCameraParams", "Orvo_Calib_ParseCameraParams: input param error!\n");
    return -1;
  }
  // The cast matters where char is signed: a byte of 200 would otherwise become -56 and then a
  // huge unsigned count.
  const unsigned distance_num = static_cast<uint8_t>(pImage[otp::kDualDistanceNum]);
  if (uChartNum == kAllCharts) {
    for (unsigned k = 0; k < distance_num; ++k) {
      Orvo_Calib_GetCameraParams(pImage, &pstRecords[k], uChartNum);
    }
    return 0;
  }
  if (distance_num >= uChartNum) {
    Orvo_Calib_GetCameraParams(pImage, &pstRecords[0], uChartNum);
    return 0;
  }
  ORVO_LOGE("ParseCameraParams", "Zul_Calib_ParseCameraParams: No such ChartNum,%d !\n",
            static_cast<int>(uChartNum));
  return -1;
}

int Orvo_Calib_ParseCameraParams(char* pOTPBuffer, int iBufSize,
                                 Orvo_Calib_OTPBuffer* pstCameraParams) {
  constexpr const char* kFunc = "Orvo_Calib_ParseCameraParams";
  if (pOTPBuffer == nullptr) {
    ORVO_LOGE(kFunc, "Orvo_Calib_ParseCameraParams: input param pOTPBuffer NULL!\n");
    return -1;
  }
  if (pstCameraParams == nullptr) {
    ORVO_LOGE(kFunc, "Orvo_Calib_ParseCameraParams: input param pstCameraParams NULL!\n");
    return -1;
  }
  // The size must match exactly; a longer buffer is refused too.
  if (iBufSize != static_cast<int>(otp::kDualImageSize)) {
    ORVO_LOGE(kFunc, "Orvo_Calib_ParseCameraParams: input param iBufSize error %d!\n", iBufSize);
    return -1;
  }
  const auto* image = reinterpret_cast<const uint8_t*>(pOTPBuffer);
  // Stored ahead of the checksum test, so it is the one field a caller finds set when that test
  // fails. A value other than 1 is logged but does not stop the parse: the call can return 0 for a
  // failed module, and callers have to look at PassFlag themselves.
  pstCameraParams->PassFlag = image[otp::kDualPassFlag];
  if (pstCameraParams->PassFlag != 1) {
    ORVO_LOGE(kFunc, "Orvo_Calib_ParseCameraParams: Module Check Fail error %d!\n",
              static_cast<int>(pstCameraParams->PassFlag));
  }
  // Must precede the record loop, whose bound is the image's own count byte.
  if (DoCheckSum(pOTPBuffer, static_cast<int>(otp::kDualImageSize)) != 0) {
    ORVO_LOGE(kFunc, "Orvo_Calib_ParseCameraParams: DoCheckSum error %d!\n",
              static_cast<int>(otp::kDualImageSize));
    return -1;
  }
  pstCameraParams->Version = image[otp::kDualVersion];
  pstCameraParams->DistanceNum = image[otp::kDualDistanceNum];
  pstCameraParams->ResvHeader[0] = otp::get_i32(image + otp::kDualResvHeader0);
  pstCameraParams->ResvHeader[1] = otp::get_i32(image + otp::kDualResvHeader1);
  // DoCheckSum has rejected counts above the three records of the parsed form.
  for (unsigned k = 0; k < pstCameraParams->DistanceNum; ++k) {
    // Records from DistanceNum upwards are not touched. With a count of 2, records 0 and 1 are
    // filled and record 2 keeps its contents.
    Orvo_Calib_GetCameraParams(pOTPBuffer, &pstCameraParams->stOutputParams[k], 0);
  }
  return 0;
}

// Writes one row per record, each starting with a newline and repeating the header fields. The
// stream stays open and write errors are not reported, so the caller has to test it afterwards.
int PrintParams(FILE* pFile, Orvo_Calib_OTPBuffer* pstCameraParams) {
  if (pFile == nullptr || pstCameraParams == nullptr) {
    ORVO_LOGE("PrintParams", "PrintParams: input param NULL!\n");
    return -1;
  }
  const Orvo_Calib_OTPBuffer& p = *pstCameraParams;
  // The parsed form holds three records; a larger count is not read past them.
  unsigned count = p.DistanceNum;
  // Only the number of rows is limited; the DistanceNum column still shows the stored value, so a
  // count of 5 gives three rows that each say 5.
  if (count > otp::kDualMaxDistanceNum) count = otp::kDualMaxDistanceNum;
  for (unsigned k = 0; k < count; ++k) {
    const Orvo_Calib_OutputParams& r = p.stOutputParams[k];
    std::fprintf(pFile, "\nVersion=%d\tDistanceNum=%d\tPassFlag=%d\t", p.Version, p.DistanceNum,
                 p.PassFlag);
    std::fprintf(pFile, "ResvHeader[0]=%d\tResvHeader[1]=%d\t", p.ResvHeader[0], p.ResvHeader[1]);
    // Both cameras use the same label, so the text tells them apart by position alone: camera 0
    // first, then camera 1. Distortion follows at the end of the row, after the pose.
    for (int cam = 0; cam < 2; ++cam) {
      for (size_t i = 0; i < otp::kIntrinsicCount; ++i) {
        std::fprintf(pFile, "IntrinicParams=%.5f\t", d(r.stIntrinsic[cam].fIntrinsic[i]));
      }
    }
    for (size_t i = 0; i < otp::kRotationCount; ++i) {
      std::fprintf(pFile, "Rotate=%.5f\t", d(r.stExtrinsic[0].fRotation[i]));
    }
    for (size_t i = 0; i < otp::kTranslationCount; ++i) {
      std::fprintf(pFile, "Transform=%.5f\t", d(r.stExtrinsic[0].fTranslation[i]));
    }
    for (int cam = 0; cam < 2; ++cam) {
      for (size_t i = 0; i < otp::kDistortionCount; ++i) {
        std::fprintf(pFile, "DistortionParams=%.5f\t", d(r.stIntrinsic[cam].fDistortion[i]));
      }
    }
  }
  return 0;
}

namespace {

int parse_and_print(Orvo_Calib_Handle* handle, const char* otp_path, const char* text_path) {
  if (handle == nullptr) return -1;

  File image_file = open_file(otp_path, "rb");
  if (!image_file) {
    ORVO_LOGE(kParseAndPrint, "Orvo_Calib_ParseAndPrintCameraParams:read %s file error!\n",
              otp_path != nullptr ? otp_path : "(null)");
    return -1;
  }
  char image[otp::kDualImageSize];
  // A file shorter than the image is an error, while bytes beyond the image size are left unread.
  const size_t got = std::fread(image, 1, sizeof image, image_file.get());
  if (got < sizeof image) {
    ORVO_LOGE(kParseAndPrint,
              "Orvo_Calib_ParseAndPrintCameraParams:read otp buffer error ,size[%d] != [%d]!\n",
              static_cast<int>(got), static_cast<int>(sizeof image));
    return -1;
  }

  // Kept on the heap because it holds three full records, each with the crosstalk arrays of both
  // bin sizes.
  auto parsed = std::make_unique<Orvo_Calib_OTPBuffer>();
  if (Orvo_Calib_ParseCameraParams(image, static_cast<int>(sizeof image), parsed.get()) != 0) {
    ORVO_LOGE(kParseAndPrint, "Orvo_Calib_ParseCameraParams:return error ,ret[%d]!\n", -1);
    return -1;
  }

  // Opening with w+ empties an existing file, so this waits until the image has parsed; a bad
  // image leaves an earlier text intact.
  File text_file = open_file(text_path, "w+");
  if (!text_file) {
    ORVO_LOGE(kParseAndPrint, "Orvo_Calib_ParseAndPrintCameraParams: wirte %s file error!\n",
              text_path != nullptr ? text_path : "(null)");
    return -1;
  }
  PrintParams(text_file.get(), parsed.get());
  // A text that could not be written completely is a failure, not a success.
  const bool write_failed = std::ferror(text_file.get()) != 0;
  // Buffered text may reach the disk only in fclose, so its result counts as well as the error
  // flag, which had to be read while the stream was open. release() keeps the deleter from closing
  // the file a second time.
  if (std::fclose(text_file.release()) != 0 || write_failed) {
    ORVO_LOGE(kParseAndPrint, "Orvo_Calib_ParseAndPrintCameraParams: wirte %s file error!\n",
              text_path);
    return -1;
  }
  return 0;
}

}  // namespace

int orvo::parse_and_print_call(Orvo_Calib_Handle* pHandle, const char* pszOtpFile,
                                const char* pszTextFile) {
  return orvo::run_guarded(kParseAndPrint, -1,
                           [&] { return parse_and_print(pHandle, pszOtpFile, pszTextFile); });
}
