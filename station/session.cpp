/*
 * Drives one calibration handle from Create to Destory and turns what each stage leaves in the
 * handle's result records into a StepResult. A step marks the log and drops the previous step's
 * diagnostics, then processes the capture, copies figures and checks out of the records, generates
 * the OTP buffers where the stage got far enough, and settles the verdict. The log mark set at the
 * start of a step decides which library messages belong to it, so nothing may move that mark
 * before the messages are collected. The dual and offset images are copied out of the shared
 * buffers after a successful generation, and a failed one leaves the earlier copy in place.
 */
#include "session.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include <opencv2/core.hpp>

#include "board_view.h"
#include "diagnostics.h"
#include "library_messages.h"
#include "stage_input.h"
#include "library_rules.h"
#include "trace.h"
#include "orvo/settings.h"
#include "orvo/stereo.h"
#include "otp_image.h"
#include "tool_error.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace orvo_tool {

namespace {

using orvo::stereo::kRgbCx;
using orvo::stereo::kRgbCy;
using orvo::stereo::kRotationX;
using orvo::stereo::kTofCx;
using orvo::stereo::kTofCy;
using orvo::stereo::kTranslationX;
using orvo::xtalk::kSpreadLimitMm;  // the crosstalk stage's pixel-distance spread limit

// Minimum, maximum and mean of finite values, and how many were not finite.
json statistics(const float* values, int count) {
  const FiniteStats s = finite_stats(values, count);
  // The mean is passed on as computed because, unlike the two extremes, it is not one of the float
  // inputs and has no single-precision original to go back to.
  return {{"min", float_json(static_cast<float>(s.min))}, {"max", float_json(static_cast<float>(s.max))},
          {"mean", s.mean}, {"not_finite", s.not_finite}};
}

// Largest minus smallest finite value (0 when none is finite), taken from the
// values themselves: the report's min and max are the shortest texts of them.
float finite_spread(const float* values, int count) {
  const FiniteStats s = finite_stats(values, count);
  return static_cast<float>(s.max) - static_cast<float>(s.min);
}

// A tolerance check as the camera check judges it, in single precision:
// |standard - current| <= threshold passes; a value that is not a number fails.
Check tolerance_check(const std::string& name, const std::string& unit, std::vector<float> values,
                      std::vector<float> standards, std::vector<float> tolerances, std::vector<float> sigmas = {}) {
  // Standards and tolerances are read at the index of each value, so both lists must be at least
  // as long as values. The sigmas are carried along for the report and have no part in the pass
  // flag.
  Check c;
  for (float v : sigmas) c.sigmas.push_back(v);
  c.name = name;
  c.unit = unit;
  // Angles get more digits because a rotation of 0.004 rad would read 0.00 with two decimals.
  c.decimals = unit == "rad" ? 4 : 2;
  for (size_t i = 0; i < values.size(); ++i) {
    c.values.push_back(values[i]);
    c.standards.push_back(standards[i]);
    c.limits.push_back(tolerances[i]);
    // One component out of tolerance fails the whole check, since the flag is combined with its
    // earlier value. The bound itself passes: standard 320, value 322.5 and tolerance 2.5 give 2.5
    // <= 2.5. The comparison stays in float, before the figures are stored in the Check.
    c.pass = c.pass && std::fabs(standards[i] - values[i]) <= tolerances[i];
  }
  return c;
}

// A ceiling as the depth acceptance judges it: value <= limit passes; a value
// that is not a number fails.
Check ceiling_check(const std::string& name, const std::string& unit, float value, float limit,
                    bool judged) {
  // The pass flag is worked out even when judged is false, so a reader of the check has to look at
  // both fields: judged tells whether the library applied this limit to the capture.
  Check c;
  c.name = name;
  c.unit = unit;
  c.values = {value};
  c.limits = {limit};
  c.judged = judged;
  c.pass = value <= limit;
  return c;
}

// Repeats the last entry until the list has n entries: one entry and n = 3 give three equal ones.
// An empty list stays empty, because there is no last entry to repeat, and a list longer than n is
// not cut.
std::vector<tagCameraParamsInfo> extended(std::vector<tagCameraParamsInfo> list, size_t n) {
  while (!list.empty() && list.size() < n) list.push_back(list.back());
  return list;
}

std::string code_text(const char* what, int code) {
  return std::string(what) + " returned " + std::to_string(code);
}

// "pair k RGB (file)" for every image in which the stage's board detection
// found no grid.
std::vector<std::string> undetected_boards(const std::vector<LibraryLog::Record>& records,
                                           const CaptureManifest& manifest) {
  std::vector<std::string> out;
  for (const MissedBoard& b : missed_boards(records)) {
    std::string what = "pair " + std::to_string(b.pair) + (b.rgb ? " RGB" : " IR");
    // The pair number comes from the library's log, not from the manifest, so it is checked before
    // it is used as an index. A number beyond the manifest's pairs still gives "pair 7 IR", just
    // without a file name.
    if (b.pair < static_cast<int>(manifest.pairs.size())) {
      const StereoPair& p = manifest.pairs[static_cast<size_t>(b.pair)];
      what += " (" + manifest.resolve(b.rgb ? p.rgb : p.ir) + ")";
    }
    out.push_back(what);
  }
  return out;
}

}  // namespace

