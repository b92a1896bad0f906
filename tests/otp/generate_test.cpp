// OTP generation through the caller's descriptor: the Pack operations and
// Orvo_Calib_GenerateOTPBuffer for each stage, their messages, and the
// failures that must leave the caller's buffers and sizes untouched.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/log_capture.h"
#include "otp/otp_fixtures.h"

namespace {

using namespace otp_test;
using Messages = std::vector<std::string>;

// Picks out the messages logged under one function, in order. Records hold the name as it stands
// in the log prefix, so the wanted name goes through prefix_name first. The Pack and Package names
// still differ after the cut to 24 characters: "Orvo_Calib_PackCameraPar" against
// "Orvo_Calib_PackageCamera".
Messages messages_of(const orvo_test::LogCapture& log, const std::string& function) {
  Messages out;
  for (const auto& r : log.records())
    if (r.function == prefix_name(function)) out.push_back(r.message);
  return out;
}

// Holds a handle with one filled camera record, a zeroed summary and caller buffers filled with
// 0xEE. Tests change the record, the mode or the descriptor, call generate(), and then look at
// what was written and what kept its fill.
class Generate : public ::testing::Test {
 protected:
  void SetUp() override { create(default_settings()); }

  // Can be called again in a test to start over with other settings: it replaces the handle and
  // the summary and refills the buffers. A failed ASSERT in here leaves this function only, not
  // the test that called it.
  void create(const std::string& settings) {
    handle_ = make_handle(settings);
    ASSERT_TRUE(handle_);
    fill_camera_record(record());
    summary_ = std::make_unique<Orvo_Calib_ParamOutput>();
    // Clears the padding bytes too, which summary_is_zero() relies on because it compares raw
    // bytes.
    std::memset(summary_.get(), 0, sizeof *summary_);
    dual_.assign(228, 0xEE);
    offset_.assign(29069, 0xEE);
    // The pointers and sizes are taken after assign(), which may move the vectors' storage.
    out_.uiDepthBufSize = static_cast<uint32_t>(dual_.size());
    out_.pDepthBuffer = dual_.data();
    out_.uiOffsetBufSize = static_cast<uint32_t>(offset_.size());
    out_.pOffsetBuffer = offset_.data();
  }

  // Looks the record up through the handle on each call, so it stays right after create() has
  // replaced the handle.
  Orvo_Calib_OutputParams& record() { return handle_->pstOutputParams[0]; }
  // Selects the stage that generation works on: 1 is the camera stage, 2 crosstalk and 3 the depth
  // check. The default settings leave it at 1, as the first test's log shows.
  void set_mode(int m) { handle_->pSetting->m_orvo_offset_calib = m; }

  // Standard output is captured because packing the offset image prints its pass flag there.
  // stdout_ is replaced on each call and so holds the output of the last one only.
  int generate() {
    ::testing::internal::CaptureStdout();
    const int status = Orvo_Calib_GenerateOTPBuffer(handle_.get(), summary_.get(), &out_);
    stdout_ = ::testing::internal::GetCapturedStdout();
    return status;
  }

  bool summary_is_zero() const {
    const auto* bytes = reinterpret_cast<const uint8_t*>(summary_.get());
    for (size_t i = 0; i < sizeof *summary_; ++i)
      if (bytes[i] != 0) return false;
    return true;
  }

