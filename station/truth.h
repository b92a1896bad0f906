// The ground truth of a simulated capture set (truth.yaml beside the
// manifests): the camera parameters the board images were rendered with, in
// the units the library reports (pixels of the 240 x 180 working image, the
// board spacing's length unit), and the scene of each ToF capture. station
// compares its stereo results with it when the file is present.
#pragma once

#include <array>
#include <string>

#include <nlohmann/json.hpp>

namespace orvo_tool {

struct CameraTruth {
  double fx = 0, fy = 0, cx = 0, cy = 0;
  std::array<double, 5> distortion{};  // k1, k2, p1, p2, k3
};

struct Truth {
  long long seed = 0;
  CameraTruth rgb;
  CameraTruth ir;
  std::array<double, 9> rotation{};     // RGB -> IR, row-major
  std::array<double, 3> translation{};  // RGB -> IR
  nlohmann::json scenes = nlohmann::json::object();  // what else the simulator chose
};

// Tolerances within which station calls the simulated truth recovered: those
// the stereo stage meets on simulated captures (the translation error comes
// from the detector's centre bias on tilted boards, a few tenths of a mm).
constexpr double kTruthFocalPercent = 1.0;
constexpr double kTruthPrincipalPx = 1.0;
constexpr double kTruthRotationDeg = 0.3;
constexpr double kTruthTranslationMm = 1.5;

void write_truth(const Truth& truth, const std::string& path);
// Throws InputError when the file cannot be read.
Truth read_truth(const std::string& path);

// Errors of the stereo figures of a step (as in report.json) against the
// truth, with "pass" and a one-line "summary".
nlohmann::json compare_with_truth(const Truth& truth, const nlohmann::json& stereo_figures);

}  // namespace orvo_tool