// The distance count has to be known first, because the input record handed to Create is built for
// it. The LibraryLog is kept by reference and must outlive the session, whose destructor still
// uses it.
Session::Session(const std::string& settings_path, LibraryLog& log,
                 const std::vector<uint8_t>& dual_image, const std::string& shown_as)
    : log_(log), settings_path_(settings_path), summary_(new Orvo_Calib_ParamOutput()) {
  const std::string shown = shown_as.empty() ? settings_path : shown_as;
  try {
    distance_num_ = read_distance_num(settings_path);
  } catch (const InputError& e) {
    // read_distance_num starts its messages with the path it was given. When another name is to be
    // shown, that prefix is exchanged and the rest kept: "copy.yaml: no such settings file"
    // becomes "station.yaml: no such settings file". Without shown_as the exception passes
    // unchanged.
    if (shown_as.empty()) throw;
    std::string what = e.what();
    if (what.compare(0, settings_path.size(), settings_path) == 0) what = shown + what.substr(settings_path.size());
    throw InputError(what);
  }
  // Checked while the count is still an int, before it goes into the input record: 256 would not
  // fit the record's range.
  if (distance_num_ < 0 || distance_num_ > 255) {
    throw InputError(shown + ": Board_Distance_Num " + std::to_string(distance_num_) +
                     " does not fit the input record's distance count (0 to 255)");
  }
  auto input = new_input_record(settings_path, distance_num_);

  // A copy, because the library's output struct takes a non-const pointer and dual_image is const.
  // The copy lives until the constructor returns, so it outlasts the Create call that reads it.
  std::vector<uint8_t> image = dual_image;
  Orvo_Calib_Output taken{};
  if (!image.empty()) {
    taken.uiDepthBufSize = static_cast<uint32_t>(image.size());
    taken.pDepthBuffer = image.data();
  }
  // With the mark set here, the error text below holds just what was logged during Create, even
  // when the log already carries messages from earlier work.
  log_.mark();
  int status;
  {
    // The inner block ends the redirection as soon as Create returns, before the log is read for
    // the error text.
    StdoutToLog redirect(log_);
    status = Orvo_Calib_Create(input.get(), image.empty() ? nullptr : &taken, &handle_);
  }
  // A throw from here means the destructor does not run, so Destory is not called for a handle
  // that Create refused. Each logged error goes on its own indented line under the status code.
  if (status != 0) {
    handle_ = nullptr;
    std::string why;
    for (const std::string& e : log_.errors_since_mark()) why += "\n  " + e;
    throw InputError(shown + ": the library cannot create a handle from these settings (" +
                     code_text("Orvo_Calib_Create", status) + ")" + why);
  }
  // The handle dictates the sizes, so this can only follow a successful Create. Both buffers are
  // then reused by every generate() call of the session.
  dual_buffer_.assign(handle_->uiDualBufferSize, 0);
  offset_buffer_.assign(handle_->uiCrosstalkBufferSize, 0);
}

Session::~Session() {
  // Destory runs under the redirection too, so that what the library prints while tearing down
  // goes to the log like the output of the other calls.
  if (handle_ != nullptr) {
    StdoutToLog redirect(log_);
    Orvo_Calib_Destory(handle_);
  }
}

