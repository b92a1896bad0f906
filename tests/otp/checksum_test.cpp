// The layout table against the documented format, the additive checksum,
// DoCheckSum and the byte accessors.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "otp/otp_bytes.h"
#include "otp/otp_fixtures.h"
#include "orvo/otp_layout.h"
#include "common/log_capture.h"

namespace {

using namespace otp_test;

TEST(OtpLayout, OffsetsAreTheDocumentedOnes) {
  // Written out by hand from the format description: the table must not drift.
  EXPECT_EQ(L::kDualImageSize, 228u);
  // Three single bytes and two 4-byte reserved fields make the 11-byte header. The 216-byte block
  // then ends at 227, where the checksum byte closes the 228-byte image.
  EXPECT_EQ(L::kDualVersion, 0u);
  EXPECT_EQ(L::kDualDistanceNum, 1u);
  EXPECT_EQ(L::kDualPassFlag, 2u);
  EXPECT_EQ(L::kDualResvHeader0, 3u);
  EXPECT_EQ(L::kDualResvHeader1, 7u);
  EXPECT_EQ(L::kDualBlock, 11u);
  EXPECT_EQ(L::kDualChecksum, 227u);
  // Each camera takes 84 bytes: 16 of intrinsics, 20 of distortion and 48 reserved. The second
  // camera therefore repeats the first one's offsets plus 84, and the rotation starts at 168.
  EXPECT_EQ(L::kBlockCam0Intrinsic, 0u);
  EXPECT_EQ(L::kBlockCam0Distortion, 16u);
  EXPECT_EQ(L::kBlockCam0Reserved, 36u);
  EXPECT_EQ(L::kBlockCam1Intrinsic, 84u);
  EXPECT_EQ(L::kBlockCam1Distortion, 100u);
  EXPECT_EQ(L::kBlockCam1Reserved, 120u);
  EXPECT_EQ(L::kBlockRotation, 168u);
  EXPECT_EQ(L::kBlockTranslation, 204u);
  EXPECT_EQ(L::kBlockSize, 216u);

  // One pass-flag byte and two crosstalk blocks: 1 + 2 * 14534 = 29069.
  EXPECT_EQ(L::kOffsetImageSize, 29069u);
  EXPECT_EQ(L::kOffsetPassFlag, 0u);
  EXPECT_EQ(L::kXtalkBlockSize, 14534u);
  EXPECT_EQ(L::kXtalkDriftAvg, 0u);
  EXPECT_EQ(L::kXtalkCalibWave, 4u);
  // Three 4800-byte tables follow the first 132 bytes. The first checksum sits after the second
  // table (132 + 9600 = 9732), the second one after the third table (9733 + 4800 = 14533).
  EXPECT_EQ(L::kXtalkPeakOffset, 132u);
  EXPECT_EQ(L::kXtalkAmpRatio, 4932u);
  EXPECT_EQ(L::kXtalkChecksum1, 9732u);
  EXPECT_EQ(L::kXtalkRawTofAvg, 9733u);
  EXPECT_EQ(L::kXtalkChecksum2, 14533u);
  // Absolute positions of the four checksum bytes of the offset image.
  EXPECT_EQ(L::xtalk_block_offset(0) + L::kXtalkChecksum1, 9733u);
  // Block n starts at 1 + n * 14534, so block 1 starts at 14535 and its checksums fall at 14535 +
  // 9732 = 24267 and 14535 + 14533 = 29068.
  EXPECT_EQ(L::xtalk_block_offset(0) + L::kXtalkChecksum2, 14534u);
  EXPECT_EQ(L::xtalk_block_offset(1) + L::kXtalkChecksum1, 24267u);
  EXPECT_EQ(L::xtalk_block_offset(1) + L::kXtalkChecksum2, 29068u);
}

// The result lies in 1..255 and cannot be 0, so an image of nothing but zeros, stored checksum
// included, does not verify.
TEST(OtpChecksum, IsByteSumModulo255PlusOne) {
  struct Case {
    std::vector<uint8_t> bytes;
    uint8_t expected;
  };
  // Worked values: 97 + 98 + 99 = 294, less 255 is 39, plus 1 is 40; 100 + 155 + 255 + 255 = 765 =
  // 3 * 255, which gives 1. An empty range sums to 0 and also gives 1.
  const Case cases[] = {
      {std::vector<uint8_t>(227, 0), 1},  // an all-zero dual image
      {{97, 98, 99}, 40},                 // 294 mod 255 + 1
      {{255}, 1},                         // a multiple of 255
      {{100, 155, 255, 255}, 1},
      {{254}, 255},  // 254 mod 255 gives the largest checksum
      {{255, 254}, 255},
      {std::vector<uint8_t>(227, 255), 1},  // the largest dual-image sum
      {{}, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(orvo::otp::checksum(c.bytes.data(), c.bytes.size()), c.expected)
        << "bytes " << c.bytes.size();
  }
}

// A dual image with the given distance count and bytes, checksummed.
std::vector<uint8_t> dual_image(uint8_t distance_num, uint8_t fill = 0x3C) {
  std::vector<uint8_t> image(L::kDualImageSize, fill);
  // The distance count is one of the bytes the checksum covers, so it has to be set before the
  // checksum is computed.
  image[L::kDualDistanceNum] = distance_num;
  image[L::kDualChecksum] = additive_checksum(image.data(), L::kDualChecksum);
  return image;
}

// Views the vector's own storage without a copy; the pointer holds until the vector reallocates.
char* chars(std::vector<uint8_t>& v) { return reinterpret_cast<char*>(v.data()); }

TEST(DoCheckSum, AcceptsCorrectImagesWithUpToThreeDistances) {
  orvo_test::LogCapture log;
  for (uint8_t n : {0, 1, 2, 3}) {
    std::vector<uint8_t> image = dual_image(n);
    const std::vector<uint8_t> before = image;
    EXPECT_EQ(DoCheckSum(chars(image), 228), 0) << int(n);
    // Checking leaves the image as it was.
    EXPECT_EQ(image, before);
  }
  std::vector<uint8_t> zeros(228, 0);
  // The 227 covered bytes sum to 0, so the stored checksum has to be 1.
  zeros[227] = 1;
  EXPECT_EQ(DoCheckSum(chars(zeros), 228), 0);
  EXPECT_TRUE(log.messages().empty());
}

TEST(DoCheckSum, RejectsMoreThanThreeDistancesBeforeLookingAtTheSum) {
  orvo_test::LogCapture log;
  std::vector<uint8_t> image = dual_image(4);  // checksum right
  // The count alone is enough for a refusal here, because the checksum matches.
  EXPECT_EQ(DoCheckSum(chars(image), 228), -1);
  std::vector<uint8_t> bad = dual_image(200);
  bad[227] ^= 0x55;  // and wrong
  EXPECT_EQ(DoCheckSum(chars(bad), 228), -1);

  const auto records = log.records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].message, "DoCheckSum: No such chart DistanceNum 4,OTP BUFFER ERROR! !\n");
  // Both the count and the checksum are wrong in this image, yet the one message is about the
  // count, which shows that the count is tested first.
  EXPECT_EQ(records[1].message, "DoCheckSum: No such chart DistanceNum 200,OTP BUFFER ERROR! !\n");
  EXPECT_EQ(records[0].priority, 6);
  EXPECT_EQ(records[0].function, prefix_name("DoCheckSum"));
}

