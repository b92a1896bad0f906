// The depth-check stage, end to end through Orvo_Calib_Process (modes 3/4)
// and called directly: frame selection, the work distance, the bin index, the
// return codes and the order in which they overwrite one another.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

#include "common/log_capture.h"
#include "depth_test_support.h"

namespace {

using depth_test::Capture;
using depth_test::HandlePtr;

// Logged by the processing call when the stage gives up with -1. The positive codes 2 to 5 don't
// stop the call, and the acceptance check still follows them.
const std::string kQuit = "[error] Orvo_depth_check: Orvo_Depth_Check fail, Orvo_Depth_Check QUIT!\n";
// The acceptance check's closing line with result 0, so finding it shows both that the check ran
// and that it passed.
const std::string kCheckEnd = "Orvo_Calib_CheckDepthParams retvalue = 0,run end\n";

// Holds a fresh handle with the default settings for each test. Tests go in either through
// process(), which runs the stage and then the acceptance check, or straight into
// Orvo_Depth_Check, which returns the stage's own code before the check can replace it. Both write
// their figures to record().
class DepthDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    handle_ = depth_test::make_handle(depth_test::default_settings_path());
    ASSERT_TRUE(handle_);
  }
  Orvo_Calib_OutputParams& record() { return handle_->pstOutputParams[0]; }
  int process(Capture& capture) { return Orvo_Calib_Process(handle_.get(), capture.input.get()); }

  HandlePtr handle_;
};

// Whether the acceptance check ran during the capture's lifetime.
bool check_ran(const orvo_test::LogCapture& log) {
  // Searches by the name of the logging function, so any line from the check counts, whatever its
  // result.
  for (const auto& r : log.records())
    if (r.function == "Orvo_Calib_CheckDepthParams") return true;
  return false;
}

TEST_F(DepthDriverTest, GoodCaptureAt60cmPasses) {
  Capture capture(depth_test::flat_scene(601.0, 1.0, 3), 10, depth_test::capture_at(60));
  orvo_test::LogCapture log;
  EXPECT_EQ(process(capture), 0);
  // After the stage this field holds the index of the matched distance, not centimetres: 60 cm is
  // the second configured distance, hence 1.
  EXPECT_EQ(record().uDistance, 1);
  // capture_at uses a bin size of 500 unless told otherwise, and 500 maps to index 1.
  EXPECT_EQ(record().uBinIndex, 1);
  EXPECT_EQ(handle_->pSetting->m_orvo_offset_calib, 3);
  const Orvo_Calib_DepthCheckResult& e = depth_test::entry(handle_, 1);
  // With a noise of 1 mm over ten frames the expected deviation is sqrt(9 / 10) = 0.95, as the sum
  // of squares is divided by the frame count.
  EXPECT_NEAR(e.MultiFrame_Precision, 0.95, 0.1);
  EXPECT_GT(e.dualframe_Maxerratio, 2.0f);
  EXPECT_LT(e.Plan_Precision, 1.5f);
  // The target stands at 601 mm, 1 mm beyond the work distance. The window mean averages the noise
  // of 336 pixels, so 0.3 mm is a wide tolerance.
  EXPECT_NEAR(e.Absolute_depth, 601.0f, 0.3f);
  EXPECT_NEAR(e.Absolute_depth_erratio, 1.0f, 0.3f);

  for (const char* m : {"Orvo_Depth_Check: Begin!\n", "Orvo_Depth_Check: input ptr is OK!",
                        "Orvo_Depth_Check: Multi_depth_cdma_off_100mHZ freq_num = 10.\n",
                        "Orvo_Depth_Check: work_distance = 60 ,totalframenum = 10",
                        "Orvo_Depth_Check: Current freq_num = 5..............\n",
                        "Orvo_Depth_Check: Multi_depth_all size = 10 totalframenum = 10\n",
                        "Orvo_Depth_Check: Multi_depth_all size = 10\n",
                        "qv_orvo_test::~qv_orvo_test run start.\n",
                        "Orvo_Depth_check distance is MODE_DISTANCE_60CM!!!\n", kCheckEnd.c_str(),
                        "Orvo_depth_check:Orvo_Depth_Check OK!\n", "Orvo_depth_check:return = 0!\n",
                        "Orvo_Calib_Process:return = 0!\n"}) {
    EXPECT_EQ(log.count(m), 1) << m;
  }
  // Priority 6 carries the errors; a passing run logs none.
  EXPECT_TRUE(log.messages(6).empty());
  EXPECT_EQ(log.record("Orvo_Depth_Check: Begin!\n").function, "Orvo_Depth_Check");
}

