// Arbitrary bytes as the settings file of a new handle: creation must either
// succeed with a usable handle or fail with its code, never crash or leak.

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz_common.h"
#include "orvo_calib.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  orvo_fuzz::silence_log();
  const std::string path = orvo_fuzz::write_scratch(".yaml", data, size);

  static Orvo_Calib_InputParams* input =
      static_cast<Orvo_Calib_InputParams*>(std::calloc(1, sizeof(Orvo_Calib_InputParams)));
  std::snprintf(input->szSettingFile, sizeof input->szSettingFile, "%s", path.c_str());
  // The first byte also chooses the distance count the caller expects.
  input->uInputDistanceNum = size > 0 ? static_cast<uint8_t>(data[0] % 4) : 1;

  Orvo_Calib_Handle* handle = nullptr;
  const int status = Orvo_Calib_Create(input, nullptr, &handle);
  if (status == 0) {
    // A live handle must be usable: an unknown mode touches nothing.
    input->uiCalibMode = 99;
    Orvo_Calib_Process(handle, input);
    Orvo_Calib_Destory(handle);
  } else if (handle != nullptr) {
    std::abort();  // a failed creation must store no handle
  }
  return 0;
}
