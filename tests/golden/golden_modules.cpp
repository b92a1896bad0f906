// The simulated modules of the golden-output tests and their station run.

#include "golden_modules.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "board_sim.h"
#include "orvo_calib.hpp"
#include "orvo_host_log.h"

namespace golden {
namespace {

// Pairs with the calloc calls in zeroed_input and run_module: that memory has to go back through
// free, and the default deleter of unique_ptr would call delete instead.
struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
using InputPtr = std::unique_ptr<Orvo_Calib_InputParams, FreeDeleter>;

// A zeroed input record of exactly its size, from malloc.
InputPtr zeroed_input() {
  // calloc leaves each field at zero bytes, so a caller sets just the fields its stage needs and
  // the rest reads as zero.
  return InputPtr(static_cast<Orvo_Calib_InputParams*>(std::calloc(1, sizeof(Orvo_Calib_InputParams))));
}

// Log sink that drops what it is given. run_module installs it before creating the handle and puts
// the null sink back on both of its return paths.
void silent(int, const char*, const char*, void*) {}

// Fields other than bin size and seed keep the simulator's defaults; modules() changes some of
// them afterwards for modules b and c.
orvo_sim::HistogramSimConfig xtalk(unsigned int bin_size, uint32_t seed) {
  orvo_sim::HistogramSimConfig config;
  config.bin_size_ps = bin_size;
  config.seed = seed;
  return config;
}

orvo_sim::DepthSceneSpec depth(double distance_mm, double noise_mm, uint64_t seed) {
  orvo_sim::DepthSceneSpec scene;
  scene.distance_mm = distance_mm;
  scene.noise_sigma_mm = noise_mm;
  scene.seed = seed;
  return scene;
}

// Per-frame drift and check deviations that swing both ways; every fourth
// check deviation lies outside the 0.1 window and takes no correction.
void add_frame_swings(orvo_sim::HistogramSimConfig& config, float drift_scale) {
  // Cleared first, so both lists end up with exactly one entry per frame, whatever the config held
  // before.
  config.drift_delta.clear();
  config.check_deviation.clear();
  for (int f = 0; f < orvo_sim::kHistFrames; ++f) {
    // (f * 7) % 11 - 5 stays within -5..5 and jumps around: frames 0 to 3 give -5, 2, -2, 5, which
    // a scale of 0.8 turns into -4, 1.6, -1.6, 4.
    config.drift_delta.push_back(drift_scale * static_cast<float>((f * 7) % 11 - 5));
    // Frame 3 gets 0.15, outside the window. The other frames stay within 4 * 0.012 = 0.048 of
    // zero, for instance -0.048 at frame 0 and -0.036 at frame 1.
    config.check_deviation.push_back(f % 4 == 3 ? 0.15f : 0.012f * static_cast<float>(f % 9 - 4));
  }
}

void append(std::string& text, const char* line) { text += line; }

// The hex bits make a change in the last bit visible, and the decimal value is there for the
// reader. A value of 1 gives the name followed by "3f800000 1".
void append_float(std::string& text, const char* name, float value) {
  uint32_t bits;
  // Copying the bytes reads the bit pattern without breaking the aliasing rules, as a pointer cast
  // would.
  std::memcpy(&bits, &value, sizeof bits);
  char line[160];
  std::snprintf(line, sizeof line, "%s %08" PRIx32 " %.9g\n", name, bits, static_cast<double>(value));
  append(text, line);
}

// Needs count of at least 1, because the first and last values are printed.
void append_array(std::string& text, const char* name, const float* values, int count) {
  uint64_t hash = 0xcbf29ce484222325ull;
  const auto* bytes = reinterpret_cast<const uint8_t*>(values);
  // FNV-1a: xor the byte in, then multiply, with the product wrapping modulo 2^64. It runs over
  // the bytes as they lie in memory, so the result depends on the byte order of the machine.
  for (size_t k = 0; k < sizeof(float) * static_cast<size_t>(count); ++k) {
    hash = (hash ^ bytes[k]) * 0x100000001b3ull;
  }
  char line[200];
  std::snprintf(line, sizeof line, "%s fnv1a64 %016" PRIx64 " first %.9g last %.9g\n", name, hash,
                static_cast<double>(values[0]), static_cast<double>(values[count - 1]));
  append(text, line);
}

// The test compares this text as a whole with the stored figures.txt, so the names, the order of
// the lines and the number formats all belong to the stored format.
std::string figures_of(const std::vector<int>& statuses, const Orvo_Calib_OutputParams& record) {
  std::string text = "statuses";
  for (int s : statuses) text += " " + std::to_string(s);
  text += "\n";
  for (int b = 0; b < 2; ++b) {
    const Orvo_Calib_CrosstalkResult& x = record.stCrosstalk[b];
    const std::string p = "crosstalk[" + std::to_string(b) + "].";
    append_float(text, (p + "cg_drift_avg").c_str(), x.cg_drift_avg);
    append_array(text, (p + "cg_calib_wave").c_str(), x.cg_calib_wave, ORVO_XTALK_WAVE_LEN);
    append_array(text, (p + "cg_peak_offset").c_str(), x.cg_peak_offset, ORVO_TOF_PIXEL_NUM);
    append_array(text, (p + "cg_amp_ratio").c_str(), x.cg_amp_ratio, ORVO_TOF_PIXEL_NUM);
    append_array(text, (p + "cg_amp_avg").c_str(), x.cg_amp_avg, ORVO_TOF_PIXEL_NUM);
    append_array(text, (p + "cg_raw_tof_avg").c_str(), x.cg_raw_tof_avg, ORVO_TOF_PIXEL_NUM);
  }
  for (int d = 0; d < 2; ++d) {
    const Orvo_Calib_DepthCheckResult& r = record.tDepth_check_result[d];
    const std::string p = "depth[" + std::to_string(d) + "].";
    append_float(text, (p + "MultiFrame_Precision").c_str(), r.MultiFrame_Precision);
    append_float(text, (p + "dualframe_Maxerratio").c_str(), r.dualframe_Maxerratio);
    append_float(text, (p + "Plan_Precision").c_str(), r.Plan_Precision);
    append_float(text, (p + "Plan_Max_Erration").c_str(), r.Plan_Max_Erration);
    append_float(text, (p + "Absolute_depth").c_str(), r.Absolute_depth);
    append_float(text, (p + "Absolute_depth_erratio").c_str(), r.Absolute_depth_erratio);
  }
  return text;
}

}  // namespace

// The names double as directory names of the stored files and as parts of the test names. Changing
// a seed or scene value here calls for new stored files.
std::vector<SimulatedModule> modules() {
  std::vector<SimulatedModule> all;

  // A good module with the simulator's defaults.
  SimulatedModule a;
  a.name = "module-a";
  a.stereo_seed = 1;
  a.xtalk250 = xtalk(250, 250);
  a.xtalk500 = xtalk(500, 500);
  a.depth5 = depth(50.0, 1.0, 5);
  a.depth60 = depth(600.0, 1.0, 60);
  all.push_back(a);

  // Coefficient set B, drift and check values that change from frame to
  // frame, a nearer target with larger per-pixel offsets; a tilted target
  // with holes and far pixels, some of them ahead of the central window.
  SimulatedModule b;
  b.name = "module-b";
  b.stereo_seed = 2;
  b.xtalk250 = xtalk(250, 11);
  b.xtalk500 = xtalk(500, 12);
  for (orvo_sim::HistogramSimConfig* c : {&b.xtalk250, &b.xtalk500}) {
    c->corr_mode = 0;
    c->target_distance_mm = 380.0f;
    c->pixel_offset_spread_mm = 8.0f;
    add_frame_swings(*c, 0.8f);
  }
  b.depth5 = depth(50.0, 1.5, 15);
  b.depth60 = depth(600.0, 1.5, 16);
  for (orvo_sim::DepthSceneSpec* s : {&b.depth5, &b.depth60}) {
    s->tilt_x_deg = 4.0;
    s->tilt_y_deg = -3.0;
    s->overrides.push_back({0, 3, 0, {}});          // a hole ahead of the window
    s->overrides.push_back({2, 10, 6000, {1, 4}});  // far in two frames
    s->overrides.push_back({12, 20, 0, {}});        // a hole in the window
    // This entry and the next sit on either side of the depth limit: 5001 is just past it, 5000 is
    // on it.
    s->overrides.push_back({15, 25, 5001, {}});     // always just too far
    s->overrides.push_back({9, 14, 5000, {0, 2}});  // exactly at the depth limit
  }
  all.push_back(b);

  // Coefficient set A without the count offset (iCorrMode 2), a weaker return
  // over more ambient light, a farther target; noisier depth frames.
  SimulatedModule c;
  c.name = "module-c";
  c.stereo_seed = 3;
  c.xtalk250 = xtalk(250, 21);
  c.xtalk500 = xtalk(500, 22);
  for (orvo_sim::HistogramSimConfig* x : {&c.xtalk250, &c.xtalk500}) {
    x->corr_mode = 2;
    x->target_distance_mm = 520.0f;
    x->return_events = 4000.0f;
    x->ambient_per_bin = 0.3f;
    // The negative scale mirrors the drift of module b at a smaller size (frame 0 gives 2.5
    // instead of -4); the check deviations are the same as there.
    add_frame_swings(*x, -0.5f);
  }
  c.depth5 = depth(50.0, 2.0, 25);
  c.depth60 = depth(600.0, 2.5, 26);
  c.depth60.tilt_x_deg = -6.0;
  all.push_back(c);
  return all;
}

StationOutputs run_module(const SimulatedModule& module) {
  StationOutputs out;
  // Board, poses and camera module are the same for each simulated module; in the stereo capture
  // only the seed differs.
  const orvo_sim::BoardGeometry board = orvo_sim::default_board(BoardPattern::kSymmetric);
  const orvo_sim::StereoCapture stereo = orvo_sim::simulate_stereo(
      orvo_sim::default_module(), board, orvo_sim::default_poses(board), module.stereo_seed);
  const orvo_sim::HistogramCapture h250 = orvo_sim::simulate_histograms(module.xtalk250);
  const orvo_sim::HistogramCapture h500 = orvo_sim::simulate_histograms(module.xtalk500);
  // Ten frames per series, so the frame numbers 0 to 4 named in module b's overrides all exist.
  orvo_sim::DepthSeries d5 = orvo_sim::render_depth_series(module.depth5, 10);
  orvo_sim::DepthSeries d60 = orvo_sim::render_depth_series(module.depth60, 10);

  InputPtr create = zeroed_input();
  create->uInputDistanceNum = 1;
  std::snprintf(create->szSettingFile, sizeof create->szSettingFile, "%s",
                ORVO_SOURCE_DIR "/config/settings.yaml");
  InputPtr stereo_in = zeroed_input();
  stereo_in->uiCalibMode = ORVO_CALIB_DUAL_STEREO;
  orvo_sim::fill_stereo_slots(stereo, *stereo_in);
  InputPtr x250 = zeroed_input();
  orvo_sim::fill_crosstalk_input(h250, *x250);
  InputPtr x500 = zeroed_input();
  orvo_sim::fill_crosstalk_input(h500, *x500);
  InputPtr depth5 = zeroed_input();
  InputPtr depth60 = zeroed_input();
  // One layout serves both depth records: the bin size carries over and only the work distance
  // changes between the two fills.
  orvo_sim::DepthCaptureSpec layout;
  layout.tof_bin_size = 500;  // the acceptance check judges at 500 ps
  layout.work_distance_cm = 5;
  orvo_sim::fill_depth_capture(*depth5, d5, layout);
  layout.work_distance_cm = 60;
  orvo_sim::fill_depth_capture(*depth60, d60, layout);

  // The stereo stage prints diagnostics on standard output; they stay there.
  Orvo_Log_SetSink(&silent, nullptr);
  Orvo_Calib_Handle* handle = nullptr;
  out.statuses.push_back(Orvo_Calib_Create(create.get(), nullptr, &handle));
  // The result then holds a single status and an empty dual image, which the test checks for
  // before comparing anything.
  if (handle == nullptr) {
    Orvo_Log_SetSink(nullptr, nullptr);
    return out;
  }
  // Both images start as zeros and are reused by all five generate calls. output keeps raw
  // pointers into them, so they must not be resized during the loop.
  std::vector<uint8_t> dual(ORVO_DUAL_OTP_SIZE, 0);
  std::vector<uint8_t> offset(ORVO_OFFSET_OTP_SIZE, 0);
  auto summary = std::unique_ptr<Orvo_Calib_ParamOutput, FreeDeleter>(
      static_cast<Orvo_Calib_ParamOutput*>(std::calloc(1, sizeof(Orvo_Calib_ParamOutput))));
  Orvo_Calib_Output output{};
  output.pDepthBuffer = dual.data();
  output.pOffsetBuffer = offset.data();
  const Orvo_Calib_InputParams* const stages[] = {stereo_in.get(), x250.get(), x500.get(),
                                                  depth5.get(), depth60.get()};
  // A failing stage does not stop the loop; its status is recorded and the next stage runs. With
  // create and destroy this gives 1 + 5 * 2 + 1 = 12 statuses.
  for (const Orvo_Calib_InputParams* stage : stages) {
    out.statuses.push_back(Orvo_Calib_Process(handle, stage));
    // The sizes are set again on each pass, so every generate call starts from the full buffer
    // sizes, whatever the previous call left in output.
    output.uiDepthBufSize = static_cast<uint32_t>(dual.size());
    output.uiOffsetBufSize = static_cast<uint32_t>(offset.size());
    out.statuses.push_back(Orvo_Calib_GenerateOTPBuffer(handle, summary.get(), &output));
    // Copied right after the stereo stage, so later generate calls, which get the same buffer,
    // cannot alter the kept image.
    if (stage == stereo_in.get()) out.dual = dual;
  }
  out.offset = offset;
  // Copied by value before the handle is destroyed, since the figures are built afterwards.
  const Orvo_Calib_OutputParams record = handle->pstOutputParams[0];
  out.statuses.push_back(Orvo_Calib_Destory(handle));
  Orvo_Log_SetSink(nullptr, nullptr);
  // Built last so that the status of the destroy call is part of the first line.
  out.figures = figures_of(out.statuses, record);
  return out;
}

}  // namespace golden
