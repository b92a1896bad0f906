// Crosstalk stage benchmarks, run side by side in one process:
// - the stage's smoothing (plain loops over the nonzero kernel taps, as in
//   MA_Filter) against the straightforward matrix formulation (padded column,
//   transpose, one 16-column window and dot product per output value), both
//   over the 1200 enlarged background-free histograms of a simulated frame;
// - one whole mode-2 Orvo_Calib_Process call on 50 simulated frames, per bin
//   size, on one core.
// Prints the medians of repeated runs and the smoothing speed-up.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "histogram_matrix_smoothing.h"
#include "histogram_sim.h"
#include "orvo_calib.hpp"
#include "orvo_host_log.h"

namespace {

constexpr int kPixels = 1200;
constexpr int kBins = 108;

void quiet_sink(int, const char*, const char*, void*) {}

// The enlarged, background-free histograms of every pixel of one frame.
std::vector<float> enlarged_histograms(unsigned int bin_size) {
  orvo_sim::HistogramSimConfig config;
  config.bin_size_ps = bin_size;
  config.frame_count = 1;
  const auto capture = orvo_sim::simulate_histograms(config);
  std::vector<float> all(static_cast<size_t>(kPixels) * kBins);
  for (int j = 0; j < kPixels; ++j) {
    float h[62];
    for (int k = 0; k < 62; ++k) h[k] = capture.frames[0][j * 64 + k];
    float* e = all.data() + static_cast<size_t>(j) * kBins;
    HistEnlarge(h, e);
    const int v = static_cast<int>((e[0] + e[1]) * 0.5f);
    for (int k = 0; k < kBins; ++k) e[k] = std::max(e[k] - static_cast<float>(v), 0.0f);
  }
  return all;
}

void BM_SmoothingStage(benchmark::State& state) {
  const unsigned int bin_size = static_cast<unsigned int>(state.range(0));
  const std::vector<float> hist = enlarged_histograms(bin_size);
  cv::Mat out = cv::Mat::zeros(1, kBins, CV_32F);
  for (auto _ : state) {
    for (int j = 0; j < kPixels; ++j) {
      MA_Filter(hist.data() + static_cast<size_t>(j) * kBins, kBins, bin_size, out);
      benchmark::DoNotOptimize(out.data);
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kPixels);
}

void BM_SmoothingMatrixFormulation(benchmark::State& state) {
  const unsigned int bin_size = static_cast<unsigned int>(state.range(0));
  const std::vector<float> hist = enlarged_histograms(bin_size);
  cv::Mat out = cv::Mat::zeros(1, kBins, CV_32F);
  for (auto _ : state) {
    for (int j = 0; j < kPixels; ++j) {
      orvo_sim::matrix_smoothing_reference(hist.data() + static_cast<size_t>(j) * kBins, kBins,
                                           bin_size, out);
      benchmark::DoNotOptimize(out.data);
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kPixels);
}

void BM_Mode2Call(benchmark::State& state) {
  const unsigned int bin_size = static_cast<unsigned int>(state.range(0));
  orvo_sim::HistogramSimConfig config;
  config.bin_size_ps = bin_size;
  const auto capture = orvo_sim::simulate_histograms(config);
  auto* input = static_cast<Orvo_Calib_InputParams*>(std::calloc(1, sizeof(Orvo_Calib_InputParams)));
  input->uInputDistanceNum = 1;
  std::snprintf(input->szSettingFile, sizeof input->szSettingFile, "%s",
                ORVO_SOURCE_DIR "/config/settings.yaml");
  Orvo_Calib_Handle* handle = nullptr;
  if (Orvo_Calib_Create(input, nullptr, &handle) != 0) {
    std::free(input);
    state.SkipWithError("cannot create a handle");
    return;
  }
  orvo_sim::fill_crosstalk_input(capture, *input);
  for (auto _ : state) {
    if (Orvo_Calib_Process(handle, input) != 0) {
      state.SkipWithError("mode-2 call failed");
      break;
    }
  }
  Orvo_Calib_Destory(handle);
  std::free(input);
}

BENCHMARK(BM_SmoothingStage)->Arg(250)->Arg(500)->Unit(benchmark::kMicrosecond)
    ->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(BM_SmoothingMatrixFormulation)->Arg(250)->Arg(500)->Unit(benchmark::kMicrosecond)
    ->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(BM_Mode2Call)->Arg(250)->Arg(500)->Unit(benchmark::kMillisecond)
    ->Repetitions(9)->ReportAggregatesOnly(true);

// The console output, plus the medians kept for the closing summary.
class MedianReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
        medians_[run.run_name.function_name + "/" + run.run_name.args] =
            run.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  double median(const std::string& name) const {
    const auto it = medians_.find(name);
    return it == medians_.end() ? 0.0 : it->second;
  }

 private:
  std::map<std::string, double> medians_;
};

}  // namespace

int main(int argc, char** argv) {
  cv::setNumThreads(1);
  Orvo_Log_SetSink(quiet_sink, nullptr);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nMedians (1200 histograms of 108 bins per smoothing run):\n");
  for (const char* bin : {"250", "500"}) {
    const double stage = reporter.median(std::string("BM_SmoothingStage/") + bin);
    const double matrix = reporter.median(std::string("BM_SmoothingMatrixFormulation/") + bin);
    const double call = reporter.median(std::string("BM_Mode2Call/") + bin);
    if (stage > 0.0 && matrix > 0.0) {
      std::printf("  %s ps: stage smoothing %.1f us, matrix formulation %.1f us, speed-up %.0fx\n",
                  bin, stage, matrix, matrix / stage);
    }
    if (call > 0.0) std::printf("  %s ps: whole mode-2 call %.2f ms\n", bin, call);
  }
  benchmark::Shutdown();
  return 0;
}
