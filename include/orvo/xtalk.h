// Crosstalk and offset calibration from raw ToF histogram frames.
#pragma once

#include "orvo/export.h"

// The mode-2 stage: fifty raw histogram frames of one bin size -> entry
// uBinIndex of stCrosstalk in result record 0. -1 on failure.
ORVO_API int TarselXtalkCalib(Orvo_Calib_Handle* pHandle,
                              const Orvo_Calib_InputParams* pstInputParams);
