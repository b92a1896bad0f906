// The depth acceptance check: each threshold test alone and in combination,
// equality, the 250 ps pass, the distance index and threshold records it
// needs, and its codes end to end through Orvo_Calib_Process.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "common/log_capture.h"
#include "depth_test_support.h"

namespace {

using depth_test::Capture;
using depth_test::HandlePtr;

// Thresholds of the default settings: record 0 (5 cm) 3, 3, 12, 8 and
// record 1 (60 cm) 6, 6, 20, 15 mm.
struct Figures {
  // The order here differs from the threshold list above, where the plane maximum comes third and
  // the absolute error fourth. The 60 cm limits 6, 6, 20, 15 are therefore written {6, 6, 15, 20}
  // in a case.
  float multi_frame, plane, absolute_error, plane_max;
};

class DepthAcceptanceTest : public ::testing::Test {
 protected:
  // Each test gets its own handle, so figures stored by one test cannot reach another. A failed
  // assertion here makes gtest skip the test body, which is why the tests use handle_ without
  // checking it.
  void SetUp() override {
    handle_ = depth_test::make_handle(depth_test::default_settings_path());
    ASSERT_TRUE(handle_);
  }
  // Stores figures as the driver would after a 500 ps check at the distance.
  void store(int distance, const Figures& f) {
    // The check reads its input from output record 0. Bin index 1 leads it to the comparisons,
    // while 0 takes the 250 ps pass, so a test that wants that pass must overwrite the field after
    // calling store.
    Orvo_Calib_OutputParams& record = handle_->pstOutputParams[0];
    record.uBinIndex = 1;
    // The distance is both the index of the entry filled below and the selector the check follows.
    // With several store calls the last one decides which entry is judged, and the earlier entries
    // keep their figures.
    record.uDistance = static_cast<uint8_t>(distance);
    Orvo_Calib_DepthCheckResult& e = record.tDepth_check_result[distance];
    e.MultiFrame_Precision = f.multi_frame;
    e.Plan_Precision = f.plane;
    e.Absolute_depth_erratio = f.absolute_error;
    e.Plan_Max_Erration = f.plane_max;
  }
  HandlePtr handle_;
};

struct CheckCase {
  const char* name;
  int distance;
  Figures figures;
  int code;
  // Expected error messages in the order the tests run; empty when every figure passes.
  std::vector<std::string> errors;
};

class ThresholdTests : public DepthAcceptanceTest,
                       public ::testing::WithParamInterface<CheckCase> {};

// The tests run in the order multi-frame (24), plane (25), absolute depth (26), plane maximum
// (25), and each failure overwrites the code before it. With an absolute error of 16 against 15
// and a plane maximum of 21 against 20, 26 is set first and 25 is returned, yet both errors are
// logged.
TEST_P(ThresholdTests, CodeOfTheLastFailingTest) {
  const CheckCase& c = GetParam();
  store(c.distance, c.figures);
  orvo_test::LogCapture log;
  EXPECT_EQ(Orvo_Calib_CheckDepthParams(handle_.get()), c.code);
  EXPECT_EQ(log.messages(6), c.errors);
  EXPECT_EQ(log.count("Orvo_Calib_CheckDepthParams retvalue = " + std::to_string(c.code) +
                      ",run end\n"),
            1);
}

// Every ordered comparison with NaN is false, so a check written as "figure > threshold" would let
// it pass. The NaN cases hold the check to failing whatever is not provably within the limit.
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// Equality passes, so only a figure above its limit fails. Both plane tests share one code and one
// message text, and only the printed value tells them apart. The 5 cm case uses 3.5 because it
// exceeds record 0's limit of 3 but not record 1's limit of 6, so picking the wrong record would
// show. The names become test name suffixes and must stay unique.
INSTANTIATE_TEST_SUITE_P(
    Cases, ThresholdTests,
    ::testing::Values(
        CheckCase{"all_below", 1, {5.9f, 5.9f, 14.9f, 19.9f}, 0, {}},
        CheckCase{"all_equal", 1, {6.0f, 6.0f, 15.0f, 20.0f}, 0, {}},
        // A figure that is not a number is a broken measurement: it fails.
        CheckCase{"all_nan", 1, {kNaN, kNaN, kNaN, kNaN}, 25,
                  {"workdistance(1), MultiFrame_Precision Test error:(nan)\n",
                   "workdistance(1),Plan_Precision Test error:(nan)\n",
                   "workdistance(1),absolute_depth Test error.rms(nan) threadhold = (15.000000)\n",
                   "workdistance(1),Plan_Precision Test error:(nan)\n"}},
        CheckCase{"plane_nan_only", 1, {1, kNaN, 1, 1}, 25,
                  {"workdistance(1),Plan_Precision Test error:(nan)\n"}},
        CheckCase{"multi_frame", 1, {6.5f, 1, 1, 1}, 24,
                  {"workdistance(1), MultiFrame_Precision Test error:(6.500000)\n"}},
        CheckCase{"plane", 1, {1, 6.25f, 1, 1}, 25,
                  {"workdistance(1),Plan_Precision Test error:(6.250000)\n"}},
        CheckCase{"absolute", 1, {1, 1, 15.5f, 1}, 26,
                  {"workdistance(1),absolute_depth Test error.rms(15.500000) threadhold = "
                   "(15.000000)\n"}},
        CheckCase{"plane_max_only", 1, {1, 1, 1, 25.0f}, 25,
                  {"workdistance(1),Plan_Precision Test error:(25.000000)\n"}},
        CheckCase{"multi_frame_and_absolute", 1, {7, 1, 16, 1}, 26,
                  {"workdistance(1), MultiFrame_Precision Test error:(7.000000)\n",
                   "workdistance(1),absolute_depth Test error.rms(16.000000) threadhold = "
                   "(15.000000)\n"}},
        CheckCase{"absolute_and_plane_max", 1, {1, 1, 16, 21}, 25,
                  {"workdistance(1),absolute_depth Test error.rms(16.000000) threadhold = "
                   "(15.000000)\n",
                   "workdistance(1),Plan_Precision Test error:(21.000000)\n"}},
        CheckCase{"multi_frame_and_plane", 1, {7, 7, 1, 1}, 25,
                  {"workdistance(1), MultiFrame_Precision Test error:(7.000000)\n",
                   "workdistance(1),Plan_Precision Test error:(7.000000)\n"}},
        CheckCase{"at_5cm_uses_record_0", 0, {3.5f, 1, 1, 1}, 24,
                  {"workdistance(0), MultiFrame_Precision Test error:(3.500000)\n"}},
        CheckCase{"at_5cm_equal", 0, {3, 3, 8, 12}, 0, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DepthAcceptanceTest, LogsEveryFigureBesideItsThreshold) {
  // Only the plane maximum fails, 25 against 20. The first three figures pass and must still be
  // logged with their thresholds.
  store(1, {1.0f, 2.0f, 3.0f, 25.0f});
  orvo_test::LogCapture log;
  EXPECT_EQ(Orvo_Calib_CheckDepthParams(handle_.get()), 25);
  EXPECT_EQ(log.messages(),
            (std::vector<std::string>{
                "Orvo_Depth_check distance is MODE_DISTANCE_60CM!!!\n",
                "tDepth_check_result[1].MultiFrame_Precision = 1.000000\n",
                "stDepthCheckTreshold[1].MultiFramePrecisionn_Treshold = 6.000000\n",
                "tDepth_check_result[1].Plan_Precision = 2.000000\n",
                "stDepthCheckTreshold[1].PlanPrecision_Treshold = 6.000000\n",
                "tDepth_check_result[1].Absolute_depth_erratio = 3.000000\n",
                "stDepthCheckTreshold[1].DepthErratio_Treshold = 15.000000\n",
                "tDepth_check_result[1].Plan_Max_Erration = 25.000000\n",
                "stDepthCheckTreshold[1].fPlaneMaxErration = 20.000000\n",
                "workdistance(1),Plan_Precision Test error:(25.000000)\n",
                "Orvo_Calib_CheckDepthParams retvalue = 25,run end\n"}));
  for (const auto& r : log.records()) EXPECT_EQ(r.function, "Orvo_Calib_CheckDepthPar");  // cut to 24
}

TEST_F(DepthAcceptanceTest, StaleEntryOfTheOtherDistanceIsNotLookedAt) {
  store(0, {100, 100, 100, 100});
  // This must come second, since it leaves the distance at 1. In the reverse order entry 0 would
  // be judged, and its figures of 100 would fail.
  store(1, {1, 1, 1, 1});
  EXPECT_EQ(Orvo_Calib_CheckDepthParams(handle_.get()), 0);
}

TEST_F(DepthAcceptanceTest, A250psCapturePassesWithoutComparing) {
  store(1, {100, 100, 100, 100});
  // Set after store, which writes 1. The figures of 100 and the index 30 would each make the check
  // fail, so a result of 0 shows that the bin index is tested before either is used.
  handle_->pstOutputParams[0].uBinIndex = 0;
  handle_->pstOutputParams[0].uDistance = 30;  // not even a distance index
  orvo_test::LogCapture log;
  EXPECT_EQ(Orvo_Calib_CheckDepthParams(handle_.get()), 0);
  EXPECT_EQ(log.messages(), std::vector<std::string>{"Orvo_Calib_CheckDepthParams 250ps pass!"});
}

TEST_F(DepthAcceptanceTest, RejectsWhatItCannotJudge) {
  {
    orvo_test::LogCapture log;
    EXPECT_EQ(Orvo_Calib_CheckDepthParams(nullptr), -1);
    EXPECT_EQ(log.messages(6),
              std::vector<std::string>{"Orvo_Calib_CheckCameraParams:input params error!\n"});
  }
  // A distance index left by a call that matched no distance (the board
  // distance Create wrote): no threshold record exists for it.
  store(1, {1, 1, 1, 1});
  // The stored figures are all within their limits, so the -1 can come only from the index.
  handle_->pstOutputParams[0].uDistance = 30;
  {
    orvo_test::LogCapture log;
    EXPECT_EQ(Orvo_Calib_CheckDepthParams(handle_.get()), -1);
    EXPECT_EQ(log.messages(6), std::vector<std::string>{
                                   "Orvo_Calib_CheckDepthParams: depth check distance index(30) "
                                   "error, please check it.\n"});
  }
}

TEST(DepthAcceptance, NeedsTwoThresholdRecords) {
  // Declared first and so destroyed last, after the handle made from the settings file inside it.
  depth_test::ScratchDir dir;
  const std::string settings = depth_test::write_settings(
      dir.path(),
      {{"Depth_Check_Mode_Num", "1"}, {"Depth_Check_Threshold", "\"{3.0,3.0,12.0,8.0,0,0}\""}});
  HandlePtr handle = depth_test::make_handle(settings);
  ASSERT_TRUE(handle);
  handle->pstOutputParams[0].uBinIndex = 1;
  // Distance 0 has its record even in this file, but the check still refuses: it wants both
  // records whichever distance is selected.
  handle->pstOutputParams[0].uDistance = 0;
  orvo_test::LogCapture log;
  EXPECT_EQ(Orvo_Calib_CheckDepthParams(handle.get()), -1);
  EXPECT_EQ(log.messages(6),
            std::vector<std::string>{"Orvo_Calib_CheckDepthParams: depth check threshold num[1] < "
                                     "2, please check it.\n"});

  // End to end: the stage succeeds, the check cannot judge, the call fails.
  Capture capture(depth_test::flat_scene(50.0), 10, depth_test::capture_at(5));
  // Drops the messages of the direct call above, so the counts below cover Orvo_Calib_Process
  // alone.
  log.clear();
  EXPECT_EQ(Orvo_Calib_Process(handle.get(), capture.input.get()), -1);
  EXPECT_EQ(log.count("Orvo_Depth_Check: Multi_depth_all size = 10\n"), 1);
  EXPECT_EQ(log.count("[error] Orvo_depth_check: Orvo_Depth_Check fail, Orvo_Depth_Check QUIT!\n"),
            1);
  // A -1 from the check ends the call before its closing return line, unlike codes such as 24 or
  // 2, for which the end-to-end cases expect that line once.
  EXPECT_EQ(log.count("Orvo_Calib_Process:return = -1!\n"), 0);
}

// ---- End to end: simulated captures through Orvo_Calib_Process at 60 cm ----

struct EndToEndCase {
  const char* name;
  // Runs after the capture is built and before it is processed, so it may change pixels as well as
  // input fields.
  std::function<void(Capture&)> edit;  // applied to a clean 600 mm series
  uint32_t bin_size;
  int status;
};

class EndToEnd : public DepthAcceptanceTest, public ::testing::WithParamInterface<EndToEndCase> {};

TEST_P(EndToEnd, ProcessReturnsTheCheckOrTheStageCode) {
  const EndToEndCase& c = GetParam();
  Capture capture(depth_test::flat_scene(600.0, 0.5, 9), 10, depth_test::capture_at(60, c.bin_size));
  c.edit(capture);
  orvo_test::LogCapture log;
  EXPECT_EQ(Orvo_Calib_Process(handle_.get(), capture.input.get()), c.status);
  // The depth stage and the outer call each log the status once, which shows that the code passes
  // through unchanged.
  EXPECT_EQ(log.count("Orvo_depth_check:return = " + std::to_string(c.status) + "!\n"), 1);
  EXPECT_EQ(log.count("Orvo_Calib_Process:return = " + std::to_string(c.status) + "!\n"), 1);
}

// Temporal noise in frames 1 to 9 only: frame 0, which the plane and the
// absolute depth measure, stays clean.
void noisy_later_frames(Capture& c) {
  const orvo_sim::DepthSeries noisy =
      orvo_sim::render_depth_series(depth_test::flat_scene(600.0, 9.0, 4), 10);
  for (int f = 1; f < 10; ++f) c.series.frames[f] = noisy.frames[f];
  // Whole frames were replaced, so the input is filled again from the series. The case's bin size
  // is not passed here, so this edit suits only the 500 ps case it is paired with.
  c.refill(depth_test::capture_at(60));
}

void offset_target(Capture& c) {  // 620 mm at 60 cm: 20 mm off, threshold 15
  // Every pixel of every frame moves by the same 20 mm, so flatness and frame-to-frame spread stay
  // as they were and only the absolute depth fails.
  for (auto& frame : c.series.frames)
    for (auto& v : frame) v = static_cast<uint16_t>(v + 20);
}

void spike_in_frame0(Capture& c) {  // one 30 mm residual: above the 20 mm maximum
  c.series.at(0, 15, 20) = static_cast<uint16_t>(c.series.at(0, 15, 20) + 30);
}

void ripple_in_frame0(Capture& c) {  // +-8 mm inliers: plane precision near 8 > 6
  // The checkerboard of 608 and 592 averages 600, which keeps the absolute depth on target, and
  // residuals of 8 mm stay below the 20 mm maximum. That leaves plane precision as the cause of
  // the 25.
  for (int i = 0; i < 30; ++i)
    for (int k = 0; k < 40; ++k) c.series.at(0, i, k) = (i + k) % 2 ? 608 : 592;
}

// A nonzero code from the check replaces the stage's own. Nine frames give 2 when the check
// passes, but 26 when the target is also 20 mm off.
INSTANTIATE_TEST_SUITE_P(
    Cases, EndToEnd,
    ::testing::Values(
        EndToEndCase{"pass", [](Capture&) {}, 500, 0},
        EndToEndCase{"temporal_noise", noisy_later_frames, 500, 24},
        EndToEndCase{"offset", offset_target, 500, 26},
        EndToEndCase{"plane_max_error", spike_in_frame0, 500, 25},
        EndToEndCase{"plane_precision", ripple_in_frame0, 500, 25},
        EndToEndCase{"offset_at_250ps", offset_target, 250, 0},
        EndToEndCase{"nine_frames", [](Capture& c) { c.input->iImageNum = 9; }, 500, 2},
        EndToEndCase{"nine_frames_offset",
                     [](Capture& c) {
                       offset_target(c);
                       c.input->iImageNum = 9;
                     },
                     500, 26},
        EndToEndCase{"nine_frames_at_250ps",
                     [](Capture& c) {
                       // The same offset gives 26 at 500 ps. At 250 ps the check passes without
                       // comparing, so the stage's 2 remains.
                       offset_target(c);
                       c.input->iImageNum = 9;
                     },
                     250, 2}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
