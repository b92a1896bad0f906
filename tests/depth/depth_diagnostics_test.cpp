// The depth diagnostics: the plane-precision measurement of a distance
// replayed on demand (plane, inlier count, window fill), and how the call
// fails.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/log_capture.h"
#include "depth_test_support.h"

namespace {

using depth_test::Capture;

// The plane the measurement logged, or false when it logged none.
bool logged_plane(const orvo_test::LogCapture& log, double plane[3]) {
  for (const std::string& m : log.messages()) {
    if (std::sscanf(m.c_str(),
                    "Orvo_Depth_Check:  depth Plane parms: xMatrix[0] = %lf, xMatrix[1] = %lf,  "
                    "xMatrix[2] = %lf.",
                    &plane[0], &plane[1], &plane[2]) == 3) {
      return true;
    }
  }
  return false;
}

TEST(DepthDiagnostics, ReplaysThePlaneFitOfEachDistance) {
  depth_test::HandlePtr handle = depth_test::make_handle(depth_test::default_settings_path());
  ASSERT_TRUE(handle);
  Orvo_Calib_DepthDiagnostics d{};
  {
    orvo_test::LogCapture log;
    EXPECT_EQ(Orvo_Calib_GetDepthDiagnostics(handle.get(), 1, &d), -1);
    EXPECT_EQ(log.count("Orvo_Calib_GetDepthDiagnostics: no plane precision measured at distance "
                        "index 1 on this handle!\n"),
              1);
    EXPECT_EQ(Orvo_Calib_GetDepthDiagnostics(handle.get(), 2, &d), -1);
    EXPECT_EQ(log.count("Orvo_Calib_GetDepthDiagnostics: distance index 2 is neither 0 nor 1!\n"), 1);
    EXPECT_EQ(Orvo_Calib_GetDepthDiagnostics(handle.get(), 0, nullptr), -1);
    EXPECT_EQ(Orvo_Calib_GetDepthDiagnostics(nullptr, 0, &d), -1);
    EXPECT_EQ(log.count("Orvo_Calib_GetDepthDiagnostics: input params null!\n"), 2);
  }

  // A tilted target at 60 cm with three window pixels (of the first frame,
  // the one measured) without depth.
  orvo_sim::DepthSceneSpec scene = depth_test::flat_scene(600.0, 1.0, 7);
  scene.tilt_x_deg = 4.0;
  for (int col : {18, 19, 20}) scene.overrides.push_back({15, col, 0, {0}});
  Capture capture(scene, 10, depth_test::capture_at(60));
  orvo_test::LogCapture log;
  Orvo_Calib_Process(handle.get(), capture.input.get());
  const auto before = handle->pstOutputParams[0];
  ASSERT_EQ(Orvo_Calib_GetDepthDiagnostics(handle.get(), 1, &d), 0);
  EXPECT_EQ(std::memcmp(&before, &handle->pstOutputParams[0], sizeof before), 0);

  // The plane is the one the measurement logged (and nothing more was logged).
  const size_t logged = log.records().size();
  double plane[3];
  ASSERT_TRUE(logged_plane(log, plane));
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(d.fPlane[i], plane[i], 1e-6 + 1e-6 * std::fabs(plane[i]));
  EXPECT_NEAR(d.fPlane[0], std::tan(4.0 * CV_PI / 180.0), 0.01);
  EXPECT_NEAR(d.fPlane[1], 0.0, 0.01);
  // The closed window of a 40 x 30 frame at the default ratio, three pixels empty.
  EXPECT_GT(d.uiWindowPixelNum, 0u);
  EXPECT_EQ(d.uiValidPixelNum, d.uiWindowPixelNum - 3);
  EXPECT_FLOAT_EQ(d.fFillRate, static_cast<float>(d.uiValidPixelNum) / d.uiWindowPixelNum);
  EXPECT_GT(d.uiInlierNum, 0u);
  EXPECT_LT(d.uiInlierNum + d.uiOutlierNum, d.uiWindowPixelNum);
  EXPECT_EQ(log.records().size(), logged);

  // The other distance index has still seen no measurement.
  EXPECT_EQ(Orvo_Calib_GetDepthDiagnostics(handle.get(), 0, &d), -1);
}

}  // namespace
