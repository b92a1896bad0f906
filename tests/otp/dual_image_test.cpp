// The dual OTP image as Orvo_Calib_PackageCameraParams lays it out, byte by
// byte against the layout table, and the Package argument checks of both
// images.

#include <gtest/gtest.h>

#include <vector>

#include "common/log_capture.h"
#include "otp/otp_fixtures.h"

namespace {

using namespace otp_test;

// Hands the vector's bytes to the char-based C functions in place, so what Package writes shows up
// in the vector.
char* chars(std::vector<uint8_t>& v) { return reinterpret_cast<char*>(v.data()); }

TEST(DualImage, MatchesTheLayoutByteByByte) {
  HandlePtr handle = make_handle(default_settings());
  ASSERT_TRUE(handle);
  // A reference into the handle's own record array: the values set below are what the Package call
  // receives through pstOutputParams.
  Orvo_Calib_OutputParams& record = handle->pstOutputParams[0];
  fill_camera_record(record);
  record.uVersion = 0xA7;
  record.uPassFlag = 1;

  std::vector<uint8_t> image(228, 0xEE);  // every byte must be written
  ASSERT_EQ(Orvo_Calib_PackageCameraParams(handle.get(), chars(image), handle->pstOutputParams, 1),
            0);
  // CEC_imageWidth 40 and CEC_imageHeight 30 of the default settings.
  const std::vector<uint8_t> expected = expected_dual_image(record, 1, 1, 40, 30);
  // -1 means that no byte differs over the whole image.
  EXPECT_EQ(first_difference(image.data(), expected.data(), 228), -1);
  // Spot checks of the table itself: version, count, flag, width, the first
  // byte of fx (163.25f = 0x43234000) and the reserved ranges.
  EXPECT_EQ(image[0], 0xA7);
  EXPECT_EQ(image[1], 1);
  EXPECT_EQ(image[2], 1);
  // The two reserved header fields carry the image width and height as 4-byte little-endian
  // integers: 40 at byte 3 and 30 at byte 7.
  EXPECT_EQ(std::vector<uint8_t>(image.begin() + 3, image.begin() + 11),
            (std::vector<uint8_t>{40, 0, 0, 0, 30, 0, 0, 0}));
  // The float is stored little-endian as well, so the low byte 0x00 comes first and 0x43 last.
  EXPECT_EQ(std::vector<uint8_t>(image.begin() + 11, image.begin() + 15),
            (std::vector<uint8_t>{0x00, 0x40, 0x23, 0x43}));
  // The block starts at 11, so the first camera's reserved bytes run from 11 + 36 = 47 up to 11 +
  // 84 = 95, and the second camera's from 11 + 120 = 131 up to 11 + 168 = 179. They must be
  // written as zeros over the 0xEE fill.
  for (size_t i = 47; i < 95; ++i) EXPECT_EQ(image[i], 0) << i;
  for (size_t i = 131; i < 179; ++i) EXPECT_EQ(image[i], 0) << i;
  EXPECT_EQ(DoCheckSum(chars(image), 228), 0);
}

TEST(DualImage, PassFlagNeedsEveryPackedRecordPassed) {
  const std::string settings = three_distance_settings("dual_passflag");
  struct Case {
    uint8_t flags[3];
    uint8_t expected;
  };
  // One zero flag in any of the three positions clears the image's flag. A nonzero value other
  // than 1 counts as passed, but the image stores a plain 1, as the {2, 255, 1} case shows.
  const Case cases[] = {{{1, 1, 1}, 1}, {{0, 1, 1}, 0}, {{1, 0, 1}, 0}, {{1, 1, 0}, 0},
                        {{2, 255, 1}, 1}};
  HandlePtr handle = make_handle(settings, 3);
  ASSERT_TRUE(handle);
  for (const Case& c : cases) {
    for (int k = 0; k < 3; ++k) handle->pstOutputParams[k].uPassFlag = c.flags[k];
    std::vector<uint8_t> image(228);
    ASSERT_EQ(Orvo_Calib_PackageCameraParams(handle.get(), chars(image), handle->pstOutputParams, 3),
              0);
    EXPECT_EQ(image[2], c.expected) << int(c.flags[0]) << int(c.flags[1]) << int(c.flags[2]);
    // The checksum has to follow the flag, since byte 2 is among the bytes it covers.
    EXPECT_EQ(DoCheckSum(chars(image), 228), 0);
  }
  // Only the first iTotalDistance records count.
  handle->pstOutputParams[0].uPassFlag = 1;
  // Record 1 has failed, but the call below packs a count of 1 and so must not look at it.
  handle->pstOutputParams[1].uPassFlag = 0;
  std::vector<uint8_t> image(228);
  ASSERT_EQ(Orvo_Calib_PackageCameraParams(handle.get(), chars(image), handle->pstOutputParams, 1), 0);
  EXPECT_EQ(image[2], 1);
}

// With several distances the image still holds one block, that of the first
// record, and the checksum covers bytes 0..226 of the final image; nothing is
// written past byte 227.
TEST(DualImage, SeveralDistancesKeepOneBlockAndTheChecksumAt227) {
  HandlePtr handle = make_handle(three_distance_settings("dual_three"), 3);
  ASSERT_TRUE(handle);
  for (int k = 0; k < 3; ++k) {
    // The second argument differs per record (0, 10, 20), so a block taken from record 1 or 2
    // would not match the expected image.
    fill_camera_record(handle->pstOutputParams[k], 10.0f * k);
    handle->pstOutputParams[k].uPassFlag = 1;
  }
  // The buffer is longer than the image, so the 172 bytes from 228 on act as a guard against
  // writes past the end.
  std::vector<uint8_t> buffer(400, 0xEE);
  ASSERT_EQ(Orvo_Calib_PackageCameraParams(handle.get(), chars(buffer), handle->pstOutputParams, 3),
            0);
  // The distance count in the header is 3 although only record 0 supplies the block.
  const std::vector<uint8_t> expected =
      expected_dual_image(handle->pstOutputParams[0], 3, 1, 40, 30);
  EXPECT_EQ(first_difference(buffer.data(), expected.data(), 228), -1);
  for (size_t i = 228; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 0xEE) << i;
  EXPECT_EQ(DoCheckSum(chars(buffer), 228), 0);
}

TEST(DualImage, VersionComesFromTheFirstRecordPassed) {
  HandlePtr handle = make_handle(default_settings());
  ASSERT_TRUE(handle);
  // Zero-initialised and given no pass flag, which is why the expected image below has flag 0.
  Orvo_Calib_OutputParams other{};
  fill_camera_record(other, 1.0f);
  other.uVersion = 9;
  std::vector<uint8_t> image(228);
  // The record does not belong to the handle. Version and block come from the record passed in,
  // while the width and height still come from the handle's settings.
  ASSERT_EQ(Orvo_Calib_PackageCameraParams(handle.get(), chars(image), &other, 1), 0);
  const std::vector<uint8_t> expected = expected_dual_image(other, 1, 0, 40, 30);
  EXPECT_EQ(first_difference(image.data(), expected.data(), 228), -1);
}

// Both Package operations refuse the same arguments with the same text; the
// log prefix names the operation. Nothing is written.
TEST(PackageArguments, AreRejectedBeforeAnythingIsWritten) {
  HandlePtr handle = make_handle(default_settings());
  ASSERT_TRUE(handle);
  // A valid bin index, so that the offset operation has no other reason to refuse than the
  // argument under test.
  handle->pstOutputParams[0].uBinIndex = 0;
  using Package = int (*)(Orvo_Calib_Handle*, char*, Orvo_Calib_OutputParams*, unsigned char);
  // Both operations share one signature, so one table can run the same cases against each with its
  // own image size.
  struct Op {
    Package fn;
    const char* name;
    size_t size;
  };
  const Op ops[] = {{Orvo_Calib_PackageCameraParams, "Orvo_Calib_PackageCameraParams", 228},
                    {Orvo_Offset_PackageCameraParams, "Orvo_Offset_PackageCameraParams", 29069}};
  for (const Op& op : ops) {
    std::vector<uint8_t> image(op.size, 0xEE);
    const std::vector<uint8_t> before = image;
    struct Case {
      bool image;
      bool records;
      unsigned char total;
      const char* message;
    };
    // A null image or null records give the same range message as a bad count, even though the
    // count of 1 it prints is in range. The settings hold one distance, so 0 and 2 are the nearest
    // counts on either side of the allowed range.
    const Case cases[] = {
        {false, true, 1,
         "Orvo_Calib_PackageCameraParams: input param error,iTotalDistance[1] no in range of "
         "uiDistanceNum(0,1]!\n"},
        {true, false, 1,
         "Orvo_Calib_PackageCameraParams: input param error,iTotalDistance[1] no in range of "
         "uiDistanceNum(0,1]!\n"},
        {true, true, 0,
         "Orvo_Calib_PackageCameraParams: input param error,iTotalDistance[0] no in range of "
         "uiDistanceNum(0,1]!\n"},
        {true, true, 2,
         "Orvo_Calib_PackageCameraParams: input param error,iTotalDistance[2] no in range of "
         "uiDistanceNum(0,1]!\n"},
    };
    for (const Case& c : cases) {
      orvo_test::LogCapture log;
      EXPECT_EQ(op.fn(handle.get(), c.image ? chars(image) : nullptr,
                      c.records ? handle->pstOutputParams : nullptr, c.total),
                -1);
      const auto records = log.records();
      ASSERT_EQ(records.size(), 1u) << op.name;
      EXPECT_EQ(records[0].message, c.message);
      // The message text names Orvo_Calib_PackageCameraParams for both operations; the function
      // field of the record is what tells them apart.
      EXPECT_EQ(records[0].function, prefix_name(op.name));
      EXPECT_EQ(records[0].priority, 6);
    }
    EXPECT_EQ(image, before) << op.name;

    orvo_test::LogCapture log;
    // With no handle there is no distance count to read, and the message gives the upper bound as
    // 0: the range is (0,0] instead of (0,1].
    EXPECT_EQ(op.fn(nullptr, chars(image), handle->pstOutputParams, 1), -1);
    EXPECT_EQ(log.count("Orvo_Calib_PackageCameraParams: input param error,iTotalDistance[1] no in "
                        "range of uiDistanceNum(0,0]!\n"),
              1);
    EXPECT_EQ(image, before);
  }
}

}  // namespace
