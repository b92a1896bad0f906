// One calibration handle driven the way a station application drives it:
// Create with a settings file (and optionally a dual OTP image read back from
// the module), then per step one Orvo_Calib_Process call on an input record
// filled from a capture, followed by Orvo_Calib_GenerateOTPBuffer, and Destory
// at the end. Each step yields a StepResult: the codes the library returned,
// the figures of the result record, the checks with their limits, and what the
// library logged at error priority meanwhile.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "capture_format.h"
#include "orvo_calib.h"
#include "settings_file.h"
#include "tool_log.h"

class Settings;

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
  bool judged = true;             // false: the library does not apply it here
  bool pass = true;
  int decimals = 2;               // for the summary
};

struct StepResult {
  std::string name;      // "stereo", "crosstalk 250 ps", "depth 60 cm", ...
  std::string manifest;  // capture manifest path
  Stage stage = Stage::kStereo;
  bool ran = false;            // Orvo_Calib_Process was called
  std::string skipped;         // why the step did not run (when !ran)
  int process_code = 0;        // Orvo_Calib_Process
  bool generated = false;      // Orvo_Calib_GenerateOTPBuffer was called
  int generate_code = 0;
  bool pass = false;
  std::string verdict;         // one line: why it passed or failed
  double seconds = 0.0;
  nlohmann::json figures = nlohmann::json::object();
  std::vector<Check> checks;
  std::string role;             // station role: "stereo", "crosstalk_250", ..., "depth_far"
  std::vector<std::string> errors;    // library messages at error priority during the stage
  std::vector<std::string> warnings;  // library messages at warning priority during the stage
  std::vector<std::string> undetected;  // stereo: images without a detected board
  std::vector<std::string> pictures;
};

class Session {
 public:
  // Creates the handle. dual_image, when not empty, is handed to Create as the
  // module's dual OTP image. Throws InputError when the settings cannot be
  // read or are rejected. shown_as, when not empty, names the settings file in
  // messages (the engineer's file, when settings_path is the run's copy of it).
  Session(const std::string& settings_path, LibraryLog& log,
          const std::vector<uint8_t>& dual_image = {}, const std::string& shown_as = "");
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Runs one stage on the capture and then OTP generation. pictures_dir, when
  // not empty, receives the step's pictures (named after prefix).
  StepResult run(const LoadedCapture& capture, const std::string& name,
                 const std::string& pictures_dir, const std::string& prefix);

  Orvo_Calib_Handle* handle() const { return handle_; }
  const Settings& settings() const;
  const std::string& settings_path() const { return settings_path_; }

  // The OTP images the last generation produced (empty until then).
  const std::vector<uint8_t>& dual_image() const { return dual_image_; }
  const std::vector<uint8_t>& offset_image() const { return offset_image_; }
  // The header bytes of every result record (version, distance, pass flag,
  // bin index) as they stand now.
  nlohmann::json records_json() const;
  // Bit b set for each crosstalk block b packed into the offset image.
  unsigned packed_offset_blocks() const { return packed_offset_blocks_; }

 private:
  void run_stereo(const LoadedCapture& capture, StepResult& step, const std::string& pictures_dir,
                  const std::string& prefix);
  void run_crosstalk(const LoadedCapture& capture, StepResult& step,
                     const std::string& pictures_dir, const std::string& prefix);
  void run_depth(const LoadedCapture& capture, StepResult& step, const std::string& pictures_dir,
                 const std::string& prefix);
  // The library's warnings and errors since the step began (before the
  // tool's own picture drawing, which runs the board detection again).
  void collect_library_messages(StepResult& step) const;
  int process(const LoadedCapture& capture);
  int generate();

  LibraryLog& log_;
  std::string settings_path_;
  int distance_num_ = 1;
  Orvo_Calib_Handle* handle_ = nullptr;
  std::unique_ptr<Orvo_Calib_ParamOutput> summary_;
  std::vector<uint8_t> dual_buffer_;
  std::vector<uint8_t> offset_buffer_;
  std::vector<uint8_t> dual_image_;
  std::vector<uint8_t> offset_image_;
  unsigned packed_offset_blocks_ = 0;
};


}  // namespace orvo_tool
