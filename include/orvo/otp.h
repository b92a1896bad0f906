// OTP byte images: layouts and checksums, packing, parsing and printing.
//
// Two images end up in the module's one-time-programmable memory:
//   - the dual OTP image (228 bytes): version, distance count, pass flag, the
//     working image size, one distance block with both cameras' intrinsics
//     and distortion and the rotation and translation between them, and a
//     checksum over bytes 0..226;
//   - the offset OTP image (29069 bytes): a pass flag and one crosstalk block
//     per histogram bin size (250 ps, 500 ps), each block carrying two
//     checksums.
// A checksum byte is (byte sum mod 255) + 1. Values are little-endian and
// unaligned. The C entry points (Orvo_Calib_GenerateOTPBuffer,
// Orvo_Calib_ParseAndPrintCameraParams) are declared in orvo_calib.h.
#pragma once

#include <cstdio>

#include "orvo/export.h"

// A dual OTP image in parsed form. Every filled record carries the one
// distance block of the image; the others stay as they were.
typedef struct Orvo_Calib_OTPBuffer {
  uint8_t Version;      // image byte 0
  uint8_t DistanceNum;  // image byte 1; records 0..DistanceNum-1 are filled
  uint8_t PassFlag;     // image byte 2
  int32_t ResvHeader[2];  // image bytes 3..6 and 7..10: the settings' CEC_imageWidth, CEC_imageHeight
  Orvo_Calib_OutputParams stOutputParams[3];
} Orvo_Calib_OTPBuffer;

// ---- Layout and checksum ------------------------------------------------------

// 0 when pBuffer holds a dual image whose distance count is at most 3 and
// whose byte 227 is the checksum of bytes 0..226, else -1 (logged, except for
// a null buffer or iLength < 1). Any iLength >= 1 verifies all 228 bytes.
ORVO_API int DoCheckSum(char* pBuffer, int iLength);

// Stores image byte 0 into *pVersion and byte 1 into *pDistanceNum. Always 0;
// checks nothing.
ORVO_API int Orvo_Calib_ParseOTPHeader(char* pBuffer, unsigned char* pVersion,
                                       unsigned char* pDistanceNum);

// Copy iLength bytes from the source to the destination; nothing when
// iLength < 1. The caller guarantees valid pointers. setOtpValue takes the
// source first.
ORVO_API void readOtpValue(char* pDst, char* pSrc, int iLength);
ORVO_API void getOtpValue(char* pDst, const char* pSrc, int iLength);
ORVO_API void setOtpValue(const char* pSrc, char* pDst, int iLength);

// ---- Packing ------------------------------------------------------------------

// Writes the 228-byte dual image into pImage from pstRecords (version and the
// one distance block from the first record; the pass flag from the handle's
// first iTotalDistance records). -1 when a pointer is null or iTotalDistance
// is not in (0, Board_Distance_Num]. Writes nothing outside bytes 0..227.
ORVO_API int Orvo_Calib_PackageCameraParams(Orvo_Calib_Handle* pHandle, char* pImage,
                                            Orvo_Calib_OutputParams* pstRecords,
                                            unsigned char iTotalDistance);

// Writes the crosstalk block of bin-size index uBinIndex of the handle's
// record 0 into the 29069-byte offset image pImage, records that bin size in
// the process-wide packed-bin-size mask and stores the pass flag (1 once both
// bin sizes were packed in the process), which it also prints on standard
// output. -1 on the arguments of Orvo_Calib_PackageCameraParams or a bin-size
// index other than 0 or 1, before anything is written.
ORVO_API int Orvo_Offset_PackageCameraParams(Orvo_Calib_Handle* pHandle, char* pImage,
                                             Orvo_Calib_OutputParams* pstRecords,
                                             unsigned char iTotalDistance);

// Packs the dual image into the handle's dual work buffer and copies the work
// buffer into pstOutput->pDepthBuffer, setting uiDepthBufSize to the bytes
// copied. 0, or -1 with the caller's buffer and sizes untouched.
ORVO_API int Orvo_Calib_PackCameraParams(Orvo_Calib_Handle* pHandle, Orvo_Calib_Output* pstOutput);

// The same for the offset image: work buffer pCrosstalkBuffer ->
// pstOutput->pOffsetBuffer, uiOffsetBufSize.
ORVO_API int Orvo_Offset_PackCameraParams(Orvo_Calib_Handle* pHandle, Orvo_Calib_Output* pstOutput);

// ---- Parsing and printing -----------------------------------------------------

// Copies image byte 0 and the distance block at offset 11 into one record
// (intrinsics and distortion of both cameras, rotation, translation); every
// other field stays. The third argument is ignored. 0; -1 for a null pointer.
ORVO_API int Orvo_Calib_GetCameraParams(char* pImage, Orvo_Calib_OutputParams* pstRecord,
                                        unsigned char uUnused);

// Copies the camera parameters of a dual OTP image into result records:
// chart number 100 ('d') fills records 0..DistanceNum-1, any other chart
// number fills record 0 when DistanceNum is at least that number. 0 or -1
// (records untouched). Verifies no checksum.
ORVO_API int ParseCameraParams(char* pImage, Orvo_Calib_OutputParams* pstRecords,
                               unsigned char uChartNum);

// Verifies a dual image (size 228, pass flag, distance count, checksum) and
// fills pstCameraParams. 0 or -1; a pass flag other than 1 is logged only.
ORVO_API int Orvo_Calib_ParseCameraParams(char* pOTPBuffer, int iBufSize,
                                          Orvo_Calib_OTPBuffer* pstCameraParams);

// Writes one tab-separated group of text per parsed distance. 0; -1 for a
// null pointer.
ORVO_API int PrintParams(FILE* pFile, Orvo_Calib_OTPBuffer* pstCameraParams);
