// The tool's commands. Each returns the process exit status: 0 when
// everything passed, 1 when a calibration or check failed, 2 for bad usage or
// unreadable input (InputError is caught and reported here), 3 when an output
// could not be written (OutputError: nothing was committed), 130 or 143 when
// SIGINT or SIGTERM ended a run (nothing of it is left behind).
#pragma once

#include <cstdint>
#include <cmath>
#include <functional>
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
  // Largest registration 1 sigma (RGB px) a burnable module may have; NaN: no limit.
  double max_registration_sigma = NAN;
};

// Prints "orvo-calib: error: MESSAGE" on standard error, after what is on
// standard output.
void print_error(const std::string& message);

// Runs a command's body and returns its exit status; an InputError is printed
// (print_error) and gives kExitBadInput, an OutputError kExitOutputFailed. With out_dir, an interrupt of a run
// says that out_dir is as it was and gives 128 + the signal; without, it goes on.
int run_command(const std::function<int()>& body, const std::string* out_dir = nullptr);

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
