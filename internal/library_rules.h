// The rules of the library's stages that the station layer judges, reports
// and draws with: the spread limit of the crosstalk stage, the bin width, the
// depth analysis's window, valid depth and intrinsics scaling, the settings
// values the camera check reads, the stereo stage's working image. The stages
// take them from here and so does the station, so that a figure the station
// reports is the one the library judged.
//
// Header-only, like everything in internal/: compiled into the library and
// into the station layer, never installed, not part of the interface.
#pragma once

#include "central_window.h"

namespace orvo::stereo {

// The working image the stereo stage detects and calibrates in: the
// intrinsics it stores are pixels of this size.
constexpr int kWorkWidth = 240;
constexpr int kWorkHeight = 180;

// Values of tagCameraParamsInfo the camera check reads (value 0 is the
// integer): the principal points, then translation x, y, z and rotation
// vector x, y, z from the first of each.
constexpr int kRgbCx = 2, kRgbCy = 3, kTofCx = 4, kTofCy = 5;
constexpr int kTranslationX = 8;  // 8, 9, 10
constexpr int kRotationX = 11;    // 11, 12, 13

}  // namespace orvo::stereo

namespace orvo::xtalk {

// Largest spread (mm) between the smallest and the largest per-pixel mean
// distance that the offset computation accepts.
constexpr float kSpreadLimitMm = 80.0f;

// Millimetres per histogram bin: binSize * 1e-12 * 3e8 * 0.5 * 1000 in
// double, stored as float (37.5 for 250 ps, 75 for 500 ps).
inline float bin_width_mm(unsigned int bin_size) {
  return static_cast<float>(static_cast<double>(bin_size) * 1e-12 * 3e8 * 0.5 * 1000.0);
}

}  // namespace orvo::xtalk

namespace orvo::depth {

// The depth analysis divides the IR intrinsics of the 240 x 180 working image
// by this to get them at depth resolution (40 x 30).
constexpr float kIntrinsicDivisor = 6.0f;

}  // namespace orvo::depth
