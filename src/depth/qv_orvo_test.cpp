// The depth analysis object: takes over the stored calibration and the
// analysis parameters, and measures temporal precision, plane precision and
// absolute depth into the depth-check result entry of a work distance.

#include <opencv2/calib3d.hpp>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include "library_rules.h"  // with central_window.h
#include "depth/temporal_precision.h"
#include "log/exception_guard.h"
#include "log/orvo_log.h"
#include "orvo/depth.h"
#include "orvo/settings.h"
#include "stage_observations.h"

namespace {

using orvo::depth::kIntrinsicDivisor;  // 240 x 180 calibration -> depth resolution
// Highest mode index accepted. It matches the driver, which passes the index of the last of its
// six frame lists, 5.
constexpr int kLastWorkMode = 5;
constexpr int kDistanceCount = 2;

// The casts to unsigned turn a negative value into a very large one, so one upper comparison
// rejects both ends of the range: -1 becomes 4294967295, which is above 5. The distance must be 0
// or 1 because the measurements use it as an index into the result entries and the kept
// observations.
bool mode_or_distance_invalid(OrvoWorkMode mode, OrvoWorkDistance distance) {
  return static_cast<unsigned>(mode) > static_cast<unsigned>(kLastWorkMode) ||
         static_cast<unsigned>(distance) >= static_cast<unsigned>(kDistanceCount);
}

void log_size_error(const char* func) {
  ORVO_LOGE(func, "Orvo_Depth_Check: input img size ERROR, please check input image!!!\n");
}

void log_mode_error(const char* func) {
  ORVO_LOGE(func,
            "Orvo_Depth_Check: input workmod||workdistance ERROR, please check input DATA!!!\n");
}

}  // namespace

// Only stores the two pointers and zeroes the rest; nothing is dereferenced before init() has
// checked the pointers. Until init() succeeds the depth size stays 0 x 0, so the measurements
// reject any non-empty frame.
qv_orvo_test::qv_orvo_test(Orvo_Calib_Handle* handle, const Orvo_Calib_InputParams* input)
    : ir_width(0),
      ir_height(0),
      rgb_width(0),
      rgb_height(0),
      depth_width(0),
      depth_height(0),
      rgbCameraMatrix{},
      R{},
      T{},
      depthCameraMatrix{},
      depthanalyparams{},
      pstHandle(handle),
      pstInputParams(input) {}

// The handle is borrowed, so the pointer is cleared and nothing is freed.
qv_orvo_test::~qv_orvo_test() {
  ORVO_LOGI("~qv_orvo_test", "qv_orvo_test::~qv_orvo_test run start.\n");
  pstHandle = nullptr;
}

