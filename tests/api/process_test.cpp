// Dispatch of a processing call: the mode, the stage that runs, the stage
// recorded in the settings, and the messages around it.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "common/log_capture.h"
#include "common/settings_fixture.h"
#include "orvo_calib.hpp"

namespace {

using orvo_test::LogCapture;

// Checks what a processing call returns, which stage it records in the settings and which messages
// it logs. SetUp creates a fresh handle and a zeroed input record for each fixture test. The test
// fills in the mode and images, starts a LogCapture, calls Orvo_Calib_Process and compares the
// captured records. The capture has to start after SetUp, or the messages of Orvo_Calib_Create
// would join the exact lists. The last test builds its own record to probe the slot limit.
class ProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    input_ = orvo_test::make_input(orvo_test::default_settings_path());
    ASSERT_EQ(Orvo_Calib_Create(input_.get(), nullptr, &handle_), 0);
  }
  void TearDown() override { Orvo_Calib_Destory(handle_); }

  int last_stage() const { return handle_->pSetting->m_orvo_offset_calib; }

  orvo_test::InputPtr input_;
  // Starts null because gtest runs TearDown even after a fatal failure in SetUp, and Destory must
  // not be handed an indeterminate pointer.
  Orvo_Calib_Handle* handle_ = nullptr;
};

TEST_F(ProcessTest, NullArgumentsAreRejected) {
  LogCapture log;
  EXPECT_EQ(Orvo_Calib_Process(nullptr, input_.get()), -1);
  EXPECT_EQ(Orvo_Calib_Process(handle_, nullptr), -1);
  EXPECT_EQ(log.messages(6), (std::vector<std::string>(2, "Orvo_Calib_Process:input ptr nullt!\n")));
  // The total over all priorities is also 2, so a rejected call logs its error and nothing else.
  EXPECT_EQ(log.messages().size(), 2u);
}

TEST_F(ProcessTest, UnknownModeDoesNothingAndLeavesTheSettingsAlone) {
  for (uint32_t mode : {0u, 5u, 0xFFFFFFFFu}) {
    // 7 is none of the stage numbers expected in these tests (1, 2, 3), so any write by the call
    // would show. It is set again for each mode.
    handle_->pSetting->m_orvo_offset_calib = 7;
    input_->uiCalibMode = mode;
    LogCapture log;
    EXPECT_EQ(Orvo_Calib_Process(handle_, input_.get()), -1);
    EXPECT_EQ(last_stage(), 7);
    EXPECT_EQ(log.messages(), (std::vector<std::string>{"Orvo_Calib_Process:input ptr is OK!",
                                                         "Orvo_Calib_Process:Orvo offset Calib do nothing!\n",
                                                         "Orvo_Calib_Process:return = -1!\n"}));
    for (const auto& r : log.records()) EXPECT_EQ(r.priority, 4);
  }
}

TEST_F(ProcessTest, StereoFailureReturnsTheStageStatus) {
  input_->uiCalibMode = ORVO_CALIB_DUAL_STEREO;
  input_->uiWidth = 0;
  input_->uiHeight = 180;
  LogCapture log;
  const int status = Orvo_Calib_Process(handle_, input_.get());
  EXPECT_EQ(status, -1);
  // The stage is recorded although it fails, so this number tells which stage was tried, not which
  // one succeeded.
  EXPECT_EQ(last_stage(), 1);
  const auto messages = log.messages();
  // Fatal, because the indexes below would otherwise read past the end. Five records cover indexes
  // 0 to 3 plus a separate last one; back() allows the stage to log more in between.
  ASSERT_GE(messages.size(), 5u);
  EXPECT_EQ(messages[1], "Orvo_Calib_Process:Orvo dual_stereo Calib begin.......!\n");
  EXPECT_EQ(messages[2], "Orvo_Calib_Process :  image width == 0, height = 180");
  EXPECT_EQ(messages[3], "Orvo_Calib_Process:Begin to StereoCalibProcess......\n\n");
  EXPECT_EQ(messages.back(),
            "[error] Orvo_Calib_Process: Main StereoCalibProcess fail, Orvo_Calib_Process QUIT!\n");
}

TEST_F(ProcessTest, CrosstalkWithoutImagesReturnsAtOnce) {
  input_->uiCalibMode = ORVO_CALIB_CROSSTALK;
  input_->iImageNum = 0;
  LogCapture log;
  EXPECT_EQ(Orvo_Calib_Process(handle_, input_.get()), 0);
  EXPECT_EQ(last_stage(), 2);
  // The exact list also shows that this early exit logs no closing "return =" line.
  EXPECT_EQ(log.messages(), (std::vector<std::string>{
                                "Orvo_Calib_Process:input ptr is OK!",
                                "Orvo_depth_check:ORVO_CALIB_CROSSTALK Back TARSEL begin.......!\n",
                                "tarsel_crosstalk_calib:Orvo image input num is 0, quit!\n"}));
}

