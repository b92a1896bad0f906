// The simulate command: renders the captures of one module with the capture
// simulator (sim/) and writes them as a capture set, with the ground truth.
// The scenes follow the settings (board pattern and spacing, depth-check
// distances, frame counts and frequency), so that the set passes the station
// sequence with those settings.

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>

#include <opencv2/core.hpp>

#include "capture_format.h"
#include "commands.h"
#include "depth_sim.h"
#include "histogram_sim.h"
#include "orvo/settings.h"
#include "tool_error.h"
#include "tool_log.h"
#include "truth.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace orvo_tool {

namespace {

void make_dir(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (!fs::is_directory(dir)) throw InputError(dir.string() + ": cannot create the folder (" + ec.message() + ")");
}

std::string frame_name(const std::string& folder, int i) {
  char name[64];
  std::snprintf(name, sizeof name, "%s/frame_%02d.png", folder.c_str(), i);
  return name;
}

// The settings the scenes follow, read by the library's own reader.
Settings load_settings(const std::string& path) {
  Settings settings;
  LibraryLog log("", false);
  log.mark();
  if (GetSetting(settings, path) < 0) {
    std::string why;
    for (const std::string& e : log.errors_since_mark()) why += "\n  " + e;
    throw InputError(path + ": the settings are rejected" + why);
  }
  return settings;
}

void simulate_crosstalk(const fs::path& out, unsigned bin_size, uint64_t seed, Truth& truth) {
  orvo_sim::HistogramSimConfig config;
  config.bin_size_ps = bin_size;
  config.seed = static_cast<uint32_t>(seed * 1000u + bin_size);
  // The sensor warms up a little over the fifty frames; the check value wobbles.
  std::mt19937 random(static_cast<uint32_t>(seed * 7919u + bin_size));
  std::normal_distribution<float> wobble(0.0f, 0.01f);
  for (int i = 0; i < orvo_sim::kHistFrames; ++i) {
    config.drift_delta.push_back(0.04f * static_cast<float>(i) - 1.0f);
    config.check_deviation.push_back(wobble(random));
  }
  const orvo_sim::HistogramCapture capture = orvo_sim::simulate_histograms(config);

  const std::string folder = "crosstalk_" + std::to_string(bin_size);
  make_dir(out / folder);
  CaptureManifest m;
  m.uiCalibMode = ORVO_CALIB_CROSSTALK;
  m.uiWidth = orvo_sim::kHistColumns;
  m.uiHeight = orvo_sim::kHistPixels;
  m.binSize = bin_size;
  m.iCorrMode = capture.corr_mode;
  for (int i = 0; i < ORVO_XTALK_FRAME_NUM; ++i) {
    m.fDriftVar[i] = capture.drift_var[i];
    m.fCheckValue[i] = capture.check_value[i];
    m.fCheckVar[i] = capture.check_var[i];
  }
  m.fDriftRef = capture.drift_ref;
  m.fCheckBase = capture.check_base;
  m.fCheckVarRef = capture.check_var_ref;
  for (size_t i = 0; i < capture.frames.size(); ++i) {
    const std::string name = frame_name(folder, static_cast<int>(i));
    cv::Mat frame(orvo_sim::kHistPixels, orvo_sim::kHistColumns, CV_16UC1,
                  const_cast<uint16_t*>(capture.frames[i].data()));
    write_png((out / name).string(), frame);
    m.slots.push_back({ORVO_IMAGE_TYPE_RAW_HISTOGRAM, 0, {{name, 0.0f}}});
  }
  write_manifest(m, (out / (folder + ".yaml")).string());
  double sum = 0;
  for (float d : capture.distance_mm) sum += d;
  truth.scenes[folder] = {{"binSize", bin_size},
                          {"target_distance_mm", config.target_distance_mm},
                          {"mean_pixel_distance_mm", sum / static_cast<double>(capture.distance_mm.size())},
                          {"pixel_offset_spread_mm", config.pixel_offset_spread_mm},
                          {"seed", config.seed}};
}

void simulate_depth(const fs::path& out, const std::string& role, const Settings& s, int index,
                    uint64_t seed, Truth& truth) {
  const uint32_t work_distance = static_cast<uint32_t>(std::lround(s.m_vecDepthCheckDistance[index]));
  orvo_sim::DepthSceneSpec scene;
  scene.camera.fx = static_cast<float>(truth.ir.fx);
  scene.camera.fy = static_cast<float>(truth.ir.fy);
  scene.camera.cx = static_cast<float>(truth.ir.cx);
  scene.camera.cy = static_cast<float>(truth.ir.cy);
  // The target a little off the nominal distance and slightly tilted; noise
  // grows with the distance. A few holes and one far pixel at the rim.
  scene.distance_mm = 10.0 * work_distance + (index == 0 ? 0.6 : 2.4);
  scene.tilt_x_deg = 1.5;
  scene.tilt_y_deg = -1.0;
  scene.noise_sigma_mm = index == 0 ? 0.5 : 1.2;
  scene.seed = seed * 31u + static_cast<uint64_t>(index);
  scene.overrides.push_back({0, 0, 0, {}});
  scene.overrides.push_back({29, 39, 0, {}});
  scene.overrides.push_back({2, 37, 6000, {}});
  const int frames = s.m_depthCheckParams.totalframenum[index];
  const orvo_sim::DepthSeries series = orvo_sim::render_depth_series(scene, frames);

  const std::string folder = "depth_" + role;
  make_dir(out / folder);
  CaptureManifest m;
  m.uiCalibMode = ORVO_CALIB_DEPTH_CHECK;
  m.uiWidth = static_cast<uint32_t>(series.width);
  m.uiHeight = static_cast<uint32_t>(series.height);
  m.work_distance = work_distance;
  m.uiTofBinSize = 500;
  const float frequency = s.m_vecFreqData.empty() ? 0.0f : s.m_vecFreqData[0];
  for (size_t i = 0; i < series.frames.size(); ++i) {
    const std::string name = frame_name(folder, static_cast<int>(i));
    cv::Mat frame(series.height, series.width, CV_16UC1, const_cast<uint16_t*>(series.frames[i].data()));
    write_png((out / name).string(), frame);
    m.slots.push_back({ORVO_IMAGE_TYPE_DEPTH, 0, {{name, frequency}}});
  }
  write_manifest(m, (out / (folder + ".yaml")).string());
  truth.scenes[folder] = {{"work_distance_cm", work_distance}, {"distance_mm", scene.distance_mm},
                          {"tilt_x_deg", scene.tilt_x_deg},   {"tilt_y_deg", scene.tilt_y_deg},
                          {"noise_sigma_mm", scene.noise_sigma_mm}, {"frames", frames}};
}

}  // namespace

int cmd_simulate(const std::string& out_dir, uint64_t seed, const std::string& settings_path,
                 const GlobalOptions&) {
  try {
    const fs::path out(out_dir);
    make_dir(out);
    const Settings settings = load_settings(settings_path);
    if (settings.m_vecDepthCheckDistance.size() < 2) {
      throw InputError(settings_path + ": Depth_Check_Distance needs two work distances");
    }
    Truth truth;
    truth.seed = static_cast<long long>(seed);
    simulate_stereo(out, settings, seed, truth);
    simulate_crosstalk(out, 250, seed, truth);
    simulate_crosstalk(out, 500, seed, truth);
    simulate_depth(out, "near", settings, 0, seed, truth);
    simulate_depth(out, "far", settings, 1, seed, truth);
    write_truth(truth, (out / kTruthFile).string());
    std::printf("simulated capture set of one module (seed %llu) written to %s\n",
                static_cast<unsigned long long>(seed), out_dir.c_str());
    return kExitPass;
  } catch (const InputError& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "orvo-calib: error: %s\n", e.what());
    return kExitBadInput;
  }
}

}  // namespace orvo_tool