// The settings belong to the handle, so the reference is good only while this session lives.
const Settings& Session::settings() const { return *handle_->pSetting; }

json Session::records_json() const {
  // Starting from an explicit array makes a distance count of 0 come out as an empty list rather
  // than null.
  json out = json::array();
  for (int k = 0; k < distance_num_; ++k) {
    const Orvo_Calib_OutputParams& r = handle_->pstOutputParams[k];
    out.push_back({{"uVersion", r.uVersion}, {"uDistance", r.uDistance}, {"uPassFlag", r.uPassFlag},
                   {"uBinIndex", r.uBinIndex}});
  }
  return out;
}

void Session::collect_library_messages(StepResult& step) const {
  // Clearing first lets the method be called again for the same step without doubling messages.
  // Everything since the mark is read anew, so the last call has the fullest list.
  step.errors.clear();
  step.warnings.clear();
  for (const LibraryLog::Record& r : log_.records_since_mark()) {
    // Priority 5 is filed as a warning, 6 and above as an error, and anything lower is left out of
    // the step.
    if (r.priority < 5) continue;
    (r.priority >= 6 ? step.errors : step.warnings).push_back(trimmed_message(r.message));
  }
}

int Session::process(const LoadedCapture& capture) {
  // A fresh record per call keeps values of one capture from reaching the next. It is built for
  // the same distance count as the one given to Create.
  auto input = new_input_record(settings_path_, distance_num_);
  capture.fill_input(*input);
  StdoutToLog redirect(log_);
  return Orvo_Calib_Process(handle_, input.get());
}

void Session::fetch_stereo_diagnostics() {
  if (!stereo_record_) stereo_record_.reset(new Orvo_Calib_StereoDiagnostics());
  StdoutToLog redirect(log_);
  // stereo_ is set only when the library hands the diagnostics over; otherwise it keeps the null
  // that run() gave it, which run_stereo reports as null RMS figures.
  if (Orvo_Calib_GetStereoDiagnostics(handle_, stereo_record_.get()) == 0) stereo_ = stereo_record_.get();
}

// The depth diagnostics describe the last plane fitted at that distance
// index, which is this step's only when it fitted one: the check returns -1
// before it measures anything and 4 when the plane was not measured, and an
// absolute-depth failure (5) that follows an unmeasured plane leaves the
// plane precision at the 0 the check starts from.
void Session::fetch_depth_diagnostics(int code, uint8_t distance) {
  // The caller passes distance 0 or 1 only, and run_depth checks that before it calls.
  const float precision = handle_->pstOutputParams[0].tDepth_check_result[distance].Plan_Precision;
  // Code 5 with a plane precision of 0.8 means that a plane was fitted first, so its diagnostics
  // are fetched. Code 5 with 0 means that none was, and depth_ stays null instead of pointing at
  // an earlier step's plane.
  if (code == -1 || code == 4 || (code == 5 && precision == 0.0f)) return;
  StdoutToLog redirect(log_);
  if (Orvo_Calib_GetDepthDiagnostics(handle_, distance, &depth_record_) == 0) depth_ = &depth_record_;
}

// Both buffers are offered whatever the stage, and the callers copy out the image they care about.
// The call is also given summary_, from which run_depth reads its figures, so those are current
// only after this has run.
int Session::generate() {
  Orvo_Calib_Output output{};
  output.uiDepthBufSize = static_cast<uint32_t>(dual_buffer_.size());
  output.pDepthBuffer = dual_buffer_.data();
  output.uiOffsetBufSize = static_cast<uint32_t>(offset_buffer_.size());
  output.pOffsetBuffer = offset_buffer_.data();
  StdoutToLog redirect(log_);
  return Orvo_Calib_GenerateOTPBuffer(handle_, summary_.get(), &output);
}

