// The camera parameter acceptance check: each result code with its messages
// in order, the tolerance rule in single precision, the order of the
// comparisons, several distances, and the pass flags.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "common/log_capture.h"
#include "otp/otp_fixtures.h"

namespace {

using namespace otp_test;
using Messages = std::vector<std::string>;

// The texts, copied from the definition of the check.
std::string centre_message(bool left, int bDC, int distance, double cur, double standard,
                           double threshold) {
  // The side only selects the wording: the tests pass true for block 0, the RGB camera, and false
  // for block 1, the ToF camera. The text does not say whether cx or cy failed, so only the
  // numbers tell them apart.
  char text[512];
  if (left) {
    std::snprintf(text, sizeof text,
                  "Orvo_Calib_CheckCameraParams:bDC[%d],distance[%d],optical center error:\n\t\t\t\t\t \t\t\t\t\tLeft Camera: cur(%.5f),standard(%.5f),threshold(%.5f)\n!",
                  bDC, distance, cur, standard, threshold);
  } else {
    std::snprintf(text, sizeof text,
                  "Orvo_Calib_CheckCameraParams:bDC[%d],distance[%d],optical center error:\n\t\t\t\t\t \t\t\t\t\tRight Camera: cur(%.5f),standard(%.5f),threshold(%.5f)\n!",
                  bDC, distance, cur, standard, threshold);
  }
  return text;
}

std::string pose_message(bool translation, int bDC, int distance, double cur, double standard,
                         double threshold) {
  char text[512];
  if (translation) {
    std::snprintf(text, sizeof text,
                  "Orvo_Calib_CheckCameraParams:bDC[%d],distance[%d],translation error:\n\t\t\t\t\t \t\t\t\t\tcur(%.5f),standard(%.5f),threshold(%.5f)\n!",
                  bDC, distance, cur, standard, threshold);
  } else {
    std::snprintf(text, sizeof text,
                  "Orvo_Calib_CheckCameraParams:bDC[%d],distance[%d],rotation error:\n\t\t\t\t\t \t\t\t\t\tcur(%.5f),standard(%.5f),threshold(%.5f)\n!",
                  bDC, distance, cur, standard, threshold);
  }
  return text;
}

// The summary with the default standards (120, 90) and thresholds (6, 6).
std::string summary_message(int bDC, int distance, const Orvo_Calib_CameraBlock& rgb,
                            const Orvo_Calib_CameraBlock& tof) {
  // Only cx and cy, elements 2 and 3 of each block, are printed. Both come from the record at the
  // time of the call, so the record must already hold the values under test.
  char text[1024];
  std::snprintf(text, sizeof text,
                "Orvo_Calib_CheckCameraParams:bDC[%d],distance[%d],optical center error:\n\t\t\t\t \t\t\t\tLeft  Camera:cur(%.5f,%.5f),standard(%.5f,%.5f),threshold(%.5f,%.5f)\n\t\t\t\t\t\t\t\t\t\t\t\tRight Camera: cur(%.5f,%.5f),standard(%.5f,%.5f),threshold(%.5f,%.5f)\n!",
                bDC, distance, rgb.fIntrinsic[2], rgb.fIntrinsic[3], 120.0, 90.0, 6.0, 6.0,
                tof.fIntrinsic[2], tof.fIntrinsic[3], 120.0, 90.0, 6.0, 6.0);
  return text;
}

// The outer function logs this whenever the inner comparison does not return 0. That includes the
// -1 for empty lists, where no value was compared at all.
const char kOutOfRange[] =
    "Orvo_Calib_CheckCameraParams:Camera params out of range in distortion correction!\n";
const char kSuccess[] =
    "Orvo_Calib_CheckCameraParams:Camera params check success ,distortion correction!\n";

// The three parameter lines of fill_camera_record() values.
Messages parameter_lines(const Orvo_Calib_OutputParams& r, int rgb_entry = 0, int pose_entry = 0) {
  // The ToF block is the one after rgb_entry, so 0 reads blocks 0 and 1 and 2 reads blocks 2 and
  // 3; pose_entry selects the matching pose block. Four distortion coefficients per camera are
  // printed, and the fifth is left out.
  char a[256], b[256], c[256];
  const float* ri = r.stIntrinsic[rgb_entry].fIntrinsic;
  const float* ti = r.stIntrinsic[rgb_entry + 1].fIntrinsic;
  const float* rd = r.stIntrinsic[rgb_entry].fDistortion;
  const float* td = r.stIntrinsic[rgb_entry + 1].fDistortion;
  const float* rv = r.stExtrinsic[pose_entry].fRotationVector;
  const float* tr = r.stExtrinsic[pose_entry].fTranslation;
  std::snprintf(a, sizeof a, "Zul: all paramenters:IntrinsicParam:[%.5f  %.5f  %.5f  %.5f  %.5f  %.5f  %.5f  %.5f]\n",
                ri[0], ri[1], ri[2], ri[3], ti[0], ti[1], ti[2], ti[3]);
  std::snprintf(b, sizeof b, "Zul: all paramenters:distortion:[%.5f  %.5f  %.5f  %.5f  %.5f  %.5f  %.5f  %.5f]\n",
                rd[0], rd[1], rd[2], rd[3], td[0], td[1], td[2], td[3]);
  std::snprintf(c, sizeof c, "Zul: all paramenters:ExtrinsicParam:[%.5f  %.5f  %.5f  %.5f  %.5f  %.5f]\n",
                rv[0], rv[1], rv[2], tr[0], tr[1], tr[2]);
  return {a, b, c};
}

// The left list is taken by value and extended, so the operands stay unchanged and sums can be
// chained in log order. A bare braced list cannot be an operand of +, which is why the tests spell
// out Messages{...}.
Messages operator+(Messages a, const Messages& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Each test starts with one distance whose record passes the check, then spoils what it needs.
// Tests with several distances call create() again, which replaces the handle, so a reference from
// record() belongs only to the handle that was in place when it was taken.
class CameraCheck : public ::testing::Test {
 protected:
  void SetUp() override { create(default_settings(), 1); }
  void create(const std::string& settings, uint8_t n) {
    handle_ = make_handle(settings, n);
    // This stops before the loop would dereference a null handle. A fatal failure during SetUp
    // also keeps the test body from running.
    ASSERT_TRUE(handle_);
    for (int k = 0; k < n; ++k) fill_camera_record(handle_->pstOutputParams[k]);
  }
  // The index must be below the number of distances given to create().
  Orvo_Calib_OutputParams& record(int k = 0) { return handle_->pstOutputParams[k]; }
  HandlePtr handle_;
};

TEST_F(CameraCheck, PassingResultsSetThePassFlag) {
  // The literal form of the first parameter line, to pin the format itself.
  EXPECT_EQ(parameter_lines(record())[0],
            "Zul: all paramenters:IntrinsicParam:[163.25000  162.75000  121.50000  89.25000  "
            "214.50000  213.75000  118.75000  91.50000]\n");
  orvo_test::LogCapture log;
  EXPECT_EQ(Orvo_Calib_CheckCameraParams(handle_.get()), 0);
  EXPECT_EQ(record().uPassFlag, 1);
  EXPECT_EQ(log.messages(), (parameter_lines(record()) +
                             Messages{"CheckCameraParams:Camera Params Distance Num[0] Check OK!\n",
                                      kSuccess}));
  // Five messages are expected: three parameter lines and the OK line from the inner function,
  // then the success line from the outer one. The loop covers the first four and the last is
  // checked on its own.
  const auto records = log.records();
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(records[i].function, prefix_name("CheckCameraParams"));
    EXPECT_EQ(records[i].priority, 4);
  }
  EXPECT_EQ(records[4].function, prefix_name("Orvo_Calib_CheckCameraParams"));
}

// One value out of tolerance at a time: its code, its message, the summary.
TEST_F(CameraCheck, EachValueOutOfToleranceGivesItsCodeAndMessages) {
  struct Case {
    const char* what;
    std::function<void(Orvo_Calib_OutputParams&)> spoil;
    int code;
    std::string message;
  };
  // Each value lies outside its own tolerance while the rest stay inside. RGB cx is 127.5 - 120 =
  // 7.5 against 6, translation x is 18.5 - 16.2 = 2.3 against 2, and translation z is 3.5 against
  // its wider limit of 3. Centres give 17, translations 19 and rotations 20.
  const Case cases[] = {
      {"RGB cx", [](auto& r) { r.stIntrinsic[0].fIntrinsic[2] = 127.5f; }, 17,
       centre_message(true, 1, 30, 127.5, 120.0, 6.0)},
      {"ToF cx", [](auto& r) { r.stIntrinsic[1].fIntrinsic[2] = 112.0f; }, 17,
       centre_message(false, 1, 30, 112.0, 120.0, 6.0)},
      {"RGB cy", [](auto& r) { r.stIntrinsic[0].fIntrinsic[3] = 96.5f; }, 17,
       centre_message(true, 1, 30, 96.5, 90.0, 6.0)},
      {"ToF cy", [](auto& r) { r.stIntrinsic[1].fIntrinsic[3] = 83.0f; }, 17,
       centre_message(false, 1, 30, 83.0, 90.0, 6.0)},
      {"translation x", [](auto& r) { r.stExtrinsic[0].fTranslation[0] = 18.5f; }, 19,
       pose_message(true, 1, 30, 18.5, 16.2f, 2.0)},
      {"translation y", [](auto& r) { r.stExtrinsic[0].fTranslation[1] = -26.0f; }, 19,
       pose_message(true, 1, 30, -26.0, -23.6f, 2.0)},
      {"translation z", [](auto& r) { r.stExtrinsic[0].fTranslation[2] = -3.5f; }, 19,
       pose_message(true, 1, 30, -3.5, 0.0, 3.0)},
      {"rotation x", [](auto& r) { r.stExtrinsic[0].fRotationVector[0] = 0.05f; }, 20,
       pose_message(false, 1, 30, 0.05f, 0.0, 0.03f)},
      {"rotation y", [](auto& r) { r.stExtrinsic[0].fRotationVector[1] = -0.04f; }, 20,
       pose_message(false, 1, 30, -0.04f, 0.0, 0.03f)},
      {"rotation z", [](auto& r) { r.stExtrinsic[0].fRotationVector[2] = 0.5f; }, 20,
       pose_message(false, 1, 30, 0.5, 0.0, 0.03f)},
  };
  // The expected texts come from a helper, so one of them is compared with a literal to pin the
  // helper's own format.
  EXPECT_EQ(cases[4].message,
            "Orvo_Calib_CheckCameraParams:bDC[1],distance[30],translation error:\n\t\t\t\t\t "
            "\t\t\t\t\tcur(18.50000),standard(16.20000),threshold(2.00000)\n!");
  for (const Case& c : cases) {
    // Refilling undoes the previous case. Otherwise the spoiled values would pile up and an
    // earlier failure could decide the code.
    fill_camera_record(record());
    c.spoil(record());
    orvo_test::LogCapture log;
    EXPECT_EQ(Orvo_Calib_CheckCameraParams(handle_.get()), c.code) << c.what;
    EXPECT_EQ(log.messages(),
              (parameter_lines(record()) +
               Messages{c.message,
                        summary_message(1, 30, record().stIntrinsic[0], record().stIntrinsic[1]),
                        kOutOfRange}))
        << c.what;
    const auto records = log.records();
    // The checks below index up to element 5, so a shorter log has to end the test here. Elements
    // 0 to 2 are the parameter lines, 3 is the failure, 4 the summary and 5 the outer function's
    // closing line.
    ASSERT_EQ(records.size(), 6u);
    EXPECT_EQ(records[3].priority, 6);
    EXPECT_EQ(records[3].function, prefix_name("CheckCameraParams"));
    EXPECT_EQ(records[4].priority, 6);
    EXPECT_EQ(records[5].function, prefix_name("Orvo_Calib_CheckCameraParams"));
    EXPECT_EQ(records[5].priority, 6);
    EXPECT_EQ(record().uPassFlag, 0) << c.what;
  }
}

// A value passes when its absolute difference is at most the threshold. Every ordered comparison
// with NaN is false, so a check phrased as "difference greater than threshold" would let NaN
// through; the condition has to be that the value is within tolerance.
TEST_F(CameraCheck, ToleranceIsInclusiveInSinglePrecisionAndNaNFails) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* what;
    std::function<void(Orvo_Calib_OutputParams&)> set;
    int code;
  };
  // 126 - 120 is exactly 6 and passes. The next float above 126 is larger by 2^-17, giving about
  // 6.0000076, which fails. The equal cases use 120, 90 and 0 as standards because their
  // differences are exact, which those from 16.2f would not be.
  const Case cases[] = {
      {"difference equal to the threshold", [](auto& r) { r.stIntrinsic[0].fIntrinsic[2] = 126.0f; }, 0},
      {"just above", [](auto& r) { r.stIntrinsic[0].fIntrinsic[2] = std::nextafter(126.0f, 200.0f); }, 17},
      {"equal below", [](auto& r) { r.stIntrinsic[1].fIntrinsic[3] = 84.0f; }, 0},
      {"translation equal", [](auto& r) { r.stExtrinsic[0].fTranslation[2] = -3.0f; }, 0},
      // A value that is not a number is a broken calibration: it never passes.
      {"NaN centre", [&](auto& r) { r.stIntrinsic[0].fIntrinsic[2] = nan; }, 17},
      {"NaN translation", [&](auto& r) { r.stExtrinsic[0].fTranslation[1] = nan; }, 19},
      {"NaN rotation", [&](auto& r) { r.stExtrinsic[0].fRotationVector[2] = nan; }, 20},
      {"infinite centre", [&](auto& r) { r.stIntrinsic[1].fIntrinsic[3] = INFINITY; }, 17},
  };
  for (const Case& c : cases) {
    fill_camera_record(record());
    c.set(record());
    EXPECT_EQ(Orvo_Calib_CheckCameraParams(handle_.get()), c.code) << c.what;
  }

  // |2^24 - (-0.5)| is 16777216.5 exactly but 16777216 in single precision,
  // which equals the threshold: the value passes (it would fail in double).
  fill_camera_record(record());
  // Element 1 of the standard and of the threshold belongs to RGB cx, element 2 of the intrinsics
  // block. Both are raised to 2^24, where neighbouring floats are 2 apart.
  handle_->pSetting->m_vecCameraParams[0].fValue[2 - 1] = 16777216.0f;
  handle_->pSetting->m_vecCameraParamsThreshold[0].fValue[2 - 1] = 16777216.0f;
  record().stIntrinsic[0].fIntrinsic[2] = -0.5f;
  EXPECT_EQ(Orvo_Calib_CheckCameraParams(handle_.get()), 0);
  // The difference is now 16777218, which single precision can hold and which is above the
  // threshold, so the large numbers alone do not make every value pass.
  record().stIntrinsic[0].fIntrinsic[2] = -2.0f;
  EXPECT_EQ(Orvo_Calib_CheckCameraParams(handle_.get()), 17);
}

