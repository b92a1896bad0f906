// Pose utilities for a numbered calibration chart: pixelToworld pairs each of
// the caller's labelled circle detections with its chart position, derived
// from the circle's number, and computeRandT estimates the camera pose from
// such pairs with a RANSAC perspective-n-point solver. The library's own
// stereo stage does not use them; it detects an unnumbered grid instead.

#include <cstdint>
#include <iostream>
#include <type_traits>

#include <opencv2/calib3d.hpp>

#include "log/exception_guard.h"
#include "log/orvo_log.h"
#include "orvo/stereo.h"

namespace {

constexpr size_t kMinCircleCount = 16;
constexpr int kTopRow = 9;  // chart rows are counted down from here

// Chart types, told apart by the number of their first marker circle.
constexpr int kChartType3 = 3;
constexpr int kChartType2 = 2;
constexpr int kChartType3Marker = 46;
constexpr int kChartType2Marker = 70;

// Marker code of a circle: the four marker circles of each chart type are
// numbered 1, 0, 2, 3; every other circle is -1.
int marker_kind(int chart_type, int id) {
  if (chart_type == kChartType3) {
    switch (id) {
      case 46: return 1;
      case 69: return 0;
      case 45: return 2;
      case 73: return 3;
      default: return -1;
    }
  }
  switch (id) {
    case 70: return 1;
    case 43: return 0;
    case 71: return 2;
    case 47: return 3;
    default: return -1;
  }
}

int pixel_to_world(std::vector<sCircleInfo_t>& circles,
                   std::vector<chartercenterinfomation1>& centers, const chart_setting1& chart,
                   std::vector<cv::Point2f>& image_points, std::vector<cv::Point3f>& world_points,
                   int& chart_type) {
  ORVO_LOGI("pixelToworld", " pixelToworld run begin");
  if (circles.size() < kMinCircleCount) {
    ORVO_LOGE("pixelToworld", "No enough center point!there is only %zd center point ",
              static_cast<std::make_signed_t<size_t>>(circles.size()));
    ORVO_LOGI("pixelToworld", "run end");
    return -1;
  }
  if (chart.uCirclesPerRow == 0) {
    ORVO_LOGE("pixelToworld", "pixelToworld:chart circles per row is 0!\n");
    return -1;
  }
  centers.clear();
  image_points.clear();
  world_points.clear();

  const sCircleInfo_t* first_marker = nullptr;
  for (const sCircleInfo_t& c : circles) {
    if (c.iMarkerFlag == 1) {
      first_marker = &c;
      break;
    }
  }
  if (first_marker == nullptr) return -1;
  int type;
  if (first_marker->iId == kChartType3Marker) {
    type = kChartType3;
  } else if (first_marker->iId == kChartType2Marker) {
    type = kChartType2;
  } else {
    return -1;
  }
  chart_type = type;

  // Chart arithmetic in 64 bits: ids anywhere in the int range cannot overflow.
  const int64_t per_row = chart.uCirclesPerRow;
  const int64_t spacing = chart.uSpacing;
  for (const sCircleInfo_t& c : circles) {
    const int64_t row = kTopRow - c.iId / per_row;
    const int64_t column = c.iId % per_row + 1;
    int64_t x;
    int64_t y;
    if (type == kChartType3) {
      x = (chart.uRefColumn - column) * spacing;
      y = (chart.uRefRow - row) * spacing;
    } else {
      x = (column - chart.uRefColumn) * spacing;
      y = (row - chart.uRefRow) * spacing;
    }
    chartercenterinfomation1 out{};
    out.fCenter[0] = c.fCenter[0];
    out.fCenter[1] = c.fCenter[1];
    out.iAux[0] = c.iAux[0];
    out.iAux[1] = c.iAux[1];
    out.fWorld[0] = static_cast<float>(x);
    out.fWorld[1] = static_cast<float>(y);
    out.fWorld[2] = 0.0f;
    out.iKind = (c.iMarkerFlag == 0 || c.iMarkerFlag == 1 || c.iId == first_marker->iId)
                    ? marker_kind(type, c.iId)
                    : -1;
    out.iRow = static_cast<int32_t>(row);
    out.iColumn = static_cast<int32_t>(column);
    image_points.emplace_back(c.fCenter[0], c.fCenter[1]);
    world_points.emplace_back(out.fWorld[0], out.fWorld[1], out.fWorld[2]);
    centers.push_back(out);
  }
  ORVO_LOGI("pixelToworld", " pixelToworld run end");
  return 0;
}

int compute_r_and_t(std::vector<cv::Point2f>& image_points, std::vector<cv::Point3f>& world_points,
                    cv::Mat& camera_matrix, cv::Mat& dist_coeffs, cv::Mat& pose, cv::Mat& rvec,
                    cv::Mat& tvec) {
  ORVO_LOGI("computeRandT", "computeRandT run begin");
  if (pose.type() != CV_32FC1 || pose.rows < 3 || pose.cols < 4) {
    ORVO_LOGE("computeRandT", "computeRandT:pose matrix must be at least 3 x 4 float!\n");
    return -1;
  }
  std::vector<int> inliers;  // discarded
  cv::solvePnPRansac(world_points, image_points, camera_matrix, dist_coeffs, rvec, tvec, true, 100,
                     8.0f, 0.9999999, inliers, cv::SOLVEPNP_ITERATIVE);
  rvec.convertTo(rvec, CV_32F);
  tvec.convertTo(tvec, CV_32F);
  std::cout << "Rvec" << rvec << std::endl;
  std::cout << "Tvec" << tvec << std::endl;

  cv::Mat rotation;
  cv::Rodrigues(rvec, rotation);
  const float* t = tvec.ptr<float>();
  for (int r = 0; r < 3; ++r) {
    float* row = pose.ptr<float>(r);
    for (int c = 0; c < 3; ++c) row[c] = rotation.at<float>(r, c);
    row[3] = t[r];
  }
  ORVO_LOGI("computeRandT", "computeRandT run end");
  return 0;
}

}  // namespace

int pixelToworld(std::vector<sCircleInfo_t>& vecCircles,
                 std::vector<chartercenterinfomation1>& vecCenters, chart_setting1& chart,
                 std::vector<cv::Point2f>& vecImagePoints, std::vector<cv::Point3f>& vecWorldPoints,
                 int& iChartType) {
  return orvo::run_guarded("pixelToworld", -1, [&] {
    return pixel_to_world(vecCircles, vecCenters, chart, vecImagePoints, vecWorldPoints, iChartType);
  });
}

int computeRandT(std::vector<cv::Point2f>& vecImagePoints, std::vector<cv::Point3f>& vecWorldPoints,
                 cv::Mat& cameraMatrix, cv::Mat& distCoeffs, cv::Mat& pose, cv::Mat& rvec,
                 cv::Mat& tvec) {
  return orvo::run_guarded("computeRandT", -1, [&] {
    return compute_r_and_t(vecImagePoints, vecWorldPoints, cameraMatrix, distCoeffs, pose, rvec,
                           tvec);
  });
}
