// The exception barrier of every entry point and stage: runs a body that may
// throw (OpenCV, Eigen and the standard library report errors by exception)
// and turns an escaping exception into a logged error and a status code.
// Status codes, never exceptions, cross the library boundary.
#pragma once

#include <exception>

#include "log/orvo_log.h"

namespace orvo {

// Returns body(), or fail_code after logging "<func>: unexpected exception: <what>"
// at error priority when body throws.
template <typename Body>
int run_guarded(const char* func, int fail_code, Body&& body) noexcept {
  try {
    return body();
  } catch (const std::exception& e) {
    ORVO_LOGE(func, "%s: unexpected exception: %s\n", func, e.what());
  } catch (...) {
    ORVO_LOGE(func, "%s: unexpected exception\n", func);
  }
  return fail_code;
}

}  // namespace orvo
