// Host log layer: formats each record and hands it to the installed sink, or
// writes it to standard error as "<P>/<tag>: <text>".

#include <android/log.h>

#include <cstdio>
#include <mutex>
#include <string>

#include "orvo_host_log.h"

namespace {

std::mutex g_sink_mutex;
Orvo_Log_Sink g_sink = nullptr;
void* g_sink_user = nullptr;

char priority_letter(int prio) {
  switch (prio) {
    case ANDROID_LOG_VERBOSE: return 'V';
    case ANDROID_LOG_DEBUG: return 'D';
    case ANDROID_LOG_INFO: return 'I';
    case ANDROID_LOG_WARN: return 'W';
    case ANDROID_LOG_ERROR: return 'E';
    case ANDROID_LOG_FATAL: return 'F';
    default: return '?';
  }
}

std::string format_record(const char* fmt, va_list ap) {
  va_list copy;
  va_copy(copy, ap);
  char small[512];
  int n = std::vsnprintf(small, sizeof small, fmt, copy);
  va_end(copy);
  if (n < 0) return std::string();
  if (static_cast<size_t>(n) < sizeof small) return std::string(small, static_cast<size_t>(n));
  std::string text(static_cast<size_t>(n) + 1, '\0');
  std::vsnprintf(&text[0], text.size(), fmt, ap);
  text.resize(static_cast<size_t>(n));
  return text;
}

}  // namespace

extern "C" int __android_log_vprint(int prio, const char* tag, const char* fmt, va_list ap) {
  const std::string text = format_record(fmt, ap);
  std::lock_guard<std::mutex> lock(g_sink_mutex);
  if (g_sink != nullptr) {
    g_sink(prio, tag, text.c_str(), g_sink_user);
  } else {
    const bool has_newline = !text.empty() && text.back() == '\n';
    std::fprintf(stderr, "%c/%s: %s%s", priority_letter(prio), tag, text.c_str(),
                 has_newline ? "" : "\n");
  }
  return static_cast<int>(text.size());
}

extern "C" void Orvo_Log_SetSink(Orvo_Log_Sink sink, void* user) {
  std::lock_guard<std::mutex> lock(g_sink_mutex);
  g_sink = sink;
  g_sink_user = user;
}
