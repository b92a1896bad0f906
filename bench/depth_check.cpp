// Depth-check benchmarks, run side by side in one process on one core:
// - one mode-3 processing call on ten simulated 40 x 30 depth frames at 60 cm
//   (frame selection, the three measurements, the acceptance check; the log is
//   formatted as usual and dropped by a silent sink), on every kernel path:
//   the current loops (fast: AVX2 with inlined fused multiply-adds where the
//   processor has them; portable: the baseline instruction set) and the
//   previous loops kept as the reference path;
// - a straightforward scalar implementation of the three measurements (pixel
//   by pixel through cv::Mat::at, the plane's normal equations by index
//   division), which must give the same six figures.
// Prints the medians and their ratios.

#include <benchmark/benchmark.h>

#include <Eigen/Dense>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "depth_sim.h"
#include "kernels/kernel_path.h"
#include "orvo_calib.hpp"
#include "orvo_host_log.h"

namespace {

using orvo::kernels::Path;

void silent(int, const char*, const char*, void*) {}

// Rendered on the first call and then shared by the library's input record and the straightforward
// version, so both measure the same frames; nothing may write to them between runs.
orvo_sim::DepthSeries& series() {
  static orvo_sim::DepthSeries s = [] {
    orvo_sim::DepthSceneSpec scene;
    // The same 600 is the reference distance in the last line of straightforward_depth, so the two
    // have to change together.
    scene.distance_mm = 600.0;
    scene.tilt_x_deg = 5.0;
    scene.noise_sigma_mm = 1.5;
    return orvo_sim::render_depth_series(scene, 10);
  }();
  return s;
}

// Owns the input record and the library handle for one run. A null handle after construction means
// creation failed, and callers test for it before processing. The destructor's body destroys the
// handle while the input record is still alive, since members are released after it.
struct DepthSetup {
  std::unique_ptr<Orvo_Calib_InputParams> input = orvo_sim::make_input_record();
  Orvo_Calib_Handle* handle = nullptr;

