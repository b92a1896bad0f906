// The record of one run of the tool: report.json (every step's codes and
// figures, the checks with their limits, pass flags, the settings used, tool
// and library versions, timings, the outputs written) and the one-screen
// summary printed at the end.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "otp_image.h"
#include "session.h"

namespace orvo_tool {

constexpr int kReportSchemaVersion = 2;  // version 1: the report before the schema was versioned

struct OutputImage {
  std::string file;  // its name, "dual_otp.bin" or "offset_otp.bin"
  std::string path;  // where it was written, relative to out_dir ("rejected/dual_otp.bin")
  ImageReport report;
};

// Who and what the run is about, as the station gives it on the command line.
struct Identifiers {
  std::string module_id;
  std::string station_id;
  std::string operator_name;
};

// A file the run read: its path as given and the SHA-256 of its contents.
struct InputFile {
  std::string path;
  std::string sha256;
};

// A dual OTP image read back from a module (run --dual-otp).
struct ReadBackImage {
  InputFile file;
  ImageReport report;
  bool accepted_unverified = false;  // it did not verify and --accept-unverified took it over
};

struct RunReport {
  std::string command;       // "run" or "station"
  std::string capture;       // the capture folder or manifest
  InputFile settings;        // settings file used
  std::string settings_copy; // its copy among the outputs
  std::string out_dir;
  Identifiers ids;
  std::string library_banner;  // the version banner the library logged
  std::string started_utc;     // ISO 8601, UTC
  std::string ended_utc;
  double seconds = 0.0;
  std::vector<InputFile> manifests;    // every capture manifest read
  std::vector<ReadBackImage> read_back;
  std::vector<std::string> creation_messages;  // library warnings and errors while the handle was made
  std::vector<StepResult> steps;
  std::vector<OutputImage> images;     // OTP images written and verified
  bool burnable = false;               // the images are under the names a burn step reads
  std::string not_burnable;            // why they are kept under rejected/ instead
  std::vector<std::string> outputs;    // every file written, relative to out_dir
  nlohmann::json records;              // header bytes of the result records at the end
  nlohmann::json truth;                // comparison with the simulated truth, if any
  std::optional<double> max_registration_sigma;  // --max-registration-sigma, RGB px
  bool pass = false;
  int exit_code = 0;
};

nlohmann::json report_json(const RunReport& report);
// Writes report.json into the output folder. Throws InputError.
void write_report(const RunReport& report, const std::string& path);
// The one-screen summary.
std::string summary_text(const RunReport& report);

// The tool's own version.
const char* tool_version();

}  // namespace orvo_tool