// Centres are compared first, and only the first one out of tolerance is reported. The pose is
// compared even then, going through x, y and z with translation and rotation of one axis before
// the next axis. It too stops at its first failure, and its code replaces that of a centre.
TEST_F(CameraCheck, ComparisonOrderDecidesTheMessagesAndTheCode) {
  struct Case {
    const char* what;
    std::function<void(Orvo_Calib_OutputParams&)> spoil;
    int code;
    Messages failures;
  };
  const Case cases[] = {
      {"RGB cx and ToF cy: only the first centre is reported",
       [](auto& r) {
         r.stIntrinsic[0].fIntrinsic[2] = 130.0f;
         r.stIntrinsic[1].fIntrinsic[3] = 100.0f;
       },
       17, {centre_message(true, 1, 30, 130.0, 120.0, 6.0)}},
      {"ToF cx before RGB cy",
       [](auto& r) {
         // The assignments stand in the reverse of the comparison order, to show that the check's
         // own order decides. Both values are 10 off, yet only ToF cx is reported.
         r.stIntrinsic[0].fIntrinsic[3] = 100.0f;
         r.stIntrinsic[1].fIntrinsic[2] = 130.0f;
       },
       17, {centre_message(false, 1, 30, 130.0, 120.0, 6.0)}},
      {"a centre and translation y: both reported, translation decides",
       [](auto& r) {
         // ToF cx is 10 off and translation y is 3.6 off against 2. Both messages appear, and the
         // result is 19 rather than 17.
         r.stIntrinsic[1].fIntrinsic[2] = 110.0f;
         r.stExtrinsic[0].fTranslation[1] = -20.0f;
       },
       19,
       {centre_message(false, 1, 30, 110.0, 120.0, 6.0), pose_message(true, 1, 30, -20.0, -23.6f, 2.0)}},
      {"rotation x comes before translation y",
       [](auto& r) {
         // Translation y fails by 3.6 against 2, but the x axis is finished first, so rotation x
         // ends the comparison with 20. Checking all translations before the rotations would give
         // 19.
         r.stExtrinsic[0].fTranslation[1] = -20.0f;
         r.stExtrinsic[0].fRotationVector[0] = 0.1f;
       },
       20, {pose_message(false, 1, 30, 0.1f, 0.0, 0.03f)}},
      {"translation z comes after rotation y",
       [](auto& r) {
         // Rotation y fails on the second axis, so translation z, 9 against a limit of 3, is never
         // reached.
         r.stExtrinsic[0].fTranslation[2] = 9.0f;
         r.stExtrinsic[0].fRotationVector[1] = 0.1f;
       },
       20, {pose_message(false, 1, 30, 0.1f, 0.0, 0.03f)}},
  };
  for (const Case& c : cases) {
    fill_camera_record(record());
    c.spoil(record());
    orvo_test::LogCapture log;
    EXPECT_EQ(Orvo_Calib_CheckCameraParams(handle_.get()), c.code) << c.what;
    EXPECT_EQ(log.messages(),
              (parameter_lines(record()) + c.failures +
               Messages{summary_message(1, 30, record().stIntrinsic[0], record().stIntrinsic[1]),
                        kOutOfRange}))
        << c.what;
  }
}

