// Simulated stereo captures for the stereo tests: the default module seen on
// the default board poses of each pattern (rendered once per process), the
// settings that select the pattern, and a handle with an input record whose
// stereo slots point at a capture.
#pragma once

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "board_sim.h"
#include "common/settings_fixture.h"
#include "orvo_calib.hpp"

namespace stereo_test {

// One simulated capture with its truth.
struct SimulatedRun {
  orvo_sim::StereoModule module;
  orvo_sim::BoardGeometry board;
  std::vector<orvo_sim::BoardPose> poses;
  orvo_sim::StereoCapture capture;
};

// The default module on the default poses of a pattern, seed 1. Tests that
// change images work on a copy of the capture.
inline const SimulatedRun& simulated(BoardPattern pattern) {
  static const auto make = [](BoardPattern p) {
    auto run = std::make_unique<SimulatedRun>();
    run->module = orvo_sim::default_module();
    run->board = orvo_sim::default_board(p);
    run->poses = orvo_sim::default_poses(run->board);
    run->capture = orvo_sim::simulate_stereo(run->module, run->board, run->poses, 1);
    return run;
  };
  if (pattern == BoardPattern::kSymmetric) {
    static const std::unique_ptr<SimulatedRun> symmetric = make(BoardPattern::kSymmetric);
    return *symmetric;
  }
  static const std::unique_ptr<SimulatedRun> asymmetric = make(BoardPattern::kAsymmetric);
  return *asymmetric;
}

// A deep copy of a capture (the images are cloned).
inline orvo_sim::StereoCapture copy_capture(const orvo_sim::StereoCapture& capture) {
  orvo_sim::StereoCapture out;
  for (const cv::Mat& m : capture.rgb) out.rgb.push_back(m.clone());
  for (const cv::Mat& m : capture.ir) out.ir.push_back(m.clone());
  return out;
}

// The default settings with QV_CalibChart_Pattern set to the given value and
// further overrides.
inline std::string stereo_settings(int chart_pattern,
                                   std::vector<orvo_test::KeyOverride> overrides = {}) {
  if (chart_pattern == 1 && overrides.empty()) return orvo_test::default_settings_path();
  overrides.push_back({"QV_CalibChart_Pattern", std::to_string(chart_pattern)});
  std::string name = "stereo_pattern_" + std::to_string(chart_pattern);
  for (const auto& o : overrides) name += "_" + o.first;
  return orvo_test::write_settings(name + ".yaml", overrides);
}

// A live handle and a mode-1 input record; Destory at the end.
class StereoHandle {
 public:
  explicit StereoHandle(const std::string& settings_path)
      : input_(orvo_test::make_input(settings_path)) {
    EXPECT_EQ(Orvo_Calib_Create(input_.get(), nullptr, &handle_), 0);
    input_->uiCalibMode = ORVO_CALIB_DUAL_STEREO;
  }
  ~StereoHandle() { Orvo_Calib_Destory(handle_); }
  StereoHandle(const StereoHandle&) = delete;
  StereoHandle& operator=(const StereoHandle&) = delete;

  Orvo_Calib_Handle* handle() const { return handle_; }
  Orvo_Calib_InputParams* input() const { return input_.get(); }
  Orvo_Calib_OutputParams& record() const { return handle_->pstOutputParams[0]; }

  // Points the stereo slots at capture (which must outlive the runs).
  void use(const orvo_sim::StereoCapture& capture) { orvo_sim::fill_stereo_slots(capture, *input_); }

 private:
  orvo_test::InputPtr input_;
  Orvo_Calib_Handle* handle_ = nullptr;
};

// Byte copy of a result record, to show that a call left it alone.
inline std::vector<unsigned char> record_bytes(const Orvo_Calib_OutputParams& record) {
  const auto* p = reinterpret_cast<const unsigned char*>(&record);
  return std::vector<unsigned char>(p, p + sizeof record);
}

}  // namespace stereo_test
