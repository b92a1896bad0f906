// The stereo stage on simulated captures: what it recovers of a known module,
// what it reports, what it leaves alone, and how it fails.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include "common/log_capture.h"
#include "stereo_fixture.h"

namespace {

using orvo_test::LogCapture;
using stereo_test::record_bytes;
using stereo_test::simulated;
using stereo_test::StereoHandle;

constexpr const char* kStage = "StereoCalibProcessTarsel";
constexpr const char* kInputError = "[error] StereoCalibProcess:input params null QUIT! \n";
constexpr const char* kTooLittle = "[error] StereoCalibProcess: too little pairs to run the calibration";
constexpr const char* kNoCircle = "find no circle!!!";

// Messages the stage logged under its own name, in order.
std::vector<std::string> stage_messages(const LogCapture& log) {
  std::vector<std::string> out;
  for (const auto& r : log.records())
    if (r.function == kStage) out.push_back(r.message);
  return out;
}

std::string format(const char* fmt, double a) {
  char buf[160];
  std::snprintf(buf, sizeof buf, fmt, a);
  return buf;
}

// True when message is head, a non-negative number ("%f") and a newline;
// the number goes to *value.
bool parse_report(const std::string& message, const std::string& head, double* value) {
  if (message.compare(0, head.size(), head) != 0 || message.empty() || message.back() != '\n') {
    return false;
  }
  const std::string number = message.substr(head.size(), message.size() - head.size() - 1);
  char* end = nullptr;
  *value = std::strtod(number.c_str(), &end);
  return !number.empty() && *end == '\0' && *value >= 0.0;
}

// The numbers of a printed matrix, in order.
std::vector<double> numbers_in(const std::string& text) {
  std::vector<double> out;
  const char* p = text.c_str();
  while (*p != '\0') {
    char* end = nullptr;
    const double v = std::strtod(p, &end);
    if (end != p) {
      out.push_back(v);
      p = end;
    } else {
      ++p;
    }
  }
  return out;
}

// Angle in degrees of the rotation between two rotation matrices.
double angle_between_deg(const cv::Matx33d& a, const cv::Matx33d& b) {
  const cv::Matx33d d = a * b.t();
  const double c = std::clamp((cv::trace(d) - 1.0) / 2.0, -1.0, 1.0);
  return std::acos(c) * 180.0 / CV_PI;
}

// ---- Recovery of the simulated module ------------------------------------------

// Tolerances, with the figures seen on these captures (seed 1) in brackets:
//   focal lengths 1 %            [symmetric: RGB -0.43 %, ToF -0.36 %;
//                                 asymmetric: RGB -0.59 %, ToF -0.54 %]
//   principal points 1.0 px      [at most 0.38 px; 0.41 px]
//   rotation 0.3 degrees         [0.07; 0.13]
//   translation 1.5 mm (5 % of its 28.6 mm length)  [0.64 mm; 0.66 mm]
// The errors come from the detector, not the solver: on tilted boards the
// centre of a circle's image is not the image of its centre (about 0.2-0.3 px
// here), and at 30-40 cm a few tenths of a pixel in a principal point move
// the translation by a few tenths of a millimetre. Calibrating the true
// centres recovers the module exactly (board_sim_test).
constexpr double kFocalTolerance = 0.01;
constexpr double kPrincipalPointTolerance = 1.0;
constexpr double kRotationToleranceDeg = 0.3;
constexpr double kTranslationTolerance = 1.5;

struct PatternCase {
  int chart_pattern;  // QV_CalibChart_Pattern
  BoardPattern board;
};

class StereoRecoveryTest : public ::testing::TestWithParam<PatternCase> {};

TEST_P(StereoRecoveryTest, RecoversTheSimulatedModuleAndReportsIt) {
  const PatternCase c = GetParam();
  const stereo_test::SimulatedRun& sim = simulated(c.board);
  const orvo_sim::StereoCapture before = stereo_test::copy_capture(sim.capture);
  StereoHandle h(stereo_test::stereo_settings(c.chart_pattern));
  h.use(sim.capture);
  const auto header = record_bytes(h.record());

  LogCapture log;
  testing::internal::CaptureStdout();
  const int status = Orvo_Calib_Process(h.handle(), h.input());
  const std::string printed = testing::internal::GetCapturedStdout();
  ASSERT_EQ(status, 0);
  EXPECT_EQ(h.handle()->pSetting->m_orvo_offset_calib, 1);

  const Orvo_Calib_OutputParams& r = h.record();
  const orvo_sim::WorkingIntrinsics truth[2] = {sim.module.rgb.working(), sim.module.tof.working()};
  for (int cam = 0; cam < 2; ++cam) {
    SCOPED_TRACE(cam == 0 ? "RGB camera" : "ToF camera");
    const float* k = r.stIntrinsic[cam].fIntrinsic;
    EXPECT_NEAR(k[0], truth[cam].fx, kFocalTolerance * truth[cam].fx);
    EXPECT_NEAR(k[1], truth[cam].fy, kFocalTolerance * truth[cam].fy);
    EXPECT_NEAR(k[2], truth[cam].cx, kPrincipalPointTolerance);
    EXPECT_NEAR(k[3], truth[cam].cy, kPrincipalPointTolerance);
  }
  // The ToF calibration keeps fx = fy and k3 = 0.
  EXPECT_EQ(r.stIntrinsic[1].fIntrinsic[0], r.stIntrinsic[1].fIntrinsic[1]);
  EXPECT_EQ(r.stIntrinsic[1].fDistortion[4], 0.0f);
  EXPECT_NEAR(r.stIntrinsic[1].fDistortion[0], sim.module.tof.distortion[0], 0.02);

  const Orvo_Calib_ExtrinsicBlock& e = r.stExtrinsic[0];
  const cv::Matx33d rotation(e.fRotation[0], e.fRotation[1], e.fRotation[2], e.fRotation[3],
                             e.fRotation[4], e.fRotation[5], e.fRotation[6], e.fRotation[7],
                             e.fRotation[8]);
  EXPECT_LT(angle_between_deg(rotation, sim.module.rotation()), kRotationToleranceDeg);
  cv::Matx33d from_vector;
  cv::Rodrigues(cv::Vec3d(e.fRotationVector[0], e.fRotationVector[1], e.fRotationVector[2]),
                from_vector);
  EXPECT_LT(cv::norm(from_vector - rotation), 1e-6) << "rotation vector and matrix disagree";
  const cv::Vec3d translation(e.fTranslation[0], e.fTranslation[1], e.fTranslation[2]);
  EXPECT_LT(cv::norm(translation - sim.module.translation), kTranslationTolerance);

  // Only the distortion-corrected blocks are written; reserved elements,
  // header bytes and the other blocks stay as the handle was created.
  const auto after = record_bytes(r);
  const auto unchanged = [&](const void* field, size_t size) {
    const size_t at = static_cast<const unsigned char*>(field) - reinterpret_cast<const unsigned char*>(&r);
    return std::equal(after.begin() + at, after.begin() + at + size, header.begin() + at);
  };
  EXPECT_TRUE(unchanged(&r, 4));
  for (int cam = 0; cam < 2; ++cam) {
    EXPECT_TRUE(unchanged(&r.stIntrinsic[cam].fIntrinsic[4], 5 * sizeof(float)));
    EXPECT_TRUE(unchanged(&r.stIntrinsic[cam].fDistortion[5], 5 * sizeof(float)));
  }
  EXPECT_TRUE(unchanged(&r.stIntrinsic[2], 2 * sizeof(Orvo_Calib_CameraBlock)));
  EXPECT_TRUE(unchanged(&e.reserved, sizeof e.reserved));
  EXPECT_TRUE(unchanged(&r.stExtrinsic[1], sizeof(Orvo_Calib_ExtrinsicBlock)));
  EXPECT_TRUE(unchanged(&r.tDepth_check_result, sizeof r.tDepth_check_result + sizeof r.stCrosstalk));

  // The caller's frames are only read.
  for (size_t d = 0; d < before.rgb.size(); ++d) {
    EXPECT_EQ(cv::norm(before.rgb[d], sim.capture.rgb[d], cv::NORM_INF), 0.0);
    EXPECT_EQ(cv::norm(before.ir[d], sim.capture.ir[d], cv::NORM_INF), 0.0);
  }

  // The stage's report: progress, RMS errors, then the stored pose.
  std::vector<std::string> expected = {"Enter StereoCalibProcessTarsel!!!"};
  for (int d = 0; d < 5; ++d) {
    expected.push_back("Process " + std::to_string(d) + " image!!!");
    expected.push_back("Process  rgb image!!!");
    expected.push_back("Process  ir image!!!");
  }
  expected.push_back("finishi process image");
  const size_t rms_at = expected.size();
  expected.insert(expected.end(), {"rgb camera rms", "tof camera rms",
                                   "Running stereo calibration ...\n", "stereo rms",
                                   "Stereo Calibration Process:Testing stereo calibration ...\n"});
  for (float v : e.fRotation) expected.push_back(format("Stereo Calibration Resutl: Rotation is [%f]\n", v));
  char transform[160];
  std::snprintf(transform, sizeof transform,
                "Stereo Calibration Resutl: Transform is [%f], [%f], [%f]\n", e.fTranslation[0],
                e.fTranslation[1], e.fTranslation[2]);
  expected.push_back(transform);

  std::vector<std::string> messages = stage_messages(log);
  ASSERT_EQ(messages.size(), expected.size());
  const char* const rms_heads[3] = {"rgb camera rms:", "tof camera rms:", "done with RMS error="};
  const size_t rms_offsets[3] = {0, 1, 3};
  for (int k = 0; k < 3; ++k) {
    std::string& message = messages[rms_at + rms_offsets[k]];
    double value = -1.0;
    ASSERT_TRUE(parse_report(message, rms_heads[k], &value)) << message;
    EXPECT_LT(value, 0.5) << message;  // reprojection RMS, pixels
    message = expected[rms_at + rms_offsets[k]];
  }
  EXPECT_EQ(messages, expected);
  EXPECT_EQ(log.count("Orvo_Calib_Process:StereoCalibProcess OK!\n"), 1);
  EXPECT_EQ(log.count("find no circle!!!"), 0);

  // Both cameras stored through the result-storing step, with distortion.
  int intrinsic_reports = 0;
  int distortion_reports = 0;
  for (const auto& rec : log.records()) {
    // The prefix keeps 24 characters of the function name.
    if (rec.function != std::string("SaveCameraIntrinsicParams").substr(0, 24)) continue;
    intrinsic_reports += rec.message.rfind("Stereo Calibration Resutl:[", 0) == 0;
    distortion_reports += rec.message.rfind("Stereo Calibration DISTORTION:[", 0) == 0;
  }
  EXPECT_EQ(intrinsic_reports, 2);
  EXPECT_EQ(distortion_reports, 10);

  // The ToF distortion vector goes to standard output.
  const std::vector<double> numbers = numbers_in(printed);
  ASSERT_EQ(numbers.size(), 5u) << printed;
  for (int i = 0; i < 5; ++i) {
    EXPECT_NEAR(numbers[i], r.stIntrinsic[1].fDistortion[i], 1e-5 + 1e-4 * std::abs(numbers[i]));
  }
}

INSTANTIATE_TEST_SUITE_P(Patterns, StereoRecoveryTest,
                         ::testing::Values(PatternCase{1, BoardPattern::kSymmetric},
                                           PatternCase{0, BoardPattern::kAsymmetric},
                                           PatternCase{7, BoardPattern::kAsymmetric}),
                         [](const auto& info) {
                           return "ChartPattern" + std::to_string(info.param.chart_pattern);
                         });

// Frames the camera delivered at the working size are prepared in the stage's
// own copy, never in the caller's buffer; any other size is scaled first.
TEST(StereoStage, WorksOnItsOwnCopyOfWorkingSizeFrames) {
  const stereo_test::SimulatedRun& sim = simulated(BoardPattern::kSymmetric);
  orvo_sim::StereoCapture working;
  for (size_t d = 0; d < 5; ++d) {
    cv::Mat rgb;
    cv::Mat ir;
    cv::resize(sim.capture.rgb[d], rgb, cv::Size(240, 180), 0, 0, cv::INTER_AREA);
    cv::resize(sim.capture.ir[d], ir, cv::Size(240, 180), 0, 0, cv::INTER_LINEAR);
    working.rgb.push_back(rgb);
    working.ir.push_back(ir);
  }
  const orvo_sim::StereoCapture before = stereo_test::copy_capture(working);
  StereoHandle h(orvo_test::default_settings_path());
  h.use(working);
  ASSERT_EQ(StereoCalibProcessTarsel(h.handle(), h.input()), 0);
  for (size_t d = 0; d < 5; ++d) {
    EXPECT_EQ(cv::norm(before.rgb[d], working.rgb[d], cv::NORM_INF), 0.0) << "RGB frame " << d;
    EXPECT_EQ(cv::norm(before.ir[d], working.ir[d], cv::NORM_INF), 0.0) << "IR frame " << d;
  }
  EXPECT_NEAR(h.record().stIntrinsic[1].fIntrinsic[2], sim.module.tof.working().cx,
              kPrincipalPointTolerance);
}

// ---- Failures --------------------------------------------------------------------

class StereoFailureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    capture_ = stereo_test::copy_capture(simulated(BoardPattern::kSymmetric).capture);
    handle_ = std::make_unique<StereoHandle>(orvo_test::default_settings_path());
    handle_->use(capture_);
    // A recognisable record: a failed call must leave every byte of it.
    std::memset(&handle_->record().stIntrinsic, 0x5A,
                sizeof(Orvo_Calib_OutputParams) - offsetof(Orvo_Calib_OutputParams, stIntrinsic));
    before_ = record_bytes(handle_->record());
  }
  bool record_unchanged() const { return record_bytes(handle_->record()) == before_; }

  orvo_sim::StereoCapture capture_;
  std::unique_ptr<StereoHandle> handle_;
  std::vector<unsigned char> before_;
};

