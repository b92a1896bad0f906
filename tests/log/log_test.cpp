// The log prefix, priorities and tag, and the host stand-in for the Android
// log (standard error, or the installed sink).

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "common/log_capture.h"
#include "log/orvo_log.h"

namespace {

// Rebuilds the expected prefix: "%-24.24s" cuts or pads the name to exactly 24 characters, while
// "%-4d" only sets a minimum width. With a line number of up to four digits this gives 2 + 24 + 3
// + 4 + 3 = 36 characters.
std::string prefix(const char* function, int line) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "[ %-24.24s - %-4d ] ", function, line);
  return buffer;
}

TEST(LogPrefix, CutsTheFunctionNameTo24CharactersAndPadsBothFields) {
  orvo_test::LogCapture log;
  // __LINE__ + 1 names the line right below, so the log call must stay directly under this
  // declaration.
  const int line = __LINE__ + 1;
  ORVO_LOGI("Orvo_Offset_PackCameraParams", "Orvo_Offset_PackCameraParams:done %d\n", 7);
  const int short_line = __LINE__ + 1;
  ORVO_LOGI("Fn", "no line break");
  const auto records = log.records();
  ASSERT_EQ(records.size(), 2u);
  // The 28-character name loses its last four characters. The padding term needs a line number of
  // at most four digits, since 4 - size() is unsigned and would wrap.
  EXPECT_EQ(records[0].text, "[ Orvo_Offset_PackCameraPa - " + std::to_string(line) +
                                 std::string(4 - std::to_string(line).size(), ' ') +
                                 " ] Orvo_Offset_PackCameraParams:done 7\n");
  EXPECT_EQ(records[1].text, prefix("Fn", short_line) + "no line break");
  // 2 + 24 + 3 = 29 characters, with "Fn" padded by 22 spaces.
  EXPECT_EQ(records[1].text.substr(0, 29), "[ Fn                       - ");
}

TEST(LogPrefix, PrioritiesAndTag) {
  orvo_test::LogCapture log;
  ORVO_LOGI("F", "i\n");
  ORVO_LOGW("F", "w\n");
  ORVO_LOGE("F", "e\n");
  const auto records = log.records();
  ASSERT_EQ(records.size(), 3u);
  // 4, 5 and 6 are Android's info, warning and error priorities.
  EXPECT_EQ(records[0].priority, 4);
  EXPECT_EQ(records[1].priority, 5);
  EXPECT_EQ(records[2].priority, 6);
  for (const auto& r : records) EXPECT_EQ(r.tag, "DTOF_For_Android");
}

TEST(HostLog, WritesOneLinePerRecordToStandardError) {
  ::testing::internal::CaptureStderr();
  // The three log calls must stay on consecutive lines, as the expectation uses line, line + 1 and
  // line + 2.
  const int line = __LINE__ + 1;
  ORVO_LOGI("F", "no newline");
  ORVO_LOGW("F", "warn\n");
  ORVO_LOGE("F", "err %s\n", "x");
  const std::string out = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(out, "I/DTOF_For_Android: " + prefix("F", line) + "no newline\n" +
                     "W/DTOF_For_Android: " + prefix("F", line + 1) + "warn\n" +
                     "E/DTOF_For_Android: " + prefix("F", line + 2) + "err x\n");
}

TEST(HostLog, LongMessagesArriveWhole) {
  orvo_test::LogCapture log;
  const std::string long_text(5000, 'a');
  // The closing bar would be lost if the text were cut.
  ORVO_LOGI("F", "%s|", long_text.c_str());
  ASSERT_EQ(log.records().size(), 1u);
  EXPECT_EQ(log.records()[0].message, long_text + "|");
}

TEST(HostLog, RemovingTheSinkRestoresStandardError) {
  {
    // The capture must go out of scope before standard error is captured below.
    orvo_test::LogCapture log;
    ORVO_LOGI("F", "captured\n");
    EXPECT_EQ(log.records().size(), 1u);
  }
  ::testing::internal::CaptureStderr();
  ORVO_LOGI("F", "back\n");
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("I/DTOF_For_Android: "), std::string::npos);
}

// Keep this test last: it renumbers the lines that follow.
TEST(LogPrefix, AFiveDigitLineWidensTheField) {
  // The #line directive numbers the line after it 12345, so nothing may come between it and the
  // log call.
  orvo_test::LogCapture log;
#line 12345
  ORVO_LOGI("F", "x");
  ASSERT_EQ(log.records().size(), 1u);
  EXPECT_EQ(log.records()[0].text, prefix("F", 12345) + "x");
  EXPECT_NE(log.records()[0].text.find("- 12345 ] "), std::string::npos);
}

}  // namespace
