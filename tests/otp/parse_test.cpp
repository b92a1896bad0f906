// Reading dual OTP images back: into result records, into the parsed form
// with its verification, as text, from a file, and at handle creation; and
// the round trip records -> image -> file -> text and -> new handle.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/log_capture.h"
#include "otp/otp_fixtures.h"

namespace {

using namespace otp_test;
using Messages = std::vector<std::string>;

// Gives the parsers the char* they take while the tests keep unsigned bytes. The pointer looks
// into the vector's storage, so the vector must outlive the call and must not be resized
// meanwhile.
char* chars(std::vector<uint8_t>& v) { return reinterpret_cast<char*>(v.data()); }

// The text group of the values of fill_camera_record(), written out by hand.
const char kGroupValues[] =
    "IntrinicParams=163.25000\tIntrinicParams=162.75000\tIntrinicParams=121.50000\t"
    "IntrinicParams=89.25000\tIntrinicParams=214.50000\tIntrinicParams=213.75000\t"
    "IntrinicParams=118.75000\tIntrinicParams=91.50000\t"
    "Rotate=0.99980\tRotate=-0.00520\tRotate=0.01990\tRotate=0.00480\tRotate=0.99990\t"
    "Rotate=0.01010\tRotate=-0.02000\tRotate=-0.01000\tRotate=0.99970\t"
    "Transform=16.50000\tTransform=-23.25000\tTransform=0.75000\t"
    "DistortionParams=0.12500\tDistortionParams=-0.25000\tDistortionParams=0.00100\t"
    "DistortionParams=-0.00200\tDistortionParams=0.06250\t"
    "DistortionParams=-0.37500\tDistortionParams=0.50000\tDistortionParams=-0.00300\t"
    "DistortionParams=0.00400\tDistortionParams=-0.03125\t";

// A group opens with a newline and ends with a tab, so the groups of several distances are joined
// with nothing between them. The 40 and 30 are the width and height that image_of() encodes;
// change them together.
std::string group(int version, int distance_num, int pass) {
  return "\nVersion=" + std::to_string(version) + "\tDistanceNum=" + std::to_string(distance_num) +
         "\tPassFlag=" + std::to_string(pass) + "\tResvHeader[0]=40\tResvHeader[1]=30\t" +
         kGroupValues;
}

// Version 7 differs from the 1 that a new handle's record starts with, so a version that was not
// read from the image is noticed.
Orvo_Calib_OutputParams source_record(uint8_t version = 7) {
  Orvo_Calib_OutputParams r{};
  fill_camera_record(r);
  r.uVersion = version;
  return r;
}

// The checksum is computed over the finished bytes for whatever distance number and pass flag are
// given. An image with 4 distances is therefore refused for its count, not for its sum.
std::vector<uint8_t> image_of(uint8_t distance_num, uint8_t pass = 1) {
  return expected_dual_image(source_record(), distance_num, pass, 40, 30);
}

// A record full of 0x5A with exactly the fields an image block fills taken
// from source: what a filled record must be, byte for byte.
Orvo_Calib_OutputParams filled(const Orvo_Calib_OutputParams& source, uint8_t version) {
  Orvo_Calib_OutputParams r;
  std::memset(&r, 0x5A, sizeof r);
  r.uVersion = version;
  // Two cameras with 4 intrinsic and 5 distortion values, then 9 rotation and 3 translation
  // values, make 2 * 9 + 12 = 30 floats. These counts have to match what expected_dual_image()
  // encodes, or the comparisons stop covering the whole block.
  for (int cam = 0; cam < 2; ++cam) {
    for (int i = 0; i < 4; ++i) r.stIntrinsic[cam].fIntrinsic[i] = source.stIntrinsic[cam].fIntrinsic[i];
    for (int i = 0; i < 5; ++i) r.stIntrinsic[cam].fDistortion[i] = source.stIntrinsic[cam].fDistortion[i];
  }
  for (int i = 0; i < 9; ++i) r.stExtrinsic[0].fRotation[i] = source.stExtrinsic[0].fRotation[i];
  for (int i = 0; i < 3; ++i) r.stExtrinsic[0].fTranslation[i] = source.stExtrinsic[0].fTranslation[i];
  return r;
}

// memcmp also looks at the fields an image does not fill, and it compares floats by their bits: a
// NaN equals itself, while 0 and -0 differ. Both records therefore need the same background before
// their values are set.
bool same_bytes(const Orvo_Calib_OutputParams& a, const Orvo_Calib_OutputParams& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

std::string read_text(FILE* f) {
  // C requires a reposition between writing to a stream and reading from it, and the text has to
  // be read from its start.
  std::rewind(f);
  std::string text;
  char buf[512];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  return text;
}

// read_file() yields no bytes for a file that cannot be opened, so an empty string does not prove
// that the file exists. A test that expects empty text has to ask file_exists() as well.
std::string read_text_file(const std::string& path) {
  const std::vector<uint8_t> bytes = read_file(path);
  return std::string(bytes.begin(), bytes.end());
}

// A chart number from 1 up to the image's distance number fills one record, and that is the first
// of the caller's array: chart 3 of 3 lands at index 0. The number 100 fills one record per
// distance, so with 0 distances it succeeds and fills nothing, while chart 1 fails.
TEST(ParseCameraParams, FillsRecordsByChartNumber) {
  struct Case {
    uint8_t distance_num;
    unsigned char chart;
    int status;
    // How many records are filled, counted from index 0; those behind must keep their 0x5A bytes.
    int filled;
    const char* message;
  };
  const Case cases[] = {
      {3, 1, 0, 1, nullptr},   {3, 3, 0, 1, nullptr},
      {1, 2, -1, 0, "Zul_Calib_ParseCameraParams: No such ChartNum,2 !\n"},
      {0, 1, -1, 0, "Zul_Calib_ParseCameraParams: No such ChartNum,1 !\n"},
      {3, 100, 0, 3, nullptr}, {2, 100, 0, 2, nullptr}, {0, 100, 0, 0, nullptr},
  };
  const Orvo_Calib_OutputParams source = source_record();
  for (const Case& c : cases) {
    std::vector<uint8_t> image = image_of(c.distance_num);
    image[227] ^= 0x0F;  // nothing is verified on this path
    // Three records are offered in every case, so that a write beyond the expected count lands in
    // memory the test can inspect.
    std::vector<Orvo_Calib_OutputParams> records(3);
    std::memset(records.data(), 0x5A, 3 * sizeof(Orvo_Calib_OutputParams));
    orvo_test::LogCapture log;
    EXPECT_EQ(ParseCameraParams(chars(image), records.data(), c.chart), c.status)
        << int(c.distance_num) << "/" << int(c.chart);
    Orvo_Calib_OutputParams untouched;
    std::memset(&untouched, 0x5A, sizeof untouched);
    const Orvo_Calib_OutputParams full = filled(source, 7);
    for (int k = 0; k < 3; ++k) {
      EXPECT_TRUE(same_bytes(records[k], k < c.filled ? full : untouched))
          << int(c.distance_num) << "/" << int(c.chart) << " record " << k;
    }
    if (c.message != nullptr) {
      ASSERT_EQ(log.records().size(), 1u);
      EXPECT_EQ(log.records()[0].message, c.message);
      // The log's function field and the name inside the message text differ, so the two are
      // checked separately.
      EXPECT_EQ(log.records()[0].function, prefix_name("ParseCameraParams"));
      EXPECT_EQ(log.records()[0].priority, 6);
    } else {
      EXPECT_TRUE(log.messages().empty());
    }
  }
}

TEST(ParseCameraParams, NullArgumentsAreRefused) {
  orvo_test::LogCapture log;
  std::vector<uint8_t> image = image_of(1);
  Orvo_Calib_OutputParams record{};
  EXPECT_EQ(ParseCameraParams(nullptr, &record, 1), -1);
  EXPECT_EQ(ParseCameraParams(chars(image), nullptr, 1), -1);
  EXPECT_EQ(log.messages(), (Messages{"Orvo_Calib_ParseCameraParams: input param error!\n",
                                      "Orvo_Calib_ParseCameraParams: input param error!\n"}));
  // With both pointers valid, this entry point accepts 0 as its third argument and fills the
  // record. 163.25 has an exact binary form, so plain equality is enough.
  EXPECT_EQ(Orvo_Calib_GetCameraParams(chars(image), &record, 0), 0);
  EXPECT_EQ(record.stIntrinsic[0].fIntrinsic[0], 163.25f);
}

TEST(OrvoCalibParseCameraParams, VerifiesAndFillsEveryDistanceFromTheOneBlock) {
  std::vector<uint8_t> image = image_of(2);
  auto parsed = std::make_unique<Orvo_Calib_OTPBuffer>();
  // The 0x5A background makes it visible that the third record, for which the image names no
  // distance, is left alone.
  std::memset(parsed.get(), 0x5A, sizeof *parsed);
  orvo_test::LogCapture log;
  ASSERT_EQ(Orvo_Calib_ParseCameraParams(chars(image), 228, parsed.get()), 0);
  EXPECT_TRUE(log.messages().empty());
  EXPECT_EQ(parsed->Version, 7);
  EXPECT_EQ(parsed->DistanceNum, 2);
  EXPECT_EQ(parsed->PassFlag, 1);
  EXPECT_EQ(parsed->ResvHeader[0], 40);
  EXPECT_EQ(parsed->ResvHeader[1], 30);
  // The image holds a single parameter block, so both distances are compared with one and the same
  // expected record.
  const Orvo_Calib_OutputParams full = filled(source_record(), 7);
  EXPECT_TRUE(same_bytes(parsed->stOutputParams[0], full));
  EXPECT_TRUE(same_bytes(parsed->stOutputParams[1], full));
  Orvo_Calib_OutputParams untouched;
  std::memset(&untouched, 0x5A, sizeof untouched);
  EXPECT_TRUE(same_bytes(parsed->stOutputParams[2], untouched));
}

TEST(OrvoCalibParseCameraParams, FailuresAndTheirMessages) {
  struct Case {
    const char* what;
    std::vector<uint8_t> image;
    bool null_image;
    bool null_parsed;
    int size;
    int status;
    Messages messages;
  };
  // Pass flag 0 is chosen on purpose: the expected messages then show that the flag is looked at
  // before the checksum. The flag alone is no failure, as the case with a good sum returns 0.
  std::vector<uint8_t> bad_sum = image_of(1, 0);
  const unsigned stored = bad_sum[227];
  // The expected message prints stored + 1 without wrapping, so it agrees with this byte as long
  // as the fixture's checksum is below 255.
  bad_sum[227] = static_cast<uint8_t>(stored + 1);
  const std::string sum_message = "DoCheckSum: Parse OTP Error,Zul Total checksum [" +
                                  std::to_string(stored) + "] != checksum in register[" +
                                  std::to_string(stored + 1) + "]! !\n";
  const Case cases[] = {
      {"null image", image_of(1), true, false, 228, -1,
       {"Orvo_Calib_ParseCameraParams: input param pOTPBuffer NULL!\n"}},
      {"null parsed", image_of(1), false, true, 228, -1,
       {"Orvo_Calib_ParseCameraParams: input param pstCameraParams NULL!\n"}},
      {"short", image_of(1), false, false, 227, -1,
       {"Orvo_Calib_ParseCameraParams: input param iBufSize error 227!\n"}},
      {"long", image_of(1), false, false, 229, -1,
       {"Orvo_Calib_ParseCameraParams: input param iBufSize error 229!\n"}},
      {"pass flag 0", image_of(1, 0), false, false, 228, 0,
       {"Orvo_Calib_ParseCameraParams: Module Check Fail error 0!\n"}},
      {"four distances", image_of(4), false, false, 228, -1,
       {"DoCheckSum: No such chart DistanceNum 4,OTP BUFFER ERROR! !\n",
        "Orvo_Calib_ParseCameraParams: DoCheckSum error 228!\n"}},
      {"wrong checksum", bad_sum, false, false, 228, -1,
       {"Orvo_Calib_ParseCameraParams: Module Check Fail error 0!\n", sum_message,
        "Orvo_Calib_ParseCameraParams: DoCheckSum error 228!\n"}},
  };
  for (const Case& c : cases) {
    // The parser takes a pointer to non-const bytes and the cases are const, so each call gets its
    // own copy.
    std::vector<uint8_t> image = c.image;
    auto parsed = std::make_unique<Orvo_Calib_OTPBuffer>();
    std::memset(parsed.get(), 0x5A, sizeof *parsed);
    orvo_test::LogCapture log;
    EXPECT_EQ(Orvo_Calib_ParseCameraParams(c.null_image ? nullptr : chars(image), c.size,
                                           c.null_parsed ? nullptr : parsed.get()),
              c.status)
        << c.what;
    // The full list is compared, so an extra, missing or reordered message fails the case.
    EXPECT_EQ(log.messages(), c.messages) << c.what;
    for (const auto& r : log.records()) EXPECT_EQ(r.priority, 6) << c.what;
  }
  // After a failed verification only the pass flag has been stored.
  auto parsed = std::make_unique<Orvo_Calib_OTPBuffer>();
  std::memset(parsed.get(), 0x5A, sizeof *parsed);
  EXPECT_EQ(Orvo_Calib_ParseCameraParams(chars(bad_sum), 228, parsed.get()), -1);
  EXPECT_EQ(parsed->PassFlag, 0);
  // The 0x5A left in Version and DistanceNum shows that these two are stored only once the
  // checksum has been accepted.
  EXPECT_EQ(parsed->Version, 0x5A);
  EXPECT_EQ(parsed->DistanceNum, 0x5A);
}

TEST(PrintParams, WritesOneTabSeparatedGroupPerDistance) {
  // 0 distances must give empty text. The image for 2 carries pass flag 0, which the parser
  // accepts with status 0, so both flag values are seen in the output.
  for (uint8_t n : {0, 1, 2, 3}) {
    std::vector<uint8_t> image = image_of(n, n == 2 ? 0 : 1);
    auto parsed = std::make_unique<Orvo_Calib_OTPBuffer>();
    ASSERT_EQ(Orvo_Calib_ParseCameraParams(chars(image), 228, parsed.get()), 0);
    // The temporary file has no name to clean up and disappears at fclose(), and PrintParams
    // leaves it open for read_text().
    FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(PrintParams(f, parsed.get()), 0);
    std::string expected;
    for (int k = 0; k < n; ++k) expected += group(7, n, n == 2 ? 0 : 1);
    EXPECT_EQ(read_text(f), expected) << int(n);
    std::fclose(f);
  }
}

// Provides a handle and two scratch paths named after the running test, so that one test does not
// read another's files. The tests write the image file themselves and call run() to turn it into
// text.
class ParseAndPrint : public ::testing::Test {
 protected:
  void SetUp() override {
    handle_ = make_handle(default_settings());
    ASSERT_TRUE(handle_);
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    otp_path_ = temp_path(name + ".bin");
    text_path_ = temp_path(name + ".txt");
    // A leftover text file would make a check that no text was written fail, and a leftover image
    // would be read where none is expected.
    std::remove(otp_path_.c_str());
    std::remove(text_path_.c_str());
  }
  void TearDown() override {
    std::remove(otp_path_.c_str());
    std::remove(text_path_.c_str());
  }
  int run() {
    return Orvo_Calib_ParseAndPrintCameraParams(handle_.get(), otp_path_.c_str(),
                                                text_path_.c_str());
  }

  HandlePtr handle_;
  std::string otp_path_, text_path_;
};

TEST_F(ParseAndPrint, FailuresCreateNoTextFile) {
  struct Case {
    const char* what;
    std::vector<uint8_t> file;  // empty: no image file at all
    // Earlier messages are not compared here. The wrong checksum, for instance, also logs the
    // DoCheckSum line with both values, which the test of Orvo_Calib_ParseCameraParams already
    // pins.
    Messages tail;              // the last messages, in order
  };
  std::vector<uint8_t> bad_sum = image_of(1);
  // Flipping the lowest bit changes the byte sum by 1, so the stored checksum no longer fits.
  bad_sum[100] ^= 0x01;
  const std::vector<uint8_t> full = image_of(1);
  const std::vector<uint8_t> short_file(full.begin(), full.begin() + 227);
  const Case cases[] = {
      {"no image file", {}, {"Orvo_Calib_ParseAndPrintCameraParams:read " + otp_path_ + " file error!\n"}},
      {"227 bytes", short_file,
       {"Orvo_Calib_ParseAndPrintCameraParams:read otp buffer error ,size[227] != [228]!\n"}},
      {"wrong checksum", bad_sum,
       {"Orvo_Calib_ParseCameraParams: DoCheckSum error 228!\n",
        "Orvo_Calib_ParseCameraParams:return error ,ret[-1]!\n"}},
      {"four distances", image_of(4),
       {"DoCheckSum: No such chart DistanceNum 4,OTP BUFFER ERROR! !\n",
        "Orvo_Calib_ParseCameraParams: DoCheckSum error 228!\n",
        "Orvo_Calib_ParseCameraParams:return error ,ret[-1]!\n"}},
  };
  for (const Case& c : cases) {
    // Clears the image of the previous case, so that a case without a file has none wherever it
    // stands in the list.
    std::remove(otp_path_.c_str());
    if (!c.file.empty()) write_file(otp_path_, c.file.data(), c.file.size());
    orvo_test::LogCapture log;
    EXPECT_EQ(run(), -1) << c.what;
    const Messages all = log.messages();
    // Without enough messages, the iterator arithmetic on the next line would reach before the
    // start of the vector, hence the fatal assertion.
    ASSERT_GE(all.size(), c.tail.size()) << c.what;
    EXPECT_EQ(Messages(all.end() - c.tail.size(), all.end()), c.tail) << c.what;
    // The last message is logged by the outer function itself, even where its text names
    // Orvo_Calib_ParseCameraParams.
    EXPECT_EQ(log.records().back().function, prefix_name("Orvo_Calib_ParseAndPrintCameraParams"));
    EXPECT_EQ(log.records().back().priority, 6);
    // The text file must not be created until the image has been read and accepted.
    EXPECT_FALSE(file_exists(text_path_)) << c.what;
  }
}

TEST_F(ParseAndPrint, NullHandleFailsWithoutAMessage) {
  std::vector<uint8_t> image = image_of(1);
  // A valid image is in place, so the null handle is the one reason for the failure.
  write_file(otp_path_, image.data(), image.size());
  orvo_test::LogCapture log;
  EXPECT_EQ(Orvo_Calib_ParseAndPrintCameraParams(nullptr, otp_path_.c_str(), text_path_.c_str()), -1);
  EXPECT_TRUE(log.messages().empty());
  EXPECT_FALSE(file_exists(text_path_));
}

TEST_F(ParseAndPrint, UnwritableTextFileIsReported) {
  std::vector<uint8_t> image = image_of(1);
  write_file(otp_path_, image.data(), image.size());
  // The folder is not created, and opening a file for writing does not create folders, so the open
  // fails although the image itself is valid.
  const std::string bad = temp_path("no_such_dir") + "/out.txt";
  orvo_test::LogCapture log;
  EXPECT_EQ(Orvo_Calib_ParseAndPrintCameraParams(handle_.get(), otp_path_.c_str(), bad.c_str()), -1);
  EXPECT_EQ(log.messages(),
            (Messages{"Orvo_Calib_ParseAndPrintCameraParams: wirte " + bad + " file error!\n"}));
}

TEST_F(ParseAndPrint, WritesTheTextOfAValidImage) {
  struct Case {
    uint8_t distance_num;
    uint8_t pass;
    size_t extra;  // bytes beyond the image in the file, ignored
  };
  // The 72 extra bytes make a file of 300, of which the first 228 count. An image with pass flag 0
  // is still printed, and one with 0 distances must leave an existing but empty text file.
  for (const Case c : {Case{1, 1, 0}, Case{2, 1, 72}, Case{1, 0, 0}, Case{0, 1, 0}}) {
    std::vector<uint8_t> file = image_of(c.distance_num, c.pass);
    file.resize(228 + c.extra, 0xFF);
    write_file(otp_path_, file.data(), file.size());
    write_file(text_path_, reinterpret_cast<const uint8_t*>("stale text"), 10);  // truncated
    orvo_test::LogCapture log;
    EXPECT_EQ(run(), 0);
    std::string expected;
    for (int k = 0; k < c.distance_num; ++k) expected += group(7, c.distance_num, c.pass);
    // Needed for the case with 0 distances, where the expected text is empty and a missing file
    // would read the same.
    EXPECT_TRUE(file_exists(text_path_));
    EXPECT_EQ(read_text_file(text_path_), expected) << int(c.distance_num) << "/" << int(c.pass);
    // Asks for the messages of priority 6, the errors; those of other priorities are not compared.
    EXPECT_EQ(log.messages(6), c.pass == 1 ? Messages{}
                                           : Messages{"Orvo_Calib_ParseCameraParams: Module Check Fail error 0!\n"});
  }
}

// Records -> Orvo_Calib_GenerateOTPBuffer -> file -> text, and the image
// handed to a new handle: the values come back unchanged.
TEST(OtpRoundTrip, RecordsComeBackThroughTheImageFileAndANewHandle) {
  HandlePtr first = make_handle(default_settings());
  ASSERT_TRUE(first);
  Orvo_Calib_OutputParams& record = first->pstOutputParams[0];
  // These values pass the default camera check, in line with the pass flag 1 expected in the
  // printed text below.
  fill_camera_record(record);
  record.uVersion = 7;
  auto summary = std::make_unique<Orvo_Calib_ParamOutput>();
  std::vector<uint8_t> image(228, 0);
  Orvo_Calib_Output out{};
  out.uiDepthBufSize = 228;
  // The descriptor points at the vector's storage, so the generated image lands directly in it;
  // the vector must keep its size of 228 from here on.
  out.pDepthBuffer = image.data();
  ASSERT_EQ(first->pSetting->m_orvo_offset_calib, 1) << "the default settings start at stage 1";
  ASSERT_EQ(Orvo_Calib_GenerateOTPBuffer(first.get(), summary.get(), &out), 0);

  const std::string otp_path = temp_path("round_trip.bin");
  const std::string text_path = temp_path("round_trip.txt");
  write_file(otp_path, image.data(), image.size());
  ASSERT_EQ(Orvo_Calib_ParseAndPrintCameraParams(first.get(), otp_path.c_str(), text_path.c_str()), 0);
  EXPECT_EQ(read_text_file(text_path), group(7, 1, 1));

  auto parsed = std::make_unique<Orvo_Calib_OTPBuffer>();
  ASSERT_EQ(Orvo_Calib_ParseCameraParams(chars(image), 228, parsed.get()), 0);
  // The stored fields, bit for bit (filled() masks all others).
  const Orvo_Calib_OutputParams expected_parsed = filled(record, 7);
  const Orvo_Calib_OutputParams& got = parsed->stOutputParams[0];
  // The source record also holds values the image does not store, such as 50 in intrinsic entry 2,
  // so an unmasked comparison would fail. Passing the record's own version keeps the version part
  // of the comparison.
  EXPECT_TRUE(same_bytes(filled(got, got.uVersion), expected_parsed));

  Orvo_Calib_Output takeover{};
  takeover.uiDepthBufSize = 228;
  takeover.pDepthBuffer = image.data();
  HandlePtr second = make_handle(default_settings(), 1, &takeover);
  ASSERT_TRUE(second);
  const Orvo_Calib_OutputParams& taken = second->pstOutputParams[0];
  EXPECT_TRUE(same_bytes(filled(taken, taken.uVersion), expected_parsed));
  // The image stores the number of distances, not the distance itself, so the 30 comes from the
  // settings.
  EXPECT_EQ(taken.uDistance, 30);
  EXPECT_EQ(taken.uPassFlag, 0) << "the pass flag is not taken over";
  // The rotation vector is not in the image; it is derived from the matrix.
  EXPECT_NEAR(taken.stExtrinsic[0].fRotationVector[0], -0.01005f, 2e-4);
  // For a small rotation each component is half the difference of two mirrored matrix elements: x
  // = (-0.0100 - 0.0101) / 2 = -0.01005 and y = (0.0199 + 0.0200) / 2 = 0.01995. The vector in the
  // source record has the opposite signs, so a copy of it would fail here.
  EXPECT_NEAR(taken.stExtrinsic[0].fRotationVector[1], 0.01995f, 2e-4);
  // The source record held 50 here. It is not part of the image, so the new handle keeps its zero.
  EXPECT_EQ(taken.stIntrinsic[2].fIntrinsic[0], 0.0f);
  std::remove(otp_path.c_str());
  std::remove(text_path.c_str());
}

// Creation reads only pDepthBuffer of the descriptor: a capacity of 0 is "not
// stated" and the image is read as written; a stated capacity below 228 is
// refused (creation still succeeds). The checksum is verified, and a wrong one
// is a warning while the values are still taken over as written.
TEST(CreateTakeover, CapacityRuleAndChecksumWarning) {
  const Orvo_Calib_OutputParams source = source_record();
  struct Case {
    const char* what;
    std::vector<uint8_t> image;
    uint32_t declared;
    bool taken;
    Messages errors;
    Messages warnings;
  };
  std::vector<uint8_t> bad_sum = image_of(1);
  // A second XOR with 0x33 restores the byte, which is how the warning text below gets the
  // expected checksum without computing it again.
  bad_sum[227] ^= 0x33;
  const std::string bad_sum_warning =
      "Orvo_Calib_Create:input otp buffer checksum error (byte 227 is " + std::to_string(bad_sum[227]) +
      ", expected " + std::to_string(bad_sum[227] ^ 0x33) + "), camera params taken over as written!\n";
  std::vector<uint8_t> bad_value = image_of(1);
  bad_value[11] ^= 0x01;  // one bit of the RGB fx flipped after packing
  const Case cases[] = {
      {"capacity not stated", image_of(1), 0, true, {}, {}},
      {"full image", image_of(1), 228, true, {}, {}},
      {"larger capacity", image_of(1), 4096, true, {}, {}},
      {"three distances", image_of(3), 228, true, {}, {}},
      {"capacity 1", image_of(1), 1, false,
       {"Orvo_Calib_Create:input otp buffer size[1] < [228], not parsed!\n"}, {}},
      {"capacity 227", image_of(1), 227, false,
       {"Orvo_Calib_Create:input otp buffer size[227] < [228], not parsed!\n"}, {}},
      {"wrong checksum", bad_sum, 228, true, {}, {bad_sum_warning}},
      {"wrong checksum, capacity not stated", bad_sum, 0, true, {}, {bad_sum_warning}},
      {"no distances", image_of(0), 228, false, {"Zul_Calib_ParseCameraParams: No such ChartNum,1 !\n"}, {}},
      // No reader accepts more than three distances: warned like a checksum.
      {"four distances", image_of(4), 228, true, {},
       {"Orvo_Calib_Create:input otp buffer distance num 4 > 3, camera params taken over as written!\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The call gets a copy, so that the comparison with c.image at the end can show that creation
    // does not write to the caller's buffer.
    std::vector<uint8_t> image = c.image;
    Orvo_Calib_Output out{};
    out.uiDepthBufSize = c.declared;
    out.pDepthBuffer = image.data();
    // The capture has to start before the handle is made, because the messages are logged during
    // creation.
    orvo_test::LogCapture log;
    HandlePtr handle = make_handle(default_settings(), 1, &out);
    ASSERT_TRUE(handle);
    EXPECT_EQ(log.messages(6), c.errors);
    EXPECT_EQ(log.messages(5), c.warnings);
    const Orvo_Calib_OutputParams& r = handle->pstOutputParams[0];
    if (c.taken) {
      // filled() hides what the image does not supply, such as the distance and the pass flag;
      // those two are checked on their own below.
      EXPECT_TRUE(same_bytes(filled(r, r.uVersion), filled(source, 7)));
      EXPECT_EQ(r.uVersion, 7);
    } else {
      // What creation leaves when it takes nothing over: zeros apart from version 1 and the
      // distance 30. The whole record is compared, so a refused image must not leave a partial
      // result.
      Orvo_Calib_OutputParams fresh{};
      fresh.uVersion = 1;
      fresh.uDistance = 30;
      EXPECT_TRUE(same_bytes(r, fresh));
    }
    EXPECT_EQ(r.uDistance, 30);
    EXPECT_EQ(r.uPassFlag, 0);
    EXPECT_EQ(out.uiDepthBufSize, c.declared);
    EXPECT_EQ(image, c.image);
  }
  // A value corrupted after packing is caught by the checksum and still
  // taken over bit for bit as read.
  Orvo_Calib_Output out{};
  out.pDepthBuffer = bad_value.data();
  orvo_test::LogCapture log;
  HandlePtr handle = make_handle(default_settings(), 1, &out);
  ASSERT_TRUE(handle);
  ASSERT_EQ(log.messages(5).size(), 1u);
  // rfind() with position 0 can match only at the start, so this tests the beginning of the
  // message and leaves the two checksum values open.
  EXPECT_EQ(log.messages(5)[0].rfind("Orvo_Calib_Create:input otp buffer checksum error (byte 227 is ", 0), 0u);
  float fx;
  std::memcpy(&fx, &bad_value[11], sizeof fx);
  // Compared by bits to catch the smallest change: 163.25 is 0x43234000, and the flipped bit makes
  // it 0x43234001.
  EXPECT_EQ(std::memcmp(&handle->pstOutputParams[0].stIntrinsic[0].fIntrinsic[0], &fx, sizeof fx), 0);
}

// The image stores the rotation matrix only; creation derives the rotation
// vector, so that the camera check and the depth analysis of a re-checked
// module see its rotation: a module rotated 10 degrees fails the re-check.
TEST(CreateTakeover, RotationVectorIsDerivedFromTheStoredMatrix) {
  // 10 degrees are about 0.17453 radians. The matrices are given row by row, so a positive turn
  // about z has -s in the first row and s in the second, and gives a positive third component.
  const double angle = 10.0 * 3.14159265358979323846 / 180.0;
  const float c = static_cast<float>(std::cos(angle)), s = static_cast<float>(std::sin(angle));
  const struct {
    const char* what;
    float rotation[9];
    float vector[3];  // expected, radians
    uint8_t pass_flag;
  } cases[] = {
      {"10 degrees about z", {c, -s, 0, s, c, 0, 0, 0, 1}, {0, 0, static_cast<float>(angle)}, 0},
      {"10 degrees about x", {1, 0, 0, 0, c, -s, 0, s, c}, {static_cast<float>(angle), 0, 0}, 0},
      {"the fixture's small rotation", {0.9998f, -0.0052f, 0.0199f, 0.0048f, 0.9999f, 0.0101f,
                                        -0.0200f, -0.0100f, 0.9997f},
       {-0.01005f, 0.01995f, 0.0050f}, 1},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    Orvo_Calib_OutputParams source = source_record();
    // Only the rotation is replaced. The intrinsics and the translation stay at values that pass
    // the default check, so the pass flag expected below turns on the rotation alone.
    std::memcpy(source.stExtrinsic[0].fRotation, k.rotation, sizeof k.rotation);
    std::vector<uint8_t> image = expected_dual_image(source, 1, 1, 40, 30);
    Orvo_Calib_Output out{};
    out.pDepthBuffer = image.data();
    HandlePtr handle = make_handle(default_settings(), 1, &out);
    ASSERT_TRUE(handle);
    const Orvo_Calib_ExtrinsicBlock& pose = handle->pstOutputParams[0].stExtrinsic[0];
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(pose.fRotationVector[i], k.vector[i], 2e-4) << i;
    auto summary = std::make_unique<Orvo_Calib_ParamOutput>();
    // The return value 0 does not mean that the module passed: the cases turned by 10 degrees
    // return 0 as well, and the verdict is in uPassFlag.
    EXPECT_EQ(Orvo_Calib_CheckParams(handle.get(), summary.get()), 0);
    EXPECT_EQ(handle->pstOutputParams[0].uPassFlag, k.pass_flag);
    // The summary must carry the very same floats as the record, so this comparison has no
    // tolerance.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(summary->stExtrinsicParamDC[i], pose.fRotationVector[i]);
  }
  // A matrix holding a value that is no number gives no vector, and the
  // module fails the re-check.
  Orvo_Calib_OutputParams source = source_record();
  // The value is set before the image is encoded, so the checksum covers its bytes and matches.
  // That leaves the rotation as the single subject of the expected warning.
  source.stExtrinsic[0].fRotation[4] = NAN;
  std::vector<uint8_t> image = expected_dual_image(source, 1, 1, 40, 30);
  Orvo_Calib_Output out{};
  out.pDepthBuffer = image.data();
  orvo_test::LogCapture log;
  HandlePtr handle = make_handle(default_settings(), 1, &out);
  ASSERT_TRUE(handle);
  EXPECT_EQ(log.messages(5), (Messages{"Orvo_Calib_Create:input otp buffer rotation is not a "
                                       "rotation matrix, rotation vector not a number!\n"}));
  // A NaN is not equal to anything, itself included, so it has to be tested with isnan().
  EXPECT_TRUE(std::isnan(handle->pstOutputParams[0].stExtrinsic[0].fRotationVector[0]));
  auto summary = std::make_unique<Orvo_Calib_ParamOutput>();
  EXPECT_EQ(Orvo_Calib_CheckParams(handle.get(), summary.get()), 0);
  EXPECT_EQ(handle->pstOutputParams[0].uPassFlag, 0);
}

// The image names three distances and the handle has three records, so neither side's count
// explains why just one is filled: creation takes over the first record and no more.
TEST(CreateTakeover, FillsOnlyTheFirstOfSeveralRecords) {
  std::vector<uint8_t> image = image_of(3);
  Orvo_Calib_Output out{};
  out.uiDepthBufSize = 228;
  out.pDepthBuffer = image.data();
  HandlePtr handle = make_handle(three_distance_settings("takeover_three"), 3, &out);
  ASSERT_TRUE(handle);
  EXPECT_EQ(handle->pstOutputParams[0].stIntrinsic[0].fIntrinsic[0], 163.25f);
  for (int k = 1; k < 3; ++k) {
    Orvo_Calib_OutputParams fresh{};
    fresh.uVersion = 1;
    // Records 1 and 2 keep their own board distances from the settings, 30 + 10 = 40 and 30 + 20 =
    // 50, and are otherwise as creation makes them.
    fresh.uDistance = static_cast<uint8_t>(30 + 10 * k);
    EXPECT_TRUE(same_bytes(handle->pstOutputParams[k], fresh)) << k;
  }
}

}  // namespace
