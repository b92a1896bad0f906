// Creating and destroying handles: every failure of creation with its message
// and code, the result records' header bytes, and the release order.

#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "common/log_capture.h"
#include "common/settings_fixture.h"
#include "orvo_calib.hpp"

namespace {

using orvo_test::LogCapture;
using orvo_test::make_input;
using orvo_test::write_settings;

// One brace group per board distance, for settings with three distances. The escaped quotes belong
// to the value: without them YAML would read the leading brace as the start of a mapping instead
// of a string.
constexpr const char* kThreeThresholds =
    "\"{30,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1},{60,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1},"
    "{90,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1}\"";

TEST(Create, DefaultSettingsGiveALiveHandle) {
  auto input = make_input(orvo_test::default_settings_path());
  Orvo_Calib_Handle* handle = nullptr;
  // ASSERT rather than EXPECT, because the lines below dereference the handle and must not run
  // after a failed creation.
  ASSERT_EQ(Orvo_Calib_Create(input.get(), nullptr, &handle), 0);
  ASSERT_NE(handle, nullptr);
  EXPECT_NE(handle->pSetting, nullptr);
  // Both sizes are tied to the default settings file, so a change of the buffer sizes there has to
  // be repeated here.
  EXPECT_EQ(handle->uiDualBufferSize, 228u);
  EXPECT_EQ(handle->uiCrosstalkBufferSize, 29069u);
  EXPECT_NE(handle->pDualOffsetBuffer, nullptr);
  EXPECT_NE(handle->pCrosstalkBuffer, nullptr);
  // The work buffers start zeroed: an image copied out before all its blocks
  // are packed never carries stale heap bytes.
  for (uint32_t i = 0; i < handle->uiDualBufferSize; ++i) ASSERT_EQ(handle->pDualOffsetBuffer[i], 0) << i;
  for (uint32_t i = 0; i < handle->uiCrosstalkBufferSize; ++i) ASSERT_EQ(handle->pCrosstalkBuffer[i], 0) << i;
  const Orvo_Calib_OutputParams& r = handle->pstOutputParams[0];
  EXPECT_EQ(r.uVersion, 1);
  EXPECT_EQ(r.uDistance, 30);
  EXPECT_EQ(r.uPassFlag, 0);
  EXPECT_EQ(r.uBinIndex, 0);
  EXPECT_EQ(Orvo_Calib_Destory(handle), 0);
}

TEST(Create, BannerCarriesVersionAndBuildStamp) {
  // The capture must exist before Create runs, since the banner is expected as the very first
  // record.
  LogCapture log;
  auto input = make_input(orvo_test::default_settings_path());
  Orvo_Calib_Handle* handle = nullptr;
  ASSERT_EQ(Orvo_Calib_Create(input.get(), nullptr, &handle), 0);
  const auto first = log.records().at(0);
  EXPECT_EQ(first.priority, 4);
  // The version and the stamp are fixed texts, so a new banner needs new values here.
  EXPECT_NE(first.message.find("v2.4"), std::string::npos);
  EXPECT_NE(first.message.find("20210902 14:40"), std::string::npos);
  Orvo_Calib_Destory(handle);
}

// Settings values wider than a byte keep only their low eight bits: version 257 is stored as 257 -
// 256 = 1 and distance 300 as 300 - 256 = 44.
TEST(Create, RecordsTakeVersionAndDistanceAsBytesAndStayZeroOtherwise) {
  const std::string path = write_settings("three.yaml", {{"Board_Distance_Num", "3"},
                                                          {"Board_Distance", "\"{30,60,300}\""},
                                                          {"QV_Calib_Version", "257"},
                                                          {"Camera_Params_Threshold", kThreeThresholds}});
  // The count has to equal Board_Distance_Num, or Create refuses the input as in the
  // distance_mismatch case below.
  auto input = make_input(path, 3);
  Orvo_Calib_Handle* handle = nullptr;
  ASSERT_EQ(Orvo_Calib_Create(input.get(), nullptr, &handle), 0);
  const uint8_t expected_distance[3] = {30, 60, 44};
  for (int i = 0; i < 3; ++i) {
    const Orvo_Calib_OutputParams& r = handle->pstOutputParams[i];
    EXPECT_EQ(r.uVersion, 1) << i;
    EXPECT_EQ(r.uDistance, expected_distance[i]) << i;
    EXPECT_EQ(r.uPassFlag, 0) << i;
    const auto* bytes = reinterpret_cast<const uint8_t*>(&r);
    // Goes over the raw bytes from the fourth on, so that padding and fields not named here are
    // covered too.
    for (size_t k = 3; k < sizeof r; ++k) ASSERT_EQ(bytes[k], 0) << "record " << i << " byte " << k;
  }
  Orvo_Calib_Destory(handle);
}

// The buffer pointers aren't checked, because malloc may answer a request for 0 bytes with either
// null or a pointer.
TEST(Create, ZeroSizedWorkBuffersStillGiveALiveHandle) {
  const std::string path =
      write_settings("zero_otp.yaml", {{"OTP_Dual_Buffer_Size", "0"}, {"OTP_Crosstalk_Buffer_Size", "0"}});
  auto input = make_input(path);
  Orvo_Calib_Handle* handle = nullptr;
  ASSERT_EQ(Orvo_Calib_Create(input.get(), nullptr, &handle), 0);
  EXPECT_EQ(handle->uiDualBufferSize, 0u);
  EXPECT_EQ(handle->uiCrosstalkBufferSize, 0u);
  Orvo_Calib_Destory(handle);
}

// A file that parses but lacks the expected node is accepted, unlike the unparsable one in the
// failure table, which gives 11. The sizes and the distance are then 0, while the version is still
// 1.
TEST(Create, WithoutSettingsNodeTheRecordHasDistanceZero) {
  const std::string path = orvo_test::write_text("no_node_create.yaml", "%YAML:1.0\n---\nOther: 1\n");
  auto input = make_input(path, 1);
  Orvo_Calib_Handle* handle = nullptr;
  ASSERT_EQ(Orvo_Calib_Create(input.get(), nullptr, &handle), 0);
  EXPECT_EQ(handle->pstOutputParams[0].uVersion, 1);
  EXPECT_EQ(handle->pstOutputParams[0].uDistance, 0);
  EXPECT_EQ(handle->uiDualBufferSize, 0u);
  Orvo_Calib_Destory(handle);
}

// Each failure of creation: its code, its last message, nothing stored.
struct CreateFailure {
  const char* name;
  std::string settings_path;  // "" for an empty path
  // The number of distances the caller announces, which Create compares with the settings.
  uint8_t distance_num;
  // Passes nullptr to Create in place of the input built from the other fields.
  bool null_input;
  int code;
  // The last error logged, trailing newline included; deeper layers may log their own errors
  // before it.
  std::string message;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// CreateFailure; without it, failures would show the parameter as raw bytes.
void PrintTo(const CreateFailure& c, std::ostream* os) { *os << c.name; }

class CreateFailureTest : public ::testing::TestWithParam<CreateFailure> {};

TEST_P(CreateFailureTest, LogsAndStoresNoHandle) {
  const CreateFailure& c = GetParam();
  auto input = make_input(c.settings_path, c.distance_num);
  LogCapture log;
  // A marker that is never dereferenced. Starting from nullptr couldn't tell a handle that was
  // left alone from one that was set to null.
  Orvo_Calib_Handle* handle = reinterpret_cast<Orvo_Calib_Handle*>(0x1);
  EXPECT_EQ(Orvo_Calib_Create(c.null_input ? nullptr : input.get(), nullptr, &handle), c.code);
  EXPECT_EQ(handle, reinterpret_cast<Orvo_Calib_Handle*>(0x1));
  const auto errors = log.messages(6);
  // Stops the test before back() is called on an empty list, which would be undefined.
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(errors.back(), c.message);
  EXPECT_EQ(log.record(c.message).function, "Orvo_Calib_Create");
}

// The settings files are written while the parameters are evaluated, before a test body runs.
// Settings that can't be read or are rejected give 11, the other cases -1. The names become part
// of the test names, so they must be unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    FailureTable, CreateFailureTest,
    ::testing::Values(
        CreateFailure{"null_input", orvo_test::default_settings_path(), 1, true, -1,
                      "Orvo_Calib_Create:input params error!\n"},
        CreateFailure{"empty_path", "", 1, false, -1, "Orvo_Calib_Create:input setting file null!\n"},
        CreateFailure{"missing_file", "/nonexistent/s.yaml", 1, false, -1,
                      "Orvo_Calib_Create:input setting file [/nonexistent/s.yaml] open error!\n"},
        CreateFailure{"rejected", write_settings("rejected.yaml", {{"Board_Distance", "\"\""}}), 1, false, 11,
                      "Orvo_Calib_Create:read setting file error!\n"},
        CreateFailure{"not_file_storage", orvo_test::write_text("garbage.yaml", "%YAML:1.0\n---\n[: {\n"), 1,
                      false, 11, "Orvo_Calib_Create:read setting file error!\n"},
        CreateFailure{"distance_mismatch",
                      write_settings("three_b.yaml", {{"Board_Distance_Num", "3"},
                                                      {"Board_Distance", "\"{30,60,90}\""},
                                                      {"Camera_Params_Threshold", kThreeThresholds}}),
                      2, false, -1, "Orvo_Calib_Create:input distance(2) != distance in configure(3)!\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// Compares the whole list of errors, so it fixes both their number and their order: the parser
// first, then GetSetting, then Create. The table above looks only at the last one.
TEST(Create, RejectedSettingsAreExplainedBeforeTheCreateMessage) {
  LogCapture log;
  auto input = make_input(write_settings("rejected2.yaml", {{"Board_Distance", "\"\""}}));
  Orvo_Calib_Handle* handle = nullptr;
  EXPECT_EQ(Orvo_Calib_Create(input.get(), nullptr, &handle), 11);
  const auto errors = log.messages(6);
  EXPECT_EQ(errors, (std::vector<std::string>{"String2Vector_int: Check distance [] not set! \n",
                                               "GetSetting:Invalid input detected. Application stopping.\n",
                                               "Orvo_Calib_Create:read setting file error!\n"}));
}

TEST(Create, NullHandleAddressIsAnInputError) {
  LogCapture log;
  auto input = make_input(orvo_test::default_settings_path());
  EXPECT_EQ(Orvo_Calib_Create(input.get(), nullptr, nullptr), -1);
  EXPECT_EQ(log.messages(6), std::vector<std::string>{"Orvo_Calib_Create:input params error!\n"});
}

TEST(Create, UnterminatedSettingsPathIsReadWithinItsField) {
  auto input = make_input("");
  // Fills the field to its last byte and leaves no terminator, so a plain C string read would run
  // on into the next member.
  std::memset(input->szSettingFile, 'a', sizeof input->szSettingFile);
  // Each byte is an uppercase 'A' whatever the byte order, while the path is all lowercase. A read
  // past the field would show up as "AAAA" after the 267 expected letters.
  input->iImageNum = 0x41414141;  // the bytes right after the path
  LogCapture log;
  Orvo_Calib_Handle* handle = nullptr;
  EXPECT_EQ(Orvo_Calib_Create(input.get(), nullptr, &handle), -1);
  EXPECT_EQ(log.messages(6).back(),
            "Orvo_Calib_Create:input setting file [" + std::string(267, 'a') + "] open error!\n");
}

TEST(Destory, NullHandleLogsNothing) {
  LogCapture log;
  EXPECT_EQ(Orvo_Calib_Destory(nullptr), 0);
  // Checks the records of every priority, not just the errors.
  EXPECT_TRUE(log.records().empty());
}

TEST(Destory, ReleasesInTheDocumentedOrder) {
  auto input = make_input(orvo_test::default_settings_path());
  Orvo_Calib_Handle* handle = nullptr;
  ASSERT_EQ(Orvo_Calib_Create(input.get(), nullptr, &handle), 0);
  // Set up only after Create, so that the messages hold nothing but the release and can be
  // compared by position.
  LogCapture log;
  EXPECT_EQ(Orvo_Calib_Destory(handle), 0);
  const auto messages = log.messages();
  // These labels differ from those logged on allocation: pDualCalibBuffer here is
  // pDualOffsetBuffer there, and pCrosstalk is pCrosstalkBuffer. Making them alike breaks one of
  // the two tests.
  const std::vector<std::string> names = {"pSetting", "pDualCalibBuffer", "pCrosstalk", "pstOutputParams",
                                          "pDepthCalib"};
  // One line per name plus the closing message; as an ASSERT it also guards the indexing below.
  ASSERT_EQ(messages.size(), names.size() + 1);
  for (size_t i = 0; i < names.size(); ++i) {
    // The source line number is left open, so edits to that file don't break the test. The 0x is
    // required, so a null pointer printed as "(nil)" fails.
    const std::regex pattern(".*OrvoCalib\\.cpp,[0-9]+,free " + names[i] + " address:0x[0-9a-f]+!\n");
    EXPECT_TRUE(std::regex_match(messages[i], pattern)) << messages[i];
  }
  EXPECT_EQ(messages.back(), "Orvo_Calib_Destory: Release memory OK!\n");
  for (const auto& r : log.records()) EXPECT_EQ(r.priority, 4);
}

TEST(Create, AllocationsAreLoggedWithTheirAddresses) {
  LogCapture log;
  auto input = make_input(orvo_test::default_settings_path());
  Orvo_Calib_Handle* handle = nullptr;
  ASSERT_EQ(Orvo_Calib_Create(input.get(), nullptr, &handle), 0);
  char expected[64];
  // Formatted with the same %p from the returned handle, so the test follows the platform's way of
  // printing pointers and ties the message to this very handle.
  std::snprintf(expected, sizeof expected, "malloc pHandle address:%p!\n", static_cast<void*>(handle));
  int found = 0;
  for (const std::string& m : log.messages()) {
    // Compares only the end of each message, whatever stands before it. The length test must come
    // first: for a shorter message the unsigned subtraction would wrap and compare would throw.
    found += m.size() >= std::strlen(expected) && m.compare(m.size() - std::strlen(expected), std::string::npos, expected) == 0;
  }
  EXPECT_EQ(found, 1);
  for (const char* what : {"pSetting", "pDualOffsetBuffer", "pCrosstalkBuffer", "pstOutputParams"}) {
    // The source path is the one relative to the source folder, on every build.
    const std::regex pattern(std::string("src/api/OrvoCalib\\.cpp,[0-9]+,malloc ") + what + " address:0x[0-9a-f]+!\n");
    int n = 0;
    for (const std::string& m : log.messages()) n += std::regex_match(m, pattern);
    // Exactly one, so an allocation that is logged twice fails as well as one that isn't logged.
    EXPECT_EQ(n, 1) << what;
  }
  Orvo_Calib_Destory(handle);
}

}  // namespace
