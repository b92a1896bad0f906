// Crosstalk stage benchmarks, run side by side in one process on one core:
// - one whole mode-2 Orvo_Calib_Process call on 50 simulated frames, per bin
//   size, on every kernel path: the current loops (fast: AVX2 where the
//   processor has it; portable: the baseline instruction set) and the previous
//   one-pixel-at-a-time loops kept as the reference path;
// - a straightforward scalar implementation of the same per-frame steps and
//   per-pixel statistics (float copy of every frame, enlargement, background,
//   16-tap smoothing in double over the whole histogram, find_cg_peak, the
//   parabola, std::sort trimmed means), which must give the same bytes;
// - the stage's smoothing against the straightforward matrix formulation
//   (padded column, transpose, one 16-column window and dot product per value).
// Prints the medians of repeated runs and their ratios.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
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
#include "kernels/kernel_path.h"
#include "orvo_calib.hpp"
#include "orvo_host_log.h"
#include "xtalk/frame_corrections.h"

namespace {

// A frame holds kPixels rows of 64 words, 62 histogram bins and two words of a count. HistEnlarge
// turns the 62 bins into kBins values.
constexpr int kPixels = 1200;
constexpr int kBins = 108;
constexpr int kFrames = 50;

using orvo::kernels::Path;

void quiet_sink(int, const char*, const char*, void*) {}

// Each bin size is simulated on first use and then kept, so repetitions and both implementations
// work on identical frames. Adding a size to a std::map does not move existing entries, so
// references returned earlier stay valid.
const orvo_sim::HistogramCapture& capture(unsigned int bin_size) {
  static std::map<unsigned int, orvo_sim::HistogramCapture> captures;
  auto it = captures.find(bin_size);
  if (it == captures.end()) {
    orvo_sim::HistogramSimConfig config;
    config.bin_size_ps = bin_size;
    config.seed = bin_size;
    it = captures.emplace(bin_size, orvo_sim::simulate_histograms(config)).first;
  }
  return it->second;
}

// The enlarged, background-free histograms of every pixel of one frame.
std::vector<float> enlarged_histograms(unsigned int bin_size) {
  const auto& frames = capture(bin_size).frames;
  std::vector<float> all(static_cast<size_t>(kPixels) * kBins);
  for (int j = 0; j < kPixels; ++j) {
    float h[62];
    // Words 62 and 63 of the row hold the count, not bins, so the copy stops at 62.
    for (int k = 0; k < 62; ++k) h[k] = frames[0][j * 64 + k];
    float* e = all.data() + static_cast<size_t>(j) * kBins;
    HistEnlarge(h, e);
    // The background is the mean of the first two enlarged bins, cut to an integer: 10 and 13 give
    // 11.5, hence 11. Bins below it become 0 instead of negative.
    const int v = static_cast<int>((e[0] + e[1]) * 0.5f);
    for (int k = 0; k < kBins; ++k) e[k] = std::max(e[k] - static_cast<float>(v), 0.0f);
  }
  return all;
}

// The histograms are prepared before the timed loop, so an iteration measures just the 1200 filter
// calls. DoNotOptimize and ClobberMemory keep the compiler from dropping results that nothing
// reads.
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

// Takes the same input and loop as BM_SmoothingStage, so the ratio of the two medians reflects the
// formulation alone.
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

// The input record comes from calloc and must go back through free, not the delete that unique_ptr
// uses by default.
struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};

// A handle on the default settings and a mode-2 input record over the capture.
struct Mode2Setup {
  std::unique_ptr<Orvo_Calib_InputParams, FreeDeleter> input;
  Orvo_Calib_Handle* handle = nullptr;

  // The settings path and distance count must be in the record before the handle is created from
  // it; the capture is added afterwards. A failed creation leaves handle null, which callers check
  // before processing.
  explicit Mode2Setup(unsigned int bin_size)
      : input(static_cast<Orvo_Calib_InputParams*>(std::calloc(1, sizeof(Orvo_Calib_InputParams)))) {
    input->uInputDistanceNum = 1;
    std::snprintf(input->szSettingFile, sizeof input->szSettingFile, "%s",
                  ORVO_SOURCE_DIR "/config/settings.yaml");
    if (Orvo_Calib_Create(input.get(), nullptr, &handle) != 0) handle = nullptr;
    orvo_sim::fill_crosstalk_input(capture(bin_size), *input);
  }
  ~Mode2Setup() {
    if (handle != nullptr) Orvo_Calib_Destory(handle);
  }
  // Result record 0 keeps one crosstalk entry per bin size: index 1 for 500 ps, index 0 otherwise.
  // The handle must not be null, and the entry holds results once a process call has succeeded.
  const Orvo_Calib_CrosstalkResult& entry(unsigned int bin_size) const {
    return handle->pstOutputParams[0].stCrosstalk[bin_size == 500 ? 1 : 0];
  }
};