// Three distances with one standard entry: that entry serves all three.
TEST_F(CameraCheck, ShortStandardListServesEveryDistance) {
  create(three_distance_settings("check_three"), 3);
  // The test means something only if the settings really hold fewer entries than distances, so
  // this is settled before the call.
  ASSERT_EQ(handle_->pSetting->m_vecCameraParams.size(), 1u);
  orvo_test::LogCapture log;
  EXPECT_EQ(Orvo_Calib_CheckCameraParams(handle_.get()), 0);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(record(k).uPassFlag, 1) << k;
  // The OK line of the last distance shows that the single entry was applied up to index 2, not
  // just to the first record.
  EXPECT_EQ(log.count("CheckCameraParams:Camera Params Distance Num[2] Check OK!\n"), 1);
  EXPECT_EQ(handle_->pSetting->m_vecCameraParams.size(), 1u) << "the settings are not changed";
}

TEST_F(CameraCheck, AFailingDistanceEndsTheCheck) {
  create(three_distance_settings("check_second"), 3);
  // The second distance fails by 10 against 6. Its messages carry the distance value 40, while the
  // OK line of the first carries the index 0.
  record(1).stIntrinsic[0].fIntrinsic[2] = 110.0f;
  record(2).stIntrinsic[0].fIntrinsic[2] = 0.0f;  // never examined
  orvo_test::LogCapture log;
  EXPECT_EQ(Orvo_Calib_CheckCameraParams(handle_.get()), 17);
  // No parameter lines of the third record are expected, which is how the log shows that the loop
  // ended at the second.
  EXPECT_EQ(log.messages(),
            (parameter_lines(record(0)) +
             Messages{"CheckCameraParams:Camera Params Distance Num[0] Check OK!\n"} +
             parameter_lines(record(1)) +
             Messages{centre_message(true, 1, 40, 110.0, 120.0, 6.0),
                      summary_message(1, 40, record(1).stIntrinsic[0], record(1).stIntrinsic[1]),
                      kOutOfRange}));
  // Record 0 had its OK line logged and still ends with flag 0: the flag stands for the whole run,
  // not for one distance.
  for (int k = 0; k < 3; ++k) EXPECT_EQ(record(k).uPassFlag, 0) << k;
}

