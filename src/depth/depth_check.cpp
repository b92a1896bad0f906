#include "log/orvo_log.h"
#include "orvo/depth.h"

int Orvo_Depth_Check(Orvo_Calib_Handle*, const Orvo_Calib_InputParams*) {
  ORVO_LOGE("Orvo_Depth_Check", "Orvo_Depth_Check: depth check stage not built yet!\n");
  return -1;
}

int Orvo_Calib_CheckDepthParams(Orvo_Calib_Handle*) {
  ORVO_LOGE("Orvo_Calib_CheckDepthParams",
            "Orvo_Calib_CheckDepthParams: depth acceptance check not built yet!\n");
  return -1;
}
