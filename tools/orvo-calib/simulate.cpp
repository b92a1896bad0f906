// The simulate command: writes the capture set of one simulated module
// (simulated_module.h) with its ground truth.

#include <cstdio>

#include "commands.h"
#include "simulated_module.h"
#include "tool_error.h"

namespace orvo_tool {

int cmd_simulate(const std::string& out_dir, uint64_t seed, const std::string& settings_path,
                 const GlobalOptions& g) {
  return run_command([&]() -> int {
    write_simulated_capture_set(out_dir, seed, settings_path, g.verbose);
    std::printf("simulated capture set of one module (seed %llu) written to %s\n",
                static_cast<unsigned long long>(seed), out_dir.c_str());
    return kExitPass;
  });
}

}  // namespace orvo_tool
