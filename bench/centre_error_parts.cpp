// Which part of the detected centres' errors the stereo diagnostics' sigma
// does not describe. Each module of the coverage population (one module per
// seed) is rendered twice, with two noises, and detected by the stage. A
// centre's error (detected minus the image of the circle's centre) is split
// into the part common to every module (the mean over the modules at that
// view and point: what the modelled bias is for), the module's own part
// (what the module and its poses make the detector do, whatever the noise)
// and the noise's part. Half the difference of the two renders, times
// sqrt 2, is the noise's part with one render's spread; the mean of the two
// minus the common part, times sqrt 2, is the module's part (times sqrt 2)
// with that noise on top. Their RMS give the module's own part's RMS.
//
// Then the stage's own calibration runs on made centres: the image of each
// circle's centre plus the common part plus one part (or both, as detected),
// and each value's normalised error is taken against the calibration of the
// image plus the common part alone, with the sigma the diagnostics give for
// those centres. A part whose sd of z is 1 is one the sigma describes.
// Prints per camera the RMS of the error and of its module's and noise's
// parts, then per value the sd of z and the share within 1 sigma with the
// error as detected, with the module's part (as above) and with the noise's
// part.
// Run on demand: bench_centre_error_parts [modules]

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "quiet_output.h"
#include "stereo/pair_calibration.h"
#include "stereo_population.h"