// Arguments: bin size, kernel path (0 reference, 1 portable, 2 fast).
void BM_Mode2Call(benchmark::State& state) {
  const unsigned int bin_size = static_cast<unsigned int>(state.range(0));
  const Path path = static_cast<Path>(state.range(1));
  // The forced path is process-wide state, so it is set before the setup and cleared after the
  // loop; otherwise later benchmarks and the closing summary would run on it.
  if (!orvo::kernels::force(path)) {
    state.SkipWithError("this processor has no separate fast path");
    return;
  }
  Mode2Setup setup(bin_size);
  if (setup.handle == nullptr) {
    state.SkipWithError("cannot create a handle");
    orvo::kernels::clear_forced();
    return;
  }
  for (auto _ : state) {
    if (Orvo_Calib_Process(setup.handle, setup.input.get()) != 0) {
      // SkipWithError does not leave the loop by itself, hence the break, which still reaches
      // clear_forced below.
      state.SkipWithError("mode-2 call failed");
      break;
    }
  }
  orvo::kernels::clear_forced();
}

// ---- The straightforward scalar implementation -----------------------------

struct Straightforward {
  std::vector<float> raw_tof_avg = std::vector<float>(kPixels);
  std::vector<float> amp_avg = std::vector<float>(kPixels);
  std::vector<float> peak_mean = std::vector<float>(kPixels);
};

// The list is stored frame after frame, so a pixel's values lie kPixels apart: frame 2 of pixel 5
// is at 2405. After sorting, the 10 lowest and 10 highest of the 50 are dropped and the middle 30
// averaged. The float sum runs in ascending order, and another order could change its last bits.
float straightforward_trimmed_mean(const std::vector<float>& list, int pixel) {
  std::vector<float> values(kFrames);
  for (int k = 0; k < kFrames; ++k) values[k] = list[static_cast<size_t>(k) * kPixels + pixel];
  std::sort(values.begin(), values.end());
  float sum = 0.0f;
  for (int k = 10; k < kFrames - 10; ++k) sum += values[k];
  return sum / 30.0f;
}

