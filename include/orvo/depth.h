// Depth check of flat-target depth frames and its acceptance check.
#pragma once

#include "orvo/export.h"

// The mode-3 stage: measures temporal precision, plane precision and absolute
// depth error into result record 0. 0, -1, or the codes 2 to 5.
ORVO_API int Orvo_Depth_Check(Orvo_Calib_Handle* pHandle,
                              const Orvo_Calib_InputParams* pstInputParams);

// Judges the last depth-check figures against their thresholds: 0, -1, or the
// codes 24 to 26.
ORVO_API int Orvo_Calib_CheckDepthParams(Orvo_Calib_Handle* pHandle);
