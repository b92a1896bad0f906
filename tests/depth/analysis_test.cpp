// The depth analysis object: what init takes over, the temporal precision
// over a frame series, and the single-frame measurements with their common
// input checks.

#include <gtest/gtest.h>

#include <opencv2/calib3d.hpp>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

#include "common/log_capture.h"
#include "depth_test_support.h"

namespace {

using depth_test::Capture;
using depth_test::HandlePtr;

// Frame size in pixels, and the source of the pixel counts in the expected values. At the default
// window ratio of 0.5 the central window is closed at both ends, so it spans 20 + 1 columns and 15
// + 1 rows: 21 * 16 = 336 pixels. At ratio 1.0 it is the whole frame, 40 * 30 = 1200.
constexpr int kW = 40;
constexpr int kH = 30;

// Drives the analysis object without the driver around it: a test builds a capture, creates the
// object on the handle and that capture's record, calls a measurement, then reads the figures back
// from the handle's result record 0. Edits to the settings or to the stored camera have to come
// before analysis_for, because init is what takes them over.
class AnalysisTest : public ::testing::Test {
 protected:
  void SetUp() override {
    handle_ = depth_test::make_handle(depth_test::default_settings_path());
    // make_handle gives back an empty pointer when creation fails. A fatal failure in SetUp keeps
    // the test body from running, so the tests can dereference handle_ unchecked.
    ASSERT_TRUE(handle_);
  }

  // An initialised analysis object over the capture's input record.
  std::unique_ptr<qv_orvo_test> analysis_for(const Capture& capture) {
    // The object works through the raw pointers given here, so the fixture's handle and the
    // capture have to outlive it.
    auto object = std::make_unique<qv_orvo_test>(handle_.get(), capture.input.get());
    // A non-fatal check, since the ASSERT macros can't be used in a function that returns a value.
    // If init fails, the test still gets the object and runs on.
    EXPECT_EQ(object->init(), 0);
    return object;
  }

  // The series' frames wrapped as the driver wraps them.
  static std::vector<cv::Mat> frames_of(Capture& capture) {
    std::vector<cv::Mat> frames;
    // These Mats are headers over the series' own buffers, with no copy made. Pixels edited after
    // wrapping are seen by the next measurement, and the capture has to stay alive as long as the
    // frames are used.
    for (auto& f : capture.series.frames) frames.emplace_back(kH, kW, CV_16U, f.data());
    return frames;
  }

  // Gives one frame as 32-bit float, the form the plane and absolute measurements are called with.
  // Unlike frames_of, convertTo allocates new storage, so the result is a snapshot: edit the
  // series before calling this.
  static cv::Mat float_frame(Capture& capture, int index = 0) {
    cv::Mat frame;
    cv::Mat(kH, kW, CV_16U, capture.series.frames[index].data()).convertTo(frame, CV_32F);
    return frame;
  }

  // The index is that of the work distance: MODE_DISTANCE_5CM lands in entry 0 and
  // MODE_DISTANCE_60CM in entry 1.
  Orvo_Calib_DepthCheckResult& entry(int distance) {
    return handle_->pstOutputParams[0].tDepth_check_result[distance];
  }

