// The pose utilities for a numbered chart: chart positions of labelled
// circles, and the camera pose from point pairs.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <opencv2/calib3d.hpp>

#include "common/log_capture.h"
#include "orvo_calib.hpp"

namespace {

using orvo_test::LogCapture;

// The two iAux values are derived from the id and differ in sign and size, so a result whose
// values were swapped or taken from another circle shows up. Circle 23 carries 230 and -23.
sCircleInfo_t circle(int id, int marker = 0, float x = 0.0f, float y = 0.0f) {
  sCircleInfo_t c{};
  c.iId = id;
  c.iMarkerFlag = marker;
  c.fCenter[0] = x;
  c.fCenter[1] = y;
  c.iAux[0] = id * 10;
  c.iAux[1] = -id;
  return c;
}

// Ordinary circles 0, 1, 2, ... with a marker circle of the given id first.
std::vector<sCircleInfo_t> chart_circles(int marker_id, int count = 16) {
  // The marker counts towards count. Its x of 5.5 is a fraction, so a search by whole-number x
  // can't mistake it for an ordinary circle.
  std::vector<sCircleInfo_t> out = {circle(marker_id, 1, 5.5f, 6.5f)};
  for (int id = 0; static_cast<int>(out.size()) < count; ++id) {
    // Skipping marker_id keeps ids unique: with marker 5 and count 16 the ordinary ids are 0 to 4
    // and 6 to 15.
    if (id != marker_id) out.push_back(circle(id, 0, float(id), float(2 * id)));
  }
  return out;
}

const chart_setting1 kChart = {0, 10, 0, 11, 6, 5};  // spacing 10, 11 per row, origin at (6, 5)

// Each vector starts with one dummy element and chart_type with -7, so a test can tell outputs
// left alone (size 1) from outputs cleared (size 0) or filled.
struct Outputs {
  std::vector<chartercenterinfomation1> centers{chartercenterinfomation1{}};
  std::vector<cv::Point2f> image{{-1.0f, -1.0f}};
  std::vector<cv::Point3f> world{{-1.0f, -1.0f, -1.0f}};
  int chart_type = -7;
  // Results go into the members, so a second run on the same object starts from what the first one
  // left.
  int run(std::vector<sCircleInfo_t> circles, chart_setting1 chart = kChart) {
    return pixelToworld(circles, centers, chart, image, world, chart_type);
  }
  // Compares sizes only; a changed dummy element would go unnoticed.
  bool untouched() const { return centers.size() == 1 && image.size() == 1 && world.size() == 1; }
};

TEST(PixelToWorld, GivesRowsColumnsAndWorldPointsByChartType) {
  struct Case {
    int marker;
    int chart_type;
    float x, y;  // world position of circle 23 (row 7, column 2)
  };
  // Circle 23 lies 4 columns and 2 rows from the origin at (6, 5), which at spacing 10 gives 40
  // and 20. The two chart types differ in the signs of both axes.
  for (const Case c : {Case{46, 3, 40.0f, -20.0f}, Case{70, 2, -40.0f, 20.0f}}) {
    SCOPED_TRACE(c.chart_type);
    std::vector<sCircleInfo_t> circles = chart_circles(c.marker, 30);
    Outputs out;
    LogCapture log;
    ASSERT_EQ(out.run(circles), 0);
    EXPECT_EQ(out.chart_type, c.chart_type);
    ASSERT_EQ(out.centers.size(), circles.size());
    ASSERT_EQ(out.image.size(), circles.size());
    ASSERT_EQ(out.world.size(), circles.size());
    // Outputs are expected in input order, one per circle, the marker included.
    for (size_t i = 0; i < circles.size(); ++i) {
      const chartercenterinfomation1& m = out.centers[i];
      const sCircleInfo_t& in = circles[i];
      // Integer division gives the row and the remainder the column: for id 23, 23 / 11 = 2 gives
      // row 7, and 23 % 11 = 1 gives column 2.
      EXPECT_EQ(m.iRow, 9 - in.iId / 11);
      EXPECT_EQ(m.iColumn, in.iId % 11 + 1);
      EXPECT_EQ(m.fCenter[0], in.fCenter[0]);
      EXPECT_EQ(m.iAux[0], in.iAux[0]);
      EXPECT_EQ(m.iAux[1], in.iAux[1]);
      EXPECT_EQ(out.image[i], cv::Point2f(in.fCenter[0], in.fCenter[1]));
      EXPECT_EQ(out.world[i], cv::Point3f(m.fWorld[0], m.fWorld[1], m.fWorld[2]));
      EXPECT_EQ(m.fWorld[2], 0.0f);
    }
    // Returns a copy, and a default element after a recorded failure, so the checks that follow
    // can still run.
    const auto at = [&](int id) {
      for (const auto& m : out.centers)
        if (m.fCenter[0] == float(id) && m.iAux[0] == id * 10) return m;
      ADD_FAILURE() << "circle " << id << " missing";
      return chartercenterinfomation1{};
    };
    EXPECT_EQ(at(0).iRow, 9);
    EXPECT_EQ(at(0).iColumn, 1);
    const chartercenterinfomation1 c23 = at(23);
    EXPECT_EQ(c23.iRow, 7);
    EXPECT_EQ(c23.iColumn, 2);
    EXPECT_EQ(c23.fWorld[0], c.x);
    EXPECT_EQ(c23.fWorld[1], c.y);
    EXPECT_EQ(log.messages(), (std::vector<std::string>{" pixelToworld run begin", " pixelToworld run end"}));
  }
}

// The four marker circles of each chart type carry codes 1, 0, 2, 3; others
// -1. The flag must be 0 or 1, except for the reference marker itself.
TEST(PixelToWorld, CodesTheMarkerCircles) {
  // Circle 46 appears twice, the second time with flag 2, and still gets code 1; 69 loses its code
  // 0 with flag 2. Circle 70 codes only on the other chart type, so here it is -1.
  std::vector<sCircleInfo_t> circles = {circle(5), circle(46, 1), circle(69), circle(45, 1),
                                        circle(73, 0), circle(12), circle(46, 2), circle(69, 2),
                                        circle(70)};
  // Filler ids 20 to 26 bring the list to 16 circles, the smallest count these tests see accepted,
  // without adding a marker id.
  for (int id = 20; circles.size() < 16; ++id) circles.push_back(circle(id));
  Outputs out;
  ASSERT_EQ(out.run(circles), 0);
  EXPECT_EQ(out.chart_type, 3) << "the first marker decides, even after an ordinary circle";
  const int expected[] = {-1, 1, 0, 2, 3, -1, 1, -1, -1};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(out.centers[i].iKind, expected[i]) << "circle " << i;

  std::vector<sCircleInfo_t> type2 = {circle(70, 1), circle(43), circle(71), circle(47),
                                      circle(46), circle(69)};
  for (int id = 0; type2.size() < 16; ++id) type2.push_back(circle(id));
  // Reusing out also checks that a run replaces earlier results: had it appended, index 0 would
  // still hold the -1 of circle 5.
  ASSERT_EQ(out.run(type2), 0);
  EXPECT_EQ(out.chart_type, 2);
  const int expected2[] = {1, 0, 2, 3, -1, -1};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(out.centers[i].iKind, expected2[i]) << "circle " << i;
}

TEST(PixelToWorld, RefusesTooFewCirclesOrAnEmptyRowAndLeavesTheOutputs) {
  {
    Outputs out;
    LogCapture log;
    // Fifteen circles, marker included: one below the accepted 16.
    EXPECT_EQ(out.run(chart_circles(46, 15)), -1);
    EXPECT_TRUE(out.untouched());
    EXPECT_EQ(out.chart_type, -7);
    EXPECT_EQ(log.messages(), (std::vector<std::string>{
                                  " pixelToworld run begin",
                                  "No enough center point!there is only 15 center point ", "run end"}));
    EXPECT_EQ(log.records()[1].priority, 6);
  }
  {
    Outputs out;
    LogCapture log;
    // The circle count is sufficient here, so the refusal can only come from the zero row length,
    // by which ids would be divided.
    chart_setting1 no_columns = kChart;
    no_columns.uCirclesPerRow = 0;
    EXPECT_EQ(out.run(chart_circles(46), no_columns), -1);
    EXPECT_TRUE(out.untouched());
    EXPECT_EQ(log.messages(6), std::vector<std::string>{"pixelToworld:chart circles per row is 0!\n"});
  }
}

// Without a usable first marker the outputs are cleared, silently; an
// unknown marker does not set the chart type.
TEST(PixelToWorld, FailsWithoutAKnownFirstMarker) {
  std::vector<sCircleInfo_t> no_marker;
  for (int id = 0; id < 16; ++id) no_marker.push_back(circle(id));
  // Id 47 has a code on chart type 2 but can't decide the type as first marker.
  std::vector<sCircleInfo_t> unknown = chart_circles(47);
  unknown.push_back(circle(46, 1));  // a known marker, but not the first one
  for (const auto& circles : {no_marker, unknown}) {
    Outputs out;
    LogCapture log;
    EXPECT_EQ(out.run(circles), -1);
    // Empty, not size 1: unlike the refusals above, this failure discards what the vectors held.
    EXPECT_TRUE(out.centers.empty() && out.image.empty() && out.world.empty());
    EXPECT_EQ(out.chart_type, -7);
    EXPECT_EQ(log.messages(), std::vector<std::string>{" pixelToworld run begin"});
  }
}

// ---- computeRandT ------------------------------------------------------------------------

// A chart of 7 x 5 points seen by a known camera from a known pose, with one
// gross outlier; the solver starts from a rough guess.
TEST(ComputeRandT, RecoversAKnownPose) {
  const cv::Mat camera = (cv::Mat_<double>(3, 3) << 214, 0, 121, 0, 214, 89, 0, 0, 1);
  const cv::Mat distortion = (cv::Mat_<double>(1, 5) << -0.05, 0.02, 0, 0, 0);
  const cv::Vec3d true_r(0.12, -0.25, 0.05);
  const cv::Vec3d true_t(-30.0, 20.0, 420.0);
  std::vector<cv::Point3f> world;
  for (int r = 0; r < 5; ++r)
    for (int c = 0; c < 7; ++c) world.emplace_back(20.0f * (c - 3), 20.0f * (r - 2), 0.0f);
  std::vector<cv::Point2f> image;
  cv::projectPoints(world, true_r, true_t, camera, distortion, image);
  // Index 7 is the first point of the second row, (-60, -20, 0). Moved by about 47 pixels, it
  // would pull a fit that weighed all 35 points equally well outside the tolerances below.
  image[7] += cv::Point2f(40.0f, -25.0f);

  // The guess goes in as double and the result comes back as float, so both matrices must be
  // replaced, not just refilled.
  cv::Mat rvec = (cv::Mat_<double>(3, 1) << 0.0, 0.0, 0.0);
  cv::Mat tvec = (cv::Mat_<double>(3, 1) << 0.0, 0.0, 400.0);
  // One row more than needed, filled with -9, to reveal writes below the 3 x 4 part.
  cv::Mat pose(4, 4, CV_32F, cv::Scalar(-9.0f));
  // Copying a cv::Mat shares its data; clones keep the true camera out of the call's reach.
  cv::Mat camera_arg = camera.clone();
  cv::Mat distortion_arg = distortion.clone();
  LogCapture log;
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(computeRandT(image, world, camera_arg, distortion_arg, pose, rvec, tvec), 0);
  const std::string printed = ::testing::internal::GetCapturedStdout();

  // Fatal, because at<float> on a matrix of another type would read meaningless values.
  ASSERT_EQ(rvec.type(), CV_32F);
  ASSERT_EQ(tvec.type(), CV_32F);
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(rvec.at<float>(i), true_r[i], 1e-4);
    EXPECT_NEAR(tvec.at<float>(i), true_t[i], 1e-2);
  }
  cv::Matx33d rotation;
  cv::Rodrigues(true_r, rotation);
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(pose.at<float>(r, c), rotation(r, c), 1e-4);
    EXPECT_EQ(pose.at<float>(r, 3), tvec.at<float>(r));
  }
  for (int c = 0; c < 4; ++c) EXPECT_EQ(pose.at<float>(3, c), -9.0f) << "outside [R | t]";
  // The regex must match the entire output. The set [^]] also accepts line breaks, which OpenCV
  // puts between the rows of a column vector.
  EXPECT_THAT(printed, ::testing::MatchesRegex("Rvec\\[[^]]*\\]\nTvec\\[[^]]*\\]\n"));
  EXPECT_EQ(log.messages(), (std::vector<std::string>{"computeRandT run begin", "computeRandT run end"}));
}