// Must return 0 before any measurement runs. The driver calls it a second time after a failure to
// obtain the return code, so it has to stay repeatable: it assigns its members afresh and
// accumulates nothing.
int qv_orvo_test::init() {
  return orvo::run_guarded("init", -1, [&]() -> int {
    // A handle always carries its settings and result records; one without
    // them is as unusable as none.
    if (pstHandle == nullptr || pstInputParams == nullptr || pstHandle->pSetting == nullptr ||
        pstHandle->pstOutputParams == nullptr) {
      ORVO_LOGE("init", "Orvo_Depth_Check: qv_orvo_test::init Error, pstInputParams is NULL.\n");
      return -1;
    }
    // The assignments below fill only some elements of the two camera matrices, so the others must
    // be zero.
    std::memset(rgbCameraMatrix, 0, sizeof rgbCameraMatrix);
    std::memset(R, 0, sizeof R);
    std::memset(T, 0, sizeof T);
    std::memset(depthCameraMatrix, 0, sizeof depthCameraMatrix);

    const Orvo_Calib_OutputParams& record = pstHandle->pstOutputParams[0];
    // The record keeps the intrinsics as fx, fy, cx, cy, while the matrix is indexed by row and
    // column. That is why element 2 goes to the first row and element 1 to the second.
    const float* rgb = record.stIntrinsic[0].fIntrinsic;
    rgbCameraMatrix[0][0] = rgb[0];
    rgbCameraMatrix[0][2] = rgb[2];
    rgbCameraMatrix[1][1] = rgb[1];
    rgbCameraMatrix[1][2] = rgb[3];
    rgbCameraMatrix[2][2] = 1.0f;

    const Orvo_Calib_ExtrinsicBlock& extrinsic = record.stExtrinsic[0];
    // The header wraps the record's three floats without copying them. The const_cast is needed
    // because cv::Mat takes a non-const pointer; Rodrigues only reads its input.
    cv::Mat rotation_vector(1, 3, CV_32F, const_cast<float*>(extrinsic.fRotationVector));
    cv::Mat rotation;
    // Converts the rotation vector to a 3 x 3 matrix; a zero vector gives the identity. The output
    // has the input's float depth, which the at<float> reads below rely on.
    cv::Rodrigues(rotation_vector, rotation);
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) R[r][c] = rotation.at<float>(r, c);
    for (int k = 0; k < 3; ++k) T[k] = extrinsic.fTranslation[k];

    // Focal lengths and principal point are both in pixels, so all four values shrink by the same
    // divisor. Back-projection of the depth frame uses these scaled values.
    const float* ir = record.stIntrinsic[1].fIntrinsic;
    depthanalyparams.fx = ir[0] / kIntrinsicDivisor;
    depthanalyparams.fy = ir[1] / kIntrinsicDivisor;
    depthanalyparams.cx = ir[2] / kIntrinsicDivisor;
    depthanalyparams.cy = ir[3] / kIntrinsicDivisor;
    ORVO_LOGI("init", "Orvo_Depth_Check: IR camera fx = %f, fy = %f , cx = %f ,cy = %f\n",
              depthanalyparams.fx, depthanalyparams.fy, depthanalyparams.cx, depthanalyparams.cy);

    // The registration's depth camera: the same pinhole camera at depth-frame
    // resolution, in the layout of rgbCameraMatrix.
    depthCameraMatrix[0][0] = depthanalyparams.fx;
    depthCameraMatrix[0][2] = depthanalyparams.cx;
    depthCameraMatrix[1][1] = depthanalyparams.fy;
    depthCameraMatrix[1][2] = depthanalyparams.cy;
    depthCameraMatrix[2][2] = 1.0f;

    const tagDepthCheckParams& params = pstHandle->pSetting->m_depthCheckParams;
    depthanalyparams.totalframenum[0] = params.totalframenum[0];
    depthanalyparams.totalframenum[1] = params.totalframenum[1];
    depthanalyparams.ROIRatio = params.ROIRatio;
    depthanalyparams.threshold = params.threshold;
    // Exactly 1 is accepted. A rejection happens before the image sizes are set, so a new object
    // keeps its 0 x 0 depth size.
    if (depthanalyparams.ROIRatio > 1.0f) {
      ORVO_LOGE("init", "qv_orvo_test::init depthanalyparams.ROIRatio Error, please check.\n");
      return -1;
    }
    ORVO_LOGI("init",
              "Orvo_Depth_Check: depthanalyparams totalframenum[0] = %d, totalframenum[0] = %d , "
              "ROIRatio = %f ,threshold = %f.\n",
              depthanalyparams.totalframenum[0], depthanalyparams.totalframenum[1],
              depthanalyparams.ROIRatio, depthanalyparams.threshold);

    rgb_width = pstInputParams->stStereoImage[0].uiWidth;
    rgb_height = pstInputParams->stStereoImage[0].uiHeight;
    ir_width = pstInputParams->stStereoImage[1].uiWidth;
    ir_height = pstInputParams->stStereoImage[1].uiHeight;
    // The depth size is taken from ToF slot 1, while the driver wraps its frames with the size in
    // the input record. The two must agree, or each measurement rejects its frame with the size
    // error.
    depth_width = static_cast<int32_t>(pstInputParams->stTofImage[1].uiWidth);
    depth_height = static_cast<int32_t>(pstInputParams->stTofImage[1].uiHeight);
    ORVO_LOGI("init",
              "Orvo_Depth_Check: qv_orvo_test::ir_width = %d  ir_height = %d  rgb_width = %d  "
              "rgb_height = %d.\n",
              static_cast<int>(ir_width), static_cast<int>(ir_height), static_cast<int>(rgb_width),
              static_cast<int>(rgb_height));
    return 0;
  });
}

