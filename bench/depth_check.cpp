// One mode-3 processing call on ten simulated 40 x 30 depth frames at 60 cm:
// frame selection, the three measurements and the acceptance check. The log
// is formatted as usual and dropped by a silent sink.

#include <benchmark/benchmark.h>

#include <cstring>

#include "depth_sim.h"
#include "orvo_calib.hpp"
#include "orvo_host_log.h"

namespace {

void silent(int, const char*, const char*, void*) {}

void BM_DepthCheckProcess(benchmark::State& state) {
  Orvo_Log_SetSink(&silent, nullptr);
  auto input = orvo_sim::make_input_record();
  input->uInputDistanceNum = 1;
  std::strncpy(input->szSettingFile, ORVO_SOURCE_DIR "/config/settings.yaml",
               sizeof input->szSettingFile - 1);
  Orvo_Calib_Handle* handle = nullptr;
  if (Orvo_Calib_Create(input.get(), nullptr, &handle) != 0) {
    state.SkipWithError("Orvo_Calib_Create failed");
    Orvo_Log_SetSink(nullptr, nullptr);
    return;
  }
  orvo_sim::store_tof_camera(handle->pstOutputParams[0], orvo_sim::ToFCamera{});

  orvo_sim::DepthSceneSpec scene;
  scene.distance_mm = 600.0;
  scene.tilt_x_deg = 5.0;
  scene.noise_sigma_mm = 1.5;
  orvo_sim::DepthSeries series = orvo_sim::render_depth_series(scene, 10);
  orvo_sim::fill_depth_capture(*input, series, orvo_sim::DepthCaptureSpec{});

  for (auto _ : state) {
    const int status = Orvo_Calib_Process(handle, input.get());
    benchmark::DoNotOptimize(status);
    if (status != 0) state.SkipWithError("depth check did not pass");
  }
  Orvo_Calib_Destory(handle);
  Orvo_Log_SetSink(nullptr, nullptr);
}

BENCHMARK(BM_DepthCheckProcess)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(15)
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
