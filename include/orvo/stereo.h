// Stereo calibration of the RGB and IR cameras from circle-board images: the
// mode-1 stage, the per-image board detection with its image utilities, the
// storing of results into a result record, and two pose utilities for callers
// that have their own labelled circle detections of a numbered chart.
//
// Units: camera intrinsics are in pixels of the 240 x 180 working image every
// board image is scaled to; the translation between the cameras is in the
// length unit of the board spacing (setting Circle_Board_Info). Camera 0 is
// the RGB camera, camera 1 the ToF IR camera.
#pragma once

#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

#include "orvo/export.h"

class Settings;

// ---- The stage -------------------------------------------------------------

// The mode-1 stage: five RGB/IR pairs in the stereo slots (slot 2d RGB, slot
// 2d+1 IR) -> intrinsics, distortion and pose in result record 0. Every one of
// the ten images must be present and its grid found. The caller's frames are
// only read. 0 on success, -1 on any failure (logged).
ORVO_API int StereoCalibProcessTarsel(Orvo_Calib_Handle* pHandle,
                                      const Orvo_Calib_InputParams* pstInputParams);

// ---- Board detection and image utilities -----------------------------------

// The camera an image comes from; it selects how the image is prepared.
enum class CameraKind {
  kRgb,  // binarised (Otsu) and its dark circles thinned by one pixel
  kTof,  // IR image brightened by a gamma curve of 1.5
};

// The circle grid on the board.
enum class BoardPattern {
  kSymmetric,   // 5 points per row x 4 rows
  kAsymmetric,  // 3 points per row x 5 rows, alternate rows offset by a spacing
};

// The pattern a QV_CalibChart_Pattern value selects: 1 symmetric, any other
// value asymmetric.
ORVO_API BoardPattern BoardPatternFromSetting(int iCalibChartPattern);

// Points per row x rows of a pattern (5 x 4 or 3 x 5).
ORVO_API cv::Size BoardPatternSize(BoardPattern pattern);

// Scales image in place to 240 x 180 (bilinear), prepares it by camera kind,
// finds the circle grid and refines the centres. centers receives the circle
// centres in working-image pixels, row by row in the grid detector's order.
// True when the grid was found; otherwise logs "find no circle!!!" and returns
// false. An OpenCV error is logged and gives false. image must be 8-bit grey.
ORVO_API bool DetectBoardCircles(cv::Mat& image, CameraKind kind, BoardPattern pattern,
                                 std::vector<cv::Point2f>& centers);

// dst = 255 * (src / 255)^(1 / fGamma) through a 256-entry table, truncated.
// src is 8-bit (any channel count); dst may be src.
ORVO_API void GammaCorrection(const cv::Mat& src, cv::Mat& dst, float fGamma);

// Nearest-sample resize with floor mapping into the pre-allocated 8-bit grey
// dst (only its pixels are written). 0; -1 (logged, dst untouched) when dst
// has columns and src is empty. A dst without columns is 0, nothing done.
ORVO_API int resize_lin(const cv::Mat& src, cv::Mat& dst);

// Bilinear resize with 11-bit fixed-point weights into the pre-allocated 8-bit
// grey dst. 0; -1 (logged, dst untouched) when dst has rows and src has fewer
// than 2 rows or 2 columns. A dst without rows is 0, nothing done.
ORVO_API int resize_c(const cv::Mat& src, cv::Mat& dst);

// ---- Storing results ---------------------------------------------------------

// The calibration results of one stage call in double precision, beside the
// single-precision copy in the result record.
struct _CalibrateResultInfo_t {
  double dIntrinsic[3][4];   // per camera index: fx, fy, cx, cy (indices 0, 1 used)
  double dDistortion[3][5];  // per camera index: k1, k2, p1, p2, k3
  float fRotation[9];        // R (x_tof = R * x_rgb + T), row-major
  float fRotationVector[3];  // Rodrigues vector of R, radians
  float fTranslation[3];     // T, board length unit
};