TEST_F(ProcessTest, CrosstalkFailureIsReported) {
  input_->uiCalibMode = ORVO_CALIB_CROSSTALK;
  input_->iImageNum = 1;  // far fewer than the fifty frames a run needs
  LogCapture log;
  EXPECT_EQ(Orvo_Calib_Process(handle_, input_.get()), -1);
  EXPECT_EQ(log.messages(6).back(), "[error] TarselXtalkCalib: TarselXtalkCalib fail, QUIT!\n");
  // Here -1 is the result of find for an absent message, not a status.
  EXPECT_EQ(log.find("Orvo_Calib_Process:return = -1!\n"), -1);
}

TEST_F(ProcessTest, DepthCheckWithoutImagesReturnsAtOnceWithoutWarnings) {
  for (uint32_t mode : {3u, 4u}) {
    // Both modes record stage 3. Without this reset the second round would find the 3 left by the
    // first and pass even if mode 4 recorded nothing.
    handle_->pSetting->m_orvo_offset_calib = 1;
    input_->uiCalibMode = mode;
    input_->iImageNum = 0;
    LogCapture log;
    EXPECT_EQ(Orvo_Calib_Process(handle_, input_.get()), 0);
    EXPECT_EQ(last_stage(), 3) << mode;
    EXPECT_EQ(log.messages(), (std::vector<std::string>{
                                  "Orvo_Calib_Process:input ptr is OK!",
                                  "Orvo_depth_check:ORVO_CALIB_DEPTH_CHECK Back TARSEL begin.......!\n",
                                  "Orvo_depth_check:Orvo image input num is 0, quit!\n"}));
  }
}

TEST_F(ProcessTest, DepthSlotsMixedWithOtherTypesWarnTwiceAndStillRunTheCheck) {
  input_->uiCalibMode = ORVO_CALIB_DEPTH_CHECK;
  input_->iImageNum = 3;
  input_->stTofImage[0].uImageType = ORVO_IMAGE_TYPE_DEPTH;
  input_->stTofImage[1].uImageType = ORVO_IMAGE_TYPE_RAW_HISTOGRAM;
  input_->stTofImage[2].uImageType = ORVO_IMAGE_TYPE_DEPTH;
  LogCapture log;
  // The status is left unchecked; only the two warnings and the fact that the check goes on matter
  // here.
  Orvo_Calib_Process(handle_, input_.get());
  EXPECT_EQ(log.messages(5), (std::vector<std::string>{
                                 "Orvo_depth_check:Orvo depth image input num 2 not right, Why????\n",
                                 "Orvo_depth_check:Orvo image input num 2 != Depth_count, Why????\n"}));
  const int begin = log.find("Orvo_depth_check:ORVO_CALIB_DEPTH_CHECK Back TARSEL begin.......!\n");
  EXPECT_GE(begin, 0);
  // A size above begin + 3 means at least three records follow the begin line: with begin at 3,
  // the size must be 7 or more, giving indexes 4 to 6.
  EXPECT_GT(static_cast<int>(log.records().size()), begin + 3);  // the depth check ran and logged
}

// The depth-slot count reads no slot beyond the record's 650, whatever the
// declared number. The record is allocated to its exact size so that the
// sanitizer build would see a read past it.
TEST(ProcessBounds, DepthSlotCountStaysInsideTheRecord) {
  auto* input = static_cast<Orvo_Calib_InputParams*>(std::calloc(1, sizeof(Orvo_Calib_InputParams)));
  ASSERT_NE(input, nullptr);
  input->uInputDistanceNum = 1;
  std::snprintf(input->szSettingFile, sizeof input->szSettingFile, "%s",
                orvo_test::default_settings_path().c_str());
  Orvo_Calib_Handle* handle = nullptr;
  ASSERT_EQ(Orvo_Calib_Create(input, nullptr, &handle), 0);
  // One past the limit, far past it, and negative.
  for (int n : {651, 100000, -5}) {
    // With every slot marked as depth, the logged count equals the number of slots examined. A
    // count of 650 thus shows that the scan reaches the last slot and stops there, while -5 must
    // give 0.
    for (auto& slot : input->stTofImage) slot.uImageType = ORVO_IMAGE_TYPE_DEPTH;
    input->uiCalibMode = ORVO_CALIB_DEPTH_CHECK;
    input->iImageNum = n;
    LogCapture log;
    Orvo_Calib_Process(handle, input);
    const int counted = n < 0 ? 0 : 650;
    EXPECT_EQ(log.count("Orvo_depth_check:Orvo depth image input num " + std::to_string(counted) +
                        " not right, Why????\n"),
              1)
        << n;
  }
  Orvo_Calib_Destory(handle);
  std::free(input);
}

}  // namespace
