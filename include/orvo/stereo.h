// Stereo calibration of the RGB and IR cameras from circle-board images, the
// pose utilities and the camera parameter acceptance check.
#pragma once

#include "orvo/export.h"

// The mode-1 stage: five RGB/IR pairs of stereo slots -> intrinsics,
// distortion and pose in result record 0. 0 on success, -1 on failure.
ORVO_API int StereoCalibProcessTarsel(Orvo_Calib_Handle* pHandle,
                                      const Orvo_Calib_InputParams* pstInputParams);
