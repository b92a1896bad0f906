// The offset OTP image as Orvo_Offset_PackageCameraParams lays it out: each
// crosstalk block byte by byte against the layout table, both checksums, and
// the block of the other bin size left alone. (The pass-flag sequence of a
// fresh process is pinned by test_otp_mask.)

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/log_capture.h"
#include "otp/otp_fixtures.h"

namespace {

using namespace otp_test;

// The packing call takes the image as char*, while the tests keep bytes unsigned so that values
// above 127 compare as written. The pointer looks into the vector's own storage and holds until
// the vector is resized or destroyed.
char* chars(std::vector<uint8_t>& v) { return reinterpret_cast<char*>(v.data()); }

// A new handle is made per test, and its first record gets crosstalk results for both bin sizes.
// The seeds 1.5 and -7.25 differ, so a block packed from the wrong entry shows up in the byte
// comparison.
class OffsetImage : public ::testing::Test {
 protected:
  void SetUp() override {
    handle_ = make_handle(default_settings());
    // record() dereferences the handle, so a failed creation has to stop here; a fatal failure in
    // SetUp also keeps the test body from running.
    ASSERT_TRUE(handle_);
    record().uBinIndex = 0;
    fill_crosstalk(record().stCrosstalk[0], 1.5f);
    fill_crosstalk(record().stCrosstalk[1], -7.25f);
  }
  Orvo_Calib_OutputParams& record() { return handle_->pstOutputParams[0]; }

  // Packs bin-size index b into image; returns what was printed.
  std::string pack(std::vector<uint8_t>& image, uint8_t b) {
    record().uBinIndex = b;
    ::testing::internal::CaptureStdout();
    const int status =
        Orvo_Offset_PackageCameraParams(handle_.get(), chars(image), handle_->pstOutputParams, 1);
    // The capture ends before the status is checked, so that a failure report, which gtest prints
    // to stdout, does not end up in the returned text.
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, 0);
    return out;
  }

  HandlePtr handle_;
};

TEST_F(OffsetImage, EachBlockMatchesTheLayoutAndTheOtherStaysUntouched) {
  // 29069 bytes are one pass flag byte and two blocks of 14534, so block 0 starts at 1 and block 1
  // at 1 + 14534 = 14535. With 0xEE as the fill, a stray write of zeros is visible too.
  std::vector<uint8_t> image(29069, 0xEE);
  const std::string first = pack(image, 0);
  const std::vector<uint8_t> block0 = expected_crosstalk_block(record().stCrosstalk[0]);
  EXPECT_EQ(first_difference(&image[1], block0.data(), block0.size()), -1);
  for (size_t i = 14535; i < 29069; ++i) ASSERT_EQ(image[i], 0xEE) << i;
  // The flag printed is the flag stored.
  EXPECT_EQ(first, "uiPassFlag=0x0\n");
  EXPECT_EQ(image[0], 0);

  const std::string second = pack(image, 1);
  const std::vector<uint8_t> block1 = expected_crosstalk_block(record().stCrosstalk[1]);
  EXPECT_EQ(first_difference(&image[14535], block1.data(), block1.size()), -1);
  // The second call packs into the same image, so this shows that block 0 survives the packing of
  // block 1.
  EXPECT_EQ(first_difference(&image[1], block0.data(), block0.size()), -1);
  // Both bin sizes have now been packed on this handle.
  EXPECT_EQ(second, "uiPassFlag=0x1\n");
  EXPECT_EQ(image[0], 1);

  // The four checksum bytes at their absolute positions.
  EXPECT_EQ(image[9733], additive_checksum(&image[1], 9732));
  EXPECT_EQ(image[14534], additive_checksum(&image[9734], 4800));
  EXPECT_EQ(image[24267], additive_checksum(&image[14535], 9732));
  EXPECT_EQ(image[29068], additive_checksum(&image[24268], 4800));
  // Spot check of the table: cg_drift_avg 1.5f = 0x3FC00000 at offset 1.
  EXPECT_EQ(std::vector<uint8_t>(image.begin() + 1, image.begin() + 5),
            (std::vector<uint8_t>{0x00, 0x00, 0xC0, 0x3F}));
  // Offset 9733 in a block lies just past checksum 1 at 9732, so this is the first distance of
  // block 1: 400 + 7.25 = 407.25 for the seed -7.25.
  EXPECT_FLOAT_EQ(get_le_float(&image[14535 + 9733]), record().stCrosstalk[1].cg_raw_tof_avg[0]);
}

