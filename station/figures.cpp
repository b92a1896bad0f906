/*
 * Holds the table of reported figures and derives the units object from it. Each row ties a stage
 * and a JSON pointer to a unit and, where there is one, a CSV column; macros spell out the row
 * groups that repeat per camera or board view. figure_units() walks the table against the figures
 * a step really has and builds an object of the same nesting, while figure_specs() hands out the
 * rows themselves in table order. The role functions name the steps of a station and map a role to
 * its stage. Nothing here changes after it is first built.
 */
#include "figures.h"

namespace orvo_tool {

namespace {

// The camera block of the stereo figures: intrinsics in pixels of the
// 240 x 180 working image, distortion k1, k2, p1, p2, k3 without unit.
#define ORVO_CAMERA_FIGURES(cam)                                            \
  {Stage::kStereo, "/" cam "/distortion", "1", nullptr},                    \
      {Stage::kStereo, "/" cam "/fx", "px", cam "_fx_px"},                  \
      {Stage::kStereo, "/" cam "/fy", "px", cam "_fy_px"},                  \
      {Stage::kStereo, "/" cam "/cx", "px", cam "_cx_px"},                  \
      {Stage::kStereo, "/" cam "/cy", "px", cam "_cy_px"},                  \
      {Stage::kStereo, "/" cam "/distortion/0", "1", cam "_k1"},            \
      {Stage::kStereo, "/" cam "/distortion/1", "1", cam "_k2"},            \
      {Stage::kStereo, "/" cam "/distortion/2", "1", cam "_p1"},            \
      {Stage::kStereo, "/" cam "/distortion/3", "1", cam "_p2"},            \
      {Stage::kStereo, "/" cam "/distortion/4", "1", cam "_k3"}

// The 1 sigma of a camera's calibrated values (CSV schema 2), in the units
// of the values.
#define ORVO_CAMERA_SIGMAS(cam)                                                           \
  {Stage::kStereo, "/sigma/" cam "/distortion", "1", nullptr, 2},                         \
      {Stage::kStereo, "/sigma/" cam "/fx", "px", cam "_fx_sigma_px", 2},                 \
      {Stage::kStereo, "/sigma/" cam "/fy", "px", cam "_fy_sigma_px", 2},                 \
      {Stage::kStereo, "/sigma/" cam "/cx", "px", cam "_cx_sigma_px", 2},                 \
      {Stage::kStereo, "/sigma/" cam "/cy", "px", cam "_cy_sigma_px", 2},                 \
      {Stage::kStereo, "/sigma/" cam "/distortion/0", "1", cam "_k1_sigma", 2},           \
      {Stage::kStereo, "/sigma/" cam "/distortion/1", "1", cam "_k2_sigma", 2},           \
      {Stage::kStereo, "/sigma/" cam "/distortion/2", "1", cam "_p1_sigma", 2},           \
      {Stage::kStereo, "/sigma/" cam "/distortion/3", "1", cam "_p2_sigma", 2},           \
      {Stage::kStereo, "/sigma/" cam "/distortion/4", "1", cam "_k3_sigma", 2}

// The crosstalk figures are the same for both bin sizes.
#define ORVO_CROSSTALK_FIGURES                                                                   \
  {Stage::kCrosstalk, "/binSize", "ps", nullptr}, {Stage::kCrosstalk, "/uBinIndex", "1", nullptr}, \
      {Stage::kCrosstalk, "/cg_drift_avg", "1", "drift_avg"},                                    \
      {Stage::kCrosstalk, "/pixel_distance_spread", "mm", "pixel_distance_spread_mm"},           \
      {Stage::kCrosstalk, "/cg_raw_tof_avg/min", "mm", "distance_min_mm"},                       \
      {Stage::kCrosstalk, "/cg_raw_tof_avg/max", "mm", "distance_max_mm"},                       \
      {Stage::kCrosstalk, "/cg_raw_tof_avg/mean", "mm", "distance_mean_mm"},                     \
      {Stage::kCrosstalk, "/cg_raw_tof_avg/not_finite", "1", nullptr},                           \
      {Stage::kCrosstalk, "/cg_peak_offset/min", "bins", "peak_offset_min_bins"},                \
      {Stage::kCrosstalk, "/cg_peak_offset/max", "bins", "peak_offset_max_bins"},                \
      {Stage::kCrosstalk, "/cg_peak_offset/mean", "bins", nullptr},                              \
      {Stage::kCrosstalk, "/cg_peak_offset/not_finite", "1", nullptr},                           \
      {Stage::kCrosstalk, "/cg_amp_ratio", "1", nullptr},                                        \
      {Stage::kCrosstalk, "/cg_amp_avg", "1", nullptr},                                          \
      {Stage::kCrosstalk, "/cg_amp_avg/mean", "1", "amplitude_mean"},                            \
      {Stage::kCrosstalk, "/cg_calib_wave", "1", nullptr},                                       \
      {Stage::kCrosstalk, "/offset_otp_pass_flag", "1", nullptr}

// Per board view (pair 0 to 4) of the stereo step: the reprojection error of
// the calibrated cameras and the board's pose relative to the RGB camera.
#define ORVO_VIEW_FIGURES(d)                                                                  \
  {Stage::kStereo, "/reprojection/rgb/view_rms_px/" #d, "px", "rgb_view" #d "_rms_px"},       \
      {Stage::kStereo, "/reprojection/ir/view_rms_px/" #d, "px", "ir_view" #d "_rms_px"},     \
      {Stage::kStereo, "/board_poses_rgb/distance_mm/" #d, "mm", "board" #d "_distance_mm"},  \
      {Stage::kStereo, "/board_poses_rgb/tilt_deg/" #d, "deg", "board" #d "_tilt_deg"}

// Macros are expanded in place, so ORVO_CAMERA_FIGURES("rgb") yields rows such as /rgb/fx with
// column rgb_fx_px, and ORVO_VIEW_FIGURES(3) yields /reprojection/rgb/view_rms_px/3 with column
// rgb_view3_rms_px. A vector such as /translation appears twice: one row without a column gives
// the unit for the whole subtree, and one row per element gives the columns. A row added after
// schema 1 must set the last field, since leaving it out means 1. Both bin sizes share one set of
// crosstalk rows, so the role prefix has to tell their columns apart.
const std::vector<FigureSpec> kFigures = {
    {Stage::kStereo, "/rms_rgb", "px", "rms_rgb_px"},
    {Stage::kStereo, "/rms_ir", "px", "rms_ir_px"},
    {Stage::kStereo, "/rms_stereo", "px", "rms_stereo_px"},
    ORVO_CAMERA_FIGURES("rgb"),
    ORVO_CAMERA_FIGURES("ir"),
    {Stage::kStereo, "/rotation", "1", nullptr},  // the rotation matrix, row-major
    {Stage::kStereo, "/rotation_vector", "rad", nullptr},
    {Stage::kStereo, "/rotation_vector/0", "rad", "rotation_x_rad"},
    {Stage::kStereo, "/rotation_vector/1", "rad", "rotation_y_rad"},
    {Stage::kStereo, "/rotation_vector/2", "rad", "rotation_z_rad"},
    // The board spacing's length unit; the settings give it in millimetres.
    {Stage::kStereo, "/translation", "mm", nullptr},
    {Stage::kStereo, "/translation/0", "mm", "translation_x_mm"},
    {Stage::kStereo, "/translation/1", "mm", "translation_y_mm"},
    {Stage::kStereo, "/translation/2", "mm", "translation_z_mm"},
    {Stage::kStereo, "/grid_found", "1", nullptr},  // per image: the tool's own detection for the pictures
    {Stage::kStereo, "/reprojection", "px", nullptr},
    {Stage::kStereo, "/board_poses_rgb/position_mm", "mm", nullptr},
    {Stage::kStereo, "/board_poses_rgb/distance_mm", "mm", nullptr},
    {Stage::kStereo, "/board_poses_rgb/tilt_deg", "deg", nullptr},
    ORVO_VIEW_FIGURES(0),
    ORVO_VIEW_FIGURES(1),
    ORVO_VIEW_FIGURES(2),
    ORVO_VIEW_FIGURES(3),
    ORVO_VIEW_FIGURES(4),
    ORVO_CAMERA_SIGMAS("rgb"),
    ORVO_CAMERA_SIGMAS("ir"),
    {Stage::kStereo, "/sigma/rotation_vector", "rad", nullptr, 2},
    {Stage::kStereo, "/sigma/rotation_vector/0", "rad", "rotation_x_sigma_rad", 2},
    {Stage::kStereo, "/sigma/rotation_vector/1", "rad", "rotation_y_sigma_rad", 2},
    {Stage::kStereo, "/sigma/rotation_vector/2", "rad", "rotation_z_sigma_rad", 2},
    {Stage::kStereo, "/sigma/translation", "mm", nullptr, 2},
    {Stage::kStereo, "/sigma/translation/0", "mm", "translation_x_sigma_mm", 2},
    {Stage::kStereo, "/sigma/translation/1", "mm", "translation_y_sigma_mm", 2},
    {Stage::kStereo, "/sigma/translation/2", "mm", "translation_z_sigma_mm", 2},
    // The registration uncertainty at the two depth-check distances (near:
    // the first Depth_Check_Distance, far: the second), RGB working pixels.
    {Stage::kStereo, "/registration_sigma/distance_mm", "mm", nullptr, 2},
    {Stage::kStereo, "/registration_sigma/distance_mm/0", "mm", "registration_near_distance_mm", 2},
    {Stage::kStereo, "/registration_sigma/max_px", "px", nullptr, 2},
    {Stage::kStereo, "/registration_sigma/max_px/0", "px", "registration_near_sigma_max_px", 2},
    {Stage::kStereo, "/registration_sigma/centre_px", "px", nullptr, 2},
    {Stage::kStereo, "/registration_sigma/centre_px/0", "px", "registration_near_sigma_centre_px", 2},
    {Stage::kStereo, "/registration_sigma/distance_mm/1", "mm", "registration_far_distance_mm", 2},
    {Stage::kStereo, "/registration_sigma/max_px/1", "px", "registration_far_sigma_max_px", 2},
    {Stage::kStereo, "/registration_sigma/centre_px/1", "px", "registration_far_sigma_centre_px", 2},

    ORVO_CROSSTALK_FIGURES,

    {Stage::kDepth, "/work_distance", "cm", "work_distance_cm"},
    {Stage::kDepth, "/uiTofBinSize", "ps", nullptr},
    {Stage::kDepth, "/distance_index", "1", nullptr},
    {Stage::kDepth, "/judged", "1", nullptr},
    {Stage::kDepth, "/MultiFrame_Precision", "mm", "multiframe_precision_mm"},
    {Stage::kDepth, "/dualframe_Maxerratio", "mm", "multiframe_max_error_mm"},
    {Stage::kDepth, "/Plan_Precision", "mm", "plane_precision_mm"},
    {Stage::kDepth, "/Plan_Max_Erration", "mm", "plane_max_error_mm"},
    {Stage::kDepth, "/Absolute_depth", "mm", "absolute_depth_mm"},
    {Stage::kDepth, "/Absolute_depth_erratio", "mm", "absolute_depth_error_mm"},
    // The tool's own: the share of the window holding a valid depth, and the
    // library's fitted plane z = a x + b y + c with its tilt.
    {Stage::kDepth, "/fill_rate_percent", "%", "fill_rate_percent"},
    {Stage::kDepth, "/tilt_deg", "deg", "tilt_deg"},
    {Stage::kDepth, "/plane/a", "1", nullptr},
    {Stage::kDepth, "/plane/b", "1", nullptr},
    {Stage::kDepth, "/plane/c", "mm", nullptr},
    {Stage::kDepth, "/plane_inliers", "1", nullptr},
    {Stage::kDepth, "/plane_outliers", "1", nullptr},
};

#undef ORVO_CAMERA_FIGURES
#undef ORVO_CAMERA_SIGMAS
#undef ORVO_VIEW_FIGURES
#undef ORVO_POSE_FIGURES
#undef ORVO_CROSSTALK_FIGURES

}  // namespace

// The reference stays valid for the life of the program. The table is filled during start-up, so
// static initialisers of other source files must not call this: it could still be empty then.
const std::vector<FigureSpec>& figure_specs() { return kFigures; }

// Builds the units in one pass over the table. With figures holding /rgb/fx and /rgb/distortion,
// the result is {"rgb": {"distortion": "1", "fx": "px"}}: the element rows /rgb/distortion/0 to 4
// find their parent already given a unit and are dropped. Rows may stand in either order, because
// a subtree row that comes later overwrites the object its elements built. Figures without a row
// are left out silently.
nlohmann::json figure_units(Stage stage, const nlohmann::json& figures) {
  nlohmann::json units = nlohmann::json::object();
  for (const FigureSpec& f : kFigures) {
    if (f.stage != stage) continue;
    const nlohmann::json::json_pointer pointer(f.pointer);
    // A step need not report every figure of its stage; a row whose pointer leads nowhere, such as
    // element 4 of a shorter array, gives no unit. Figures that are null match no row, and the
    // result is an empty object.
    if (!figures.contains(pointer)) continue;
    // A unit for a subtree replaces the units below it; a leaf below a
    // subtree that already has its unit adds nothing.
    bool covered = false;
    // Climbs from the direct parent to just below the root: for /rgb/distortion/0 it looks at
    // /rgb/distortion, then /rgb. A top-level pointer has the root as its parent, so the loop does
    // not run.
    for (auto p = pointer.parent_pointer(); !p.empty(); p = p.parent_pointer()) {
      // contains() must come first: operator[] with a pointer on a non-const object would create
      // the missing path and put nulls among the units.
      if (units.contains(p) && units[p].is_string()) covered = true;
    }
    if (covered) continue;
    // Array elements get their units in an object keyed by index.
    nlohmann::json* node = &units;
    // Assigning through the pointer itself would turn a fresh node into an array where the next
    // token is a number; string keys keep it an object. The tokens are cut out without unescaping,
    // so the keys in the table must hold no tilde and no slash.
    const std::string text = pointer.to_string();
    size_t start = 1;
    while (start <= text.size()) {
      // Traced for /rgb/fx: start 1 and end 4 give the key rgb, then start 5 finds no further
      // slash, end becomes the text's size 7 and fx is the leaf.
      const size_t end = std::min(text.find('/', start), text.size());
      const std::string key = text.substr(start, end - start);
      if (end == text.size()) {
        (*node)[key] = f.unit;
        break;
      }
      // A key seen for the first time is null here and becomes an object. No unit string is
      // overwritten, because a path below one was dropped as covered.
      if (!(*node)[key].is_object()) (*node)[key] = nlohmann::json::object();
      node = &(*node)[key];
      start = end + 1;
    }
  }
  return units;
}

// The local static is built on the first call, once even with several threads, and so can be used
// at any time, also during start-up.
const std::vector<std::string>& station_roles() {
  static const std::vector<std::string> roles = {"stereo", "crosstalk_250", "crosstalk_500", "depth_near",
                                                 "depth_far"};
  return roles;
}

// Only the prefix counts, so crosstalk_250 and a crosstalk role of any other bin size both give
// kCrosstalk. Every role without a known prefix, the empty string included, falls to kStereo;
// nothing is reported as unknown.
Stage role_stage(const std::string& role) {
  if (role.rfind("crosstalk", 0) == 0) return Stage::kCrosstalk;
  if (role.rfind("depth", 0) == 0) return Stage::kDepth;
  return Stage::kStereo;
}

}  // namespace orvo_tool
