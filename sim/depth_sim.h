// Depth-frame simulator: renders what the module's ToF camera delivers for a
// depth check, a series of 16-bit depth frames (mm) of a flat target at a
// known distance and tilt, with seeded per-pixel temporal noise, holes (0)
// and far pixels (> 5000 mm), and lays such a series into the input record
// the way a station application does.
//
// The target is a true plane in camera coordinates, seen through the same
// pinhole camera the depth analysis back-projects with (the stored ToF
// intrinsics at 240 x 180 divided by 6), so a noiseless series is exactly
// planar up to the 1 mm rounding of the frames.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "orvo_calib.h"

namespace orvo_sim {

// The ToF (IR) camera as the stereo stage stores it: pixels of the 240 x 180
// working image. The depth frames see it at a sixth of that resolution.
struct ToFCamera {
  float fx = 214.0f;
  float fy = 214.0f;
  float cx = 120.0f;
  float cy = 90.0f;
  // Depth-resolution intrinsics, rounded as the depth analysis rounds them.
  float depth_fx() const { return fx / 6.0f; }
  float depth_fy() const { return fy / 6.0f; }
  float depth_cx() const { return cx / 6.0f; }
  float depth_cy() const { return cy / 6.0f; }
};

// A pixel that reads a fixed value: 0 for a hole, above 5000 for a far pixel.
struct PixelOverride {
  int row = 0;
  int col = 0;
  uint16_t value = 0;
  std::vector<int> frames;  // frame indices it applies to; empty: every frame
};

struct DepthSceneSpec {
  int width = 40;
  int height = 30;
  double distance_mm = 600.0;  // depth of the target on the optical axis
  // Tilt of the target: depth grows by tan(tilt) per unit of x (to the right)
  // and of y (upward) in camera coordinates.
  double tilt_x_deg = 0.0;
  double tilt_y_deg = 0.0;
  double noise_sigma_mm = 0.0;  // Gaussian temporal noise, per pixel and frame
  uint64_t seed = 1;            // same seed, same series
  ToFCamera camera;
  std::vector<PixelOverride> overrides;
};

// N frames of width x height 16-bit depth values, row-major.
struct DepthSeries {
  int width = 0;
  int height = 0;
  std::vector<std::vector<uint16_t>> frames;
  std::vector<double> truth;  // noiseless depth of the target per pixel, mm

  uint16_t at(int frame, int row, int col) const {
    return frames[frame][static_cast<size_t>(row) * width + col];
  }
  uint16_t& at(int frame, int row, int col) {
    return frames[frame][static_cast<size_t>(row) * width + col];
  }
};

// Renders frame_count frames of the scene: truth plus noise, rounded to the
// nearest millimetre and clamped to 0..65535, then the overrides.
DepthSeries render_depth_series(const DepthSceneSpec& scene, int frame_count);

// How a capture is laid into the input record.
struct DepthCaptureSpec {
  uint32_t calib_mode = ORVO_CALIB_DEPTH_CHECK;
  uint32_t work_distance_cm = 60;
  uint32_t tof_bin_size = 500;      // uiTofBinSize: 250 or 500 ps
  float frequency = 100.0f;         // fFrequency of every frame (first Freq_data value)
  int frames_per_slot = 1;          // 1..4 frames in each ToF slot
  uint32_t rgb_width = 240;         // stereo slot 0, read by the analysis object
  uint32_t rgb_height = 180;
  uint32_t ir_width = 240;          // stereo slot 1
  uint32_t ir_height = 180;
};

// A zeroed input record (it is 1.5 MB: keep it off the stack).
std::unique_ptr<Orvo_Calib_InputParams> make_input_record();

// Lays the series into the ToF slots: type 6, bCdmaOn 0, the layout's frequency,
// frames_per_slot frames per slot, the frame size in the record header and in
// every used slot and always in ToF slot 1 (the analysis object's depth size);
// sets iImageNum, the mode, the work distance, the bin size and the sizes of
// stereo slots 0 and 1. The record points into series, which must outlive it.
void fill_depth_capture(Orvo_Calib_InputParams& input, DepthSeries& series,
                        const DepthCaptureSpec& layout);

// Stores the ToF camera as camera block 1 of a result record, the way the
// stereo stage or an OTP image leaves it for the depth check.
void store_tof_camera(Orvo_Calib_OutputParams& record, const ToFCamera& camera);

}  // namespace orvo_sim