TEST_F(CameraCheck, EmptyListsAndNullHandleAreRefused) {
  orvo_test::LogCapture log;
  EXPECT_EQ(Orvo_Calib_CheckCameraParams(nullptr), -1);
  EXPECT_EQ(log.messages(), (Messages{"Orvo_Calib_CheckCameraParams:input params error!\n"}));
  // Messages accumulate in the capture, so it is emptied to let the next comparison see only the
  // second refusal.
  log.clear();

  // The thresholds stay in place, so one empty list is enough for a refusal. Here the inner
  // function reports the bad input and the outer one adds its closing line; with a null handle the
  // outer function refuses by itself.
  handle_->pSetting->m_vecCameraParams.clear();
  EXPECT_EQ(Orvo_Calib_CheckCameraParams(handle_.get()), -1);
  EXPECT_EQ(log.messages(), (Messages{"CheckCameraParams:input params error!\n", kOutOfRange}));
  EXPECT_EQ(log.records()[0].function, prefix_name("CheckCameraParams"));
  EXPECT_EQ(record().uPassFlag, 0);
}

TEST_F(CameraCheck, DirectCallsChooseBlocksByTheDistortionFlag) {
  Orvo_Calib_OutputParams& r = record();
  // Thresholds come before standards in the direct call. Both are vectors of the same type, so
  // exchanging them would still compile.
  const std::vector<tagCameraParamsInfo>& thr = handle_->pSetting->m_vecCameraParamsThreshold;
  const std::vector<tagCameraParamsInfo>& std_values = handle_->pSetting->m_vecCameraParams;
  // Both sets start as equal passing copies. Spoiling only block 0 afterwards makes the result
  // reveal which set was read.
  r.stIntrinsic[2] = r.stIntrinsic[0];
  r.stIntrinsic[3] = r.stIntrinsic[1];
  r.stExtrinsic[1] = r.stExtrinsic[0];
  r.stIntrinsic[0].fIntrinsic[2] = 0.0f;  // the distortion-corrected set fails
  EXPECT_EQ(CheckCameraParams(handle_.get(), thr, std_values, &r, 1, 1), 17);
  EXPECT_EQ(CheckCameraParams(handle_.get(), thr, std_values, &r, 1, 0), 0);
  // A flag of 2 acts like 0: block 0 is still spoiled, so a result of 0 means that blocks 2 and 3
  // were compared.
  EXPECT_EQ(CheckCameraParams(handle_.get(), thr, std_values, &r, 1, 2), 0);

  // ToF cy in the second set is now 40 off against 6, so the same call that passed above fails.
  r.stIntrinsic[3].fIntrinsic[3] = 50.0f;
  orvo_test::LogCapture log;
  EXPECT_EQ(CheckCameraParams(handle_.get(), thr, std_values, &r, 1, 0), 17);
  // The flag appears as bDC[0] in the texts, and the log ends with the summary because the closing
  // line belongs to the outer function, which is not involved here.
  EXPECT_EQ(log.messages(),
            (parameter_lines(r, 2, 1) +
             Messages{centre_message(false, 0, 30, 50.0, 90.0, 6.0),
                      summary_message(0, 30, r.stIntrinsic[2], r.stIntrinsic[3])}));
  EXPECT_EQ(r.uPassFlag, 0) << "the comparison alone sets no flag";
  log.clear();

  // No distance: nothing compared. Lists shorter than the count: refused.
  EXPECT_EQ(CheckCameraParams(handle_.get(), thr, std_values, &r, 0, 1), 0);
  EXPECT_TRUE(log.messages().empty());
  // One entry for two distances is refused here, although the call through the handle accepts one
  // entry for three. The lists must therefore be extended before they reach this function, and on
  // a copy, since the settings keep their size.
  EXPECT_EQ(CheckCameraParams(handle_.get(), thr, std_values, &r, 2, 1), -1);
  EXPECT_EQ(CheckCameraParams(handle_.get(), {}, std_values, &r, 1, 1), -1);
  EXPECT_EQ(log.count("CheckCameraParams:input params error!\n"), 2);
}

