// The stereo diagnostics: what a stereo run kept, turned into the caller's
// record on demand; its standard deviations against the vision library's own
// single-camera ones; and how the call fails.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <opencv2/calib3d.hpp>

#include "common/log_capture.h"
#include "orvo/settings.h"
#include "stage_observations.h"
#include "stereo/stereo_uncertainty.h"
#include "stereo_fixture.h"

namespace {

using orvo_test::LogCapture;
using stereo_test::record_bytes;
using stereo_test::simulated;
using stereo_test::StereoHandle;

std::string format_f(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%f", v);
  return buf;
}

struct Ran {
  std::unique_ptr<StereoHandle> handle;
  std::unique_ptr<Orvo_Calib_StereoDiagnostics> diag;
  std::vector<std::string> messages;
};

// A stereo run of the default module (symmetric board) and its diagnostics.
Ran run_and_ask() {
  Ran r;
  r.handle = std::make_unique<StereoHandle>(stereo_test::stereo_settings(1));
  r.handle->use(simulated(BoardPattern::kSymmetric).capture);
  LogCapture log;
  testing::internal::CaptureStdout();
  EXPECT_EQ(Orvo_Calib_Process(r.handle->handle(), r.handle->input()), 0);
  testing::internal::GetCapturedStdout();
  r.messages = log.messages();
  r.diag = std::make_unique<Orvo_Calib_StereoDiagnostics>();
  const auto before = record_bytes(r.handle->record());
  EXPECT_EQ(Orvo_Calib_GetStereoDiagnostics(r.handle->handle(), r.diag.get()), 0);
  EXPECT_EQ(record_bytes(r.handle->record()), before) << "asking changed the result record";
  return r;
}

TEST(StereoDiagnostics, ReportsTheRunsPointsErrorsAndFigures) {
  const Ran r = run_and_ask();
  const Orvo_Calib_StereoDiagnostics& d = *r.diag;
  EXPECT_EQ(d.uiViewNum, 5u);
  EXPECT_EQ(d.uiPointNum, 20u);
  // The RMS figures are those the stage logged.
  auto logged = [&](const std::string& text) {
    return std::find(r.messages.begin(), r.messages.end(), text) != r.messages.end();
  };
  EXPECT_TRUE(logged("rgb camera rms:" + format_f(d.fRgbRms) + "\n"));
  EXPECT_TRUE(logged("tof camera rms:" + format_f(d.fTofRms) + "\n"));
  EXPECT_TRUE(logged("done with RMS error=" + format_f(d.fStereoRms) + "\n"));

  // Per-view errors add up to each camera's RMS; the points are the
  // detected ones, in the working image; the poses put the board in front.
  const float stage_rms[2] = {d.fRgbRms, d.fTofRms};
  for (int cam = 0; cam < 2; ++cam) {
    SCOPED_TRACE(cam);
    double sum = 0;
    for (int v = 0; v < 5; ++v) {
      const Orvo_Calib_ViewDiagnostics& view = d.stView[cam][v];
      EXPECT_EQ(view.uiPointNum, 20u);
      EXPECT_GT(view.fMax, view.fRms);
      EXPECT_GT(view.fTranslation[2], 200.0f);
      for (int i = 0; i < 20; ++i) {
        EXPECT_GT(view.fPoints[i][0], 0.0f);
        EXPECT_LT(view.fPoints[i][0], 240.0f);
        EXPECT_GT(view.fPoints[i][1], 0.0f);
        EXPECT_LT(view.fPoints[i][1], 180.0f);
      }
      sum += view.fRms * view.fRms;
    }
    EXPECT_NEAR(std::sqrt(sum / 5), stage_rms[cam], 1e-4);
  }

  // The joint problem: 400 residuals, 9 + 7 + 6 + 30 free parameters.
  EXPECT_EQ(d.uiParameterNum, 52u);
  EXPECT_EQ(d.uiDegreesOfFreedom, 400u - 52u);
  // Each camera's residual sigma per coordinate: its RMS (per centre, over
  // 100 centres) over 200 residuals with 161 (RGB: 9 + 30 parameters) or 163
  // (ToF: 7 + 30) degrees of freedom.
  EXPECT_NEAR(d.fResidualSigma[0], d.fRgbRms * std::sqrt(100.0 / 161.0), 1e-5);
  EXPECT_NEAR(d.fResidualSigma[1], d.fTofRms * std::sqrt(100.0 / 163.0), 1e-5);
  // Held values have no spread; fx of the ToF camera follows fy.
  EXPECT_EQ(d.stSigma[1].fDistortion[4], 0.0f);
  EXPECT_FLOAT_EQ(d.stSigma[1].fIntrinsic[0], d.stSigma[1].fIntrinsic[1]);
  for (int cam = 0; cam < 2; ++cam) {
    for (int i = 0; i < 4; ++i) EXPECT_GT(d.stSigma[cam].fIntrinsic[i], 0.0f);
    for (int i = 0; i < 4; ++i) EXPECT_GT(d.stSigma[cam].fDistortion[i], 0.0f);
  }
  for (int i = 0; i < 3; ++i) {
    EXPECT_GT(d.fRotationVectorSigma[i], 0.0f);
    EXPECT_GT(d.fTranslationSigma[i], 0.0f);
  }

  // The registration map at both depth-check distances (5 and 60 cm).
  EXPECT_EQ(d.uiRegistrationWidth, 40u);
  EXPECT_EQ(d.uiRegistrationHeight, 30u);
  EXPECT_FLOAT_EQ(d.fRegistrationDistance[0], 50.0f);
  EXPECT_FLOAT_EQ(d.fRegistrationDistance[1], 600.0f);
  for (int k = 0; k < 2; ++k) {
    float largest = 0;
    for (int row = 0; row < 30; ++row)
      for (int col = 0; col < 40; ++col) {
        EXPECT_GT(d.fRegistrationSigma[k][row][col], 0.0f);
        largest = std::max(largest, d.fRegistrationSigma[k][row][col]);
      }
    EXPECT_EQ(d.fRegistrationSigmaMax[k], largest);
    EXPECT_EQ(d.fRegistrationSigmaCentre[k], d.fRegistrationSigma[k][15][20]);
    EXPECT_LT(d.fRegistrationSigmaCentre[k], largest);
  }
}

// For each camera alone, the covariance of its calibration agrees with the
// vision library's extended calibration (the calibrateCamera overload with
// standard deviations) on the same points. That calibration
// divides the residuals' sum of squares by (points - free parameters), with
// one count per centre where there are two residuals; the agreement is
// checked with its figures brought to the residual count.
TEST(StereoDiagnostics, SingleCameraDeviationsAgreeWithTheExtendedCalibration) {
  const Ran r = run_and_ask();
  const auto kept = r.handle->handle()->pSetting->m_stereoObservations;
  ASSERT_NE(kept, nullptr);
  const cv::Mat initial[2] = {
      (cv::Mat_<double>(3, 3) << 163, 0, 120, 0, 163, 90, 0, 0, 1),
      (cv::Mat_<double>(3, 3) << 214, 0, 120, 0, 214, 90, 0, 0, 1)};
  for (int cam = 0; cam < 2; ++cam) {
    SCOPED_TRACE(cam == 0 ? "RGB" : "ToF");
    const orvo::CameraObservations& c = kept->cameras[cam];
    const std::vector<std::vector<cv::Point3f>> object(c.points.size(), kept->object);
    cv::Mat k = initial[cam].clone(), dist, sd_intrinsic, sd_extrinsic, per_view;
    std::vector<cv::Mat> rvecs, tvecs;
    cv::calibrateCamera(  // the extended overload (calibrateCameraExtended in Python)
        object, c.points, cv::Size(240, 180), k, dist, rvecs, tvecs, sd_intrinsic, sd_extrinsic,
        per_view, c.flags,
        cv::TermCriteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 30, DBL_EPSILON));
    ASSERT_LT(cv::norm(k, cv::Mat(c.camera_matrix)), 1e-9) << "not the stage's solution";

    const orvo::stereo::Covariance mine = orvo::stereo::single_camera_covariance(kept->object, c);
    ASSERT_TRUE(mine.ok);
    const int points = static_cast<int>(c.points.size() * kept->object.size());
    const double to_residual_count =
        std::sqrt(static_cast<double>(points - mine.free_parameters) / mine.dof);
    int compared = 0;
    for (int i = 0; i < orvo::stereo::kIntrinsicCount; ++i) {
      const double theirs = sd_intrinsic.at<double>(i) * to_residual_count;
      if (theirs == 0.0) continue;  // held by the calibration
      EXPECT_NEAR(mine.sd(i), theirs, 0.02 * theirs) << "intrinsic " << i;
      ++compared;
    }
    EXPECT_EQ(compared, cam == 0 ? 9 : 7);
    for (int i = 0; i < sd_extrinsic.rows; ++i) {
      const double theirs = sd_extrinsic.at<double>(i) * to_residual_count;
      EXPECT_NEAR(mine.sd(orvo::stereo::kIntrinsicCount + i), theirs, 0.02 * theirs)
          << "pose parameter " << i;
    }
  }
}

