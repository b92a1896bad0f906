#include "simulated_module.h"

#include <cmath>
#include <random>

#include "tool_error.h"

namespace orvo_tool {

namespace {

StereoScene stereo_scene(const Settings& s, uint64_t seed) {
  StereoScene scene;
  scene.pattern = BoardPatternFromSetting(s.m_calibChartPattern);
  scene.spacing_mm = s.m_vecCircleBoardInfo.empty() ? 50.0 : s.m_vecCircleBoardInfo[0].fSpacing;
  scene.board = orvo_sim::default_board(scene.pattern, scene.spacing_mm);
  // The simulator's good module, whose recovery the stereo stage is known to meet.
  scene.module = orvo_sim::default_module();
  scene.poses = orvo_sim::default_poses(scene.board);
  scene.seed = seed;
  return scene;
}

CrosstalkScene crosstalk_scene(unsigned bin_size, uint64_t seed) {
  CrosstalkScene scene;
  scene.bin_size = bin_size;
  orvo_sim::HistogramSimConfig& config = scene.config;
  config.bin_size_ps = bin_size;
  config.seed = static_cast<uint32_t>(seed * 1000u + bin_size);
  // A healthy module: cover-glass crosstalk and ambient light far below the
  // stage's peak threshold in every single pixel and frame. With the
  // simulator's defaults (2 crosstalk events, 0.05 ambient events per bin) a
  // few shot-noise counts in the first bins reach the threshold once the
  // 21-weight smoothing kernel has summed them; the stage then takes that
  // bump for the return in a handful of the 60000 pixel frames and warns
  // about the position spread (index_pv).
  config.crosstalk_events = 0.5f;
  config.ambient_per_bin = 0.01f;
  // The sensor warms up a little over the fifty frames; the check value wobbles.
  std::mt19937 random(static_cast<uint32_t>(seed * 7919u + bin_size));
  std::normal_distribution<float> wobble(0.0f, 0.01f);
  for (int i = 0; i < orvo_sim::kHistFrames; ++i) {
    config.drift_delta.push_back(0.04f * static_cast<float>(i) - 1.0f);
    config.check_deviation.push_back(wobble(random));
  }
  return scene;
}

DepthScene depth_scene(const Settings& s, const orvo_sim::StereoModule& module, int index, uint64_t seed) {
  DepthScene scene;
  scene.role = index == 0 ? "near" : "far";
  scene.index = index;
  scene.work_distance = static_cast<uint32_t>(std::lround(s.m_vecDepthCheckDistance[static_cast<size_t>(index)]));
  scene.frequency = s.m_vecFreqData.empty() ? 0.0f : s.m_vecFreqData[0];
  scene.frames = s.m_depthCheckParams.totalframenum[index];
  orvo_sim::DepthSceneSpec& setup = scene.setup;
  // The ToF camera the stereo scene renders with, in working-image pixels.
  const orvo_sim::WorkingIntrinsics tof = module.tof.working();
  setup.camera.fx = static_cast<float>(tof.fx);
  setup.camera.fy = static_cast<float>(tof.fy);
  setup.camera.cx = static_cast<float>(tof.cx);
  setup.camera.cy = static_cast<float>(tof.cy);
  // The target a little off the nominal distance and slightly tilted; noise
  // grows with the distance. A few holes and one far pixel at the rim.
  setup.distance_mm = 10.0 * scene.work_distance + (index == 0 ? 0.6 : 2.4);
  setup.tilt_x_deg = 1.5;
  setup.tilt_y_deg = -1.0;
  setup.noise_sigma_mm = index == 0 ? 0.5 : 1.2;
  setup.seed = seed * 31u + static_cast<uint64_t>(index);
  setup.overrides.push_back({0, 0, 0, {}});
  setup.overrides.push_back({29, 39, 0, {}});
  setup.overrides.push_back({2, 37, 6000, {}});
  return scene;
}

}  // namespace

ModuleScenes simulated_module_scenes(const Settings& settings, const std::string& settings_path,
                                     uint64_t seed) {
  if (settings.m_vecDepthCheckDistance.size() < 2) {
    throw InputError(settings_path + ": Depth_Check_Distance needs two work distances");
  }
  ModuleScenes scenes;
  scenes.stereo = stereo_scene(settings, seed);
  for (const unsigned bin_size : {250u, 500u}) scenes.crosstalk.push_back(crosstalk_scene(bin_size, seed));
  for (int index = 0; index < 2; ++index) {
    scenes.depth.push_back(depth_scene(settings, scenes.stereo.module, index, seed));
  }
  return scenes;
}

}  // namespace orvo_tool
