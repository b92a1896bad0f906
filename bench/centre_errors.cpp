// The detected circle centres against the simulator's truth: what the
// stereo diagnostics' centre model leaves. For a population of simulated
// modules (the coverage benchmark's: one module and noise per seed), every
// centre the stage detected is compared with the image of the circle's
// centre and with the model's prediction of what the detector measures (the
// centroid of the circle's image through the true lens, perspective and
// distortion). Per camera it prints the RMS of both differences, splits
// what is left after the model into a part common to every module (the
// same centre of the same board position: systematic) and the rest
// (random), compares the random part's per-view mean with what independent
// centres would give, and prints each view's systematic mean and radial
// trend (outward positive, pixels per pixel from the image centre).
// --flat-illumination renders the modules without the illumination's
// gradient and vignetting.
// Run on demand: bench_centre_errors [modules] [--flat-illumination]

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "quiet_output.h"
#include "stereo_population.h"

namespace {

using orvo_sim::BoardPose;
using orvo_sim::CameraModel;

// Area centroid of the circle's image through the camera's lens: its rim
// finely sampled on the board and projected, working pixels.
cv::Point2d blob_centroid(const CameraModel& camera, const BoardPose& pose, const cv::Point3d& c,
                          double radius) {
  constexpr int kRim = 256;
  std::vector<cv::Point2d> rim;
  for (int i = 0; i < kRim; ++i) {
    const double a = 2 * CV_PI * i / kRim;
    rim.push_back(camera.project_working(
        pose.rotation * cv::Vec3d(c.x + radius * std::cos(a), c.y + radius * std::sin(a), 0.0) +
        pose.translation));
  }
  double area = 0, mx = 0, my = 0;
  for (int i = 0; i < kRim; ++i) {
    const cv::Point2d p = rim[i], q = rim[(i + 1) % kRim];
    const double cross = p.x * q.y - q.x * p.y;
    area += cross;
    mx += (p.x + q.x) * cross;
    my += (p.y + q.y) * cross;
  }
  return {mx / (3 * area), my / (3 * area)};
}

struct Centre {
  cv::Point2d raw;       // detected - image of the circle's centre
  cv::Point2d residual;  // detected - modelled centroid
  cv::Point2d at;        // image of the circle's centre
};

double rms(double sum_of_squares, double count) { return std::sqrt(sum_of_squares / count); }

}  // namespace

int main(int argc, char** argv) {
  const int modules = argc > 1 ? std::max(1, std::atoi(argv[1])) : 40;
  const bool flat = argc > 2 && std::string(argv[2]) == "--flat-illumination";
  const std::string settings = ORVO_SOURCE_DIR "/config/settings.yaml";
  const orvo_sim::BoardGeometry board = orvo_sim::default_board(BoardPattern::kSymmetric);
  const std::vector<BoardPose> poses = orvo_sim::default_poses(board);
  const std::vector<cv::Point3d> circles = board.centres();
  const int views = static_cast<int>(poses.size());
  const int points = static_cast<int>(circles.size());

  // centres[camera][module][view * points + point]
  std::vector<std::vector<std::vector<Centre>>> centres(2);
  auto quiet = std::make_unique<QuietOutput>();
  for (int m = 0; m < modules; ++m) {
    const uint64_t seed = 1 + static_cast<uint64_t>(m);
    orvo_sim::StereoModule module = orvo_sim::varied_module(seed);
    if (flat) orvo_sim::flatten_illumination(module);
    const orvo_sim::StereoCapture capture = orvo_sim::simulate_stereo(module, board, poses, seed);
    const auto kept = orvo_sim::run_stereo(capture, settings);
    if (kept == nullptr) continue;
    for (int c = 0; c < 2; ++c) {
      const CameraModel& camera = c == 0 ? module.rgb : module.tof;
      std::vector<Centre> row;
      for (int v = 0; v < views; ++v) {
        const BoardPose pose = c == 0 ? poses[v] : module.tof_pose(poses[v]);
        const std::vector<cv::Point2d> truth = orvo_sim::project_centres(camera, board, pose);
        for (int i = 0; i < points; ++i) {
          const cv::Point2f& d = kept->cameras[c].points[v][i];
          const cv::Point2d detected(d.x, d.y);
          row.push_back({detected - truth[i],
                         detected - blob_centroid(camera, pose, circles[i], 0.5 * board.diameter),
                         truth[i]});
        }
      }
      centres[c].push_back(std::move(row));
    }
  }
  quiet.reset();

  std::printf("%d modules%s; per coordinate, working pixels\n",
              static_cast<int>(centres[0].size()), flat ? ", even illumination" : "");
  for (int c = 0; c < 2; ++c) {
    const auto& all = centres[c];
    const double count = static_cast<double>(all.size());
    if (all.empty()) continue;
    std::vector<cv::Point2d> systematic(views * points);
    for (const auto& row : all)
      for (size_t k = 0; k < row.size(); ++k) systematic[k] += row[k].residual * (1.0 / count);
    double raw = 0, residual = 0, sys = 0, random = 0, view_mean = 0;
    for (const auto& row : all) {
      for (int v = 0; v < views; ++v) {
        cv::Point2d mean(0, 0);
        for (int i = 0; i < points; ++i) {
          const Centre& e = row[v * points + i];
          raw += e.raw.dot(e.raw);
          residual += e.residual.dot(e.residual);
          const cv::Point2d r = e.residual - systematic[v * points + i];
          random += r.dot(r);
          mean += r * (1.0 / points);
        }
        view_mean += mean.dot(mean);
      }
    }
    for (const cv::Point2d& s : systematic) sys += s.dot(s);
    const double coordinates = 2.0 * count * views * points;
    std::printf("%s camera\n", c == 0 ? "RGB" : "IR");
    std::printf("  detected - image of the centre:    rms %.4f\n", rms(raw, coordinates));
    std::printf("  detected - modelled centroid:      rms %.4f (systematic %.4f, random %.4f)\n",
                rms(residual, coordinates), rms(sys, 2.0 * views * points),
                rms(random, coordinates));
    std::printf("  random part's mean over a view:    rms %.4f (independent centres: %.4f)\n",
                rms(view_mean, 2.0 * count * views),
                rms(random, coordinates) / std::sqrt(static_cast<double>(points)));
    for (int v = 0; v < views; ++v) {
      cv::Point2d mean(0, 0);
      double radial = 0, r2 = 0;
      for (int i = 0; i < points; ++i) {
        const cv::Point2d s = systematic[v * points + i];
        const cv::Point2d q = all[0][v * points + i].at - cv::Point2d(120, 90);
        mean += s * (1.0 / points);
        radial += s.dot(q);
        r2 += q.dot(q);
      }
      std::printf("  view %d: systematic mean (%+.4f, %+.4f), radial trend %+.5f\n", v, mean.x,
                  mean.y, radial / r2);
    }
  }
  return centres[0].empty() ? 1 : 0;
}
