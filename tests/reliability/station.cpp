// The station sequence on simulated captures (see station.h).

#include "station.h"

#include <cstdio>
#include <cstring>

#include "orvo_host_log.h"

namespace reliability {

namespace {

orvo_sim::HistogramCapture crosstalk_capture(unsigned int bin_size) {
  orvo_sim::HistogramSimConfig config;
  config.bin_size_ps = bin_size;
  config.seed = bin_size;
  return orvo_sim::simulate_histograms(config);
}

orvo_sim::DepthSeries depth_series(double distance_mm, uint64_t seed) {
  orvo_sim::DepthSceneSpec scene;
  scene.distance_mm = distance_mm;
  scene.noise_sigma_mm = 1.0;
  scene.seed = seed;
  return orvo_sim::render_depth_series(scene, 10);
}

MallocPtr<Orvo_Calib_InputParams> depth_input(orvo_sim::DepthSeries& series, uint32_t cm) {
  auto input = make_zeroed<Orvo_Calib_InputParams>();
  orvo_sim::DepthCaptureSpec spec;
  spec.work_distance_cm = cm;
  spec.tof_bin_size = 500;
  orvo_sim::fill_depth_capture(*input, series, spec);
  return input;
}

}  // namespace

StationCaptures& captures() {
  static StationCaptures* const made = [] {
    auto* c = new StationCaptures;
    const orvo_sim::StereoModule module = orvo_sim::default_module();
    const orvo_sim::BoardGeometry board = orvo_sim::default_board(BoardPattern::kSymmetric);
    c->stereo = orvo_sim::simulate_stereo(module, board, orvo_sim::default_poses(board), 1);
    c->xtalk250 = crosstalk_capture(250);
    c->xtalk500 = crosstalk_capture(500);
    c->depth5 = depth_series(50.0, 5);
    c->depth60 = depth_series(600.0, 60);
    return c;
  }();
  return *made;
}

MallocPtr<Orvo_Calib_InputParams> create_input(const std::string& settings_path,
                                               uint8_t distance_num) {
  auto input = make_zeroed<Orvo_Calib_InputParams>();
  input->uInputDistanceNum = distance_num;
  std::snprintf(input->szSettingFile, sizeof input->szSettingFile, "%s", settings_path.c_str());
  return input;
}

StationInputs make_inputs() {
  StationCaptures& c = captures();
  StationInputs in;
  in.create = create_input(ORVO_SOURCE_DIR "/config/settings.yaml");
  in.stereo = make_zeroed<Orvo_Calib_InputParams>();
  in.stereo->uiCalibMode = ORVO_CALIB_DUAL_STEREO;
  orvo_sim::fill_stereo_slots(c.stereo, *in.stereo);
  in.xtalk250 = make_zeroed<Orvo_Calib_InputParams>();
  orvo_sim::fill_crosstalk_input(c.xtalk250, *in.xtalk250);
  in.xtalk500 = make_zeroed<Orvo_Calib_InputParams>();
  orvo_sim::fill_crosstalk_input(c.xtalk500, *in.xtalk500);
  in.depth5 = depth_input(c.depth5, 5);
  in.depth60 = depth_input(c.depth60, 60);
  return in;
}

CallerBuffers::CallerBuffers() {
  output.pDepthBuffer = dual.data();
  output.pOffsetBuffer = offset.data();
  reset_sizes();
}

void CallerBuffers::reset_sizes() {
  output.uiDepthBufSize = static_cast<uint32_t>(dual.size());
  output.uiOffsetBufSize = static_cast<uint32_t>(offset.size());
}

StationRun run_station(const StationInputs& inputs) {
  StationRun run;
  Orvo_Calib_Handle* handle = nullptr;
  run.statuses.push_back(Orvo_Calib_Create(inputs.create.get(), nullptr, &handle));
  if (handle == nullptr) return run;

  CallerBuffers buffers;
  const auto generate = [&] {
    buffers.reset_sizes();
    run.statuses.push_back(
        Orvo_Calib_GenerateOTPBuffer(handle, buffers.summary.get(), &buffers.output));
  };
  const Orvo_Calib_InputParams* const stages[] = {inputs.stereo.get(), inputs.xtalk250.get(),
                                                  inputs.xtalk500.get(), inputs.depth5.get(),
                                                  inputs.depth60.get()};
  for (const Orvo_Calib_InputParams* stage : stages) {
    run.statuses.push_back(Orvo_Calib_Process(handle, stage));
    generate();
    if (stage == inputs.stereo.get()) run.dual = buffers.dual;
  }
  run.offset = buffers.offset;
  run.summary = bytes_of(*buffers.summary);
  run.record = bytes_of(handle->pstOutputParams[0]);
  run.statuses.push_back(Orvo_Calib_Destory(handle));
  return run;
}

std::vector<int> good_statuses() { return std::vector<int>(12, 0); }

namespace {
std::atomic<int> g_quiet_logs{0};  // QuietLog instances alive
}  // namespace

QuietLog::QuietLog() : installed_(g_quiet_logs.fetch_add(1) == 0) {
  if (installed_) Orvo_Log_SetSink(&QuietLog::sink, this);
}
QuietLog::~QuietLog() {
  if (installed_) Orvo_Log_SetSink(nullptr, nullptr);
  g_quiet_logs.fetch_sub(1);
}
int QuietLog::errors() const { return errors_.load(); }

void QuietLog::sink(int priority, const char*, const char*, void* user) {
  if (priority == 6) static_cast<QuietLog*>(user)->errors_.fetch_add(1);
}

}  // namespace reliability
