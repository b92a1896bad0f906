// orvo-calib: the station tool. For now it creates a handle from a settings
// file, prints what was loaded and destroys the handle.

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "orvo_calib.hpp"

namespace {

int demo(const std::string& settings_path) {
  auto input = std::make_unique<Orvo_Calib_InputParams>();
  std::memset(input.get(), 0, sizeof *input);
  input->uInputDistanceNum = 1;
  std::snprintf(input->szSettingFile, sizeof input->szSettingFile, "%s", settings_path.c_str());

  Orvo_Calib_Handle* handle = nullptr;
  const int status = Orvo_Calib_Create(input.get(), nullptr, &handle);
  if (status != 0) {
    std::fprintf(stderr, "orvo-calib: cannot create a handle from %s (status %d)\n",
                 settings_path.c_str(), status);
    return 2;
  }
  const Settings& s = *handle->pSetting;
  std::printf("\nSettings loaded from %s\n", settings_path.c_str());
  std::printf("  board distances      : %d (", s.m_boardDistanceNum);
  for (size_t i = 0; i < s.m_vecBoardDistance.size(); ++i) {
    std::printf("%s%d cm", i ? ", " : "", s.m_vecBoardDistance[i]);
  }
  std::printf(")\n  calibration version  : %d\n", s.m_calibVersion);
  std::printf("  circle board         : %s grid, spacing %.1f\n",
              s.m_calibChartPattern == 1 ? "symmetric 5 x 4" : "asymmetric 3 x 5",
              s.m_vecCircleBoardInfo.empty() ? 0.0 : s.m_vecCircleBoardInfo[0].fSpacing);
  std::printf("  OTP images           : dual %u bytes, offset %u bytes\n", handle->uiDualBufferSize,
              handle->uiCrosstalkBufferSize);
  std::printf("  camera standards     : %zu, tolerances %zu\n", s.m_vecCameraParams.size(),
              s.m_vecCameraParamsThreshold.size());
  std::printf("  depth-check distances: ");
  for (size_t i = 0; i < s.m_vecDepthCheckDistance.size(); ++i) {
    std::printf("%s%g cm", i ? ", " : "", s.m_vecDepthCheckDistance[i]);
  }
  std::printf("; %zu threshold records\n\n", s.m_vecDepthCheckTheshold.size());
  Orvo_Calib_Destory(handle);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string settings = ORVO_DEFAULT_SETTINGS;
  if (argc >= 2 && std::strcmp(argv[1], "demo") == 0) {
    for (int i = 2; i + 1 < argc; ++i) {
      if (std::strcmp(argv[i], "--settings") == 0) settings = argv[i + 1];
    }
    return demo(settings);
  }
  std::fprintf(stderr, "usage: %s demo [--settings FILE]\n", argv[0]);
  return 2;
}
