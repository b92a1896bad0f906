// The record of one run of the tool: report.json (every step's codes and
// figures, the checks with their limits, pass flags, the settings used, tool
// and library versions, timings, the outputs written) and the one-screen
// summary printed at the end.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "otp_image.h"
#include "session.h"

namespace orvo_tool {

struct OutputImage {
  std::string file;  // name in the output folder
  ImageReport report;
};

struct RunReport {
  std::string command;       // "run" or "station"
  std::string capture;       // the capture folder or manifest
  std::string settings;      // settings file used
  std::string out_dir;
  std::string library_banner;  // the version banner the library logged
  std::string started;       // local time, ISO 8601
  double seconds = 0.0;
  std::vector<StepResult> steps;
  std::vector<OutputImage> images;     // OTP images written and verified
  std::vector<std::string> outputs;    // every file written, relative to out_dir
  nlohmann::json records;              // header bytes of the result records at the end
  nlohmann::json truth;                // comparison with the simulated truth, if any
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
