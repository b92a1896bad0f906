// Registration of a depth frame onto the RGB image plane with the stored
// stereo calibration, for inspection: gaps are filled with the average of the
// diagonal neighbours and the result is written as an 8-bit JPEG picture.
// Nothing in the library calls it; hosts use it for a registered picture.

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <cmath>
#include <cstdio>

#include "log/exception_guard.h"
#include "log/orvo_log.h"
#include "orvo/depth.h"

namespace {

constexpr const char* kFunc = "qv_orvo_depth2RGB";
constexpr const char* kPictureName = "depth2rgb_dst_4Neighour.jpg";
constexpr int kNameCapacity = 200;
constexpr int kMinFilledNeighbours = 8;

// Truncation to unsigned as the hole filling takes its neighbours: negative
// (and NaN) values become 0, values beyond the unsigned range saturate.
uint64_t truncate_to_unsigned(float value) {
  if (!(value > 0.0f)) return 0;
  if (value >= 4294967296.0f) return 4294967295u;
  return static_cast<uint64_t>(value);
}

// Fills zero pixels of dst (rows x cols, the depth frame's size) in one
// in-place scan, so that pixels filled earlier count for later ones.
void fill_holes(cv::Mat& dst, int rows, int cols) {
  if (rows < 3 || cols < 3) return;
  for (int i = 2; i <= rows - 3; ++i) {
    for (int j = 2; j <= cols - 3; ++j) {
      if (dst.at<float>(i, j) != 0.0f) continue;
      // 4 x 4 block of rows i-2..i+1 and columns j-2..j+1 (not centred).
      int filled = 0;
      for (int r = i - 2; r <= i + 1; ++r)
        for (int c = j - 2; c <= j + 1; ++c) filled += dst.at<float>(r, c) != 0.0f;
      if (filled < kMinFilledNeighbours) continue;
      const uint64_t diagonal[4] = {truncate_to_unsigned(dst.at<float>(i - 1, j - 1)),
                                    truncate_to_unsigned(dst.at<float>(i + 1, j - 1)),
                                    truncate_to_unsigned(dst.at<float>(i - 1, j + 1)),
                                    truncate_to_unsigned(dst.at<float>(i + 1, j + 1))};
      uint64_t sum = 0;
      uint64_t nonzero = 0;
      for (uint64_t v : diagonal) {
        sum += v;
        nonzero += v != 0;
      }
      dst.at<float>(i, j) = nonzero == 0 ? 0.0f : static_cast<float>(sum / nonzero);
    }
  }
}

}  // namespace

int qv_orvo_test::qv_orvo_depth2RGB(cv::Mat& depth, cv::Mat& dst, OrvoWorkMode mode,
                                    OrvoWorkDistance distance) {
  return orvo::run_guarded(kFunc, -1, [&]() -> int {
    if (depth.empty() || depth.type() != CV_32FC1) {
      ORVO_LOGE(kFunc, "Orvo_Depth_Check: input depth_mean error.\n");
      return -1;
    }
    // dst is written with the depth frame's rows and columns.
    if (dst.empty() || dst.type() != CV_32FC1 || dst.rows < depth.rows || dst.cols < depth.cols) {
      ORVO_LOGE(kFunc, "Orvo_Depth_Check: input IRImg error.\n");
      return -1;
    }
    if (static_cast<unsigned>(mode) > 5u || static_cast<unsigned>(distance) >= 2u) {
      ORVO_LOGE(kFunc,
                "Orvo_Depth_Check: input workmod||workdistance ERROR, please check input DATA!!!\n");
      return -1;
    }
    ORVO_LOGI(kFunc, "Orvo_Depth_Check:depth2rgb mfh!!\n");

    const cv::Mat depth_camera = cv::Mat(3, 3, CV_32F, depthCameraMatrix).clone();
    const cv::Mat rgb_camera = cv::Mat(3, 3, CV_32F, rgbCameraMatrix).clone();
    const cv::Mat rotation = cv::Mat(3, 3, CV_32F, R).clone();
    const cv::Mat translation = cv::Mat(3, 1, CV_32F, T).clone();
    const cv::Mat rotation_inv = rotation.inv(cv::DECOMP_LU);
    const cv::Mat translation_inv = -(rotation_inv * translation);
    cv::Mat depth_camera_inv;
    cv::invert(depth_camera, depth_camera_inv, cv::DECOMP_LU);  // zero when singular

    const int rows = depth.rows;
    const int cols = depth.cols;
    const float row_limit = static_cast<float>(rows);
    const float col_limit = static_cast<float>(cols);
    for (int i = 0; i < rows; ++i) {
      for (int j = 0; j < cols; ++j) {
        const float d = depth.at<float>(i, j);
        if (d == 0.0f) continue;
        // The pixel vector is row first.
        const cv::Mat pixel = (cv::Mat_<float>(3, 1) << static_cast<float>(i),
                               static_cast<float>(j), 1.0f);
        const cv::Mat back_projected = (depth_camera_inv * d) * pixel;
        const cv::Mat in_rgb = rotation_inv * back_projected + translation_inv;
        const cv::Mat projected = rgb_camera * in_rgb;
        const float u = std::floor(projected.at<float>(0) / projected.at<float>(2));
        const float v = std::floor(projected.at<float>(1) / projected.at<float>(2));
        // Compared as floats: a division by zero gives no position.
        if (u >= 0.0f && u < row_limit && v >= 0.0f && v < col_limit) {
          dst.at<float>(static_cast<int>(u), static_cast<int>(v)) = d;
        }
      }
    }

    fill_holes(dst, rows, cols);

    double min_value = 0.0;
    double max_value = 0.0;
    cv::minMaxIdx(dst, &min_value, &max_value);
    cv::Mat picture;
    if (max_value == min_value) {
      // A flat picture has no contrast to stretch.
      picture = cv::Mat::zeros(dst.size(), CV_8UC1);
    } else {
      const double alpha = 255.0 / (max_value - min_value);
      const double beta = -min_value / (max_value - min_value);
      cv::convertScaleAbs(dst, picture, alpha, beta);
    }

    char name[kNameCapacity];
    std::snprintf(name, sizeof name, "%s", kPictureName);
    cv::imwrite(name, picture);  // a failed write is not reported
    ORVO_LOGI(kFunc, "save depth_after2:%s!\n", name);
    return 0;
  });
}
