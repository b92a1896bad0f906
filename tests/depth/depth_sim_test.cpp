// The depth simulator: reproducible series, a truth that lies on the target
// plane, and the overrides and record layout the depth tests rely on.

#include <gtest/gtest.h>

#include <cmath>

#include "depth_test_support.h"

namespace {

// Two renders of one scene and seed have to match pixel for pixel, which the fixed-seed noise
// checks of the depth tests rely on. Seeds 17 and 18 are neighbours, so the seed really has to
// reach the generator for the third series to differ.
TEST(DepthSim, SeriesIsReproducibleAndSeeded) {
  const orvo_sim::DepthSceneSpec scene = depth_test::flat_scene(600.0, 3.0, 17);
  const orvo_sim::DepthSeries a = orvo_sim::render_depth_series(scene, 5);
  const orvo_sim::DepthSeries b = orvo_sim::render_depth_series(scene, 5);
  EXPECT_EQ(a.frames, b.frames);
  const orvo_sim::DepthSeries c =
      orvo_sim::render_depth_series(depth_test::flat_scene(600.0, 3.0, 18), 5);
  EXPECT_NE(a.frames, c.frames);
  EXPECT_NE(a.frames[0], a.frames[1]);  // the noise is temporal
}

TEST(DepthSim, TiltedTruthLiesOnThePlaneInCameraCoordinates) {
  orvo_sim::DepthSceneSpec scene = depth_test::flat_scene(600.0);
  scene.tilt_x_deg = 20.0;
  scene.tilt_y_deg = 10.0;
  const orvo_sim::DepthSeries s = orvo_sim::render_depth_series(scene, 1);
  const orvo_sim::ToFCamera cam;
  const double tx = std::tan(20.0 * M_PI / 180.0);
  const double ty = std::tan(10.0 * M_PI / 180.0);
  for (int i = 0; i < s.height; i += 7) {
    // The steps of 7 rows and 9 columns sample 25 pixels spread over the frame, enough to expose a
    // wrong slope or axis.
    for (int k = 0; k < s.width; k += 9) {
      const double z = s.truth[i * s.width + k];
      const double x = z * (k - cam.depth_cx()) / cam.depth_fx();
      // Rows grow downwards while the camera's y axis points up, hence cy - i and not i - cy.
      const double y = z * (cam.depth_cy() - i) / cam.depth_fy();
      // x and y themselves scale with z, so the plane equation holds only if the renderer solved
      // it along the viewing ray. The truth is unrounded, which allows 1e-9; the frame holds the
      // same depth rounded to a whole millimetre.
      EXPECT_NEAR(z, 600.0 + tx * x + ty * y, 1e-9);
      EXPECT_EQ(s.at(0, i, k), static_cast<uint16_t>(std::lround(z)));
    }
  }
}

TEST(DepthSim, OverridesAndRecordLayout) {
  orvo_sim::DepthSceneSpec scene = depth_test::flat_scene(600.0);
  // The fields are row, column, depth and the list of frames concerned. An empty list means every
  // frame, while {1} limits the 6000 to frame 1.
  scene.overrides.push_back({2, 3, 0, {}});
  scene.overrides.push_back({4, 5, 6000, {1}});
  depth_test::Capture capture(scene, 6, [] {
    orvo_sim::DepthCaptureSpec layout = depth_test::capture_at(5, 250);
    layout.frames_per_slot = 4;
    return layout;
  }());
  for (int f = 0; f < 6; ++f) {
    EXPECT_EQ(capture.series.at(f, 2, 3), 0);
    EXPECT_EQ(capture.series.at(f, 4, 5), f == 1 ? 6000 : 600);
  }
  const Orvo_Calib_InputParams& in = *capture.input;
  EXPECT_EQ(in.iImageNum, 2);
  EXPECT_EQ(in.stTofImage[0].iFrameNum, 4);
  EXPECT_EQ(in.stTofImage[1].iFrameNum, 2);
  // Slots are filled in order, four frames to the first, so frame 1 of slot 1 is series frame 4 +
  // 1 = 5. Comparing addresses shows that the record points into the series and holds no copy.
  EXPECT_EQ(in.stTofImage[1].stFrame[1].pData, capture.series.frames[5].data());
  EXPECT_EQ(in.stTofImage[1].uImageType, 6u);
  EXPECT_EQ(in.stTofImage[1].bCdmaOn, 0);
  EXPECT_EQ(in.stTofImage[0].stFrame[2].fFrequency, 100.0f);
  EXPECT_EQ(in.stTofImage[1].uiWidth, 40u);
  EXPECT_EQ(in.uiHeight, 30u);
  EXPECT_EQ(in.work_distance, 5u);
  EXPECT_EQ(in.uiTofBinSize, 250u);
  EXPECT_EQ(in.uiCalibMode, 3u);
}

}  // namespace