TEST_F(StereoFailureTest, AnIrImageWithoutAGridFailsTheWholeCall) {
  capture_.ir[3] = cv::Mat(90, 120, CV_8UC1, cv::Scalar(70));  // the board out of view
  handle_->use(capture_);
  LogCapture log;
  EXPECT_EQ(Orvo_Calib_Process(handle_->handle(), handle_->input()), -1);
  EXPECT_EQ(log.count(kNoCircle), 1);
  const orvo_test::LogRecord no_circle = log.record(kNoCircle);
  EXPECT_EQ(no_circle.priority, 6);
  EXPECT_EQ(no_circle.function, kStage);
  // The missing grid is reported while pair 3 is processed, then the call ends.
  const auto messages = stage_messages(log);
  const auto at = std::find(messages.begin(), messages.end(), kNoCircle) - messages.begin();
  ASSERT_GE(at, 2);
  EXPECT_EQ(messages[at - 1], "Process  ir image!!!");
  EXPECT_EQ(messages[at - 3], "Process 3 image!!!");
  EXPECT_EQ(messages.back(), kTooLittle);
  EXPECT_EQ(log.record(kTooLittle).priority, 6);
  EXPECT_EQ(log.messages(6).back(),
            "[error] Orvo_Calib_Process: Main StereoCalibProcess fail, Orvo_Calib_Process QUIT!\n");
  EXPECT_TRUE(record_unchanged());
}

