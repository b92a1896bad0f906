// How much of the illumination's pull on the IR centres a measurement on the
// image itself accounts for, at the centres and in the calibrated values.
//
// Each module of the coverage population (one module and noise per seed) is
// rendered twice with the same noise: under its camera's light (gradient and
// vignetting) and with the paper equally bright everywhere. The stage runs
// on both. The illumination's true effect on a centre is the difference of
// the two detections; on a value, the difference of the two calibrations.
// The measurement (illumination_replay.h) sees only the lit images and the
// stage's calibration of them: the paper's brightness fitted over the board,
// the IR detector's threshold stack replayed around each circle with and
// without it. Its offsets, moved through the stage's estimator
// (value_shift), give the values' predicted shift.
//
// Prints, for the IR centres, the RMS of the true effect and of what the
// measurement leaves of it (all centres, and the part common to every
// module), the share of the true effect the measurement's offsets carry
// (their projection onto it) and each view's radial trend (outwards
// positive, pixels per pixel from the image centre); then for each value of
// the ToF camera and of the pair's pose, the mean over the modules of the
// true shift, of the predicted shift and of their difference, in the
// value's 1 sigma. Also the measurement's median time per module.
// Run on demand: bench_illumination_offsets [modules]

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "illumination_replay.h"
#include "quiet_output.h"
#include "stereo_population.h"

namespace {

struct Run {
  bool ok = false;
  std::shared_ptr<const orvo::StereoObservations> kept;
  std::vector<double> values;  // calibrated values, joint order
  std::vector<double> sigma;   // their 1 sigma
};

Run calibrate(const orvo_sim::StereoCapture& capture, const std::string& settings) {
  Run out;
  const orvo_sim::StereoInput input = orvo_sim::stereo_input(capture, settings);
  Orvo_Calib_Handle* handle = nullptr;
  if (Orvo_Calib_Create(input.get(), nullptr, &handle) != 0) return out;
  out.ok = Orvo_Calib_Process(handle, input.get()) == 0;
  out.kept = handle->pSetting->m_stereoObservations;
  Orvo_Calib_Destory(handle);
  if (!out.ok || out.kept == nullptr) return Run();
  out.values = orvo::stereo::calibrated_values(*out.kept);
  const orvo::stereo::JointSolution joint = orvo::stereo::joint_covariance(*out.kept);
  for (int i = 0; i < orvo::stereo::kCalibratedCount; ++i) out.sigma.push_back(joint.covariance.sd(i));
  return out;
}

double rms(double sum_of_squares, double count) { return std::sqrt(sum_of_squares / count); }

}  // namespace

