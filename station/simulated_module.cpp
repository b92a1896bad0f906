/*
 * Builds the scenes of a simulated camera module from settings and a seed, and renders them into a
 * capture set of PNG frames, manifests and a truth file. The stereo scene comes first because the
 * depth scenes take their ToF camera from its module. The writers add their part to one shared
 * Truth, which is saved after the last capture. Scenes already built can be altered in place from
 * JSON; that step has to copy the ToF camera into the depth scenes again, or the two stages would
 * describe different modules.
 */
#include "simulated_module.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

#include "capture_format.h"
#include "settings_file.h"
#include "tool_error.h"
#include "tool_log.h"
#include "truth.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace orvo_tool {

namespace {

void make_dir(const fs::path& dir) {
  std::error_code ec;
  // The result is judged by whether the folder exists afterwards, so one that was already there is
  // accepted, while a plain file of that name leads to the error.
  fs::create_directories(dir, ec);
  if (!fs::is_directory(dir)) throw InputError(dir.string() + ": cannot create the folder (" + ec.message() + ")");
}

std::string frame_name(const std::string& folder, int i) {
  char name[64];
  // Frame 7 of "depth_near" becomes "depth_near/frame_07.png". The name is relative to the output
  // folder, where the manifest is written as well.
  std::snprintf(name, sizeof name, "%s/frame_%02d.png", folder.c_str(), i);
  return name;
}

// The settings the scenes follow, read by the library's own reader.
Settings load_settings(const std::string& path, bool verbose) {
  read_distance_num(path);  // a file without a "Settings" map is refused, not read as defaults
  Settings settings;
  // Created before the settings are read, so that the reader's complaints land in the log and can
  // be quoted in the exception.
  LibraryLog log("", verbose);
  log.mark();
  if (GetSetting(settings, path) < 0) {
    std::string why;
    for (const std::string& e : log.errors_since_mark()) why += "\n  " + e;
    throw InputError(path + ": the settings are rejected" + why);
  }
  return settings;
}

CameraTruth camera_truth(const orvo_sim::CameraModel& camera) {
  // The truth is given in working-image pixels, not in pixels of the native sensor size. The five
  // distortion coefficients are taken over unchanged.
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
  // The manifest's size is the native size of the RGB camera. The IR size goes into the truth file
  // only.
  m.uiWidth = static_cast<uint32_t>(module.rgb.native_size.width);
  m.uiHeight = static_cast<uint32_t>(module.rgb.native_size.height);
  for (size_t d = 0; d < capture.rgb.size(); ++d) {
    const std::string rgb = "stereo/pair" + std::to_string(d) + "_rgb.png";
    const std::string ir = "stereo/pair" + std::to_string(d) + "_ir.png";
    write_png((out / rgb).string(), capture.rgb[d]);
    write_png((out / ir).string(), capture.ir[d]);
    // RGB and IR of one pose share the index d, so the order of the pairs is the order of the
    // scene's poses.
    m.pairs.push_back({rgb, ir});
  }
  write_manifest(m, (out / kStereoManifest).string());

  truth.rgb = camera_truth(module.rgb);
  truth.ir = camera_truth(module.tof);
  const cv::Matx33d r = module.rotation();
  // cv::Matx stores its elements row by row, so the nine numbers are the rotation matrix in
  // row-major order.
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
  // A frame has one row per pixel and one column per histogram column, so width and height here
  // are not those of a camera picture.
  m.uiWidth = orvo_sim::kHistColumns;
  m.uiHeight = orvo_sim::kHistPixels;
  m.binSize = scene.bin_size;
  m.iCorrMode = capture.corr_mode;
  // The three per-frame lists of the capture must hold at least ORVO_XTALK_FRAME_NUM entries, as
  // they are indexed without a further check.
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
    // The Mat is only a view of the vector's memory and copies nothing, so the capture has to live
    // until the PNG is written. The const_cast is there because the constructor takes a non-const
    // pointer.
    cv::Mat frame(orvo_sim::kHistPixels, orvo_sim::kHistColumns, CV_16UC1,
                  const_cast<uint16_t*>(capture.frames[i].data()));
    write_png((out / name).string(), frame);
    m.slots.push_back({ORVO_IMAGE_TYPE_RAW_HISTOGRAM, 0, {{name, 0.0f}}});
  }
  write_manifest(m, (out / (folder + ".yaml")).string());
  // Averages the distances the simulator actually gave the pixels, so the truth holds both the
  // nominal target and the mean that the pixel offsets led to.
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
  // The work distance is in centimetres while the scene's own distance is in millimetres; the
  // truth entry below names both units.
  m.work_distance = scene.work_distance;
  m.uiTofBinSize = scene.bin_size;
  for (size_t i = 0; i < series.frames.size(); ++i) {
    const std::string name = frame_name(folder, static_cast<int>(i));
    // Again a view of the series' memory without a copy, valid as long as series lives.
    cv::Mat frame(series.height, series.width, CV_16UC1, const_cast<uint16_t*>(series.frames[i].data()));
    write_png((out / name).string(), frame);
    m.slots.push_back({ORVO_IMAGE_TYPE_DEPTH, 0, {{name, scene.frequency}}});
  }
  write_manifest(m, (out / (folder + ".yaml")).string());
  truth.scenes[folder] = {{"work_distance_cm", scene.work_distance}, {"distance_mm", scene.setup.distance_mm},
                          {"tilt_x_deg", scene.setup.tilt_x_deg},     {"tilt_y_deg", scene.setup.tilt_y_deg},
                          {"noise_sigma_mm", scene.setup.noise_sigma_mm}, {"frames", scene.frames}};
}


