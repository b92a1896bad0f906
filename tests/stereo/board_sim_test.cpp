// The board simulator's truth: that the module, poses and camera models it
// reports are those OpenCV's camera model recovers from exact circle centres,
// and that its default captures keep the board where the fixed detection
// pipeline can find it.

#include <gtest/gtest.h>

#include <cfloat>
#include <vector>

#include <opencv2/calib3d.hpp>

#include "board_sim.h"

namespace {

using namespace orvo_sim;

class BoardSimTest : public ::testing::TestWithParam<BoardPattern> {};

// The same calls and flags as the stereo stage, fed with the true centres:
// the simulated intrinsics, distortion and pose come back to solver accuracy.
TEST_P(BoardSimTest, TrueCentresCalibrateToTheSimulatedModule) {
  const StereoModule module = default_module();
  const BoardGeometry board = default_board(GetParam());
  const std::vector<BoardPose> poses = default_poses(board);

  std::vector<std::vector<cv::Point3f>> object(poses.size());
  std::vector<std::vector<cv::Point2f>> image[2];
  for (size_t d = 0; d < poses.size(); ++d) {
    for (const cv::Point3d& c : board.centres()) object[d].emplace_back(c.x, c.y, 0.0f);
    for (int cam = 0; cam < 2; ++cam) {
      std::vector<cv::Point2f> points;
      for (const cv::Point2d& p : project_centres(cam == 0 ? module.rgb : module.tof, board,
                                                  cam == 0 ? poses[d] : module.tof_pose(poses[d])))
        points.emplace_back(p);
      image[cam].push_back(points);
    }
  }
  const cv::TermCriteria criteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 30, DBL_EPSILON);
  cv::Mat k[2] = {(cv::Mat_<double>(3, 3) << 163, 0, 120, 0, 163, 90, 0, 0, 1),
                  (cv::Mat_<double>(3, 3) << 214, 0, 120, 0, 214, 90, 0, 0, 1)};
  cv::Mat dist[2];
  std::vector<cv::Mat> rvecs, tvecs;
  cv::calibrateCamera(object, image[0], {240, 180}, k[0], dist[0], rvecs, tvecs,
                      cv::CALIB_USE_INTRINSIC_GUESS, criteria);
  cv::calibrateCamera(object, image[1], {240, 180}, k[1], dist[1], rvecs, tvecs,
                      cv::CALIB_USE_INTRINSIC_GUESS | cv::CALIB_FIX_ASPECT_RATIO | cv::CALIB_FIX_K3,
                      criteria);
  const CameraModel* cameras[2] = {&module.rgb, &module.tof};
  for (int cam = 0; cam < 2; ++cam) {
    const WorkingIntrinsics w = cameras[cam]->working();
    EXPECT_NEAR(k[cam].at<double>(0, 0), w.fx, 1e-3);
    EXPECT_NEAR(k[cam].at<double>(1, 1), w.fy, 1e-3);
    EXPECT_NEAR(k[cam].at<double>(0, 2), w.cx, 1e-3);
    EXPECT_NEAR(k[cam].at<double>(1, 2), w.cy, 1e-3);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(dist[cam].at<double>(i), cameras[cam]->distortion[i], 1e-4);
  }

  cv::Mat r = cv::Mat::eye(3, 3, CV_64F);
  cv::Mat t = (cv::Mat_<double>(3, 1) << 16.2, -23.6, 0.0);
  cv::Mat e, f, errors;
  cv::stereoCalibrate(object, image[0], image[1], k[0], dist[0], k[1], dist[1], {240, 180}, r, t,
                      e, f, errors, cv::CALIB_FIX_INTRINSIC | cv::CALIB_USE_EXTRINSIC_GUESS,
                      cv::TermCriteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 100, 1e-4));
  EXPECT_LT(cv::norm(cv::Matx33d(r) - module.rotation()), 1e-5);
  EXPECT_LT(cv::norm(cv::Vec3d(t) - module.translation), 1e-3);
}

// Every circle with a ring of paper lies inside both views, and every disc is
// large against the detection's refinement window (11 x 9 or 7 x 11 px).
TEST_P(BoardSimTest, DefaultPosesKeepTheBoardInBothViews) {
  const StereoModule module = default_module();
  const BoardGeometry board = default_board(GetParam());
  for (const BoardPose& pose : default_poses(board)) {
    EXPECT_GT(view_margin(module.rgb, board, pose), 5.0);
    EXPECT_GT(view_margin(module.tof, board, module.tof_pose(pose)), 5.0);
    EXPECT_GT(smallest_disc(module.rgb, board, pose), 15.0);
    EXPECT_GT(smallest_disc(module.tof, board, module.tof_pose(pose)), 20.0);
  }
}

INSTANTIATE_TEST_SUITE_P(Patterns, BoardSimTest,
                         ::testing::Values(BoardPattern::kSymmetric, BoardPattern::kAsymmetric));

// Renders are reproducible for a seed; the IR camera sees a darker, less
// contrasted board whose circles read as sensor black.
TEST(BoardSim, RendersAreReproducibleAndTheIrImageIsDark) {
  const StereoModule module = default_module();
  const BoardGeometry board = default_board(BoardPattern::kSymmetric);
  const BoardPose pose = default_poses(board)[0];
  const cv::Mat a = render_board(module.tof, module.ir_look, board, module.tof_pose(pose), 7);
  const cv::Mat b = render_board(module.tof, module.ir_look, board, module.tof_pose(pose), 7);
  const cv::Mat c = render_board(module.tof, module.ir_look, board, module.tof_pose(pose), 8);
  ASSERT_EQ(a.size(), cv::Size(120, 90));
  EXPECT_EQ(cv::norm(a, b, cv::NORM_INF), 0.0);
  EXPECT_GT(cv::norm(a, c, cv::NORM_INF), 0.0);

  const cv::Mat rgb = render_board(module.rgb, module.rgb_look, board, pose, 7);
  ASSERT_EQ(rgb.size(), cv::Size(640, 480));
  double rgb_min, rgb_max, ir_min, ir_max;
  cv::minMaxLoc(rgb, &rgb_min, &rgb_max);
  cv::minMaxLoc(a, &ir_min, &ir_max);
  EXPECT_LT(ir_max, 0.6 * rgb_max);
  EXPECT_LT(ir_max - ir_min, 0.6 * (rgb_max - rgb_min));
  // The middle of a circle (the true centre of circle 0) reads 0.
  const cv::Point2d centre = project_centres(module.tof, board, module.tof_pose(pose))[0];
  const cv::Point native(cvRound((centre.x + 0.5) / 2.0 - 0.5), cvRound((centre.y + 0.5) / 2.0 - 0.5));
  EXPECT_EQ(a.at<uchar>(native), 0);
}

}  // namespace
