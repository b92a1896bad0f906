// The input record of a stage, laid out from a capture wherever its pixels
// come from: the image files of a capture set on disk (load_capture) or arrays
// a script holds in memory (capture_from_pixels, which the Python package
// calls). Both go through the same rules of a capture (how many ToF slots,
// how many frames a slot holds, the image types, the frames each stage needs,
// the kind and size of every image) and through the same
// LoadedCapture::fill_input, so that what one front end refuses the other
// refuses too and what one passes to the library the other passes byte for
// byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "capture_format.h"
#include "orvo_calib.h"

namespace orvo_tool {

// ---- The rules of a capture -------------------------------------------------
// Each returns "" when the rule holds, or the rule broken in words that follow
// the name of what broke it ("'stTofImage' " + "has 651 slots, expected 1 to
// 650" in a manifest; "frames " + ... for arrays).

// A capture's ToF slots: 1 to ORVO_TOF_SLOT_NUM.
std::string slot_count_problem(size_t slots);
// A slot's uImageType: depth, uniformity or raw histogram.
std::string image_type_problem(uint32_t image_type);
// A slot's frames: 1 to ORVO_FRAMES_PER_SLOT.
std::string slot_frames_problem(size_t frames);
// What the manifest's stage needs of its slots: the crosstalk stage exactly
// ORVO_XTALK_FRAME_NUM raw histogram frames, the depth check at least two
// slots (it takes the frame size from slot 1).
std::string stage_slots_problem(const CaptureManifest& manifest);
// A frame or image side: 1 to kMaxCaptureSide pixels.
constexpr int kMaxCaptureSide = 65535;
std::string side_problem(long long side);
// A frame of width x height against the capture's uiWidth x uiHeight;
// expected names the latter ("the manifest's uiWidth x uiHeight").
std::string frame_size_problem(long long width, long long height, const CaptureManifest& manifest,
                               const std::string& expected);

// ---- Captures in memory -----------------------------------------------------

// How the arrays of a capture in memory are named in its errors.
struct PixelNames {
  std::vector<std::string> stereo;  // one per stereo image, slot order ("rgb[0]", "ir[0]", ...)
  std::string tof = "frames";       // the ToF frames; frame k is "<tof>[k]"
};

// A capture of manifest's stage (its scalars and slots; file names are not
// read) with pixels held by the caller: stereo images in slot order (RGB 0,
// IR 0, RGB 1, ...) as 8-bit single-channel images, ToF frames in slot
// order, frame order within a slot, as 16-bit single-channel frames of
// uiWidth x uiHeight. The pixels are not copied: they must outlive the
// capture. Checks the capture by the rules above and throws InputError naming
// the array and the problem.
LoadedCapture capture_from_pixels(const CaptureManifest& manifest, std::vector<cv::Mat> stereo,
                                  std::vector<cv::Mat> tof, const PixelNames& names);

// A zeroed input record naming the settings file and the distance count, as
// every call on a handle takes it. Throws InputError when the path does not
// fit the record's szSettingFile.
std::unique_ptr<Orvo_Calib_InputParams> new_input_record(const std::string& settings_path, int distance_num);

}  // namespace orvo_tool