StereoScene stereo_scene(const Settings& s, uint64_t seed) {
  StereoScene scene;
  scene.pattern = BoardPatternFromSetting(s.m_calibChartPattern);
  // Only the first board entry is used; without one the spacing falls back to 50 mm.
  scene.spacing_mm = s.m_vecCircleBoardInfo.empty() ? 50.0 : s.m_vecCircleBoardInfo[0].fSpacing;
  scene.board = orvo_sim::default_board(scene.pattern, scene.spacing_mm);
  // The simulator's good module, whose recovery the stereo stage is known to meet.
  scene.module = orvo_sim::default_module();
  // The poses are made for this particular board, so the board must be set before them.
  scene.poses = orvo_sim::default_poses(scene.board);
  scene.seed = seed;
  return scene;
}

CrosstalkScene crosstalk_scene(unsigned bin_size, uint64_t seed) {
  CrosstalkScene scene;
  scene.bin_size = bin_size;
  orvo_sim::HistogramSimConfig& config = scene.config;
  config.bin_size_ps = bin_size;
  // Gives the two bin sizes different noise for the same seed: seed 7 yields 7250 for 250 ps and
  // 7500 for 500 ps. The cast keeps the low 32 bits, so very large seeds wrap around.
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
    // A straight ramp around zero: frame 0 gets -1.0, frame 25 gets 0.0 and frame 49 gets 0.96.
    // Both lists grow by one entry per frame, so they stay aligned.
    config.drift_delta.push_back(0.04f * static_cast<float>(i) - 1.0f);
    config.check_deviation.push_back(wobble(random));
  }
  return scene;
}

DepthScene depth_scene(const Settings& s, const orvo_sim::StereoModule& module, int index, uint64_t seed) {
  DepthScene scene;
  scene.role = index == 0 ? "near" : "far";
  scene.index = index;
  // Rounded to whole centimetres, so 29.6 becomes 30. The index is not checked here;
  // simulated_module_scenes has made sure that two distances exist.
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
  // Near and far get neighbouring seeds, 217 and 218 for seed 7, so their noise is not seeded
  // alike.
  setup.seed = seed * 31u + static_cast<uint64_t>(index);
  // The third number is the depth put in place of the rendered one: 0 makes a hole, and the 6000
  // further down is the far pixel.
  setup.overrides.push_back({0, 0, 0, {}});
  setup.overrides.push_back({29, 39, 0, {}});
  setup.overrides.push_back({2, 37, 6000, {}});
  return scene;
}

}  // namespace

