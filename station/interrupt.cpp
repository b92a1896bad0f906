#include "interrupt.h"

#include <signal.h>

#include <atomic>
#include <cstring>

namespace orvo_tool {

namespace {

volatile sig_atomic_t g_signal = 0;
std::atomic<bool> g_installed{false};

extern "C" void on_signal(int signal) {
  g_signal = signal;
  // The next signal takes the default action: an engineer who presses Ctrl-C
  // twice gets the prompt back at once.
  struct sigaction dfl;
  std::memset(&dfl, 0, sizeof dfl);
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(SIGINT, &dfl, nullptr);
  sigaction(SIGTERM, &dfl, nullptr);
}

}  // namespace

void install_interrupt_handlers() {
  if (g_installed.exchange(true)) return;
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;  // blocking writes and reads go on; the run looks at the flag
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}

int interrupt_signal() { return g_signal; }

std::string signal_name(int signal) {
  switch (signal) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    default: return "signal " + std::to_string(signal);
  }
}

Interrupted::Interrupted(int signal)
    : std::runtime_error("interrupted by " + signal_name(signal)), signal_(signal) {}

void throw_if_interrupted() {
  const int signal = interrupt_signal();
  if (signal != 0) throw Interrupted(signal);
}

}  // namespace orvo_tool
