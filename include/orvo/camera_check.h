// The camera parameter acceptance check: principal points, translation and
// rotation of the stereo results against per-distance standards and
// tolerances from the settings.
//
// Result codes: 0 every distance passed; -1 an empty (or too short) list or a
// null argument; 17 an optical centre out of tolerance with translation and
// rotation within; 19 translation out of tolerance; 20 rotation out of
// tolerance. A value fails when threshold < |standard - current| in single
// precision, so a difference equal to its threshold passes; a value that is
// not a number (NaN) fails.
// Orvo_Calib_CheckParams (the C entry point) is declared in orvo_calib.h.
#pragma once

#include <vector>

#include "orvo/export.h"
#include "orvo/settings.h"

// Compares distance k = 0..uDistanceNum-1 (result record k, entry k of both
// lists; bDC == 1 examines the distortion-corrected blocks stIntrinsic 0/1 and
// stExtrinsic 0, any other value stIntrinsic 2/3 and stExtrinsic 1) and stops
// at the first distance that fails, returning its code. Both lists must hold
// at least uDistanceNum entries; pstOutputParams at least uDistanceNum records.
ORVO_API int CheckCameraParams(Orvo_Calib_Handle* pHandle,
                               const std::vector<tagCameraParamsInfo>& vecThreshold,
                               const std::vector<tagCameraParamsInfo>& vecStandard,
                               Orvo_Calib_OutputParams* pstOutputParams,
                               unsigned char uDistanceNum, int bDC);

// Checks the handle's distortion-corrected results against Camera_Params and
// Camera_Params_Threshold (a list shorter than Board_Distance_Num is extended
// with copies of its last entry). On 0 sets uPassFlag = 1 in every record;
// otherwise leaves the pass flags and returns the check's code.
ORVO_API int Orvo_Calib_CheckCameraParams(Orvo_Calib_Handle* pHandle);
