// Benchmarks of the stereo stage on simulated captures of the default module:
// one mode-1 processing call (ten detections, three calibrations, storing),
// and its parts measured alone with the stage's own arguments: the board
// detection of one image per camera and pattern, the two calibrateCamera calls
// and the stereoCalibrate call. Run on demand; each benchmark repeats. The
// closing summary times the whole call and its parts again, interleaved in the
// same rounds, and sets the call's median against the sum of its parts'
// medians, so that the stage's own overhead over the OpenCV calls shows.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cfloat>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include <opencv2/calib3d.hpp>

#include <fcntl.h>
#include <unistd.h>

#include "board_sim.h"
#include "orvo_calib.hpp"
#include "orvo_host_log.h"
#include "quiet_output.h"

namespace {

// Nine repetitions, so the reported median is the fifth smallest sample.
constexpr int kRepetitions = 9;

// The log and the stage's standard-output diagnostics stay out of the
// benchmark's report while a benchmark runs.
using QuietScope = QuietOutput;

// The first call renders the captures of both patterns, whichever one was asked for, so it belongs
// before a timed loop. The returned images are shared by the whole program; code that hands one to
// the detector clones it first.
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

// The input structures come from calloc and must go back through free; the default deleter of
// unique_ptr would call delete on them.
struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};

