// Reference smoothing built from OpenCV matrix operations (see the header).

#include "histogram_matrix_smoothing.h"

namespace orvo_sim {

int matrix_smoothing_reference(const float* hist, unsigned int count, unsigned int bin_size,
                               cv::Mat& output) {
  cv::Mat kernel;
  if (bin_size == 250) {
    kernel = (cv::Mat_<float>(1, 16) << 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 3, 5, 5, 3, 3, 1);
  } else if (bin_size == 500) {
    kernel = (cv::Mat_<float>(1, 16) << 0, 0, 0, 0, 0, 0, 0, 1, 2, 2, 1, 0, 0, 0, 0, 0);
  } else {
    return -1;
  }
  if (count == 0) return 0;
  // 7 zeros, the histogram, 8 zeros, as one column; then as one row.
  cv::Mat padded = (cv::Mat_<float>(7, 1) << 0, 0, 0, 0, 0, 0, 0);
  const cv::Mat column(static_cast<int>(count), 1, CV_32F, const_cast<float*>(hist));
  padded.push_back(column);
  const cv::Mat trailing = (cv::Mat_<float>(8, 1) << 0, 0, 0, 0, 0, 0, 0, 0);
  padded.push_back(trailing);
  const cv::Mat row = padded.t();
  float* out = output.ptr<float>();
  for (int i = 0; i < static_cast<int>(count); ++i) {
    const cv::Mat window(row, cv::Range::all(), cv::Range(i, i + 16));
    out[i] = static_cast<float>(kernel.dot(window));
  }
  return 0;
}

}  // namespace orvo_sim