// Two configured distances and one that isn't, run on the same handle. A match stores the index
// and fills that entry alone; 30 cm ends with -1 and leaves the distance field and both entries as
// they were.
TEST_F(DepthDriverTest, WorkDistanceSelectsTheEntry) {
  const struct {
    uint32_t cm;
    int status;
    int index;
  } cases[] = {{5, 0, 0}, {60, 0, 1}, {30, -1, -1}};
  for (const auto& c : cases) {
    // The rows share one handle, so the figures and fields of the previous row are wiped first.
    // Otherwise the checks for untouched zeros would see old results.
    std::memset(record().tDepth_check_result, 0, sizeof record().tDepth_check_result);
    record().uDistance = 30;  // as Create left it
    record().uBinIndex = 0;
    Capture capture(depth_test::flat_scene(c.cm * 10.0), 10, depth_test::capture_at(c.cm));
    orvo_test::LogCapture log;
    EXPECT_EQ(process(capture), c.status) << c.cm;
    EXPECT_EQ(record().uBinIndex, 1) << c.cm;  // set before the distance is matched
    if (c.index < 0) {
      // Still the value put in above: the field is written only once a configured distance has
      // matched.
      EXPECT_EQ(record().uDistance, 30);
      EXPECT_EQ(log.count("Orvo_Depth_Check: distance Error, please check it.\n"), 1);
      EXPECT_EQ(log.count(kQuit), 1);
      EXPECT_FALSE(check_ran(log));
      // The analysis object is destroyed on the failing path as well.
      EXPECT_EQ(log.count("qv_orvo_test::~qv_orvo_test run start.\n"), 1);
      for (int d = 0; d < 2; ++d) EXPECT_EQ(depth_test::entry(handle_, d).Absolute_depth, 0.0f);
    } else {
      EXPECT_EQ(record().uDistance, c.index);
      // Without noise each pixel is exactly the work distance in millimetres, so the mean can be
      // compared for equality.
      EXPECT_EQ(depth_test::entry(handle_, c.index).Absolute_depth, c.cm * 10.0f);
      EXPECT_EQ(depth_test::entry(handle_, 1 - c.index).Absolute_depth, 0.0f);
    }
  }
}

TEST_F(DepthDriverTest, LaterCallAtTheOtherDistanceKeepsTheFirstEntry) {
  Capture near(depth_test::flat_scene(52.0), 10, depth_test::capture_at(5));
  ASSERT_EQ(process(near), 0);
  // A copy, not a reference, so that it can be compared after the second call has run.
  const Orvo_Calib_DepthCheckResult first = depth_test::entry(handle_, 0);
  Capture far(depth_test::flat_scene(605.0), 10, depth_test::capture_at(60));
  far.input->uiCalibMode = 4;  // mode 4 is mode 3
  ASSERT_EQ(process(far), 0);
  // Compares the raw bytes, so no field of the 5 cm entry may change while the 60 cm run fills the
  // other one.
  EXPECT_EQ(std::memcmp(&depth_test::entry(handle_, 0), &first, sizeof first), 0);
  EXPECT_EQ(first.Absolute_depth_erratio, 2.0f);
  EXPECT_EQ(depth_test::entry(handle_, 1).Absolute_depth_erratio, 5.0f);
  // Still 3 although the last call came in as mode 4.
  EXPECT_EQ(handle_->pSetting->m_orvo_offset_calib, 3);
}

