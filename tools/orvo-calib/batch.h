// The batch command: re-judges archived modules. Every capture set found under
// the given folders (a folder holding stereo.yaml is one module) runs through
// the station sequence in a worker process of its own, the tool itself
// started again (fork/exec) with "station"; the library's packed-bin mask is
// process-wide, so a process never judges two modules at once. A worker that
// crashes or runs past the timeout is reported as such (and killed) and the
// batch goes on. Writes one CSV line per module (the station CSV line of its
// report, after the module's name and outcome) and a yield summary: pass
// counts per check and a histogram picture per figure with its limit.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "commands.h"

namespace orvo_tool {

struct BatchOptions {
  std::vector<std::string> dirs;  // folders to search for capture sets
  std::string settings;
  std::string out_dir;
  int jobs = 0;                   // 0: one per core
  double timeout_seconds = 600.0; // per module
  bool force = false;             // write into a folder that holds an earlier batch
  uint64_t max_log_bytes = 16u << 20;  // of each worker's log; the rest is counted, not kept
  double max_registration_sigma = NAN;  // RGB px, handed to every worker; NaN: no limit
};

int cmd_batch(const BatchOptions& options, const GlobalOptions& g);

}  // namespace orvo_tool
