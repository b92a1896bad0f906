// Simulator benchmarks, the previous renderers (sim/reference_sim.h) and the
// current ones side by side in one process, on one core: the whole simulated
// module that `orvo-calib simulate` and the Python package's simulate_module
// render for the default settings (five RGB/IR board pairs, fifty raw
// histogram frames of each bin size, the near and far depth series, without
// writing files), and each of its parts alone. Every repetition also checks
// that both give the same bytes. Prints CPU-time medians and their ratios.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "board_sim.h"
#include "depth_sim.h"
#include "histogram_sim.h"
#include "orvo/settings.h"
#include "orvo_host_log.h"
#include "reference_sim.h"
#include "simulated_module.h"

namespace {

// Seven repetitions give seven samples per benchmark, so the reported median is the fourth
// smallest.
constexpr int kRepetitions = 7;
// Goes into the scene construction and straight into render_board in BM_BoardImage. Both renderers
// must be given the same seed, since the comparisons allow no difference at all.
constexpr uint64_t kSeed = 1;

// Builds the scenes on the first call and keeps them for the life of the process, so both
// renderers work from identical inputs. A negative result from GetSetting ends the program with
// exit code 1, because no benchmark can run without the scenes.
const orvo_tool::ModuleScenes& scenes() {
  static const orvo_tool::ModuleScenes module = [] {
    const std::string path = ORVO_SOURCE_DIR "/config/settings.yaml";
    Settings settings;
    if (GetSetting(settings, path) < 0) {
      std::fprintf(stderr, "%s: the settings are rejected\n", path.c_str());
      std::exit(1);
    }
    return orvo_tool::simulated_module_scenes(settings, path, kSeed);
  }();
  return module;
}

// The values double as the first benchmark argument: state.range(0) is cast straight to this type.
// They also end up in the run names, so current:0 is the previous renderer, and renumbering them
// would swap the columns of the closing table.
enum class Renderer { kPrevious = 0, kCurrent = 1 };

orvo_sim::StereoCapture stereo(Renderer renderer) {
  const orvo_tool::StereoScene& s = scenes().stereo;
  return renderer == Renderer::kPrevious
             ? orvo_sim::reference::simulate_stereo(s.module, s.board, s.poses, s.seed)
             : orvo_sim::simulate_stereo(s.module, s.board, s.poses, s.seed);
}

// Selects one crosstalk scene by its position; index must be below the number of crosstalk scenes.
orvo_sim::HistogramCapture histograms(Renderer renderer, size_t index) {
  const orvo_sim::HistogramSimConfig& config = scenes().crosstalk[index].config;
  return renderer == Renderer::kPrevious ? orvo_sim::reference::simulate_histograms(config)
                                         : orvo_sim::simulate_histograms(config);
}

// The depth series have one renderer (a few thousand Gaussian draws); they
// count in the module's time all the same.
std::vector<orvo_sim::DepthSeries> depth() {
  std::vector<orvo_sim::DepthSeries> series;
  for (const orvo_tool::DepthScene& scene : scenes().depth) {
    series.push_back(orvo_sim::render_depth_series(scene.setup, scene.frames));
  }
  return series;
}

struct Module {
  orvo_sim::StereoCapture stereo;
  std::vector<orvo_sim::HistogramCapture> crosstalk;
  std::vector<orvo_sim::DepthSeries> depth;
};

// Crosstalk captures are stored in scene order, so entry i of two modules comes from the same
// scene and can be compared directly. The depth part costs both renderers the same and pulls their
// ratio towards 1: with 100 ms against 50 ms of rendering and 10 ms of depth, the module shows 110
// / 60 = 1.83x instead of 2x.
Module module(Renderer renderer) {
  Module m;
  m.stereo = stereo(renderer);
  for (size_t i = 0; i < scenes().crosstalk.size(); ++i) m.crosstalk.push_back(histograms(renderer, i));
  m.depth = depth();
  return m;
}

// Size and type are tested before cv::norm, which needs two arrays of matching shape and type.
// NORM_INF gives the largest absolute difference, so a single pixel value off by 1 yields 1 and
// the answer is false.
bool same(const std::vector<cv::Mat>& a, const std::vector<cv::Mat>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].size() != b[i].size() || a[i].type() != b[i].type() || cv::norm(a[i], b[i], cv::NORM_INF) != 0.0) {
      return false;
    }
  }
  return true;
}