  // Googletest builds a new fixture object for each test, so settings changed or figures written
  // through this handle don't carry over into the next test.
  HandlePtr handle_;
};

// Gives each stored value its own number, so that a swapped field, slot or axis in init shows up
// as a mismatch.
TEST_F(AnalysisTest, InitTakesOverTheStoredCalibrationAndTheSizes) {
  Orvo_Calib_OutputParams& record = handle_->pstOutputParams[0];
  const float rgb[4] = {200.0f, 201.0f, 118.0f, 91.0f};
  // The stored order is fx, fy, cx, cy, as the expected matrix below places them: 200 and 201 on
  // the diagonal, 118 and 91 in the last column.
  std::copy(rgb, rgb + 4, record.stIntrinsic[0].fIntrinsic);
  // Makes the ToF fy differ from fx, which is 214, so the two can't be mixed up unnoticed: 216 / 6
  // = 36 against 214 / 6 = 35.67.
  record.stIntrinsic[1].fIntrinsic[1] = 216.0f;
  record.stExtrinsic[0].fRotationVector[2] = 0.1f;
  const float t[3] = {16.2f, -23.6f, 1.0f};
  std::copy(t, t + 3, record.stExtrinsic[0].fTranslation);

  Capture capture(depth_test::flat_scene(600.0), 1);
  capture.input->stTofImage[0].uiWidth = 11;  // the depth size comes from slot 1
  capture.input->stTofImage[1].uiWidth = 40;
  capture.input->stTofImage[1].uiHeight = 30;
  // Stereo slot 0 supplies the RGB size and slot 1 the IR size. The two sizes differ so that
  // exchanged slots would fail the checks.
  capture.input->stStereoImage[0].uiWidth = 320;
  capture.input->stStereoImage[0].uiHeight = 240;
  capture.input->stStereoImage[1].uiWidth = 640;
  capture.input->stStereoImage[1].uiHeight = 480;

  orvo_test::LogCapture log;
  auto object = analysis_for(capture);
  EXPECT_EQ(object->rgb_width, 320u);
  EXPECT_EQ(object->rgb_height, 240u);
  EXPECT_EQ(object->ir_width, 640u);
  EXPECT_EQ(object->ir_height, 480u);
  EXPECT_EQ(object->depth_width, 40);
  EXPECT_EQ(object->depth_height, 30);

  const float expected_rgb[3][3] = {{200.0f, 0, 118.0f}, {0, 201.0f, 91.0f}, {0, 0, 1.0f}};
  // The expected rotation comes from the same OpenCV function on the same single-precision vector,
  // which is what allows the exact comparison of R below. A hand-written sine and cosine could
  // differ in the last bit.
  cv::Mat rvec = (cv::Mat_<float>(1, 3) << 0.0f, 0.0f, 0.1f);
  cv::Mat rotation;
  cv::Rodrigues(rvec, rotation);
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) {
      EXPECT_EQ(object->rgbCameraMatrix[r][c], expected_rgb[r][c]);
      EXPECT_EQ(object->R[r][c], rotation.at<float>(r, c));
    }
    EXPECT_EQ(object->T[r], t[r]);
  }
  // The ToF intrinsics at depth resolution: a sixth, in single precision.
  EXPECT_EQ(object->depthanalyparams.fx, 214.0f / 6.0f);
  EXPECT_EQ(object->depthanalyparams.fy, 36.0f);
  EXPECT_EQ(object->depthanalyparams.cx, 20.0f);
  EXPECT_EQ(object->depthanalyparams.cy, 15.0f);
  // The two frame counts, the window ratio and the threshold come from the Depth_Check_parameter
  // entry of the default settings, so a change to that entry has to be followed here and in the
  // logged line below.
  EXPECT_EQ(object->depthanalyparams.totalframenum[0], 10);
  EXPECT_EQ(object->depthanalyparams.totalframenum[1], 10);
  EXPECT_EQ(object->depthanalyparams.ROIRatio, 0.5f);
  EXPECT_EQ(object->depthanalyparams.threshold, 10.0f);
  EXPECT_EQ(object->depthCameraMatrix[0][0], 214.0f / 6.0f);
  EXPECT_EQ(object->depthCameraMatrix[1][2], 15.0f);

  EXPECT_EQ(log.count("Orvo_Depth_Check: IR camera fx = 35.666668, fy = 36.000000 , cx = "
                      "20.000000 ,cy = 15.000000\n"),
            1);
  EXPECT_EQ(log.count("Orvo_Depth_Check: depthanalyparams totalframenum[0] = 10, "
                      "totalframenum[0] = 10 , ROIRatio = 0.500000 ,threshold = 10.000000.\n"),
            1);
  EXPECT_EQ(log.count("Orvo_Depth_Check: qv_orvo_test::ir_width = 640  ir_height = 480  "
                      "rgb_width = 320  rgb_height = 240.\n"),
            1);
  // Destroys the object while the log capture is still open. Left to the end of the scope, the
  // destructor's line would come after the last check.
  object.reset();
  EXPECT_EQ(log.record("qv_orvo_test::~qv_orvo_test run start.\n").function, "~qv_orvo_test");
}