TEST_F(DepthDriverTest, FramesPerSlotMayVary) {
  orvo_sim::DepthCaptureSpec layout = depth_test::capture_at(60);
  layout.frames_per_slot = 4;  // slots of 4, 4 and 2 frames
  Capture capture(depth_test::flat_scene(600.0, 1.0), 10, layout);
  // iImageNum counts slots, not frames: ten frames at four per slot need three.
  ASSERT_EQ(capture.input->iImageNum, 3);
  orvo_test::LogCapture log;
  EXPECT_EQ(process(capture), 0);
  EXPECT_EQ(log.count("Orvo_Depth_Check: Multi_depth_cdma_off_100mHZ freq_num = 10.\n"), 1);
}

// One frame of ten dropped by the selection: code 2, and the figures are
// still computed over the nine frames at hand.
struct DropCase {
  const char* name;
  std::function<void(Orvo_Calib_InputParams&)> edit;
  std::string message;  // logged once per dropped frame, or empty
};

class FrameSelection : public DepthDriverTest, public ::testing::WithParamInterface<DropCase> {};

TEST_P(FrameSelection, DroppedFrameGivesCode2) {
  Capture capture(depth_test::flat_scene(600.0, 2.0, 5), 10, depth_test::capture_at(60));
  GetParam().edit(*capture.input);
  orvo_test::LogCapture log;
  // Called directly to see the stage's code itself. The code 2 is not an early exit: the
  // measurements follow and fill the entry, as the figures below show.
  EXPECT_EQ(Orvo_Depth_Check(handle_.get(), capture.input.get()), 2);
  EXPECT_EQ(log.count("Orvo_Depth_Check: Multi_depth_cdma_off_100mHZ freq_num = 9.\n"), 1);
  EXPECT_EQ(log.count("Orvo_Depth_Check: depth data not enough, i(5).\n"), 1);
  // There is one list per work mode, 0 to 5, and selected frames go to list 5, the one for CDMA
  // off at 100 MHz. The others have to stay empty, so a dropped frame must not turn up under
  // another mode.
  for (int m = 0; m < 6; ++m) {
    const std::string line = "Orvo_Depth_Check: Multi_depth_all[" + std::to_string(m) +
                             "].size = " + (m == 5 ? "9" : "0");
    EXPECT_EQ(log.count(line), 1) << line;
  }
  if (!GetParam().message.empty()) {
    EXPECT_EQ(log.count(GetParam().message), 1);
  }
  const Orvo_Calib_DepthCheckResult& e = depth_test::entry(handle_, 1);
  // The noise is 2 mm, so figures above 1 show that real values were computed from the nine frames
  // rather than left at zero.
  EXPECT_GT(e.MultiFrame_Precision, 1.0f);
  EXPECT_GT(e.Plan_Precision, 1.0f);
  EXPECT_GT(e.Absolute_depth, 590.0f);

  // Through the processing call the check passes, so the stage's code stands.
  log.clear();
  EXPECT_EQ(Orvo_Calib_Process(handle_.get(), capture.input.get()), 2);
  EXPECT_EQ(log.count(kCheckEnd), 1);
  EXPECT_EQ(log.count("Orvo_Calib_Process:return = 2!\n"), 1);
}