bool same(const orvo_sim::StereoCapture& a, const orvo_sim::StereoCapture& b) {
  return same(a.rgb, b.rgb) && same(a.ir, b.ir);
}

// Exact comparison with no tolerance, for the distance as well as the frames.
bool same(const orvo_sim::HistogramCapture& a, const orvo_sim::HistogramCapture& b) {
  return a.frames == b.frames && a.distance_mm == b.distance_mm;
}

// The renders of the previous renderer, made once, that every repetition of
// the current one is compared with.
const Module& previous_module() {
  // The first call renders a whole module, so callers keep it out of the measured time: BM_Module
  // calls it before its loop, while BM_Stereo and BM_Histograms call it between PauseTiming and
  // ResumeTiming.
  static const Module m = module(Renderer::kPrevious);
  return m;
}

// For current:0 the previous renderer is compared with its own earlier render, which checks that
// it repeats itself. For current:1 the comparison is between the two renderers.
void BM_Module(benchmark::State& state) {
  const Renderer renderer = static_cast<Renderer>(state.range(0));
  const Module& previous = previous_module();
  for (auto _ : state) {
    const Module m = module(renderer);
    state.PauseTiming();
    bool equal = same(m.stereo, previous.stereo);
    // Depth is left out of the comparison because both modules get it from the same function.
    for (size_t i = 0; i < m.crosstalk.size(); ++i) equal = equal && same(m.crosstalk[i], previous.crosstalk[i]);
    state.ResumeTiming();
    if (!equal) {
      // SkipWithError only marks the run as failed; the break is what leaves the loop.
      state.SkipWithError("the renders differ from the previous renderer's");
      break;
    }
  }
}
// One iteration per repetition makes each sample exactly one full render. The argument name
// becomes part of the run name, as in BM_Module/current:1, which main uses to look up the median.
BENCHMARK(BM_Module)->ArgName("current")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)
    ->Iterations(1)->Repetitions(kRepetitions)->ReportAggregatesOnly(true);

void BM_Stereo(benchmark::State& state) {
  const Renderer renderer = static_cast<Renderer>(state.range(0));
  for (auto _ : state) {
    const orvo_sim::StereoCapture capture = stereo(renderer);
    state.PauseTiming();
    const bool equal = same(capture, previous_module().stereo);
    state.ResumeTiming();
    if (!equal) {
      state.SkipWithError("the renders differ from the previous renderer's");
      break;
    }
  }
}
BENCHMARK(BM_Stereo)->ArgName("current")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)
    ->Iterations(1)->Repetitions(kRepetitions)->ReportAggregatesOnly(true);

// One board image alone (the first pose's RGB or IR image), with the sample
// rays of its camera, as render_board makes them.
void BM_BoardImage(benchmark::State& state) {
  const Renderer renderer = static_cast<Renderer>(state.range(0));
  const bool ir = state.range(1) != 0;
  const orvo_tool::StereoScene& s = scenes().stereo;
  const orvo_sim::CameraModel& camera = ir ? s.module.tof : s.module.rgb;
  const orvo_sim::ImageLook& look = ir ? s.module.ir_look : s.module.rgb_look;
  // The scene's pose is used as it stands for the RGB camera; the IR image needs the pose that
  // tof_pose derives from it.
  const orvo_sim::BoardPose pose = ir ? s.module.tof_pose(s.poses[0]) : s.poses[0];
  // Rendered once, before the timed loop. It uses kSeed directly and not the scene's own seed, so
  // the reference is made here instead of being taken from previous_module().
  const cv::Mat expected = orvo_sim::reference::render_board(camera, look, s.board, pose, kSeed);
  for (auto _ : state) {
    const cv::Mat image = renderer == Renderer::kPrevious
                              ? orvo_sim::reference::render_board(camera, look, s.board, pose, kSeed)
                              : orvo_sim::render_board(camera, look, s.board, pose, kSeed);
    state.PauseTiming();
    const bool equal = same(std::vector<cv::Mat>{image}, std::vector<cv::Mat>{expected});
    state.ResumeTiming();
    if (!equal) {
      state.SkipWithError("the image differs from the previous renderer's");
      break;
    }
  }
}
BENCHMARK(BM_BoardImage)->ArgNames({"current", "ir"})->Args({0, 0})->Args({1, 0})->Args({0, 1})->Args({1, 1})
    ->Unit(benchmark::kMillisecond)->Repetitions(kRepetitions)->ReportAggregatesOnly(true);

