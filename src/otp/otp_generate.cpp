#include "log/orvo_log.h"
#include "orvo/otp.h"

extern "C" int32_t Orvo_Calib_GenerateOTPBuffer(Orvo_Calib_Handle*, Orvo_Calib_ParamOutput*,
                                                Orvo_Calib_Output*) {
  ORVO_LOGE("Orvo_Calib_GenerateOTPBuffer",
            "Orvo_Calib_GenerateOTPBuffer: OTP generation not built yet!\n");
  return -1;
}
