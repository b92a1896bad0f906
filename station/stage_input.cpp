/*
 * Checks a capture whose pixels are already in memory against the capture rules, wraps it as a
 * LoadedCapture, and prepares the input record that names the settings file. capture_from_pixels
 * runs from coarse to fine: the mode, then the slots, then each image. The first broken rule
 * throws InputError, so a capture is returned only once every check has passed. The rule functions
 * do not throw themselves; they hand their text to the caller, which knows what the input is
 * called.
 */
#include "stage_input.h"

#include <cstring>
#include <utility>

#include "tool_error.h"

namespace orvo_tool {

namespace {

// Adds up frames, not slots: slots of 30 and 20 frames of the wanted type beside one of another
// type give 50.
size_t count_frames(const std::vector<TofSlot>& slots, uint32_t type) {
  size_t n = 0;
  for (const TofSlot& s : slots) n += s.uImageType == type ? s.frames.size() : 0;
  return n;
}

std::string size_text(long long width, long long height) {
  return std::to_string(width) + " x " + std::to_string(height);
}

// The kind of one image of a capture in memory: single channel of depth,
// rows without gaps (the record points at the first pixel of each frame).
void check_image(const cv::Mat& image, int depth, const std::string& name) {
  // Serves the message only. Every depth other than CV_8U is worded as 16-bit, so a further depth
  // would need its own words here.
  const char* kind = depth == CV_8U ? "an 8-bit" : "a 16-bit";
  // Comes before the kind test because a default cv::Mat counts as 8-bit with one channel and
  // would pass that test.
  if (image.empty()) throw InputError(name + ": the image is empty");
  if (image.channels() != 1 || image.depth() != depth) {
    throw InputError(name + ": expected " + std::string(kind) + " single-channel (grey) image");
  }
  // A region of several rows cut out of a wider cv::Mat keeps the wider row step and is refused
  // here; the caller has to clone it first.
  if (!image.isContinuous()) throw InputError(name + ": the rows are not contiguous in memory");
  for (const long long side : {static_cast<long long>(image.cols), static_cast<long long>(image.rows)}) {
    const std::string problem = side_problem(side);
    if (!problem.empty()) throw InputError(name + ": is " + size_text(image.cols, image.rows) + ", " + problem);
  }
}

}  // namespace

std::string slot_count_problem(size_t slots) {
  if (slots >= 1 && slots <= static_cast<size_t>(ORVO_TOF_SLOT_NUM)) return "";
  return "has " + std::to_string(slots) + " slots, expected 1 to " + std::to_string(ORVO_TOF_SLOT_NUM);
}

std::string image_type_problem(uint32_t image_type) {
  if (image_type == ORVO_IMAGE_TYPE_DEPTH || image_type == ORVO_IMAGE_TYPE_UNIFORMITY ||
      image_type == ORVO_IMAGE_TYPE_RAW_HISTOGRAM) {
    return "";
  }
  // The numbers are typed out rather than taken from the constants, so a type added to the test
  // above has to be added to this text too.
  return "is " + std::to_string(image_type) + ", expected 6 (depth), 7 (uniformity) or 10 (raw histogram)";
}

std::string slot_frames_problem(size_t frames) {
  if (frames >= 1 && frames <= static_cast<size_t>(ORVO_FRAMES_PER_SLOT)) return "";
  return "has " + std::to_string(frames) + " frames, a slot holds 1 to " + std::to_string(ORVO_FRAMES_PER_SLOT);
}

std::string stage_slots_problem(const CaptureManifest& m) {
  if (m.stage() == Stage::kCrosstalk) {
    // Slots of other types may sit beside the raw histogram ones; they are neither counted nor
    // refused by this rule.
    const size_t raw = count_frames(m.slots, ORVO_IMAGE_TYPE_RAW_HISTOGRAM);
    if (raw != ORVO_XTALK_FRAME_NUM) {
      return "holds " + std::to_string(raw) +
             " raw histogram frames (slots of uImageType 10), the crosstalk stage takes exactly " +
             std::to_string(ORVO_XTALK_FRAME_NUM);
    }
  }
  if (m.stage() == Stage::kDepth && m.slots.size() < 2) {
    return "has " + std::to_string(m.slots.size()) +
           " ToF slot; the depth check takes the frame size from slot 1, so a depth capture needs at least "
           "two slots";
  }
  return "";
}

std::string side_problem(long long side) {
  // Both ends are allowed: 65535 passes, 0 and 65536 do not.
  if (side >= 1 && side <= kMaxCaptureSide) return "";
  return "outside 1 to " + std::to_string(kMaxCaptureSide) + " pixels a side";
}

std::string frame_size_problem(long long width, long long height, const CaptureManifest& m,
                               const std::string& expected) {
  // Width and height are compared separately, so a 480 x 640 frame does not pass for a 640 x 480
  // capture.
  if (width == m.uiWidth && height == m.uiHeight) return "";
  return "is " + size_text(width, height) + ", " + expected + " is " + size_text(m.uiWidth, m.uiHeight);
}

LoadedCapture capture_from_pixels(const CaptureManifest& manifest, std::vector<cv::Mat> stereo,
                                  std::vector<cv::Mat> tof, const PixelNames& names) {
  const CaptureManifest& m = manifest;
  // Has to come first: stage() chooses the branch below, and every stage but stereo goes through
  // the ToF rules.
  if (m.uiCalibMode < ORVO_CALIB_DUAL_STEREO || m.uiCalibMode > 4) {
    throw InputError("the capture's uiCalibMode is " + std::to_string(m.uiCalibMode) +
                     ", expected 1 (stereo), 2 (crosstalk), 3 or 4 (depth check)");
  }
  auto stereo_name = [&](size_t i) {
    // names.stereo may be shorter than the list of images; image 3 without a name is then reported
    // as "stereo image 3".
    return i < names.stereo.size() ? names.stereo[i] : "stereo image " + std::to_string(i);
  };
  auto tof_name = [&](size_t k) { return names.tof + "[" + std::to_string(k) + "]"; };

  if (m.stage() == Stage::kStereo) {
    if (stereo.size() != 2 * static_cast<size_t>(kStereoPairs) || !tof.empty()) {
      throw InputError("the stereo stage takes " + std::to_string(kStereoPairs) + " RGB/IR pairs, got " +
                       std::to_string(stereo.size()) + " images");
    }
    for (size_t i = 0; i < stereo.size(); ++i) check_image(stereo[i], CV_8U, stereo_name(i));
  } else {
    // The declared size is tested before any frame is compared with it, so a bad uiWidth is
    // reported as the capture's problem and not as that of frame 0.
    for (const long long side : {static_cast<long long>(m.uiWidth), static_cast<long long>(m.uiHeight)}) {
      const std::string problem = side_problem(side);
      if (!problem.empty()) {
        throw InputError(names.tof + ": the frame size " + size_text(m.uiWidth, m.uiHeight) + " is " + problem);
      }
    }
    std::string problem = slot_count_problem(m.slots.size());
    if (!problem.empty()) throw InputError(names.tof + " " + problem);
    size_t frames = 0;
    for (size_t i = 0; i < m.slots.size(); ++i) {
      const TofSlot& s = m.slots[i];
      const std::string slot = names.tof + ": slot " + std::to_string(i);
      problem = image_type_problem(s.uImageType);
      if (!problem.empty()) throw InputError(slot + ": its uImageType " + problem);
      if (s.bCdmaOn > 1) throw InputError(slot + ": its bCdmaOn is " + std::to_string(s.bCdmaOn) + ", expected 0 or 1");
      problem = slot_frames_problem(s.frames.size());
      if (!problem.empty()) throw InputError(slot + " " + problem);
      // The running total is what the flat list of frames must match: slots of 20, 20 and 10
      // frames need exactly 50 arrays.
      frames += s.frames.size();
    }
    problem = stage_slots_problem(m);
    if (!problem.empty()) throw InputError(names.tof + " " + problem);
    if (frames != tof.size() || !stereo.empty()) {
      throw InputError(names.tof + " holds " + std::to_string(tof.size()) + " frames, its slots hold " +
                       std::to_string(frames));
    }
    // k runs on across the slots. With slots of 20 and 30 frames, frame 25 is frame 5 of slot 1.
    for (size_t k = 0; k < tof.size(); ++k) {
      check_image(tof[k], CV_16U, tof_name(k));
      problem = frame_size_problem(tof[k].cols, tof[k].rows, m, "the capture's frame size (uiWidth x uiHeight)");
      if (!problem.empty()) throw InputError(tof_name(k) + " " + problem);
    }
  }
  LoadedCapture capture;
  capture.manifest_ = manifest;
  capture.stereo_ = std::move(stereo);
  capture.tof_ = std::move(tof);
  return capture;
}

std::unique_ptr<Orvo_Calib_InputParams> new_input_record(const std::string& settings_path, int distance_num) {
  // The empty parentheses matter: they value-initialise the record, which zeroes the fields of a
  // plain struct. Without them, fields not set below would hold leftover memory.
  auto input = std::unique_ptr<Orvo_Calib_InputParams>(new Orvo_Calib_InputParams());
  // Equal length is refused as well, because the terminating zero needs a byte: a field of 256
  // bytes would take 255 characters.
  if (settings_path.size() >= sizeof input->szSettingFile) {
    throw InputError(settings_path + ": the settings path is longer than the input record's " +
                     std::to_string(sizeof input->szSettingFile - 1) + " characters");
  }
  std::memcpy(input->szSettingFile, settings_path.c_str(), settings_path.size() + 1);
  // The count is narrowed to 8 bits, so callers have to keep it within 0 to 255.
  input->uInputDistanceNum = static_cast<uint8_t>(distance_num);
  return input;
}

}  // namespace orvo_tool
