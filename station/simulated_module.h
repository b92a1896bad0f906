// The simulated module of `orvo-calib simulate`: what one seed sets up for
// each capture of the station sequence before the capture simulator (sim/)
// renders it. The tool writes the rendered captures as a capture set; the
// Python package (simulate_module) hands them over as arrays. Both take their
// scenes from here, so that one seed gives the same captures in both.
//
// The scenes follow the settings (board pattern and spacing, depth-check
// distances, frame counts and frequency), so that the captures pass the
// station sequence with those settings.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "board_sim.h"
#include "depth_sim.h"
#include "histogram_sim.h"
#include "orvo/settings.h"
#include "orvo/stereo.h"

namespace orvo_tool {

// The five board pairs: the simulator's good module, the board of the
// settings and its default poses; the seed varies the captures (noise), not
// the module.
struct StereoScene {
  BoardPattern pattern = BoardPattern::kSymmetric;
  double spacing_mm = 50.0;
  orvo_sim::BoardGeometry board;
  orvo_sim::StereoModule module;
  std::vector<orvo_sim::BoardPose> poses;
  uint64_t seed = 0;
};

// Fifty raw histogram frames of one bin size.
struct CrosstalkScene {
  unsigned bin_size = 0;  // ps
  orvo_sim::HistogramSimConfig config;
};

// The depth frames at one configured work distance.
struct DepthScene {
  std::string role;            // "near" (distance index 0) or "far" (index 1)
  int index = 0;               // distance index of the settings
  uint32_t work_distance = 0;  // cm, the configured distance rounded
  uint32_t bin_size = 500;     // ps
  float frequency = 0.0f;      // MHz: the first Freq_data value (0 when none)
  int frames = 0;              // the frame count the settings expect there
  orvo_sim::DepthSceneSpec setup;  // what the simulator renders
};

struct ModuleScenes {
  StereoScene stereo;
  std::vector<CrosstalkScene> crosstalk;  // 250 ps, then 500 ps
  std::vector<DepthScene> depth;          // near, then far
};

// The scenes of the module with this seed. settings_path only names the file
// in the message of the InputError thrown when the settings configure fewer
// than two depth-check distances.
ModuleScenes simulated_module_scenes(const Settings& settings, const std::string& settings_path,
                                     uint64_t seed);

// A module drawn from a manufacturing spread rather than the simulator's good
// module: replaces, in scenes made by simulated_module_scenes, what the module
// is (cameras, pose between them, crosstalk, depth bias and noise) and how its
// captures are disturbed (image noise, blur, exposure, board pose). Each key
// is optional; what a key leaves out stays as the seed path set it, so an
// empty object changes nothing. Keys (units as in truth.yaml):
//   rgb, ir           {fx, fy, cx, cy: working-image px; distortion: k1 k2 p1 p2 k3}
//   rotation_vector   [3] rad, RGB -> IR;  translation [3] mm
//   rgb_look, ir_look {noise_sigma: grey levels; blur_sigma: native px;
//                      exposure: factor on paper, ink and wall levels}
//   poses             five [tilt_x, tilt_y, roll (deg), dx, dy, dz (mm)]: each
//                     board turned about its grid's middle and moved
//   crosstalk         {crosstalk_events, ambient_per_bin, pixel_offset_spread_mm,
//                      target_distance_mm}, both bin sizes
//   depth             {bias_mm: the module reads every depth this much too far;
//                      noise_sigma_mm: [near, far]; tilt_x_deg, tilt_y_deg}
// The depth scenes' camera follows the new IR camera. Throws InputError naming
// the key for a value of the wrong kind or count, or a non-finite number.
void apply_module_truth(ModuleScenes& scenes, const nlohmann::json& truth);

// Writes the capture set of the module with this seed into out_dir (created
// when absent): the five manifests with their image files and truth.yaml.
// The settings are read by the library's own reader, whose log is echoed on
// standard error when verbose. Throws InputError.
void write_simulated_capture_set(const std::string& out_dir, uint64_t seed, const std::string& settings_path,
                                 bool verbose = false);

}  // namespace orvo_tool