TEST(DoCheckSum, ReportsTheRecomputedAndTheStoredChecksum) {
  orvo_test::LogCapture log;
  std::vector<uint8_t> image(228, 0);
  image[0] = 97;
  // Byte 1 is also the distance count, so its share of the sum must stay at 3 or below for the
  // call to reach the checksum test.
  image[1] = 2;
  image[100] = 195;  // sum 294 -> checksum 40
  image[227] = 41;
  EXPECT_EQ(DoCheckSum(chars(image), 228), -1);
  image[227] = 40;
  EXPECT_EQ(DoCheckSum(chars(image), 228), 0);
  // The one message comes from the first call; the accepted image logs nothing.
  ASSERT_EQ(log.messages().size(), 1u);
  EXPECT_EQ(log.records()[0].message,
            "DoCheckSum: Parse OTP Error,Zul Total checksum [40] != checksum in register[41]! !\n");
  EXPECT_EQ(log.records()[0].priority, 6);
}

TEST(DoCheckSum, LengthOneStillVerifiesAll228Bytes) {
  orvo_test::LogCapture log;
  std::vector<uint8_t> image = dual_image(1);
  // The length only has to be at least one. The number of bytes read does not follow it, so a
  // caller must supply a whole image whatever length it passes.
  EXPECT_EQ(DoCheckSum(chars(image), 1), 0);
  image[226] ^= 0x01;  // the last covered byte
  EXPECT_EQ(DoCheckSum(chars(image), 1), -1);
  EXPECT_EQ(log.messages().size(), 1u);
}

