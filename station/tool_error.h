// Errors of the tool itself. An InputError is unreadable or inconsistent input
// (a capture file, a settings file, an OTP image that cannot be read, an
// output folder that cannot be written); the command reports its message and
// exits with status 2. Calibration and check failures are never exceptions:
// they are results, reported and turned into status 1.
#pragma once

#include <stdexcept>
#include <string>

namespace orvo_tool {

// Exit statuses of every command.
enum ExitStatus { kExitPass = 0, kExitCheckFailed = 1, kExitBadInput = 2 };

class InputError : public std::runtime_error {
 public:
  explicit InputError(const std::string& what) : std::runtime_error(what) {}
};

}  // namespace orvo_tool
