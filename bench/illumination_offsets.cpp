// How much of the illumination's pull on the IR centres a measurement on the
// image itself accounts for, at the centres and in the calibrated values.
//
// Each module of the coverage population (one module and noise per seed) is
// rendered twice with the same noise: under its camera's light (gradient and
// vignetting) and with the paper equally bright everywhere. The stage runs
// on both. The illumination's true effect on a centre is the difference of
// the two detections; on a value, the difference of the two calibrations.
// Two measurements (illumination_replay.h) see only the lit images and the
// stage's calibration of them; both fit the paper's brightness over the
// board. The replay runs the IR detector's threshold stack around each
// circle with and without the field; the re-detection searches the whole
// image again with the field divided out. Their offsets, moved through the
// stage's estimator (value_shift), give the values' predicted shifts; the
// re-detection's also after smoothing them into one field over the image.
//
// Prints, for the IR centres and each measurement, the RMS of the true
// effect and of what the measurement leaves of it (all centres, and the part
// common to every module), the share of the true effect the measured
// offsets carry (their projection onto it), each view's radial trend
// (outwards positive, pixels per pixel from the image centre) and the
// measurement's median time per module, and how far the replay run on the
// lit images lies from the detector's own centres; then for each value of the ToF
// camera and of the pair's pose, the mean over the modules of the true
// shift and of each prediction, in the value's 1 sigma.
// Run on demand: bench_illumination_offsets [modules]

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "illumination_replay.h"
#include "quiet_output.h"
#include "stereo_population.h"

