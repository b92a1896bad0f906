// The String2* list parsers and the distance lookup.

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "orvo/settings.h"

namespace {

// The return value counts numbers, not brace groups: two groups of two give 4, the same as the
// flat list.
TEST(SettingsParsers, BracesOnlyDecorateAValue) {
  Settings s;
  std::vector<int> a, b;
  EXPECT_EQ(s.String2Vector_int("{1,2},{3,4}", a), 4);
  EXPECT_EQ(s.String2Vector_int("1,2,3,4", b), 4);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a, (std::vector<int>{1, 2, 3, 4}));
}

// The list starts with two old values, so a parser that returned early on an empty string without
// clearing would fail here. The second string shows that spaces around braces and numbers are
// accepted.
TEST(SettingsParsers, IntListIsClearedEvenForAnEmptyString) {
  Settings s;
  std::vector<int> v{9, 9};
  EXPECT_EQ(s.String2Vector_int("", v), 0);
  EXPECT_TRUE(v.empty());
  EXPECT_EQ(s.String2Vector_int("{ 30, 60 }", v), 2);
  EXPECT_EQ(v, (std::vector<int>{30, 60}));
}

// Unlike the int list, these targets keep their contents. Each one starts with a recognisable
// value or size, so clearing before the check for an empty string would show. The returned 0 is
// therefore not the size of the list, which still holds its old entries.
TEST(SettingsParsers, EmptyStringsLeaveListsAsTheyWere) {
  Settings s;
  std::vector<float> f{1.5f};
  EXPECT_EQ(s.String2Vector_float("", f), 0);
  EXPECT_EQ(f, std::vector<float>{1.5f});

  std::vector<_sCircleBoardInfo_t> boards(1);
  boards[0].fSpacing = 7.0f;
  s.String2CircleBoardInfo("", boards);
  ASSERT_EQ(boards.size(), 1u);
  EXPECT_EQ(boards[0].fSpacing, 7.0f);

  std::vector<tagCameraParamsInfo> cams(2);
  EXPECT_EQ(s.String2CameraParams("", cams), 0);
  EXPECT_EQ(cams.size(), 2u);

  std::vector<tagDepthCheckTheshold> th(3);
  EXPECT_EQ(s.String2DepthCheckTheshold("", th), 0);
  EXPECT_EQ(th.size(), 3u);

  // A non-empty string zeroes this record first, so the 5 survives only if the empty string is
  // handled before that step.
  tagDepthCheckParams p{};
  p.totalframenum[0] = 5;
  EXPECT_EQ(s.String2DepthCheckParams("", p), 0);
  EXPECT_EQ(p.totalframenum[0], 5);

  cv::Point pt(1, 2);
  s.String2Vector_Point("", pt);
  EXPECT_EQ(pt, cv::Point(1, 2));
}

// Records are cut from the number sequence by length: 5 values for a board, 17 for a camera and 6
// for a threshold set. The later record is checked as well, to show that the second group starts
// at the right value.
TEST(SettingsParsers, GroupedRecordsTakeTheirFieldsInOrder) {
  Settings s;
  std::vector<_sCircleBoardInfo_t> boards;
  s.String2CircleBoardInfo("{4,5,50.5,1,2},{3,5,20,0,0}", boards);
  ASSERT_EQ(boards.size(), 2u);
  EXPECT_EQ(boards[0].iValue0, 4);
  EXPECT_EQ(boards[0].iValue1, 5);
  EXPECT_FLOAT_EQ(boards[0].fSpacing, 50.5f);
  EXPECT_EQ(boards[0].iValue3, 1);
  EXPECT_EQ(boards[0].iValue4, 2);
  EXPECT_FLOAT_EQ(boards[1].fSpacing, 20.0f);

  std::vector<tagCameraParamsInfo> cams;
  // Builds {30,1.5,2.5,...,16.5}: one integer and 16 floats. value(k) counts from 1, so it must
  // give k + 0.5.
  std::string one = "{30";
  for (int k = 1; k <= 16; ++k) one += "," + std::to_string(k) + ".5";
  one += "}";
  EXPECT_EQ(s.String2CameraParams(one + "," + one, cams), 2);
  ASSERT_EQ(cams.size(), 2u);
  EXPECT_EQ(cams[1].iValue0, 30);
  EXPECT_FLOAT_EQ(cams[1].value(1), 1.5f);
  EXPECT_FLOAT_EQ(cams[1].value(16), 16.5f);

  std::vector<tagDepthCheckTheshold> th;
  EXPECT_EQ(s.String2DepthCheckTheshold("{1,2,3,4,5,6},{7,8,9,10,11,12}", th), 2);
  ASSERT_EQ(th.size(), 2u);
  EXPECT_FLOAT_EQ(th[1].MultiFramePrecisionn_Treshold, 7.0f);
  EXPECT_FLOAT_EQ(th[1].PlanPrecision_Treshold, 8.0f);
  EXPECT_FLOAT_EQ(th[1].fPlaneMaxErration, 9.0f);
  EXPECT_FLOAT_EQ(th[1].DepthErratio_Treshold, 10.0f);
}