void BM_Histograms(benchmark::State& state) {
  const Renderer renderer = static_cast<Renderer>(state.range(0));
  // The bin500 argument is used directly as the scene index. The table in main labels index 0 as
  // 250 ps and index 1 as 500 ps, so the order of the crosstalk scenes matters.
  const size_t index = static_cast<size_t>(state.range(1));
  for (auto _ : state) {
    const orvo_sim::HistogramCapture capture = histograms(renderer, index);
    state.PauseTiming();
    const bool equal = same(capture, previous_module().crosstalk[index]);
    state.ResumeTiming();
    if (!equal) {
      state.SkipWithError("the frames differ from the previous renderer's");
      break;
    }
  }
}
BENCHMARK(BM_Histograms)->ArgNames({"current", "bin500"})->Args({0, 0})->Args({1, 0})->Args({0, 1})->Args({1, 1})
    ->Unit(benchmark::kMillisecond)->Repetitions(kRepetitions)->ReportAggregatesOnly(true);

void BM_DepthSeries(benchmark::State& state) {
  // DoNotOptimize keeps the compiler from dropping a result that nothing reads.
  for (auto _ : state) benchmark::DoNotOptimize(depth());
}
BENCHMARK(BM_DepthSeries)->Unit(benchmark::kMillisecond)->Repetitions(kRepetitions)->ReportAggregatesOnly(true);

// Counts only the calling thread, so time spent waiting for the core is left out, but so is work
// done on other threads. For example, 2 s and 500000000 ns give 2500 ms.
double thread_cpu_ms() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec * 1e-6;
}

// Sorts its own copy, so the caller's samples keep their round order. An even count gives the
// upper of the two middle values: four samples give the third smallest. An empty list gives 0.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

// The whole module again, previous and current renderer one after the other
// in each of `rounds` rounds (which one comes first alternates), so that both
// meet the same load of a shared machine; the median of the rounds' ratios is
// the figure to quote.
void interleaved_module(int rounds) {
  std::vector<double> previous, current, ratio;
  bool equal = true;
  for (int r = 0; r < rounds; ++r) {
    // Fresh for each round, so the timed assignment has no earlier render to release.
    Module a, b;
    const auto timed = [](Renderer renderer, Module* out) {
      const double t0 = thread_cpu_ms();
      *out = module(renderer);
      return thread_cpu_ms() - t0;
    };
    double previous_ms, current_ms;
    if (r % 2 == 0) {
      previous_ms = timed(Renderer::kPrevious, &a);
      current_ms = timed(Renderer::kCurrent, &b);
    } else {
      current_ms = timed(Renderer::kCurrent, &b);
      previous_ms = timed(Renderer::kPrevious, &a);
    }
    previous.push_back(previous_ms);
    current.push_back(current_ms);
    // The ratio is taken within a round, where both renderers met similar load. Rounds of 100/50,
    // 300/100 and 120/40 ms give ratios 2, 3 and 3, median 3, whereas dividing the medians would
    // give 120 / 50 = 2.4.
    ratio.push_back(previous_ms / current_ms);
    equal = equal && same(a.stereo, b.stereo);
    for (size_t i = 0; i < a.crosstalk.size(); ++i) equal = equal && same(a.crosstalk[i], b.crosstalk[i]);
  }
  std::printf("\nWhole module, interleaved in %d rounds (thread CPU time): previous %.1f ms, current %.1f ms, "
              "median ratio %.2fx (rounds from %.2fx to %.2fx); same bytes: %s\n",
              rounds, median(previous), median(current), median(ratio),
              *std::min_element(ratio.begin(), ratio.end()), *std::max_element(ratio.begin(), ratio.end()),
              equal ? "yes" : "NO");
}

