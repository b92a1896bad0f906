// Simulated captures of one module for the C programs of the suite, through a
// C interface: the input records of the station's stage calls (the records
// point into captures rendered once per process; free them with free()).
#include "station.h"

extern "C" Orvo_Calib_InputParams* sim_create_input(const char* settings_path) {
  return reliability::create_input(settings_path).release();
}
extern "C" Orvo_Calib_InputParams* sim_stereo_input(void) {
  return reliability::stereo_input().release();
}
extern "C" Orvo_Calib_InputParams* sim_crosstalk_input(unsigned bin_size) {
  return reliability::crosstalk_input(bin_size).release();
}