// Covers each condition a frame has to meet: CDMA flag, frequency, image type, a buffer, and a
// slot within the image count. An empty message means that the frame is passed over without a line
// of its own. The names become part of the test names, where googletest allows letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, FrameSelection,
    ::testing::Values(
        DropCase{"cdma_on", [](Orvo_Calib_InputParams& in) { in.stTofImage[4].bCdmaOn = 1; }, ""},
        DropCase{"frequency_off_by_one_ulp",
                 [](Orvo_Calib_InputParams& in) {
                   // The next float above 100, which shows that the frequency is compared exactly,
                   // without a tolerance.
                   in.stTofImage[0].stFrame[0].fFrequency = std::nextafter(100.0f, 200.0f);
                 },
                 ""},
        DropCase{"uniformity",
                 [](Orvo_Calib_InputParams& in) { in.stTofImage[9].uImageType = 7; },
                 "Orvo_Depth_Check: uImageType is uniformity"},
        DropCase{"raw_histogram",
                 [](Orvo_Calib_InputParams& in) { in.stTofImage[2].uImageType = 10; },
                 "Orvo_Depth_Check: uImageType is not depth"},
        DropCase{"missing_buffer",
                 [](Orvo_Calib_InputParams& in) { in.stTofImage[3].stFrame[0].pData = nullptr; },
                 "Orvo_Depth_Check: init depth data Error, i(3) j(0).\n"},
        DropCase{"nine_frames", [](Orvo_Calib_InputParams& in) { in.iImageNum = 9; }, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Twelve frames in three slots of four. Slot 2 loses its four frames, leaving eight of the ten
// needed, so the code is 2 and the message appears once per frame, not once per slot.
TEST_F(DepthDriverTest, TypeMessageRepeatsForEveryFrameOfTheSlot) {
  orvo_sim::DepthCaptureSpec layout = depth_test::capture_at(60);
  layout.frames_per_slot = 4;
  Capture capture(depth_test::flat_scene(600.0), 12, layout);
  capture.input->stTofImage[2].uImageType = 7;
  orvo_test::LogCapture log;
  EXPECT_EQ(Orvo_Depth_Check(handle_.get(), capture.input.get()), 2);
  EXPECT_EQ(log.count("Orvo_Depth_Check: uImageType is uniformity"), 4);
  // Mixed slot types also make the processing call warn, once each.
  log.clear();
  Orvo_Calib_Process(handle_.get(), capture.input.get());
  EXPECT_EQ(log.count("Orvo_depth_check:Orvo depth image input num 2 not right, Why????\n"), 1);
  EXPECT_EQ(log.count("Orvo_depth_check:Orvo image input num 2 != Depth_count, Why????\n"), 1);
}

// Codes 2 to 5 overwrite one another; the processing call returns the stage's
// code when the check passes.
TEST_F(DepthDriverTest, LastFailingStepNamesTheCode) {
  // Frame 0 in a +-50 mm checkerboard: no plane inlier (4).
  Capture checker(depth_test::flat_scene(600.0), 10, depth_test::capture_at(60));
  for (int i = 0; i < 30; ++i)
    for (int k = 0; k < 40; ++k) checker.series.at(0, i, k) = (i + k) % 2 ? 650 : 550;
  {
    orvo_test::LogCapture log;
    // 4 remains although the absolute depth measured after it succeeds: a later step replaces the
    // code when it fails and doesn't reset it when it passes.
    EXPECT_EQ(Orvo_Depth_Check(handle_.get(), checker.input.get()), 4);
    EXPECT_EQ(log.messages(6),
              (std::vector<std::string>{
                  "Orvo_Depth_Check: plane fit found no inlier, plane precision not measured!!!\n",
                  "Orvo_Depth_Check: qv_orvo_plan_precision Error, please check it.\n"}));
    // One frame is 50 mm off and nine are not, so a pixel's mean is 605 or 595 and its deviation
    // sqrt((45 * 45 + 9 * 5 * 5) / 10) = 15. This large figure is what makes the acceptance check
    // fail at 500 ps below.
    EXPECT_GT(depth_test::entry(handle_, 1).MultiFrame_Precision, 1.0f);
    EXPECT_EQ(depth_test::entry(handle_, 1).Plan_Precision, 0.0f);
    // The window holds as many pixels at 650 as at 550, so their mean is exactly 600 even though
    // no plane could be fitted.
    EXPECT_EQ(depth_test::entry(handle_, 1).Absolute_depth, 600.0f);
  }
  // The frame count failing too: 2, then 4. The processing call returns the
  // stage's code when the check passes (250 ps) and the check's code when it
  // fails (the checkerboard frame also spoils the temporal precision).
  checker.input->iImageNum = 9;
  EXPECT_EQ(Orvo_Depth_Check(handle_.get(), checker.input.get()), 4);
  // At 500 ps the check judges the figures and fails, and its 24 takes the place of the stage's 4.
  EXPECT_EQ(Orvo_Calib_Process(handle_.get(), checker.input.get()), 24);
  // At 250 ps the figures aren't judged, so the check passes and the stage's 4 comes through.
  checker.input->uiTofBinSize = 250;
  EXPECT_EQ(Orvo_Calib_Process(handle_.get(), checker.input.get()), 4);

  // All frames empty: the temporal figures are 0, the plane is the origin
  // plane, and the absolute depth has no window pixel (5).
  Capture empty(depth_test::flat_scene(0.0), 10, depth_test::capture_at(60));
  EXPECT_EQ(Orvo_Depth_Check(handle_.get(), empty.input.get()), 5);
  EXPECT_EQ(depth_test::entry(handle_, 1).Plan_Precision, 0.0f);
  // The zero figures pass the acceptance check, so the stage's 5 is what the caller gets.
  EXPECT_EQ(Orvo_Calib_Process(handle_.get(), empty.input.get()), 5);
}

TEST_F(DepthDriverTest, HeaderSizeOtherThanTheDepthSizeFailsEveryMeasurement) {
  Capture capture(depth_test::flat_scene(600.0), 10, depth_test::capture_at(60));
  // Frames are taken at the header's size, while the measurements expect the size init read from
  // slot 1. Making the two disagree fails the size check in each of the three.
  capture.input->uiWidth = 39;  // slot 1 says 40
  // A marker from an imagined earlier run. That it has turned to zero below shows that the stage
  // clears the entry before measuring, so a failed run can't be taken for old results.
  record().tDepth_check_result[1].Absolute_depth = 99.0f;
  orvo_test::LogCapture log;
  // The steps fail in turn with 3, 4 and 5, and the last one stands.
  EXPECT_EQ(Orvo_Depth_Check(handle_.get(), capture.input.get()), 5);
  const Orvo_Calib_DepthCheckResult zero{};
  EXPECT_EQ(std::memcmp(&depth_test::entry(handle_, 1), &zero, sizeof zero), 0);
  EXPECT_EQ(log.count("Orvo_Depth_Check: input img size ERROR, please check input image!!!\n"), 3);
}

// With the CDMA flag set on every slot no frame is selected. The plane and absolute measurements
// normally take the first selected frame; here they must receive an empty image and report it
// instead of reading from an empty list.
TEST_F(DepthDriverTest, NoSelectedFrameTouchesNoFirstFrame) {
  Capture capture(depth_test::flat_scene(600.0), 10, depth_test::capture_at(60));
  for (int s = 0; s < 10; ++s) capture.input->stTofImage[s].bCdmaOn = 1;
  orvo_test::LogCapture log;
  EXPECT_EQ(Orvo_Depth_Check(handle_.get(), capture.input.get()), 5);
  // The order shows the path through the stage: frame count, temporal, plane, absolute. Each
  // measurement logs its own reason first and the stage's line follows; the codes run 2, 3, 4, 5.
  EXPECT_EQ(log.messages(6),
            (std::vector<std::string>{
                "Orvo_Depth_Check: depth data not enough, i(5).\n",
                "Orvo_Depth_Check: input depth_mean error.\n",
                "Orvo_Depth_Check: qv_orvo_dualframe_precision check Error, please check it.\n",
                "Orvo_Depth_Check: input img.data is NULL, please check input image!!!\n",
                "Orvo_Depth_Check: qv_orvo_plan_precision Error, please check it.\n",
                "Orvo_Depth_Check: input img.data is NULL, please check input image!!!\n",
                "Orvo_Depth_Check: qv_orvo_absolute_depth Error, please check it.\n"}));
}

TEST_F(DepthDriverTest, BinIndexFollowsTheBinSize) {
  const struct {
    uint32_t bin_size;
    uint8_t before, after;
  } cases[] = {{250, 1, 0}, {500, 0, 1}};
  for (const auto& c : cases) {
    Capture capture(depth_test::flat_scene(600.0), 10, depth_test::capture_at(60, c.bin_size));
    // Starts from the opposite index, so a call that failed to write the field would be noticed.
    record().uBinIndex = c.before;
    EXPECT_EQ(Orvo_Depth_Check(handle_.get(), capture.input.get()), 0);
    EXPECT_EQ(record().uBinIndex, c.after) << c.bin_size;
  }
}

// A bin size the module does not have would keep the bin index of an earlier
// call, and the figures would be judged (or not) by that stale size: refused
// before anything is measured or judged.
TEST_F(DepthDriverTest, BinSizeOtherThan250Or500IsRefused) {
  // Nothing set, a value between the two valid sizes, and the largest 32-bit value. The last must
  // also be printed as unsigned in the message, not as -1.
  for (const uint32_t bin_size : {0u, 300u, 4294967295u}) {
    Capture capture(depth_test::flat_scene(600.0), 10, depth_test::capture_at(60, bin_size));
    record().uBinIndex = 0;
    // A marker that has to survive: the refusal comes before the entry is cleared.
    record().tDepth_check_result[1].Absolute_depth = 99.0f;
    orvo_test::LogCapture log;
    EXPECT_EQ(Orvo_Depth_Check(handle_.get(), capture.input.get()), -1) << bin_size;
    EXPECT_EQ(log.messages(6), (std::vector<std::string>{
                                   "Orvo_Depth_Check: uiTofBinSize " + std::to_string(bin_size) +
                                   " is neither 250 nor 500, please check it.\n"}));
    EXPECT_EQ(record().uBinIndex, 0);
    EXPECT_EQ(depth_test::entry(handle_, 1).Absolute_depth, 99.0f) << "nothing measured";
  }
  // Through the processing call, a module failing every threshold: after a
  // 250 ps run (no judging) a zeroed bin size no longer passes with 0.
  Capture checker(depth_test::flat_scene(600.0), 10, depth_test::capture_at(60, 250));
  for (int i = 0; i < 30; ++i)
    for (int k = 0; k < 40; ++k) checker.series.at(0, i, k) = (i + k) % 2 ? 650 : 550;
  checker.input->uiTofBinSize = 500;
  // Shows that this capture does fail when judged at 500 ps, so the -1 at the end is a refusal and
  // not a good result.
  EXPECT_EQ(Orvo_Calib_Process(handle_.get(), checker.input.get()), 24);
  checker.input->uiTofBinSize = 250;
  // Run for its side effect, leaving the bin index at 0 for 250 ps; its return value doesn't
  // matter here. The zero bin size that follows would otherwise be judged under that index.
  Orvo_Calib_Process(handle_.get(), checker.input.get());
  checker.input->uiTofBinSize = 0;
  EXPECT_EQ(Orvo_Calib_Process(handle_.get(), checker.input.get()), -1);
}

// Counts outside the record: -1 before any frame is read, and the processing
// call stops before the acceptance check.
TEST_F(DepthDriverTest, SlotCountsOutsideTheRecordAreRejected) {
  const struct {
    const char* name;
    int image_num;
    int slot;
    int frame_num;
    std::string message;
  } cases[] = {
      {"651 images", 651, -1, 0, "Orvo_Depth_Check: image num(651) out of range [0, 650], please check it.\n"},
      {"-1 images", -1, -1, 0, "Orvo_Depth_Check: image num(-1) out of range [0, 650], please check it.\n"},
      {"5 frames", 10, 2, 5, "Orvo_Depth_Check: frame num(5) of image i(2) out of range [0, 4], please check it.\n"},
      {"-1 frames", 10, 9, -1, "Orvo_Depth_Check: frame num(-1) of image i(9) out of range [0, 4], please check it.\n"},
  };
  for (const auto& c : cases) {
    Capture capture(depth_test::flat_scene(600.0), 10, depth_test::capture_at(60));
    capture.input->iImageNum = c.image_num;
    // Slot -1 in the table means that the frame counts stay as they are and the image count is at
    // fault.
    if (c.slot >= 0) capture.input->stTofImage[c.slot].iFrameNum = c.frame_num;
    orvo_test::LogCapture log;
    EXPECT_EQ(Orvo_Calib_Process(handle_.get(), capture.input.get()), -1) << c.name;
    EXPECT_EQ(log.count(c.message), 1) << c.name;
    EXPECT_EQ(log.count(kQuit), 1) << c.name;
    EXPECT_FALSE(check_ran(log)) << c.name;
    EXPECT_EQ(log.count("Orvo_Depth_Check: Multi_depth_cdma_off_100mHZ freq_num = 0.\n"), 0);
  }
}

TEST_F(DepthDriverTest, MissingPointersFail) {
  // Only one pointer is null in each pass, so both have to be checked. The exact list of messages
  // shows that nothing else is attempted.
  Capture capture(depth_test::flat_scene(600.0), 10);
  for (int missing = 0; missing < 2; ++missing) {
    orvo_test::LogCapture log;
    EXPECT_EQ(Orvo_Depth_Check(missing == 0 ? nullptr : handle_.get(),
                               missing == 1 ? nullptr : capture.input.get()),
              -1);
    EXPECT_EQ(log.messages(6), std::vector<std::string>{"Orvo_Depth_Check: input ptr nullt!\n"});
  }
}

TEST(DepthDriver, FailedInitIsRetriedOnceAndStopsTheCall) {
  depth_test::ScratchDir dir;
  // The third value is the window ratio, set just over the limit of 1.0 so that init fails the
  // same way on each attempt.
  const std::string settings =
      depth_test::write_settings(dir.path(), {{"Depth_Check_parameter", "\"{10,10,1.0001,10.0}\""}});
  HandlePtr handle = depth_test::make_handle(settings);
  ASSERT_TRUE(handle);
  Capture capture(depth_test::flat_scene(600.0), 10, depth_test::capture_at(60));
  orvo_test::LogCapture log;
  EXPECT_EQ(Orvo_Calib_Process(handle.get(), capture.input.get()), -1);
  // Two lines from init stand for the first attempt and its single retry; the stage's own message
  // follows once, after both have failed.
  EXPECT_EQ(log.count("qv_orvo_test::init depthanalyparams.ROIRatio Error, please check.\n"), 2);
  EXPECT_EQ(log.count("Orvo_Depth_Check: qv_orvo_test Error, please check it.\n"), 1);
  EXPECT_EQ(log.count(kQuit), 1);
  EXPECT_FALSE(check_ran(log));
  // Still the value from creation. The capture has a bin size of 500, so a stage that had gone on
  // past init would have made it 1.
  EXPECT_EQ(handle->pstOutputParams[0].uBinIndex, 0);  // nothing was measured or set
}

TEST(DepthDriver, SingleConfiguredDistanceMatchesOnlyItself) {
  depth_test::ScratchDir dir;
  const std::string settings =
      depth_test::write_settings(dir.path(), {{"Depth_Check_Distance", "\"{60}\""}});
  HandlePtr handle = depth_test::make_handle(settings);
  ASSERT_TRUE(handle);
  Capture at60(depth_test::flat_scene(600.0), 10, depth_test::capture_at(60));
  EXPECT_EQ(Orvo_Depth_Check(handle.get(), at60.input.get()), 0);
  // The index is the position in the configured list, not a fixed number per distance: 60 cm is
  // index 1 with the default settings, but 0 when it is the only one listed.
  EXPECT_EQ(handle->pstOutputParams[0].uDistance, 0);
  Capture at5(depth_test::flat_scene(50.0), 10, depth_test::capture_at(5));
  // 5 cm works with the default settings but isn't in this list, so the call ends without a match.
  EXPECT_EQ(Orvo_Depth_Check(handle.get(), at5.input.get()), -1);
}

}  // namespace
