#include "log/orvo_log.h"
#include "orvo/otp.h"

int ParseCameraParams(char*, Orvo_Calib_OutputParams*, unsigned char) {
  ORVO_LOGE("ParseCameraParams", "ParseCameraParams: OTP parsing not built yet!\n");
  return -1;
}

extern "C" int32_t Orvo_Calib_ParseAndPrintCameraParams(Orvo_Calib_Handle*, const char*,
                                                        const char*) {
  ORVO_LOGE("Orvo_Calib_ParseAndPrintCameraParams",
            "Orvo_Calib_ParseAndPrintCameraParams: OTP parsing not built yet!\n");
  return -1;
}
