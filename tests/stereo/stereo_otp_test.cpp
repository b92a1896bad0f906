// From capture to OTP image: a simulated stereo run of the default module,
// then OTP generation with the default settings. The module is a good one, so
// the camera check passes and the dual image carries pass flag 1 and a
// checksum that verifies.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "common/log_capture.h"
#include "stereo_fixture.h"

namespace {

float float_at(const std::vector<uint8_t>& image, size_t offset) {
  float v;
  std::memcpy(&v, image.data() + offset, sizeof v);
  return v;
}

TEST(StereoToOtp, ASimulatedRunPassesTheCameraCheckAndPacksAVerifiedImage) {
  const stereo_test::SimulatedRun& sim = stereo_test::simulated(BoardPattern::kSymmetric);
  stereo_test::StereoHandle h(orvo_test::default_settings_path());
  h.use(sim.capture);
  ::testing::internal::CaptureStdout();
  ASSERT_EQ(Orvo_Calib_Process(h.handle(), h.input()), 0);
  ::testing::internal::GetCapturedStdout();

  // The calibrated figures sit well inside the default tolerances (6 px for
  // the principal points, 2 / 2 / 3 mm for the translation, 0.03 rad for the
  // rotation), not merely at their edge.
  const Orvo_Calib_OutputParams& r = h.record();
  for (int cam = 0; cam < 2; ++cam) {
    EXPECT_LT(std::abs(r.stIntrinsic[cam].fIntrinsic[2] - 120.0f), 3.0f);
    EXPECT_LT(std::abs(r.stIntrinsic[cam].fIntrinsic[3] - 90.0f), 3.0f);
  }
  EXPECT_LT(std::abs(r.stExtrinsic[0].fTranslation[0] - 16.2f), 1.0f);
  EXPECT_LT(std::abs(r.stExtrinsic[0].fTranslation[1] + 23.6f), 1.0f);
  EXPECT_LT(std::abs(r.stExtrinsic[0].fTranslation[2]), 1.5f);
  for (float v : r.stExtrinsic[0].fRotationVector) EXPECT_LT(std::abs(v), 0.015f);

  auto summary = std::make_unique<Orvo_Calib_ParamOutput>();
  std::memset(summary.get(), 0, sizeof *summary);
  std::vector<uint8_t> image(228, 0xEE);
  Orvo_Calib_Output out{};
  out.uiDepthBufSize = static_cast<uint32_t>(image.size());
  out.pDepthBuffer = image.data();

  orvo_test::LogCapture log;
  ::testing::internal::CaptureStdout();
  const int status = Orvo_Calib_GenerateOTPBuffer(h.handle(), summary.get(), &out);
  ::testing::internal::GetCapturedStdout();
  ASSERT_EQ(status, 0);
  EXPECT_EQ(log.count("CheckCameraParams:Camera Params Distance Num[0] Check OK!\n"), 1);
  EXPECT_EQ(log.messages(6), std::vector<std::string>{});

  EXPECT_EQ(r.uPassFlag, 1);
  EXPECT_EQ(out.uiDepthBufSize, 228u);
  EXPECT_EQ(image[0], r.uVersion);
  EXPECT_EQ(image[1], 1) << "distance count";
  EXPECT_EQ(image[2], 1) << "pass flag";
  EXPECT_EQ(DoCheckSum(reinterpret_cast<char*>(image.data()), static_cast<int>(image.size())), 0);

  // The distance block carries the calibrated values bit for bit.
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(float_at(image, 11 + 4 * i), r.stIntrinsic[0].fIntrinsic[i]);
    EXPECT_EQ(float_at(image, 95 + 4 * i), r.stIntrinsic[1].fIntrinsic[i]);
    EXPECT_EQ(summary->stIntrinsicParamDC[i], r.stIntrinsic[0].fIntrinsic[i]);
    EXPECT_EQ(summary->stIntrinsicParamDC[4 + i], r.stIntrinsic[1].fIntrinsic[i]);
  }
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(float_at(image, 27 + 4 * i), r.stIntrinsic[0].fDistortion[i]);
    EXPECT_EQ(float_at(image, 111 + 4 * i), r.stIntrinsic[1].fDistortion[i]);
  }
  for (int i = 0; i < 9; ++i) EXPECT_EQ(float_at(image, 179 + 4 * i), r.stExtrinsic[0].fRotation[i]);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(float_at(image, 215 + 4 * i), r.stExtrinsic[0].fTranslation[i]);
    EXPECT_EQ(summary->stExtrinsicParamDC[i], r.stExtrinsic[0].fRotationVector[i]);
    EXPECT_EQ(summary->stExtrinsicParamDC[3 + i], r.stExtrinsic[0].fTranslation[i]);
  }
}

}  // namespace
