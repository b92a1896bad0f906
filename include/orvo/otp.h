// OTP byte images: layouts and checksums, packing, parsing and printing.
#pragma once

#include "orvo/export.h"

// Copies the camera parameters of a dual OTP image into result records:
// chart number 1 fills the first record, 100 ('d') every distance of the
// image. 0 or -1. Verifies nothing.
ORVO_API int ParseCameraParams(char* pImage, Orvo_Calib_OutputParams* pstRecords,
                               unsigned char uChartNum);