// The single point is overwritten by each pair, so (3,4) is lost and (7,8) remains.
TEST(SettingsParsers, PointTakesTheLastPairAndPointListAppends) {
  Settings s;
  cv::Point pt;
  s.String2Vector_Point("{3,4,7,8}", pt);
  EXPECT_EQ(pt, cv::Point(7, 8));

  std::vector<cv::Point> roi{cv::Point(1, 1)};
  // The result is the size of the whole list, not the number of points added: one old point and
  // two new ones give 3. An empty string gives 0 although the list still holds three.
  EXPECT_EQ(s.String2Vector_Point_Vec("{3,4,7,8}", roi), 3);
  EXPECT_EQ(roi, (std::vector<cv::Point>{{1, 1}, {3, 4}, {7, 8}}));
  EXPECT_EQ(s.String2Vector_Point_Vec("", roi), 0);
  EXPECT_EQ(roi.size(), 3u);
}

TEST(SettingsParsers, DepthCheckParametersZeroTheRecordAndCountTokens) {
  Settings s;
  tagDepthCheckParams p;
  // Filling the record with a non-zero pattern makes sure that the zeros found in the reserved
  // bytes come from the parser.
  std::memset(&p, 0xAB, sizeof p);
  EXPECT_EQ(s.String2DepthCheckParams("{10,12,0.5,3}", p), 4);
  EXPECT_EQ(p.totalframenum[0], 10);
  EXPECT_EQ(p.totalframenum[1], 12);
  EXPECT_FLOAT_EQ(p.ROIRatio, 0.5f);
  EXPECT_FLOAT_EQ(p.threshold, 3.0f);
  for (unsigned char b : p.reserved) EXPECT_EQ(b, 0);
  // A fifth token is accepted and counted, so the result can exceed the four values checked above.
  EXPECT_EQ(s.String2DepthCheckParams("{10,12,0.5,3,99}", p), 5);
}

// Values the parsers refuse: a token that is not a number, an incomplete last
// group, too few depth-check parameters.
TEST(SettingsParsers, MalformedValuesAreRejected) {
  Settings s;
  std::vector<int> ints;
  std::vector<float> floats;
  std::vector<_sCircleBoardInfo_t> boards;
  std::vector<tagCameraParamsInfo> cams;
  std::vector<tagDepthCheckTheshold> th;
  std::vector<cv::Point> pts;
  cv::Point pt;
  tagDepthCheckParams p{};
  EXPECT_THROW(s.String2Vector_int("{30,abc}", ints), std::invalid_argument);
  // A number, but larger than a 32-bit int can hold (2147483647).
  EXPECT_THROW(s.String2Vector_int("{99999999999}", ints), std::invalid_argument);
  EXPECT_THROW(s.String2Vector_float("{1.0,x}", floats), std::invalid_argument);
  // nan and inf are spellings that the standard float conversions accept, so the parser has to
  // refuse non-finite values itself.
  EXPECT_THROW(s.String2Vector_float("{nan}", floats), std::invalid_argument);
  EXPECT_THROW(s.String2Vector_float("{-inf}", floats), std::invalid_argument);
  // Just above the largest float, about 3.4028e38, though a double could hold it.
  EXPECT_THROW(s.String2Vector_float("{3.5e38}", floats), std::invalid_argument);
  // Four values where a board takes five. The cases below break the grouping in the same way: 3 of
  // 17 for a camera, 6 + 1 for thresholds, and 2 + 1 for points.
  EXPECT_THROW(s.String2CircleBoardInfo("{4,5,50,0}", boards), std::invalid_argument);
  EXPECT_THROW(s.String2CameraParams("{1,2,3}", cams), std::invalid_argument);
  EXPECT_THROW(s.String2DepthCheckTheshold("{1,2,3,4,5,6,7}", th), std::invalid_argument);
  EXPECT_THROW(s.String2Vector_Point_Vec("{1,2,3}", pts), std::invalid_argument);
  EXPECT_THROW(s.String2Vector_Point("{1,2,3}", pt), std::invalid_argument);
  // Four values are the minimum here; the test above shows that more are accepted.
  EXPECT_THROW(s.String2DepthCheckParams("{10,12,0.5}", p), std::invalid_argument);
}

// The list is set directly, so no settings file is needed. 60 stands at positions 1 and 2 and the
// lower one is returned; 45 is absent and gives -1, which a caller must check before using the
// result as an index.
TEST(SettingsParsers, DistanceIndexIsTheFirstMatch) {
  Settings s;
  s.m_vecBoardDistance = {30, 60, 60};
  EXPECT_EQ(s.GetCurPhotosDistanceIndex(30), 0);
  EXPECT_EQ(s.GetCurPhotosDistanceIndex(60), 1);
  EXPECT_EQ(s.GetCurPhotosDistanceIndex(45), -1);
}

}  // namespace
