// Storing calibration results: which blocks of a result record each flag
// writes, what the calibration-info record receives, and what stays alone.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/log_capture.h"
#include "orvo_calib.hpp"

namespace {

using orvo_test::LogCapture;

// A byte that happens to be written as 0xA5 looks untouched, so a run found by comparing with this
// value can be shorter than the field stored there. The range check below therefore asks whether
// each changed run lies inside an allowed range, not whether the two are equal.
constexpr unsigned char kSentinel = 0xA5;

// A result record filled with a sentinel byte, and helpers to find what a
// call changed.
class ResultRecord {
 public:
  // The fill replaces the zeros left by make_unique, so storing 0.0f, as the rotation test does,
  // still shows up as a change.
  ResultRecord() : record_(std::make_unique<Orvo_Calib_OutputParams>()) {
    std::memset(record_.get(), kSentinel, sizeof *record_);
  }
  Orvo_Calib_OutputParams* get() { return record_.get(); }
  Orvo_Calib_OutputParams& operator*() { return *record_; }

  // Byte ranges [begin, end) of the record that differ from the sentinel.
  std::vector<std::pair<size_t, size_t>> changed() const {
    const auto* bytes = reinterpret_cast<const unsigned char*>(record_.get());
    std::vector<std::pair<size_t, size_t>> out;
    for (size_t i = 0; i < sizeof *record_; ++i) {
      if (bytes[i] == kSentinel) continue;
      // A byte that follows directly on the last run extends it, otherwise it opens a new one:
      // changed bytes 4, 5, 6 and 9 give {4, 7} and {9, 10}.
      if (!out.empty() && out.back().second == i) {
        out.back().second = i + 1;
      } else {
        out.push_back({i, i + 1});
      }
    }
    return out;
  }

 private:
  std::unique_ptr<Orvo_Calib_OutputParams> record_;
};

// True when every byte outside [first, first + size) fields still holds the
// sentinel.
bool only_changed(const ResultRecord& r, std::vector<std::pair<size_t, size_t>> allowed) {
  for (const auto& [begin, end] : r.changed()) {
    bool inside = false;
    // A run has to fit into one range alone. With allowed ranges {0, 16} and {16, 36}, a run {0,
    // 36} is refused, so fields that adjoin must be passed as one range. An allowed range that was
    // never written is no failure; the value checks in the tests cover that.
    for (const auto& [a, b] : allowed) inside = inside || (begin >= a && end <= b);
    if (!inside) return false;
  }
  return true;
}

// The offset is the distance in bytes from the start of the record, so the field must lie inside r
// itself. The count is in units of Field: four floats from fIntrinsic[0] cover 16 bytes.
template <typename Field>
std::pair<size_t, size_t> range_of(Orvo_Calib_OutputParams& r, const Field& field, size_t count = 1) {
  const size_t at = reinterpret_cast<const unsigned char*>(&field) - reinterpret_cast<const unsigned char*>(&r);
  return {at, at + sizeof(Field) * count};
}

// These values are exact in single precision, so the tests can compare the stored floats with
// EXPECT_EQ.
const cv::Mat kCamera = (cv::Mat_<double>(3, 3) << 212.5, 0, 119.25, 0, 213.75, 90.5, 0, 0, 1);
// Values such as -0.1 are not exact in binary, so a stored float is compared with the same double
// narrowed to float.
const cv::Mat kDistortion = (cv::Mat_<double>(1, 5) << -0.1, 0.05, 0.001, -0.002, 0.0003);

TEST(SaveCameraIntrinsicParams, WithDistortionWritesTheCamerasBlockOnly) {
  ResultRecord r;
  _CalibrateResultInfo_t info{};
  LogCapture log;
  SaveCameraIntrinsicParams(1, true, kCamera, kDistortion, info, r.get());

  const Orvo_Calib_CameraBlock& block = (*r).stIntrinsic[1];
  // The block's order is fx, fy, cx, cy, taken from matrix elements (0,0), (1,1), (0,2) and (1,2).
  const float expected_k[4] = {212.5f, 213.75f, 119.25f, 90.5f};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(block.fIntrinsic[i], expected_k[i]);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(block.fDistortion[i], static_cast<float>(kDistortion.at<double>(i)));
    // The info record keeps the coefficients in double, so they must come back without the
    // narrowing seen in the block.
    EXPECT_EQ(info.dDistortion[1][i], kDistortion.at<double>(i));
  }
  EXPECT_EQ(info.dIntrinsic[1][0], 212.5);
  EXPECT_EQ(info.dIntrinsic[1][3], 90.5);
  EXPECT_TRUE(only_changed(r, {range_of(*r, block.fIntrinsic[0], 4), range_of(*r, block.fDistortion[0], 5)}));

  std::vector<std::string> expected = {
      "Stereo Calibration Resutl:[212.500000], [213.750000], [119.250000], [90.500000];\n "};
  for (const char* d : {"-0.100000", "0.050000", "0.001000", "-0.002000", "0.000300"})
    expected.push_back(std::string("Stereo Calibration DISTORTION:[") + d + "];\n ");
  EXPECT_EQ(log.messages(4), expected);
}