// An empty RGB image is skipped together with its IR partner, which is not
// even looked at (a partner too large to wrap raises no error); the call then
// fails for want of detections. Empty means: no pixels, or a zero extent.
TEST_F(StereoFailureTest, AnEmptyRgbImageSkipsItsPairAndFailsTheCall) {
  enum Emptiness { kNullPixels, kZeroWidth, kZeroHeight };
  for (Emptiness kind : {kNullPixels, kZeroWidth, kZeroHeight}) {
    SCOPED_TRACE(kind);
    handle_->use(capture_);
    Orvo_Calib_Image& rgb = handle_->input()->stStereoImage[0];
    if (kind == kNullPixels) rgb.stFrame[0].pData = nullptr;
    if (kind == kZeroWidth) rgb.uiWidth = 0;
    if (kind == kZeroHeight) rgb.uiHeight = 0;
    handle_->input()->stStereoImage[1].uiWidth = 0xFFFFFFFFu;
    LogCapture log;
    EXPECT_EQ(StereoCalibProcessTarsel(handle_->handle(), handle_->input()), -1);
    const auto messages = stage_messages(log);
    ASSERT_GE(messages.size(), 4u);
    EXPECT_EQ(messages[0], "Enter StereoCalibProcessTarsel!!!");
    EXPECT_EQ(messages[1], "Process 0 image!!!");
    EXPECT_EQ(messages[2], "Process  rgb image!!!");
    EXPECT_EQ(messages[3], "Process 1 image!!!");
    EXPECT_EQ(log.count("Process  rgb image!!!"), 5);
    EXPECT_EQ(log.count("Process  ir image!!!"), 4);
    EXPECT_EQ(log.count(kNoCircle), 0);
    EXPECT_EQ(log.messages(6), std::vector<std::string>{kTooLittle});
    EXPECT_TRUE(record_unchanged());
  }
}

