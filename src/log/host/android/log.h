// Host stand-in for the one Android log call the library makes. On Android
// the system header and the system log library are used instead (see the
// top-level CMakeLists.txt).
#pragma once

#include <cstdarg>

enum android_LogPriority {
  ANDROID_LOG_UNKNOWN = 0,
  ANDROID_LOG_DEFAULT,
  ANDROID_LOG_VERBOSE,
  ANDROID_LOG_DEBUG,
  ANDROID_LOG_INFO,
  ANDROID_LOG_WARN,
  ANDROID_LOG_ERROR,
  ANDROID_LOG_FATAL,
  ANDROID_LOG_SILENT,
};

extern "C" int __android_log_vprint(int prio, const char* tag, const char* fmt, va_list ap);
