// The pictures of a batch: for each figure of the yield, a histogram of its
// values over the modules with the accepted range drawn in, and a verdict
// band saying how many of the judged modules passed its check. A figure that
// all modules share one value of is drawn as one bar, with a note saying so.
#pragma once

#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "yield.h"

namespace orvo_tool {

// The histogram of one figure (values: the finite ones of the modules that
// had it; limits: the figure as the tally keeps it), passed of judged modules
// passing its check. The picture, to be encoded and written by the caller.
cv::Mat draw_yield_histogram(const std::string& figure, const std::string& unit, const std::vector<double>& values,
                             const ReportFigure& limits, int passed, int judged);

// The file name of a figure's histogram: "stereo: translation x" gives
// "stereo_translation_x.png".
std::string histogram_file_name(const std::string& figure);

}  // namespace orvo_tool
