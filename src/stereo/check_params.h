// The body of the C entry point Orvo_Calib_CheckParams (src/api defines the
// entry point itself, which first claims the handle).
#pragma once

#include "orvo_calib.h"

namespace orvo {

int check_params_call(Orvo_Calib_Handle* pHandle, Orvo_Calib_ParamOutput* pstParamOutput);

}  // namespace orvo
