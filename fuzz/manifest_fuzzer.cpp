// Arbitrary bytes as a capture manifest of the station tool: the reader must
// accept it or reject it with an InputError, never crash, hang or leak. An
// accepted manifest is then loaded (its image files are missing or wrong,
// which must be rejected the same way).

#include <cstdint>
#include <cstdio>

#include "capture_format.h"
#include "fuzz_common.h"
#include "tool_error.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = orvo_fuzz::write_scratch("_manifest.yaml", data, size);
  try {
    const orvo_tool::CaptureManifest manifest = orvo_tool::read_manifest(path);
    orvo_tool::load_capture(manifest);
  } catch (const orvo_tool::InputError&) {
    // a clear rejection is the expected outcome for almost every input
  }
  return 0;
}