// The stage calibrates each camera alone and then the pair with the
// intrinsics held, so each camera's intrinsics are known as well as its own
// calibration knows them (the plain covariance above, which agrees with the
// vision library's), and the two cameras' errors are independent; the
// pair's pose carries both.
TEST(StereoDiagnostics, EachCamerasIntrinsicsAreKnownAsItsOwnCalibrationKnowsThem) {
  const Ran r = run_and_ask();
  const auto kept = r.handle->handle()->pSetting->m_stereoObservations;
  const orvo::stereo::JointSolution joint = orvo::stereo::joint_covariance(*kept);
  ASSERT_TRUE(joint.covariance.ok);
  const int k = orvo::stereo::kIntrinsicCount;
  const cv::Mat& c = joint.covariance.matrix;
  for (int cam = 0; cam < 2; ++cam) {
    SCOPED_TRACE(cam == 0 ? "RGB" : "ToF");
    const orvo::stereo::Covariance own =
        orvo::stereo::single_camera_covariance(kept->object, kept->cameras[cam]);
    for (int i = 0; i < k; ++i) {
      for (int j = 0; j < k; ++j) {
        const double scale = own.sd(i) * own.sd(j);
        EXPECT_NEAR(c.at<double>(cam * k + i, cam * k + j), own.matrix.at<double>(i, j),
                    1e-9 * scale + 1e-300)
            << i << ", " << j;
        EXPECT_EQ(c.at<double>(cam * k + i, (1 - cam) * k + j), 0.0) << i << ", " << j;
      }
    }
  }
  // The pair's pose is less well known than it would be with the
  // intrinsics exact: its sigma includes theirs.
  for (int i = 0; i < 6; ++i) {
    EXPECT_GT(joint.covariance.sd(orvo::stereo::kExtrinsicOffset + i), 0.0);
  }
}

