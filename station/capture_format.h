// Capture sets on disk: one manifest per stage in OpenCV file-storage YAML,
// naming the image files of the capture and carrying every scalar of the
// input record that the stage reads (docs/capture-format.md describes the
// format). read_manifest checks the manifest itself; load_capture reads and
// checks the image files it names and lays them out in an input record the
// way a station application does. Every rejection is an InputError whose text
// names the file and the problem.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "orvo_calib.h"

namespace orvo_tool {

constexpr int kCaptureFormatVersion = 1;
constexpr int kStereoPairs = 5;

enum class Stage { kStereo, kCrosstalk, kDepth };

// "stereo", "crosstalk" or "depth".
const char* stage_name(Stage stage);

struct StereoPair {
  std::string rgb;  // file names as written in the manifest
  std::string ir;
};

struct TofFrame {
  std::string file;
  float fFrequency = 0.0f;
};

struct TofSlot {
  uint32_t uImageType = 0;
  uint8_t bCdmaOn = 0;
  std::vector<TofFrame> frames;  // 1 to 4
};

// The contents of one manifest. File names are kept as written; they are
// relative to base_dir unless absolute.
struct CaptureManifest {
  std::string path;      // the manifest file
  std::string base_dir;  // its folder
  uint32_t uiCalibMode = 0;
  uint32_t uiWidth = 0;
  uint32_t uiHeight = 0;

  // Stereo (mode 1): pair d fills stereo slots 2d (RGB) and 2d + 1 (IR).
  std::vector<StereoPair> pairs;

  // Crosstalk (mode 2).
  uint32_t binSize = 0;
  int32_t iCorrMode = 0;
  std::array<float, ORVO_XTALK_FRAME_NUM> fDriftVar{};
  float fDriftRef = 0.0f;
  std::array<float, ORVO_XTALK_FRAME_NUM> fCheckValue{};
  std::array<float, ORVO_XTALK_FRAME_NUM> fCheckVar{};
  float fCheckBase = 0.0f;
  float fCheckVarRef = 0.0f;

  // Depth check (modes 3 and 4).
  uint32_t work_distance = 0;
  uint32_t uiTofBinSize = 0;

  // ToF slots (modes 2, 3, 4), in order: slot i is stTofImage[i].
  std::vector<TofSlot> slots;

  Stage stage() const;
  // The path of a file named in the manifest.
  std::string resolve(const std::string& file) const;
};

// File names of a capture set, one manifest per station step.
constexpr const char* kStereoManifest = "stereo.yaml";
constexpr const char* kCrosstalk250Manifest = "crosstalk_250.yaml";
constexpr const char* kCrosstalk500Manifest = "crosstalk_500.yaml";
constexpr const char* kDepthNearManifest = "depth_near.yaml";
constexpr const char* kDepthFarManifest = "depth_far.yaml";
constexpr const char* kTruthFile = "truth.yaml";

// Reads and checks a manifest (not the image files). Throws InputError.
CaptureManifest read_manifest(const std::string& path);

// Writes a manifest; the folder must exist. Throws InputError when the file
// cannot be written.
void write_manifest(const CaptureManifest& manifest, const std::string& path);

struct PixelNames;

// The pixels of a capture, owned, and the input record that points into them.
class LoadedCapture {
 public:
  const CaptureManifest& manifest() const { return manifest_; }
  // Stereo images in slot order (RGB 0, IR 0, RGB 1, ...), 8-bit grey.
  const std::vector<cv::Mat>& stereo_images() const { return stereo_; }
  // ToF frames in slot order, frame order within a slot, 16-bit.
  const std::vector<cv::Mat>& tof_frames() const { return tof_; }

  // Fills input (which must be zeroed, except for the fields Create reads)
  // with this capture. The record points into this object's pixels, which
  // stay valid as long as it lives. The one layout of every front end
  // (stage_input.h).
  void fill_input(Orvo_Calib_InputParams& input) const;

 private:
  friend LoadedCapture load_capture(const CaptureManifest& manifest);
  friend LoadedCapture capture_from_pixels(const CaptureManifest& manifest, std::vector<cv::Mat> stereo,
                                           std::vector<cv::Mat> tof, const PixelNames& names);
  CaptureManifest manifest_;
  std::vector<cv::Mat> stereo_;
  std::vector<cv::Mat> tof_;
};

// Reads every image file of the manifest and checks its kind, bit depth and
// size. Throws InputError naming the file and the problem.
LoadedCapture load_capture(const CaptureManifest& manifest);

// What OpenCV's file-storage reader could not read, in the tool's words:
// "syntax error on line 2: the wrong closing bracket", or "no YAML, XML or
// JSON document the file-storage reader can open".
std::string file_storage_problem(const cv::Exception& e);

// A number as written into a manifest (a float reads back bit for bit), and
// a double-quoted YAML string.
std::string yaml_number(double value);
std::string yaml_string(const std::string& text);

// An image encoded as PNG; throws InputError naming what when it cannot be.
std::vector<uint8_t> encode_png(const cv::Mat& image, const std::string& what);

// Writers of the image files of a capture; throw InputError on failure.
void write_png(const std::string& path, const cv::Mat& image);
void write_raw16(const std::string& path, const cv::Mat& image);

}  // namespace orvo_tool