ModuleScenes simulated_module_scenes(const Settings& settings, const std::string& settings_path,
                                     uint64_t seed) {
  // depth_scene reads entries 0 and 1 directly, so a shorter list has to be refused before any
  // scene is built.
  if (settings.m_vecDepthCheckDistance.size() < 2) {
    throw InputError(settings_path + ": Depth_Check_Distance needs two work distances");
  }
  ModuleScenes scenes;
  scenes.stereo = stereo_scene(settings, seed);
  // The order of these lists carries through to the writers: 250 ps before 500 ps, and near (index
  // 0) before far (index 1).
  for (const unsigned bin_size : {250u, 500u}) scenes.crosstalk.push_back(crosstalk_scene(bin_size, seed));
  for (int index = 0; index < 2; ++index) {
    scenes.depth.push_back(depth_scene(settings, scenes.stereo.module, index, seed));
  }
  return scenes;
}

void write_simulated_capture_set(const std::string& out_dir, uint64_t seed, const std::string& settings_path,
                                 bool verbose) {
  const fs::path out(out_dir);
  make_dir(out);
  // Settings are loaded and the scenes built before anything is rendered, so rejected settings
  // leave at most an output folder without captures.
  const Settings settings = load_settings(settings_path, verbose);
  const ModuleScenes scenes = simulated_module_scenes(settings, settings_path, seed);
  Truth truth;
  truth.seed = static_cast<long long>(seed);
  write_stereo_capture(out, scenes.stereo, truth);
  for (const CrosstalkScene& scene : scenes.crosstalk) write_crosstalk_capture(out, scene, truth);
  for (const DepthScene& scene : scenes.depth) write_depth_capture(out, scene, truth);
  // Written last, because the stereo, crosstalk and depth writers fill in their entries as they
  // go.
  write_truth(truth, (out / kTruthFile).string());
}

}  // namespace orvo_tool