// Null arguments and a zero header width or height fail before any image is
// read, with the input error alone.
TEST_F(StereoFailureTest, BadArgumentsFailBeforeAnyImageIsRead) {
  struct Case {
    const char* name;
    bool null_handle, null_input;
    uint32_t width, height;
  };
  const Case cases[] = {{"zero width", false, false, 0, 480},
                        {"zero height", false, false, 640, 0},
                        {"null handle", true, false, 640, 480},
                        {"null input", false, true, 640, 480}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    handle_->input()->uiWidth = c.width;
    handle_->input()->uiHeight = c.height;
    LogCapture log;
    EXPECT_EQ(StereoCalibProcessTarsel(c.null_handle ? nullptr : handle_->handle(),
                                       c.null_input ? nullptr : handle_->input()),
              -1);
    EXPECT_EQ(log.messages(), std::vector<std::string>{kInputError});
    EXPECT_EQ(log.records()[0].priority, 6);
    EXPECT_EQ(log.records()[0].function, kStage);
  }
  EXPECT_TRUE(record_unchanged());
}

// Settings without a circle-board entry give no board spacing: the input
// error, before any image is read.
TEST(StereoStage, SettingsWithoutACircleBoardEntryAreAnInputError) {
  const auto capture = stereo_test::copy_capture(simulated(BoardPattern::kSymmetric).capture);
  StereoHandle h(stereo_test::stereo_settings(1, {{"Circle_Board_Info", "\"\""}}));
  ASSERT_TRUE(h.handle()->pSetting->m_vecCircleBoardInfo.empty());
  h.use(capture);
  LogCapture log;
  EXPECT_EQ(StereoCalibProcessTarsel(h.handle(), h.input()), -1);
  EXPECT_EQ(log.messages(), std::vector<std::string>{kInputError});
}

