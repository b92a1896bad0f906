/*
 * Turns a dual OTP image into the text of an OpenCV YAML file, and a crosstalk result into CSV
 * text. Each output has a text builder that touches no disk and a thin writer that passes the
 * finished text to write_durably(), so a builder that throws leaves nothing written. The YAML path
 * checks the size, parses, converts the stored values to double matrices, tries the rectification
 * and serialises in memory. No state is kept between calls.
 */
#include "exports.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

#include "library_rules.h"
#include "orvo_calib.hpp"
#include "otp_image.h"
#include "output_folder.h"
#include "tool_error.h"

namespace orvo_tool {

namespace {

using orvo::stereo::kWorkHeight;  // the stereo stage's working image
using orvo::stereo::kWorkWidth;
// Pixels per row in sensor order: pixel 41 is row 41 / 40 = 1, column 41 % 40 = 1.
constexpr int kSensorColumns = 40;

// The four intrinsics are stored as fx, fy, cx, cy, not in the matrix's reading order: 200, 210,
// 120, 90 become the rows (200, 0, 120), (0, 210, 90), (0, 0, 1).
cv::Mat camera_matrix(const Orvo_Calib_CameraBlock& c) {
  return (cv::Mat_<double>(3, 3) << c.fIntrinsic[0], 0.0, c.fIntrinsic[2], 0.0, c.fIntrinsic[1],
          c.fIntrinsic[3], 0.0, 0.0, 1.0);
}

cv::Mat distortion(const Orvo_Calib_CameraBlock& c) {
  cv::Mat d(1, 5, CV_64F);
  for (int i = 0; i < 5; ++i) d.at<double>(0, i) = c.fDistortion[i];
  return d;
}

// Shortest text that reads back as the same float.
std::string float_text(float v) {
  // Infinities are written as "nan" too, so a reader of the table meets one spelling for every
  // value that is not finite.
  if (!std::isfinite(v)) return "nan";
  char text[32];
  // Nine significant digits are enough for any float, so the loop ends with a text that reads back
  // exactly. 0.1f stops at 6 digits as 0.1; 1/3 as a float needs 8, 0.33333334.
  for (int digits = 6; digits <= 9; ++digits) {
    std::snprintf(text, sizeof text, "%.*g", digits, static_cast<double>(v));
    if (std::strtof(text, nullptr) == v) break;
  }
  return text;
}

}  // namespace

std::string cameras_yaml_text(const std::vector<uint8_t>& dual_image, const std::string& path) {
  if (dual_image.size() != kDualImageBytes) throw InputError(path + ": no dual OTP image to export");
  std::vector<uint8_t> copy = dual_image;  // the reader takes a writable buffer
  auto parsed = std::make_unique<Orvo_Calib_OTPBuffer>();
  std::memset(parsed.get(), 0, sizeof *parsed);
  if (Orvo_Calib_ParseCameraParams(reinterpret_cast<char*>(copy.data()), static_cast<int>(copy.size()),
                                   parsed.get()) != 0) {
    throw InputError(path + ": the dual OTP image does not parse; no camera file written");
  }
  const Orvo_Calib_OutputParams& r = parsed->stOutputParams[0];
  const cv::Mat m1 = camera_matrix(r.stIntrinsic[0]), d1 = distortion(r.stIntrinsic[0]);
  const cv::Mat m2 = camera_matrix(r.stIntrinsic[1]), d2 = distortion(r.stIntrinsic[1]);
  cv::Mat rotation(3, 3, CV_64F), translation(3, 1, CV_64F);
  // The rotation is stored row by row: element 5 lands in row 1, column 2.
  for (int i = 0; i < 9; ++i) rotation.at<double>(i / 3, i % 3) = r.stExtrinsic[0].fRotation[i];
  for (int i = 0; i < 3; ++i) translation.at<double>(i, 0) = r.stExtrinsic[0].fTranslation[i];
  const cv::Size size(kWorkWidth, kWorkHeight);
  cv::Mat r1, r2, p1, p2, q;
  bool rectified = false;
  try {
    // r1 to q are written out only if this call returns; a throw leaves them out, while M1 to T
    // are still exported. Alpha -1 takes OpenCV's default scaling, and the output size equals the
    // input size.
    cv::stereoRectify(m1, d1, m2, d2, size, rotation, translation, r1, r2, p1, p2, q, cv::CALIB_ZERO_DISPARITY, -1,
                      size);
    rectified = true;
  } catch (const cv::Exception&) {
    rectified = false;  // a degenerate pair: the camera values are still worth having
  }
  try {
    // Written to memory; the caller's writer puts it on the disk.
    cv::FileStorage fs(".yaml", cv::FileStorage::WRITE | cv::FileStorage::MEMORY);
    if (!fs.isOpened()) throw InputError(path + ": cannot be written");
    fs.writeComment("Stereo pair of the module, from its dual OTP image. Camera 1 (M1, D1) is the RGB camera,\n"
                    "camera 2 (M2, D2) the IR camera; pixels of the 240 x 180 working image. R and T map RGB\n"
                    "camera coordinates to IR camera coordinates (x_ir = R x_rgb + T), T in millimetres (the\n"
                    "board spacing unit). Distortion: k1, k2, p1, p2, k3.");
    fs << "image_width" << size.width << "image_height" << size.height;
    fs << "M1" << m1 << "D1" << d1 << "M2" << m2 << "D2" << d2;
    fs << "R" << rotation << "T" << translation;
    if (rectified) fs << "R1" << r1 << "R2" << r2 << "P1" << p1 << "P2" << p2 << "Q" << q;
    return fs.releaseAndGetString();
  } catch (const cv::Exception& e) {
    throw InputError(path + ": cannot be written (" + e.err + ")");
  }
}

std::string offsets_file_name(uint32_t bin_size) { return "offsets_" + std::to_string(bin_size) + ".csv"; }

void write_cameras_yaml(const std::vector<uint8_t>& dual_image, const std::string& path) {
  const std::string text = cameras_yaml_text(dual_image, path);
  write_durably(path, text.data(), text.size());
}

void write_offsets_csv(const Orvo_Calib_CrosstalkResult& x, uint32_t bin_size, const std::string& path) {
  const std::string text = offsets_csv_text(x, bin_size);
  write_durably(path, text.data(), text.size());
}

std::string offsets_csv_text(const Orvo_Calib_CrosstalkResult& x, uint32_t bin_size) {
  const double bin_mm = orvo::xtalk::bin_width_mm(bin_size);
  std::ostringstream out;
  out << "row,column,peak_offset_bins,peak_offset_mm,amplitude_ratio,amplitude,distance_mm\n";
  for (int j = 0; j < ORVO_TOF_PIXEL_NUM; ++j) {
    // The product is formed in double and narrowed once, so float_text() can find the shortest
    // text for a float.
    out << j / kSensorColumns << ',' << j % kSensorColumns << ',' << float_text(x.cg_peak_offset[j]) << ','
        << float_text(static_cast<float>(x.cg_peak_offset[j] * bin_mm)) << ',' << float_text(x.cg_amp_ratio[j]) << ','
        << float_text(x.cg_amp_avg[j]) << ',' << float_text(x.cg_raw_tof_avg[j]) << '\n';
  }
  return out.str();
}

}  // namespace orvo_tool
