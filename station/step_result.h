// What one step of a station run yields: the codes the library returned, the
// figures of the result record, the checks with their limits, the library's
// messages and the pictures drawn for it.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "capture_format.h"

namespace orvo_tool {

// Figures judged against limits, one or several components (cx and cy, the
// three axes). With standards the rule is |value - standard| <= tolerance;
// without, value <= ceiling. A check passes when every component does.
struct Check {
  std::string name;
  std::string unit;
  std::vector<double> values;
  std::vector<double> standards;  // empty for a ceiling
  std::vector<double> limits;     // tolerances, or ceilings
  std::vector<double> sigmas;     // 1 sigma of each value, when the library gives it; else empty
  bool judged = true;             // false: the library does not apply it here
  bool pass = true;
  int decimals = 2;  // for the summary
};

struct StepResult {
  std::string name;      // "stereo", "crosstalk 250 ps", "depth 60 cm", ...
  std::string manifest;  // capture manifest path
  Stage stage = Stage::kStereo;
  bool ran = false;        // Orvo_Calib_Process was called
  std::string skipped;     // why the step did not run (when !ran)
  int process_code = 0;    // Orvo_Calib_Process
  bool generated = false;  // Orvo_Calib_GenerateOTPBuffer was called
  int generate_code = 0;
  bool pass = false;
  std::string verdict;  // one line: why it passed or failed
  double seconds = 0.0;
  nlohmann::json figures = nlohmann::json::object();
  std::vector<Check> checks;
  std::string role;                     // station role: "stereo", "crosstalk_250", ..., "depth_far"
  std::vector<std::string> errors;      // library messages at error priority during the stage
  std::vector<std::string> warnings;    // library messages at warning priority during the stage
  std::vector<std::string> undetected;  // stereo: images without a detected board
  std::vector<std::string> pictures;
};

}  // namespace orvo_tool