StepResult Session::run(const LoadedCapture& capture, const std::string& name, StepDiagnostics* diagnostics) {
  StepResult step;
  step.name = name;
  step.manifest = capture.manifest().path;
  step.stage = capture.manifest().stage();
  // Stereo and crosstalk roles follow from the manifest alone. A depth step gets its role in
  // run_depth, once the result record tells which distance it was.
  if (step.stage == Stage::kStereo) step.role = "stereo";
  if (step.stage == Stage::kCrosstalk) step.role = "crosstalk_" + std::to_string(capture.manifest().binSize);
  log_.note("---- step: " + name + " (" + step.manifest + ")");
  // Set after the heading is noted, so the heading does not count among the step's own records.
  log_.mark();
  // Without this reset, a step whose diagnostics cannot be fetched would be explained with the
  // figures of the step before it.
  stereo_ = nullptr;
  depth_ = nullptr;
  const auto start = std::chrono::steady_clock::now();
  switch (step.stage) {
    case Stage::kStereo: run_stereo(capture, step); break;
    case Stage::kCrosstalk: run_crosstalk(capture, step); break;
    case Stage::kDepth: run_depth(capture, step); break;
  }
  // Taken before the diagnostics are computed, so the time covers the library calls and their
  // evaluation but not the work below.
  step.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Figures and pictures that explain the verdict.
  const std::vector<LibraryLog::Record> records = log_.records_since_mark();
  // Has to follow the stage method, since it takes the finished step, the records in the handle
  // and the log since the mark. It runs even when the caller wants no diagnostics back, because it
  // also receives the step itself; a null pointer merely drops the returned part.
  StepDiagnostics d =
      add_diagnostics({capture, settings(), handle_->pstOutputParams[0], records, stereo_, depth_}, step);
  if (diagnostics != nullptr) *diagnostics = std::move(d);
  return step;
}