  DepthSetup() {
    input->uInputDistanceNum = 1;
    std::strncpy(input->szSettingFile, ORVO_SOURCE_DIR "/config/settings.yaml",
                 sizeof input->szSettingFile - 1);
    if (Orvo_Calib_Create(input.get(), nullptr, &handle) != 0) {
      handle = nullptr;
      return;
    }
    // The camera goes into the handle's output record, so this has to follow a successful create.
    // straightforward_depth default-constructs the same camera; different intrinsics would break
    // the byte comparison.
    orvo_sim::store_tof_camera(handle->pstOutputParams[0], orvo_sim::ToFCamera{});
    orvo_sim::fill_depth_capture(*input, series(), orvo_sim::DepthCaptureSpec{});
  }
  ~DepthSetup() {
    if (handle != nullptr) Orvo_Calib_Destory(handle);
  }
};

// Argument: kernel path (0 reference, 1 portable, 2 fast).
void BM_DepthCheckProcess(benchmark::State& state) {
  const Path path = static_cast<Path>(state.range(0));
  if (!orvo::kernels::force(path)) {
    state.SkipWithError("this processor has no separate fast path");
    return;
  }
  DepthSetup setup;
  if (setup.handle == nullptr) {
    state.SkipWithError("Orvo_Calib_Create failed");
    // The forced path outlives this function, so it is cleared here as well as after the loop;
    // main asks for the active path once the benchmarks are over.
    orvo::kernels::clear_forced();
    return;
  }
  for (auto _ : state) {
    const int status = Orvo_Calib_Process(setup.handle, setup.input.get());
    benchmark::DoNotOptimize(status);
    if (status != 0) state.SkipWithError("depth check did not pass");
  }
  orvo::kernels::clear_forced();
}

// ---- The straightforward scalar implementation -----------------------------

struct Window {
  int col_lo, col_hi, row_lo, row_hi;
};

// Bounds of the centred window whose sides are r times the image's; the casts truncate. For 40 x
// 30 and r = 0.5 the columns are 10 to 30, and the rows 7.5 and 22.5 become 7 and 22.
Window window_of(int w, int h, float r) {
  return {static_cast<int>((1.0f - r) * static_cast<float>(w) * 0.5f),
          static_cast<int>((1.0f + r) * static_cast<float>(w) * 0.5f),
          static_cast<int>((1.0f - r) * static_cast<float>(h) * 0.5f),
          static_cast<int>((1.0f + r) * static_cast<float>(h) * 0.5f)};
}

// The six figures of the depth-check result entry.
void straightforward_depth(const orvo_sim::DepthSeries& s, float* figures) {
  const int w = s.width;
  const int h = s.height;
  const float ratio = 0.5f;
  const double threshold = 10.0;
  const orvo_sim::ToFCamera camera;
  const float fx = camera.depth_fx();
  const float fy = camera.depth_fy();
  const float cx = camera.depth_cx();
  const float cy = camera.depth_cy();
  const Window win = window_of(w, h, ratio);
  // Counts both end bounds as inside: 21 columns by 16 rows, 336 pixels, in the example of
  // window_of. The residual loop further down leaves the upper bounds out.
  const auto closed = [&](int i, int k) {
    return i >= win.row_lo && i <= win.row_hi && k >= win.col_lo && k <= win.col_hi;
  };
  std::vector<cv::Mat> frames;
  // The matrices wrap the series' own memory without copying it; the const_cast only satisfies the
  // constructor, and the frames are read, not written.
  for (const auto& f : s.frames) frames.emplace_back(h, w, CV_16UC1, const_cast<uint16_t*>(f.data()));

  // Multi-frame precision.
  cv::Mat sum = cv::Mat::zeros(h, w, CV_32F);
  cv::Mat count = cv::Mat::zeros(h, w, CV_32F);
  for (const cv::Mat& f : frames) {
    for (int i = 0; i < h; ++i) {
      for (int k = 0; k < w; ++k) {
        const float v = f.at<uint16_t>(i, k);
        // Readings above 5000 are left out of both the sum and the count, while a zero reading
        // takes part like any other value.
        if (v > 5000.0f) continue;
        count.at<float>(i, k) += 1.0f;
        sum.at<float>(i, k) += v;
      }
    }
  }
  cv::Mat squared = cv::Mat::zeros(h, w, CV_32F);
  float max_deviation = 0.0f;
  for (const cv::Mat& f : frames) {
    for (int i = 0; i < h; ++i) {
      for (int k = 0; k < w; ++k) {
        const float v = f.at<uint16_t>(i, k);
        if (v > 5000.0f) continue;
        const float n = count.at<float>(i, k);
        const float mean = n == 0.0f ? 0.0f : sum.at<float>(i, k) / n;
        const float d = v - mean;
        // The fused form rounds once where a separate multiply and add would round twice, which
        // could change the last bits that the byte comparison looks at.
        squared.at<float>(i, k) = std::fma(d, d, squared.at<float>(i, k));
        if (closed(i, k) && std::fabs(d) > max_deviation) max_deviation = std::fabs(d);
      }
    }
  }
  float std_sum = 0.0f;
  int pixels = 0;
  for (int i = 0; i < h; ++i) {
    for (int k = 0; k < w; ++k) {
      if (!closed(i, k)) continue;
      // Divides by the number of frames, not by the pixel's own count. The first figure is then
      // the mean of these spreads over the inclusive window.
      std_sum += std::sqrt(squared.at<float>(i, k) / static_cast<float>(frames.size()));
      ++pixels;
    }
  }
  figures[0] = std_sum / static_cast<float>(pixels);
  figures[1] = max_deviation;

  // Back-projection of the first frame.
  cv::Mat depth;
  frames[0].convertTo(depth, CV_32F);
  Eigen::MatrixXd points = Eigen::MatrixXd::Zero(w * h, 3);
  // Next free row of points. Pixels without depth take no row, so row and pixel index agree only
  // up to the first such pixel, and the rows left at the end stay zero.
  int n = 0;
  float window_sum = 0.0f;
  int window_count = 0;
  for (int i = 0; i < h; ++i) {
    for (int k = 0; k < w; ++k) {
      const float d = depth.at<float>(i, k);
      if (!(d > 0.0f)) continue;
      points(n, 0) = d * (static_cast<float>(k) - cx) / fx;
      // Image rows grow downwards, so cy - i makes y point up: a pixel above the principal point
      // gets a positive y.
      points(n, 1) = d * (cy - static_cast<float>(i)) / fy;
      points(n, 2) = d;
      ++n;
      if (d <= 5000.0f && closed(i, k)) {
        window_sum += d;
        ++window_count;
      }
    }
  }

  // Plane fit over the point rows.
  Eigen::MatrixXd m = Eigen::MatrixXd::Zero(3, 3);
  Eigen::VectorXd q = Eigen::VectorXd::Zero(3);
  int used = 0;
  for (int k = 0; k < w * h; ++k) {
    if (!closed(k / w, k % w)) continue;
    const float z = static_cast<float>(points(k, 2));
    if (!(z >= 0.0f && z <= 5000.0f)) continue;
    const float x = static_cast<float>(points(k, 0));
    const float y = static_cast<float>(points(k, 1));
    // The squares are multiplied in double, but the mixed products below are multiplied in float
    // and then widened. Making them uniform could alter the last bits of the plane.
    m(0, 0) += static_cast<double>(x) * x;
    m(0, 1) += static_cast<double>(x * y);
    m(0, 2) += x;
    m(1, 1) += static_cast<double>(y) * y;
    m(1, 2) += y;
    q(0) += static_cast<double>(x * z);
    q(1) += static_cast<double>(y * z);
    q(2) += z;
    ++used;
  }
  // Only the upper triangle was summed; the matrix is symmetric, so the rest is copied. The last
  // diagonal element is the sum of 1 over the points used. The solution holds a, b and c of z = a
  // x + b y + c.
  m(1, 0) = m(0, 1);
  m(2, 0) = m(0, 2);
  m(2, 1) = m(1, 2);
  m(2, 2) = used;
  const Eigen::VectorXd plane = Eigen::ColPivHouseholderQR<Eigen::MatrixXd>(m).solve(q);
  float sum_squares = 0.0f;
  int inliers = 0;
  double max_residual = 0.0;
  for (int k = 0; k < w * h; ++k) {
    const float z = static_cast<float>(points(k, 2));
    const int i = k / w;
    const int c = k % w;
    // Here the upper bounds are excluded, so the example window has 20 x 15 = 300 rows to test,
    // against 336 in the fit.
    if (z > 5000.0f || i < win.row_lo || i >= win.row_hi || c < win.col_lo || c >= win.col_hi) {
      continue;
    }
    const float x = static_cast<float>(points(k, 0));
    const float y = static_cast<float>(points(k, 1));
    // The residual is measured along the depth axis, not perpendicular to the plane. The plane's
    // value is computed in double and rounded to float before z is subtracted.
    const float e = static_cast<float>(plane(2) + (plane(0) * x + plane(1) * y)) - z;
    const float r = std::fabs(e);
    if (static_cast<double>(r) <= threshold) {
      ++inliers;
      sum_squares += e * e;
    }
    // Stands outside the threshold test, so a point more than 10 off the plane still sets the
    // maximum although it is left out of the RMS.
    if (r > max_residual) max_residual = r;
  }
  figures[2] = std::sqrt(sum_squares / static_cast<float>(inliers));
  figures[3] = static_cast<float>(max_residual);

  // Absolute depth.
  figures[4] = window_sum / static_cast<float>(window_count);
  figures[5] = std::fabs(figures[4] - 600.0f);
}

void BM_DepthStraightforward(benchmark::State& state) {
  float figures[6];
  for (auto _ : state) {
    straightforward_depth(series(), figures);
    benchmark::DoNotOptimize(figures);
  }
}

// Runs the library once on whichever path is active by default and compares bit patterns, so a
// difference in the last bit, or between 0 and -0, counts as a mismatch.
bool straightforward_matches() {
  DepthSetup setup;
  if (setup.handle == nullptr || Orvo_Calib_Process(setup.handle, setup.input.get()) != 0) {
    return false;
  }
  float figures[6];
  straightforward_depth(series(), figures);
  const Orvo_Calib_DepthCheckResult& r = setup.handle->pstOutputParams[0].tDepth_check_result[1];
  // The order has to follow figures[0] to figures[5].
  const float library[6] = {r.MultiFrame_Precision, r.dualframe_Maxerratio, r.Plan_Precision,
                            r.Plan_Max_Erration,    r.Absolute_depth,       r.Absolute_depth_erratio};
  return std::memcmp(figures, library, sizeof figures) == 0;
}

// In a full run these come first, so their setup has already rendered the series when the
// straightforward version is timed.
BENCHMARK(BM_DepthCheckProcess)
    ->ArgName("path")
    ->Arg(2)
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(15)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_DepthStraightforward)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(15)
    ->ReportAggregatesOnly(true);

