/*
 * Scales a stereo image bilinearly to the stereo stage's working size; an empty image gives an
 * untouched view.
 */
#include "board_view.h"

#include <opencv2/imgproc.hpp>

#include "library_rules.h"

namespace orvo_tool {

BoardView working_view(const cv::Mat& image) {
  BoardView view;
  if (image.empty()) return view;
  cv::resize(image, view.prepared, cv::Size(orvo::stereo::kWorkWidth, orvo::stereo::kWorkHeight), 0, 0,
             cv::INTER_LINEAR);
  return view;
}

}  // namespace orvo_tool