// The values' response to moved centres is that of the stage's estimator:
// the vision library's calibrations run again on centres moved by a few
// thousandths of a pixel change the values by what value_shift predicts.
TEST(StereoDiagnostics, ValueShiftIsTheResponseOfTheStagesEstimator) {
  const Ran r = run_and_ask();
  const auto kept = r.handle->handle()->pSetting->m_stereoObservations;
  const orvo::stereo::JointSolution joint = orvo::stereo::joint_covariance(*kept);
  const int views = static_cast<int>(kept->cameras[0].points.size());
  const std::vector<std::vector<cv::Point3f>> object(views, kept->object);
  const auto criteria =
      cv::TermCriteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 100, DBL_EPSILON);

  // The stage's estimator from its solution, on the given centres.
  const auto estimate = [&](const std::array<std::vector<std::vector<cv::Point2f>>, 2>& points) {
    cv::Mat k[2], d[2];
    for (int cam = 0; cam < 2; ++cam) {
      const orvo::CameraObservations& c = kept->cameras[cam];
      k[cam] = cv::Mat(c.camera_matrix).clone();
      d[cam] = (cv::Mat_<double>(1, 5) << c.distortion[0], c.distortion[1], c.distortion[2],
                c.distortion[3], c.distortion[4]);
      std::vector<cv::Mat> rvecs, tvecs;
      cv::calibrateCamera(object, points[cam], cv::Size(240, 180), k[cam], d[cam], rvecs, tvecs,
                          c.flags, criteria);
    }
    cv::Mat rotation = cv::Mat(kept->rotation).clone();
    cv::Mat translation = cv::Mat(kept->translation).clone();
    cv::Mat e, f, per_view;
    cv::stereoCalibrate(object, points[0], points[1], k[0], d[0], k[1], d[1], cv::Size(240, 180),
                        rotation, translation, e, f, per_view,
                        cv::CALIB_FIX_INTRINSIC | cv::CALIB_USE_EXTRINSIC_GUESS, criteria);
    std::vector<double> v;
    for (int cam = 0; cam < 2; ++cam) {
      for (const double x : {k[cam].at<double>(0, 0), k[cam].at<double>(1, 1),
                             k[cam].at<double>(0, 2), k[cam].at<double>(1, 2)})
        v.push_back(x);
      for (int i = 0; i < 5; ++i) v.push_back(d[cam].at<double>(i));
    }
    cv::Mat rvec;
    cv::Rodrigues(rotation, rvec);
    for (int i = 0; i < 3; ++i) v.push_back(rvec.at<double>(i));
    for (int i = 0; i < 3; ++i) v.push_back(translation.at<double>(i));
    return v;
  };

  std::array<std::vector<std::vector<cv::Point2f>>, 2> points = {kept->cameras[0].points,
                                                                  kept->cameras[1].points};
  const std::vector<double> before = estimate(points);
  orvo::stereo::CentreShifts shifts;
  std::mt19937 random(7);
  std::normal_distribution<double> noise(0.0, 0.01);
  for (int cam = 0; cam < 2; ++cam) {
    for (int v = 0; v < views; ++v) {
      shifts[cam].emplace_back();
      for (cv::Point2f& p : points[cam][v]) {
        // A common move of the view, a scale about the image centre and noise.
        const cv::Point2d s(0.005 + 0.0001 * (p.x - 120) + noise(random),
                            -0.003 + 0.0001 * (p.y - 90) + noise(random));
        shifts[cam].back().push_back(s);
        p += cv::Point2f(static_cast<float>(s.x), static_cast<float>(s.y));
      }
    }
  }
  const std::vector<double> after = estimate(points);
  const std::vector<double> predicted = orvo::stereo::value_shift(*kept, shifts);
  for (int i = 0; i < orvo::stereo::kCalibratedCount; ++i) {
    const double sd = joint.covariance.sd(i);
    if (sd == 0.0) continue;  // held
    SCOPED_TRACE(testing::Message() << "value " << i);
    const double moved = after[i] - before[i];
    EXPECT_NEAR(moved, predicted[i], 0.02 * sd + 0.02 * std::fabs(predicted[i]));
  }
}

