// The station sequence on simulated captures (see station.h).

#include "station.h"

#include <cstdio>
#include <cstring>

#include "orvo_host_log.h"

namespace reliability {

namespace {

// The bin size doubles as the seed, so each of the two captures has a fixed seed of its own.
orvo_sim::HistogramCapture render_crosstalk(unsigned int bin_size) {
  orvo_sim::HistogramSimConfig config;
  config.bin_size_ps = bin_size;
  config.seed = bin_size;
  return orvo_sim::simulate_histograms(config);
}

orvo_sim::DepthSeries render_depth(double distance_mm, uint64_t seed) {
  orvo_sim::DepthSceneSpec scene;
  scene.distance_mm = distance_mm;
  scene.noise_sigma_mm = 1.0;
  scene.seed = seed;
  return orvo_sim::render_depth_series(scene, 10);
}

}  // namespace

// The static is initialised once, even when several threads ask first at the same moment. The
// capture is on the heap and is not deleted, so records that point into it stay valid until the
// process ends.
const orvo_sim::StereoCapture& stereo_capture() {
  static const orvo_sim::StereoCapture* const capture = [] {
    const orvo_sim::BoardGeometry board = orvo_sim::default_board(BoardPattern::kSymmetric);
    return new orvo_sim::StereoCapture(orvo_sim::simulate_stereo(
        orvo_sim::default_module(), board, orvo_sim::default_poses(board), 1));
  }();
  return *capture;
}

// Two separate statics, so asking for one bin size does not render the other. Any value except 250
// gets the 500 ps capture.
const orvo_sim::HistogramCapture& crosstalk_capture(unsigned int bin_size) {
  if (bin_size == 250) {
    static const auto* const capture = new orvo_sim::HistogramCapture(render_crosstalk(250));
    return *capture;
  }
  static const auto* const capture = new orvo_sim::HistogramCapture(render_crosstalk(500));
  return *capture;
}

// The argument is in centimetres and the scene in millimetres: 5 gives 50.0 mm, and any other
// value gives the 600 mm series.
orvo_sim::DepthSeries& depth_series(uint32_t work_distance_cm) {
  if (work_distance_cm == 5) {
    static auto* const series = new orvo_sim::DepthSeries(render_depth(50.0, 5));
    return *series;
  }
  static auto* const series = new orvo_sim::DepthSeries(render_depth(600.0, 60));
  return *series;
}

MallocPtr<Orvo_Calib_InputParams> create_input(const std::string& settings_path,
                                               uint8_t distance_num) {
  auto input = make_zeroed<Orvo_Calib_InputParams>();
  input->uInputDistanceNum = distance_num;
  // A path longer than the field is cut to fit and still ends in a null byte.
  std::snprintf(input->szSettingFile, sizeof input->szSettingFile, "%s", settings_path.c_str());
  return input;
}

MallocPtr<Orvo_Calib_InputParams> stereo_input() {
  auto input = make_zeroed<Orvo_Calib_InputParams>();
  input->uiCalibMode = ORVO_CALIB_DUAL_STEREO;
  orvo_sim::fill_stereo_slots(stereo_capture(), *input);
  return input;
}

MallocPtr<Orvo_Calib_InputParams> crosstalk_input(unsigned int bin_size) {
  auto input = make_zeroed<Orvo_Calib_InputParams>();
  orvo_sim::fill_crosstalk_input(crosstalk_capture(bin_size), *input);
  return input;
}

// The distance both selects the series and labels the layout. The two agree for 5 and 60 only; 30,
// for example, would label the 600 mm scene as 30 cm.
MallocPtr<Orvo_Calib_InputParams> depth_input(uint32_t work_distance_cm) {
  auto input = make_zeroed<Orvo_Calib_InputParams>();
  orvo_sim::DepthCaptureSpec layout;
  layout.work_distance_cm = work_distance_cm;
  layout.tof_bin_size = 500;
  orvo_sim::fill_depth_capture(*input, depth_series(work_distance_cm), layout);
  return input;
}

StationInputs make_inputs() {
  StationInputs in;
  in.create = create_input(ORVO_SOURCE_DIR "/config/settings.yaml");
  in.stereo = stereo_input();
  in.xtalk250 = crosstalk_input(250);
  in.xtalk500 = crosstalk_input(500);
  in.depth5 = depth_input(5);
  in.depth60 = depth_input(60);
  return in;
}

// The output record keeps raw pointers into the two vectors, so neither may be resized after this.
CallerBuffers::CallerBuffers() {
  output.pDepthBuffer = dual.data();
  output.pOffsetBuffer = offset.data();
  reset_sizes();
}

void CallerBuffers::reset_sizes() {
  output.uiDepthBufSize = static_cast<uint32_t>(dual.size());
  output.uiOffsetBufSize = static_cast<uint32_t>(offset.size());
}

// The stages share one handle and one set of buffers, so each generate call sees what the earlier
// stages left. A full run records 12 statuses; a failed create records just its own and leaves the
// other results empty.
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
    // The stereo stage is recognised by its record's address. The copy is taken here because later
    // generate calls are handed the same buffer.
    if (stage == inputs.stereo.get()) run.dual = buffers.dual;
  }
  run.offset = buffers.offset;
  run.summary = bytes_of(*buffers.summary);
  // The result record is reached through the handle, so it must be copied before the destroy call
  // below.
  run.record = bytes_of(handle->pstOutputParams[0]);
  run.statuses.push_back(Orvo_Calib_Destory(handle));
  return run;
}

// One create, five stages with a process and a generate call each, and one destroy: 1 + 5 * 2 + 1
// = 12. A stage added to run_station raises this by two.
std::vector<int> good_statuses() { return std::vector<int>(12, 0); }

namespace {
std::atomic<int> g_quiet_logs{0};  // QuietLog instances alive
}  // namespace

// fetch_add returns the count before the addition, so only the instance that raises it from 0 to 1
// installs the sink.
QuietLog::QuietLog() : installed_(g_quiet_logs.fetch_add(1) == 0) {
  if (installed_) Orvo_Log_SetSink(&QuietLog::sink, this);
}
// The sink is removed before the count drops. In the other order a new instance could see 0,
// install its own sink and lose it to this call. The installing instance should outlive the
// others, because its end removes the sink even while they live.
QuietLog::~QuietLog() {
  if (installed_) Orvo_Log_SetSink(nullptr, nullptr);
  g_quiet_logs.fetch_sub(1);
}
int QuietLog::errors() const { return errors_.load(); }

// The user pointer is the installing instance, so the errors are counted there. Records of other
// priorities are dropped.
void QuietLog::sink(int priority, const char*, const char*, void* user) {
  if (priority == 6) static_cast<QuietLog*>(user)->errors_.fetch_add(1);
}

}  // namespace reliability
