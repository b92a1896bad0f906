// Files for other tools, written beside the OTP images: cameras.yaml, the
// calibrated stereo pair in OpenCV file storage (the names and layout of
// OpenCV's stereo calibration sample, so that cv::FileStorage and the tools
// built on it read it), and offsets_250.csv / offsets_500.csv, the per-pixel
// crosstalk results of one bin size as a table.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "orvo_calib.h"

namespace orvo_tool {

constexpr const char* kCamerasFile = "cameras.yaml";

// Writes cameras.yaml from a dual OTP image that verifies: image_width and
// image_height (the 240 x 180 working image the intrinsics refer to), M1/D1
// the RGB camera, M2/D2 the IR camera, R/T the rotation and translation from
// RGB to IR coordinates (x_ir = R x_rgb + T, T in the board's length unit), and
// the rectification R1, R2, P1, P2, Q that cv::stereoRectify derives from
// them. Throws InputError when the image does not parse or the file cannot be
// written.
void write_cameras_yaml(const std::vector<uint8_t>& dual_image, const std::string& path);
// The text of cameras.yaml; path only names the file in messages.
std::string cameras_yaml_text(const std::vector<uint8_t>& dual_image, const std::string& path);

// "offsets_250.csv" for bin size 250.
std::string offsets_file_name(uint32_t bin_size);

// Writes the 1200 pixels of one crosstalk result as CSV: a header, then one
// line per pixel in sensor order with its row and column (40 columns, 30
// rows), the peak offset (bins and mm), the amplitude ratio, the amplitude and
// the distance (mm). bin_size (ps) is the one of the result; the bin width in
// mm is the crosstalk stage's. Throws OutputError.
void write_offsets_csv(const Orvo_Calib_CrosstalkResult& result, uint32_t bin_size, const std::string& path);
// The text of that CSV.
std::string offsets_csv_text(const Orvo_Calib_CrosstalkResult& result, uint32_t bin_size);

}  // namespace orvo_tool
