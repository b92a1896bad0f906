// The tool's commands. Each returns the process exit status: 0 when
// everything passed, 1 when a calibration or check failed, 2 for bad usage or
// unreadable input (InputError is caught and reported here), 3 when an output
// could not be written (OutputError: nothing was committed), 130 or 143 when
// SIGINT or SIGTERM ended a run (nothing of it is left behind).
#pragma once

#include <cstdint>
#include <string>

#include "report.h"

namespace orvo_tool {

struct GlobalOptions {
  bool verbose = false;  // echo the library log on standard error
};

// What the commands that calibrate (run, station, demo) share.
struct RunOptions {
  std::string out_dir = "out";
  bool force = false;         // replace the outputs of an earlier run in out_dir
  bool json = false;          // report.json on standard output instead of the summary
  std::string csv;            // station CSV to append the run's line to ("" none)
  Identifiers ids;
  bool accept_unverified = false;  // run: take over a read-back image that does not verify
};

// File names of a capture set, one manifest per station step.
constexpr const char* kStereoManifest = "stereo.yaml";
constexpr const char* kCrosstalk250Manifest = "crosstalk_250.yaml";
constexpr const char* kCrosstalk500Manifest = "crosstalk_500.yaml";
constexpr const char* kDepthNearManifest = "depth_near.yaml";
constexpr const char* kDepthFarManifest = "depth_far.yaml";
constexpr const char* kTruthFile = "truth.yaml";

// The settings file bundled with the sources.
std::string default_settings_path();

int cmd_simulate(const std::string& out_dir, uint64_t seed, const std::string& settings,
                 const GlobalOptions& g);
int cmd_run(const std::string& manifest, const std::string& settings, const std::string& dual_otp_in,
            const RunOptions& o, const GlobalOptions& g);
int cmd_station(const std::string& capture_dir, const std::string& settings, const RunOptions& o,
                const GlobalOptions& g);
int cmd_demo(const RunOptions& o, const GlobalOptions& g);
int cmd_dump(const std::string& image, const std::string& out_file, const std::string& settings,
             const GlobalOptions& g);
int cmd_verify(const std::string& image, const std::string& kind, const GlobalOptions& g);
// Appends the station CSV line of a committed run from its report.json (or
// the folder holding it); refuses a line the file already holds.
int cmd_csv_add(const std::string& report, const std::string& csv);

}  // namespace orvo_tool