// Checks the frames, passes them as raw row pointers to temporal_precision together with the
// central window, and writes two figures to the distance's result entry. A rejected input returns
// -1 before the entry is touched.
int qv_orvo_test::qv_orvo_dualframe_precision(std::vector<cv::Mat>& frames, OrvoWorkMode mode,
                                              OrvoWorkDistance distance) {
  constexpr const char* kFunc = "qv_orvo_dualframe_precision";
  return orvo::run_guarded(kFunc, -1, [&]() -> int {
    ORVO_LOGI(kFunc, "depth_orignal addr dest: %p\n", static_cast<void*>(&frames));
    if (frames.empty() || frames[0].empty()) {
      ORVO_LOGE(kFunc, "Orvo_Depth_Check: input depth_mean error.\n");
      return -1;
    }
    const cv::Mat& first = frames[0];
    if (first.cols != depth_width || first.rows != depth_height) {
      log_size_error(kFunc);
      return -1;
    }
    // Every frame is read as 16-bit with the first frame's size; anything
    // else would be read out of bounds.
    for (const cv::Mat& frame : frames) {
      if (frame.type() != CV_16UC1 || frame.size() != first.size()) {
        log_size_error(kFunc);
        return -1;
      }
    }
    if (mode_or_distance_invalid(mode, distance)) {
      log_mode_error(kFunc);
      return -1;
    }

    // Each frame is read with its own row stride.
    std::vector<const uint16_t*> data(frames.size());
    std::vector<size_t> strides(frames.size());
    for (size_t f = 0; f < frames.size(); ++f) {
      data[f] = frames[f].ptr<uint16_t>(0);
      // step1() counts 16-bit elements, not bytes, so it suits the uint16_t pointers: an unpadded
      // row of 40 pixels gives 40, not 80.
      strides[f] = frames[f].step1();
    }
    const orvo::depth::FrameSeries series{data.data(), strides.data(),
                                          static_cast<int>(frames.size()), first.rows, first.cols};
    const orvo::depth::CentralWindow window =
        orvo::depth::central_window(first.cols, first.rows, depthanalyparams.ROIRatio);
    const orvo::depth::TemporalFigures figures = orvo::depth::temporal_precision(series, window);
    const float std_sum = figures.std_sum;
    const int window_pixels = figures.window_pixels;
    const float max_deviation = figures.max_deviation;

    Orvo_Calib_DepthCheckResult& result = pstHandle->pstOutputParams[0].tDepth_check_result[distance];
    // The sum is averaged over the window's pixels. If both were 0, the quotient would be NaN,
    // which the acceptance check counts as a failure.
    result.MultiFrame_Precision = std_sum / static_cast<float>(window_pixels);
    result.dualframe_Maxerratio = max_deviation;
    ORVO_LOGI(kFunc,
              "Orvo_Depth_Check: qv_orvo_test::qv_orvo_dualframe_precision is %f, "
              "dualframe_Maxerratio = %f.\n",
              result.MultiFrame_Precision, result.dualframe_Maxerratio);
    return 0;
  });
}

namespace {

// The common checks of the two single-frame measurements. The frame must be a
// continuous one-channel float frame of the depth size, since the analysis
// reads depth_width x depth_height floats from its data.
bool single_frame_accepted(const char* func, const cv::Mat& depth, int32_t width, int32_t height,
                           OrvoWorkMode mode, OrvoWorkDistance distance) {
  if (depth.empty()) {
    ORVO_LOGE(func, "Orvo_Depth_Check: input img.data is NULL, please check input image!!!\n");
    return false;
  }
  if (depth.cols != width || depth.rows != height || depth.type() != CV_32FC1 ||
      !depth.isContinuous()) {
    log_size_error(func);
    return false;
  }
  if (mode_or_distance_invalid(mode, distance)) {
    log_mode_error(func);
    return false;
  }
  return true;
}

// A local analysis result with a marker for "the fit wrote nothing".
Plane_DepthProperty fresh_property() {
  // Zero could not be the marker, because a perfect plane has a precision of 0. The other members
  // start from their initial values, which matters for outlierRatio: the analysis rescales it even
  // when the fit left it alone.
  Plane_DepthProperty property{};
  property.planePrecision = std::numeric_limits<double>::quiet_NaN();
  return property;
}

}  // namespace

