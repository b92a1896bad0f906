/*
 * Sends one log record to up to three receivers: the Android log, a per-thread string that gathers
 * error text, and a process-wide sink. The Android log gets the format and arguments as they are;
 * the text for the other two is built once, and only when one of them is set. The sink's pointer,
 * user data and threshold change together under a mutex, while an atomic flag lets threads skip
 * that lock when no sink is installed.
 */
#include "log/orvo_log.h"

#include <android/log.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace orvo {

const char* const kLogTag = "DTOF_For_Android";

namespace {

// Plain pointers and atomics only: nothing here needs a destructor, so the
// library leaves no exit handler behind and unloads on dlclose.
thread_local std::string* t_error_capture = nullptr;

std::mutex g_sink_mutex;
std::atomic<bool> g_sink_installed{false};
Orvo_Calib_LogSink g_sink = nullptr;
void* g_sink_user = nullptr;
int g_sink_min_priority = 0;

constexpr size_t kSmallRecord = 1024;

}  // namespace

const char* format_record(char* small, size_t small_size, std::string& big, const char* fmt,
                          va_list ap) noexcept {
  va_list copy;
  // vsnprintf uses up its argument list, so each pass takes a fresh copy and ap stays valid for
  // the second.
  va_copy(copy, ap);
  const int n = std::vsnprintf(small, small_size, fmt, copy);
  va_end(copy);
  if (n < 0) {
    small[0] = '\0';
    return small;
  }
  // n excludes the terminator: 1023 characters fit a buffer of 1024, 1024 do not.
  if (static_cast<size_t>(n) < small_size) return small;
  try {
    big.assign(static_cast<size_t>(n) + 1, '\0');
    va_copy(copy, ap);
    std::vsnprintf(&big[0], big.size(), fmt, copy);
    va_end(copy);
    big.resize(static_cast<size_t>(n));
    return big.c_str();
  } catch (...) {
    return small;  // cut to what fitted
  }
}

void log_print(int priority, const char* fmt, ...) noexcept {
  va_list ap;
  va_start(ap, fmt);
  {
    va_list copy;
    va_copy(copy, ap);
    try {
      __android_log_vprint(priority, kLogTag, fmt, copy);
    } catch (...) {
    }
    va_end(copy);
  }
  std::string* capture = priority >= kLogError ? t_error_capture : nullptr;
  const bool to_sink = g_sink_installed.load(std::memory_order_acquire);
  if (capture != nullptr || to_sink) {
    char small[kSmallRecord];
    std::string big;
    const char* text = format_record(small, sizeof small, big, fmt, ap);
    if (capture != nullptr) {
      try {
        capture->append(text);
        const size_t length = std::strlen(text);
        if (length == 0 || text[length - 1] != '\n') capture->push_back('\n');
      } catch (...) {
      }
    }
    if (to_sink) {
      try {
        std::lock_guard<std::mutex> lock(g_sink_mutex);
        // Checked again under the lock, as the sink may have been removed since the flag was read.
        if (g_sink != nullptr && priority >= g_sink_min_priority) {
          g_sink(priority, kLogTag, text, g_sink_user);
        }
      } catch (...) {
      }
    }
  }
  va_end(ap);
}

std::string* set_error_capture(std::string* target) noexcept {
  // Returning the old target lets a nested capture restore it.
  std::string* previous = t_error_capture;
  t_error_capture = target;
  return previous;
}

void set_log_sink(Orvo_Calib_LogSink sink, void* user, int min_priority) noexcept {
  try {
    std::lock_guard<std::mutex> lock(g_sink_mutex);
    g_sink = sink;
    g_sink_user = user;
    g_sink_min_priority = min_priority;
    g_sink_installed.store(sink != nullptr, std::memory_order_release);
  } catch (...) {
  }
}

}  // namespace orvo