// The registration's covariance (analytic derivatives, stage by stage)
// equals J C J^T with J taken by central differences of the whole mapping,
// at the image centre and a corner, near and far.
TEST(StereoDiagnostics, RegistrationCovarianceMatchesDifferencesOfTheMapping) {
  const Ran r = run_and_ask();
  const auto kept = r.handle->handle()->pSetting->m_stereoObservations;
  const orvo::stereo::JointSolution joint = orvo::stereo::joint_covariance(*kept);
  const std::vector<double> values = orvo::stereo::calibrated_values(*kept);
  const orvo::stereo::RegistrationPropagator propagator(values, joint.covariance.matrix);
  const int n = orvo::stereo::kCalibratedCount;
  const cv::Mat c = joint.covariance.matrix(cv::Rect(0, 0, n, n));
  for (const cv::Point2d px : {cv::Point2d(120, 90), cv::Point2d(0, 0), cv::Point2d(234, 174)}) {
    for (const double z : {50.0, 600.0}) {
      SCOPED_TRACE(testing::Message() << px << " at " << z << " mm");
      std::vector<double> probe(values);
      cv::Mat j(2, n, CV_64F);
      for (int i = 0; i < n; ++i) {
        const double h = 1e-5 * (std::fabs(values[i]) + 1e-2);
        probe[i] = values[i] + h;
        const cv::Point2d plus = orvo::stereo::register_point(probe.data(), px, z);
        probe[i] = values[i] - h;
        const cv::Point2d minus = orvo::stereo::register_point(probe.data(), px, z);
        probe[i] = values[i];
        j.at<double>(0, i) = (plus.x - minus.x) / (2 * h);
        j.at<double>(1, i) = (plus.y - minus.y) / (2 * h);
      }
      const cv::Mat expected = j * c * j.t();
      const cv::Matx22d got = propagator.covariance(px, z);
      for (int a = 0; a < 2; ++a)
        for (int b = 0; b < 2; ++b)
          EXPECT_NEAR(got(a, b), expected.at<double>(a, b), 1e-4 * expected.at<double>(a, a));
    }
  }
}

TEST(StereoDiagnostics, FailsWithoutASuccessfulStereoRun) {
  constexpr const char* kNone =
      "Orvo_Calib_GetStereoDiagnostics: no successful stereo calibration on this handle!\n";
  auto diag = std::make_unique<Orvo_Calib_StereoDiagnostics>();
  StereoHandle h(stereo_test::stereo_settings(1));
  {
    LogCapture log;
    EXPECT_EQ(Orvo_Calib_GetStereoDiagnostics(h.handle(), diag.get()), -1);
    EXPECT_EQ(log.count(kNone), 1);
    EXPECT_EQ(Orvo_Calib_GetStereoDiagnostics(h.handle(), nullptr), -1);
    EXPECT_EQ(Orvo_Calib_GetStereoDiagnostics(nullptr, diag.get()), -1);
    EXPECT_EQ(log.count("Orvo_Calib_GetStereoDiagnostics: input params null!\n"), 2);
  }
  // A successful run, then a failed one: the diagnostics of the first are
  // no longer the handle's latest, so none are given.
  orvo_sim::StereoCapture capture = stereo_test::copy_capture(simulated(BoardPattern::kSymmetric).capture);
  h.use(capture);
  testing::internal::CaptureStdout();
  ASSERT_EQ(Orvo_Calib_Process(h.handle(), h.input()), 0);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(Orvo_Calib_GetStereoDiagnostics(h.handle(), diag.get()), 0);
  capture.ir[3].setTo(255);
  h.use(capture);
  ASSERT_EQ(Orvo_Calib_Process(h.handle(), h.input()), -1);
  LogCapture log;
  EXPECT_EQ(Orvo_Calib_GetStereoDiagnostics(h.handle(), diag.get()), -1);
  EXPECT_EQ(log.count(kNone), 1);
}

}  // namespace
