#include "board_view.h"

#include <opencv2/imgproc.hpp>

#include "library_rules.h"
#include "orvo/stereo.h"

namespace orvo_tool {

namespace {

constexpr float kIrGamma = 1.5f;  // the stage's IR preparation (CameraKind::kTof)

// The stage's RGB preparation (CameraKind::kRgb): Otsu binarisation, then a
// 3 x 3 dilation of the white background.
void prepare_rgb(cv::Mat& image) {
  cv::Mat binary;
  cv::threshold(image, binary, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
  const cv::Mat kernel = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3));
  cv::morphologyEx(binary, image, cv::MORPH_DILATE, kernel, cv::Point(-1, -1), 1, cv::BORDER_CONSTANT,
                   cv::morphologyDefaultBorderValue());
}

}  // namespace

BoardView working_view(const cv::Mat& image, bool rgb) {
  BoardView view;
  if (image.empty()) return view;
  cv::Mat work;
  cv::resize(image, work, cv::Size(orvo::stereo::kWorkWidth, orvo::stereo::kWorkHeight), 0, 0, cv::INTER_LINEAR);
  if (rgb) {
    prepare_rgb(work);
  } else {
    GammaCorrection(work, work, kIrGamma);
  }
  view.prepared = work;
  return view;
}

}  // namespace orvo_tool
