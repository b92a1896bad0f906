// A stereo image as the stereo stage works on it, for its picture: scaled to
// the 240 x 180 working image the stage's detection and calibration use (the
// library's centres and errors are in its pixels) and prepared as the stage
// prepares it for its blob detector (CameraKind: the RGB image binarised and
// its dark circles thinned by one pixel, the IR image brightened by a gamma
// curve). The grid itself is not searched here: the centres come from the
// library's diagnostics.
#pragma once

#include <opencv2/core.hpp>

#include "pictures.h"

namespace orvo_tool {

// rgb: the RGB camera's image, else the IR camera's. The view's found and
// centres are left for the caller to fill.
BoardView working_view(const cv::Mat& image, bool rgb);

}  // namespace orvo_tool
