// Shared pieces of the fuzz targets: a silent log (the fuzzers call the
// library millions of times) and a scratch file per process.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "orvo_host_log.h"

namespace orvo_fuzz {

inline void discard_log(int, const char*, const char*, void*) {}

// Installs the silent sink once.
inline void silence_log() {
  static const bool installed = [] {
    Orvo_Log_SetSink(&discard_log, nullptr);
    return true;
  }();
  (void)installed;
}

// A file of this process that holds the given bytes; returns its path.
inline std::string write_scratch(const char* suffix, const uint8_t* data, size_t size) {
  const std::string path = "/tmp/orvo_fuzz_" + std::to_string(::getpid()) + suffix;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return path;
  if (size > 0) std::fwrite(data, 1, size, f);
  std::fclose(f);
  return path;
}

}  // namespace orvo_fuzz
