// The simulate command: renders the captures of one module with the capture
// simulator (sim/) and writes them as a capture set, with the ground truth.
// The scenes (simulated_module.h) follow the settings, so that the set passes
// the station sequence with those settings; the Python package renders the
// same scenes.

#include <cstdio>
#include <filesystem>

#include <opencv2/core.hpp>

#include "capture_format.h"
#include "commands.h"
#include "orvo/settings.h"
#include "session.h"
#include "simulated_module.h"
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
  read_distance_num(path);  // a file without a "Settings" map is refused, not read as defaults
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

CameraTruth camera_truth(const orvo_sim::CameraModel& camera) {
  const orvo_sim::WorkingIntrinsics w = camera.working();
  CameraTruth t;
  t.fx = w.fx;
  t.fy = w.fy;
  t.cx = w.cx;
  t.cy = w.cy;
  for (int i = 0; i < 5; ++i) t.distortion[static_cast<size_t>(i)] = camera.distortion[i];
  return t;
}

void write_stereo_capture(const fs::path& out, const StereoScene& scene, Truth& truth) {
  const orvo_sim::StereoModule& module = scene.module;
  const orvo_sim::StereoCapture capture = orvo_sim::simulate_stereo(module, scene.board, scene.poses, scene.seed);

  make_dir(out / "stereo");
  CaptureManifest m;
  m.uiCalibMode = ORVO_CALIB_DUAL_STEREO;
  m.uiWidth = static_cast<uint32_t>(module.rgb.native_size.width);
  m.uiHeight = static_cast<uint32_t>(module.rgb.native_size.height);
  for (size_t d = 0; d < capture.rgb.size(); ++d) {
    const std::string rgb = "stereo/pair" + std::to_string(d) + "_rgb.png";
    const std::string ir = "stereo/pair" + std::to_string(d) + "_ir.png";
    write_png((out / rgb).string(), capture.rgb[d]);
    write_png((out / ir).string(), capture.ir[d]);
    m.pairs.push_back({rgb, ir});
  }
  write_manifest(m, (out / kStereoManifest).string());

  truth.rgb = camera_truth(module.rgb);
  truth.ir = camera_truth(module.tof);
  const cv::Matx33d r = module.rotation();
  for (int i = 0; i < 9; ++i) truth.rotation[static_cast<size_t>(i)] = r.val[i];
  for (int i = 0; i < 3; ++i) truth.translation[static_cast<size_t>(i)] = module.translation[i];
  truth.scenes["stereo"] = {
      {"pattern", scene.pattern == BoardPattern::kSymmetric ? "symmetric 5 x 4" : "asymmetric 3 x 5"},
      {"spacing_mm", scene.spacing_mm},
      {"circle_diameter_mm", scene.board.diameter},
      {"rgb_native", {module.rgb.native_size.width, module.rgb.native_size.height}},
      {"ir_native", {module.tof.native_size.width, module.tof.native_size.height}},
      {"poses", static_cast<int>(scene.poses.size())}};
}

void write_crosstalk_capture(const fs::path& out, const CrosstalkScene& scene, Truth& truth) {
  const orvo_sim::HistogramSimConfig& config = scene.config;
  const orvo_sim::HistogramCapture capture = orvo_sim::simulate_histograms(config);

  const std::string folder = "crosstalk_" + std::to_string(scene.bin_size);
  make_dir(out / folder);
  CaptureManifest m;
  m.uiCalibMode = ORVO_CALIB_CROSSTALK;
  m.uiWidth = orvo_sim::kHistColumns;
  m.uiHeight = orvo_sim::kHistPixels;
  m.binSize = scene.bin_size;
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
  truth.scenes[folder] = {{"binSize", scene.bin_size},
                          {"target_distance_mm", config.target_distance_mm},
                          {"mean_pixel_distance_mm", sum / static_cast<double>(capture.distance_mm.size())},
                          {"pixel_offset_spread_mm", config.pixel_offset_spread_mm},
                          {"seed", config.seed}};
}

void write_depth_capture(const fs::path& out, const DepthScene& scene, Truth& truth) {
  const orvo_sim::DepthSeries series = orvo_sim::render_depth_series(scene.setup, scene.frames);

  const std::string folder = "depth_" + scene.role;
  make_dir(out / folder);
  CaptureManifest m;
  m.uiCalibMode = ORVO_CALIB_DEPTH_CHECK;
  m.uiWidth = static_cast<uint32_t>(series.width);
  m.uiHeight = static_cast<uint32_t>(series.height);
  m.work_distance = scene.work_distance;
  m.uiTofBinSize = scene.bin_size;
  for (size_t i = 0; i < series.frames.size(); ++i) {
    const std::string name = frame_name(folder, static_cast<int>(i));
    cv::Mat frame(series.height, series.width, CV_16UC1, const_cast<uint16_t*>(series.frames[i].data()));
    write_png((out / name).string(), frame);
    m.slots.push_back({ORVO_IMAGE_TYPE_DEPTH, 0, {{name, scene.frequency}}});
  }
  write_manifest(m, (out / (folder + ".yaml")).string());
  truth.scenes[folder] = {{"work_distance_cm", scene.work_distance}, {"distance_mm", scene.setup.distance_mm},
                          {"tilt_x_deg", scene.setup.tilt_x_deg},     {"tilt_y_deg", scene.setup.tilt_y_deg},
                          {"noise_sigma_mm", scene.setup.noise_sigma_mm}, {"frames", scene.frames}};
}

}  // namespace

int cmd_simulate(const std::string& out_dir, uint64_t seed, const std::string& settings_path,
                 const GlobalOptions&) {
  try {
    const fs::path out(out_dir);
    make_dir(out);
    const Settings settings = load_settings(settings_path);
    const ModuleScenes scenes = simulated_module_scenes(settings, settings_path, seed);
    Truth truth;
    truth.seed = static_cast<long long>(seed);
    write_stereo_capture(out, scenes.stereo, truth);
    for (const CrosstalkScene& scene : scenes.crosstalk) write_crosstalk_capture(out, scene, truth);
    for (const DepthScene& scene : scenes.depth) write_depth_capture(out, scene, truth);
    write_truth(truth, (out / kTruthFile).string());
    std::printf("simulated capture set of one module (seed %llu) written to %s\n",
                static_cast<unsigned long long>(seed), out_dir.c_str());
    return kExitPass;
  } catch (const InputError& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "orvo-calib: error: %s\n", e.what());
    return kExitBadInput;
  } catch (const OutputError& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "orvo-calib: error: %s\n", e.what());
    return kExitOutputFailed;
  }
}

}  // namespace orvo_tool