// One Orvo_Calib_Process call in mode 1 on the symmetric board with the
// default settings (RGB 640 x 480 and IR 120 x 90 frames).
void BM_StereoProcessMode1(benchmark::State& state) {
  const orvo_sim::StereoCapture& images = capture(BoardPattern::kSymmetric);
  // calloc zeroes the whole structure, so every field not set below is 0 when the library reads
  // it.
  std::unique_ptr<Orvo_Calib_InputParams, FreeDeleter> input(
      static_cast<Orvo_Calib_InputParams*>(std::calloc(1, sizeof(Orvo_Calib_InputParams))));
  input->uInputDistanceNum = 1;
  std::snprintf(input->szSettingFile, sizeof input->szSettingFile, "%s",
                ORVO_SOURCE_DIR "/config/settings.yaml");
  input->uiCalibMode = ORVO_CALIB_DUAL_STEREO;
  orvo_sim::fill_stereo_slots(images, *input);

  // Lives until the function returns, so standard output is back in place before the benchmark
  // library prints this run's results.
  QuietScope quiet;
  Orvo_Calib_Handle* handle = nullptr;
  if (Orvo_Calib_Create(input.get(), nullptr, &handle) != 0) {
    state.SkipWithError("Orvo_Calib_Create failed");
    return;
  }
  // The handle is created once, outside the loop, so the figure covers repeated processing calls
  // on an existing handle and not its creation.
  for (auto _ : state) {
    if (Orvo_Calib_Process(handle, input.get()) != 0) {
      state.SkipWithError("the stereo stage failed");
      // Leaves the loop instead of the function, so the handle is still destroyed below.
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
    // clone makes a deep copy, so nothing the detector does to its argument can reach the shared
    // capture or the next iteration. The copy is made while the clock is paused.
    cv::Mat image = frames[next].clone();
    // Wraps round after the last pose. The iteration count is chosen by the library and need not
    // be a multiple of five: seven iterations use poses 0 and 1 twice and the others once.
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

// The stage's inputs to the three calibrations: the detected centres of the
// five symmetric-board pairs and the board's object points (50 mm spacing).
struct CalibrationInputs {
  // The three lists run in parallel: entry v of each belongs to image pair v, and within an entry,
  // point k must be the same circle on the board and in both images, as the OpenCV calibrations
  // expect.
  std::vector<std::vector<cv::Point3f>> object;
  std::vector<std::vector<cv::Point2f>> rgb;
  std::vector<std::vector<cv::Point2f>> tof;
  // False as soon as one detection fails. Callers must check it before calibrating, because
  // entries are added for failed pairs too.
  bool complete = true;
};

const CalibrationInputs& calibration_inputs() {
  static const CalibrationInputs inputs = [] {
    // Ends with this lambda and resets the log sink to null as it does, so the first call of
    // calibration_inputs() should not happen inside another quiet scope.
    QuietScope quiet;
    CalibrationInputs in;
    const orvo_sim::StereoCapture& images = capture(BoardPattern::kSymmetric);
    const cv::Size size = BoardPatternSize(BoardPattern::kSymmetric);
    std::vector<cv::Point3f> board;
    for (int r = 0; r < size.height; ++r) {
      for (int c = 0; c < size.width; ++c) {
        // The row number gives x and the column number gives y, on the plane z = 0: row 1, column
        // 2 becomes (50, 100, 0). The loops run row by row, and that order has to agree with the
        // order in which the detector returns its centres.
        board.emplace_back(static_cast<float>(r) * 50.0f, static_cast<float>(c) * 50.0f, 0.0f);
      }
    }
    for (size_t v = 0; v < images.rgb.size(); ++v) {
      std::vector<cv::Point2f> rgb;
      std::vector<cv::Point2f> tof;
      cv::Mat rgb_image = images.rgb[v].clone();
      cv::Mat tof_image = images.ir[v].clone();
      // The && chain skips all further detections after the first failure.
      in.complete = in.complete &&
                    DetectBoardCircles(rgb_image, CameraKind::kRgb, BoardPattern::kSymmetric, rgb) &&
                    DetectBoardCircles(tof_image, CameraKind::kTof, BoardPattern::kSymmetric, tof);
      in.object.push_back(board);
      in.rgb.push_back(rgb);
      in.tof.push_back(tof);
    }
    return in;
  }();
  return inputs;
}

// Both calibrations and the stereo call use this one image size, although the raw frames are 640 x
// 480 and 120 x 90, so the centres of both cameras have to be in its coordinates.
const cv::Size kWorkSize(240, 180);

// Starting matrix with the same focal length on both axes and the principal point in the middle of
// kWorkSize: 240 / 2 = 120 and 180 / 2 = 90.
cv::Mat initial_camera(double focal) {
  return (cv::Mat_<double>(3, 3) << focal, 0.0, 120.0, 0.0, focal, 90.0, 0.0, 0.0, 1.0);
}

// The solver stops at whichever limit it meets first, the iteration count or a change below
// epsilon. With DBL_EPSILON the count of 30 is in practice the usual limit; 1e-4 lets the stereo
// solver stop earlier than its 100.
cv::TermCriteria criteria(int count, double epsilon) {
  return cv::TermCriteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, count, epsilon);
}

// calibrateCamera as the stage calls it. Argument: 0 RGB, 1 ToF.
void BM_CalibrateCamera(benchmark::State& state) {
  const CalibrationInputs& in = calibration_inputs();
  if (!in.complete) {
    state.SkipWithError("grid not found");
    return;
  }
  const bool rgb = state.range(0) == 0;
  for (auto _ : state) {
    // Rebuilt in every iteration because calibrateCamera writes its result back into the matrix.
    // With the intrinsic guess flag, a reused matrix would start the next fit from the finished
    // solution and shorten the measured work.
    cv::Mat matrix = initial_camera(rgb ? 163.0 : 214.0);
    cv::Mat distortion;
    std::vector<cv::Mat> rvecs;
    std::vector<cv::Mat> tvecs;
    // For the ToF camera, the fixed aspect ratio holds fx / fy at the starting 214 / 214 = 1, so a
    // single focal length is fitted, and k3 stays at 0 because the distortion starts empty. The
    // RGB fit leaves all of these free.
    const int flags = rgb ? cv::CALIB_USE_INTRINSIC_GUESS
                          : cv::CALIB_USE_INTRINSIC_GUESS | cv::CALIB_FIX_ASPECT_RATIO |
                                cv::CALIB_FIX_K3;
    const double rms = cv::calibrateCamera(in.object, rgb ? in.rgb : in.tof, kWorkSize, matrix,
                                           distortion, rvecs, tvecs, flags,
                                           criteria(30, DBL_EPSILON));
    benchmark::DoNotOptimize(rms);
  }
}
BENCHMARK(BM_CalibrateCamera)
    ->ArgName("tof")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true);

// stereoCalibrate as the stage calls it, from both cameras calibrated once.
void BM_StereoCalibrate(benchmark::State& state) {
  const CalibrationInputs& in = calibration_inputs();
  if (!in.complete) {
    state.SkipWithError("grid not found");
    return;
  }
  cv::Mat rgb_matrix = initial_camera(163.0);
  cv::Mat tof_matrix = initial_camera(214.0);
  cv::Mat rgb_distortion;
  cv::Mat tof_distortion;
  std::vector<cv::Mat> rvecs;
  std::vector<cv::Mat> tvecs;
  // Both calibrations run once, before the timed loop. The second call overwrites rvecs and tvecs,
  // which is harmless since only the matrices and distortions are used afterwards.
  cv::calibrateCamera(in.object, in.rgb, kWorkSize, rgb_matrix, rgb_distortion, rvecs, tvecs,
                      cv::CALIB_USE_INTRINSIC_GUESS, criteria(30, DBL_EPSILON));
  cv::calibrateCamera(in.object, in.tof, kWorkSize, tof_matrix, tof_distortion, rvecs, tvecs,
                      cv::CALIB_USE_INTRINSIC_GUESS | cv::CALIB_FIX_ASPECT_RATIO | cv::CALIB_FIX_K3,
                      criteria(30, DBL_EPSILON));
  for (auto _ : state) {
    // Reset in every iteration: CALIB_USE_EXTRINSIC_GUESS reads rotation and translation as the
    // starting point, and the call overwrites them with its result. The camera matrices need no
    // reset because CALIB_FIX_INTRINSIC leaves them unchanged.
    cv::Mat rotation = cv::Mat::eye(3, 3, CV_64F);
    // The values pass through float first, so the solver starts from about 16.20000076 and not
    // from the double 16.2. Dropping the f suffix would change the starting point slightly.
    cv::Mat translation = (cv::Mat_<double>(3, 1) << static_cast<double>(16.2f),
                           static_cast<double>(-23.6f), 0.0);
    cv::Mat essential;
    cv::Mat fundamental;
    cv::Mat errors;
    const double rms = cv::stereoCalibrate(
        in.object, in.rgb, in.tof, rgb_matrix, rgb_distortion, tof_matrix, tof_distortion,
        kWorkSize, rotation, translation, essential, fundamental, errors,
        cv::CALIB_FIX_INTRINSIC | cv::CALIB_USE_EXTRINSIC_GUESS, criteria(100, 1e-4));
    benchmark::DoNotOptimize(rms);
  }
}
BENCHMARK(BM_StereoCalibrate)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true);

}  // namespace

