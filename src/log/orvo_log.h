// The library's one logging helper. Every record carries the prefix
// "[ %-24.24s - %-4d ] " filled with a function name (cut to 24 characters)
// and the source line of the call, and goes to the Android log under the tag
// "DTOF_For_Android"; besides, to the sink an application installed
// (Orvo_Calib_SetLogSink, every build) and, at error priority, to the error
// records of the call in progress on this thread (Orvo_Calib_GetLastError).
// The format must be a string literal. Logging never throws: a record that
// cannot be formatted for lack of memory is cut or dropped.
//
//   ORVO_LOGI("Orvo_Calib_Create", "Orvo_Calib_Create:input params error!\n");
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>

#include "orvo_calib.h"

namespace orvo {

enum LogPriority { kLogInfo = 4, kLogWarn = 5, kLogError = 6 };

extern const char* const kLogTag;

// Forwards fmt and its arguments unchanged to the Android log.
void log_print(int priority, const char* fmt, ...) noexcept __attribute__((format(printf, 2, 3)));

// While set, the error records logged on this thread are appended to
// *target, each ending in a line break. Returns the previous target.
std::string* set_error_capture(std::string* target) noexcept;

// Installs the application's sink (nullptr removes it): records of at least
// min_priority are handed to it, one at a time, besides the system log.
void set_log_sink(Orvo_Calib_LogSink sink, void* user, int min_priority) noexcept;

// Formats fmt with ap into small (capacity small_size) when it fits, else
// into big; returns the text. Without memory for big the text is cut to fit
// small. Never throws.
const char* format_record(char* small, size_t small_size, std::string& big, const char* fmt,
                          va_list ap) noexcept;

}  // namespace orvo

#define ORVO_LOG(priority, func, fmt, ...) \
  ::orvo::log_print((priority), "[ %-24.24s - %-4d ] " fmt, (func), __LINE__, ##__VA_ARGS__)
#define ORVO_LOGI(func, fmt, ...) ORVO_LOG(::orvo::kLogInfo, func, fmt, ##__VA_ARGS__)
#define ORVO_LOGW(func, fmt, ...) ORVO_LOG(::orvo::kLogWarn, func, fmt, ##__VA_ARGS__)
#define ORVO_LOGE(func, fmt, ...) ORVO_LOG(::orvo::kLogError, func, fmt, ##__VA_ARGS__)