int main(int argc, char** argv) {
  const int modules = argc > 1 ? std::max(1, std::atoi(argv[1])) : 40;
  const std::string settings = ORVO_SOURCE_DIR "/config/settings.yaml";
  const orvo_sim::BoardGeometry board = orvo_sim::default_board(BoardPattern::kSymmetric);
  const std::vector<orvo_sim::BoardPose> poses = orvo_sim::default_poses(board);
  const int views = static_cast<int>(poses.size());
  const int points = static_cast<int>(board.centres().size());
  const int first = orvo::stereo::kIntrinsicCount;  // ToF fx .. k2, then the pair's pose
  const std::vector<std::pair<int, const char*>> reported = {
      {first + 0, "tof fx"}, {first + 2, "tof cx"},  {first + 3, "tof cy"},
      {first + 4, "tof k1"}, {first + 5, "tof k2"},  {first + 6, "tof p1"},
      {first + 7, "tof p2"}, {orvo::stereo::kExtrinsicOffset + 3, "T x"},
      {orvo::stereo::kExtrinsicOffset + 4, "T y"}, {orvo::stereo::kExtrinsicOffset + 5, "T z"}};

  // Per module: true and measured offsets of every IR centre, view-major.
  std::vector<std::vector<cv::Point2d>> effect, measured;
  std::vector<std::vector<cv::Point2d>> at;  // where each centre is
  std::vector<std::vector<double>> true_shift, predicted_shift, sigma;
  std::vector<double> replay_ms;  // the measurement's time per module
  auto quiet = std::make_unique<QuietOutput>();
  for (int m = 0; m < modules; ++m) {
    const uint64_t seed = 1 + static_cast<uint64_t>(m);
    const orvo_sim::StereoModule lit_module = orvo_sim::varied_module(seed);
    orvo_sim::StereoModule even_module = lit_module;
    orvo_sim::flatten_illumination(even_module);
    const orvo_sim::StereoCapture lit_capture = orvo_sim::simulate_stereo(lit_module, board, poses, seed);
    const orvo_sim::StereoCapture even_capture = orvo_sim::simulate_stereo(even_module, board, poses, seed);
    const Run lit = calibrate(lit_capture, settings);
    const Run even = calibrate(even_capture, settings);
    if (!lit.ok || !even.ok) continue;

    const orvo::CameraObservations& ir = lit.kept->cameras[1];
    std::vector<cv::Mat> working;
    for (const cv::Mat& image : lit_capture.ir) {
      cv::Mat w;
      cv::resize(image, w, cv::Size(orvo::stereo::kWorkWidth, orvo::stereo::kWorkHeight), 0, 0,
                 cv::INTER_LINEAR);
      working.push_back(w);
    }
    const auto started = std::chrono::steady_clock::now();
    const auto offsets =
        illumination_replay::illumination_offsets(working, ir, lit.kept->object, lit.kept->circle_radius);
    replay_ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
    if (offsets.size() != static_cast<size_t>(views)) continue;
    std::vector<cv::Point2d> e, o, where;
    orvo::stereo::CentreShifts shifts;
    shifts[0].assign(views, std::vector<cv::Point2d>(points, cv::Point2d(0, 0)));
    shifts[1] = offsets;
    for (int v = 0; v < views; ++v) {
      for (int i = 0; i < points; ++i) {
        e.push_back(cv::Point2d(ir.points[v][i] - even.kept->cameras[1].points[v][i]));
        o.push_back(offsets[v][i]);
        where.push_back(cv::Point2d(ir.points[v][i]));
      }
    }
    effect.push_back(e);
    measured.push_back(o);
    at.push_back(where);
    const std::vector<double> predicted = orvo::stereo::value_shift(*lit.kept, shifts);
    std::vector<double> t, p, s;
    for (const auto& [index, name] : reported) {
      t.push_back(lit.values[index] - even.values[index]);
      p.push_back(predicted[index]);
      s.push_back(lit.sigma[index]);
    }
    true_shift.push_back(t);
    predicted_shift.push_back(p);
    sigma.push_back(s);
  }
  quiet.reset();
  if (effect.empty()) return 1;

  const double count = static_cast<double>(effect.size());
  const size_t centres = effect[0].size();
  double effect2 = 0, left2 = 0, carried = 0;
  std::vector<cv::Point2d> common_effect(centres), common_left(centres);
  for (size_t m = 0; m < effect.size(); ++m) {
    for (size_t k = 0; k < centres; ++k) {
      const cv::Point2d left = effect[m][k] - measured[m][k];
      effect2 += effect[m][k].dot(effect[m][k]);
      left2 += left.dot(left);
      carried += measured[m][k].dot(effect[m][k]);
      common_effect[k] += effect[m][k] * (1.0 / count);
      common_left[k] += left * (1.0 / count);
    }
  }
  double common_effect2 = 0, common_left2 = 0;
  for (size_t k = 0; k < centres; ++k) {
    common_effect2 += common_effect[k].dot(common_effect[k]);
    common_left2 += common_left[k].dot(common_left[k]);
  }
  std::printf("%d modules, each under its light and under even light; IR centres, working pixels "
              "per coordinate\n",
              static_cast<int>(effect.size()));
  std::printf("  the light's effect (lit - even):   rms %.4f (common to every module %.4f)\n",
              rms(effect2, 2 * count * centres), rms(common_effect2, 2.0 * centres));
  std::printf("  left after the measured offsets:   rms %.4f (common to every module %.4f)\n",
              rms(left2, 2 * count * centres), rms(common_left2, 2.0 * centres));
  std::printf("  share of the effect they carry:    %.2f\n", carried / effect2);
  std::nth_element(replay_ms.begin(), replay_ms.begin() + replay_ms.size() / 2, replay_ms.end());
  std::printf("  the measurement's time per module: %.2f ms (median)\n", replay_ms[replay_ms.size() / 2]);
  for (int v = 0; v < views; ++v) {
    double trend[2] = {0, 0}, r2 = 0;
    for (int i = 0; i < points; ++i) {
      const size_t k = static_cast<size_t>(v * points + i);
      const cv::Point2d q = at[0][k] - cv::Point2d(0.5 * (orvo::stereo::kWorkWidth - 1),
                                                   0.5 * (orvo::stereo::kWorkHeight - 1));
      trend[0] += common_effect[k].dot(q);
      trend[1] += common_left[k].dot(q);
      r2 += q.dot(q);
    }
    std::printf("  view %d: radial trend of the effect %+.5f, left %+.5f\n", v, trend[0] / r2, trend[1] / r2);
  }
  std::printf("values: mean over the modules, in the value's 1 sigma\n");
  std::printf("  %-8s %12s %12s %12s\n", "value", "true shift", "predicted", "difference");
  for (size_t q = 0; q < reported.size(); ++q) {
    double t = 0, p = 0;
    for (size_t m = 0; m < true_shift.size(); ++m) {
      t += true_shift[m][q] / sigma[m][q] / count;
      p += predicted_shift[m][q] / sigma[m][q] / count;
    }
    std::printf("  %-8s %+12.2f %+12.2f %+12.2f\n", reported[q].second, t, p, t - p);
  }
  return 0;
}