TEST(ComputeRandT, RefusesAPoseMatrixItCannotFill) {
  std::vector<cv::Point2f> image(6, cv::Point2f(1, 1));
  std::vector<cv::Point3f> world(6, cv::Point3f(0, 0, 0));
  cv::Mat camera = cv::Mat::eye(3, 3, CV_64F);
  cv::Mat distortion;
  cv::Mat rvec = cv::Mat::zeros(3, 1, CV_64F);
  cv::Mat tvec = cv::Mat::zeros(3, 1, CV_64F);
  // In turn: wrong element type, one column short, and empty.
  for (cv::Mat pose : {cv::Mat(3, 4, CV_64F), cv::Mat(3, 3, CV_32F), cv::Mat()}) {
    LogCapture log;
    EXPECT_EQ(computeRandT(image, world, camera, distortion, pose, rvec, tvec), -1);
    EXPECT_EQ(log.messages(6),
              std::vector<std::string>{"computeRandT:pose matrix must be at least 3 x 4 float!\n"});
  }
  // Too few points for the solver: OpenCV's refusal is logged as well.
  image.resize(3);
  world.resize(3);
  // This pose is acceptable, so the failure has to come from the solver.
  cv::Mat pose(3, 4, CV_32F);
  LogCapture log;
  EXPECT_EQ(computeRandT(image, world, camera, distortion, pose, rvec, tvec), -1);
  ASSERT_EQ(log.messages(6).size(), 1u);
  // Only the prefix is compared, since the rest is OpenCV's own wording.
  EXPECT_THAT(log.messages(6)[0], ::testing::StartsWith("computeRandT: unexpected exception: "));
}

}  // namespace