int qv_orvo_test::qv_orvo_plan_precision(cv::Mat& depth, OrvoWorkMode mode,
                                         OrvoWorkDistance distance) {
  constexpr const char* kFunc = "qv_orvo_plan_precision";
  return orvo::run_guarded(kFunc, -1, [&]() -> int {
    if (!single_frame_accepted(kFunc, depth, depth_width, depth_height, mode, distance)) return -1;
    // Bit 4 alone requests the plane fit. With the mean depth bit off, a window without valid
    // depth does not end the analysis early.
    depthanalyparams.analyFlags = 16;
    ORVO_LOGI(kFunc, "Orvo_Depth_Check: fx: %f, fy: %f, cx: %f, cy: %f\n", depthanalyparams.fx,
              depthanalyparams.fy, depthanalyparams.cx, depthanalyparams.cy);
    Plane_DepthProperty property = fresh_property();
    Settings* settings = pstHandle->pSetting;
    // Dropped before the fit, so a failed measurement cannot leave an earlier frame's observations
    // behind.
    if (settings != nullptr) settings->m_depthObservations[distance].reset();
    // The return value is not needed: if the analysis stops before the fit, the marker is still
    // NaN and the test below catches it.
    analyDepthandPrecision(depth.ptr<float>(), depthanalyparams, property);
    // A fit never stores a NaN precision, so NaN means it found no inlier.
    if (std::isnan(property.planePrecision)) {
      ORVO_LOGE(kFunc, "Orvo_Depth_Check: plane fit found no inlier, plane precision not "
                       "measured!!!\n");
      return -1;
    }
    Orvo_Calib_DepthCheckResult& result = pstHandle->pstOutputParams[0].tDepth_check_result[distance];
    result.Plan_Precision = static_cast<float>(property.planePrecision);
    // The maximum also covers outliers, which the precision leaves out. With a threshold of 10 and
    // residuals 1, 2 and 30, the precision is sqrt(5 / 2), about 1.58, but the maximum is 30.
    result.Plan_Max_Erration = static_cast<float>(property.planeMaxError);
    ORVO_LOGI(kFunc, "Orvo_Depth_Check: depthanalyproperty.planePrecision: %f.\n",
              property.planePrecision);
    // The frame and its analysis, for the diagnostics (4.8 KB at 40 x 30).
    if (settings != nullptr) {
      // The pixels are copied because the frame belongs to the caller. The object is filled
      // completely before it is stored, and its parameters let plane_details repeat the same fit.
      auto kept = std::make_shared<orvo::DepthObservations>();
      const float* pixels = depth.ptr<float>();
      kept->frame.assign(pixels, pixels + depth.total());
      kept->width = depth.cols;
      kept->height = depth.rows;
      kept->params = depthanalyparams;
      settings->m_depthObservations[distance] = std::move(kept);
    }
    return 0;
  });
}

int qv_orvo_test::qv_orvo_absolute_depth(cv::Mat& depth, OrvoWorkMode mode,
                                         OrvoWorkDistance distance) {
  constexpr const char* kFunc = "qv_orvo_absolute_depth";
  return orvo::run_guarded(kFunc, -1, [&]() -> int {
    if (!single_frame_accepted(kFunc, depth, depth_width, depth_height, mode, distance)) return -1;
    // Bit 0 alone requests the mean depth and skips the plane fit. Each measurement sets its own
    // flags, so neither depends on which ran before.
    depthanalyparams.analyFlags = 1;
    Plane_DepthProperty property = fresh_property();
    // The return value matters here, since an empty window leaves meanDepth unwritten and the NaN
    // marker only concerns the plane.
    if (analyDepthandPrecision(depth.ptr<float>(), depthanalyparams, property) != 0) {
      ORVO_LOGE(kFunc, "Orvo_Depth_Check: no depth in (0, 5000] in the central window, absolute "
                       "depth not measured!!!\n");
      return -1;
    }
    // The work distance in mm, as unsigned 32-bit arithmetic gives it.
    const float work_distance_mm = static_cast<float>(pstInputParams->work_distance * 10u);
    Orvo_Calib_DepthCheckResult& result = pstHandle->pstOutputParams[0].tDepth_check_result[distance];
    result.Absolute_depth = property.meanDepth;
    // This is a difference in mm, not a ratio. A work distance of 60 gives 600 mm, so a mean depth
    // of 597.5 yields 2.5.
    result.Absolute_depth_erratio = std::fabs(property.meanDepth - work_distance_mm);
    ORVO_LOGI(kFunc, "Orvo_Depth_Check: Absolute depth  = %f.\n", property.meanDepth);
    return 0;
  });
}
