// Keeps the library's log and its standard-output diagnostics out of a
// benchmark program's report while the scope lives.
#pragma once

#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

#include "orvo_host_log.h"

class QuietOutput {
 public:
  QuietOutput() {
    Orvo_Log_SetSink([](int, const char*, const char*, void*) {}, nullptr);
    std::fflush(stdout);
    saved_stdout_ = dup(STDOUT_FILENO);
    const int null_fd = open("/dev/null", O_WRONLY);
    dup2(null_fd, STDOUT_FILENO);
    close(null_fd);
  }
  ~QuietOutput() {
    std::fflush(stdout);
    dup2(saved_stdout_, STDOUT_FILENO);
    close(saved_stdout_);
    Orvo_Log_SetSink(nullptr, nullptr);
  }
  QuietOutput(const QuietOutput&) = delete;
  QuietOutput& operator=(const QuietOutput&) = delete;

 private:
  int saved_stdout_;
};
