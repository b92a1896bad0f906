// The library's one logging helper. Every record carries the prefix
// "[ %-24.24s - %-4d ] " filled with a function name (cut to 24 characters)
// and the source line of the call, and goes to the Android log under the tag
// "DTOF_For_Android". The format must be a string literal.
//
//   ORVO_LOGI("Orvo_Calib_Create", "Orvo_Calib_Create:input params error!\n");
#pragma once

namespace orvo {

enum LogPriority { kLogInfo = 4, kLogWarn = 5, kLogError = 6 };

extern const char* const kLogTag;

// Forwards fmt and its arguments unchanged to the Android log.
void log_print(int priority, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

}  // namespace orvo

#define ORVO_LOG(priority, func, fmt, ...) \
  ::orvo::log_print((priority), "[ %-24.24s - %-4d ] " fmt, (func), __LINE__, ##__VA_ARGS__)
#define ORVO_LOGI(func, fmt, ...) ORVO_LOG(::orvo::kLogInfo, func, fmt, ##__VA_ARGS__)
#define ORVO_LOGW(func, fmt, ...) ORVO_LOG(::orvo::kLogWarn, func, fmt, ##__VA_ARGS__)
#define ORVO_LOGE(func, fmt, ...) ORVO_LOG(::orvo::kLogError, func, fmt, ##__VA_ARGS__)
