// Pictures for the engineer who would rather look than read: the detected
// circle grid over each prepared board image (a red frame when detection
// failed), the depth frame as a colour map with the central window and a map
// of its plane residuals, and the crosstalk waveform with a 40 x 30 heat map of
// the per-pixel peak offsets. All PNG, drawn with OpenCV. Every picture
// carries its verdict in a band along its top: PASS or FAIL (or NOT JUDGED)
// with the figures it shows and their limits. Every function throws
// InputError when the file cannot be written.
#pragma once

#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace orvo_tool {

// The verdict band of a picture: green PASS, red FAIL, grey NOT JUDGED, and
// one line per figure with its limit.
struct Band {
  bool pass = false;
  bool judged = true;
  std::vector<std::string> lines;
};

// Text in the pictures' one font (Hershey simplex, anti-aliased), black by
// default; at is the baseline's start.
void put_text(cv::Mat& canvas, const std::string& text, cv::Point at, double scale = 0.5,
              const cv::Scalar& colour = cv::Scalar(0, 0, 0), int thickness = 1);

// The canvas with the band stacked on top of it.
cv::Mat with_band(const cv::Mat& canvas, const Band& band);

// What the board detection saw in one image, for drawing: the 240 x 180
// working image and, when found, the circle centres in its pixels (none when
// the stereo run failed: the library then reports no centres).
struct BoardView {
  cv::Mat prepared;
  bool found = false;
  std::vector<cv::Point2f> centres;
};

// Where the calibrated model puts the centres of one view (same order as the
// detected ones), and the RMS of the differences, pixels. Empty when the view
// could not be reprojected.
struct Reprojection {
  std::vector<cv::Point2f> centres;
  double rms = 0.0;
  double max = 0.0;
};

// Detected grid over the prepared image (3x enlarged), or the prepared image
// in a red frame when the grid was not found. symmetric: the 5 x 4 grid, else
// the asymmetric 3 x 5 grid. With a reprojection, each detected centre also
// gets its error vector (magnified, the factor written below the image).
void draw_board_picture(const BoardView& view, bool symmetric, const Reprojection& reprojection,
                        const std::string& title, const Band& band, const std::string& path);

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
                      const Band& band, const std::string& path);

// A plane z = a x + b y + c in depth-camera coordinates (mm; y points up).
struct DepthPlane {
  double a = 0, b = 0, c = 0;
};

// Residuals of the frame's valid points against the given plane (the one the
// library fitted), the points back-projected with the given intrinsics: blue
// below the plane, red above. Returns false (and draws nothing) when the
// intrinsics cannot back-project (zero focal length) or no pixel is valid.
bool draw_plane_residuals(const cv::Mat& frame, const DepthWindow& window,
                          const DepthIntrinsics& intrinsics, const DepthPlane& plane,
                          const std::string& title, const Band& band, const std::string& path);

// The 32 values of a calibration waveform as a plot over the bin index, the
// bins also as distances (bin k at (k + 1) x bin_mm).
void draw_waveform(const float* wave, int count, double bin_mm, const std::string& title,
                   const Band& band, const std::string& path);

// The 1200 per-pixel peak offsets (bins, also in mm) as a heat map of 40
// columns x 30 rows, laid out as the sensor is.
void draw_offset_heatmap(const float* offsets, double bin_mm, const std::string& title,
                         const Band& band, const std::string& path);

// One map of the registration uncertainty: per ToF depth pixel, the 1 sigma
// of the RGB pixel it maps onto (RGB working pixels), at one distance.
struct RegistrationPanel {
  cv::Mat sigma;       // CV_32F, rows x columns of the depth image
  std::string label;   // above the map ("at 50 mm: max 0.21 px, centre 0.08 px")
  int centre_col = 0;  // the pixel marked as the centre
  int centre_row = 0;
};

// The maps side by side on one colour scale from 0 to their largest value,
// labelled in RGB pixels.
void draw_registration_sigma(const std::vector<RegistrationPanel>& panels, const Band& band, const std::string& path);

}  // namespace orvo_tool
