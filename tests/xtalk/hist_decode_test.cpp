// Raw-data decoding utilities: raw planes to I/Q, table codes to I/Q, the
// buffer dump and the 62 -> 108 bin enlargement.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "orvo/xtalk.h"

namespace {

// Four planes of word pairs (tap A, tap B) per element, stored as bytes.
struct Planes {
  // The spare byte at the end of each plane leaves room for a misalign of 1, and a larger shift
  // would run past the storage.
  explicit Planes(int elements, int misalign = 0)
      : storage(4, std::vector<unsigned char>(4 * elements + 1, 0)), offset(misalign) {}
  void set(int plane, int element, uint16_t a, uint16_t b) {
    // Copying bytes keeps the write valid at an odd address, where a uint16_t access would be
    // undefined.
    std::memcpy(&storage[plane][offset + 4 * element], &a, 2);
    std::memcpy(&storage[plane][offset + 4 * element + 2], &b, 2);
  }
  // The pointers refer into storage, so the Planes object must outlive them.
  std::vector<const unsigned char*> pointers() const {
    std::vector<const unsigned char*> p;
    for (const auto& s : storage) p.push_back(s.data() + offset);
    return p;
  }
  std::vector<std::vector<unsigned char>> storage;
  int offset;
};

TEST(RawToIq, CombinesTheFourPlanesIntoIAndQ) {
  Planes planes(2, /*misalign=*/1);  // words at odd addresses
  planes.set(0, 0, 2047, 0);
  planes.set(2, 0, 0, 2047);
  planes.set(1, 1, 5, 2);
  planes.set(3, 1, 1, 3);
  planes.set(0, 1, 0x1005, 0x0005);  // bit 12 is ignored: 5 - 5
  // Starting from 1 shows that the expected zeros are really written.
  short i_out[2] = {1, 1};
  short q_out[2] = {1, 1};
  auto p = planes.pointers();
  raw_to_iq(p.data(), i_out, q_out, 2);
  EXPECT_EQ(i_out[0], 4094);
  EXPECT_EQ(q_out[0], 0);
  EXPECT_EQ(i_out[1], 0);
  EXPECT_EQ(q_out[1], (5 - 2) - (1 - 3));
}

TEST(RawToIq, AnInvalidWordMarksOnlyItsElement) {
  for (int plane = 0; plane < 4; ++plane) {
    for (int tap = 0; tap < 2; ++tap) {
      Planes planes(3);
      for (int e = 0; e < 3; ++e) planes.set(0, e, 7, 2);
      planes.set(plane, 1, tap == 0 ? 0x0800 : 7, tap == 1 ? 0x0800 : 2);
      short i_out[3] = {};
      short q_out[3] = {};
      auto p = planes.pointers();
      raw_to_iq(p.data(), i_out, q_out, 3);
      SCOPED_TRACE("plane " + std::to_string(plane) + " tap " + std::to_string(tap));
      EXPECT_EQ(i_out[1], 32767);
      EXPECT_EQ(q_out[1], 32767);
      EXPECT_EQ(i_out[0], 5);
      EXPECT_EQ(q_out[0], 0);
      EXPECT_EQ(i_out[2], 5);
      EXPECT_EQ(q_out[2], 0);
    }
  }
}

TEST(RawToIq, CountZeroWritesNothing) {
  Planes planes(1);
  short i_out = 123;
  short q_out = 456;
  auto p = planes.pointers();
  raw_to_iq(p.data(), &i_out, &q_out, 0);
  EXPECT_EQ(i_out, 123);
  EXPECT_EQ(q_out, 456);
}

TEST(PcToIq, ScalesTheTableEntriesAndMapsTheReservedCodesCrosswise) {
  float table_i[3] = {0.5f, -1.0f, 2.0f};
  float table_q[3] = {1.5f, 0.25f, -3.0f};
  // Ordinary codes index the tables, so code 2 with amplitude 10 gives 2.0 * 10 and -3.0 * 10. The
  // two negative codes are no valid index: -32766 yields 32767 and -32767 yields 32766, whatever
  // the amplitude.
  const short codes[4] = {2, -32766, -32767, 1};
  const short amplitudes[4] = {10, 999, -7, -4};
  float i_out[4] = {};
  float q_out[4] = {};
  pc_to_iq(codes, amplitudes, i_out, q_out, table_i, table_q, 4);
  EXPECT_EQ(i_out[0], 20.0f);
  EXPECT_EQ(q_out[0], -30.0f);
  EXPECT_EQ(i_out[1], 32767.0f);
  EXPECT_EQ(q_out[1], 32767.0f);
  EXPECT_EQ(i_out[2], 32766.0f);
  EXPECT_EQ(q_out[2], 32766.0f);
  EXPECT_EQ(i_out[3], 4.0f);
  EXPECT_EQ(q_out[3], -1.0f);
}

class SaveBuffToFile : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = ::testing::TempDir() + "xtalk_save_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".bin";
    // A file left by an earlier run would make exists() report true for a call that created
    // nothing.
    std::remove(path_.c_str());
  }
  void TearDown() override { std::remove(path_.c_str()); }
  bool exists() const {
    FILE* f = std::fopen(path_.c_str(), "rb");
    if (f != nullptr) std::fclose(f);
    return f != nullptr;
  }
  std::string path_;
};

