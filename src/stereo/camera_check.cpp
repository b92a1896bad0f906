#include "log/orvo_log.h"
#include "orvo/camera_check.h"

extern "C" int32_t Orvo_Calib_CheckParams(Orvo_Calib_Handle*, Orvo_Calib_ParamOutput*) {
  ORVO_LOGE("Orvo_Calib_CheckParams", "Orvo_Calib_CheckParams: camera check not built yet!\n");
  return -1;
}