TEST_F(OffsetImage, EachChecksumCoversOnlyItsOwnRange) {
  std::vector<uint8_t> image(29069, 0);
  pack(image, 1);
  const std::vector<uint8_t> before = image;
  const size_t base = 14535;

  // The element goes from 557.25 (0x440B5000) to 558.25 (0x440B9000). One byte grows by 64, which
  // is no multiple of 255, so a checksum of sum % 255 + 1 must change.
  record().stCrosstalk[1].cg_raw_tof_avg[600] += 1.0f;
  pack(image, 1);
  EXPECT_NE(image[base + 14533], before[base + 14533]) << "checksum 2 follows cg_raw_tof_avg";
  EXPECT_EQ(image[base + 9732], before[base + 9732]) << "checksum 1 does not";

  const std::vector<uint8_t> middle = image;
  // Adding 1.0 to about -14.47 turns one byte from 0x67 into 0x57. The sum drops by 16, so
  // checksum 1 must change, while the distances behind checksum 2 stay as they are.
  record().stCrosstalk[1].cg_peak_offset[3] += 1.0f;
  pack(image, 1);
  EXPECT_NE(image[base + 9732], middle[base + 9732]);
  EXPECT_EQ(image[base + 14533], middle[base + 14533]);
}

TEST_F(OffsetImage, AmplitudeAveragesAreNotStored) {
  std::vector<uint8_t> a(29069, 0), b(29069, 0);
  pack(a, 0);
  for (float& v : record().stCrosstalk[0].cg_amp_avg) v = -1.0f;
  pack(b, 0);
  // Byte 0 is the pass flag, which depends on what was packed before, so the comparison starts at
  // 1 and covers the 29068 bytes of both blocks.
  EXPECT_EQ(first_difference(a.data() + 1, b.data() + 1, 29068), -1);
}

TEST_F(OffsetImage, DataComeFromTheHandlesFirstRecord) {
  std::vector<uint8_t> image(29069, 0);
  Orvo_Calib_OutputParams other{};
  // The handle's own record still has bin index 0 from SetUp. If the call used this record
  // instead, index 1 would send the data to 14535 and block 0 would stay zero.
  other.uBinIndex = 1;
  fill_crosstalk(other.stCrosstalk[0], 99.0f);
  ::testing::internal::CaptureStdout();
  ASSERT_EQ(Orvo_Offset_PackageCameraParams(handle_.get(), chars(image), &other, 1), 0);
  ::testing::internal::GetCapturedStdout();
  const std::vector<uint8_t> block0 = expected_crosstalk_block(record().stCrosstalk[0]);
  EXPECT_EQ(first_difference(&image[1], block0.data(), block0.size()), -1);
}

TEST_F(OffsetImage, BinIndexOutsideZeroAndOneWritesNothing) {
  orvo_test::LogCapture log;
  std::vector<uint8_t> image(29069, 0xEE);
  record().uBinIndex = 2;
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(Orvo_Offset_PackageCameraParams(handle_.get(), chars(image), handle_->pstOutputParams, 1),
            -1);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  // The whole image is compared, byte 0 included, so the pass flag must not be touched either.
  EXPECT_EQ(image, std::vector<uint8_t>(29069, 0xEE));
  EXPECT_EQ(log.messages(),
            (std::vector<std::string>{
                "Orvo_Calib_PackageCameraParams: enter the function!\n",
                "Orvo_Offset_PackageCameraParams: bin index[2] is neither 0 nor 1, not packed!\n"}));
}

}  // namespace

