// Pictures for the engineer who would rather look than read: the detected
// circle grid over each prepared board image (a red frame when detection
// failed), the depth frame as a colour map with the central window and a map
// of its plane residuals, and the crosstalk waveform with a 40 x 30 heat map of
// the per-pixel peak offsets. All PNG, drawn with OpenCV. Every function
// throws InputError when the file cannot be written.
#pragma once

#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace orvo_tool {

// What the board detection saw in one image, for drawing: the prepared
// 240 x 180 image and, when found, the circle centres in its pixels.
struct BoardView {
  cv::Mat prepared;
  bool found = false;
  std::vector<cv::Point2f> centres;
};

// Detected grid over the prepared image (3x enlarged), or the prepared image
// in a red frame when the grid was not found. symmetric: the 5 x 4 grid, else
// the asymmetric 3 x 5 grid.
void draw_board_picture(const BoardView& view, bool symmetric, const std::string& title,
                        const std::string& path);

// Depth-camera intrinsics at depth resolution, pixels.
struct DepthIntrinsics {
  float fx = 0, fy = 0, cx = 0, cy = 0;
};

// The central window of a depth frame, bounds as the depth analysis computes
// them (closed: lo <= index <= hi).
struct DepthWindow {
  int col_lo = 0, col_hi = 0, row_lo = 0, row_hi = 0;
};
DepthWindow depth_window(int width, int height, float roi_ratio);

// A 16-bit depth frame as a colour map (valid depths 1..5000 mm; holes and
// far pixels grey) with the window drawn in.
void draw_depth_frame(const cv::Mat& frame, const DepthWindow& window, const std::string& title,
                      const std::string& path);

// Residuals of the frame's window points against a least-squares plane
// z = a x + b y + c fitted by the tool over the window, the points
// back-projected with the given intrinsics: blue below the plane, red above.
// Returns false (and draws nothing) when the intrinsics cannot back-project
// (zero focal length) or the window holds fewer than three points.
bool draw_plane_residuals(const cv::Mat& frame, const DepthWindow& window,
                          const DepthIntrinsics& intrinsics, const std::string& title,
                          const std::string& path);

// The 32 values of a calibration waveform as a plot over the bin index.
void draw_waveform(const float* wave, int count, const std::string& title, const std::string& path);

// The 1200 per-pixel peak offsets (bins) as a heat map of 40 columns x 30 rows.
void draw_offset_heatmap(const float* offsets, const std::string& title, const std::string& path);

}  // namespace orvo_tool
