// The board detector's settings, shared by the detection and by the
// diagnostics that replay what it measures.
#pragma once

#include <opencv2/features2d.hpp>

namespace orvo::stereo {

// The IR image is brightened by this gamma before the grid search.
constexpr float kTofGamma = 1.5f;

// The blob detector of every board image (areas in working-image pixels).
cv::SimpleBlobDetector::Params board_blob_params();

}  // namespace orvo::stereo