  HandlePtr handle_;
  std::unique_ptr<Orvo_Calib_ParamOutput> summary_;
  std::vector<uint8_t> dual_, offset_;
  // Holds plain pointers into dual_ and offset_. A test that resizes one of them must set the
  // pointer and size here again.
  Orvo_Calib_Output out_{};
  std::string stdout_;
};

TEST_F(Generate, StereoResultsGiveTheSummaryAndTheCheckedDualImage) {
  dual_.assign(300, 0xEE);  // a larger caller buffer receives the work buffer size
  out_.pDepthBuffer = dual_.data();
  // The size field works both ways: on input it is the caller's capacity, 300, and on success it
  // becomes the number of bytes copied, 228.
  out_.uiDepthBufSize = 300;
  record().uVersion = 5;
  orvo_test::LogCapture log;
  ASSERT_EQ(generate(), 0);

  EXPECT_EQ(out_.uiDepthBufSize, 228u);
  EXPECT_EQ(record().uPassFlag, 1) << "the camera check passed";
  // The expected flag is 1 because generation's own camera check sets it in the record before the
  // image is packed.
  const std::vector<uint8_t> expected = expected_dual_image(record(), 1, 1, 40, 30);
  EXPECT_EQ(first_difference(dual_.data(), expected.data(), 228), -1);
  for (size_t i = 228; i < 300; ++i) ASSERT_EQ(dual_[i], 0xEE) << i;
  EXPECT_EQ(DoCheckSum(reinterpret_cast<char*>(dual_.data()), 228), 0);
  // The camera stage leaves the offset buffer and its size alone.
  EXPECT_EQ(offset_, std::vector<uint8_t>(29069, 0xEE));
  EXPECT_EQ(out_.uiOffsetBufSize, 29069u);

  EXPECT_EQ(summary_->uVersion, 5);
  // Four values for camera 0, then four for camera 1. They are compared for exact equality, as the
  // summary holds plain copies of the record's floats.
  const float intrinsic[8] = {163.25f, 162.75f, 121.5f, 89.25f, 214.5f, 213.75f, 118.75f, 91.5f};
  const float extrinsic[6] = {0.0101f, -0.0199f, 0.0052f, 16.5f, -23.25f, 0.75f};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(summary_->stIntrinsicParamDC[i], intrinsic[i]) << i;
  for (int i = 0; i < 6; ++i) EXPECT_EQ(summary_->stExtrinsicParamDC[i], extrinsic[i]) << i;

  const Messages generate_log = messages_of(log, "Orvo_Calib_GenerateOTPBuffer");
  // One line for the mode, eight intrinsics, six extrinsics and the closing success line: 1 + 8 +
  // 6 + 1 = 16.
  ASSERT_EQ(generate_log.size(), 16u);
  // The text says Orvo_Calib_CheckParams although the message is logged under
  // Orvo_Calib_GenerateOTPBuffer.
  EXPECT_EQ(generate_log[0], "Orvo_Calib_CheckParams:pDepthCalib->pSetting->m_orvo_offset_calib == 1\n");
  EXPECT_EQ(generate_log[1], "paramOutPut_stIntrinsicParamDC[0]: 163.250000 \n");
  EXPECT_EQ(generate_log[8], "paramOutPut_stIntrinsicParamDC[7]: 91.500000 \n");
  EXPECT_EQ(generate_log[9], "paramOutPut_stExtrinsicParamDC[0]: 0.010100 \n");
  EXPECT_EQ(generate_log[14], "paramOutPut_stExtrinsicParamDC[5]: 0.750000 \n");
  EXPECT_EQ(generate_log[15], "Orvo_Calib_CheckParams:SUCCESS\n");
  EXPECT_EQ(messages_of(log, "Orvo_Calib_PackCameraParams"),
            (Messages{"Orvo_Calib_PackCameraParams enter function done !\n",
                      "Orvo_Calib_PackCameraParams: pstOutput is OK!\n",
                      "Orvo_Calib_PackCameraParams: output Depth buffer size[300] , Depth buffer size [228] in need!\n",
                      "Orvo_Calib_PackCameraParams: output Depth buffer ptr is ok\n",
                      "Orvo_Calib_PackCameraParams: Orvo_Calib_PackageCameraParams 228 Success!\n"}));
  // The camera check has to come before packing, or the image would carry the flag from before the
  // check.
  EXPECT_LT(log.find("Orvo_Calib_CheckCameraParams:Camera params check success ,distortion correction!\n"),
            log.find("Orvo_Calib_PackCameraParams enter function done !\n"));
  EXPECT_EQ(stdout_, "");
}

TEST_F(Generate, FailingCameraCheckReturnsItsCodeAndPacksNothing) {
  record().stIntrinsic[0].fIntrinsic[2] = 127.5f;  // RGB cx 7.5 px from its standard
  orvo_test::LogCapture log;
  // The camera check's own code is returned as it is, not turned into -1.
  EXPECT_EQ(generate(), 17);
  EXPECT_EQ(dual_, std::vector<uint8_t>(228, 0xEE));
  EXPECT_EQ(out_.uiDepthBufSize, 228u);
  EXPECT_EQ(record().uPassFlag, 0);
  EXPECT_EQ(summary_->stIntrinsicParamDC[2], 127.5f) << "the summary is filled before the check";
  EXPECT_EQ(log.messages().back(), "Orvo_Calib_CheckParams:Check Camera Params Error!\n");
  EXPECT_EQ(log.records().back().function, prefix_name("Orvo_Calib_GenerateOTPBuffer"));
  EXPECT_EQ(log.records().back().priority, 6);
  // Not even the entry message of the Pack operation appears, so generation stopped before calling
  // it.
  EXPECT_TRUE(messages_of(log, "Orvo_Calib_PackCameraParams").empty());
}

TEST_F(Generate, CrosstalkResultsGiveTheSummaryEntryAndTheOffsetImage) {
  set_mode(2);
  record().uBinIndex = 1;
  // Both entries are filled, with different values, so that taking the one not chosen by uBinIndex
  // would show.
  fill_crosstalk(record().stCrosstalk[1], 2.75f);
  fill_crosstalk(record().stCrosstalk[0], 8.0f);
  orvo_test::LogCapture log;
  ASSERT_EQ(generate(), 0);

  EXPECT_EQ(std::memcmp(&summary_->stCrosstalk[1], &record().stCrosstalk[1],
                        sizeof(Orvo_Calib_CrosstalkResult)),
            0);
  // Entry 0 of the summary must stay zero although record 0 holds data for that bin.
  const auto* entry0 = reinterpret_cast<const uint8_t*>(&summary_->stCrosstalk[0]);
  EXPECT_EQ(std::vector<uint8_t>(entry0, entry0 + sizeof(Orvo_Calib_CrosstalkResult)),
            std::vector<uint8_t>(sizeof(Orvo_Calib_CrosstalkResult), 0));
  EXPECT_EQ(out_.uiOffsetBufSize, 29069u);
  const std::vector<uint8_t> block = expected_crosstalk_block(record().stCrosstalk[1]);
  // Block 1 starts at 1 + 14534 = 14535, after the pass flag and the block of bin 0.
  EXPECT_EQ(first_difference(&offset_[14535], block.data(), block.size()), -1);
  // Only the 500 ps block was packed on this handle.
  EXPECT_EQ(stdout_, "uiPassFlag=0x0\n");
  // The flag stays 0 until both bins have been packed on the same handle.
  EXPECT_EQ(offset_[0], 0);
  EXPECT_EQ(dual_, std::vector<uint8_t>(228, 0xEE));

  EXPECT_EQ(messages_of(log, "Orvo_Offset_PackCameraParams"),
            (Messages{"Orvo_Offset_PackCameraParams enter function done !\n",
                      "Orvo_Offset_PackCameraParams: pstOutput is OK!\n",
                      "Orvo_Offset_PackCameraParams: output Offset buffer size[29069] , Offset buffer size [29069] in need!\n",
                      "Orvo_Offset_PackCameraParams: output Offset buffer ptr is ok\n",
                      "Orvo_Offset_PackCameraParams: memcpy begin\n",
                      "Orvo_Offset_PackCameraParams: memcpy end\n"}));
  // Unlike the camera stage, the crosstalk stage logs no summary values.
  EXPECT_EQ(messages_of(log, "Orvo_Calib_GenerateOTPBuffer"),
            (Messages{"Orvo_Calib_CheckParams:SUCCESS\n"}));
}

// A crosstalk call with no image slot returns 0 but runs no stage: record 0
// holds nothing of it, so generation refuses until a stage runs again.
TEST_F(Generate, CrosstalkCallWithoutImagesLeavesNothingToPack) {
  record().uBinIndex = 0;
  // The record holds usable data, so the refusal below comes from the empty call and not from
  // missing results.
  fill_crosstalk(record().stCrosstalk[0], 2.75f);
  const orvo_test::InputPtr input = orvo_test::make_input(default_settings());
  input->uiCalibMode = ORVO_CALIB_CROSSTALK;
  input->iImageNum = 0;
  // The call itself succeeds; that no stage ran only shows when generation is tried.
  ASSERT_EQ(Orvo_Calib_Process(handle_.get(), input.get()), 0);

  orvo_test::LogCapture log;
  EXPECT_EQ(generate(), -1);
  EXPECT_EQ(messages_of(log, "Orvo_Calib_GenerateOTPBuffer"),
            (Messages{"Orvo_Calib_CheckParams:the last crosstalk call ran no stage (image input "
                      "num 0), nothing to pack!\n"}));
  EXPECT_EQ(log.records().back().priority, 6);
  EXPECT_EQ(offset_, std::vector<uint8_t>(29069, 0xEE));
  EXPECT_EQ(out_.uiOffsetBufSize, 29069u);
  // The refusal comes before the summary is filled.
  EXPECT_TRUE(summary_is_zero());
  EXPECT_EQ(stdout_, "");
  EXPECT_EQ(handle_->pSetting->m_packedBinMask, 0) << "no bin set";

  // A crosstalk stage that runs (here on one slot of garbage, which it
  // rejects) ends the refusal: what record 0 then holds is the stage's.
  input->iImageNum = 1;
  // The status is ignored on purpose: the stage rejects the garbage image, and what matters is
  // that it ran.
  Orvo_Calib_Process(handle_.get(), input.get());
  EXPECT_EQ(generate(), 0);
  EXPECT_EQ(stdout_, "uiPassFlag=0x0\n");
}

// Results a caller kept from an earlier calibration and put into the records
// itself pack in a handle whose settings start in crosstalk mode.
TEST_F(Generate, CallerFilledCrosstalkRecordsPackInAHandleCreatedInCrosstalkMode) {
  // The mode comes from the settings here and not from set_mode(), and no Orvo_Calib_Process call
  // comes before generation.
  create(settings_variant("crosstalk_mode", {{"Orvo_Offset_Calib", "2"}}));
  // One generation per bin. The first packs block 0 and the second adds block 1 to the same image.
  for (uint8_t b = 0; b < 2; ++b) {
    record().uBinIndex = b;
    fill_crosstalk(record().stCrosstalk[b], 1.5f + b);
    ASSERT_EQ(generate(), 0);
  }
  // This is the output of the second call, by which time both bins are packed and the flag turns
  // to 1.
  EXPECT_EQ(stdout_, "uiPassFlag=0x1\n");
  EXPECT_EQ(offset_[0], 1);
  // Block 0 was packed in the first pass and has to survive the second one, which packs bin 1.
  const std::vector<uint8_t> block0 = expected_crosstalk_block(record().stCrosstalk[0]);
  EXPECT_EQ(first_difference(&offset_[1], block0.data(), block0.size()), -1);
}

TEST_F(Generate, DepthCheckOnlyCopiesTheFiguresOfItsDistanceIndex) {
  set_mode(3);
  // In this mode uDistance is used as an index into tDepth_check_result.
  record().uDistance = 1;
  record().tDepth_check_result[0] = {1, 2, 3, 4, 5, 6};
  record().tDepth_check_result[1] = {0.5f, 1.5f, 2.5f, 3.5f, 598.25f, 0.75f};
  // Patterns in the two work buffers would reveal a packing step that wrote to them without
  // copying the result out.
  std::memset(handle_->pDualOffsetBuffer, 0x11, handle_->uiDualBufferSize);
  std::memset(handle_->pCrosstalkBuffer, 0x22, handle_->uiCrosstalkBufferSize);
  orvo_test::LogCapture log;
  ASSERT_EQ(generate(), 0);

  // 24 bytes are the six 4-byte figures of one distance.
  EXPECT_EQ(std::memcmp(&summary_->tDepth_check_result[1], &record().tDepth_check_result[1], 24), 0);
  // The entry of the other distance stays zero, though the record holds figures for it.
  EXPECT_EQ(summary_->tDepth_check_result[0].Absolute_depth, 0.0f);
  EXPECT_EQ(summary_->stIntrinsicParamDC[0], 0.0f);
  EXPECT_EQ(dual_, std::vector<uint8_t>(228, 0xEE));
  EXPECT_EQ(offset_, std::vector<uint8_t>(29069, 0xEE));
  EXPECT_EQ(out_.uiDepthBufSize, 228u);
  EXPECT_EQ(out_.uiOffsetBufSize, 29069u);
  EXPECT_EQ(std::vector<uint8_t>(handle_->pDualOffsetBuffer, handle_->pDualOffsetBuffer + 228),
            std::vector<uint8_t>(228, 0x11));
  EXPECT_EQ(std::vector<uint8_t>(handle_->pCrosstalkBuffer, handle_->pCrosstalkBuffer + 29069),
            std::vector<uint8_t>(29069, 0x22));
  EXPECT_EQ(log.messages(), (Messages{"Orvo_Calib_CheckParams:SUCCESS\n"}));
}

TEST_F(Generate, AnyOtherModeOnlyReportsSuccess) {
  // Values on both sides of the three stages, a negative one included, are no error: generation
  // returns 0 and touches neither the summary nor the buffers.
  for (int mode : {0, 4, 7, -1}) {
    set_mode(mode);
    orvo_test::LogCapture log;
    EXPECT_EQ(generate(), 0) << mode;
    EXPECT_EQ(log.messages(), (Messages{"Orvo_Calib_CheckParams:SUCCESS\n"}));
  }
  EXPECT_TRUE(summary_is_zero());
  EXPECT_EQ(dual_, std::vector<uint8_t>(228, 0xEE));
  EXPECT_EQ(offset_, std::vector<uint8_t>(29069, 0xEE));
}

TEST_F(Generate, IndicesOutsideZeroAndOneAreRefusedBeforeAnyCopy) {
  set_mode(2);
  // 2 is the first value past the two crosstalk entries; using it as an index would read beyond
  // the array.
  record().uBinIndex = 2;
  {
    orvo_test::LogCapture log;
    EXPECT_EQ(generate(), -1);
    EXPECT_EQ(log.messages(), (Messages{"Orvo_Calib_CheckParams:bin index[2] is neither 0 nor 1!\n"}));
  }
  set_mode(3);
  record().uDistance = 30;  // a board distance, not a depth-check index
  {
    orvo_test::LogCapture log;
    EXPECT_EQ(generate(), -1);
    EXPECT_EQ(log.messages(),
              (Messages{"Orvo_Calib_CheckParams:depth check distance index[30] is neither 0 nor 1!\n"}));
  }
  // Both refusals happen before the copy into the summary.
  EXPECT_TRUE(summary_is_zero());
  EXPECT_EQ(offset_, std::vector<uint8_t>(29069, 0xEE));
  EXPECT_EQ(out_.uiOffsetBufSize, 29069u);
}

TEST_F(Generate, NullArgumentsAreRefused) {
  orvo_test::LogCapture log;
  EXPECT_EQ(Orvo_Calib_GenerateOTPBuffer(nullptr, summary_.get(), &out_), -1);
  EXPECT_EQ(Orvo_Calib_GenerateOTPBuffer(handle_.get(), nullptr, &out_), -1);
  EXPECT_EQ(Orvo_Calib_GenerateOTPBuffer(handle_.get(), summary_.get(), nullptr), -1);
  // One message for each of the three null arguments.
  EXPECT_EQ(log.count("Orvo_Calib_CheckParams:input params null!\n"), 3);
  EXPECT_EQ(log.records()[0].function, prefix_name("Orvo_Calib_GenerateOTPBuffer"));
  EXPECT_EQ(log.records()[0].priority, 6);
  log.clear();

  EXPECT_EQ(Orvo_Calib_PackCameraParams(nullptr, &out_), -1);
  EXPECT_EQ(Orvo_Calib_PackCameraParams(handle_.get(), nullptr), -1);
  EXPECT_EQ(Orvo_Offset_PackCameraParams(nullptr, &out_), -1);
  EXPECT_EQ(Orvo_Offset_PackCameraParams(handle_.get(), nullptr), -1);
  // The entry message is logged before the pointers are tested, so each refused call leaves two
  // lines.
  EXPECT_EQ(log.messages(),
            (Messages{"Orvo_Calib_PackCameraParams enter function done !\n",
                      "Orvo_Calib_PackCameraParams error:input ptr == NULL\n",
                      "Orvo_Calib_PackCameraParams enter function done !\n",
                      "Orvo_Calib_PackCameraParams error:input ptr == NULL\n",
                      "Orvo_Offset_PackCameraParams enter function done !\n",
                      "Orvo_Offset_PackCameraParams error:input ptr == NULL\n",
                      "Orvo_Offset_PackCameraParams enter function done !\n",
                      "Orvo_Offset_PackCameraParams error:input ptr == NULL\n"}));
  EXPECT_TRUE(summary_is_zero());
}

// The last message of each failing Pack call, with the caller's buffer and
// size left as they were.
TEST_F(Generate, PackFailuresLeaveTheCallersBufferAndSizeUntouched) {
  // Valid crosstalk data and a valid bin index, so that each offset case fails for its own reason
  // alone.
  fill_crosstalk(record().stCrosstalk[0], 1.0f);
  record().uBinIndex = 0;
  // Each case breaks one thing with spoil, runs the Pack call that offset selects, and puts things
  // back with mend.
  struct Case {
    const char* what;
    bool offset;
    std::function<void()> spoil;
    std::function<void()> mend;
    const char* message;
  };
  // The work buffers belong to the handle. Their addresses are kept so that mend can put them back
  // before the handle is used again or released.
  uint8_t* dual_work = handle_->pDualOffsetBuffer;
  uint8_t* offset_work = handle_->pCrosstalkBuffer;
  // The two cases with a short buffer need no mend, because the loop resets both sizes at the
  // start of each pass.
  const Case cases[] = {
      {"dual buffer one byte short", false, [&] { out_.uiDepthBufSize = 227; }, [] {},
       "Orvo_Calib_PackCameraParams error:output Depth buffer size[227] < Depth buffer size [228] in need!\n"},
      {"no dual work buffer", false, [&] { handle_->pDualOffsetBuffer = nullptr; },
       [&] { handle_->pDualOffsetBuffer = dual_work; },
       "Orvo_Calib_PackCameraParams error:output Depth buffer ptr == NULL\n"},
      {"no dual destination", false, [&] { out_.pDepthBuffer = nullptr; },
       [&] { out_.pDepthBuffer = dual_.data(); },
       "Orvo_Calib_PackCameraParams error:pstOutput->pDepthBuffer == NULL\n"},
      {"package refused", false, [&] { handle_->pSetting->m_boardDistanceNum = 0; },
       [&] { handle_->pSetting->m_boardDistanceNum = 1; },
       "Orvo_Calib_PackageCameraParams error: Error Code[-1]!\n"},
      {"offset buffer one byte short", true, [&] { out_.uiOffsetBufSize = 29068; }, [] {},
       "Orvo_Offset_PackCameraParams error:output Offset buffer size[29068] < Offset buffer size [29069] in need!\n"},
      {"no offset work buffer", true, [&] { handle_->pCrosstalkBuffer = nullptr; },
       [&] { handle_->pCrosstalkBuffer = offset_work; },
       "Orvo_Offset_PackCameraParams error:output Offset buffer ptr == NULL\n"},
      {"no offset destination", true, [&] { out_.pOffsetBuffer = nullptr; },
       [&] { out_.pOffsetBuffer = offset_.data(); },
       "Orvo_Offset_PackCameraParams error:pstOutput->pOffsetBuffer == NULL\n"},
      {"offset package refused", true, [&] { record().uBinIndex = 3; },
       [&] { record().uBinIndex = 0; },
       "Orvo_Offset_PackageCameraParams error: Error Code[-1]!\n"},
  };
  for (const Case& c : cases) {
    out_.uiDepthBufSize = 228;
    out_.uiOffsetBufSize = 29069;
    c.spoil();
    // Taken after spoil, so the comparison below is with the size the call was given, such as 227,
    // and not with the default.
    const uint32_t depth_size = out_.uiDepthBufSize;
    const uint32_t offset_size = out_.uiOffsetBufSize;
    orvo_test::LogCapture log;
    ::testing::internal::CaptureStdout();
    const int status = c.offset ? Orvo_Offset_PackCameraParams(handle_.get(), &out_)
                                : Orvo_Calib_PackCameraParams(handle_.get(), &out_);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << c.what;
    // Runs before the checks, so a failing ASSERT cannot leave the handle without its work buffer.
    c.mend();
    EXPECT_EQ(status, -1) << c.what;
    ASSERT_FALSE(log.records().empty());
    // Only the last message counts; progress messages come before it, and how many depends on how
    // far the call gets.
    EXPECT_EQ(log.records().back().message, c.message) << c.what;
    EXPECT_EQ(log.records().back().priority, 6) << c.what;
    EXPECT_EQ(out_.uiDepthBufSize, depth_size) << c.what;
    EXPECT_EQ(out_.uiOffsetBufSize, offset_size) << c.what;
    EXPECT_EQ(dual_, std::vector<uint8_t>(228, 0xEE)) << c.what;
    EXPECT_EQ(offset_, std::vector<uint8_t>(29069, 0xEE)) << c.what;
  }
}

TEST_F(Generate, ShortCallerBufferFailsTheGeneration) {
  out_.uiDepthBufSize = 227;
  orvo_test::LogCapture log;
  EXPECT_EQ(generate(), -1);
  // Generation adds its own message after the one from the Pack call, so the last line names the
  // failure in general terms.
  EXPECT_EQ(log.messages().back(), "Orvo_Calib_CheckParams:Pack Camera Params Error!\n");
  EXPECT_EQ(out_.uiDepthBufSize, 227u);
  EXPECT_EQ(dual_, std::vector<uint8_t>(228, 0xEE));

  // The same check for the crosstalk stage, whose error text is identical.
  set_mode(2);
  out_.uiOffsetBufSize = 29068;
  log.clear();
  EXPECT_EQ(generate(), -1);
  EXPECT_EQ(log.messages().back(), "Orvo_Calib_CheckParams:Pack Camera Params Error!\n");
  EXPECT_EQ(out_.uiOffsetBufSize, 29068u);
  EXPECT_EQ(offset_, std::vector<uint8_t>(29069, 0xEE));
  // The pass flag is not printed when the caller's buffer is too small.
  EXPECT_EQ(stdout_, "");
}

TEST_F(Generate, WorkBuffersSmallerThanTheImagesAreRefused) {
  // Both work buffers are smaller than their images (100 < 228 and 29000 < 29069), while the
  // caller's buffers are large enough. The refusal therefore comes from the work buffers.
  create(settings_variant("small_work",
                          {{"OTP_Dual_Buffer_Size", "100"}, {"OTP_Crosstalk_Buffer_Size", "29000"}}));
  out_.uiDepthBufSize = 228;
  orvo_test::LogCapture log;
  EXPECT_EQ(Orvo_Calib_PackCameraParams(handle_.get(), &out_), -1);
  EXPECT_EQ(Orvo_Offset_PackCameraParams(handle_.get(), &out_), -1);
  // Only messages of priority 6 are compared, which leaves the progress messages out.
  EXPECT_EQ(log.messages(6),
            (Messages{"Orvo_Calib_PackCameraParams error:Depth buffer size [100] < OTP image size [228]!\n",
                      "Orvo_Offset_PackCameraParams error:Offset buffer size [29000] < OTP image size [29069]!\n"}));
  EXPECT_EQ(out_.uiDepthBufSize, 228u);
  EXPECT_EQ(out_.uiOffsetBufSize, 29069u);
  EXPECT_EQ(dual_, std::vector<uint8_t>(228, 0xEE));
  EXPECT_EQ(offset_, std::vector<uint8_t>(29069, 0xEE));
}

TEST_F(Generate, LargerWorkBufferIsCopiedWhole) {
  create(settings_variant("large_work", {{"OTP_Dual_Buffer_Size", "300"}}));
  // Marks the work buffer so that the bytes past the 228-byte image can be recognised in the
  // caller's buffer.
  std::memset(handle_->pDualOffsetBuffer, 0x5A, 300);
  dual_.assign(300, 0xEE);
  out_.pDepthBuffer = dual_.data();
  out_.uiDepthBufSize = 300;
  ASSERT_EQ(Orvo_Calib_PackCameraParams(handle_.get(), &out_), 0);
  // The size reported is that of the work buffer, 300, and not that of the image. A caller
  // therefore needs room for the whole configured work buffer.
  EXPECT_EQ(out_.uiDepthBufSize, 300u);
  // The expected flag is 0: Pack is called directly here, so no camera check has run to set it.
  const std::vector<uint8_t> expected = expected_dual_image(record(), 1, 0, 40, 30);
  EXPECT_EQ(first_difference(dual_.data(), expected.data(), 228), -1);
  // The tail comes from the work buffer (0x5A) and replaces the caller's 0xEE.
  for (size_t i = 228; i < 300; ++i) ASSERT_EQ(dual_[i], 0x5A) << i;
}

}  // namespace