// A failed Process skips figures, checks and generation and goes straight to messages and verdict.
// A failed generation keeps the checks already made, so the report still shows which camera value
// lay outside its tolerance.
void Session::run_stereo(const LoadedCapture& capture, StepResult& step) {
  const Orvo_Calib_OutputParams& record = handle_->pstOutputParams[0];
  step.ran = true;
  step.process_code = process(capture);
  if (step.process_code == 0) fetch_stereo_diagnostics();
  json& f = step.figures;
  // The stage's RMS figures, from its diagnostics (null when it calibrated nothing).
  f["rms_rgb"] = stereo_ != nullptr ? float_json(stereo_->fRgbRms) : json();
  f["rms_ir"] = stereo_ != nullptr ? float_json(stereo_->fTofRms) : json();
  f["rms_stereo"] = stereo_ != nullptr ? float_json(stereo_->fStereoRms) : json();

  if (step.process_code == 0) {
    f["rgb"] = camera_json(record.stIntrinsic[0]);
    f["ir"] = camera_json(record.stIntrinsic[1]);
    f["rotation"] = float_array(record.stExtrinsic[0].fRotation, 9);
    f["rotation_vector"] = float_array(record.stExtrinsic[0].fRotationVector, 3);
    f["translation"] = float_array(record.stExtrinsic[0].fTranslation, 3);

    // The camera check's figures, distance by distance, as the library judges them.
    const Settings& s = settings();
    // A settings file may list fewer standards or thresholds than distances; the last entry then
    // stands for the remaining ones.
    const auto standards = extended(s.m_vecCameraParams, static_cast<size_t>(distance_num_));
    const auto tolerances = extended(s.m_vecCameraParamsThreshold, static_cast<size_t>(distance_num_));
    // The two size conditions matter when a list is empty, since it cannot be extended: no camera
    // checks are made then, rather than reading past its end. With 3 distances and one entry in
    // each list the loop runs three times.
    for (int k = 0; k < distance_num_ && k < static_cast<int>(standards.size()) &&
                    k < static_cast<int>(tolerances.size());
         ++k) {
      const Orvo_Calib_OutputParams& r = handle_->pstOutputParams[k];
      const tagCameraParamsInfo& st = standards[k];
      const tagCameraParamsInfo& th = tolerances[k];
      // With a single distance the suffix would say nothing, so the check names stay bare.
      const std::string at = distance_num_ > 1 ? " (distance " + std::to_string(k) + ")" : "";
      const Orvo_Calib_CameraBlock& rgb = r.stIntrinsic[0];
      const Orvo_Calib_CameraBlock& ir = r.stIntrinsic[1];
      const Orvo_Calib_ExtrinsicBlock& pose = r.stExtrinsic[0];
      // The 1 sigma of the values, for the calibration of this step (record 0's).
      const Orvo_Calib_StereoDiagnostics* d = k == 0 ? stereo_ : nullptr;
      step.checks.push_back(tolerance_check("RGB principal point" + at, "px",
                                            {rgb.fIntrinsic[2], rgb.fIntrinsic[3]},
                                            {st.value(kRgbCx), st.value(kRgbCy)}, {th.value(kRgbCx), th.value(kRgbCy)},
                                            d ? std::vector<float>({d->stSigma[0].fIntrinsic[2], d->stSigma[0].fIntrinsic[3]})
                                              : std::vector<float>()));
      step.checks.push_back(tolerance_check("IR principal point" + at, "px",
                                            {ir.fIntrinsic[2], ir.fIntrinsic[3]},
                                            {st.value(kTofCx), st.value(kTofCy)}, {th.value(kTofCx), th.value(kTofCy)},
                                            d ? std::vector<float>({d->stSigma[1].fIntrinsic[2], d->stSigma[1].fIntrinsic[3]})
                                              : std::vector<float>()));
      // The settings hold the x, y and z entries at consecutive indices from kTranslationX, in the
      // order of fTranslation. The rotation check below relies on the same layout from kRotationX.
      step.checks.push_back(tolerance_check(
          "translation" + at, "mm", {pose.fTranslation[0], pose.fTranslation[1], pose.fTranslation[2]},
          {st.value(kTranslationX), st.value(kTranslationX + 1), st.value(kTranslationX + 2)},
          {th.value(kTranslationX), th.value(kTranslationX + 1), th.value(kTranslationX + 2)},
          d ? std::vector<float>({d->fTranslationSigma[0], d->fTranslationSigma[1], d->fTranslationSigma[2]})
            : std::vector<float>()));
      step.checks.push_back(tolerance_check(
          "rotation vector" + at, "rad",
          {pose.fRotationVector[0], pose.fRotationVector[1], pose.fRotationVector[2]},
          {st.value(kRotationX), st.value(kRotationX + 1), st.value(kRotationX + 2)},
          {th.value(kRotationX), th.value(kRotationX + 1), th.value(kRotationX + 2)},
          d ? std::vector<float>({d->fRotationVectorSigma[0], d->fRotationVectorSigma[1], d->fRotationVectorSigma[2]})
            : std::vector<float>()));
    }
    // Records that generation was attempted, not that it succeeded; generate_code tells the
    // outcome.
    step.generated = true;
    step.generate_code = generate();
    if (step.generate_code == 0) {
      // The buffer has the size the handle asked for, which need not be the image size. Taking the
      // smaller of the two copies no more than one image and does not read past a shorter buffer.
      const size_t size = std::min<size_t>(dual_buffer_.size(), kDualImageBytes);
      dual_image_.assign(dual_buffer_.begin(), dual_buffer_.begin() + static_cast<std::ptrdiff_t>(size));
    }
  }

  // Placed after generate(), so the messages of both library calls are included.
  collect_library_messages(step);
  step.undetected = undetected_boards(log_.records_since_mark(), capture.manifest());

  if (step.process_code != 0) {
    step.pass = false;
    step.verdict = "stereo calibration failed (" + code_text("Orvo_Calib_Process", step.process_code) + ")";
    if (!step.undetected.empty()) {
      step.verdict += ": no circle board found in ";
      for (size_t i = 0; i < step.undetected.size(); ++i) step.verdict += (i ? ", " : "") + step.undetected[i];
    }
    return;
  }
  if (step.generate_code != 0) {
    step.pass = false;
    // The sign separates two cases: a positive code is the camera check turning the module down, a
    // negative one means that generation itself failed.
    step.verdict = step.generate_code > 0
                       ? "camera check failed with code " + std::to_string(step.generate_code) +
                             "; no dual OTP image"
                       : "OTP generation failed (" + code_text("Orvo_Calib_GenerateOTPBuffer", step.generate_code) + ")";
    return;
  }
  const ImageReport report = inspect_dual_image(dual_image_);
  Check flag;
  flag.name = "dual OTP pass flag";
  flag.unit = "1";
  // Byte 2 of the image holds the pass flag. An image too short to contain it counts as 0, which
  // fails the check below.
  flag.values = {static_cast<double>(dual_image_.size() > 2 ? dual_image_[2] : 0)};
  flag.standards = {1};
  flag.limits = {0};
  flag.pass = flag.values[0] == 1;
  flag.decimals = 0;
  step.checks.push_back(flag);
  // Two separate conditions: the image must verify as a whole, and its own flag byte must be 1.
  step.pass = report.ok() && flag.pass;
  step.verdict = step.pass ? "calibrated; camera check passed; dual OTP image verifies"
                           : "dual OTP image does not verify: " + report.summary();
}

