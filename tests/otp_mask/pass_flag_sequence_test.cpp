// The offset image's pass flag follows what each handle packed: 1 once the
// handle packed blocks of both bin sizes, whatever other handles of the
// process packed before or meanwhile.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "otp/otp_fixtures.h"

namespace {

using namespace otp_test;

// Packs the crosstalk result of bin-size index b through the OTP generation
// of a crosstalk run; returns the line printed, and the image through out.
std::string generate_offset(Orvo_Calib_Handle* handle, uint8_t b, std::vector<uint8_t>& image) {
  handle->pSetting->m_orvo_offset_calib = 2;
  handle->pstOutputParams[0].uBinIndex = b;
  fill_crosstalk(handle->pstOutputParams[0].stCrosstalk[b], 1.0f + b);
  auto summary = std::make_unique<Orvo_Calib_ParamOutput>();
  image.assign(29069, 0xEE);
  Orvo_Calib_Output out{};
  out.uiOffsetBufSize = 29069;
  out.pOffsetBuffer = image.data();
  ::testing::internal::CaptureStdout();
  const int status = Orvo_Calib_GenerateOTPBuffer(handle, summary.get(), &out);
  const std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(status, 0);
  return printed;
}

TEST(OffsetPassFlag, BecomesOneOnceBothBinSizesWerePackedInTheProcess) {
  HandlePtr handle = make_handle(default_settings());
  ASSERT_TRUE(handle);
  std::vector<uint8_t> image;

  EXPECT_EQ(generate_offset(handle.get(), 0, image), "uiPassFlag=0x0\n");
  EXPECT_EQ(image[0], 0);
  // The same bin size again changes nothing.
  EXPECT_EQ(generate_offset(handle.get(), 0, image), "uiPassFlag=0x0\n");
  EXPECT_EQ(image[0], 0);
  // The other bin size completes the mask; the work buffer still holds the
  // first block.
  EXPECT_EQ(generate_offset(handle.get(), 1, image), "uiPassFlag=0x1\n");
  EXPECT_EQ(image[0], 1);
  const std::vector<uint8_t> block0 =
      expected_crosstalk_block(handle->pstOutputParams[0].stCrosstalk[0]);
  const std::vector<uint8_t> block1 =
      expected_crosstalk_block(handle->pstOutputParams[0].stCrosstalk[1]);
  EXPECT_EQ(first_difference(&image[1], block0.data(), block0.size()), -1);
  EXPECT_EQ(first_difference(&image[14535], block1.data(), block1.size()), -1);

  // A new handle starts from nothing: another module's blocks never count.
  handle.reset();
  HandlePtr other = make_handle(default_settings());
  ASSERT_TRUE(other);
  EXPECT_EQ(generate_offset(other.get(), 0, image), "uiPassFlag=0x0\n");
  EXPECT_EQ(image[0], 0);
}

TEST(OffsetPassFlag, TwoHandlesInterleavedEachCountOnlyTheirOwnBlocks) {
  HandlePtr a = make_handle(default_settings());
  HandlePtr b = make_handle(default_settings());
  ASSERT_TRUE(a && b);
  std::vector<uint8_t> image;
  EXPECT_EQ(generate_offset(a.get(), 0, image), "uiPassFlag=0x0\n");
  EXPECT_EQ(generate_offset(b.get(), 1, image), "uiPassFlag=0x0\n");
  EXPECT_EQ(image[0], 0);
  EXPECT_EQ(generate_offset(a.get(), 1, image), "uiPassFlag=0x1\n");
  EXPECT_EQ(image[0], 1);
  EXPECT_EQ(generate_offset(b.get(), 1, image), "uiPassFlag=0x0\n");
  EXPECT_EQ(image[0], 0);
}

}  // namespace