TEST(DoCheckSum, AnySingleChangedByteIsCaught) {
  // With a count of 1, flipping the low bit of byte 1 gives 0, which is still a valid count. Every
  // flip in the loop thus reaches the checksum comparison.
  const std::vector<uint8_t> good = dual_image(1, 0x81);
  for (size_t i = 0; i < 227; ++i) {
    std::vector<uint8_t> image = good;
    image[i] ^= 0x01;  // a change of +-1, never a multiple of 255
    // A fresh capture on each pass keeps the expected log at exactly one message.
    orvo_test::LogCapture log;
    ASSERT_EQ(DoCheckSum(chars(image), 228), -1) << i;
    // The recomputed value comes first and the stored one second. Byte 227 is outside the loop, so
    // the stored value stays that of the good image.
    const std::string expected = "DoCheckSum: Parse OTP Error,Zul Total checksum [" +
                                 std::to_string(additive_checksum(image.data(), 227)) +
                                 "] != checksum in register[" + std::to_string(good[227]) + "]! !\n";
    ASSERT_EQ(log.messages(), std::vector<std::string>{expected}) << i;
  }
}

TEST(DoCheckSum, NullBufferOrLengthBelowOneFailsSilently) {
  orvo_test::LogCapture log;
  std::vector<uint8_t> image = dual_image(1);
  EXPECT_EQ(DoCheckSum(chars(image), 0), -1);
  EXPECT_EQ(DoCheckSum(chars(image), -228), -1);
  // The length is valid here, so the null pointer alone causes the failure.
  EXPECT_EQ(DoCheckSum(nullptr, 228), -1);
  EXPECT_TRUE(log.messages().empty());
}

TEST(OtpAccessors, CopyLengthBytesAndNothingBelowOne) {
  const char source[6] = {'a', 'b', 'c', 'd', 'e', 'f'};
  char src_copy[6];
  std::memcpy(src_copy, source, 6);

  char dst[6] = {'0', '1', '2', '3', '4', '5'};
  // The destination comes first. Three bytes are copied with no terminator, so the '3' after them
  // survives.
  readOtpValue(dst, src_copy, 3);
  EXPECT_EQ(std::string(dst, 6), "abc345");
  getOtpValue(dst + 3, source + 3, 2);
  EXPECT_EQ(std::string(dst, 6), "abcde5");
  char dst2[6] = {'0', '1', '2', '3', '4', '5'};
  setOtpValue(source, dst2, 4);  // source first
  EXPECT_EQ(std::string(dst2, 6), "abcd45");

  char untouched[6] = {'0', '1', '2', '3', '4', '5'};
  // A zero or negative count has to copy nothing; taken as an unsigned size, -1 would be a huge
  // length.
  for (int n : {0, -1}) {
    readOtpValue(untouched, src_copy, n);
    getOtpValue(untouched, source, n);
    setOtpValue(source, untouched, n);
  }
  EXPECT_EQ(std::string(untouched, 6), "012345");
}

TEST(OtpAccessors, ParseOTPHeaderReturnsVersionAndDistanceCount) {
  std::vector<uint8_t> image = dual_image(3);
  // A value with the top bit set has to come through the char buffer as the same unsigned byte.
  image[0] = 0xF1;
  image[227] ^= 0xFF;  // nothing is verified
  unsigned char version = 0, distance_num = 0;
  EXPECT_EQ(Orvo_Calib_ParseOTPHeader(chars(image), &version, &distance_num), 0);
  EXPECT_EQ(version, 0xF1);
  EXPECT_EQ(distance_num, 3);
}

}  // namespace