void Session::run_crosstalk(const LoadedCapture& capture, StepResult& step) {
  const Orvo_Calib_OutputParams& record = handle_->pstOutputParams[0];
  const uint32_t bin_size = capture.manifest().binSize;
  step.ran = true;
  step.process_code = process(capture);
  json& f = step.figures;
  f["binSize"] = bin_size;
  // record refers into the handle, so this is the bin index as it stands after Process, not the
  // one before it.
  f["uBinIndex"] = record.uBinIndex;
  // A return code of 0 is not enough to trust the result block: other bin sizes are accepted
  // without calibrating, and the block would then not describe this capture.
  const bool known_bin = bin_size == 250 || bin_size == 500;
  if (step.process_code == 0 && known_bin) {
    // Block 1 serves a non-zero bin index and block 0 the other, so the results of the two bin
    // sizes stand side by side in one record.
    const Orvo_Calib_CrosstalkResult& x = record.stCrosstalk[record.uBinIndex ? 1 : 0];
    f["cg_drift_avg"] = float_json(x.cg_drift_avg);
    f["cg_calib_wave"] = float_array(x.cg_calib_wave, ORVO_XTALK_WAVE_LEN);
    f["cg_peak_offset"] = statistics(x.cg_peak_offset, ORVO_TOF_PIXEL_NUM);
    f["cg_amp_ratio"] = statistics(x.cg_amp_ratio, ORVO_TOF_PIXEL_NUM);
    f["cg_amp_avg"] = statistics(x.cg_amp_avg, ORVO_TOF_PIXEL_NUM);
    f["cg_raw_tof_avg"] = statistics(x.cg_raw_tof_avg, ORVO_TOF_PIXEL_NUM);
    // With the nearest pixel at 400.0 mm and the farthest at 403.5 mm the spread is 3.5 mm. The
    // check made from it documents the margin; step.pass further down follows the return codes.
    const float spread = finite_spread(x.cg_raw_tof_avg, ORVO_TOF_PIXEL_NUM);
    f["pixel_distance_spread"] = float_json(spread);
    step.checks.push_back(ceiling_check("pixel distance spread", "mm", spread, kSpreadLimitMm, true));
    step.generated = true;
    step.generate_code = generate();
    if (step.generate_code == 0) {
      offset_image_.assign(offset_buffer_.begin(),
                           offset_buffer_.begin() +
                               static_cast<std::ptrdiff_t>(std::min<size_t>(offset_buffer_.size(), kOffsetImageBytes)));
      // The offset image carries its pass flag in byte 0, unlike the dual image, where it is byte
      // 2.
      f["offset_otp_pass_flag"] = offset_image_.empty() ? 0 : offset_image_[0];
    }
    collect_library_messages(step);
  }
  // When generation ran, its messages were collected right after it; this covers the steps that
  // stopped before.
  if (!step.generated) collect_library_messages(step);
  // The order matters: the bin size is looked at only after Process returned 0, and generate_code
  // only when generation was really attempted. In the failing branches step.pass keeps its initial
  // value.
  if (step.process_code != 0) {
    step.verdict = "crosstalk calibration failed (" + code_text("Orvo_Calib_Process", step.process_code) + ")";
  } else if (!known_bin) {
    step.verdict = "the library accepted bin size " + std::to_string(bin_size) + " without calibrating";
  } else if (step.generate_code != 0) {
    step.verdict = "offset packing failed (" + code_text("Orvo_Calib_GenerateOTPBuffer", step.generate_code) + ")";
  } else {
    step.pass = true;
    step.verdict = "calibrated; block packed into the offset OTP image";
  }
}