TEST_F(AnalysisTest, ZeroRotationVectorGivesTheIdentity) {
  // What an OTP image taken over at creation leaves: no rotation vector.
  Capture capture(depth_test::flat_scene(600.0), 1);
  // The record's rotation vector is left as creation set it. A zero vector has no axis to
  // normalise, and Rodrigues maps it to the identity, so the comparison can be exact.
  auto object = analysis_for(capture);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_EQ(object->R[r][c], r == c ? 1.0f : 0.0f);
}

// The limit is inclusive: 1.0 passes and 1.0001 gives -1. NaN compares false with everything, so
// the NaN row tells "reject if greater than 1" apart from "reject unless at most 1"; rewriting the
// condition from one form to the other changes its result.
TEST_F(AnalysisTest, InitChecksTheWindowRatio) {
  Capture capture(depth_test::flat_scene(600.0), 1);
  const struct {
    float ratio;
    int result;
  } cases[] = {{1.0f, 0}, {1.0001f, -1}, {0.25f, 0}, {std::numeric_limits<float>::quiet_NaN(), 0}};
  for (const auto& c : cases) {
    orvo_test::LogCapture log;
    // Set before the object is built and initialised, because init judges the ratio found in the
    // handle's settings. The handle is shared by the rows, so each row overwrites the ratio of the
    // one before.
    handle_->pSetting->m_depthCheckParams.ROIRatio = c.ratio;
    qv_orvo_test object(handle_.get(), capture.input.get());
    EXPECT_EQ(object.init(), c.result) << c.ratio;
    const auto r = log.record("qv_orvo_test::init depthanalyparams.ROIRatio Error, please check.\n");
    // On an accepted ratio the message must be absent, which record() reports as priority -1. On a
    // rejected one it must be there with 6, the priority under which these tests look up error
    // messages.
    EXPECT_EQ(r.priority, c.result == 0 ? -1 : 6) << c.ratio;
  }
}

TEST_F(AnalysisTest, InitRejectsMissingPointers) {
  Capture capture(depth_test::flat_scene(600.0), 1);
  // Pass 0 leaves out the handle and pass 1 the input record. Construction accepts either null,
  // and it is init that reports it, with the same message for both.
  for (int missing = 0; missing < 2; ++missing) {
    orvo_test::LogCapture log;
    qv_orvo_test object(missing == 0 ? nullptr : handle_.get(),
                        missing == 1 ? nullptr : capture.input.get());
    EXPECT_EQ(object.init(), -1);
    EXPECT_EQ(log.record("Orvo_Depth_Check: qv_orvo_test::init Error, pstInputParams is NULL.\n")
                  .priority,
              6);
  }
}

// Checks the temporal figure against theory: the standard deviation of each window pixel over the
// frames, averaged over the window. The fixed seed 21 makes the noise, and so the outcome,
// repeatable.
TEST_F(AnalysisTest, TemporalNoiseGivesItsStandardDeviation) {
  const double sigma = 4.0;
  const int n = 10;
  Capture capture(depth_test::flat_scene(600.0, sigma, 21), n);
  auto object = analysis_for(capture);
  std::vector<cv::Mat> frames = frames_of(capture);
  ASSERT_EQ(object->qv_orvo_dualframe_precision(frames, MODE_CDMA_OFF_100MHZ, MODE_DISTANCE_60CM),
            0);
  // The deviation is taken about the sample mean and divided by n, not n - 1, which shrinks it by
  // sqrt(9 / 10): 4 * 0.949 = 3.79. Averaging square roots over pixels lowers it by roughly
  // another 3 % for ten samples, which the 5 % tolerance covers.
  const double expected = sigma * std::sqrt((n - 1.0) / n);
  EXPECT_NEAR(entry(1).MultiFrame_Precision, expected, 0.05 * expected);
  // The largest single deviation from a pixel's mean anywhere in the window. It depends on the
  // extreme of several thousand samples, so it is only bracketed, between 8 and 24 mm.
  EXPECT_GT(entry(1).dualframe_Maxerratio, 2.0 * sigma);
  EXPECT_LT(entry(1).dualframe_Maxerratio, 6.0 * sigma);
  EXPECT_EQ(entry(0).MultiFrame_Precision, 0.0f);  // the other distance is not touched
}

