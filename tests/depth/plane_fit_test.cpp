// The plane fit and the window mean of one depth frame: window bounds, the
// depth limit, the row shift of the point matrix, the residual statistics and
// getSubidx.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <set>

#include "central_window.h"
#include "depth_test_support.h"
#include "common/log_capture.h"

namespace {

constexpr int kW = 40;
constexpr int kH = 30;

// An analysis object for 40 x 30 frames with the default ToF camera; the fit
// reads nothing else from it.
struct Analysis {
  qv_orvo_test object{nullptr, nullptr};
  DepthAnalysisParams params{};

  explicit Analysis(float ratio = 0.5f, float threshold = 10.0f) {
    object.depth_width = kW;
    object.depth_height = kH;
    const orvo_sim::ToFCamera camera;
    params.fx = camera.depth_fx();
    params.fy = camera.depth_fy();
    params.cx = camera.depth_cx();
    params.cy = camera.depth_cy();
    params.ROIRatio = ratio;
    params.threshold = threshold;
  }

  int run(cv::Mat& frame, int flags, Plane_DepthProperty& property) {
    params.analyFlags = flags;
    return object.analyDepthandPrecision(frame.ptr<float>(), params, property);
  }

  Plane_DepthProperty run(cv::Mat& frame, int flags = 17) {
    Plane_DepthProperty property{};
    EXPECT_EQ(run(frame, flags, property), 0);
    return property;
  }
};

cv::Mat flat_frame(float depth = 600.0f) { return cv::Mat(kH, kW, CV_32F, cv::Scalar(depth)); }

// The first frame of a simulated series, as the driver hands it over.
cv::Mat simulated_frame(const orvo_sim::DepthSceneSpec& scene) {
  orvo_sim::DepthSeries series = orvo_sim::render_depth_series(scene, 1);
  cv::Mat frame;
  cv::Mat(kH, kW, CV_16U, series.frames[0].data()).convertTo(frame, CV_32F);
  return frame;
}

TEST(CentralWindow, BoundsTruncateInSinglePrecision) {
  const auto half = orvo::depth::central_window(kW, kH, 0.5f);
  EXPECT_EQ(half.col_lo, 10);
  EXPECT_EQ(half.col_hi, 30);
  EXPECT_EQ(half.row_lo, 7);   // 7.5
  EXPECT_EQ(half.row_hi, 22);  // 22.5
  EXPECT_EQ(half.area(), 300);
  // The whole frame plus the bounds row = H and col = W, which no pixel reaches.
  const auto whole = orvo::depth::central_window(kW, kH, 1.0f);
  EXPECT_EQ(whole.col_lo, 0);
  EXPECT_EQ(whole.col_hi, kW);
  EXPECT_EQ(whole.row_lo, 0);
  EXPECT_EQ(whole.row_hi, kH);
}

TEST(PlaneFit, FlatTargetFitsExactly) {
  Analysis analysis;
  cv::Mat frame = flat_frame();
  const Plane_DepthProperty p = analysis.run(frame);
  EXPECT_EQ(p.meanDepth, 600.0f);
  EXPECT_EQ(p.planePrecision, 0.0);
  EXPECT_EQ(p.planeMaxError, 0.0);
  // No outlier among 1200 points, rescaled to the 300-pixel window:
  // trunc(0 * 1200 + 300 - 1200) / 300.
  EXPECT_EQ(p.outlierRatio, -3.0f);
}

TEST(PlaneFit, NoiselessTiltedTargetGivesItsMeanDepthAndNearZeroPrecision) {
  orvo_sim::DepthSceneSpec scene = depth_test::flat_scene(600.0);
  scene.tilt_x_deg = 12.0;
  scene.tilt_y_deg = -7.0;
  orvo_sim::DepthSeries series = orvo_sim::render_depth_series(scene, 1);
  cv::Mat frame = simulated_frame(scene);

  double truth_sum = 0.0;
  int truth_count = 0;
  for (int i = 7; i <= 22; ++i)
    for (int k = 10; k <= 30; ++k, ++truth_count) truth_sum += series.truth[i * kW + k];

  Analysis analysis;
  const Plane_DepthProperty p = analysis.run(frame);
  EXPECT_NEAR(p.meanDepth, truth_sum / truth_count, 0.1);
  // Only the 1 mm rounding of the frame departs from the plane.
  EXPECT_LT(p.planePrecision, 0.35);
  EXPECT_LE(p.planeMaxError, 0.6);
}

// A 700 mm spike on the flat frame: the closed window takes it into the mean
// and the fit, the half-open window into the residual statistics.
struct SpikeCase {
  int row, col;
  bool in_fit, in_residuals;
};

class SpikeAtWindowEdge : public ::testing::TestWithParam<SpikeCase> {};

TEST_P(SpikeAtWindowEdge, EntersFitAndResidualsByTheirWindows) {
  const SpikeCase c = GetParam();
  cv::Mat frame = flat_frame();
  frame.at<float>(c.row, c.col) = 700.0f;
  Analysis analysis;
  const Plane_DepthProperty p = analysis.run(frame);
  if (c.in_fit) {
    EXPECT_FLOAT_EQ(p.meanDepth, (335.0f * 600.0f + 700.0f) / 336.0f);
  } else {
    EXPECT_EQ(p.meanDepth, 600.0f);
  }
  if (c.in_residuals) {
    EXPECT_GT(p.planeMaxError, 90.0);  // the spike itself, an outlier
  } else if (c.in_fit) {
    EXPECT_GT(p.planeMaxError, 0.0);  // only the pull of the spike on the plane
    EXPECT_LT(p.planeMaxError, 10.0);
  } else {
    EXPECT_EQ(p.planeMaxError, 0.0);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, SpikeAtWindowEdge,
                         ::testing::Values(SpikeCase{6, 15, false, false},
                                           SpikeCase{7, 15, true, true},
                                           SpikeCase{21, 15, true, true},
                                           SpikeCase{22, 15, true, false},
                                           SpikeCase{23, 15, false, false},
                                           SpikeCase{15, 9, false, false},
                                           SpikeCase{15, 10, true, true},
                                           SpikeCase{15, 29, true, true},
                                           SpikeCase{15, 30, true, false},
                                           SpikeCase{15, 31, false, false}));

TEST(PlaneFit, DepthOf5000CountsAndAbove5000DoesNot) {
  Analysis analysis;
  cv::Mat at_limit = flat_frame();
  at_limit.at<float>(15, 15) = 5000.0f;
  const Plane_DepthProperty in = analysis.run(at_limit);
  EXPECT_FLOAT_EQ(in.meanDepth, (335.0f * 600.0f + 5000.0f) / 336.0f);
  EXPECT_GT(in.planeMaxError, 3000.0);

  cv::Mat beyond = flat_frame();
  beyond.at<float>(15, 15) = 5000.5f;
  const Plane_DepthProperty out = analysis.run(beyond);
  EXPECT_EQ(out.meanDepth, 600.0f);
  EXPECT_EQ(out.planeMaxError, 0.0);
  EXPECT_EQ(out.planePrecision, 0.0);
}

// Point rows hold valid pixels only, while the window test goes by row
// number: invalid pixels ahead of the window move later pixels into other
// window positions; pixels beyond 5000 still occupy their rows.
struct AheadCase {
  float first, second;  // pixels (0, 0) and (0, 1)
  bool spike_seen;
};

class RowShift : public ::testing::TestWithParam<AheadCase> {};

TEST_P(RowShift, InvalidPixelsAheadShiftTheWindow) {
  const AheadCase c = GetParam();
  cv::Mat frame = flat_frame();
  frame.at<float>(0, 0) = c.first;
  frame.at<float>(0, 1) = c.second;
  // Just right of the window; two skipped pixels bring its point row to the
  // position of pixel (10, 29), inside the half-open window.
  frame.at<float>(10, 31) = 700.0f;
  Analysis analysis;
  const Plane_DepthProperty p = analysis.run(frame);
  EXPECT_EQ(p.meanDepth, 600.0f);  // the mean goes by pixel position
  if (c.spike_seen) {
    EXPECT_GT(p.planeMaxError, 90.0);
  } else {
    EXPECT_EQ(p.planeMaxError, 0.0);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, RowShift,
                         ::testing::Values(AheadCase{600.0f, 600.0f, false},
                                           AheadCase{6000.0f, 7000.0f, false},
                                           AheadCase{0.0f, 0.0f, true},
                                           AheadCase{-5.0f, 0.0f, true}));

TEST(PlaneFit, TrailingEmptyRowsInTheWindowEnterTheFitAtTheOrigin) {
  Analysis analysis;
  // 200 invalid pixels at the end: the empty point rows lie below the window.
  cv::Mat tail = flat_frame();
  tail.rowRange(25, kH).setTo(0.0f);
  const Plane_DepthProperty after = analysis.run(tail);
  EXPECT_EQ(after.planePrecision, 0.0);

  // 400 invalid pixels ahead: point rows 800.. are empty and, taken as window
  // rows 20 to 22, pull the plane toward the origin.
  cv::Mat head = flat_frame();
  head.rowRange(0, 10).setTo(0.0f);
  const Plane_DepthProperty ahead = analysis.run(head);
  EXPECT_EQ(ahead.meanDepth, 600.0f);
  EXPECT_GT(ahead.planePrecision, 1.0);
  EXPECT_GT(ahead.planeMaxError, 100.0);
}

TEST(PlaneFit, EmptyFrameSolvesTheSingularSystemToZero) {
  orvo_test::LogCapture log;
  Analysis analysis;
  cv::Mat empty = flat_frame(0.0f);
  Plane_DepthProperty mean_only{};
  mean_only.meanDepth = 42.0f;
  EXPECT_EQ(analysis.run(empty, 17, mean_only), -1);  // no window pixel: no fit either
  EXPECT_EQ(mean_only.meanDepth, 42.0f);
  EXPECT_EQ(log.count("Orvo_Depth_Check: width: 40, height: 30"), 0);

  Plane_DepthProperty fit{};
  EXPECT_EQ(analysis.run(empty, 16, fit), 0);
  EXPECT_EQ(log.count("Orvo_Depth_Check:  depth Plane parms: xMatrix[0] = 0.000000, xMatrix[1] = "
                      "0.000000,  xMatrix[2] = 0.000000.\n"),
            1);
  // The empty window rows are points at the origin, on the plane z = 0.
  EXPECT_EQ(fit.planePrecision, 0.0);
  EXPECT_EQ(fit.planeMaxError, 0.0);
}

// +-50 mm around 600 in a checkerboard: every residual is far above 10 mm.
cv::Mat checkerboard(float amplitude) {
  cv::Mat frame = flat_frame();
  for (int i = 0; i < kH; ++i)
    for (int k = 0; k < kW; ++k) frame.at<float>(i, k) += ((i + k) % 2 ? amplitude : -amplitude);
  return frame;
}

TEST(PlaneFit, LoggedMinimumStartsAtTen) {
  orvo_test::LogCapture log;
  Analysis analysis(0.5f, 1000.0f);
  cv::Mat frame = checkerboard(50.0f);
  const Plane_DepthProperty p = analysis.run(frame);
  EXPECT_NEAR(p.planePrecision, 50.0, 0.5);
  bool found = false;
  for (const std::string& m : log.messages()) {
    if (m.rfind("Orvo_Depth_Check: Error between real point cloud with fitted plane: RMSE =  ", 0) ==
        0) {
      found = true;
      EXPECT_NE(m.find(", Min = 10.000000 , Max = "), std::string::npos) << m;
    }
  }
  EXPECT_TRUE(found);
}

TEST(PlaneFit, FitWithoutInlierKeepsThePreviousFigures) {
  orvo_test::LogCapture log;
  Analysis analysis(0.5f, 10.0f);
  cv::Mat frame = checkerboard(50.0f);
  Plane_DepthProperty p{};
  p.planePrecision = 123.0;
  p.planeMaxError = 456.0;
  p.outlierRatio = 0.25f;
  EXPECT_EQ(analysis.run(frame, 16, p), 0);
  EXPECT_EQ(p.planePrecision, 123.0);
  EXPECT_EQ(p.planeMaxError, 456.0);
  // The rescaling still runs on the old share: trunc(0.25 * 1200 + 300 - 1200) / 300.
  EXPECT_EQ(p.outlierRatio, -2.0f);
  for (const std::string& m : log.messages()) {
    EXPECT_EQ(m.find("The fitted plane is"), std::string::npos);
    EXPECT_EQ(m.find("Error between real point cloud"), std::string::npos);
  }
}

TEST(PlaneFit, NullFrameIsRejected) {
  orvo_test::LogCapture log;
  Analysis analysis;
  Plane_DepthProperty p{};
  p.meanDepth = 7.0f;
  analysis.params.analyFlags = 17;
  EXPECT_EQ(analysis.object.analyDepthandPrecision(nullptr, analysis.params, p), -1);
  EXPECT_EQ(p.meanDepth, 7.0f);
  const auto r = log.record("Orvo_Depth_Check: analyDepthandPrecision, input d_data error.\n");
  EXPECT_EQ(r.priority, 6);
  EXPECT_EQ(r.function, "analyDepthandPrecision");
}

TEST(GetSubidx, DrawsDistinctValuesInRange) {
  std::srand(7);
  for (int round = 0; round < 200; ++round) {
    const std::vector<int> v = getSubidx(0, 10, 5);
    ASSERT_GE(v.size(), 1u);
    ASSERT_LE(v.size(), 5u);
    EXPECT_EQ(std::set<int>(v.begin(), v.end()).size(), v.size());
    for (int x : v) {
      EXPECT_GE(x, 0);
      EXPECT_LE(x, 10);
    }
  }
  EXPECT_EQ(getSubidx(3, 3, 4), std::vector<int>{3});
  EXPECT_TRUE(getSubidx(0, 10, 0).empty());
  EXPECT_TRUE(getSubidx(0, 10, -3).empty());
}

TEST(GetSubidx, FollowsTheProcessWideGenerator) {
  std::srand(11);
  const std::vector<int> first = getSubidx(-50, 50, 20);
  std::srand(11);
  EXPECT_EQ(getSubidx(-50, 50, 20), first);
}

}  // namespace
