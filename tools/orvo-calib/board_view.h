// The board detection of one stereo image, repeated for its picture: the
// image is prepared and searched exactly as the stereo stage prepares and
// searches it, so the picture shows what the stage saw.
#pragma once

#include <opencv2/core.hpp>

#include "pictures.h"

namespace orvo_tool {

// rgb: the RGB camera's preparation (Otsu threshold, thinned circles), else
// the IR camera's (gamma 1.5). symmetric: the 5 x 4 grid, else the
// asymmetric 3 x 5 grid.
BoardView view_board(const cv::Mat& image, bool rgb, bool symmetric);

}  // namespace orvo_tool