// The per-frame steps and the per-pixel statistics of the stage, written the
// plain way (the waveform of the middle pixel, a few hundred operations, is
// left out).
void straightforward_mode2(const Orvo_Calib_InputParams& input, const orvo_sim::HistogramCapture& cap,
                           Straightforward& out) {
  // The weights are not normalised: they add up to 21 for 250 ps and 6 for 500 ps, so the smoothed
  // peak carries that factor into the amplitude.
  static const float k250[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 3, 5, 5, 3, 3, 1};
  static const float k500[16] = {0, 0, 0, 0, 0, 0, 0, 1, 2, 2, 1, 0, 0, 0, 0, 0};
  const float* weights = input.binSize == 250 ? k250 : k500;
  // Distance per bin in millimetres, from half the light's round trip: 250 ps gives 37.5 and 500
  // ps gives 75.
  const float bin_width =
      static_cast<float>(static_cast<double>(input.binSize) * 1e-12 * 3e8 * 0.5 * 1000.0);
  const bool set_a = input.iCorrMode != 0;
  std::vector<float> distance;
  std::vector<float> position;
  std::vector<float> amplitude;
  for (int i = 0; i < kFrames; ++i) {
    // The Mat header borrows the capture's memory, and its constructor wants a non-const pointer.
    // The clone and the conversion work on copies, so the cached capture stays unchanged.
    const cv::Mat wrapped(kPixels, 64, CV_16UC1, const_cast<uint16_t*>(cap.frames[i].data()));
    cv::Mat frame;
    wrapped.clone().convertTo(frame, CV_32F);
    const float expected = static_cast<float>(std::fabs(static_cast<double>(input.fCheckBase)) +
                                              0.128 * (static_cast<double>(input.fCheckVar[i]) -
                                                       static_cast<double>(input.fCheckVarRef)));
    const float deviation = std::fabs(input.fCheckValue[i]) - expected;
    // A deviation under 0.1 becomes a correction in millimetres, 0.05 giving 4. Anything larger,
    // or NaN, fails the comparison and gives no correction.
    const float check = std::fabs(static_cast<double>(deviation)) < 0.1
                            ? static_cast<float>(static_cast<double>(deviation) * 0.08 * 1000.0)
                            : 0.0f;
    const float delta = input.fDriftVar[i] - input.fDriftRef;
    for (int j = 0; j < kPixels; ++j) {
      const float* h = frame.ptr<float>(j);
      const float c = orvo::xtalk::drift_quadratic_coefficient(
          set_a ? orvo::xtalk::DriftSet::kA : orvo::xtalk::DriftSet::kB, j);
      // Evaluates c * delta^2 plus a linear term, whose factor depends on the set. The fused
      // operation rounds once, so a separate multiply and add could differ in the last bit and
      // upset the byte comparison.
      const float drift = std::fma(c * delta, delta, (set_a ? 0.44f : 0.65f) * delta);
      // The count is split over two words, the upper one in units of 1024: 3 and 100 make 3172.
      const float count = h[62] * 1024.0f + h[63];
      float e[kBins];
      HistEnlarge(h, e);
      const int level = static_cast<int>((e[0] + e[1]) * 0.5f);
      for (float& v : e) v = std::max(v - static_cast<float>(level), 0.0f);
      // Seven zeros in front and eight behind let the 16-tap window fit at both ends: the last
      // output, 107, reads up to index 122 of 123. Output o therefore weighs bins o - 7 to o + 8.
      float padded[kBins + 15] = {};
      std::copy(e, e + kBins, padded + 7);
      cv::Mat s = cv::Mat::zeros(1, kBins, CV_32F);
      for (int o = 0; o < kBins; ++o) {
        // Summing in double and rounding to float once at the end keeps intermediate rounding out
        // of the result.
        double sum = 0.0;
        for (int t = 0; t < 16; ++t) sum += static_cast<double>(weights[t]) * padded[o + t];
        s.at<float>(0, o) = static_cast<float>(sum);
      }
      float pv = 0.0f;
      float pp = 0.0f;
      find_cg_peak(s, pv, pp);
      const int k = static_cast<int>(pp);
      float refined = pp;
      // The parabola needs a neighbour on both sides, so a peak in the first or last bin keeps its
      // unrefined position.
      if (k >= 1 && k + 1 < kBins) {
        const float a = s.at<float>(0, k - 1);
        const float cc = s.at<float>(0, k);
        const float b = s.at<float>(0, k + 1);
        // Vertex of the parabola through three neighbouring values: 4, 10, 8 give den = 16 and a
        // shift of 4 / 16 = 0.25 bin towards the larger neighbour. Three values on a straight line
        // have no vertex, so den is 0 and the bin index stands.
        const float den = 4.0f * cc - 2.0f * a - 2.0f * b;
        refined = den == 0.0f ? static_cast<float>(k) : static_cast<float>(k) + (b - a) / den;
      }
      // The background is taken out of the count as five times its level, after a fixed 1334 in
      // mode 1. A count of 3172 at level 10 gives 3122, or 1788 in mode 1.
      const float den = (input.iCorrMode == 1 ? count - 1334.0f : count) -
                        static_cast<float>(5 * level);
      const float correction = check - drift;
      // The distance has one bin width added, so position 10.25 at 250 ps gives 421.875 mm before
      // correction. The position below leaves that bin out and converts the correction from
      // millimetres to bins.
      distance.push_back(correction + (refined * bin_width + bin_width));
      position.push_back(correction / bin_width + refined);
      amplitude.push_back(pv * 60000.0f / den);
    }
  }
  for (int j = 0; j < kPixels; ++j) {
    out.raw_tof_avg[j] = straightforward_trimmed_mean(distance, j);
    out.amp_avg[j] = straightforward_trimmed_mean(amplitude, j);
    out.peak_mean[j] = straightforward_trimmed_mean(position, j);
  }
}

// Mode2Setup serves here for its input record; the handle is not used. It has already simulated
// the capture, so the timed loop just looks it up.
void BM_Mode2Straightforward(benchmark::State& state) {
  const unsigned int bin_size = static_cast<unsigned int>(state.range(0));
  Mode2Setup setup(bin_size);
  Straightforward out;
  for (auto _ : state) {
    straightforward_mode2(*setup.input, capture(bin_size), out);
    benchmark::DoNotOptimize(out.raw_tof_avg.data());
  }
}

