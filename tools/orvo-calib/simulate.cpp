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
#include "orvo/settings.h"
#include "orvo/stereo.h"
#include "session.h"
#include "tool_error.h"
#include "tool_log.h"
#include "truth.h"

// The simulator's parts, each present once its stage is built.
#if __has_include("board_sim.h")
#include "board_sim.h"
#define ORVO_HAVE_BOARD_SIM 1
#endif
#if __has_include("histogram_sim.h")
#include "histogram_sim.h"
#define ORVO_HAVE_HISTOGRAM_SIM 1
#endif
#if __has_include("depth_sim.h")
#include "depth_sim.h"
#define ORVO_HAVE_DEPTH_SIM 1
#endif

namespace fs = std::filesystem;
using nlohmann::json;

namespace orvo_tool {

namespace {

void make_dir(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (!fs::is_directory(dir)) throw InputError(dir.string() + ": cannot create the folder (" + ec.message() + ")");
}

[[maybe_unused]] std::string frame_name(const std::string& folder, int i) {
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

[[noreturn, maybe_unused]] void missing_part(const std::string& out, const char* part) {
  throw InputError(out + ": the " + std::string(part) +
                   " simulator is not built into this tool, so no complete capture set can be written");
}

#ifdef ORVO_HAVE_BOARD_SIM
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

void simulate_stereo_capture(const fs::path& out, const Settings& s, uint64_t seed, Truth& truth) {
  const BoardPattern pattern = BoardPatternFromSetting(s.m_calibChartPattern);
  const double spacing = s.m_vecCircleBoardInfo.empty() ? 50.0 : s.m_vecCircleBoardInfo[0].fSpacing;
  const orvo_sim::BoardGeometry board = orvo_sim::default_board(pattern, spacing);
  // The simulator's good module; the seed varies the captures (noise), not
  // the module, whose recovery the stereo stage is known to meet.
  const orvo_sim::StereoModule module = orvo_sim::default_module();
  const std::vector<orvo_sim::BoardPose> poses = orvo_sim::default_poses(board);
  const orvo_sim::StereoCapture capture = orvo_sim::simulate_stereo(module, board, poses, seed);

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
  truth.scenes["stereo"] = {{"pattern", pattern == BoardPattern::kSymmetric ? "symmetric 5 x 4" : "asymmetric 3 x 5"},
                            {"spacing_mm", spacing},
                            {"circle_diameter_mm", board.diameter},
                            {"rgb_native", {module.rgb.native_size.width, module.rgb.native_size.height}},
                            {"ir_native", {module.tof.native_size.width, module.tof.native_size.height}},
                            {"poses", static_cast<int>(poses.size())}};
}
#else
void simulate_stereo_capture(const fs::path& out, const Settings&, uint64_t, Truth&) {
  missing_part(out.string(), "board");
}
#endif

#ifdef ORVO_HAVE_HISTOGRAM_SIM
void simulate_crosstalk(const fs::path& out, unsigned bin_size, uint64_t seed, Truth& truth) {
  orvo_sim::HistogramSimConfig config;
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
#else
void simulate_crosstalk(const fs::path& out, unsigned, uint64_t, Truth&) {
  missing_part(out.string(), "histogram");
}
#endif

#ifdef ORVO_HAVE_DEPTH_SIM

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
#else
void simulate_depth(const fs::path& out, const std::string&, const Settings&, int, uint64_t, Truth&) {
  missing_part(out.string(), "depth-frame");
}
#endif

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
    simulate_stereo_capture(out, settings, seed, truth);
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
