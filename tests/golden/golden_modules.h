// The fixed set of simulated modules of the golden-output tests, and the
// station sequence that turns one into its outputs.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "depth_sim.h"
#include "histogram_sim.h"

namespace golden {

// One module: the seeds and scene parameters of all its captures.
struct SimulatedModule {
  std::string name;
  uint64_t stereo_seed = 1;
  orvo_sim::HistogramSimConfig xtalk250;
  orvo_sim::HistogramSimConfig xtalk500;
  orvo_sim::DepthSceneSpec depth5;   // work distance 5 cm
  orvo_sim::DepthSceneSpec depth60;  // work distance 60 cm
};

// Test names print the module's name only.
inline void PrintTo(const SimulatedModule& module, std::ostream* out) { *out << module.name; }

// The stored modules, in a fixed order.
std::vector<SimulatedModule> modules();

// What the station sequence leaves for one module.
struct StationOutputs {
  std::vector<int> statuses;    // every call's status, in order
  std::vector<uint8_t> dual;    // dual OTP image after the stereo run
  std::vector<uint8_t> offset;  // offset OTP image after both bin sizes
  // The statuses, every crosstalk and depth figure of result record 0 as its
  // bit pattern (arrays as a 64-bit FNV-1a hash of their bytes plus their
  // first and last value), one per line.
  std::string figures;
};

// create -> stereo -> generate -> crosstalk 250 -> generate -> crosstalk 500
// -> generate -> depth 5 cm -> generate -> depth 60 cm -> generate -> destroy,
// on the default settings, with the log silenced. An empty dual image means
// that the handle could not be created.
StationOutputs run_module(const SimulatedModule& module);

}  // namespace golden