void Session::run_depth(const LoadedCapture& capture, StepResult& step) {
  const Orvo_Calib_OutputParams& record = handle_->pstOutputParams[0];
  const CaptureManifest& m = capture.manifest();
  step.ran = true;
  step.process_code = process(capture);
  // Only distance indices 0 (near) and 1 (far) are handled. With any other index neither
  // diagnostics nor figures are taken, and the step is left with its code and verdict.
  if (record.uDistance <= 1) {
    fetch_depth_diagnostics(step.process_code, record.uDistance);
  }
  json& f = step.figures;
  f["work_distance"] = m.work_distance;
  f["uiTofBinSize"] = m.uiTofBinSize;
  const Settings& s = settings();
  // Codes other than -1 still lead to generation even when they reject the module, because the
  // depth figures are read from the summary that generate() passes to the library. After -1 the
  // check did not run and there is nothing to show.
  if (step.process_code != -1 && record.uDistance <= 1) {
    const int d = record.uDistance;
    step.generated = true;
    step.generate_code = generate();
    const Orvo_Calib_DepthCheckResult& r = summary_->tDepth_check_result[d];
    f["distance_index"] = d;
    step.role = d == 0 ? "depth_near" : "depth_far";
    f["MultiFrame_Precision"] = float_json(r.MultiFrame_Precision);
    f["dualframe_Maxerratio"] = float_json(r.dualframe_Maxerratio);
    f["Plan_Precision"] = float_json(r.Plan_Precision);
    f["Plan_Max_Erration"] = float_json(r.Plan_Max_Erration);
    f["Absolute_depth"] = float_json(r.Absolute_depth);
    f["Absolute_depth_erratio"] = float_json(r.Absolute_depth_erratio);
    // The acceptance check judges only 500 ps captures (bin index 1).
    const bool judged = record.uBinIndex != 0;
    // The settings may hold thresholds for fewer distances than two. The figures are then reported
    // without limits to compare them with.
    if (static_cast<size_t>(d) < s.m_vecDepthCheckTheshold.size()) {
      const tagDepthCheckTheshold& t = s.m_vecDepthCheckTheshold[d];
      // With 250 ps bins the four checks still show value and limit but are marked as not judged,
      // matching the library, which passes such captures without applying the thresholds.
      step.checks.push_back(ceiling_check("multi-frame precision", "mm", r.MultiFrame_Precision, t.MultiFramePrecisionn_Treshold, judged));
      step.checks.push_back(ceiling_check("plane precision", "mm", r.Plan_Precision, t.PlanPrecision_Treshold, judged));
      step.checks.push_back(ceiling_check("plane max error", "mm", r.Plan_Max_Erration, t.fPlaneMaxErration, judged));
      step.checks.push_back(ceiling_check("absolute depth error", "mm", r.Absolute_depth_erratio, t.DepthErratio_Treshold, judged));
    }
    f["judged"] = judged;
  }

  collect_library_messages(step);

  const int code = step.process_code;
  // Pass rests on the code of Process alone; generate_code is recorded in the step but does not
  // enter the verdict.
  step.pass = code == ORVO_STATUS_OK;
  switch (code) {
    case ORVO_STATUS_OK: step.verdict = record.uBinIndex != 0 ? "depth figures within their thresholds"
                                                 : "passed without judging (250 ps bins)"; break;
    case ORVO_STATUS_FAILED: step.verdict = "depth check failed to run (code -1)"; break;
    case ORVO_STATUS_DEPTH_FRAME_COUNT: step.verdict = "frame count differs from the configured count (code 2)"; break;
    case ORVO_STATUS_DEPTH_MULTIFRAME_FAILED: step.verdict = "multi-frame precision rejected its input (code 3)"; break;
    case ORVO_STATUS_DEPTH_PLANE_FAILED: step.verdict = "plane precision rejected its input (code 4)"; break;
    case ORVO_STATUS_DEPTH_ABSOLUTE_FAILED: step.verdict = "absolute depth rejected its input (code 5)"; break;
    case ORVO_STATUS_MULTIFRAME_PRECISION_OUT: step.verdict = "multi-frame precision above its threshold (code 24)"; break;
    case ORVO_STATUS_PLANE_PRECISION_OUT: step.verdict = "plane precision or plane max error above its threshold (code 25)"; break;
    case ORVO_STATUS_ABSOLUTE_DEPTH_OUT: step.verdict = "absolute depth error above its threshold (code 26)"; break;
    default: step.verdict = code_text("Orvo_Calib_Process", code); break;
  }
}

}  // namespace orvo_tool