// The console output, plus the medians kept for the closing summary.
class MedianReporter : public benchmark::ConsoleReporter {
 public:
  // Picks out what the summary needs, then passes the runs on to the base class, without which
  // nothing would reach the console.
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median" && !run.error_occurred) {
        // The key is the function name, a slash and the arguments; iteration and repetition counts
        // are separate fields and stay out of it. The time is in the benchmark's own unit,
        // milliseconds for those registered here.
        medians_[run.run_name.function_name + "/" + run.run_name.args] = run.GetAdjustedCPUTime();
      }
      if (run.error_occurred) failed_ = true;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  double median(const std::string& name) const {
    const auto it = medians_.find(name);
    // A name with no stored median gives 0.0, which main takes as a sign to leave the row out.
    return it == medians_.end() ? 0.0 : it->second;
  }
  bool failed() const { return failed_; }

 private:
  std::map<std::string, double> medians_;
  bool failed_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  cv::setNumThreads(1);
  Orvo_Log_SetSink([](int, const char*, const char*, void*) {}, nullptr);
  // Initialize removes the flags it knows from argv, so whatever is left afterwards is
  // unrecognised and ends the program.
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  struct Row {
    const char* what;
    // Both strings must match the reporter's keys exactly. After a change to a benchmark's name,
    // argument names or argument order, the lookup finds nothing and the row disappears without a
    // message.
    std::string previous, current;
  };
  const Row rows[] = {
      {"whole module (no files)", "BM_Module/current:0", "BM_Module/current:1"},
      {"stereo: 5 RGB + 5 IR images", "BM_Stereo/current:0", "BM_Stereo/current:1"},
      {"one RGB image 640 x 480", "BM_BoardImage/current:0/ir:0", "BM_BoardImage/current:1/ir:0"},
      {"one IR image 120 x 90", "BM_BoardImage/current:0/ir:1", "BM_BoardImage/current:1/ir:1"},
      {"crosstalk 250 ps: 50 frames", "BM_Histograms/current:0/bin500:0", "BM_Histograms/current:1/bin500:0"},
      {"crosstalk 500 ps: 50 frames", "BM_Histograms/current:0/bin500:1", "BM_Histograms/current:1/bin500:1"},
  };
  std::printf("\nSimulator, seed %llu, default settings: CPU-time medians (ms) of %d repetitions\n",
              static_cast<unsigned long long>(kSeed), kRepetitions);
  std::printf("  %-30s %10s %10s %8s\n", "part", "previous", "current", "ratio");
  for (const Row& row : rows) {
    const double previous = reporter.median(row.previous);
    const double current = reporter.median(row.current);
    // Happens when a benchmark was filtered out on the command line; it also keeps the division
    // below away from zero.
    if (previous <= 0.0 || current <= 0.0) continue;
    std::printf("  %-30s %10.1f %10.1f %7.2fx\n", row.what, previous, current, previous / current);
  }
  // The benchmark has no arguments, so its key ends right after the slash.
  const double depth_ms = reporter.median("BM_DepthSeries/");
  if (depth_ms > 0.0) std::printf("  %-30s %10.1f %10.1f (one renderer)\n", "depth: near and far series", depth_ms, depth_ms);
  std::printf("  current renders equal the previous renderer's byte for byte: %s\n",
              reporter.failed() ? "NO (see the errors above)" : "yes (every run above compared)");
  interleaved_module(15);
  benchmark::Shutdown();
  return reporter.failed() ? 1 : 0;
}