namespace {

double rms(double sum_of_squares, double count) { return std::sqrt(sum_of_squares / count); }

// One measurement's offsets and predictions over the population.
struct Measure {
  const char* name;
  std::vector<std::vector<cv::Point2d>> offsets;  // per module, view-major
  std::vector<std::vector<double>> predicted;     // per module, per reported value
  std::vector<double> ms;                         // time per module
};

template <typename Body>
double timed_ms(Body&& body) {
  const auto started = std::chrono::steady_clock::now();
  body();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int modules = argc > 1 ? std::max(1, std::atoi(argv[1])) : 40;
  const std::string settings = ORVO_SOURCE_DIR "/config/settings.yaml";
  const orvo_sim::BoardGeometry board = orvo_sim::default_board(BoardPattern::kSymmetric);
  const std::vector<orvo_sim::BoardPose> poses = orvo_sim::default_poses(board);
  const int views = static_cast<int>(poses.size());
  const int points = static_cast<int>(board.centres().size());
  const int first = orvo::stereo::kIntrinsicCount;  // ToF fx .. p2, then the pair's translation
  const std::vector<std::pair<int, const char*>> reported = {{first + 0, "tof fx"},
                                                             {first + 2, "tof cx"},
                                                             {first + 3, "tof cy"},
                                                             {first + 4, "tof k1"},
                                                             {first + 5, "tof k2"},
                                                             {first + 6, "tof p1"},
                                                             {first + 7, "tof p2"},
                                                             {orvo::stereo::kExtrinsicOffset + 3, "T x"},
                                                             {orvo::stereo::kExtrinsicOffset + 4, "T y"},
                                                             {orvo::stereo::kExtrinsicOffset + 5, "T z"}};

  std::vector<std::vector<cv::Point2d>> effect, at;  // per module: the light's true effect, where
  std::vector<std::vector<double>> true_shift, sigma;
  double replay_gap2 = 0, replay_gaps = 0;  // replay on the lit image - detected centre
  Measure measures[3] = {{"replay", {}, {}, {}}, {"re-detection", {}, {}, {}}, {"smoothed", {}, {}, {}}};
  auto quiet = std::make_unique<QuietOutput>();
  for (int m = 0; m < modules; ++m) {
    const uint64_t seed = 1 + static_cast<uint64_t>(m);
    const orvo_sim::StereoModule lit_module = orvo_sim::varied_module(seed);
    orvo_sim::StereoModule even_module = lit_module;
    orvo_sim::flatten_illumination(even_module);
    const orvo_sim::StereoCapture lit_capture = orvo_sim::simulate_stereo(lit_module, board, poses, seed);
    const orvo_sim::StereoCapture even_capture = orvo_sim::simulate_stereo(even_module, board, poses, seed);
    const auto lit = orvo_sim::run_stereo(lit_capture, settings);
    const auto even = orvo_sim::run_stereo(even_capture, settings);
    if (lit == nullptr || even == nullptr) continue;

    const orvo::CameraObservations& ir = lit->cameras[1];
    const std::vector<cv::Point3f>& object = lit->object;
    const double radius = lit->circle_radius;
    const std::vector<cv::Mat> working = illumination_replay::working_images(lit_capture.ir);
    std::vector<std::vector<cv::Point2d>> found[3];
    const double ms[2] = {
        timed_ms([&] { found[0] = illumination_replay::illumination_offsets(working, ir, object, radius); }),
        timed_ms([&] {
          found[1] = illumination_replay::redetected_offsets(working, ir, object, radius, BoardPattern::kSymmetric);
        })};
    if (found[0].size() != static_cast<size_t>(views) || found[1].size() != static_cast<size_t>(views)) continue;
    found[2] = illumination_replay::smoothed(found[1], ir);

    // How far the replay, run on the lit image, lies from the detector's own centres.
    {
      for (int v = 0; v < views; ++v) {
        const cv::Mat prepared = illumination_replay::prepared_ir(working[v]);
        const auto circles = illumination_replay::circle_images(object, radius, ir.rvecs[v], ir.tvecs[v],
                                                                ir.camera_matrix, ir.distortion);
        for (int i = 0; i < points; ++i) {
          const cv::Point2d detected(ir.points[v][i]);
          const illumination_replay::StackCentre replayed = illumination_replay::threshold_stack_centre(
              prepared, cv::Point(cvRound(detected.x), cvRound(detected.y)), circles[i]);
          if (replayed.thresholds == 0) continue;
          replay_gap2 += (replayed.centre - detected).dot(replayed.centre - detected);
          replay_gaps += 2;
        }
      }
    }
    std::vector<cv::Point2d> e, where;
    for (int v = 0; v < views; ++v) {
      for (int i = 0; i < points; ++i) {
        e.push_back(cv::Point2d(ir.points[v][i] - even->cameras[1].points[v][i]));
        where.push_back(cv::Point2d(ir.points[v][i]));
      }
    }
    effect.push_back(e);
    at.push_back(where);
    const std::vector<double> lit_values = orvo::stereo::calibrated_values(*lit);
    const std::vector<double> even_values = orvo::stereo::calibrated_values(*even);
    const orvo::stereo::Covariance covariance = orvo::stereo::joint_covariance(*lit).covariance;
    std::vector<double> t, s;
    for (const auto& [index, name] : reported) {
      t.push_back(lit_values[index] - even_values[index]);
      s.push_back(covariance.sd(index));
    }
    true_shift.push_back(t);
    sigma.push_back(s);
    for (int k = 0; k < 3; ++k) {
      const std::vector<double> predicted = illumination_replay::ir_value_shift(*lit, found[k]);
      std::vector<cv::Point2d> o;
      for (int v = 0; v < views; ++v) o.insert(o.end(), found[k][v].begin(), found[k][v].end());
      std::vector<double> p;
      for (const auto& [index, name] : reported) p.push_back(predicted[index]);
      measures[k].offsets.push_back(o);
      measures[k].predicted.push_back(p);
      measures[k].ms.push_back(ms[std::min(k, 1)]);
    }
  }
  quiet.reset();
  if (effect.empty()) return 1;

  const double count = static_cast<double>(effect.size());
  const size_t centres = effect[0].size();
  const cv::Point2d middle(0.5 * (orvo::stereo::kWorkWidth - 1), 0.5 * (orvo::stereo::kWorkHeight - 1));
  // The radial trend of a field of centre moves in one view.
  const auto trend = [&](const std::vector<cv::Point2d>& moves, int v) {
    double along = 0, r2 = 0;
    for (int i = 0; i < points; ++i) {
      const size_t k = static_cast<size_t>(v * points + i);
      const cv::Point2d q = at[0][k] - middle;
      along += moves[k].dot(q);
      r2 += q.dot(q);
    }
    return along / r2;
  };
  std::vector<cv::Point2d> common_effect(centres);
  double effect2 = 0;
  for (const auto& e : effect) {
    for (size_t k = 0; k < centres; ++k) {
      effect2 += e[k].dot(e[k]);
      common_effect[k] += e[k] * (1.0 / count);
    }
  }
  double common_effect2 = 0;
  for (const cv::Point2d& c : common_effect) common_effect2 += c.dot(c);
  std::printf(
      "%d modules, each under its light and under even light; IR centres, working pixels "
      "per coordinate\n",
      static_cast<int>(effect.size()));
  std::printf("  the light's effect (lit - even):  rms %.4f (common to every module %.4f); radial trend per view",
              rms(effect2, 2 * count * centres), rms(common_effect2, 2.0 * centres));
  for (int v = 0; v < views; ++v) std::printf(" %+.5f", trend(common_effect, v));
  std::printf("\n");
  for (Measure& measure : measures) {
    std::vector<cv::Point2d> common_left(centres);
    double left2 = 0, carried = 0;
    for (size_t m = 0; m < effect.size(); ++m) {
      for (size_t k = 0; k < centres; ++k) {
        const cv::Point2d left = effect[m][k] - measure.offsets[m][k];
        left2 += left.dot(left);
        carried += measure.offsets[m][k].dot(effect[m][k]);
        common_left[k] += left * (1.0 / count);
      }
    }
    double common_left2 = 0;
    for (const cv::Point2d& c : common_left) common_left2 += c.dot(c);
    std::nth_element(measure.ms.begin(), measure.ms.begin() + measure.ms.size() / 2, measure.ms.end());
    std::printf("  %-13s carries %.2f of it; leaves rms %.4f (common %.4f); radial trend left", measure.name,
                carried / effect2, rms(left2, 2 * count * centres), rms(common_left2, 2.0 * centres));
    for (int v = 0; v < views; ++v) std::printf(" %+.5f", trend(common_left, v));
    std::printf("; %.2f ms per module (median)\n", measure.ms[measure.ms.size() / 2]);
  }
  std::printf("  the replay on the lit images lies %.4f px (rms) from the detector's own centres\n",
              rms(replay_gap2, replay_gaps));
  std::printf("values: mean shift by the light over the modules, in the value's 1 sigma\n");
  std::printf("  %-8s %10s %10s %13s %10s\n", "value", "true", measures[0].name, measures[1].name, measures[2].name);
  for (size_t q = 0; q < reported.size(); ++q) {
    double mean[4] = {0, 0, 0, 0};
    for (size_t m = 0; m < true_shift.size(); ++m) {
      mean[0] += true_shift[m][q] / sigma[m][q] / count;
      for (int k = 0; k < 3; ++k) mean[1 + k] += measures[k].predicted[m][q] / sigma[m][q] / count;
    }
    std::printf("  %-8s %+10.2f %+10.2f %+13.2f %+10.2f\n", reported[q].second, mean[0], mean[1], mean[2], mean[3]);
  }
  return 0;
}
