// A stereo image as the stereo stage works on it, for its picture: scaled to
// the 240 x 180 working image the stage's detection and calibration use, so
// that the library's centres and errors fall on its pixels. It is shown as
// captured, before the preparation the stage's blob detector works on. The
// grid is not searched here: the centres come from the library's diagnostics.
#pragma once

#include <opencv2/core.hpp>

#include "pictures.h"

namespace orvo_tool {

// The image at the working size; the view's found and centres are left for
// the caller to fill.
BoardView working_view(const cv::Mat& image);

}  // namespace orvo_tool