TEST_F(AnalysisTest, FarSamplesAreLeftOutButTheFrameCountDivides) {
  Capture capture(depth_test::flat_scene(600.0), 4);
  const uint16_t samples[4] = {600, 604, 6000, 6000};
  // Row 15, column 15 lies well inside the central window. The two 6000 mm samples are beyond the
  // usable depth, so this pixel has two good samples out of four.
  for (int f = 0; f < 4; ++f) capture.series.at(f, 15, 15) = samples[f];
  auto object = analysis_for(capture);
  std::vector<cv::Mat> frames = frames_of(capture);
  ASSERT_EQ(object->qv_orvo_dualframe_precision(frames, MODE_CDMA_OFF_100MHZ, MODE_DISTANCE_5CM),
            0);
  // Mean 602 over two samples, squared deviation 8, divided by all 4 frames.
  EXPECT_FLOAT_EQ(entry(0).MultiFrame_Precision, std::sqrt(2.0f) / 336.0f);
  // The larger distance of a used sample from the mean: 604 - 602 = 2. Had the far samples
  // counted, the mean would be 3301 and the figure in the thousands.
  EXPECT_EQ(entry(0).dualframe_Maxerratio, 2.0f);
}

TEST_F(AnalysisTest, PixelReadingZeroInEveryFrameLowersThePrecision) {
  // Every pixel alternates 600/602: a deviation of exactly 1.
  Capture capture(depth_test::flat_scene(600.0), 4);
  // Frames 1 and 3 become 602, so each pixel has mean 601 and deviates by 1 in every frame.
  // Assigning the same number of elements leaves the vector's buffer in place, so the record's
  // pointers into it stay valid.
  for (int f = 1; f < 4; f += 2) capture.series.frames[f].assign(kW * kH, 602);
  auto object = analysis_for(capture);
  std::vector<cv::Mat> frames = frames_of(capture);
  ASSERT_EQ(object->qv_orvo_dualframe_precision(frames, MODE_CDMA_OFF_100MHZ, MODE_DISTANCE_5CM),
            0);
  EXPECT_EQ(entry(0).MultiFrame_Precision, 1.0f);

  // Writes through to the Mats wrapped above, as they share this memory, so the second call sees
  // the empty pixel without wrapping again.
  for (int f = 0; f < 4; ++f) capture.series.at(f, 10, 20) = 0;  // a window pixel
  ASSERT_EQ(object->qv_orvo_dualframe_precision(frames, MODE_CDMA_OFF_100MHZ, MODE_DISTANCE_5CM),
            0);
  // The pixel without depth adds 0 to the sum but still counts among the 336 the sum is divided
  // by, so 335 pixels of deviation 1 give 335 / 336, about 0.997, instead of 1.
  EXPECT_FLOAT_EQ(entry(0).MultiFrame_Precision, 335.0f / 336.0f);
}

