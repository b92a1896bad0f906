#include "board_view.h"

#include "orvo/stereo.h"

namespace orvo_tool {

BoardView view_board(const cv::Mat& image, bool rgb, bool symmetric) {
  BoardView view;
  // The library's own detection works on its copy: it scales and prepares the
  // image in place, leaving the prepared 240 x 180 image behind.
  cv::Mat work = image.clone();
  view.found = DetectBoardCircles(work, rgb ? CameraKind::kRgb : CameraKind::kTof,
                                  symmetric ? BoardPattern::kSymmetric : BoardPattern::kAsymmetric,
                                  view.centres);
  view.prepared = work;
  return view;
}

}  // namespace orvo_tool
