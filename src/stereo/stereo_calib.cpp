#include "log/orvo_log.h"
#include "orvo/stereo.h"

int StereoCalibProcessTarsel(Orvo_Calib_Handle*, const Orvo_Calib_InputParams*) {
  ORVO_LOGE("StereoCalibProcessTarsel", "StereoCalibProcessTarsel: stereo stage not built yet!\n");
  return -1;
}