namespace orvo_tool {

namespace {

double number_at(const nlohmann::json& v, const std::string& key) {
  // Integers are accepted and converted, while strings, booleans and null are refused. The finite
  // test below is needed because a json value built in memory can hold NaN or infinity.
  if (!v.is_number()) throw InputError("module truth: " + key + " must be a number");
  const double d = v.get<double>();
  if (!std::isfinite(d)) throw InputError("module truth: " + key + " is not finite");
  return d;
}

// Sets *out from obj[key] when the key is there.
void take(const nlohmann::json& obj, const char* key, const std::string& where, double* out) {
  // An absent key leaves *out as it was, which is how defaults survive a partial map. The contains
  // test must come first, since a const json may not be indexed with a missing key. A key that is
  // present but null is an error.
  if (obj.contains(key)) *out = number_at(obj[key], where + "." + key);
}

std::vector<double> numbers_at(const nlohmann::json& v, const std::string& key, size_t count) {
  // The length must match exactly. Errors in single entries name their place: a bad fifth number
  // of the third pose is reported as poses[2][4].
  if (!v.is_array() || v.size() != count) {
    throw InputError("module truth: " + key + " must be a list of " + std::to_string(count) + " numbers");
  }
  std::vector<double> out;
  for (size_t i = 0; i < count; ++i) out.push_back(number_at(v[i], key + "[" + std::to_string(i) + "]"));
  return out;
}

void require_object(const nlohmann::json& v, const std::string& key) {
  if (!v.is_object()) throw InputError("module truth: " + key + " must be a map");
}

void apply_camera(orvo_sim::CameraModel& camera, const nlohmann::json& c, const std::string& key) {
  require_object(c, key);
  // Starts from the camera's present values, so {"fx": 210} changes fx and keeps the other three
  // and the distortion. The edits are made on copies, and the camera is replaced only after the
  // checks have passed.
  orvo_sim::WorkingIntrinsics w = camera.working();
  take(c, "fx", key, &w.fx);
  take(c, "fy", key, &w.fy);
  take(c, "cx", key, &w.cx);
  take(c, "cy", key, &w.cy);
  cv::Vec<double, 5> k = camera.distortion;
  if (c.contains("distortion")) {
    const std::vector<double> d = numbers_at(c["distortion"], key + ".distortion", 5);
    for (int i = 0; i < 5; ++i) k[i] = d[static_cast<size_t>(i)];
  }
  if (w.fx <= 0 || w.fy <= 0) throw InputError("module truth: " + key + " focal lengths must be positive");
  // The given values are in working-image pixels, so the camera is rebuilt through from_working
  // with its own native size instead of being patched field by field.
  camera = orvo_sim::CameraModel::from_working(camera.native_size, w, k);
}

void apply_look(orvo_sim::ImageLook& look, const nlohmann::json& l, const std::string& key) {
  require_object(l, key);
  take(l, "noise_sigma", key, &look.noise_sigma);
  take(l, "blur_sigma", key, &look.blur_sigma);
  if (l.contains("exposure")) {
    const double e = number_at(l["exposure"], key + ".exposure");
    if (e <= 0) throw InputError("module truth: " + key + ".exposure must be positive");
    // One factor for paper, ink and wall changes the brightness but keeps their ratios: 0.5 halves
    // all three. It multiplies the present values, so applying it twice compounds.
    look.paper *= e;
    look.ink *= e;
    look.wall *= e;
  }
  if (look.noise_sigma < 0 || look.blur_sigma < 0) {
    throw InputError("module truth: " + key + " noise and blur must not be negative");
  }
}

// The board turned by the tilts and roll about its grid's middle, then moved.
orvo_sim::BoardPose jittered(const orvo_sim::BoardPose& pose, const orvo_sim::BoardGeometry& board,
                             const std::vector<double>& j) {
  const double deg = CV_PI / 180.0;
  cv::Matx33d turn;
  // The three angles form one rotation vector, a single turn about one axis, not three turns made
  // one after another.
  cv::Rodrigues(cv::Vec3d(j[0] * deg, j[1] * deg, j[2] * deg), turn);
  const cv::Point3d m = board.middle();
  const cv::Vec3d middle(m.x, m.y, m.z);
  // Where the middle of the grid lies in the RGB camera's frame before the move; it serves as the
  // fixed point of the turn.
  const cv::Vec3d middle_in_rgb = pose.rotation * middle + pose.translation;
  orvo_sim::BoardPose out;
  // Multiplying from the left turns the board about the camera's axes, not about its own.
  out.rotation = turn * pose.rotation;
  // Solves rotation * middle + translation = old middle + move for the translation. With a move of
  // zero the middle stays exactly where it was and the board just tilts around it; a move of (5,
  // 0, 0) shifts the middle by 5 along the camera's x axis whatever the tilt.
  out.translation = middle_in_rgb + cv::Vec3d(j[3], j[4], j[5]) - out.rotation * middle;
  return out;
}

}  // namespace

void apply_module_truth(ModuleScenes& scenes, const nlohmann::json& truth) {
  // Null means no changes. Otherwise the scenes are edited section by section, so an exception in
  // a later section leaves the earlier ones already applied.
  if (truth.is_null()) return;
  require_object(truth, "the module truth");
  orvo_sim::StereoModule& module = scenes.stereo.module;
  if (truth.contains("rgb")) apply_camera(module.rgb, truth["rgb"], "rgb");
  if (truth.contains("ir")) apply_camera(module.tof, truth["ir"], "ir");
  if (truth.contains("rotation_vector")) {
    const std::vector<double> r = numbers_at(truth["rotation_vector"], "rotation_vector", 3);
    // Replaces the module's rotation, as the translation below does, whereas the board poses
    // further down are moved relative to what they were.
    module.rotation_vector = cv::Vec3d(r[0], r[1], r[2]);
  }
  if (truth.contains("translation")) {
    const std::vector<double> t = numbers_at(truth["translation"], "translation", 3);
    module.translation = cv::Vec3d(t[0], t[1], t[2]);
  }
  if (truth.contains("rgb_look")) apply_look(module.rgb_look, truth["rgb_look"], "rgb_look");
  if (truth.contains("ir_look")) apply_look(module.ir_look, truth["ir_look"], "ir_look");
  if (truth.contains("poses")) {
    const nlohmann::json& p = truth["poses"];
    // There must be one entry per existing pose, since the entries are paired by index; a board
    // that should stay put needs six zeros.
    if (!p.is_array() || p.size() != scenes.stereo.poses.size()) {
      throw InputError("module truth: poses must hold " + std::to_string(scenes.stereo.poses.size()) +
                       " board moves");
    }
    for (size_t i = 0; i < p.size(); ++i) {
      scenes.stereo.poses[i] = jittered(scenes.stereo.poses[i], scenes.stereo.board,
                                        numbers_at(p[i], "poses[" + std::to_string(i) + "]", 6));
    }
  }
  if (truth.contains("crosstalk")) {
    const nlohmann::json& x = truth["crosstalk"];
    require_object(x, "crosstalk");
    for (CrosstalkScene& scene : scenes.crosstalk) {
      orvo_sim::HistogramSimConfig& c = scene.config;
      // Doubles because take() writes doubles; they go back to float once checked. The one map
      // serves both bin sizes, and a key it lacks keeps the value of the scene at hand.
      double events = c.crosstalk_events, ambient = c.ambient_per_bin, spread = c.pixel_offset_spread_mm,
             target = c.target_distance_mm;
      take(x, "crosstalk_events", "crosstalk", &events);
      take(x, "ambient_per_bin", "crosstalk", &ambient);
      take(x, "pixel_offset_spread_mm", "crosstalk", &spread);
      take(x, "target_distance_mm", "crosstalk", &target);
      // Zero is accepted for the events, the ambient light and the spread, but not for the target
      // distance.
      if (events < 0 || ambient < 0 || spread < 0 || target <= 0) {
        throw InputError("module truth: crosstalk values must not be negative");
      }
      c.crosstalk_events = static_cast<float>(events);
      c.ambient_per_bin = static_cast<float>(ambient);
      c.pixel_offset_spread_mm = static_cast<float>(spread);
      c.target_distance_mm = static_cast<float>(target);
    }
  }
  // A missing section becomes an empty map, so the loop below still runs: the depth scenes need
  // the ToF camera refreshed even when nothing about depth was given.
  const nlohmann::json depth = truth.contains("depth") ? truth["depth"] : nlohmann::json::object();
  require_object(depth, "depth");
  std::vector<double> noise;
  if (depth.contains("noise_sigma_mm")) noise = numbers_at(depth["noise_sigma_mm"], "depth.noise_sigma_mm", 2);
  // Read after the "ir" section has been applied, so the depth scenes see the same ToF camera as
  // the stereo scene.
  const orvo_sim::WorkingIntrinsics tof = module.tof.working();
  for (DepthScene& scene : scenes.depth) {
    orvo_sim::DepthSceneSpec& setup = scene.setup;
    setup.camera.fx = static_cast<float>(tof.fx);
    setup.camera.fy = static_cast<float>(tof.fy);
    setup.camera.cx = static_cast<float>(tof.cx);
    setup.camera.cy = static_cast<float>(tof.cy);
    double bias = 0;
    take(depth, "bias_mm", "depth", &bias);
    // The bias is added to the distance already set: 300.6 mm with a bias of 2 becomes 302.6 mm.
    // The tilts, in contrast, replace the old values.
    setup.distance_mm += bias;
    take(depth, "tilt_x_deg", "depth", &setup.tilt_x_deg);
    take(depth, "tilt_y_deg", "depth", &setup.tilt_y_deg);
    // The list is ordered near, far: [0.4, 1.0] gives the near scene 0.4 mm and the far one 1.0
    // mm. Without it both keep the noise they were built with.
    if (!noise.empty()) setup.noise_sigma_mm = noise[static_cast<size_t>(scene.index)];
    if (setup.noise_sigma_mm < 0) throw InputError("module truth: depth.noise_sigma_mm must not be negative");
  }
}

}  // namespace orvo_tool
