#include "log/orvo_log.h"

#include <android/log.h>

#include <cstdarg>

namespace orvo {

const char* const kLogTag = "DTOF_For_Android";

void log_print(int priority, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  __android_log_vprint(priority, kLogTag, fmt, ap);
  va_end(ap);
}

}  // namespace orvo