// What OpenCV refuses becomes a logged error and -1, with the record intact:
// with an absurd board spacing (1e38 mm) the camera calibration throws.
TEST(StereoStage, AnOpenCvErrorIsLoggedAndFailsTheCall) {
  const auto capture = stereo_test::copy_capture(simulated(BoardPattern::kSymmetric).capture);
  StereoHandle h(stereo_test::stereo_settings(1, {{"Circle_Board_Info", "\"{4,5,1e38,0,0}\""}}));
  ASSERT_NE(h.handle(), nullptr);
  ASSERT_EQ(h.handle()->pSetting->m_vecCircleBoardInfo.at(0).fSpacing, 1e38f);
  h.use(capture);
  const auto before = record_bytes(h.record());
  LogCapture log;
  EXPECT_EQ(Orvo_Calib_Process(h.handle(), h.input()), -1);
  const auto errors = log.messages(6);
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_THAT(errors[0], ::testing::StartsWith("StereoCalibProcessTarsel: unexpected exception: "));
  EXPECT_THAT(errors[0], ::testing::HasSubstr("OpenCV"));
  EXPECT_EQ(log.count("finishi process image"), 1);
  for (const std::string& m : log.messages()) EXPECT_THAT(m, ::testing::Not(::testing::StartsWith("rgb camera rms:")));
  EXPECT_EQ(record_bytes(h.record()), before);
}

// An image extent beyond the int range cannot be an image in memory: refused
// with a logged error.
TEST_F(StereoFailureTest, AnImageSizeOutOfRangeIsRefused) {
  handle_->input()->stStereoImage[4].uiHeight = 0x80000000u;
  LogCapture log;
  EXPECT_EQ(StereoCalibProcessTarsel(handle_->handle(), handle_->input()), -1);
  const auto errors = log.messages(6);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0],
            "StereoCalibProcessTarsel: unexpected exception: stereo image size 640 x 2147483648 "
            "out of range\n");
  EXPECT_TRUE(record_unchanged());
}

}  // namespace