// The console output, plus the CPU-time medians kept for the summary.
class MedianReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median" && !run.error_occurred) {
        // The key is the function name, a slash and the arguments, such as
        // "BM_DepthCheckProcess/path:2". A benchmark without arguments keeps the bare slash at the
        // end, which is why main looks up "BM_DepthStraightforward/".
        medians_[run.run_name.function_name + "/" + run.run_name.args] = run.GetAdjustedCPUTime();
      }
    }
    // The base class still prints the runs; without this call the console table would be lost.
    ConsoleReporter::ReportRuns(runs);
  }
  double median(const std::string& name) const {
    const auto it = medians_.find(name);
    // Zero stands for a benchmark that was filtered out or skipped.
    return it == medians_.end() ? 0.0 : it->second;
  }

 private:
  std::map<std::string, double> medians_;
};

}  // namespace

int main(int argc, char** argv) {
  Orvo_Log_SetSink(&silent, nullptr);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // No path is forced any more at this point, so this is the processor's default path and selects
  // which of the medians counts as current.
  const std::string current_path = std::to_string(static_cast<int>(orvo::kernels::active()));
  const double current = reporter.median("BM_DepthCheckProcess/path:" + current_path);
  const double portable = reporter.median("BM_DepthCheckProcess/path:1");
  const double previous = reporter.median("BM_DepthCheckProcess/path:0");
  const double plain = reporter.median("BM_DepthStraightforward/");
  // Without a current median the ratios would divide by zero, so the table is dropped; the byte
  // comparison below runs regardless, and its outcome does not affect the exit code.
  if (current > 0.0) {
    std::printf("\nMode-3 call, CPU-time medians (us), ratios against the current call (%s path):\n",
                orvo::kernels::name(orvo::kernels::active()));
    std::printf("  current %.1f   portable %.1f   previous %.1f   straightforward %.1f\n", current,
                portable, previous, plain);
    std::printf("  previous/current %.2fx   straightforward/current %.2fx\n", previous / current,
                plain / current);
  }
  std::printf("  straightforward version gives the library's six figures byte for byte: %s\n",
              straightforward_matches() ? "yes" : "NO");
  benchmark::Shutdown();
  Orvo_Log_SetSink(nullptr, nullptr);
  return 0;
}