TEST_F(AnalysisTest, FullWindowRatioTakesInTheWholeFrame) {
  Capture capture(depth_test::flat_scene(600.0), 2);
  capture.series.at(1, 0, 0) = 610;  // a corner pixel, outside the half window
  std::vector<cv::Mat> frames = frames_of(capture);
  // Both ratios measure the same two frames. The object is created anew in each pass because the
  // ratio is taken over in init, not at the measurement.
  for (float ratio : {0.5f, 1.0f}) {
    handle_->pSetting->m_depthCheckParams.ROIRatio = ratio;
    auto object = analysis_for(capture);
    ASSERT_EQ(object->qv_orvo_dualframe_precision(frames, MODE_CDMA_OFF_100MHZ, MODE_DISTANCE_5CM),
              0);
    if (ratio == 1.0f) {
      // The corner reads 600 and 610: mean 605, deviation sqrt((25 + 25) / 2) = 5. The other 1199
      // pixels add nothing, so the average over the frame is 5 / 1200, while the largest error
      // stays at 5.
      EXPECT_FLOAT_EQ(entry(0).MultiFrame_Precision, 5.0f / 1200.0f);
      EXPECT_EQ(entry(0).dualframe_Maxerratio, 5.0f);
    } else {
      EXPECT_EQ(entry(0).MultiFrame_Precision, 0.0f);
      EXPECT_EQ(entry(0).dualframe_Maxerratio, 0.0f);
    }
  }
}

// The half window has an even number of rows, so the checkerboard puts 168 pixels of each value in
// it and the mean is exactly 598.5. The sum is small enough to be held without rounding, hence the
// equality checks.
TEST_F(AnalysisTest, AbsoluteDepthIsTheWindowMeanAgainstTheWorkDistance) {
  // 598 and 599 in a checkerboard: a window mean of 598.5 mm at 60 cm.
  Capture capture(depth_test::flat_scene(598.0), 1);
  for (int i = 0; i < kH; ++i)
    for (int k = 0; k < kW; ++k) capture.series.at(0, i, k) = (i + k) % 2 ? 599 : 598;
  auto object = analysis_for(capture);
  cv::Mat frame = float_frame(capture);
  orvo_test::LogCapture log;
  ASSERT_EQ(object->qv_orvo_absolute_depth(frame, MODE_CDMA_OFF_100MHZ, MODE_DISTANCE_60CM), 0);
  EXPECT_EQ(entry(1).Absolute_depth, 598.5f);
  // The error is a magnitude. 598.5 lies below the 600 mm work distance and gives +1.5, just as 56
  // lies above 50 further down and gives +6.
  EXPECT_EQ(entry(1).Absolute_depth_erratio, 1.5f);
  EXPECT_EQ(log.count("Orvo_Depth_Check: Absolute depth  = 598.500000.\n"), 1);

  // A known offset: a target at 56 mm checked at 5 cm is 6 mm off.
  Capture near(depth_test::flat_scene(56.0), 1, depth_test::capture_at(5));
  auto near_object = analysis_for(near);
  cv::Mat near_frame = float_frame(near);
  ASSERT_EQ(near_object->qv_orvo_absolute_depth(near_frame, MODE_CDMA_OFF_100MHZ,
                                                MODE_DISTANCE_5CM),
            0);
  EXPECT_EQ(entry(0).Absolute_depth, 56.0f);
  EXPECT_EQ(entry(0).Absolute_depth_erratio, 6.0f);
}

TEST_F(AnalysisTest, PlanePrecisionOfANoiselessTarget) {
  orvo_sim::DepthSceneSpec scene = depth_test::flat_scene(600.0);
  scene.tilt_x_deg = 15.0;
  Capture capture(scene, 1);
  auto object = analysis_for(capture);
  cv::Mat frame = float_frame(capture);
  orvo_test::LogCapture log;
  ASSERT_EQ(object->qv_orvo_plan_precision(frame, MODE_CDMA_OFF_100MHZ, MODE_DISTANCE_60CM), 0);
  // The simulator rounds depth to whole millimetres, so even a noiseless tilted plane leaves
  // residuals of up to 0.5 mm, with a root mean square near 1 / sqrt(12) = 0.29. The two limits
  // sit just above these values.
  EXPECT_LT(entry(1).Plan_Precision, 0.35f);
  EXPECT_LT(entry(1).Plan_Max_Erration, 0.6f);
  EXPECT_EQ(object->depthanalyparams.analyFlags, 16);
  // fx and fy are equal here because this test keeps the stored camera as the fixture made it,
  // whereas the init test gives fy its own value.
  EXPECT_EQ(log.count("Orvo_Depth_Check: fx: 35.666668, fy: 35.666668, cx: 20.000000, cy: "
                      "15.000000\n"),
            1);
  EXPECT_EQ(entry(1).Absolute_depth, 0.0f);  // the plane call writes only its two fields
}

