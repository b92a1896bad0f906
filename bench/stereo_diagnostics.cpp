// What the stereo diagnostics cost next to the stereo call they describe:
// rounds of one mode-1 Orvo_Calib_Process call on the default module
// (symmetric board) followed by one Orvo_Calib_GetStereoDiagnostics call
// (per-view errors, the joint covariance and the registration maps at both
// distances), both timed in the same round. Prints both medians and their
// ratio. Run on demand: bench_stereo_diagnostics [rounds]
//
// The target: asking for the diagnostics takes at most 10 % of the stereo
// call's time.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "board_sim.h"
#include "orvo_calib.hpp"
#include "quiet_output.h"

namespace {

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 21;
  const orvo_sim::BoardGeometry board = orvo_sim::default_board(BoardPattern::kSymmetric);
  const orvo_sim::StereoCapture images = orvo_sim::simulate_stereo(
      orvo_sim::default_module(), board, orvo_sim::default_poses(board), 1);
  std::unique_ptr<Orvo_Calib_InputParams, FreeDeleter> input(
      static_cast<Orvo_Calib_InputParams*>(std::calloc(1, sizeof(Orvo_Calib_InputParams))));
  input->uInputDistanceNum = 1;
  std::snprintf(input->szSettingFile, sizeof input->szSettingFile, "%s",
                ORVO_SOURCE_DIR "/config/settings.yaml");
  input->uiCalibMode = ORVO_CALIB_DUAL_STEREO;
  orvo_sim::fill_stereo_slots(images, *input);

  auto quiet = std::make_unique<QuietOutput>();
  Orvo_Calib_Handle* handle = nullptr;
  int status = Orvo_Calib_Create(input.get(), nullptr, &handle);
  auto diagnostics = std::make_unique<Orvo_Calib_StereoDiagnostics>();
  std::vector<double> stage, asked;
  for (int r = 0; r < rounds && status == 0; ++r) {
    auto start = std::chrono::steady_clock::now();
    status = Orvo_Calib_Process(handle, input.get());
    stage.push_back(seconds_since(start));
    start = std::chrono::steady_clock::now();
    if (status == 0) status = Orvo_Calib_GetStereoDiagnostics(handle, diagnostics.get());
    asked.push_back(seconds_since(start));
  }
  Orvo_Calib_Destory(handle);

  quiet.reset();
  if (status != 0) {
    std::fprintf(stderr, "a call failed (status %d)\n", status);
    return 1;
  }
  const double m_stage = median(stage);
  const double m_asked = median(asked);
  std::printf("rounds: %d (medians, same rounds)\n", rounds);
  std::printf("%-40s %10.2f ms\n", "Orvo_Calib_Process (stereo)", m_stage * 1e3);
  std::printf("%-40s %10.2f ms\n", "Orvo_Calib_GetStereoDiagnostics", m_asked * 1e3);
  std::printf("%-40s %10.1f %%  (target <= 10 %%)\n", "diagnostics / stereo call",
              100.0 * m_asked / m_stage);
  return 0;
}
