// The camera part of the caller's summary record, shared by the camera check
// and OTP generation (the one place where OTP code calls into the stereo
// subsystem).
#pragma once

#include "orvo_calib.h"

namespace orvo {

// Copies the version byte, both cameras' fx, fy, cx, cy and the rotation
// vector and translation of result record 0 into the summary.
void fill_camera_summary(const Orvo_Calib_OutputParams& record, Orvo_Calib_ParamOutput& summary);

}  // namespace orvo
