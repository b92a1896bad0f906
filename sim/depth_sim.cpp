/*
 * Synthesises depth frames of a tilted plane and lays them out as the calibration library's input
 * record. Rendering computes the noise-free depth of each pixel first, derives every frame from it
 * by adding noise and rounding, and applies the pixel overrides last. The packing step then points
 * the record's ToF slots at those frame buffers without copying, so the series must stay alive and
 * its frames unresized while the record is read.
 */
#include "depth_sim.h"

#include <opencv2/core.hpp>
#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace orvo_sim {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Depth where the ray of pixel (row, col) meets the plane
// Z = distance + tx * X + ty * Y, with X = Z (col - cx) / fx and
// Y = Z (cy - row) / fy (the y axis points up).
double plane_depth(const DepthSceneSpec& scene, int row, int col) {
  const double tx = std::tan(scene.tilt_x_deg * kPi / 180.0);
  const double ty = std::tan(scene.tilt_y_deg * kPi / 180.0);
  const double ray_x = (col - static_cast<double>(scene.camera.depth_cx())) / scene.camera.depth_fx();
  const double ray_y = (static_cast<double>(scene.camera.depth_cy()) - row) / scene.camera.depth_fy();
  // Putting X = Z * ray_x and Y = Z * ray_y into the plane equation gives Z * (1 - tx * ray_x - ty
  // * ray_y) = distance. With tx = 1, ty = 0 and ray_x = 0.5 the denominator is 0.5, so the depth
  // is twice the distance.
  const double denominator = 1.0 - tx * ray_x - ty * ray_y;
  // At zero the ray runs parallel to the plane; below zero they meet behind the camera for a
  // positive distance.
  if (denominator <= 0.0) throw std::invalid_argument("target plane does not face the camera");
  return scene.distance_mm / denominator;
}

// Rounds halves up (812.5 becomes 813) and clamps before the cast, because converting an
// out-of-range double to uint16_t is undefined.
uint16_t to_sample(double depth) {
  const double rounded = std::floor(depth + 0.5);
  return static_cast<uint16_t>(std::clamp(rounded, 0.0, 65535.0));
}

}  // namespace

DepthSeries render_depth_series(const DepthSceneSpec& scene, int frame_count) {
  if (scene.width <= 0 || scene.height <= 0 || frame_count < 0) {
    throw std::invalid_argument("depth series needs a positive size and a frame count >= 0");
  }
  DepthSeries series;
  series.width = scene.width;
  series.height = scene.height;
  const size_t pixels = static_cast<size_t>(scene.width) * scene.height;
  series.truth.resize(pixels);
  for (int i = 0; i < scene.height; ++i)
    for (int k = 0; k < scene.width; ++k)
      series.truth[static_cast<size_t>(i) * scene.width + k] = plane_depth(scene, i, k);

  // One generator runs through all frames in row order, so changing the loop order changes the
  // noise for a given seed.
  cv::RNG rng(scene.seed);
  series.frames.assign(frame_count, std::vector<uint16_t>(pixels));
  for (int f = 0; f < frame_count; ++f) {
    for (size_t p = 0; p < pixels; ++p) {
      const double noise = scene.noise_sigma_mm > 0.0 ? rng.gaussian(scene.noise_sigma_mm) : 0.0;
      series.frames[f][p] = to_sample(series.truth[p] + noise);
    }
  }
  // Overrides replace the finished sample, so they carry no noise and leave truth unchanged; for a
  // repeated pixel and frame the later entry wins.
  for (const PixelOverride& o : scene.overrides) {
    if (o.row < 0 || o.row >= scene.height || o.col < 0 || o.col >= scene.width) {
      throw std::invalid_argument("pixel override outside the frame");
    }
    for (int f = 0; f < frame_count; ++f) {
      // An empty frame list means every frame.
      const bool applies =
          o.frames.empty() || std::find(o.frames.begin(), o.frames.end(), f) != o.frames.end();
      if (applies) series.at(f, o.row, o.col) = o.value;
    }
  }
  return series;
}

std::unique_ptr<Orvo_Calib_InputParams> make_input_record() {
  return std::unique_ptr<Orvo_Calib_InputParams>(new Orvo_Calib_InputParams());
}

void fill_depth_capture(Orvo_Calib_InputParams& input, DepthSeries& series,
                        const DepthCaptureSpec& layout) {
  if (layout.frames_per_slot < 1 || layout.frames_per_slot > ORVO_FRAMES_PER_SLOT) {
    throw std::invalid_argument("frames_per_slot must be 1..4");
  }
  const int frame_count = static_cast<int>(series.frames.size());
  // Rounds up: 10 frames at 4 per slot need 3 slots, the last holding 2.
  const int slots = (frame_count + layout.frames_per_slot - 1) / layout.frames_per_slot;
  if (slots > ORVO_TOF_SLOT_NUM) throw std::invalid_argument("more frames than ToF slots");

  input.uiCalibMode = layout.calib_mode;
  input.work_distance = layout.work_distance_cm;
  input.uiTofBinSize = layout.tof_bin_size;
  input.uiWidth = static_cast<uint32_t>(series.width);
  input.uiHeight = static_cast<uint32_t>(series.height);
  input.iImageNum = slots;
  input.stStereoImage[0].uiWidth = layout.rgb_width;
  input.stStereoImage[0].uiHeight = layout.rgb_height;
  input.stStereoImage[1].uiWidth = layout.ir_width;
  input.stStereoImage[1].uiHeight = layout.ir_height;

  for (int s = 0; s < slots; ++s) {
    Orvo_Calib_Image& slot = input.stTofImage[s];
    const int first = s * layout.frames_per_slot;
    slot.iFrameNum = std::min(layout.frames_per_slot, frame_count - first);
    for (int j = 0; j < slot.iFrameNum; ++j) {
      slot.stFrame[j].pData = series.frames[first + j].data();
      slot.stFrame[j].fFrequency = layout.frequency;
    }
    slot.uiWidth = static_cast<uint32_t>(series.width);
    slot.uiHeight = static_cast<uint32_t>(series.height);
    slot.uImageType = ORVO_IMAGE_TYPE_DEPTH;
    slot.bCdmaOn = 0;
  }
  // The analysis object takes the depth size from ToF slot 1, used or not.
  input.stTofImage[1].uiWidth = static_cast<uint32_t>(series.width);
  input.stTofImage[1].uiHeight = static_cast<uint32_t>(series.height);
}

// Writes only entry 1 of the intrinsics, in the order fx, fy, cx, cy.
void store_tof_camera(Orvo_Calib_OutputParams& record, const ToFCamera& camera) {
  float* intrinsic = record.stIntrinsic[1].fIntrinsic;
  intrinsic[0] = camera.fx;
  intrinsic[1] = camera.fy;
  intrinsic[2] = camera.cx;
  intrinsic[3] = camera.cy;
}

}  // namespace orvo_sim
