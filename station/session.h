// One calibration handle driven the way a station application drives it:
// Create with a settings file (and optionally a dual OTP image read back from
// the module), then per step one Orvo_Calib_Process call on an input record
// filled from a capture, followed by Orvo_Calib_GenerateOTPBuffer, and Destory
// at the end. Each step yields a StepResult: the codes the library returned,
// the figures of the result record, the checks with their limits, and what the
// library logged at error priority meanwhile. The session draws nothing: the
// pictures of a step are drawn from its diagnostics (step_pictures.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "capture_format.h"
#include "diagnostics.h"
#include "orvo_calib.h"
#include "settings_file.h"
#include "step_result.h"
#include "tool_log.h"

class Settings;

namespace orvo_tool {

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

  // Runs one stage on the capture and then OTP generation, and computes the
  // step's diagnostic figures. diagnostics, when given, receives what the
  // step's pictures are drawn from (draw_step_pictures); it refers to the
  // capture, so it is drawn while the capture lives.
  StepResult run(const LoadedCapture& capture, const std::string& name, StepDiagnostics* diagnostics = nullptr);

  Orvo_Calib_Handle* handle() const { return handle_; }
  const Settings& settings() const;

  // The OTP images the last generation produced (empty until then).
  const std::vector<uint8_t>& dual_image() const { return dual_image_; }
  const std::vector<uint8_t>& offset_image() const { return offset_image_; }
  // The header bytes of every result record (version, distance, pass flag,
  // bin index) as they stand now.
  nlohmann::json records_json() const;

 private:
  void run_stereo(const LoadedCapture& capture, StepResult& step);
  void run_crosstalk(const LoadedCapture& capture, StepResult& step);
  void run_depth(const LoadedCapture& capture, StepResult& step);
  // The library's warnings and errors since the step began (before the
  // tool's own picture drawing, which runs the board detection again).
  void collect_library_messages(StepResult& step) const;
  int process(const LoadedCapture& capture);
  int generate();
  // The library's diagnostics of the step that just ran, into stereo_ or
  // depth_ (null when it has none).
  void fetch_stereo_diagnostics();
  void fetch_depth_diagnostics(int code, uint8_t distance);

  LibraryLog& log_;
  std::string settings_path_;
  int distance_num_ = 1;
  Orvo_Calib_Handle* handle_ = nullptr;
  std::unique_ptr<Orvo_Calib_ParamOutput> summary_;
  std::vector<uint8_t> dual_buffer_;
  std::vector<uint8_t> offset_buffer_;
  std::vector<uint8_t> dual_image_;
  std::vector<uint8_t> offset_image_;
  std::unique_ptr<Orvo_Calib_StereoDiagnostics> stereo_record_;
  Orvo_Calib_DepthDiagnostics depth_record_{};
  const Orvo_Calib_StereoDiagnostics* stereo_ = nullptr;  // the step's, or null
  const Orvo_Calib_DepthDiagnostics* depth_ = nullptr;
};


}  // namespace orvo_tool