// The common checks, in their order, for the three measurements.
TEST_F(AnalysisTest, MeasurementsRejectBadInput) {
  Capture capture(depth_test::flat_scene(600.0), 2);
  auto object = analysis_for(capture);
  const std::string kEmptyList = "Orvo_Depth_Check: input depth_mean error.\n";
  const std::string kEmptyFrame =
      "Orvo_Depth_Check: input img.data is NULL, please check input image!!!\n";
  const std::string kSize =
      "Orvo_Depth_Check: input img size ERROR, please check input image!!!\n";
  const std::string kMode =
      "Orvo_Depth_Check: input workmod||workdistance ERROR, please check input DATA!!!\n";

  std::vector<cv::Mat> good = frames_of(capture);
  std::vector<cv::Mat> none;
  // An empty first frame is answered like an empty list, so both rows expect the same message.
  std::vector<cv::Mat> empty_first{cv::Mat(), good[1]};
  // A 39-column view into the 40-column frame: the data is valid and of the right type, so the
  // width alone can be the reason for refusal.
  std::vector<cv::Mat> small{cv::Mat(good[0], cv::Rect(0, 0, 39, 30))};
  // The first frame is good and the second too narrow, so this row passes only if the size check
  // looks beyond the first frame.
  std::vector<cv::Mat> mixed{good[0], cv::Mat(good[1], cv::Rect(0, 0, 39, 30))};
  cv::Mat frame = float_frame(capture);
  cv::Mat empty_frame;
  cv::Mat narrow = cv::Mat(kH, kW - 1, CV_32F, cv::Scalar(600.0f));

  // The first value past the last valid one in each enumeration: the modes end at 5,
  // MODE_CDMA_OFF_100MHZ, and the distances at 1, MODE_DISTANCE_60CM.
  const auto mode6 = static_cast<OrvoWorkMode>(6);
  const auto distance2 = static_cast<OrvoWorkDistance>(2);
  struct Case {
    const char* name;
    std::function<int()> call;
    std::string message;  // empty: accepted
  };
  // The lambdas hold references to the frames and to the object, all declared above, and run in
  // the loop below. The absolute-depth row with a 16-bit frame expects the size message, because
  // the element type is checked together with the dimensions.
  const Case cases[] = {
      {"dual, empty list", [&] { return object->qv_orvo_dualframe_precision(none, MODE_CDMA_OFF_100MHZ, MODE_DISTANCE_5CM); }, kEmptyList},
      {"dual, empty first frame", [&] { return object->qv_orvo_dualframe_precision(empty_first, MODE_CDMA_OFF_100MHZ, MODE_DISTANCE_5CM); }, kEmptyList},
      {"dual, size", [&] { return object->qv_orvo_dualframe_precision(small, MODE_CDMA_OFF_100MHZ, MODE_DISTANCE_5CM); }, kSize},
      {"dual, a later frame's size", [&] { return object->qv_orvo_dualframe_precision(mixed, MODE_CDMA_OFF_100MHZ, MODE_DISTANCE_5CM); }, kSize},
      {"dual, mode 6", [&] { return object->qv_orvo_dualframe_precision(good, mode6, MODE_DISTANCE_5CM); }, kMode},
      {"dual, distance 2", [&] { return object->qv_orvo_dualframe_precision(good, MODE_CDMA_OFF_100MHZ, distance2); }, kMode},
      {"plane, empty", [&] { return object->qv_orvo_plan_precision(empty_frame, MODE_CDMA_OFF_100MHZ, MODE_DISTANCE_5CM); }, kEmptyFrame},
      {"plane, size", [&] { return object->qv_orvo_plan_precision(narrow, MODE_CDMA_OFF_100MHZ, MODE_DISTANCE_5CM); }, kSize},
      {"plane, distance 2", [&] { return object->qv_orvo_plan_precision(frame, MODE_CDMA_OFF_100MHZ, distance2); }, kMode},
      {"plane, mode 5 distance 1", [&] { return object->qv_orvo_plan_precision(frame, MODE_CDMA_OFF_100MHZ, MODE_DISTANCE_60CM); }, ""},
      {"absolute, empty", [&] { return object->qv_orvo_absolute_depth(empty_frame, MODE_CDMA_OFF_100MHZ, MODE_DISTANCE_5CM); }, kEmptyFrame},
      {"absolute, size", [&] { return object->qv_orvo_absolute_depth(narrow, MODE_CDMA_OFF_100MHZ, MODE_DISTANCE_5CM); }, kSize},
      {"absolute, 16-bit frame", [&] { return object->qv_orvo_absolute_depth(good[0], MODE_CDMA_OFF_100MHZ, MODE_DISTANCE_5CM); }, kSize},
      {"absolute, mode 6", [&] { return object->qv_orvo_absolute_depth(frame, mode6, MODE_DISTANCE_5CM); }, kMode},
  };
  for (const Case& c : cases) {
    // Clears the results before each row, since the accepted row writes figures of its own.
    std::memset(handle_->pstOutputParams[0].tDepth_check_result, 0,
                sizeof handle_->pstOutputParams[0].tDepth_check_result);
    orvo_test::LogCapture log;
    if (c.message.empty()) {
      EXPECT_EQ(c.call(), 0) << c.name;
      continue;
    }
    EXPECT_EQ(c.call(), -1) << c.name;
    // Compares the whole list of error messages, not just a count, so a rejected call must stop at
    // its first failing check and report nothing further.
    EXPECT_EQ(log.messages(6), std::vector<std::string>{c.message}) << c.name;
    const Orvo_Calib_DepthCheckResult zero{};
    EXPECT_EQ(std::memcmp(&entry(0), &zero, sizeof zero), 0) << c.name;
  }
}