namespace {

// Per camera, view and point, working pixels.
using Field = std::array<std::vector<std::vector<cv::Point2d>>, 2>;

Field zeros(int views, int points) {
  Field out;
  for (auto& camera : out) camera.assign(views, std::vector<cv::Point2d>(points, cv::Point2d(0, 0)));
  return out;
}

// Detected centres minus the images of the circles' centres; empty when the
// stage failed.
Field detection_errors(const orvo_sim::StereoCapture& capture, const Field& images, const std::string& settings) {
  const auto kept = orvo_sim::run_stereo(capture, settings);
  if (kept == nullptr) return {};
  Field out = images;
  for (int c = 0; c < 2; ++c) {
    for (size_t v = 0; v < images[c].size(); ++v) {
      for (size_t i = 0; i < images[c][v].size(); ++i) {
        out[c][v][i] = cv::Point2d(kept->cameras[c].points[v][i]) - images[c][v][i];
      }
    }
  }
  return out;
}

std::vector<std::vector<cv::Point2f>> made(const std::vector<std::vector<cv::Point2d>>& base,
                                           const std::vector<std::vector<cv::Point2d>>& part) {
  std::vector<std::vector<cv::Point2f>> out;
  for (size_t v = 0; v < base.size(); ++v) {
    std::vector<cv::Point2f> view;
    for (size_t i = 0; i < base[v].size(); ++i) view.emplace_back(base[v][i] + part[v][i]);
    out.push_back(view);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const int modules = argc > 1 ? std::max(2, std::atoi(argv[1])) : 200;
  const std::string settings = ORVO_SOURCE_DIR "/config/settings.yaml";
  const orvo_sim::BoardGeometry board = orvo_sim::default_board(BoardPattern::kSymmetric);
  const std::vector<orvo_sim::BoardPose> poses = orvo_sim::default_poses(board);
  const int views = static_cast<int>(poses.size());
  const int points = static_cast<int>(board.centres().size());
  const std::vector<cv::Point3f> object = orvo_sim::board_object(board);
  std::vector<Field> images, first, second;
  auto quiet = std::make_unique<QuietOutput>();
  for (int m = 0; m < modules; ++m) {
    const uint64_t seed = 1 + static_cast<uint64_t>(m);
    const orvo_sim::StereoModule module = orvo_sim::varied_module(seed);
    Field image = zeros(views, points);
    for (int v = 0; v < views; ++v) {
      image[0][v] = orvo_sim::project_centres(module.rgb, board, poses[v]);
      image[1][v] = orvo_sim::project_centres(module.tof, board, module.tof_pose(poses[v]));
    }
    const Field a = detection_errors(orvo_sim::simulate_stereo(module, board, poses, seed), image, settings);
    const Field b =
        detection_errors(orvo_sim::simulate_stereo(module, board, poses, seed + 1000000u), image, settings);
    if (a[0].empty() || b[0].empty()) continue;
    images.push_back(image);
    first.push_back(a);
    second.push_back(b);
  }
  const int count = static_cast<int>(images.size());
  if (count < 2) return 1;

  Field common = zeros(views, points);
  for (int m = 0; m < count; ++m) {
    for (int c = 0; c < 2; ++c) {
      for (int v = 0; v < views; ++v) {
        for (int i = 0; i < points; ++i) {
          common[c][v][i] += (first[m][c][v][i] + second[m][c][v][i]) * (0.5 / count);
        }
      }
    }
  }

  const char* part_names[3] = {"as detected", "module's part", "noise's part"};
  const std::vector<std::string> names = orvo_sim::coverage_quantities();
  const std::vector<int> index = orvo_sim::estimated_values();
  std::vector<std::array<double, 3>> sum(index.size()), sum2(index.size()), in1(index.size());
  double rms2[3][2] = {{0, 0}, {0, 0}, {0, 0}};
  int calibrated = 0;
  for (int m = 0; m < count; ++m) {
    Field parts[3] = {zeros(views, points), zeros(views, points), zeros(views, points)};
    Field base = zeros(views, points);
    for (int c = 0; c < 2; ++c) {
      for (int v = 0; v < views; ++v) {
        for (int i = 0; i < points; ++i) {
          const cv::Point2d a = first[m][c][v][i], b = second[m][c][v][i];
          base[c][v][i] = images[m][c][v][i] + common[c][v][i];
          parts[0][c][v][i] = a - common[c][v][i];
          parts[1][c][v][i] = ((a + b) * 0.5 - common[c][v][i]) * std::sqrt(2.0);
          parts[2][c][v][i] = (a - b) * (1.0 / std::sqrt(2.0));
          for (int p = 0; p < 3; ++p) rms2[p][c] += parts[p][c][v][i].dot(parts[p][c][v][i]);
        }
      }
    }
    const Field none = zeros(views, points);
    const std::vector<double> reference = orvo::stereo::calibrated_values(
        orvo::stereo::calibrate_pair(object, made(base[0], none[0]), made(base[1], none[1])).observations);
    for (int p = 0; p < 3; ++p) {
      const orvo::StereoObservations kept =
          orvo::stereo::calibrate_pair(object, made(base[0], parts[p][0]), made(base[1], parts[p][1])).observations;
      const orvo::stereo::JointSolution joint = orvo::stereo::joint_covariance(kept);
      if (!joint.covariance.ok) continue;
      const std::vector<double> estimate = orvo::stereo::calibrated_values(kept);
      for (size_t q = 0; q < index.size(); ++q) {
        const double z = (estimate[index[q]] - reference[index[q]]) / joint.covariance.sd(index[q]);
        sum[q][p] += z;
        sum2[q][p] += z * z;
        in1[q][p] += std::fabs(z) <= 1.0;
      }
    }
    ++calibrated;
  }
  quiet.reset();

  const double coordinates = 2.0 * count * views * points;
  std::printf("%d modules, each rendered with two noises; centre errors per coordinate, working pixels\n", count);
  for (int c = 0; c < 2; ++c) {
    const double detected = rms2[0][c] / coordinates, module2 = rms2[1][c] / coordinates, noise2 = rms2[2][c] / coordinates;
    std::printf("  %s: %.4f about the common part: the module's own %.4f, the noise's %.4f (rms)\n",
                c == 0 ? "RGB" : "IR ", std::sqrt(detected), std::sqrt(std::max(0.0, 0.5 * (module2 - noise2))),
                std::sqrt(noise2));
  }
  std::printf("values: sd of z and share within 1 sigma, made centres = image + common part + ...\n");
  std::printf("  %-8s", "value");
  for (const char* p : part_names) std::printf(" | %-16s", p);
  std::printf("\n");
  for (size_t q = 0; q < index.size(); ++q) {
    std::printf("  %-8s", names[q].c_str());
    for (int p = 0; p < 3; ++p) {
      const double mean = sum[q][p] / calibrated;
      const double sd = std::sqrt(std::max(0.0, sum2[q][p] / calibrated - mean * mean));
      std::printf(" | sd %4.2f %5.1f %%  ", sd, 100.0 * in1[q][p] / calibrated);
    }
    std::printf("\n");
  }
  return 0;
}
