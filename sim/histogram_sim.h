// Raw ToF histogram capture simulator: renders the fifty 1200 x 64 16-bit
// frames that the sensor delivers for a crosstalk calibration against a flat
// target, with a known distance per pixel, together with the per-frame drift
// and check values of the input record.
//
// Physical model, per pixel and frame, on the time axis of the enlarged
// histogram (108 bins of one width, L = binSize * 0.15 mm of distance each):
// - a Gaussian laser return pulse centred at (system delay + time of flight of
//   the pixel's distance, moved by the frame's drift and check terms);
// - a weak crosstalk pulse (the cover-glass reflection) in the first bins,
//   below the stage's peak threshold;
// - an ambient background of constant rate;
// - shot noise: every raw bin is a Poisson draw of its expected count from a
//   seeded generator (or the rounded expectation when noise is off).
// Raw bins 0..15 integrate one bin width, raw bins 16..61 two, so a pulse
// keeps its shape after the stage splits them. Columns 62 and 63 carry the
// count word, (total events + count bias) as high * 1024 + low.
//
// Drift: with drift variable dT away from its reference, pixel j's return
// arrives I = c_j dT^2 + b dT millimetres late (the sensor's drift behaviour,
// coefficient set A for a non-zero iCorrMode, B for zero). Check: a frame whose
// check value deviates by d (|d| < 0.1) from its expected value returns
// 80 d millimetres early. The stage corrects both.
#pragma once

#include <cstdint>
#include <vector>

#include "orvo_calib.h"

namespace orvo_sim {

constexpr int kHistPixels = 1200;
constexpr int kHistColumns = 64;
constexpr int kHistFrames = 50;

struct HistogramSimConfig {
  unsigned int bin_size_ps = 250;  // 250 or 500
  int frame_count = kHistFrames;

  // Distance map: a flat target square to the optical axis at this distance,
  // seen with the given horizontal field of view over 40 x 30 pixels (the
  // radial distance grows towards the corners), plus per-pixel offsets drawn
  // uniformly in +-pixel_offset_spread_mm. A map of 1200 values replaces all
  // of it.
  float target_distance_mm = 450.0f;
  float horizontal_fov_deg = 30.0f;
  float pixel_offset_spread_mm = 3.0f;
  std::vector<float> distance_map_mm;

  float system_delay_ps = 1000.0f;  // common to the return and the crosstalk
  float pulse_sigma_ps = 300.0f;
  float return_events = 6000.0f;    // expected events of the return pulse
  // Expected events of the crosstalk pulse. Kept below one event per bin, so
  // that the normalised middle-pixel average stays under the peak threshold
  // there and the first strong peak is the return. With shot noise, single
  // pixel frames still reach the threshold in the first bins now and then
  // (about 15 of 60000 with these values), enough for the stage's position-
  // spread warning; the healthy module of orvo-calib simulate uses 0.5 events
  // and 0.01 ambient events per bin, which never do.
  float crosstalk_events = 2.0f;
  float crosstalk_distance_mm = 0.0f;
  float ambient_per_bin = 0.05f;    // expected ambient events per enlarged bin
  bool shot_noise = true;
  uint32_t seed = 1;
  uint32_t count_bias = 1334;       // the sensor adds it to the count word

  // Input record values. drift_delta and check_deviation hold one value per
  // frame (empty: all 0).
  int corr_mode = 1;
  float drift_ref = 40.0f;
  std::vector<float> drift_delta;
  float check_base = 1.2f;
  float check_var_ref = 25.0f;
  float check_var = 27.0f;
  std::vector<float> check_deviation;
};

struct HistogramCapture {
  unsigned int bin_size_ps = 0;
  int corr_mode = 0;
  std::vector<std::vector<uint16_t>> frames;  // frame_count frames, row j = pixel j
  std::vector<float> distance_mm;             // the true distance of every pixel
  float drift_var[kHistFrames] = {};
  float drift_ref = 0.0f;
  float check_value[kHistFrames] = {};
  float check_var[kHistFrames] = {};
  float check_base = 0.0f;
  float check_var_ref = 0.0f;
};

// Renders a capture. Frames beyond the 50th (to exercise frame-count checks)
// have no record values and use a drift and check deviation of 0.
HistogramCapture simulate_histograms(const HistogramSimConfig& config);

// Millimetres by which pixel j's return arrives late at drift dT (the sensor
// model's drift term).
float drift_shift_mm(int corr_mode, int pixel, float drift_delta);

// Fills a zeroed input record for a crosstalk call (mode 2): header fields,
// per-frame values and ToF slots of type 10 with frames_per_slot (1..4) frames
// each, pointing into capture.frames (which must outlive the record's use).
// uInputDistanceNum and szSettingFile are left alone.
void fill_crosstalk_input(const HistogramCapture& capture, Orvo_Calib_InputParams& input,
                          int frames_per_slot = 4);

}  // namespace orvo_sim
