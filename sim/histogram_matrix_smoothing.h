// The straightforward matrix formulation of the histogram smoothing, kept as
// the reference that tests and benchmarks compare the stage's plain-loop
// smoothing with: per output value a 16-column window of the zero-padded
// histogram is cut out of a matrix and multiplied with the kernel by a dot
// product. Not part of the shipped library.
#pragma once

#include <opencv2/core.hpp>

namespace orvo_sim {

// Smooths count values of hist with binSize's 16-tap kernel (250 or 500 ps)
// into the first count elements of output (a continuous CV_32F matrix with at
// least count elements). -1 for another bin size, else 0.
int matrix_smoothing_reference(const float* hist, unsigned int count, unsigned int bin_size,
                               cv::Mat& output);

}  // namespace orvo_sim
