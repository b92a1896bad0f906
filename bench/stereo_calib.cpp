// Benchmarks of the stereo stage on simulated captures of the default module:
// one mode-1 processing call (ten detections, three calibrations, storing),
// and the board detection of one image per camera and pattern. Run on demand;
// each benchmark repeats and reports its median.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include <fcntl.h>
#include <unistd.h>

#include "board_sim.h"
#include "orvo_calib.hpp"
#include "orvo_host_log.h"

namespace {

constexpr int kRepetitions = 9;

// The log and the stage's standard-output diagnostics stay out of the
// benchmark's report while a benchmark runs.
class QuietScope {
 public:
  QuietScope() {
    Orvo_Log_SetSink([](int, const char*, const char*, void*) {}, nullptr);
    std::fflush(stdout);
    saved_stdout_ = dup(STDOUT_FILENO);
    const int null_fd = open("/dev/null", O_WRONLY);
    dup2(null_fd, STDOUT_FILENO);
    close(null_fd);
  }
  ~QuietScope() {
    std::fflush(stdout);
    dup2(saved_stdout_, STDOUT_FILENO);
    close(saved_stdout_);
    Orvo_Log_SetSink(nullptr, nullptr);
  }

 private:
  int saved_stdout_;
};

const orvo_sim::StereoCapture& capture(BoardPattern pattern) {
  static const auto make = [](BoardPattern p) {
    const orvo_sim::BoardGeometry board = orvo_sim::default_board(p);
    return orvo_sim::simulate_stereo(orvo_sim::default_module(), board,
                                     orvo_sim::default_poses(board), 1);
  };
  static const orvo_sim::StereoCapture symmetric = make(BoardPattern::kSymmetric);
  static const orvo_sim::StereoCapture asymmetric = make(BoardPattern::kAsymmetric);
  return pattern == BoardPattern::kSymmetric ? symmetric : asymmetric;
}

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};

// One Orvo_Calib_Process call in mode 1 on the symmetric board with the
// default settings (RGB 640 x 480 and IR 120 x 90 frames).
void BM_StereoProcessMode1(benchmark::State& state) {
  const orvo_sim::StereoCapture& images = capture(BoardPattern::kSymmetric);
  std::unique_ptr<Orvo_Calib_InputParams, FreeDeleter> input(
      static_cast<Orvo_Calib_InputParams*>(std::calloc(1, sizeof(Orvo_Calib_InputParams))));
  input->uInputDistanceNum = 1;
  std::snprintf(input->szSettingFile, sizeof input->szSettingFile, "%s",
                ORVO_SOURCE_DIR "/config/settings.yaml");
  input->uiCalibMode = ORVO_CALIB_DUAL_STEREO;
  orvo_sim::fill_stereo_slots(images, *input);

  QuietScope quiet;
  Orvo_Calib_Handle* handle = nullptr;
  if (Orvo_Calib_Create(input.get(), nullptr, &handle) != 0) {
    state.SkipWithError("Orvo_Calib_Create failed");
    return;
  }
  for (auto _ : state) {
    if (Orvo_Calib_Process(handle, input.get()) != 0) {
      state.SkipWithError("the stereo stage failed");
      break;
    }
  }
  Orvo_Calib_Destory(handle);
}
BENCHMARK(BM_StereoProcessMode1)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true);

// DetectBoardCircles on one native image (scaling included), cycling through
// the five board poses. Arguments: camera (0 RGB 640 x 480, 1 IR 120 x 90),
// pattern (0 symmetric, 1 asymmetric).
void BM_DetectBoardCircles(benchmark::State& state) {
  const bool rgb = state.range(0) == 0;
  const BoardPattern pattern = state.range(1) == 0 ? BoardPattern::kSymmetric : BoardPattern::kAsymmetric;
  const orvo_sim::StereoCapture& images = capture(pattern);
  const std::vector<cv::Mat>& frames = rgb ? images.rgb : images.ir;
  QuietScope quiet;
  size_t next = 0;
  std::vector<cv::Point2f> centers;
  for (auto _ : state) {
    state.PauseTiming();
    cv::Mat image = frames[next].clone();
    next = (next + 1) % frames.size();
    state.ResumeTiming();
    const bool found = DetectBoardCircles(image, rgb ? CameraKind::kRgb : CameraKind::kTof, pattern, centers);
    benchmark::DoNotOptimize(found);
    if (!found) {
      state.SkipWithError("grid not found");
      break;
    }
  }
}
BENCHMARK(BM_DetectBoardCircles)
    ->ArgNames({"ir", "asymmetric"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
