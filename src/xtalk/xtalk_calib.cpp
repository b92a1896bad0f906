#include "log/orvo_log.h"
#include "orvo/xtalk.h"

int TarselXtalkCalib(Orvo_Calib_Handle*, const Orvo_Calib_InputParams*) {
  ORVO_LOGE("TarselXtalkCalib", "TarselXtalkCalib: crosstalk stage not built yet!\n");
  return -1;
}