TEST_F(CameraCheck, CheckParamsFillsTheSummaryAndClearsFlagsAfterAFailure) {
  create(three_distance_settings("check_params"), 3);
  auto summary = std::make_unique<Orvo_Calib_ParamOutput>();
  // The version is set to a recognisable value so that its arrival in the summary can be checked.
  record().uVersion = 4;
  orvo_test::LogCapture log;
  EXPECT_EQ(Orvo_Calib_CheckParams(handle_.get(), summary.get()), 0);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(record(k).uPassFlag, 1);
  EXPECT_EQ(summary->uVersion, 4);
  // The summary joins the blocks of the first record: elements 0 to 3 are the RGB intrinsics, so 3
  // is cy, and 4 is the ToF camera's fx. In the pose, the rotation vector comes first and
  // translation x is element 3.
  EXPECT_EQ(summary->stIntrinsicParamDC[3], 89.25f);
  EXPECT_EQ(summary->stIntrinsicParamDC[4], 214.5f);
  EXPECT_EQ(summary->stExtrinsicParamDC[2], 0.0052f);
  EXPECT_EQ(summary->stExtrinsicParamDC[3], 16.5f);

  // A failed check still returns 0: the flags and the log carry the verdict.
  record(0).stExtrinsic[0].fTranslation[0] = 30.0f;
  log.clear();
  EXPECT_EQ(Orvo_Calib_CheckParams(handle_.get(), summary.get()), 0);
  // The flags were 1 after the first call, so zeros here show that a failure clears them on all
  // three records, not only on the one that failed by 13.8 against 2.
  for (int k = 0; k < 3; ++k) EXPECT_EQ(record(k).uPassFlag, 0) << k;
  // The summary receives the rejected value too, so filling it does not depend on the check
  // passing.
  EXPECT_EQ(summary->stExtrinsicParamDC[3], 30.0f);
  EXPECT_EQ(log.messages().back(), "Orvo_Calib_CheckParams:Check Camera Params Error!\n");
  EXPECT_EQ(log.records().back().function, prefix_name("Orvo_Calib_CheckParams"));
  EXPECT_EQ(log.records().back().priority, 6);

  log.clear();
  EXPECT_EQ(Orvo_Calib_CheckParams(nullptr, summary.get()), -1);
  EXPECT_EQ(Orvo_Calib_CheckParams(handle_.get(), nullptr), -1);
  // Either null argument gives -1 and the same text, so the log does not tell which one was
  // missing.
  EXPECT_EQ(log.messages(), (Messages{"Orvo_Calib_CheckParams:input params null!\n",
                                      "Orvo_Calib_CheckParams:input params null!\n"}));
}

}  // namespace
