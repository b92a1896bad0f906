// Registration of a depth frame onto the RGB image plane: the forward mapping
// with the stored calibration, the hole filling, and the inspection picture
// "depth2rgb_dst_4Neighour.jpg" in the working directory.

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <filesystem>

#include "common/log_capture.h"
#include "depth_test_support.h"

namespace {

namespace fs = std::filesystem;
constexpr const char* kPicture = "depth2rgb_dst_4Neighour.jpg";

// An object whose cameras map a pixel onto itself: unit pinhole cameras and
// no rotation; the translation may shift the picture.
struct IdentityRegistration : qv_orvo_test {
  IdentityRegistration() : qv_orvo_test(nullptr, nullptr) {
    for (int k = 0; k < 3; ++k) {
      depthCameraMatrix[k][k] = 1.0f;
      rgbCameraMatrix[k][k] = 1.0f;
      R[k][k] = 1.0f;
    }
  }
};

class RegistrationTest : public ::testing::Test {
 protected:
  depth_test::ScratchDir dir_{true};  // the picture lands in the working directory
};

TEST_F(RegistrationTest, IdentityCalibrationCopiesTheDepthAndWritesThePicture) {
  IdentityRegistration object;
  cv::Mat depth(30, 40, CV_32F, cv::Scalar(0.0f));
  depth(cv::Rect(0, 0, 20, 30)).setTo(1000.0f);  // left half at 1 m, right half empty
  cv::Mat dst(30, 40, CV_32F, cv::Scalar(0.0f));
  orvo_test::LogCapture log;
  ASSERT_EQ(object.qv_orvo_depth2RGB(depth, dst, MODE_CDMA_OFF_100MHZ, MODE_DISTANCE_60CM), 0);
  // The mapped left half, then column 20, which the hole filling completes
  // from its left neighbours (except on the two outermost rows of each side).
  for (int i = 0; i < 30; ++i) {
    for (int j = 0; j < 40; ++j) {
      const bool filled = j < 20 || (j == 20 && i >= 2 && i <= 27);
      EXPECT_EQ(dst.at<float>(i, j), filled ? 1000.0f : 0.0f) << i << "," << j;
    }
  }
  EXPECT_EQ(log.messages(),
            (std::vector<std::string>{"Orvo_Depth_Check:depth2rgb mfh!!\n",
                                      "save depth_after2:depth2rgb_dst_4Neighour.jpg!\n"}));

  // min 0, max 1000: scale 255 / 1000 and no offset.
  ASSERT_TRUE(fs::exists(kPicture));
  const cv::Mat picture = cv::imread(kPicture, cv::IMREAD_GRAYSCALE);
  ASSERT_EQ(picture.size(), dst.size());
  EXPECT_NEAR(cv::mean(picture(cv::Rect(2, 2, 14, 26)))[0], 255.0, 3.0);
  EXPECT_NEAR(cv::mean(picture(cv::Rect(24, 2, 14, 26)))[0], 0.0, 3.0);
}

TEST_F(RegistrationTest, TranslationShiftsThePicture) {
  IdentityRegistration object;
  object.T[0] = 1000.0f;  // one row at 1 m: Q = P - T
  cv::Mat depth(10, 10, CV_32F, cv::Scalar(0.0f));
  depth.at<float>(5, 5) = 1000.0f;
  depth.at<float>(0, 3) = 1000.0f;  // maps to row -1: dropped
  cv::Mat dst(10, 10, CV_32F, cv::Scalar(0.0f));
  ASSERT_EQ(object.qv_orvo_depth2RGB(depth, dst, MODE_CDMA_OFF_100MHZ, MODE_DISTANCE_5CM), 0);
  EXPECT_EQ(dst.at<float>(4, 5), 1000.0f);
  EXPECT_EQ(cv::countNonZero(dst), 1);
}

TEST_F(RegistrationTest, UncalibratedDepthCameraReachesOnePositionAtMost) {
  // init leaves every camera of a zero record zero: the inverse of the depth
  // camera is zero, so every pixel maps to the one position Krgb * t'.
  qv_orvo_test object(nullptr, nullptr);
  cv::Mat depth(10, 10, CV_32F, cv::Scalar(800.0f));
  cv::Mat dst(10, 10, CV_32F, cv::Scalar(0.0f));
  ASSERT_EQ(object.qv_orvo_depth2RGB(depth, dst, MODE_CDMA_OFF_100MHZ, MODE_DISTANCE_5CM), 0);
  EXPECT_LE(cv::countNonZero(dst), 1);
}

// Hole filling alone: an all-zero depth frame leaves dst to the filling.
cv::Mat fill(qv_orvo_test& object, cv::Mat dst) {
  cv::Mat depth(dst.rows, dst.cols, CV_32F, cv::Scalar(0.0f));
  EXPECT_EQ(object.qv_orvo_depth2RGB(depth, dst, MODE_CDMA_OFF_100MHZ, MODE_DISTANCE_5CM), 0);
  return dst;
}

struct Cell {
  int row, col;
  float value;
};

cv::Mat with_cells(const std::vector<Cell>& cells) {
  cv::Mat dst(10, 10, CV_32F, cv::Scalar(0.0f));
  for (const Cell& c : cells) dst.at<float>(c.row, c.col) = c.value;
  return dst;
}

TEST_F(RegistrationTest, HoleIsFilledFromItsDiagonalsWhenHalfItsBlockHoldsDepth) {
  IdentityRegistration object;
  // Pixel (5, 5): its 4 x 4 block is rows 3..6, columns 3..6.
  const std::vector<Cell> diagonals = {{4, 4, 1000.0f}, {6, 4, 1002.0f}, {4, 6, 1004.0f},
                                       {6, 6, 1006.0f}};
  std::vector<Cell> eight = diagonals;
  for (int c = 3; c <= 6; ++c) eight.push_back({3, c, 990.0f});
  EXPECT_EQ(fill(object, with_cells(eight)).at<float>(5, 5), 1003.0f);

  std::vector<Cell> seven(eight.begin(), eight.end() - 1);
  const cv::Mat unfilled = fill(object, with_cells(seven));
  EXPECT_EQ(cv::countNonZero(unfilled != with_cells(seven)), 0);

  // Truncated diagonals 1000, 1000, 0 and 999: k = 3, (1000 + 1000 + 999) / 3.
  std::vector<Cell> fractional = {{4, 4, 1000.7f}, {6, 4, 1000.2f}, {4, 6, 0.0f}, {6, 6, 999.9f}};
  for (int c = 3; c <= 6; ++c) fractional.push_back({3, c, 990.0f});
  fractional.push_back({5, 3, 990.0f});
  EXPECT_EQ(fill(object, with_cells(fractional)).at<float>(5, 5), 999.0f);

  // Negative neighbours count as 0; with none left the hole stays 0.
  std::vector<Cell> negative = {{4, 4, -5.0f}, {6, 4, -5.0f}, {4, 6, 0.4f}, {6, 6, -1.0f}};
  for (int c = 3; c <= 6; ++c) negative.push_back({3, c, 990.0f});
  negative.push_back({5, 3, 990.0f});
  EXPECT_EQ(fill(object, with_cells(negative)).at<float>(5, 5), 0.0f);
}

TEST_F(RegistrationTest, TwoOutermostRowsAndColumnsAreNeverFilled) {
  IdentityRegistration object;
  cv::Mat dst(10, 10, CV_32F, cv::Scalar(500.0f));
  const std::vector<cv::Point> border = {{0, 5}, {1, 5}, {8, 5}, {9, 5}, {5, 0}, {5, 1},
                                         {5, 8}, {5, 9}, {1, 1}, {8, 8}};
  for (const cv::Point& p : border) dst.at<float>(p) = 0.0f;
  dst.at<float>(7, 7) = 0.0f;  // the last scanned row and column
  dst.at<float>(2, 2) = 0.0f;  // the first
  const cv::Mat filled = fill(object, dst);
  for (const cv::Point& p : border) EXPECT_EQ(filled.at<float>(p), 0.0f) << p;
  EXPECT_EQ(filled.at<float>(7, 7), 500.0f);
  EXPECT_EQ(filled.at<float>(2, 2), 500.0f);
}

TEST_F(RegistrationTest, FilledHolesCountForLaterOnes) {
  IdentityRegistration object;
  // (5, 5) has 8 nonzero values in its block and takes the mean of its
  // diagonals, 250; (6, 5) then counts it as its 8th and takes 700 from its
  // only nonzero diagonal (7, 4).
  const cv::Mat filled = fill(object, with_cells({{3, 3, 50.0f},
                                                  {3, 4, 50.0f},
                                                  {4, 4, 100.0f},
                                                  {4, 5, 50.0f},
                                                  {4, 6, 300.0f},
                                                  {6, 3, 50.0f},
                                                  {6, 4, 200.0f},
                                                  {6, 6, 400.0f},
                                                  {7, 4, 700.0f}}));
  EXPECT_EQ(filled.at<float>(5, 5), 250.0f);
  EXPECT_EQ(filled.at<float>(6, 5), 700.0f);
  EXPECT_EQ(cv::countNonZero(filled), 11);
}

TEST_F(RegistrationTest, FlatPictureIsWrittenAllZero) {
  IdentityRegistration object;
  cv::Mat depth(20, 20, CV_32F, cv::Scalar(700.0f));
  cv::Mat dst(20, 20, CV_32F, cv::Scalar(0.0f));
  ASSERT_EQ(object.qv_orvo_depth2RGB(depth, dst, MODE_CDMA_OFF_100MHZ, MODE_DISTANCE_5CM), 0);
  const cv::Mat picture = cv::imread(kPicture, cv::IMREAD_GRAYSCALE);
  ASSERT_FALSE(picture.empty());
  EXPECT_EQ(cv::countNonZero(picture), 0);
}

TEST_F(RegistrationTest, RejectedInputWritesNothing) {
  IdentityRegistration object;
  cv::Mat depth(10, 10, CV_32F, cv::Scalar(700.0f));
  cv::Mat dst(10, 10, CV_32F, cv::Scalar(0.0f));
  cv::Mat empty;
  cv::Mat small(9, 10, CV_32F, cv::Scalar(0.0f));
  const std::string kDepth = "Orvo_Depth_Check: input depth_mean error.\n";
  const std::string kDst = "Orvo_Depth_Check: input IRImg error.\n";
  const std::string kMode =
      "Orvo_Depth_Check: input workmod||workdistance ERROR, please check input DATA!!!\n";
  const struct {
    cv::Mat* depth;
    cv::Mat* dst;
    int mode, distance;
    const std::string& message;
  } cases[] = {{&empty, &dst, 5, 0, kDepth},
               {&depth, &empty, 5, 0, kDst},
               {&depth, &small, 5, 0, kDst},
               {&depth, &dst, 6, 0, kMode},
               {&depth, &dst, 5, 2, kMode}};
  for (const auto& c : cases) {
    orvo_test::LogCapture log;
    EXPECT_EQ(object.qv_orvo_depth2RGB(*c.depth, *c.dst, static_cast<OrvoWorkMode>(c.mode),
                                       static_cast<OrvoWorkDistance>(c.distance)),
              -1);
    EXPECT_EQ(log.messages(6), std::vector<std::string>{c.message});
    EXPECT_EQ(log.record(c.message).function, "qv_orvo_depth2RGB");
  }
  EXPECT_EQ(cv::countNonZero(dst), 0);
  EXPECT_FALSE(fs::exists(kPicture));
}

}  // namespace