// The straightforward version computes the library's per-pixel distances and
// amplitudes, byte for byte.
bool straightforward_matches(unsigned int bin_size) {
  // A failed creation or process call also counts as no match. memcmp is stricter than comparing
  // floats, since 0.0 and -0.0 differ; peak_mean is not compared.
  Mode2Setup setup(bin_size);
  if (setup.handle == nullptr || Orvo_Calib_Process(setup.handle, setup.input.get()) != 0) {
    return false;
  }
  Straightforward out;
  straightforward_mode2(*setup.input, capture(bin_size), out);
  const Orvo_Calib_CrosstalkResult& entry = setup.entry(bin_size);
  return std::memcmp(out.raw_tof_avg.data(), entry.cg_raw_tof_avg, sizeof entry.cg_raw_tof_avg) == 0 &&
         std::memcmp(out.amp_avg.data(), entry.cg_amp_avg, sizeof entry.cg_amp_avg) == 0;
}

// The argument names become part of the run name, as in BM_Mode2Call/bin:250/path:2, and main
// looks medians up by that text. Renaming an argument here without changing main would empty the
// summary.
BENCHMARK(BM_Mode2Call)
    ->ArgNames({"bin", "path"})
    ->ArgsProduct({{250, 500}, {2, 1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_Mode2Straightforward)->ArgName("bin")->Arg(250)->Arg(500)
    ->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true);
// Without an argument name the key is plain BM_SmoothingStage/250, which is the form main asks
// for.
BENCHMARK(BM_SmoothingStage)->Arg(250)->Arg(500)->Unit(benchmark::kMicrosecond)
    ->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(BM_SmoothingMatrixFormulation)->Arg(250)->Arg(500)->Unit(benchmark::kMicrosecond)
    ->Repetitions(9)->ReportAggregatesOnly(true);

// The console output, plus the medians kept for the closing summary.
class MedianReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      // With nine repetitions the library reports mean, median and spread as separate aggregate
      // runs; the median is kept in the benchmark's own time unit, milliseconds or microseconds.
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median" && !run.error_occurred) {
        medians_[run.run_name.function_name + "/" + run.run_name.args] =
            run.GetAdjustedCPUTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // Returns 0 for a benchmark that was filtered out or skipped, which the summary takes as not
  // measured.
  double median(const std::string& name) const {
    const auto it = medians_.find(name);
    return it == medians_.end() ? 0.0 : it->second;
  }

 private:
  std::map<std::string, double> medians_;
};

}  // namespace

int main(int argc, char** argv) {
  // One OpenCV thread keeps the comparison on a single core, and the silent sink keeps log output
  // out of the tables.
  cv::setNumThreads(1);
  Orvo_Log_SetSink(quiet_sink, nullptr);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  std::printf("\nMode-2 call, CPU-time medians (ms), ratios against the current call (%s path):\n",
              orvo::kernels::name(orvo::kernels::active()));
  std::printf("  %-4s %10s %10s %10s %16s %10s %16s\n", "bin", "current", "portable", "previous",
              "straightforward", "prev/cur", "straightfwd/cur");
  // No path is forced any more, so active() names the one the library picks by itself; its enum
  // value is the path argument in the run names.
  const std::string current_path = std::to_string(static_cast<int>(orvo::kernels::active()));
  for (const char* bin : {"250", "500"}) {
    const std::string base = std::string("BM_Mode2Call/bin:") + bin + "/path:";
    const double current = reporter.median(base + current_path);
    const double portable = reporter.median(base + "1");
    const double previous = reporter.median(base + "0");
    const double plain = reporter.median(std::string("BM_Mode2Straightforward/bin:") + bin);
    // Without a median for the current path the ratios would divide by zero, so the row is left
    // out.
    if (current <= 0.0) continue;
    std::printf("  %-4s %10.3f %10.3f %10.3f %16.3f %9.2fx %15.1fx\n", bin, current, portable,
                previous, plain, previous / current, plain / current);
  }
  // This comparison runs whatever benchmarks were selected. Its outcome is printed but does not
  // change the exit status.
  for (unsigned int bin : {250u, 500u}) {
    std::printf("  %u ps: straightforward version gives the library's distances and amplitudes "
                "byte for byte: %s\n",
                bin, straightforward_matches(bin) ? "yes" : "NO");
  }
  std::printf("\nSmoothing of 1200 histograms of 108 bins, CPU-time medians (us):\n");
  for (const char* bin : {"250", "500"}) {
    const double stage = reporter.median(std::string("BM_SmoothingStage/") + bin);
    const double matrix = reporter.median(std::string("BM_SmoothingMatrixFormulation/") + bin);
    if (stage > 0.0 && matrix > 0.0) {
      std::printf("  %s ps: MA_Filter %.1f us, matrix formulation %.1f us, ratio %.0fx\n", bin,
                  stage, matrix, matrix / stage);
    }
  }
  benchmark::Shutdown();
  return 0;
}
