// The board detection of one stereo image, repeated for its picture with the
// library's own DetectBoardCircles, so the picture shows exactly what the
// stereo stage saw: the prepared 240 x 180 image and the circle centres.
#pragma once

#include <opencv2/core.hpp>

#include "pictures.h"

namespace orvo_tool {

// rgb: the RGB camera's preparation, else the IR camera's. symmetric: the
// 5 x 4 grid, else the asymmetric 3 x 5 grid. A grid that is not found is
// logged by the library ("find no circle!!!") like in the stage.
BoardView view_board(const cv::Mat& image, bool rgb, bool symmetric);

}  // namespace orvo_tool
