// The bodies of the C entry points Orvo_Calib_GenerateOTPBuffer and
// Orvo_Calib_ParseAndPrintCameraParams (src/api defines the entry points
// themselves, which first claim the handle).
#pragma once

#include "orvo_calib.h"

namespace orvo {

int generate_otp_call(Orvo_Calib_Handle* pHandle, Orvo_Calib_ParamOutput* pstParamOutput,
                      Orvo_Calib_Output* pstOutput);
int parse_and_print_call(Orvo_Calib_Handle* pHandle, const char* pszOtpFile,
                         const char* pszTextFile);

}  // namespace orvo