// Thread CPU time in milliseconds.
double cpu_ms() {
  // This clock covers the calling thread only, so work handed to other threads would be missing
  // from the figures.
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) * 1e-6;
}

// Needs at least one value. With an odd count it returns the middle sample, the eighth of fifteen;
// with an even count, the upper of the two middle ones.
double median_of(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The whole call and its parts timed in the same rounds, one after the other,
// so that a shared machine's load weighs on all of them alike. Returns false
// when a part fails.
bool interleaved_breakdown(int rounds) {
  // Both are fetched before the quiet scope below is created. This keeps simulation and first
  // detection out of the rounds, and it lets the scope inside calibration_inputs() end first;
  // ending later, it would reset the log sink while the rounds still run.
  const CalibrationInputs& in = calibration_inputs();
  const orvo_sim::StereoCapture& images = capture(BoardPattern::kSymmetric);
  if (!in.complete) return false;
  std::unique_ptr<Orvo_Calib_InputParams, FreeDeleter> input(
      static_cast<Orvo_Calib_InputParams*>(std::calloc(1, sizeof(Orvo_Calib_InputParams))));
  input->uInputDistanceNum = 1;
  std::snprintf(input->szSettingFile, sizeof input->szSettingFile, "%s",
                ORVO_SOURCE_DIR "/config/settings.yaml");
  input->uiCalibMode = ORVO_CALIB_DUAL_STEREO;
  orvo_sim::fill_stereo_slots(images, *input);
  // Held by pointer so that it can be ended before the table is printed; on an early return the
  // pointer ends it.
  auto quiet = std::make_unique<QuietScope>();
  Orvo_Calib_Handle* handle = nullptr;
  if (Orvo_Calib_Create(input.get(), nullptr, &handle) != 0) return false;

  std::vector<double> whole, detect_rgb, detect_ir, calib_rgb, calib_tof, stereo;
  bool ok = true;
  for (int r = 0; r < rounds && ok; ++r) {
    double t = cpu_ms();
    ok = Orvo_Calib_Process(handle, input.get()) == 0;
    whole.push_back(cpu_ms() - t);

    // These add up all images of a round, so the medians below are medians of per-round sums. A
    // sum of 10 ms over five images prints as 2.00 per image.
    double rgb_ms = 0.0;
    double ir_ms = 0.0;
    std::vector<cv::Point2f> centres;
    for (size_t v = 0; v < images.rgb.size(); ++v) {
      cv::Mat rgb = images.rgb[v].clone();
      cv::Mat ir = images.ir[v].clone();
      t = cpu_ms();
      // After a failure the remaining detections are skipped and the times of the round mean
      // nothing, but the function then returns false without printing them.
      ok = ok && DetectBoardCircles(rgb, CameraKind::kRgb, BoardPattern::kSymmetric, centres);
      rgb_ms += cpu_ms() - t;
      t = cpu_ms();
      ok = ok && DetectBoardCircles(ir, CameraKind::kTof, BoardPattern::kSymmetric, centres);
      ir_ms += cpu_ms() - t;
    }
    detect_rgb.push_back(rgb_ms);
    detect_ir.push_back(ir_ms);

    cv::Mat rgb_matrix = initial_camera(163.0);
    cv::Mat tof_matrix = initial_camera(214.0);
    cv::Mat rgb_distortion;
    cv::Mat tof_distortion;
    std::vector<cv::Mat> rvecs;
    std::vector<cv::Mat> tvecs;
    t = cpu_ms();
    // Works on the cached centres in the inputs, not on those just detected, so each round solves
    // the same problem. The matrices it fills are the fixed intrinsics of the stereoCalibrate call
    // further down.
    cv::calibrateCamera(in.object, in.rgb, kWorkSize, rgb_matrix, rgb_distortion, rvecs, tvecs,
                        cv::CALIB_USE_INTRINSIC_GUESS, criteria(30, DBL_EPSILON));
    calib_rgb.push_back(cpu_ms() - t);
    t = cpu_ms();
    cv::calibrateCamera(in.object, in.tof, kWorkSize, tof_matrix, tof_distortion, rvecs, tvecs,
                        cv::CALIB_USE_INTRINSIC_GUESS | cv::CALIB_FIX_ASPECT_RATIO |
                            cv::CALIB_FIX_K3,
                        criteria(30, DBL_EPSILON));
    calib_tof.push_back(cpu_ms() - t);
    cv::Mat rotation = cv::Mat::eye(3, 3, CV_64F);
    cv::Mat translation = (cv::Mat_<double>(3, 1) << static_cast<double>(16.2f),
                           static_cast<double>(-23.6f), 0.0);
    cv::Mat essential;
    cv::Mat fundamental;
    cv::Mat errors;
    t = cpu_ms();
    cv::stereoCalibrate(in.object, in.rgb, in.tof, rgb_matrix, rgb_distortion, tof_matrix,
                        tof_distortion, kWorkSize, rotation, translation, essential, fundamental,
                        errors, cv::CALIB_FIX_INTRINSIC | cv::CALIB_USE_EXTRINSIC_GUESS,
                        criteria(100, 1e-4));
    stereo.push_back(cpu_ms() - t);
  }
  Orvo_Calib_Destory(handle);
  // Must come before the printf below, which would otherwise go to /dev/null. The handle is
  // destroyed first, so anything that prints stays out of the report.
  quiet.reset();
  if (!ok) return false;
  // A sum of medians, not the median of per-round sums, so the overhead is an estimate and noise
  // can even make it negative. A call of 100 ms with parts of 97 ms prints 3.00 ms and 3.0 %.
  const double parts = median_of(detect_rgb) + median_of(detect_ir) + median_of(calib_rgb) +
                       median_of(calib_tof) + median_of(stereo);
  const double call = median_of(whole);
  std::printf("\nMode-1 call and its parts, CPU-time medians of %d interleaved rounds (ms), "
              "symmetric board, one core:\n"
              "  detection, 5 RGB images  %7.2f   (%.2f per image)\n"
              "  detection, 5 IR images   %7.2f   (%.2f per image)\n"
              "  calibrateCamera RGB      %7.2f\n"
              "  calibrateCamera ToF      %7.2f\n"
              "  stereoCalibrate          %7.2f\n"
              "  sum of the parts         %7.2f\n"
              "  whole call               %7.2f   (overhead over the parts %.2f ms, %.1f %%)\n",
              rounds, median_of(detect_rgb), median_of(detect_rgb) / 5.0, median_of(detect_ir),
              median_of(detect_ir) / 5.0, median_of(calib_rgb), median_of(calib_tof),
              median_of(stereo), parts, call, call - parts, 100.0 * (call - parts) / call);
  return true;
}

int main(int argc, char** argv) {
  // Keeps OpenCV's work on the calling thread, the only one cpu_ms() measures, and makes the
  // figures one-core figures.
  cv::setNumThreads(1);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  if (!interleaved_breakdown(15)) std::fprintf(stderr, "the breakdown could not run\n");
  benchmark::Shutdown();
  return 0;
}
