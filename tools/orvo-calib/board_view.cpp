/*
 * Shrinks one camera image to 240 x 180, prepares it by camera type and searches it for a circle
 * grid, refining the centres only when the whole grid is found. Centres and area limits are
 * therefore in pixels of the shrunken image, not of the input.
 */
#include "board_view.h"

#include <cfloat>
#include <cmath>

#include <opencv2/calib3d.hpp>
#include <opencv2/features2d.hpp>
#include <opencv2/imgproc.hpp>

namespace orvo_tool {

namespace {

// The stage's blob detector.
cv::Ptr<cv::SimpleBlobDetector> make_detector() {
  cv::SimpleBlobDetector::Params p;
  p.minThreshold = 10;
  p.maxThreshold = 220;
  p.filterByArea = true;
  p.minArea = 10;
  p.maxArea = 2000;
  p.filterByCircularity = true;
  p.minCircularity = 0.5f;
  p.filterByInertia = true;
  p.minInertiaRatio = 0.01f;
  p.filterByConvexity = true;
  p.minConvexity = 0.87f;
  return cv::SimpleBlobDetector::create(p);
}

// The stage's gamma table: 255 * (i / 255)^(1 / gamma), truncated.
void gamma_correct(cv::Mat& image, float gamma) {
  // Brightens dark tones: with gamma 1.5 the exponent is about 0.667, so level 64 becomes 101,
  // while 0 and 255 stay put.
  const double e = static_cast<double>(1.0f / gamma);
  cv::Mat table(1, 256, CV_8U);
  for (int i = 0; i < 256; ++i) {
    table.at<uchar>(0, i) = static_cast<uchar>(255.0 * std::pow(i / 255.0, e));
  }
  cv::LUT(image, table, image);
}

}  // namespace

BoardView view_board(const cv::Mat& image, bool rgb, bool symmetric) {
  BoardView view;
  cv::Mat work;
  cv::resize(image, work, cv::Size(240, 180), 0, 0, cv::INTER_LINEAR);
  if (rgb) {
    cv::Mat binary;
    cv::threshold(work, binary, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
    const cv::Mat kernel = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3));
    // Dilation grows the bright background, which thins the dark circles and helps separate
    // touching ones.
    cv::morphologyEx(binary, work, cv::MORPH_DILATE, kernel, cv::Point(-1, -1), 1,
                     cv::BORDER_CONSTANT, cv::morphologyDefaultBorderValue());
  } else {
    gamma_correct(work, 1.5f);
  }
  const cv::Size pattern = symmetric ? cv::Size(5, 4) : cv::Size(3, 5);
  const int flags = symmetric ? cv::CALIB_CB_SYMMETRIC_GRID : cv::CALIB_CB_ASYMMETRIC_GRID;
  view.found = cv::findCirclesGrid(work, pattern, view.centres, flags, make_detector());
  if (view.found) {
    // The window argument is a half size, so the 5 x 4 pattern refines each centre within 11 x 9
    // pixels.
    cv::cornerSubPix(work, view.centres, pattern, cv::Size(-1, -1),
                     cv::TermCriteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 30, 0.001));
  }
  // Set even when no grid was found, so a failed search can still be pictured.
  view.prepared = work;
  return view;
}

}  // namespace orvo_tool