namespace {

// The verdict a station reports for an offset image: an intact image whose
// block holds no calibration (all results zero, or distances the sensor
// cannot measure) is not ok, whatever its checksums say.
TEST(VerifyImage, OffsetVerdictsAndReasons) {
  using otp_test::expected_crosstalk_block;
  using otp_test::fill_crosstalk;
  // A null entry leaves its 14534 bytes zero, checksum bytes included. A packed block cannot look
  // like that: sum % 255 + 1 lies in 1 to 255, so even all-zero results give checksum bytes of 1.
  const auto image_with = [](const Orvo_Calib_CrosstalkResult* blocks[2], uint8_t pass) {
    std::vector<uint8_t> image(29069, 0);
    image[0] = pass;
    for (int b = 0; b < 2; ++b) {
      if (blocks[b] == nullptr) continue;
      const std::vector<uint8_t> block = expected_crosstalk_block(*blocks[b]);
      std::copy(block.begin(), block.end(), image.begin() + 1 + 14534 * b);
    }
    return image;
  };
  auto good = std::make_unique<Orvo_Calib_CrosstalkResult>();
  fill_crosstalk(*good, 1.0f);
  auto zero = std::make_unique<Orvo_Calib_CrosstalkResult>();
  std::memset(zero.get(), 0, sizeof *zero);
  auto far = std::make_unique<Orvo_Calib_CrosstalkResult>();
  fill_crosstalk(*far, 1.0f);
  far->cg_raw_tof_avg[7] = 2400.5f;  // beyond 64 bins of 37.5 mm
  // A negative distance is out of range too. Together with element 7 this gives the 2 of 1200 in
  // the expected reason; the other distances run from 399 to 698.75.
  far->cg_raw_tof_avg[8] = -1.0f;
  auto far500 = std::make_unique<Orvo_Calib_CrosstalkResult>();
  fill_crosstalk(*far500, 1.0f);
  far500->cg_raw_tof_avg[0] = 4700.0f;  // within 64 bins of 75 mm

  const Orvo_Calib_CrosstalkResult* both[2] = {good.get(), good.get()};
  const Orvo_Calib_CrosstalkResult* only500[2] = {nullptr, good.get()};
  const Orvo_Calib_CrosstalkResult* zero250[2] = {zero.get(), good.get()};
  const Orvo_Calib_CrosstalkResult* far250[2] = {far.get(), good.get()};
  const Orvo_Calib_CrosstalkResult* far_ok[2] = {good.get(), far500.get()};
  const struct {
    const char* what;
    std::vector<uint8_t> image;
    int verdict;
    std::string reason;
  } cases[] = {
      {"both blocks", image_with(both, 1), ORVO_VERDICT_OK, ""},
      {"500 ps only", image_with(only500, 0), ORVO_VERDICT_INCOMPLETE,
       "incomplete: the 250 ps block is missing (pass flag 0)"},
      {"500 ps only, pass flag 1", image_with(only500, 1), ORVO_VERDICT_CORRUPT,
       "pass flag 1 (byte 0), but the 250 ps block is missing"},
      {"250 ps results all zero", image_with(zero250, 1), ORVO_VERDICT_FAILED,
       "block 0 (250 ps): every result is zero, nothing was calibrated"},
      {"250 ps distances out of range", image_with(far250, 1), ORVO_VERDICT_FAILED,
       "block 0 (250 ps): 2 of 1200 distances outside the sensor's range 0 to 2400 mm"},
      {"500 ps distance within its range", image_with(far_ok, 1), ORVO_VERDICT_OK, ""},
      {"short", std::vector<uint8_t>(29068, 0), ORVO_VERDICT_CORRUPT,
       "size 29068 bytes, an offset OTP image has 29069"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Left uninitialised, so a case with an OK verdict passes only if the call writes the empty
    // string itself.
    char reason[256];
    EXPECT_EQ(Orvo_Calib_VerifyImage(c.image.data(), c.image.size(), ORVO_IMAGE_OFFSET, reason,
                                     sizeof reason),
              c.verdict);
    EXPECT_EQ(std::string(reason), c.reason);
  }
  // A reason longer than the buffer is cut, NUL-terminated.
  const std::vector<uint8_t> image = image_with(zero250, 1);
  char small[6];
  EXPECT_EQ(Orvo_Calib_VerifyImage(image.data(), image.size(), ORVO_IMAGE_OFFSET, small, sizeof small),
            ORVO_VERDICT_FAILED);
  EXPECT_EQ(std::string(small), "block");
  // An unknown image kind gives -1 instead of a verdict, and a null reason buffer of size 0 is
  // accepted on that path.
  EXPECT_EQ(Orvo_Calib_VerifyImage(image.data(), image.size(), 7, nullptr, 0), -1);
}

}  // namespace