// When the analysis yields no value, the measurement fails instead of storing
// an unset figure.
TEST_F(AnalysisTest, MeasurementsWithoutAValueFail) {
  Capture capture(depth_test::flat_scene(600.0), 1);
  auto object = analysis_for(capture);

  // Pixels alternate 50 mm above and below 600, so a plane fitted through them runs near 600 and
  // has none of them close to it.
  cv::Mat no_inlier(kH, kW, CV_32F);
  for (int i = 0; i < kH; ++i)
    for (int k = 0; k < kW; ++k) no_inlier.at<float>(i, k) = (i + k) % 2 ? 650.0f : 550.0f;
  {
    orvo_test::LogCapture log;
    EXPECT_EQ(object->qv_orvo_plan_precision(no_inlier, MODE_CDMA_OFF_100MHZ, MODE_DISTANCE_5CM),
              -1);
    EXPECT_EQ(log.count("Orvo_Depth_Check: plane fit found no inlier, plane precision not "
                        "measured!!!\n"),
              1);
    // The entry still holds the zeros it was created with: the failing call returned before
    // storing either figure.
    EXPECT_EQ(entry(0).Plan_Precision, 0.0f);
    EXPECT_EQ(entry(0).Plan_Max_Erration, 0.0f);
  }

  // 6000 mm lies over the 5000 mm limit at every pixel, so the window mean has no sample to work
  // with.
  cv::Mat far(kH, kW, CV_32F, cv::Scalar(6000.0f));
  {
    orvo_test::LogCapture log;
    EXPECT_EQ(object->qv_orvo_absolute_depth(far, MODE_CDMA_OFF_100MHZ, MODE_DISTANCE_5CM), -1);
    EXPECT_EQ(log.count("Orvo_Depth_Check: no depth in (0, 5000] in the central window, "
                        "absolute depth not measured!!!\n"),
              1);
    EXPECT_EQ(entry(0).Absolute_depth, 0.0f);
    EXPECT_EQ(entry(0).Absolute_depth_erratio, 0.0f);
  }
}

}  // namespace