// With the flag clear, camera 0 goes to block 2 instead of block 0. The info record is indexed by
// the camera alone and receives the distortion all the same.
TEST(SaveCameraIntrinsicParams, WithoutDistortionWritesTheSecondSetIntrinsicsOnly) {
  ResultRecord r;
  _CalibrateResultInfo_t info{};
  LogCapture log;
  SaveCameraIntrinsicParams(0, false, kCamera, kDistortion, info, r.get());
  EXPECT_EQ((*r).stIntrinsic[2].fIntrinsic[2], 119.25f);
  EXPECT_TRUE(only_changed(r, {range_of(*r, (*r).stIntrinsic[2].fIntrinsic[0], 4)}));
  for (int i = 0; i < 5; ++i) EXPECT_EQ(info.dDistortion[0][i], kDistortion.at<double>(i));
  EXPECT_EQ(log.messages().size(), 1u) << "no distortion is reported";
}

// Only the first five coefficients are kept; the camera matrix may be a view
// into a larger matrix (its row stride is honoured).
TEST(SaveCameraIntrinsicParams, TakesFiveCoefficientsAndHonoursStrides) {
  const cv::Mat eight = (cv::Mat_<double>(8, 1) << 1, 2, 3, 4, 5, 6, 7, 8);
  cv::Mat big(5, 6, CV_64F, cv::Scalar(-1));
  // Rows of this view are six doubles apart. Read as nine consecutive values, element 4 would be
  // the filler -1 instead of 213.75, and element 5 would be -1 instead of 90.5.
  kCamera.copyTo(big(cv::Rect(2, 1, 3, 3)));
  ResultRecord r;
  _CalibrateResultInfo_t info{};
  SaveCameraIntrinsicParams(0, true, big(cv::Rect(2, 1, 3, 3)), eight, info, r.get());
  const Orvo_Calib_CameraBlock& block = (*r).stIntrinsic[0];
  for (int i = 0; i < 5; ++i) EXPECT_EQ(block.fDistortion[i], float(i + 1));
  EXPECT_EQ(block.fIntrinsic[1], 213.75f);
  EXPECT_EQ(block.fIntrinsic[3], 90.5f);
  EXPECT_TRUE(only_changed(r, {range_of(*r, block.fIntrinsic[0], 4), range_of(*r, block.fDistortion[0], 5)}));
}

// Matrices that cannot be what the calibration produces are refused, logged,
// and nothing is written.
TEST(SaveCameraIntrinsicParams, RefusesMatricesOfTheWrongShape) {
  const cv::Mat four = (cv::Mat_<double>(1, 4) << 1, 2, 3, 4);
  const cv::Mat float_camera = cv::Mat::eye(3, 3, CV_32F);
  struct Case {
    const char* name;
    int camera;
    cv::Mat k, d;
  };
  const Case cases[] = {{"four coefficients", 0, kCamera, four},
                        {"float camera matrix", 0, float_camera, kDistortion},
                        {"camera index 2", 2, kCamera, kDistortion}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh record for each case keeps a write in one case from being blamed on the next.
    ResultRecord r;
    _CalibrateResultInfo_t info{};
    LogCapture log;
    SaveCameraIntrinsicParams(c.camera, true, c.k, c.d, info, r.get());
    EXPECT_TRUE(r.changed().empty());
    EXPECT_EQ(log.messages(6), std::vector<std::string>{"SaveCameraIntrinsicParams:input params error!\n"});
  }
}

// A quarter turn about the optical axis, stored with and without the flag.
TEST(SaveCameraExtrinsicParamsTarsel, StoresTheRotationWithItsVectorAndTheTranslation) {
  // This turns x into y, so its rotation vector is (0, 0, pi/2), and pi/2 is 1.5707964 as a float.
  const cv::Mat rotation = (cv::Mat_<double>(3, 3) << 0, -1, 0, 1, 0, 0, 0, 0, 1);
  const cv::Mat translation = (cv::Mat_<double>(3, 1) << 16.25, -23.5, 0.75);
  Settings settings;
  for (bool dc : {true, false}) {
    SCOPED_TRACE(dc ? "bDC set" : "bDC clear");
    ResultRecord r;
    _CalibrateResultInfo_t info{};
    LogCapture log;
    SaveCameraExtrinsicParamsTarsel(settings, dc, rotation, translation, info, r.get());
    // The flag chooses between the two pose blocks, while the info record has a single rotation
    // and translation that either call fills.
    const Orvo_Calib_ExtrinsicBlock& block = (*r).stExtrinsic[dc ? 0 : 1];
    const float expected_r[9] = {0, -1, 0, 1, 0, 0, 0, 0, 1};
    for (int i = 0; i < 9; ++i) {
      EXPECT_EQ(block.fRotation[i], expected_r[i]);
      EXPECT_EQ(info.fRotation[i], expected_r[i]);
    }
    EXPECT_NEAR(block.fRotationVector[0], 0.0f, 1e-7);
    EXPECT_NEAR(block.fRotationVector[1], 0.0f, 1e-7);
    EXPECT_FLOAT_EQ(block.fRotationVector[2], 1.5707964f);
    EXPECT_EQ(block.fTranslation[0], 16.25f);
    EXPECT_EQ(block.fTranslation[1], -23.5f);
    EXPECT_EQ(block.fTranslation[2], 0.75f);
    EXPECT_EQ(std::memcmp(info.fTranslation, block.fTranslation, sizeof info.fTranslation), 0);
    // Rotation, vector and translation are passed as one range of 9 + 3 + 3 floats, because they
    // are written side by side and form runs that cross from one array into the next.
    EXPECT_TRUE(only_changed(r, {range_of(*r, block.fRotation[0], 15)}));
    EXPECT_TRUE(log.records().empty());
  }
}

}  // namespace
