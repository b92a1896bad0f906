// Errors of the tool itself. An InputError is unreadable or inconsistent input
// (a capture file, a settings file, an OTP image that cannot be read, an
// output folder that cannot be written); the command reports its message and
// exits with status 2. An OutputError is an output that could not be written,
// flushed or synced (a full disk, an I/O error): nothing is committed and the
// command exits with status 3. Calibration and check failures are never
// exceptions: they are results, reported and turned into status 1.
#pragma once

#include <stdexcept>
#include <string>

namespace orvo_tool {

// Exit statuses of every command.
enum ExitStatus { kExitPass = 0, kExitCheckFailed = 1, kExitBadInput = 2, kExitOutputFailed = 3 };

class InputError : public std::runtime_error {
 public:
  explicit InputError(const std::string& what) : std::runtime_error(what) {}
};

class OutputError : public std::runtime_error {
 public:
  explicit OutputError(const std::string& what) : std::runtime_error(what) {}
};

}  // namespace orvo_tool
