// Does the stereo diagnostics' 1 sigma describe the stage's estimator itself?
// For each module of the coverage population (one module per seed), centres
// are made rather than detected: every circle centre's image through the
// module's true lenses plus independent Gaussian noise of a given sigma per
// camera, exactly what the sigma assumes. The stage's own calibration runs
// on them, and per value the normalised error z = (estimate - truth) / sigma
// is taken over every module and noise draw. With such centres every row
// should be nominal (68.3 % within 1 sigma, 95.4 % within 2, sd of z 1); a
// row that is not shows a fault of the linear model of the estimator, and
// what the rendered images show beyond this comes from the detected centres.
// Also per value: how much of the estimate's error the linear response to the
// centres' noise leaves (error - value_shift(noise), RMS over RMS error),
// which is how far the estimator is from linear at this noise.
// Run on demand:
//   bench_estimator_coverage [modules] [draws per module] [RGB noise px] [IR noise px]

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "quiet_output.h"
#include "stereo/pair_calibration.h"
#include "stereo_population.h"

int main(int argc, char** argv) {
  const int modules = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
  const int draws = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  // Defaults: the random part of the detected centres' errors on the rendered
  // images (bench_centre_errors).
  const double noise[2] = {argc > 3 ? std::atof(argv[3]) : 0.048, argc > 4 ? std::atof(argv[4]) : 0.016};
  const orvo_sim::BoardGeometry board = orvo_sim::default_board(BoardPattern::kSymmetric);
  const std::vector<orvo_sim::BoardPose> poses = orvo_sim::default_poses(board);
  const std::vector<cv::Point3f> object = orvo_sim::board_object(board);
  const std::vector<std::string> names = orvo_sim::coverage_quantities();
  const std::vector<int> index = orvo_sim::estimated_values();

  const size_t values = index.size();
  std::vector<double> sum(values), sum2(values), in1(values), in2(values), error2(values), left2(values);
  double samples = 0;
  auto quiet = std::make_unique<QuietOutput>();
  for (int m = 0; m < modules; ++m) {
    const uint64_t seed = 1 + static_cast<uint64_t>(m);
    const orvo_sim::StereoModule module = orvo_sim::varied_module(seed);
    const std::vector<double> truth = orvo_sim::truth_values(module);
    for (int d = 0; d < draws; ++d) {
      std::mt19937_64 random(seed * 7919u + static_cast<uint64_t>(d) * 1000003u);
      std::normal_distribution<double> gauss(0.0, 1.0);
      std::vector<std::vector<cv::Point2f>> centres[2];
      orvo::stereo::CentreShifts drawn;
      for (const orvo_sim::BoardPose& pose : poses) {
        for (int c = 0; c < 2; ++c) {
          const std::vector<cv::Point2d> image = c == 0
                                                     ? orvo_sim::project_centres(module.rgb, board, pose)
                                                     : orvo_sim::project_centres(module.tof, board, module.tof_pose(pose));
          std::vector<cv::Point2f> view;
          std::vector<cv::Point2d> moves;
          for (const cv::Point2d& p : image) {
            const cv::Point2f noisy(static_cast<float>(p.x + noise[c] * gauss(random)),
                                    static_cast<float>(p.y + noise[c] * gauss(random)));
            view.push_back(noisy);
            moves.push_back(cv::Point2d(noisy) - p);
          }
          centres[c].push_back(view);
          drawn[c].push_back(moves);
        }
      }
      const orvo::stereo::PairCalibration pair = orvo::stereo::calibrate_pair(object, centres[0], centres[1]);
      const orvo::StereoObservations& kept = pair.observations;
      const orvo::stereo::JointSolution joint = orvo::stereo::joint_covariance(kept);
      if (!joint.covariance.ok) continue;
      const std::vector<double> estimate = orvo::stereo::calibrated_values(kept);
      const std::vector<double> linear = orvo::stereo::value_shift(kept, drawn);
      for (size_t q = 0; q < values; ++q) {
        const int i = index[q];
        const double error = estimate[i] - truth[i];
        const double z = error / joint.covariance.sd(i);
        sum[q] += z;
        sum2[q] += z * z;
        in1[q] += std::fabs(z) <= 1.0;
        in2[q] += std::fabs(z) <= 2.0;
        error2[q] += error * error;
        left2[q] += (error - linear[i]) * (error - linear[i]);
      }
      ++samples;
    }
  }
  quiet.reset();
  if (samples == 0) return 1;

  std::printf("%.0f calibrations (%d modules x %d noise draws) of made centres: image of each circle "
              "centre + Gaussian noise of %.3g px (RGB), %.3g px (IR)\n",
              samples, modules, draws, noise[0], noise[1]);
  std::printf("nominal: 68.3 %% within 1 sigma (95 %% band +- %.1f), 95.4 %% within 2 sigma (+- %.1f), "
              "sd of z 1 (+- %.2f)\n",
              91.2 / std::sqrt(samples), 41.1 / std::sqrt(samples), 1.96 / std::sqrt(2 * samples));
  std::printf("%-8s %7s %6s %6s %6s | %s\n", "value", "mean z", "sd z", "<=1s%", "<=2s%",
              "error the linear response leaves");
  for (size_t q = 0; q < values; ++q) {
    const double mean = sum[q] / samples;
    const double sd = std::sqrt(std::max(0.0, sum2[q] / samples - mean * mean));
    std::printf("%-8s %7.2f %6.2f %6.1f %6.1f | %.3f\n", names[q].c_str(), mean, sd, 100 * in1[q] / samples,
                100 * in2[q] / samples, error2[q] > 0 ? std::sqrt(left2[q] / error2[q]) : 0.0);
  }
  return 0;
}
