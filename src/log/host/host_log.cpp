// Host log layer: formats each record and hands it to the installed sink, or
// writes it to standard error as "<P>/<tag>: <text>". Never throws: a record
// too long for the stack buffer and without memory for a longer one is cut.

#include <android/log.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "log/orvo_log.h"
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

}  // namespace

extern "C" int __android_log_vprint(int prio, const char* tag, const char* fmt, va_list ap) {
  char small[1024];
  std::string big;
  const char* text = orvo::format_record(small, sizeof small, big, fmt, ap);
  const size_t length = std::strlen(text);
  try {
    std::lock_guard<std::mutex> lock(g_sink_mutex);
    if (g_sink != nullptr) {
      g_sink(prio, tag, text, g_sink_user);
    } else {
      const bool has_newline = length > 0 && text[length - 1] == '\n';
      std::fprintf(stderr, "%c/%s: %s%s", priority_letter(prio), tag, text, has_newline ? "" : "\n");
    }
  } catch (...) {
  }
  return static_cast<int>(length);
}

extern "C" void Orvo_Log_SetSink(Orvo_Log_Sink sink, void* user) {
  try {
    std::lock_guard<std::mutex> lock(g_sink_mutex);
    g_sink = sink;
    g_sink_user = user;
  } catch (...) {
  }
}
