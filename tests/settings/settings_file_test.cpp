// Reading a settings file: the keys and their defaults, the parsing order and
// its messages, the count checks, and the files that are rejected.

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "common/log_capture.h"
#include "common/settings_fixture.h"
#include "orvo/settings.h"
#include "orvo_calib.h"

namespace {

using orvo_test::KeyOverride;
using orvo_test::LogCapture;
using orvo_test::write_settings;
using orvo_test::write_text;
using namespace std::string_literals;

// Closing message of a load that was opened and then refused. Tests compare it as the last
// captured message, after the one that names the cause, so its text must match the library's byte
// for byte.
constexpr const char* kInvalid = "GetSetting:Invalid input detected. Application stopping.\n";

TEST(SettingsFile, DefaultFileLoadsEveryKey) {
  Settings s;
  ASSERT_EQ(GetSetting(s, orvo_test::default_settings_path()), 1);
  EXPECT_TRUE(s.m_bValidInput);
  EXPECT_EQ(s.m_boardDistanceNum, 1);
  EXPECT_EQ(s.m_vecBoardDistance, std::vector<int>{30});
  EXPECT_EQ(s.m_calibChartPattern, 1);
  // ASSERT rather than EXPECT, because the next line indexes element 0 and must not run on an
  // empty vector.
  ASSERT_EQ(s.m_vecCircleBoardInfo.size(), 1u);
  EXPECT_FLOAT_EQ(s.m_vecCircleBoardInfo[0].fSpacing, 50.0f);
  EXPECT_EQ(s.m_otpDualBufferSize, 228);
  EXPECT_EQ(s.m_otpCrosstalkBufferSize, 29069);
  EXPECT_EQ(s.m_vecCameraParams.size(), 1u);
  EXPECT_EQ(s.m_vecCameraParamsThreshold.size(), 1u);
  EXPECT_FLOAT_EQ(s.m_vecCameraParams[0].value(8), 16.2f);
  EXPECT_FLOAT_EQ(s.m_vecCameraParams[0].value(9), -23.6f);
  EXPECT_EQ(s.m_vecDepthCheckDistance, (std::vector<float>{5.0f, 60.0f}));
  // Twelve groups, not twelve numbers: each group in the file's text holds six values, and the
  // size must equal Depth_Check_Mode_Num for the load to pass.
  EXPECT_EQ(s.m_vecDepthCheckTheshold.size(), 12u);
  EXPECT_EQ(s.m_depthCheckParams.totalframenum[0], 10);
  EXPECT_FLOAT_EQ(s.m_depthCheckParams.ROIRatio, 0.5f);
  EXPECT_EQ(s.m_vecFreqData, std::vector<float>{100.0f});
  EXPECT_EQ(s.m_cecImageWidth, 40);
  EXPECT_EQ(s.m_cecImageHeight, 30);
  // The four numbers of CEC_Roi are taken in pairs as x and y, so 10,8,30,22 gives two points,
  // which is also the count that CEC_Roi_Num must state.
  EXPECT_EQ(s.m_Roi, (std::vector<cv::Point>{{10, 8}, {30, 22}}));
  EXPECT_EQ(s.m_positionCheckCenter, cv::Point(20, 15));
  EXPECT_FLOAT_EQ(s.m_fFrontAngleThreshold, 0.12f);
  EXPECT_FLOAT_EQ(s.m_fUniformityCenterBrightnessThreshold, 20.0f);
}

TEST(SettingsFile, WithoutSettingsNodeTheDefaultsHoldAndAWarningNamesTheFile) {
  const std::string path = write_text("no_node.yaml", "%YAML:1.0\n---\nOther: 5\n");
  Settings s;
  // A value other than the default, so that the 1 expected below proves that GetSetting resets the
  // caller's object instead of leaving its old contents.
  s.m_boardDistanceNum = 7;
  LogCapture log;
  ASSERT_EQ(GetSetting(s, path), 1);
  EXPECT_EQ(log.messages(), (std::vector<std::string>{"GetSetting:settings file [" + path +
                                                      "] has no \"Settings\" map, the default settings are used!\n"}));
  // Priorities are Android log levels: 5 is a warning and 6 an error. This load succeeds, so it
  // may only warn.
  EXPECT_EQ(log.records()[0].priority, 5);
  EXPECT_EQ(s.m_boardDistanceNum, 1);
  EXPECT_EQ(s.m_iDepthCheckThesholdnum, 12);
  EXPECT_EQ(s.m_calibVersion, 1);
  EXPECT_EQ(s.m_orvo_offset_calib, 1);
  EXPECT_EQ(s.m_calibChartVersion, 3);
  EXPECT_EQ(s.m_binaryMethod, 4);
  EXPECT_EQ(s.m_binaryThreshold, 5);
  EXPECT_EQ(s.m_otpDualBufferSize, 0);
  EXPECT_EQ(s.m_otpCrosstalkBufferSize, 0);
  EXPECT_FLOAT_EQ(s.m_fUniformityThreshold, 0.1f);
  EXPECT_FLOAT_EQ(s.m_fZRotateThreshold, 0.12f);
  // The lists stay empty while their counts are 1 and 12. The count checks would refuse that
  // combination, so the result of 1 shows that a load on defaults is not subject to them.
  EXPECT_TRUE(s.m_vecBoardDistance.empty());
  EXPECT_TRUE(s.m_vecCameraParams.empty());
  EXPECT_TRUE(s.m_vecDepthCheckTheshold.empty());
}

TEST(SettingsFile, DocumentsOfAnotherKindWarnThatTheDefaultsAreUsed) {
  const char* texts[] = {
      "%YAML:1.0\n---\nSetting:\n  Board_Distance_Num: 1\n",  // misspelt map name
      "%YAML:1.0\n---\nstage: stereo\nimages:\n  - rgb_0.png\n",  // a capture manifest
  };
  // Gives each text its own file, since the path is part of the expected message.
  int n = 0;
  for (const char* text : texts) {
    const std::string path = write_text("other_kind_" + std::to_string(n++) + ".yaml", text);
    Settings s;
    LogCapture log;
    EXPECT_EQ(GetSetting(s, path), 1) << text;
    EXPECT_EQ(log.count("GetSetting:settings file [" + path +
                        "] has no \"Settings\" map, the default settings are used!\n"),
              1)
        << text;
    EXPECT_EQ(s.m_boardDistanceNum, 1);
  }
}

TEST(SettingsFile, AnAbsentKeyReadsAsZeroNotAsItsDefault) {
  // Board_Distance_Num becomes 0, and the non-empty distance list then fails
  // the count checks.
  LogCapture log;
  Settings s;
  // The nullopt override leaves the key out of the written file. The Settings map itself is
  // present, so the default of 1 seen in a file without that map does not apply here.
  EXPECT_EQ(GetSetting(s, write_settings("no_count.yaml", {{"Board_Distance_Num", std::nullopt}})), -1);
  EXPECT_EQ(s.m_boardDistanceNum, 0);
  // One threshold group and one distance are both compared with the count 0. Both mismatches are
  // logged before the summary, because the checks do not stop at the first failure.
  EXPECT_EQ(log.messages(),
            (std::vector<std::string>{
                "CheckParamsValid:params check invalid: threshold params num[1] != distance num[0]\n",
                "CheckParamsValid:params check invalid: chart distacne num[1] != distance num[0]\n",
                "CheckParamsValid:params check invalid\n", kInvalid}));

  Settings t;
  // Here the absent count would default to 12 if the map were missing. It is stored as 0 even
  // though the load is refused, so callers must look at the result before they use the fields.
  EXPECT_EQ(GetSetting(t, write_settings("no_freq.yaml", {{"Depth_Check_Mode_Num", std::nullopt},
                                                             {"Depth_Check_Threshold", std::nullopt},
                                                             {"Depth_Check_parameter", "\"{1,2,3,4}\""}})),
            -1);
  EXPECT_EQ(t.m_iDepthCheckThesholdnum, 0);
}

TEST(SettingsFile, SettingsMessagesAreErrors) {
  LogCapture log;
  Settings s;
  // The result is not looked at: the load is made to fail only to produce messages from both the
  // parser and GetSetting.
  GetSetting(s, write_settings("empty_dist.yaml", {{"Board_Distance", "\"\""}}));
  const auto records = log.records();
  ASSERT_FALSE(records.empty());
  for (const auto& r : records) {
    EXPECT_EQ(r.priority, 6) << r.message;
    EXPECT_EQ(r.tag, "DTOF_For_Android");
  }
  // The records run from the function that found the problem to the one that gave up, so the first
  // comes from the parser and the last from GetSetting.
  EXPECT_EQ(records[0].function, "ParseParams");
  EXPECT_EQ(records.back().function, "GetSetting");
}

TEST(SettingsFile, UnopenableFileGivesTheOpenMessage) {
  LogCapture log;
  Settings s;
  EXPECT_EQ(GetSetting(s, "/nonexistent/settings.yaml"), -1);
  // The full list is compared, so a file that cannot be opened returns before the step that logs
  // kInvalid. It is the one refusal here without that closing message.
  EXPECT_EQ(log.messages(), std::vector<std::string>{"Could not open the configuration file: \""});
}

// Each list key emptied alone: its message, and parsing ends there.
struct EmptyListCase {
  // Serves as the key to override, as part of the file name and as the test's name, so it must be
  // unique in the table and hold only letters, digits and underscores, as GoogleTest requires.
  const char* key;
  const char* message;
};

// GoogleTest finds this overload through the parameter's namespace and prints the key in failure
// output; without it the struct would be shown as raw bytes.
void PrintTo(const EmptyListCase& c, std::ostream* os) { *os << c.key; }

class EmptyListTest : public ::testing::TestWithParam<EmptyListCase> {};

TEST_P(EmptyListTest, StopsParsingWithItsMessage) {
  const EmptyListCase& c = GetParam();
  LogCapture log;
  Settings s;
  // The override writes a quoted empty string, so the key is present and is a string node. That
  // tests an empty list rather than a missing key or a wrong type.
  EXPECT_EQ(GetSetting(s, write_settings(std::string("empty_") + c.key + ".yaml", {{c.key, "\"\""}})), -1);
  EXPECT_FALSE(s.m_bValidInput);
  // Exactly two messages: a second list error or a CheckParamsValid line would show that parsing
  // went on, or that the count checks ran on half-filled lists.
  EXPECT_EQ(log.messages(), (std::vector<std::string>{c.message, kInvalid}));
  // The last list is never reached, so it stays empty.
  if (std::string(c.key) != "Depth_Check_parameter") {
    // A full load of the default file puts 10 here, so 0 shows that the parser stopped before
    // Depth_Check_parameter.
    EXPECT_EQ(s.m_depthCheckParams.totalframenum[0], 0);
  }
}

// The messages are compared byte for byte, including the blanks before some line feeds and the
// texts that end without one. Freq_data, CEC_left_threshold and Depth_Check_Distance share one
// text, so only the key in the test's name tells their failures apart.
INSTANTIATE_TEST_SUITE_P(
    EveryListKey, EmptyListTest,
    ::testing::Values(
        EmptyListCase{"Board_Distance", "String2Vector_int: Check distance [] not set! \n"},
        EmptyListCase{"Camera_Params", "String2CameraParams:get no standard params []\n"},
        EmptyListCase{"Camera_Params_Threshold", "String2CameraParams:get no threshold params []\n"},
        EmptyListCase{"Photos_In_One_Distance", "String2PhotosInOneDistance:get no distance number []\n"},
        EmptyListCase{"CEC_groundTruth60M", "String2GroundTruth60M Error"},
        EmptyListCase{"CEC_groundTruth100M", "String2GroundTruth100M Error"},
        EmptyListCase{"CEC_GrayThreshold", "String2GrayThresthold Error"},
        EmptyListCase{"CEC_Roi", "m_strRoi Error"},
        EmptyListCase{"CEC_Phase_offset", "m_strCECPhaseOffset Error"},
        EmptyListCase{"Additional_Offset_Roi", "String2Vector_float: get no Count number []\n"},
        EmptyListCase{"Additional_Offset_threshold", "String2Vector_float: get no Count number []\n"},
        EmptyListCase{"Freq_data", "String2Vector_float:get no Count number []\n"},
        EmptyListCase{"CEC_left_threshold", "String2Vector_float:get no Count number []\n"},
        EmptyListCase{"Depth_Check_Distance", "String2Vector_float:get no Count number []\n"},
        EmptyListCase{"Depth_Check_Threshold", "String2DepthCheckTheshold:get no Count number []\n"},
        EmptyListCase{"Depth_Check_parameter", "String2DepthCheckParams:get no Count number []\n"}),
    [](const auto& info) { return std::string(info.param.key); });

TEST(SettingsFile, EmptyDistanceListLeavesLaterListsUnparsed) {
  LogCapture log;
  Settings s;
  // Braces with nothing between them count as an empty list too. The message quotes the raw text
  // inside its own square brackets, hence [{}].
  EXPECT_EQ(GetSetting(s, write_settings("empty_dist2.yaml", {{"Board_Distance", "\"{}\""}})), -1);
  EXPECT_EQ(log.messages()[0], "String2Vector_int: Check distance [{}] not set! \n");
  EXPECT_TRUE(s.m_vecCameraParams.empty());
  EXPECT_TRUE(s.m_vecDepthCheckTheshold.empty());
  EXPECT_FALSE(s.m_vecCircleBoardInfo.empty());  // parsed before the distances
}

TEST(SettingsFile, EmptyCircleBoardInfoAndCheckCenterAreAccepted) {
  Settings s;
  // In contrast to the keys of EmptyListTest, these two may be empty. The point then reads as (0,
  // 0), not as the default file's (20, 15).
  EXPECT_EQ(GetSetting(s, write_settings("no_board.yaml", {{"Circle_Board_Info", "\"\""},
                                                             {"CEC_PositionCheckCenter", "\"\""}})),
            1);
  EXPECT_TRUE(s.m_vecCircleBoardInfo.empty());
  EXPECT_EQ(s.m_positionCheckCenter, cv::Point(0, 0));
}

// Each count check alone, and all of them at once.
struct CountCase {
  // All overrides of a case go into one file, so a case can break several counts at once.
  std::vector<KeyOverride> overrides;
  // Only the mismatch lines, in the order in which the checks log them; the test body adds the two
  // closing messages.
  std::vector<std::string> messages;
};

void PrintTo(const CountCase& c, std::ostream* os) { *os << c.messages.size() << " messages"; }

class CountCheckTest : public ::testing::TestWithParam<CountCase> {};

TEST_P(CountCheckTest, ReportsEveryMismatch) {
  LogCapture log;
  Settings s;
  // Static because GoogleTest builds a new fixture object for each case: a member would start at 0
  // every time and all cases would write the same file.
  static int n = 0;
  EXPECT_EQ(GetSetting(s, write_settings("count" + std::to_string(n++) + ".yaml", GetParam().overrides)), -1);
  std::vector<std::string> expected = GetParam().messages;
  expected.push_back("CheckParamsValid:params check invalid\n");
  expected.push_back(kInvalid);
  EXPECT_EQ(log.messages(), expected);
}

// The first seven cases break one count each, against the default file's counts. Example: two
// threshold groups of 17 numbers with Board_Distance_Num 1 give num[2] != distance num[1]. The
// count of -4 must be printed as negative, not as a large unsigned number. The last case sets two
// counts wrong and expects four lines, since each of these counts governs two lists; the 100M list
// is reported before the 60M one.
INSTANTIATE_TEST_SUITE_P(
    SevenConditions, CountCheckTest,
    ::testing::Values(
        CountCase{{{"Camera_Params_Threshold",
                    "\"{30,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1},{60,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1}\""}},
                  {"CheckParamsValid:params check invalid: threshold params num[2] != distance num[1]\n"}},
        CountCase{{{"Board_Distance", "\"{30,60}\""}},
                  {"CheckParamsValid:params check invalid: chart distacne num[2] != distance num[1]\n"}},
        CountCase{{{"Depth_Check_Mode_Num", "11"}},
                  {"CheckParamsValid:m_vecDepthCheckTheshold: chart distacne num[12] != "
                   "m_iDepthCheckThesholdnum num[11]\n"}},
        CountCase{{{"CEC_groundTruth100M", "\"{1000.0}\""}},
                  {"CheckParamsValid:m_groundTruth100M: m_groundTruth100M num[1] != m_groundTruthNum num[2]\n"}},
        CountCase{{{"CEC_groundTruth60M", "\"{600.0,1,2}\""}},
                  {"CheckParamsValid:m_groundTruth60M: m_groundTruth60M num[3] != m_groundTruthNum num[2]\n"}},
        CountCase{{{"CEC_Roi_Num", "3"}}, {"CheckParamsValid:m_Roi: Roi num[2] != m_RoiNum num[3]\n"}},
        CountCase{{{"CEC_GrayThreshold_Num", "-4"}},
                  {"CheckParamsValid: m_grayThresthold:m_grayThresthold num[4] != m_grayThrestholdNum "
                   "num[-4]\n"}},
        CountCase{{{"Board_Distance_Num", "2"}, {"CEC_groundTruth_Num", "0"}},
                  {"CheckParamsValid:params check invalid: threshold params num[1] != distance num[2]\n",
                   "CheckParamsValid:params check invalid: chart distacne num[1] != distance num[2]\n",
                   "CheckParamsValid:m_groundTruth100M: m_groundTruth100M num[2] != m_groundTruthNum num[0]\n",
                   "CheckParamsValid:m_groundTruth60M: m_groundTruth60M num[2] != m_groundTruthNum num[0]\n"}}));

TEST(SettingsFile, ElevenThresholdGroupsForTwelveGiveOneCountMessage) {
  std::string eleven;
  // Each group is complete, 11 groups of 6 values making 66, so the text parses and only the
  // comparison with the count 12 can fail. The comma goes before every group but the first.
  for (int i = 0; i < 11; ++i) eleven += std::string(i ? "," : "") + "{3.0,3.0,12.0,8.0,0,0}";
  LogCapture log;
  Settings s;
  EXPECT_EQ(GetSetting(s, write_settings("eleven.yaml", {{"Depth_Check_Threshold", "\"" + eleven + "\""}})), -1);
  EXPECT_EQ(log.count("CheckParamsValid:m_vecDepthCheckTheshold: chart distacne num[11] != "
                      "m_iDepthCheckThesholdnum num[12]\n"),
            1);
  // The mismatch, the summary and kInvalid: a list that is one group short is reported once, not
  // once for every value or group.
  EXPECT_EQ(log.messages().size(), 3u);
}

TEST(SettingsFile, DebugLevelAndUnusedKeysChangeNothing) {
  Settings a, b;
  ASSERT_EQ(GetSetting(a, orvo_test::default_settings_path()), 1);
  // The odd values, such as -3 and 123.0, are well-formed numbers, and the load accepts them: for
  // these keys it checks the type and not the range.
  ASSERT_EQ(GetSetting(b, write_settings("unused.yaml", {{"Debug_Level", "9"},
                                                           {"FrontAngleThreshold", "123.0"},
                                                           {"Bs_Detect_Circle", "-3"},
                                                           {"InputFile", "\"whatever\""}})),
            1);
  EXPECT_EQ(b.m_debugLevel, 9);
  EXPECT_EQ(a.m_vecBoardDistance, b.m_vecBoardDistance);
  EXPECT_EQ(a.m_vecDepthCheckDistance, b.m_vecDepthCheckDistance);
}

// Files the reader cannot take as settings: each is rejected with a message
// that says what is wrong, then the usual rejection.
struct RejectedFileCase {
  // Used as file name and as test name, so it must be unique and hold only letters, digits and
  // underscores.
  const char* name;
  // A std::string because some texts contain a NUL byte. Their literals carry the s suffix, which
  // keeps the full length; a plain literal would be cut at the first NUL and the case would test a
  // shorter file.
  std::string text;
  std::string message;
};

void PrintTo(const RejectedFileCase& c, std::ostream* os) { *os << c.name; }

class RejectedFileTest : public ::testing::TestWithParam<RejectedFileCase> {};

TEST_P(RejectedFileTest, IsInvalidWithAMessageNamingTheProblem) {
  const RejectedFileCase& c = GetParam();
  LogCapture log;
  Settings s;
  EXPECT_EQ(GetSetting(s, write_text(std::string(c.name) + ".yaml", c.text)), -1);
  EXPECT_FALSE(s.m_bValidInput);
  const auto messages = log.messages();
  // At least a cause and the closing message; the assertion also guards the access to messages[0]
  // below.
  ASSERT_GE(messages.size(), 2u);
  // Searched as a substring, so an expected text may be only the beginning of the message, as in
  // the garbage case, where more may follow.
  EXPECT_NE(messages[0].find(c.message), std::string::npos) << messages[0];
  EXPECT_EQ(messages.back(), kInvalid);
}

// The cases follow the load from the document's form, through control characters and the Settings
// node, to single values and list texts. The words differ on purpose: abc is "not a number", while
// nan, inf and 1e39 are numbers but "not a finite number", because 1e39 fits a double and exceeds
// the largest float, about 3.4e38. Board_Distance without quotes is an integer node, hence "cannot
// be read as a string". Group sizes are checked by remainder: 16 values do not fill 17, and 3 do
// not make pairs.
INSTANTIATE_TEST_SUITE_P(
    Departures, RejectedFileTest,
    ::testing::Values(
        RejectedFileCase{"garbage", "%YAML:1.0\n---\nSettings: {a: [1, 2\n  : :\n",
                         "GetSetting:settings file is not a readable file-storage document"},
        RejectedFileCase{"indented_root", "%YAML:1.0\n  r: 1\n----\n",
                         "GetSetting:settings file is not one YAML document with its root map at the margin!\n"},
        RejectedFileCase{"flow_root", "%YAML:1.0\n---\n{ a: 1 } ] }\n  - { b: 2 }\n",
                         "GetSetting:settings file is not one YAML document with its root map at the margin!\n"},
        RejectedFileCase{"text_after_marker", "%YAML:1.\n---{y:0}}\n-",
                         "GetSetting:settings file is not one YAML document with its root map at the margin!\n"},
        RejectedFileCase{"second_document", "%YAML:1.0\n---\nSettings:\n  a: 1\n---\n-\n",
                         "GetSetting:settings file is not one YAML document with its root map at the margin!\n"},
        // The reader would never return on these: a NUL in a comment, in a
        // value, or in an XML document (a stray line feed or tab is fine).
        RejectedFileCase{"nul_in_comment", "%YAML:1.0\n---\n# capture\0\nSettings: {}\n"s,
                         "GetSetting:settings file is not plain text (it holds a control character)!\n"},
        RejectedFileCase{"nul_in_value", "%YAML:1.0\n---\nSettings:\n  a: \"x\0y\"\n"s,
                         "GetSetting:settings file is not plain text (it holds a control character)!\n"},
        RejectedFileCase{"control_in_xml", "<?xml version=\"1.0\"?>\n<opencv_storage>\x01</opencv_storage>\n",
                         "GetSetting:settings file is not plain text (it holds a control character)!\n"},
        RejectedFileCase{"not_map", "%YAML:1.0\n---\nSettings: 5\n", "GetSetting:node \"Settings\" is not a map!\n"},
        RejectedFileCase{"int_as_text", orvo_test::settings_text({{"Board_Distance_Num", "\"two\""}}),
                         "Settings::read:key [Board_Distance_Num] cannot be read as an integer!\n"},
        RejectedFileCase{"float_as_map", orvo_test::settings_text({{"Uniformity_Threshold", "{ a: 1 }"}}),
                         "Settings::read:key [Uniformity_Threshold] cannot be read as a finite number!\n"},
        RejectedFileCase{"float_nan", orvo_test::settings_text({{"FrontAngleThreshold", ".nan"}}),
                         "Settings::read:key [FrontAngleThreshold] cannot be read as a finite number!\n"},
        RejectedFileCase{"float_huge", orvo_test::settings_text({{"ZRotateThreshold", "1e300"}}),
                         "Settings::read:key [ZRotateThreshold] cannot be read as a finite number!\n"},
        RejectedFileCase{"list_nan", orvo_test::settings_text({{"Depth_Check_parameter", "\"{10,10,nan,10}\""}}),
                         "ParseParams:Depth_Check_parameter [{10,10,nan,10}] is invalid: token \"nan\" is not a "
                         "finite number\n"},
        RejectedFileCase{"list_inf", orvo_test::settings_text({{"Freq_data", "\"{inf}\""}}),
                         "ParseParams:Freq_data [{inf}] is invalid: token \"inf\" is not a finite number\n"},
        RejectedFileCase{"list_beyond_float", orvo_test::settings_text({{"Freq_data", "\"{1e39}\""}}),
                         "ParseParams:Freq_data [{1e39}] is invalid: token \"1e39\" is not a finite number\n"},
        RejectedFileCase{"list_as_number", orvo_test::settings_text({{"Board_Distance", "30"}}),
                         "Settings::read:key [Board_Distance] cannot be read as a string!\n"},
        RejectedFileCase{"huge_int", orvo_test::settings_text({{"OTP_Dual_Buffer_Size", "1e300"}}),
                         "Settings::read:key [OTP_Dual_Buffer_Size] cannot be read as an integer!\n"},
        RejectedFileCase{"bad_token", orvo_test::settings_text({{"Board_Distance", "\"{30,abc}\""}}),
                         "ParseParams:Board_Distance [{30,abc}] is invalid: token \"abc\" is not a number\n"},
        RejectedFileCase{"short_group",
                         orvo_test::settings_text({{"Camera_Params", "\"{30,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15}\""}}),
                         "ParseParams:Camera_Params [{30,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15}] is invalid: 16 "
                         "values do not fill groups of 17\n"},
        RejectedFileCase{"short_depth_params", orvo_test::settings_text({{"Depth_Check_parameter", "\"{10,10,0.5}\""}}),
                         "ParseParams:Depth_Check_parameter [{10,10,0.5}] is invalid: 3 values, 4 needed\n"},
        RejectedFileCase{"odd_roi", orvo_test::settings_text({{"CEC_Roi", "\"{10,8,30}\""}}),
                         "ParseParams:CEC_Roi [{10,8,30}] is invalid: 3 values do not fill groups of 2\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SettingsFile, AnEndMarkerClosesTheDocument) {
  Settings s;
  const std::string text = orvo_test::settings_text({});
  // Three dots end a YAML document. A comment may follow them, but the -x written below is content
  // outside the document and makes the whole file invalid.
  EXPECT_EQ(GetSetting(s, write_text("end_marker.yaml", text + "...\n# done\n")), 1);
  EXPECT_EQ(s.m_vecBoardDistance, std::vector<int>{30});
  // Created after the first load, so that messages()[0] below belongs to the second one.
  LogCapture log;
  Settings t;
  EXPECT_EQ(GetSetting(t, write_text("after_end.yaml", text + "...\n-x\n")), -1);
  EXPECT_EQ(log.messages()[0],
            "GetSetting:settings file is not one YAML document with its root map at the margin!\n");
}

TEST(SettingsFile, TwoLoadsAtOnceGiveTheSameResult) {
  Settings reference;
  ASSERT_EQ(GetSetting(reference, orvo_test::default_settings_path()), 1);
  // Each thread reports through its own flag and only reads the reference. Results are gathered in
  // a bool so that all assertions stay on the main thread.
  auto load_many = [&](bool* same) {
    *same = true;
    // Repeated so that loads in the two threads overlap; a parser that kept its state in shared
    // variables could pass a single round by luck.
    for (int i = 0; i < 40; ++i) {
      Settings s;
      if (GetSetting(s, orvo_test::default_settings_path()) != 1 ||
          s.m_vecBoardDistance != reference.m_vecBoardDistance ||
          s.m_vecDepthCheckTheshold.size() != reference.m_vecDepthCheckTheshold.size() ||
          s.m_Roi != reference.m_Roi || s.m_vecCameraParams.size() != 1) {
        *same = false;
      }
    }
  };
  bool same_a = false, same_b = false;
  std::thread a(load_many, &same_a), b(load_many, &same_b);
  // Both joins must come before the flags are read: they end the threads' writes and make them
  // visible here.
  a.join();
  b.join();
  EXPECT_TRUE(same_a);
  EXPECT_TRUE(same_b);
}

}  // namespace

namespace {

// Runs the same settings file through the public create call and returns its status, for checks
// that must hold at that level and not only in GetSetting.
int create_status(const std::string& settings, uint8_t distance_num = 1) {
  const orvo_test::InputPtr input = orvo_test::make_input(settings, distance_num);
  // Starts as null because the handle is passed to Orvo_Calib_Destory whatever the status is; a
  // create that fails without setting it would otherwise leave an indeterminate pointer.
  Orvo_Calib_Handle* handle = nullptr;
  const int status = Orvo_Calib_Create(input.get(), nullptr, &handle);
  Orvo_Calib_Destory(handle);
  return status;
}

// The file-storage reader wraps an integer that does not fit 32 bits
// (4294967308 would read as 12): such a value is refused, naming the key.
TEST(SettingsFile, IntegerThatDoesNotFitItsTypeIsRejected) {
  // 4294967297 is 2^32 + 1 and would wrap to 1, the correct count, so without the check the file
  // would load unnoticed. The cases sit on both sides of the limits: 2147483647 and -2147483648
  // are accepted, -2147483649 is not. The value with many leading zeros shows that the magnitude
  // decides, not the number of digits.
  const struct {
    const char* key;
    const char* value;
    bool rejected;
  } cases[] = {
      {"Board_Distance_Num", "4294967297", true},
      {"QV_Calib_Version", "4294967308", true},
      {"CEC_imageWidth", "-2147483649", true},
      {"CEC_imageWidth", "2147483647", false},
      {"CEC_imageHeight", "-2147483648", false},
      {"CEC_imageHeight", "000000000000030", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " " + c.value);
    const std::string path = write_settings("overflow.yaml", {{c.key, c.value}});
    Settings s;
    LogCapture log;
    EXPECT_EQ(GetSetting(s, path), c.rejected ? -1 : 1);
    if (c.rejected) {
      // messages(6) selects the errors, so warnings logged during the load do not disturb the
      // comparison.
      EXPECT_EQ(log.messages(6), (std::vector<std::string>{
                                     "Settings::read:key ["s + c.key +
                                         "] cannot be read as a 32-bit integer!\n",
                                     kInvalid}));
    }
  }
  const std::string path = write_settings("overflow_create.yaml", {{"QV_Calib_Version", "4294967308"}});
  // A refused settings file makes the create call return 11, so the caller of the library sees it
  // too.
  EXPECT_EQ(create_status(path), 11);
}

// A misspelt key reads its setting as 0 silently; the warning names the key
// and the known key closest to it. Board_Distance_Num above 1 is warned too.
TEST(SettingsFile, UnknownKeyAndSeveralDistancesAreWarned) {
  // Leaves out the correct key and writes a near miss, so the map has one absent and one unknown
  // key at the same time.
  const std::string path = write_settings("misspelt.yaml", {{"FrontAngleThreshold", std::nullopt},
                                                           {"FrontAngleTreshold", "0.12"}});
  Settings s;
  LogCapture log;
  ASSERT_EQ(GetSetting(s, path), 1);
  EXPECT_EQ(log.messages(5), (std::vector<std::string>{
                                 "Settings::read:key [FrontAngleTreshold] is not a known key "
                                 "(closest known key [FrontAngleThreshold]), it is ignored!\n"}));
  // Neither the 0.12 under the misspelt key nor the default is used, yet the load returned 1. The
  // warning is the only sign of it.
  EXPECT_EQ(s.m_fFrontAngleThreshold, 0.0f);

  LogCapture defaults_log;
  Settings d;
  ASSERT_EQ(GetSetting(d, orvo_test::default_settings_path()), 1);
  EXPECT_TRUE(defaults_log.messages(5).empty()) << "the default file has only known keys";

  // Two groups of 17 numbers, each beginning with its distance, 30 and 40, as in the
  // Board_Distance list below.
  const std::string thr =
      "\"{30, 10.0,6.0,6.0,6.0,6.0,10.0,10.0, 2.0,2.0,3.0, 0.03,0.03,0.03, 0.0,0.0,0.0},"
      "{40, 10.0,6.0,6.0,6.0,6.0,10.0,10.0, 2.0,2.0,3.0, 0.03,0.03,0.03, 0.0,0.0,0.0}\"";
  // The lists are lengthened together with the count. With one entry left in the thresholds or
  // distances, the count checks would refuse the file and the load would not return 1.
  const std::string two = write_settings("two_distances.yaml",
                                         {{"Board_Distance_Num", "2"},
                                          {"Photos_In_One_Distance", "\"{5,5}\""},
                                          {"Board_Distance", "\"{30,40}\""},
                                          {"Camera_Params_Threshold", thr}});
  LogCapture two_log;
  Settings t;
  ASSERT_EQ(GetSetting(t, two), 1);
  EXPECT_EQ(two_log.messages(5), (std::vector<std::string>{
                                     "Settings::read:Board_Distance_Num 2 > 1: the stages calibrate "
                                     "distance 0 only, the camera check of the other distances "
                                     "fails (19)!\n"}));
}

// No image needs more than a few kilobytes; a work buffer size above the
// bound would allocate and zero up to 2 GB per handle.
TEST(SettingsFile, OtpBufferSizeAboveTheBoundIsRejected) {
  // The bound is 1048576, or 2^20, and is itself allowed: that value gives status 0 and one more
  // gives 11.
  const struct {
    const char* key;
    const char* value;
    int status;
  } cases[] = {
      {"OTP_Dual_Buffer_Size", "2000000000", 11},
      {"OTP_Crosstalk_Buffer_Size", "1048577", 11},
      {"OTP_Crosstalk_Buffer_Size", "1048576", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " " + c.value);
    const std::string path = write_settings("buffer_size.yaml", {{c.key, c.value}});
    LogCapture log;
    // Goes through the create call because the bound is enforced there: the expected messages come
    // from Orvo_Calib_Create, and GetSetting's kInvalid is not among them.
    EXPECT_EQ(create_status(path), c.status);
    if (c.status == 11) {
      EXPECT_EQ(log.messages(6),
                (std::vector<std::string>{"Orvo_Calib_Create:"s + c.key + " " + c.value +
                                              " in configure is above 1048576!\n",
                                          "Orvo_Calib_Create:read setting file error!\n"}));
    }
  }
}

}  // namespace