// Stores camera iCameraIndex (0 RGB, 1 ToF) from the 3 x 3 double camera matrix
// K and the distortion D (at least five contiguous doubles; the first five are
// kept) into info and, as floats, into stIntrinsic[c] with its distortion
// (bDC set) or stIntrinsic[c + 2] without (bDC clear).
ORVO_API void SaveCameraIntrinsicParams(int iCameraIndex, bool bDC, const cv::Mat& K,
                                        const cv::Mat& D, _CalibrateResultInfo_t& info,
                                        Orvo_Calib_OutputParams* pstOutputParams);

// Stores the 3 x 3 double rotation R, its rotation vector and the 3 x 1 double
// translation T into info and into stExtrinsic[0] (bDC set) or [1] (clear).
// The settings are not read.
ORVO_API void SaveCameraExtrinsicParamsTarsel(Settings& setting, bool bDC, const cv::Mat& R,
                                              const cv::Mat& T, _CalibrateResultInfo_t& info,
                                              Orvo_Calib_OutputParams* pstOutputParams);

// ---- Pose utilities for a numbered chart -------------------------------------

// One circle detected by the caller on a numbered chart. Only the chart number,
// the marker flag, the centre and the auxiliary pair are read.
typedef struct sCircleInfo_t {
  int32_t iId;              // number of the circle on the chart
  int32_t iReserved0;       // not read
  int32_t iMarkerFlag;      // 1 marker circle, 0 ordinary
  uint8_t reserved1[36];    // not read
  float fCenter[2];         // pixel centre x, y
  int32_t iAux[2];          // copied unchanged to the output record
} sCircleInfo_t;
static_assert(sizeof(sCircleInfo_t) == 64, "sCircleInfo_t size");

// The chart description: six bytes.
typedef struct chart_setting1 {
  uint8_t uReserved0;
  uint8_t uSpacing;        // distance between neighbouring centres, world units
  uint8_t uReserved2;
  uint8_t uCirclesPerRow;  // circles in one chart row, at least 1
  uint8_t uRefColumn;      // column number of the chart origin
  uint8_t uRefRow;         // row number of the chart origin
} chart_setting1;
static_assert(sizeof(chart_setting1) == 6, "chart_setting1 size");

// One circle paired with its chart position.
typedef struct chartercenterinfomation1 {
  float fCenter[2];  // pixel centre, from the circle
  int32_t iAux[2];   // from the circle
  float fWorld[3];   // chart position X, Y, Z (Z = 0)
  int32_t iKind;     // marker code 0..3, or -1 for an ordinary circle
  int32_t iRow;      // chart row
  int32_t iColumn;   // chart column
} chartercenterinfomation1;
static_assert(sizeof(chartercenterinfomation1) == 40, "chartercenterinfomation1 size");

// Pairs every circle with its chart position (rows counted down from 9,
// columns from 1) and fills the three lists in input order; the first marker
// circle decides the chart type (id 46: type 3, id 70: type 2), written to
// iChartType. 0 on success; -1 for 15 circles or fewer (outputs untouched,
// logged), 0 circles per row (outputs untouched, logged), no marker or an
// unknown first marker (outputs cleared).
ORVO_API int pixelToworld(std::vector<sCircleInfo_t>& vecCircles,
                          std::vector<chartercenterinfomation1>& vecCenters,
                          chart_setting1& chart, std::vector<cv::Point2f>& vecImagePoints,
                          std::vector<cv::Point3f>& vecWorldPoints, int& iChartType);

// Camera pose from world/image point pairs (RANSAC PnP, starting from rvec and
// tvec). rvec and tvec receive the pose as single-precision 3 x 1 vectors and
// pose (a 3 x 4 or larger CV_32F matrix) receives [R | t]; both vectors are
// printed to standard output. 0 (also when no pose is found); -1, logged, when
// pose is not such a matrix or OpenCV rejects the input.
ORVO_API int computeRandT(std::vector<cv::Point2f>& vecImagePoints,
                          std::vector<cv::Point3f>& vecWorldPoints, cv::Mat& cameraMatrix,
                          cv::Mat& distCoeffs, cv::Mat& pose, cv::Mat& rvec, cv::Mat& tvec);
