// SIGINT and SIGTERM during a run. The library's calls cannot be broken off
// midway, so the handler only notes the signal; the run looks at it between
// steps and before its outputs are moved into place, and then ends with
// Interrupted: nothing of the run is left that could pass for a result, and
// the process exits with 128 + the signal number (130, 143). A second signal
// ends the process at once (the default action), leaving only the temporary
// folder, whose name says what it is.
#pragma once

#include <stdexcept>
#include <string>

namespace orvo_tool {

// Installs the handlers for SIGINT and SIGTERM. Idempotent.
void install_interrupt_handlers();

// The signal received since the handlers were installed, or 0.
int interrupt_signal();

// "SIGINT", "SIGTERM" or "signal N".
std::string signal_name(int signal);

class Interrupted : public std::runtime_error {
 public:
  explicit Interrupted(int signal);
  int signal() const { return signal_; }
  // 128 + the signal number.
  int exit_status() const { return 128 + signal_; }

 private:
  int signal_;
};

// Throws Interrupted when a signal has been received.
void throw_if_interrupted();

}  // namespace orvo_tool