TEST_F(SaveBuffToFile, WritesEveryByteAndTruncatesAnOldFile) {
  const unsigned char longer[6] = {9, 9, 9, 9, 9, 9};
  ASSERT_EQ(saveBuffToFile(path_.c_str(), longer, 6), 0);
  // Zero, line feed and carriage return would expose string handling or newline translation.
  const unsigned char data[4] = {0, 255, 10, 13};
  ASSERT_EQ(saveBuffToFile(path_.c_str(), data, 4), 0);
  FILE* f = std::fopen(path_.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  // The buffer is larger than the data, so leftover bytes of the longer file would raise the count
  // to 6.
  unsigned char back[8] = {};
  const size_t n = std::fread(back, 1, sizeof back, f);
  std::fclose(f);
  ASSERT_EQ(n, 4u);
  EXPECT_EQ(std::memcmp(back, data, 4), 0);
}

TEST_F(SaveBuffToFile, RejectsMissingArgumentsWithoutCreatingTheFile) {
  const unsigned char data[1] = {1};
  EXPECT_EQ(saveBuffToFile(path_.c_str(), data, 0), -1);
  EXPECT_EQ(saveBuffToFile(path_.c_str(), nullptr, 1), -1);
  EXPECT_EQ(saveBuffToFile(nullptr, data, 1), -1);
  EXPECT_FALSE(exists());
  // All arguments are present here, but the folder is missing, so the file cannot be opened.
  EXPECT_EQ(saveBuffToFile("/nonexistent-dir/x.bin", data, 1), -1);
}

// The first 16 bins are copied and the other 46 become 92, which makes 108. Wide bin k fills
// outputs 16 + 2 * (k - 16) and the next one, so bin 17 with 117 gives 58.5 in outputs 18 and 19,
// and the total count is kept.
TEST(HistEnlarge, KeepsTheNarrowBinsAndSplitsEachWideBinInHalves) {
  float in[62];
  for (int k = 0; k < 62; ++k) in[k] = static_cast<float>(k + 100);
  in[16] = 2.0f;
  in[61] = 4.0f;
  float out[108];
  ASSERT_EQ(HistEnlarge(in, out), 0);
  for (int k = 0; k < 16; ++k) EXPECT_EQ(out[k], in[k]) << k;
  EXPECT_EQ(out[16], 1.0f);
  EXPECT_EQ(out[17], 1.0f);
  EXPECT_EQ(out[18], 117.0f * 0.5f);
  EXPECT_EQ(out[19], 117.0f * 0.5f);
  EXPECT_EQ(out[106], 2.0f);
  EXPECT_EQ(out[107], 2.0f);
}

}  // namespace
