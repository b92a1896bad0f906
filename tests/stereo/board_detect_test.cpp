// Board detection on simulated images of both cameras and both patterns, and
// the image utilities: the gamma table and the two exported resizers.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "common/log_capture.h"
#include "stereo_fixture.h"

namespace {

using orvo_test::LogCapture;
using stereo_test::simulated;

// ---- DetectBoardCircles ------------------------------------------------------------

struct DetectCase {
  BoardPattern pattern;
  CameraKind kind;
};

std::string case_name(const DetectCase& c) {
  return std::string(c.pattern == BoardPattern::kSymmetric ? "Symmetric" : "Asymmetric") +
         (c.kind == CameraKind::kRgb ? "Rgb" : "Ir");
}

// Index of the true centre nearest to p, and its distance.
std::pair<int, double> nearest(const std::vector<cv::Point2d>& truth, const cv::Point2f& p) {
  int best = -1;
  double best_d = 1e9;
  for (size_t i = 0; i < truth.size(); ++i) {
    const double d = cv::norm(cv::Point2d(p) - truth[i]);
    if (d < best_d) {
      best_d = d;
      best = static_cast<int>(i);
    }
  }
  return {best, best_d};
}

class DetectTest : public ::testing::TestWithParam<DetectCase> {};

// Every default pose is found; each detected centre lies near a distinct true
// centre of the working image. On the frontal pose (pose 0) the error is a
// small fraction of a pixel, which pins the pixel-centre convention of both
// scaling directions (a wrong one shifts every centre by 0.3 to 0.5 px); the
// tilted poses add the perspective shift of a circle's image centre
// (seen: mean 0.07-0.11 px frontal, 0.20-0.33 px tilted, at most 0.48 px).
TEST_P(DetectTest, FindsEveryCircleNearItsTrueCentre) {
  const DetectCase c = GetParam();
  const stereo_test::SimulatedRun& sim = simulated(c.pattern);
  const bool rgb = c.kind == CameraKind::kRgb;
  const size_t count = c.pattern == BoardPattern::kSymmetric ? 20 : 15;
  for (size_t d = 0; d < sim.poses.size(); ++d) {
    SCOPED_TRACE("pose " + std::to_string(d));
    const cv::Mat original = rgb ? sim.capture.rgb[d] : sim.capture.ir[d];
    cv::Mat image = original.clone();
    std::vector<cv::Point2f> centers;
    LogCapture log;
    ASSERT_TRUE(DetectBoardCircles(image, c.kind, c.pattern, centers));
    EXPECT_TRUE(log.records().empty());
    ASSERT_EQ(centers.size(), count);

    const auto truth = orvo_sim::project_centres(rgb ? sim.module.rgb : sim.module.tof, sim.board,
                                                 rgb ? sim.poses[d] : sim.module.tof_pose(sim.poses[d]));
    std::set<int> matched;
    double sum = 0.0;
    for (const cv::Point2f& p : centers) {
      const auto [index, distance] = nearest(truth, p);
      matched.insert(index);
      sum += distance;
      EXPECT_LT(distance, 0.65);
    }
    EXPECT_EQ(matched.size(), count) << "two detections on one circle";
    EXPECT_LT(sum / count, d == 0 ? 0.15 : 0.4);

    // The prepared working image is left in place of the input.
    ASSERT_EQ(image.size(), cv::Size(240, 180));
    cv::Mat scaled;
    cv::resize(original, scaled, cv::Size(240, 180), 0, 0, cv::INTER_LINEAR);
    if (rgb) {
      EXPECT_EQ(cv::countNonZero(image == 0) + cv::countNonZero(image == 255), 240 * 180)
          << "binary";
    } else {
      cv::Mat lifted;
      GammaCorrection(scaled, lifted, 1.5f);
      EXPECT_EQ(cv::norm(image, lifted, cv::NORM_INF), 0.0);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Boards, DetectTest,
    ::testing::Values(DetectCase{BoardPattern::kSymmetric, CameraKind::kRgb},
                      DetectCase{BoardPattern::kSymmetric, CameraKind::kTof},
                      DetectCase{BoardPattern::kAsymmetric, CameraKind::kRgb},
                      DetectCase{BoardPattern::kAsymmetric, CameraKind::kTof}),
    [](const auto& info) { return case_name(info.param); });

// Stereo pairing relies on both cameras listing the circles in the same
// order.
TEST(Detect, BothCamerasListTheCirclesInTheSameOrder) {
  for (BoardPattern pattern : {BoardPattern::kSymmetric, BoardPattern::kAsymmetric}) {
    const stereo_test::SimulatedRun& sim = simulated(pattern);
    for (size_t d = 0; d < sim.poses.size(); ++d) {
      std::vector<int> order[2];
      for (int cam = 0; cam < 2; ++cam) {
        cv::Mat image = (cam == 0 ? sim.capture.rgb[d] : sim.capture.ir[d]).clone();
        std::vector<cv::Point2f> centers;
        ASSERT_TRUE(DetectBoardCircles(image, cam == 0 ? CameraKind::kRgb : CameraKind::kTof,
                                       pattern, centers));
        const auto truth = orvo_sim::project_centres(
            cam == 0 ? sim.module.rgb : sim.module.tof, sim.board,
            cam == 0 ? sim.poses[d] : sim.module.tof_pose(sim.poses[d]));
        for (const cv::Point2f& p : centers) order[cam].push_back(nearest(truth, p).first);
      }
      EXPECT_EQ(order[0], order[1]) << "pattern " << int(pattern) << " pose " << d;
    }
  }
}

// No grid: false and the one message, at error priority under the stage's name.
TEST(Detect, AnImageWithoutTheGridIsReported) {
  const stereo_test::SimulatedRun& sim = simulated(BoardPattern::kSymmetric);
  cv::Mat half_board = sim.capture.rgb[0].clone();
  half_board(cv::Rect(0, 0, 320, 480)).setTo(150);  // the left half of the board hidden
  struct Case {
    const char* name;
    cv::Mat image;
    CameraKind kind;
    BoardPattern pattern;
  };
  const Case cases[] = {
      {"blank IR", cv::Mat(90, 120, CV_8UC1, cv::Scalar(60)), CameraKind::kTof, BoardPattern::kSymmetric},
      {"half a board", half_board, CameraKind::kRgb, BoardPattern::kSymmetric},
      {"the other pattern", sim.capture.rgb[0].clone(), CameraKind::kRgb, BoardPattern::kAsymmetric},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cv::Mat image = c.image.clone();
    std::vector<cv::Point2f> centers;
    LogCapture log;
    EXPECT_FALSE(DetectBoardCircles(image, c.kind, c.pattern, centers));
    ASSERT_EQ(log.records().size(), 1u);
    EXPECT_EQ(log.records()[0].message, "find no circle!!!");
    EXPECT_EQ(log.records()[0].priority, 6);
    EXPECT_EQ(log.records()[0].function, "StereoCalibProcessTarsel");
  }
}

// A scene of hundreds of dark dots (a periodic texture) would keep the grid
// search busy for seconds per image: the image is refused before the search,
// with a message that says why, then the usual one.
TEST(Detect, AnImageWithHundredsOfBlobsIsNotSearched) {
  cv::Mat dots(180, 240, CV_8UC1, cv::Scalar(230));
  for (int y = 6; y < 180; y += 12) {
    for (int x = 6; x < 240; x += 12) cv::circle(dots, {x, y}, 4, cv::Scalar(20), cv::FILLED);
  }
  for (const CameraKind kind : {CameraKind::kRgb, CameraKind::kTof}) {
    SCOPED_TRACE(kind == CameraKind::kRgb ? "RGB" : "IR");
    cv::Mat image = dots.clone();
    std::vector<cv::Point2f> centers;
    LogCapture log;
    EXPECT_FALSE(DetectBoardCircles(image, kind, BoardPattern::kAsymmetric, centers));
    ASSERT_EQ(log.records().size(), 2u);
    EXPECT_EQ(log.records()[0].priority, 6);
    EXPECT_THAT(log.records()[0].message,
                ::testing::MatchesRegex("DetectBoardCircles: [0-9]+ blobs found, more than a circle board shows "
                                        "\\(at most 100\\): the image is not searched for the grid\n"));
    EXPECT_EQ(log.records()[1].message, "find no circle!!!");
  }
}

// What OpenCV refuses (here a colour image, which the Otsu threshold does not
// take) is logged and reported as not found.
TEST(Detect, AnOpenCvErrorIsLoggedAsNotFound) {
  cv::Mat colour(180, 240, CV_8UC3, cv::Scalar(200, 200, 200));
  std::vector<cv::Point2f> centers;
  LogCapture log;
  EXPECT_FALSE(DetectBoardCircles(colour, CameraKind::kRgb, BoardPattern::kSymmetric, centers));
  ASSERT_EQ(log.records().size(), 1u);
  EXPECT_EQ(log.records()[0].priority, 6);
  EXPECT_THAT(log.records()[0].message,
              ::testing::StartsWith("DetectBoardCircles: unexpected exception: OpenCV"));
}

// ---- GammaCorrection ---------------------------------------------------------------

TEST(GammaCorrection, LiftsDarkLevelsByTheTruncatedTable) {
  cv::Mat all(1, 256, CV_8UC1);
  for (int i = 0; i < 256; ++i) all.at<uchar>(i) = static_cast<uchar>(i);
  cv::Mat lifted;
  GammaCorrection(all, lifted, 1.5f);
  ASSERT_EQ(lifted.type(), CV_8UC1);
  const std::pair<int, int> table[] = {{0, 0},    {1, 6},     {2, 10},    {3, 13},   {4, 15},
                                       {16, 40},  {32, 63},   {64, 101},  {128, 161}, {192, 211},
                                       {254, 254}, {255, 255}};
  for (const auto& [in, out] : table) EXPECT_EQ(lifted.at<uchar>(in), out) << "input " << in;
  for (int i = 1; i < 256; ++i) EXPECT_GE(lifted.at<uchar>(i), lifted.at<uchar>(i - 1));

  // In place, and every channel of a colour image alike.
  cv::Mat same = all.clone();
  GammaCorrection(same, same, 1.5f);
  EXPECT_EQ(cv::norm(same, lifted, cv::NORM_INF), 0.0);
  cv::Mat colour(1, 1, CV_8UC3, cv::Scalar(16, 128, 254));
  GammaCorrection(colour, colour, 1.5f);
  EXPECT_EQ(colour.at<cv::Vec3b>(0), cv::Vec3b(40, 161, 254));
}

// ---- resize_lin and resize_c ----------------------------------------------------------

cv::Mat grid(int rows, int cols, std::initializer_list<int> values) {
  cv::Mat m(rows, cols, CV_8UC1);
  auto it = values.begin();
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) m.at<uchar>(r, c) = static_cast<uchar>(*it++);
  return m;
}

void expect_same(const cv::Mat& a, const cv::Mat& b) {
  ASSERT_EQ(a.size(), b.size());
  EXPECT_EQ(cv::norm(a, b, cv::NORM_INF), 0.0) << "\n" << a << "\nexpected\n" << b;
}

TEST(ResizeLin, PicksTheFloorSampleAndHonoursRowStrides) {
  const cv::Mat src4 = grid(4, 4, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
  cv::Mat dst2(2, 2, CV_8UC1, cv::Scalar(0));
  EXPECT_EQ(resize_lin(src4, dst2), 0);
  expect_same(dst2, grid(2, 2, {1, 3, 9, 11}));  // pixels (0,0), (0,2), (2,0), (2,2)

  // Upward each source pixel becomes a 2 x 2 block; source and destination
  // are views into larger images, so their row strides differ from their widths.
  cv::Mat big_src(5, 7, CV_8UC1, cv::Scalar(99));
  grid(2, 2, {10, 20, 30, 40}).copyTo(big_src(cv::Rect(1, 1, 2, 2)));
  cv::Mat big_dst(6, 9, CV_8UC1, cv::Scalar(7));
  cv::Mat dst4 = big_dst(cv::Rect(2, 1, 4, 4));
  EXPECT_EQ(resize_lin(big_src(cv::Rect(1, 1, 2, 2)), dst4), 0);
  expect_same(dst4, grid(4, 4, {10, 10, 20, 20, 10, 10, 20, 20, 30, 30, 40, 40, 30, 30, 40, 40}));
  EXPECT_EQ(cv::countNonZero(big_dst != 7), 16) << "only the view is written";

  cv::Mat empty;
  EXPECT_EQ(resize_lin(src4, empty), 0);
}

TEST(ResizeC, WeighsNeighboursInElevenBitFixedPoint) {
  // Equal sizes reproduce the image, except that the last row and column are
  // taken from their inner neighbours (weights 2048 and 0).
  const cv::Mat src3 = grid(3, 3, {10, 20, 30, 40, 50, 60, 70, 80, 90});
  cv::Mat same(3, 3, CV_8UC1);
  EXPECT_EQ(resize_c(src3, same), 0);
  expect_same(same, grid(3, 3, {10, 20, 20, 40, 50, 50, 40, 50, 50}));

  // Halving averages 2 x 2 blocks and truncates: (10 + 11 + 12 + 13) / 4 = 11.5 -> 11.
  const cv::Mat src4 = grid(4, 4, {10, 11, 0, 255, 12, 13, 255, 0, 1, 2, 3, 4, 5, 6, 7, 8});
  cv::Mat half(2, 2, CV_8UC1);
  EXPECT_EQ(resize_c(src4, half), 0);
  expect_same(half, grid(2, 2, {11, 127, 3, 5}));

  // Doubling runs into the border rule. Rows: fy = -0.25, 0.25, 0.75, 1.25;
  // the first keeps the weight of its unclamped position (1/4 on row 0, 3/4 on
  // row 1), the last, at the last row, uses rows 0 and 1 with 3/4 on row 0.
  // Columns: fx = -0.25 takes column 0 alone, fx = 1.25 (at the last column)
  // takes column cols - 2 alone, the two inside mix 3/4 + 1/4 and 1/4 + 3/4.
  const cv::Mat src2 = grid(2, 2, {0, 100, 200, 40});
  cv::Mat twice(4, 4, CV_8UC1);
  EXPECT_EQ(resize_c(src2, twice), 0);
  expect_same(twice, grid(4, 4, {150, 126, 78, 150, 50, 58, 76, 50, 150, 126, 78, 150, 50, 58, 76, 50}));
}

TEST(ResizeC, RefusesASourceWithoutANeighbourPair) {
  cv::Mat dst(4, 4, CV_8UC1, cv::Scalar(7));
  for (const cv::Size size : {cv::Size(1, 4), cv::Size(4, 1), cv::Size(0, 0)}) {
    LogCapture log;
    EXPECT_EQ(resize_c(cv::Mat(size, CV_8UC1, cv::Scalar(1)), dst), -1);
    EXPECT_EQ(log.messages(6), std::vector<std::string>{"resize_c:input image smaller than 2 x 2!\n"});
  }
  EXPECT_EQ(cv::countNonZero(dst != 7), 0);
  cv::Mat empty;
  EXPECT_EQ(resize_c(cv::Mat(), empty), 0) << "an empty destination is left at once";
}

}  // namespace
