// The bodies of the C entry points Orvo_Calib_GenerateOTPBuffer and
// Orvo_Calib_ParseAndPrintCameraParams (src/api defines the entry points
// themselves, which first claim the handle).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "orvo_calib.h"

namespace orvo {

int generate_otp_call(Orvo_Calib_Handle* pHandle, Orvo_Calib_ParamOutput* pstParamOutput,
                      Orvo_Calib_Output* pstOutput);
int parse_and_print_call(Orvo_Calib_Handle* pHandle, const char* pszOtpFile,
                         const char* pszTextFile);

// The verdict (ORVO_VERDICT_*) on an image of the given kind (ORVO_IMAGE_DUAL
// or ORVO_IMAGE_OFFSET); reason gets what is wrong or missing, empty when ok.
int verify_image_call(const uint8_t* data, size_t size, int kind, std::string& reason);

}  // namespace orvo
