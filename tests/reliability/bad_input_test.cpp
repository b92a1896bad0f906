// Bad input at the C interface, operation by operation: null pointers, counts
// and sizes out of range, wrong image types and sizes, values that are not
// finite numbers in records and settings, huge settings values and caller
// buffers one byte short. Every case must give its failure code with a logged
// error, write nothing outside what it owns (caller buffers sit between guard
// bytes), leave the caller's buffers and sizes alone where it fails, and leave
// the handle usable: the same handle then runs the good operation and gets
// exactly what a fresh handle gets.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "common/log_capture.h"
#include "common/settings_fixture.h"
#include "station.h"

namespace {

using namespace reliability;
using orvo_test::LogCapture;

// NaN compares false with everything, so a range test of the form "refuse when below or above"
// lets it through unless the code asks for a finite number as well. The cases put NaN and infinity
// into records, settings values and images to show that the operations do ask.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
// Priorities as the captured log records carry them. expect_logged reads priority 0 as "nothing
// may be logged", so neither of these may ever be 0.
constexpr int kInfo = 4;
constexpr int kError = 6;

// ---- Pieces shared by the tables ---------------------------------------------

// A caller buffer between two guard zones, all filled with a pattern.
class GuardedBuffer {
 public:
  // The front guard takes bytes 0 to 63, the caller's part starts at 64 and the back guard follows
  // it. For size 227 that makes 355 bytes, with the back guard at 291 to 354. The initialiser uses
  // the parameter and not size_, since size_ is declared after bytes_ and is set later.
  explicit GuardedBuffer(size_t size) : bytes_(2 * kGuard + size, kPattern), size_(size) {}
  // Points into bytes_, which is never resized, so the pointer holds for the life of this object.
  // A copy of the object has its own bytes, and a pointer taken before would still lead to the
  // original.
  uint8_t* data() { return bytes_.data() + kGuard; }
  // Copies the caller's part without the guards. Tests that preload the buffer compare two such
  // copies, because untouched() no longer holds once the test itself has written.
  std::vector<uint8_t> contents() const {
    return std::vector<uint8_t>(bytes_.begin() + kGuard, bytes_.begin() + kGuard + size_);
  }
  // Looks at the guards and the caller's part together, so true here implies guards_intact() as
  // well.
  bool untouched() const {
    for (uint8_t b : bytes_)
      if (b != kPattern) return false;
    return true;
  }
  // Checks both guards in one pass: index i from the start, and i past the end of the caller's
  // part. For size 227 the second index starts at 64 + 227 = 291.
  bool guards_intact() const {
    for (size_t i = 0; i < kGuard; ++i)
      if (bytes_[i] != kPattern || bytes_[kGuard + size_ + i] != kPattern) return false;
    return true;
  }

 private:
  // Also the offset of data() in the allocation. A multiple of the usual alignment of heap memory
  // keeps data() aligned for the record types that tests cast it to; an odd guard size would break
  // those casts.
  static constexpr size_t kGuard = 64;
  static constexpr uint8_t kPattern = 0xA5;
  std::vector<uint8_t> bytes_;
  size_t size_;
};

// What a case must have logged: an exact message at a priority, any error,
// or nothing at all.
struct Logged {
  // Looked up with the text as logged, including a trailing newline where the message has one.
  // Empty means that the text is not checked.
  std::string message;
  int priority;
};
Logged error(std::string message) { return {std::move(message), kError}; }
Logged info(std::string message) { return {std::move(message), kInfo}; }
// Both leave the message empty and differ in the priority alone, which is how expect_logged tells
// them apart.
const Logged kAnyError{"", kError};
const Logged kNothing{"", 0};

// The order of the branches matters. kNothing has an empty message too, so priority 0 must be
// tested first; otherwise a case that expects silence would demand an error. With a message given,
// further messages logged beside it do not fail the case.
void expect_logged(const LogCapture& log, const Logged& expected) {
  if (expected.priority == 0) {
    // The streamed text is evaluated only when the expectation fails, so front() is never called
    // on an empty list.
    EXPECT_TRUE(log.records().empty()) << "logged " << log.records().front().text;
  } else if (expected.message.empty()) {
    EXPECT_FALSE(log.messages(kError).empty()) << "no error logged";
  } else {
    EXPECT_EQ(log.record(expected.message).priority, expected.priority)
        << "not logged at priority " << expected.priority << ": " << expected.message;
  }
}

// unique_ptr does not call its deleter for a null pointer, so a HandlePtr built from a failed
// create destroys nothing.
struct HandleDeleter {
  void operator()(Orvo_Calib_Handle* h) const { Orvo_Calib_Destory(h); }
};
using HandlePtr = std::unique_ptr<Orvo_Calib_Handle, HandleDeleter>;

// A handle on the default settings, with the ToF camera a stereo run leaves,
// so that a depth check can run on it at once.
HandlePtr make_handle(const std::string& settings = ORVO_SOURCE_DIR "/config/settings.yaml") {
  // The input record is freed when this function returns, while the handle lives on in the test.
  // Tests that use the handle therefore also rely on it needing nothing from that record after
  // creation.
  auto input = create_input(settings);
  Orvo_Calib_Handle* raw = nullptr;
  // An ASSERT cannot be used in a function that returns a value. A failed create is recorded here
  // and gives an empty pointer, which is why callers assert the handle before they use it.
  EXPECT_EQ(Orvo_Calib_Create(input.get(), nullptr, &raw), 0);
  if (raw != nullptr) orvo_sim::store_tof_camera(raw->pstOutputParams[0], {});
  return HandlePtr(raw);
}

// The values also index the four-element caches in good_input, reference_result and
// reference_generated. A new stage needs larger arrays there and a case in each switch.
enum class Stage { kStereo, kCrosstalk250, kCrosstalk500, kDepth60 };

// The good input record of a stage, made (and its capture rendered) when
// first asked for.
const Orvo_Calib_InputParams& good_input(Stage stage) {
  // Kept for the whole process, so the captures are rendered once however many cases use them. The
  // result is const: a case that wants to spoil an input has to take copy_of it first, or later
  // cases would see the damage.
  static MallocPtr<Orvo_Calib_InputParams> inputs[4];
  MallocPtr<Orvo_Calib_InputParams>& input = inputs[static_cast<int>(stage)];
  if (!input) {
    switch (stage) {
      case Stage::kStereo: input = stereo_input(); break;
      case Stage::kCrosstalk250: input = crosstalk_input(250); break;
      case Stage::kCrosstalk500: input = crosstalk_input(500); break;
      case Stage::kDepth60: input = depth_input(60); break;
    }
  }
  return *input;
}

// Copies the record but not the images it points to, so the pixels are shared with the cached good
// input. A case may replace a pData pointer but must not write through it. Copying the bytes takes
// padding along too, which lets the test compare two records with memcmp.
MallocPtr<Orvo_Calib_InputParams> copy_of(const Orvo_Calib_InputParams& input) {
  auto copy = make_zeroed<Orvo_Calib_InputParams>();
  std::memcpy(copy.get(), &input, sizeof input);
  return copy;
}

// The part of result record 0 a stage writes, as bytes.
std::vector<uint8_t> stage_result(const Orvo_Calib_OutputParams& record, Stage stage) {
  // Limiting the comparison to the entries of one stage lets a handle that has been through other
  // calls be compared with a fresh one, whose other entries may differ.
  switch (stage) {
    case Stage::kStereo: {
      // A stereo run fills both cameras and the pose between them, so the three blocks are joined
      // into one byte string and compared at once.
      std::vector<uint8_t> out = bytes_of(record.stIntrinsic[0]);
      const std::vector<uint8_t> tof = bytes_of(record.stIntrinsic[1]);
      const std::vector<uint8_t> pose = bytes_of(record.stExtrinsic[0]);
      out.insert(out.end(), tof.begin(), tof.end());
      out.insert(out.end(), pose.begin(), pose.end());
      return out;
    }
    // The entry depends on the bin size: 250 goes to entry 0 and 500 to entry 1. A failed 250 run
    // can therefore be followed by a 500 run that is judged on an entry of its own.
    case Stage::kCrosstalk250: return bytes_of(record.stCrosstalk[0]);
    case Stage::kCrosstalk500: return bytes_of(record.stCrosstalk[1]);
    case Stage::kDepth60: return bytes_of(record.tDepth_check_result[1]);
  }
  return {};
}

// What a fresh handle gets from the good input of a stage.
const std::vector<uint8_t>& reference_result(Stage stage) {
  static std::vector<uint8_t> results[4];
  std::vector<uint8_t>& result = results[static_cast<int>(stage)];
  // Empty stands for "not made yet". It works as a mark because each stage yields at least one
  // block of bytes.
  if (result.empty()) {
    QuietLog quiet;
    HandlePtr handle = make_handle();
    EXPECT_EQ(Orvo_Calib_Process(handle.get(), &good_input(stage)), 0);
    // Copied out as bytes before the local handle is destroyed at the end of the block.
    result = stage_result(handle->pstOutputParams[0], stage);
  }
  return result;
}

// The handle still works: the good input of the stage gives exactly what a
// fresh handle gets. The ToF camera a case may have spoiled is stored again.
void expect_stage_works(Orvo_Calib_Handle* handle, Stage stage) {
  // Fetched before the QuietLog below is made. The first call for a stage runs a whole handle
  // under a QuietLog of its own, so the two scopes follow each other and do not nest.
  const std::vector<uint8_t>& expected = reference_result(stage);
  QuietLog quiet;
  orvo_sim::store_tof_camera(handle->pstOutputParams[0], {});
  // ASSERT leaves only this helper and not the calling test. It keeps the comparison below from
  // running on the result of a failed run; the test is still marked as failed.
  ASSERT_EQ(Orvo_Calib_Process(handle, &good_input(stage)), 0) << "the handle no longer works";
  // Compares bytes and not values with a tolerance, so the library must compute the same bits on a
  // used handle as on a fresh one.
  EXPECT_EQ(stage_result(handle->pstOutputParams[0], stage), expected);
}

// A valid dual image with plausible camera parameters and pass flag 1.
const std::vector<uint8_t>& good_image() {
  static std::vector<uint8_t> image;
  // Packed once and then shared. Callers that change a byte work on a copy, and OtpHelpersRefuse
  // compares its copy with this one to show that the image was left alone.
  if (image.empty()) {
    QuietLog quiet;
    HandlePtr handle = make_handle();
    Orvo_Calib_OutputParams& record = handle->pstOutputParams[0];
    // In the order fx, fy, cx, cy. The ToF camera is not set here because make_handle has already
    // stored one.
    const float rgb[4] = {163.5f, 164.0f, 120.5f, 89.5f};
    std::copy(rgb, rgb + 4, record.stIntrinsic[0].fIntrinsic);
    record.stIntrinsic[0].fDistortion[0] = -0.06f;
    // Elements 0, 4 and 8 are the diagonal of the 3x3 matrix. With the others left as created this
    // is meant as the identity, that is, no rotation between the cameras.
    record.stExtrinsic[0].fRotation[0] = record.stExtrinsic[0].fRotation[4] =
        record.stExtrinsic[0].fRotation[8] = 1.0f;
    record.stExtrinsic[0].fTranslation[0] = 16.2f;
    record.stExtrinsic[0].fTranslation[1] = -23.6f;
    // Set by hand, as no check runs on this record. The text file that ParseAndPrintRefuses reads
    // back must show it as PassFlag=1.
    record.uPassFlag = 1;
    // The buffer must have its full 228 bytes before its address is passed on; resizing it
    // afterwards could move it.
    image.assign(228, 0);
    EXPECT_EQ(Orvo_Calib_PackageCameraParams(handle.get(), reinterpret_cast<char*>(image.data()),
                                             handle->pstOutputParams, 1),
              0);
  }
  return image;
}

// ---- Orvo_Calib_Create ---------------------------------------------------------

// Settings values that are no numbers or too large are refused with 11.
struct SettingsCase {
  // Serves as the test name and as the name of the settings file. It must be unique in the table
  // and hold only letters, digits and underscores, which is what googletest accepts in a test
  // name.
  const char* name;
  // Written into the settings file as YAML text. A list needs its own quotes, as in
  // "\"{5,1e39}\"", or YAML would read the braces as a mapping.
  std::vector<orvo_test::KeyOverride> overrides;
  int code;
  Logged logged;
};

// googletest finds this function through the namespace of the type. Without it a failing case
// would be printed as the raw bytes of the struct.
void PrintTo(const SettingsCase& c, std::ostream* os) { *os << c.name; }

class CreateRefuses : public ::testing::TestWithParam<SettingsCase> {};

TEST_P(CreateRefuses, SettingsValue) {
  const SettingsCase& c = GetParam();
  // One file per case, so no case reads the settings that another has written.
  auto input = create_input(orvo_test::write_settings(std::string(c.name) + ".yaml", c.overrides));
  // A pointer that is neither null nor a real handle shows that a failed create writes nothing at
  // all, not even null. It stays a raw pointer because a HandlePtr would try to destroy an object
  // on the stack.
  Orvo_Calib_Handle sentinel{};
  Orvo_Calib_Handle* handle = &sentinel;
  LogCapture log;
  EXPECT_EQ(Orvo_Calib_Create(input.get(), nullptr, &handle), c.code);
  expect_logged(log, c.logged);
  EXPECT_EQ(handle, &sentinel) << "a failed create stores no handle";
}

const Logged kRejected = error("Orvo_Calib_Create:read setting file error!\n");

// YAML spells the values .nan and -.inf, while inside a quoted list they are plain text without
// the dot. 1e39 is a fine double but exceeds the largest float, about 3.4e38. 1e300 and
// 99999999999 do not fit in 32 bits, whose signed limit is 2147483647. A dual size of -1 is a
// valid integer, so it gets past the reader and is refused by a check with its own message, though
// with the same code 11.
INSTANTIATE_TEST_SUITE_P(
    BadInput, CreateRefuses,
    ::testing::Values(
        SettingsCase{"float_key_nan", {{"FrontAngleThreshold", ".nan"}}, 11, kRejected},
        SettingsCase{"float_key_infinite", {{"ZRotateThreshold", "-.inf"}}, 11, kRejected},
        SettingsCase{"list_value_infinite", {{"Freq_data", "\"{inf}\""}}, 11, kRejected},
        SettingsCase{"list_value_nan",
                     {{"Depth_Check_parameter", "\"{10,10,0.5,nan}\""}}, 11, kRejected},
        SettingsCase{"list_value_beyond_float",
                     {{"Depth_Check_Distance", "\"{5,1e39}\""}}, 11, kRejected},
        SettingsCase{"camera_standard_nan",
                     {{"Camera_Params",
                       "\"{30, 163.0,nan,90.0,120.0,90.0,214.0,214.0, 16.2,-23.6,0.0, "
                       "0.0,0.0,0.0, 0.0,0.0,0.0}\""}},
                     11, kRejected},
        SettingsCase{"int_key_huge_real", {{"CEC_imageWidth", "1e300"}}, 11, kRejected},
        SettingsCase{"int_list_value_beyond_32_bits",
                     {{"Board_Distance", "\"{99999999999}\""}}, 11, kRejected},
        SettingsCase{"distance_count_huge", {{"Board_Distance_Num", "2147483647"}}, 11,
                     kRejected},
        SettingsCase{"dual_buffer_size_negative", {{"OTP_Dual_Buffer_Size", "-1"}}, 11,
                     error("Orvo_Calib_Create:OTP buffer size in configure is negative (dual -1, "
                           "crosstalk 29069)!\n")},
        SettingsCase{"offset_buffer_size_negative",
                     {{"OTP_Crosstalk_Buffer_Size", "-2147483648"}}, 11, kRejected}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CreateTakeOver, BufferOneByteShortIsNotParsed) {
  const std::vector<uint8_t>& image = good_image();
  // Just the announced 227 bytes. The byte after them belongs to the guard, so a write at the
  // position of the missing 228th byte would show.
  GuardedBuffer buffer(227);
  std::memcpy(buffer.data(), image.data(), 227);
  const std::vector<uint8_t> before = buffer.contents();
  // Size, a skipped field and pointer, first for the dual image and then for the offset image,
  // which is left out here with size 0 and null.
  const Orvo_Calib_Output output{227, {}, buffer.data(), 0, {}, nullptr};
  // make_handle cannot be used: it passes no image, and the ToF camera it stores would hide
  // whether anything of the short image was taken over.
  auto input = create_input(ORVO_SOURCE_DIR "/config/settings.yaml");
  Orvo_Calib_Handle* raw = nullptr;
  LogCapture log;
  // A short image does not make the create fail. The handle comes up without camera parameters,
  // and the log alone tells of it.
  ASSERT_EQ(Orvo_Calib_Create(input.get(), &output, &raw), 0);
  HandlePtr handle(raw);
  expect_logged(log, error("Orvo_Calib_Create:input otp buffer size[227] < [228], not parsed!\n"));
  EXPECT_EQ(buffer.contents(), before);
  EXPECT_TRUE(buffer.guards_intact());
  const Orvo_Calib_CameraBlock zero{};
  // The ToF block is still zero, although the first 227 bytes were valid. The image is taken over
  // whole or not at all.
  EXPECT_EQ(bytes_of(handle->pstOutputParams[0].stIntrinsic[1]), bytes_of(zero));
  expect_stage_works(handle.get(), Stage::kDepth60);
}

// An image read back from a module whose parameters are not numbers is taken
// over unverified; the checks must then refuse them.
TEST(CreateTakeOver, ParametersThatAreNoNumbersNeverPass) {
  // A copy and not a reference, as the next lines overwrite parts of it. The checksum byte is left
  // as it was.
  std::vector<uint8_t> image = good_image();
  // Byte 11 + 84 = 95 is fx of the ToF camera, and cy is the fourth float, 12 bytes on, at byte
  // 107. Neither offset is a multiple of 4, so the values are copied in and not assigned through a
  // float pointer.
  std::memcpy(&image[11 + 84], &kNaN, sizeof kNaN);  // ToF fx
  std::memcpy(&image[11 + 84 + 12], &kInf, sizeof kInf);  // ToF cy
  const Orvo_Calib_Output output{228, {}, image.data(), 0, {}, nullptr};
  auto input = create_input(ORVO_SOURCE_DIR "/config/settings.yaml");
  Orvo_Calib_Handle* raw = nullptr;
  ASSERT_EQ(Orvo_Calib_Create(input.get(), &output, &raw), 0);
  HandlePtr handle(raw);
  // Shows that the NaN has reached the record. Had the take-over dropped it, the refusals below
  // would prove nothing about the checks.
  ASSERT_TRUE(std::isnan(handle->pstOutputParams[0].stIntrinsic[1].fIntrinsic[0]));

  auto summary = make_zeroed<Orvo_Calib_ParamOutput>();
  {
    // Each call has a capture of its own in its own block, so the error of the first cannot
    // satisfy the expectation of the second.
    LogCapture log;
    EXPECT_EQ(Orvo_Calib_CheckParams(handle.get(), summary.get()), 0);
    expect_logged(log, error("Orvo_Calib_CheckParams:Check Camera Params Error!\n"));
    // The image was packed with pass flag 1. That flag must not stand beside parameters that
    // failed the check.
    EXPECT_EQ(handle->pstOutputParams[0].uPassFlag, 0);
  }
  {
    LogCapture log;
    // The same code and message as in the depth_tof_fx_nan case, where the NaN is written straight
    // into the record. Both ways into the record end at the same refusal.
    EXPECT_EQ(Orvo_Calib_Process(handle.get(), &good_input(Stage::kDepth60)), 4);
    expect_logged(log, error("Orvo_Depth_Check: qv_orvo_plan_precision Error, please check it.\n"));
  }
}

// ---- Orvo_Calib_Process ----------------------------------------------------------

enum class Nulled { kNone, kHandle, kInput };

// Spoils the good input of the case's stage, or result record 0.
using Spoil = std::function<void(Orvo_Calib_InputParams&, Orvo_Calib_OutputParams&)>;

struct ProcessCase {
  const char* name;
  Stage stage;  // whose good input is spoiled, and run again afterwards
  // May be null, as in the cases about null pointers. Calling an empty std::function would throw,
  // so the test asks first.
  Spoil spoil;
  int code;
  Logged logged;
  // The default lets cases that spoil values leave this out. The handle itself is not destroyed
  // for a null case; null is passed in its place, and the real one is tried afterwards.
  Nulled nulled = Nulled::kNone;
};

void PrintTo(const ProcessCase& c, std::ostream* os) { *os << c.name; }

class ProcessRefuses : public ::testing::TestWithParam<ProcessCase> {};

TEST_P(ProcessRefuses, Input) {
  const ProcessCase& c = GetParam();
  HandlePtr handle = make_handle();
  ASSERT_TRUE(handle);
  // The spoil works on a copy, because the good input is needed again at the end of this test and
  // by other cases.
  auto input = copy_of(good_input(c.stage));
  if (c.spoil) c.spoil(*input, handle->pstOutputParams[0]);
  // Taken after the spoil, so that the comparison below is with exactly what the library was
  // given.
  const auto before = copy_of(*input);
  {
    LogCapture log;
    EXPECT_EQ(Orvo_Calib_Process(c.nulled == Nulled::kHandle ? nullptr : handle.get(),
                                 c.nulled == Nulled::kInput ? nullptr : input.get()),
              c.code);
    expect_logged(log, c.logged);
  }
  // Comparing bytes is needed here: a NaN put in by the case would differ from itself in a float
  // comparison. The check covers the record with its pointers, not the pixels behind them.
  EXPECT_EQ(std::memcmp(input.get(), before.get(), sizeof *input), 0)
      << "the input record was written";
  // Crosstalk cases spoil the 250 ps input and show the handle working with
  // the 500 ps one, whose entry no failed call has touched.
  expect_stage_works(handle.get(),
                     c.stage == Stage::kCrosstalk250 ? Stage::kCrosstalk500 : c.stage);
}

// Cuts the frame list of the crosstalk input (13 slots of 4, 4, ..., 2
// frames) to the given number of frames.
void keep_frames(Orvo_Calib_InputParams& input, int frames) {
  // The full input has 12 * 4 + 2 = 50 frames. Asked for 49, the first twelve slots keep their 4
  // and leave 1, so the last slot goes from 2 to 1. Once nothing is left, later slots get 0, and
  // the outer max keeps a negative count from raising the rest.
  int left = frames;
  for (int s = 0; s < input.iImageNum; ++s) {
    Orvo_Calib_Image& slot = input.stTofImage[s];
    slot.iFrameNum = std::max(0, std::min(slot.iFrameNum, left));
    left -= slot.iFrameNum;
  }
}

// A black stereo image as large as the largest capture image.
uint8_t* black_image() {
  // Static, because the record keeps only the pointer and the library reads the pixels after this
  // function has returned. Cases share the buffer and must not write to it.
  static std::vector<uint8_t> pixels(640 * 480, 0);
  return pixels.data();
}

// Every used ToF slot of the depth input.
void for_each_depth_slot(Orvo_Calib_InputParams& in, const std::function<void(Orvo_Calib_Image&)>& f) {
  // Passes the slots by reference, so the function changes the caller's record. iImageNum must
  // still be the true count when this is called, so a case should not spoil it first.
  for (int s = 0; s < in.iImageNum; ++s) f(in.stTofImage[s]);
}

// Frames of depth 0 (holes) as large as the depth frames.
void* hole_frame() {
  // Depth frames are 40 x 30 pixels of 16 bits, so the element type matters: the same count of
  // bytes would be half a frame.
  static std::vector<uint16_t> pixels(40 * 30, 0);
  return pixels.data();
}

// An unknown mode is logged as information and not as an error, yet the call still returns -1.
const Logged kDoNothing = info("Orvo_Calib_Process:Orvo offset Calib do nothing!\n");
const Logged kNullPointers = error("Orvo_Calib_Process:input ptr nullt!\n");
const Logged kStereoInput = error("[error] StereoCalibProcess:input params null QUIT! \n");
// Logged when a pair of images drops out. In the cases that expect it a single missing, empty or
// black image is enough, whether RGB or IR.
const Logged kTooFewPairs =
    error("[error] StereoCalibProcess: too little pairs to run the calibration");
const Logged kNoDepthFrame = error("Orvo_Depth_Check: depth data not enough, i(5).\n");

// The message shows both sizes, so a case that spoils one of them expects the other at its good
// value, 64 or 1200. The parameters are unsigned, so 0xFFFFFFFF appears as 4294967295 and not as
// -1.
Logged xtalk_frame_size(uint32_t width, uint32_t height) {
  return error("TarselXtalkCalib: frame size " + std::to_string(width) + "x" +
               std::to_string(height) + " not support, need width 64 and height >= 1200!\n");
}

// Limits are tried one step outside: -1 and 651 against 0 to 650 images, -1 and 5 against 0 to 4
// frames, height 1199 against 1200. A slot of the wrong type takes its 4 frames out of the 50,
// hence the 46 in that message. Width 0x80000000 is one more than the largest int. One infinite
// drift among 50 makes their average infinite. The depth check has codes of its own: 2 for a
// missing frame, 4 for the plane fit and 5 for unusable image data.
INSTANTIATE_TEST_SUITE_P(
    BadInput, ProcessRefuses,
    ::testing::Values(
        // Pointers and modes.
        ProcessCase{"null_handle", Stage::kDepth60, nullptr, -1, kNullPointers, Nulled::kHandle},
        ProcessCase{"null_input", Stage::kDepth60, nullptr, -1, kNullPointers, Nulled::kInput},
        ProcessCase{"mode_0", Stage::kDepth60, [](auto& in, auto&) { in.uiCalibMode = 0; }, -1,
                    kDoNothing},
        ProcessCase{"mode_5", Stage::kDepth60, [](auto& in, auto&) { in.uiCalibMode = 5; }, -1,
                    kDoNothing},
        ProcessCase{"mode_max", Stage::kDepth60,
                    [](auto& in, auto&) { in.uiCalibMode = 0xFFFFFFFFu; }, -1, kDoNothing},

        // Stereo calibration.
        ProcessCase{"stereo_width_0", Stage::kStereo, [](auto& in, auto&) { in.uiWidth = 0; }, -1,
                    kStereoInput},
        ProcessCase{"stereo_height_0", Stage::kStereo, [](auto& in, auto&) { in.uiHeight = 0; },
                    -1, kStereoInput},
        ProcessCase{"stereo_rgb_image_missing", Stage::kStereo,
                    [](auto& in, auto&) { in.stStereoImage[4].stFrame[0].pData = nullptr; }, -1,
                    kTooFewPairs},
        ProcessCase{"stereo_ir_width_0", Stage::kStereo,
                    [](auto& in, auto&) { in.stStereoImage[7].uiWidth = 0; }, -1, kTooFewPairs},
        ProcessCase{"stereo_rgb_wrong_width", Stage::kStereo,
                    [](auto& in, auto&) { in.stStereoImage[2].uiWidth /= 2; }, -1,
                    error("find no circle!!!")},
        ProcessCase{"stereo_ir_black", Stage::kStereo,
                    [](auto& in, auto&) { in.stStereoImage[9].stFrame[0].pData = black_image(); },
                    -1, kTooFewPairs},
        ProcessCase{"stereo_width_beyond_int", Stage::kStereo,
                    [](auto& in, auto&) { in.stStereoImage[0].uiWidth = 0x80000000u; }, -1,
                    error("StereoCalibProcessTarsel: unexpected exception: stereo image size "
                          "2147483648 x 480 out of range\n")},

        // Crosstalk calibration.
        ProcessCase{"xtalk_bin_size_300", Stage::kCrosstalk250,
                    [](auto& in, auto&) { in.binSize = 300; }, -1,
                    error("TarselXtalkCalib: binSize=300 not support!\n")},
        ProcessCase{"xtalk_image_num_minus_1", Stage::kCrosstalk250,
                    [](auto& in, auto&) { in.iImageNum = -1; }, -1,
                    error("TarselXtalkCalib: iImageNum=-1 out of range [0, 650]!\n")},
        ProcessCase{"xtalk_image_num_651", Stage::kCrosstalk250,
                    [](auto& in, auto&) { in.iImageNum = 651; }, -1,
                    error("TarselXtalkCalib: iImageNum=651 out of range [0, 650]!\n")},
        ProcessCase{"xtalk_frame_num_5", Stage::kCrosstalk250,
                    [](auto& in, auto&) { in.stTofImage[3].iFrameNum = 5; }, -1,
                    error("TarselXtalkCalib: slot 3 iFrameNum=5 out of range [0, 4]!\n")},
        ProcessCase{"xtalk_frame_num_minus_1", Stage::kCrosstalk250,
                    [](auto& in, auto&) { in.stTofImage[3].iFrameNum = -1; }, -1,
                    error("TarselXtalkCalib: slot 3 iFrameNum=-1 out of range [0, 4]!\n")},
        ProcessCase{"xtalk_frame_missing", Stage::kCrosstalk250,
                    [](auto& in, auto&) { in.stTofImage[3].stFrame[1].pData = nullptr; }, -1,
                    error("TarselXtalkCalib: init hist data Error, i(3) j(1).\n")},
        ProcessCase{"xtalk_49_frames", Stage::kCrosstalk250,
                    [](auto& in, auto&) { keep_frames(in, 49); }, -1,
                    error("TarselXtalkCalib: xtalk_Vec freq_num = 49, need 50 frames!\n")},
        ProcessCase{"xtalk_slot_of_depth_frames", Stage::kCrosstalk250,
                    [](auto& in, auto&) { in.stTofImage[5].uImageType = ORVO_IMAGE_TYPE_DEPTH; },
                    -1, error("TarselXtalkCalib: xtalk_Vec freq_num = 46, need 50 frames!\n")},
        ProcessCase{"xtalk_width_63", Stage::kCrosstalk250,
                    [](auto& in, auto&) { in.uiWidth = 63; }, -1, xtalk_frame_size(63, 1200)},
        ProcessCase{"xtalk_width_0", Stage::kCrosstalk250, [](auto& in, auto&) { in.uiWidth = 0; },
                    -1, xtalk_frame_size(0, 1200)},
        ProcessCase{"xtalk_width_huge", Stage::kCrosstalk250,
                    [](auto& in, auto&) { in.uiWidth = 0xFFFFFFFFu; }, -1,
                    xtalk_frame_size(0xFFFFFFFFu, 1200)},
        ProcessCase{"xtalk_height_1199", Stage::kCrosstalk250,
                    [](auto& in, auto&) { in.uiHeight = 1199; }, -1, xtalk_frame_size(64, 1199)},
        ProcessCase{"xtalk_drift_reference_nan", Stage::kCrosstalk250,
                    [](auto& in, auto&) { in.fDriftRef = kNaN; }, -1,
                    error("TarselXtalkCalib: cg_peak_offset[0]=nan is not a finite number!\n")},
        ProcessCase{"xtalk_drift_of_one_frame_infinite", Stage::kCrosstalk250,
                    [](auto& in, auto&) { in.fDriftVar[7] = kInf; }, -1,
                    error("TarselXtalkCalib: cg_drift_avg[0]=inf is not a finite number!\n")},
        ProcessCase{"xtalk_drift_huge", Stage::kCrosstalk250,
                    [](auto& in, auto&) { std::fill_n(in.fDriftVar, 50, 1e30f); }, -1,
                    error("TarselXtalkCalib: cg_peak_offset[0]=-inf is not a finite number!\n")},

        // Depth check.
        ProcessCase{"depth_image_num_minus_1", Stage::kDepth60,
                    [](auto& in, auto&) { in.iImageNum = -1; }, -1,
                    error("Orvo_Depth_Check: image num(-1) out of range [0, 650], please check "
                          "it.\n")},
        ProcessCase{"depth_image_num_651", Stage::kDepth60,
                    [](auto& in, auto&) { in.iImageNum = 651; }, -1,
                    error("Orvo_Depth_Check: image num(651) out of range [0, 650], please check "
                          "it.\n")},
        ProcessCase{"depth_frame_num_5", Stage::kDepth60,
                    [](auto& in, auto&) { in.stTofImage[2].iFrameNum = 5; }, -1,
                    error("Orvo_Depth_Check: frame num(5) of image i(2) out of range [0, 4], "
                          "please check it.\n")},
        ProcessCase{"depth_frame_num_minus_1", Stage::kDepth60,
                    [](auto& in, auto&) { in.stTofImage[2].iFrameNum = -1; }, -1,
                    error("Orvo_Depth_Check: frame num(-1) of image i(2) out of range [0, 4], "
                          "please check it.\n")},
        ProcessCase{"depth_unknown_work_distance", Stage::kDepth60,
                    [](auto& in, auto&) { in.work_distance = 30; }, -1,
                    error("Orvo_Depth_Check: distance Error, please check it.\n")},
        ProcessCase{"depth_mode_4_unknown_work_distance", Stage::kDepth60,
                    [](auto& in, auto&) {
                      // Mode 4 is accepted, unlike mode 5: it gets as far as the depth check,
                      // which then looks up the work distance. Both fields must be set for the
                      // case to reach that lookup.
                      in.uiCalibMode = 4;
                      in.work_distance = 0xFFFFFFFFu;
                    },
                    -1, error("Orvo_Depth_Check: distance Error, please check it.\n")},
        ProcessCase{"depth_frame_missing", Stage::kDepth60,
                    [](auto& in, auto&) { in.stTofImage[4].stFrame[0].pData = nullptr; }, 2,
                    error("Orvo_Depth_Check: init depth data Error, i(4) j(0).\n")},
        ProcessCase{"depth_header_width_not_the_depth_width", Stage::kDepth60,
                    [](auto& in, auto&) { in.uiWidth = 39; }, 5,
                    error("Orvo_Depth_Check: input img size ERROR, please check input "
                          "image!!!\n")},
        ProcessCase{"depth_header_width_0", Stage::kDepth60,
                    [](auto& in, auto&) { in.uiWidth = 0; }, 5,
                    error("Orvo_Depth_Check: input depth_mean error.\n")},
        ProcessCase{"depth_header_width_huge", Stage::kDepth60,
                    [](auto& in, auto&) { in.uiWidth = 0xFFFFFFFFu; }, -1, kAnyError},
        ProcessCase{"depth_slots_of_uniformity_frames", Stage::kDepth60,
                    [](auto& in, auto&) {
                      for_each_depth_slot(in, [](Orvo_Calib_Image& s) {
                        s.uImageType = ORVO_IMAGE_TYPE_UNIFORMITY;
                      });
                    },
                    5, kNoDepthFrame},
        ProcessCase{"depth_frequency_nan", Stage::kDepth60,
                    [](auto& in, auto&) {
                      for_each_depth_slot(in, [](Orvo_Calib_Image& s) {
                        // NaN equals no number, not even itself, so no slot can match a wanted
                        // frequency. The run ends as if the input held no depth frames.
                        s.stFrame[0].fFrequency = kNaN;
                      });
                    },
                    5, kNoDepthFrame},
        ProcessCase{"depth_cdma_on", Stage::kDepth60,
                    [](auto& in, auto&) {
                      for_each_depth_slot(in, [](Orvo_Calib_Image& s) { s.bCdmaOn = 1; });
                    },
                    5, kNoDepthFrame},
        ProcessCase{"depth_frames_all_holes", Stage::kDepth60,
                    [](auto& in, auto&) {
                      for_each_depth_slot(in, [](Orvo_Calib_Image& s) {
                        // These slots still count as depth frames, so the run gets past the search
                        // that stops the three cases above. It fails later, when the absolute
                        // depth is worked out from pixels that are all holes, and so logs a
                        // different message with the same code 5.
                        s.stFrame[0].pData = hole_frame();
                      });
                    },
                    5,
                    error("Orvo_Depth_Check: qv_orvo_absolute_depth Error, please check it.\n")},
        ProcessCase{"depth_tof_fx_nan", Stage::kDepth60,
                    [](auto&, auto& record) { record.stIntrinsic[1].fIntrinsic[0] = kNaN; }, 4,
                    error("Orvo_Depth_Check: qv_orvo_plan_precision Error, please check it.\n")},
        ProcessCase{"depth_tof_cx_infinite", Stage::kDepth60,
                    [](auto&, auto& record) { record.stIntrinsic[1].fIntrinsic[2] = kInf; }, 4,
                    error("Orvo_Depth_Check: qv_orvo_plan_precision Error, please check it.\n")}),
    [](const auto& info) { return std::string(info.param.name); });

// A check value that is no number lies outside the check window like one far
// from its expected value: the frames take no check correction, and the
// result is the same.
TEST(ProcessCheckValues, NoNumberTakesNoCorrection) {
  QuietLog quiet;
  // Taken from the good input, so the offsets below are measured from a value known to lie near
  // the middle of things for this capture.
  const float expected = good_input(Stage::kCrosstalk250).fCheckValue[0];
  // Each value runs on a handle of its own, so no result can depend on a correction left behind by
  // the run before.
  const auto result_with = [](float check_value) {
    HandlePtr handle = make_handle();
    auto input = copy_of(good_input(Stage::kCrosstalk250));
    // One check value for each of the 50 frames. Filling them alike makes the whole run either
    // corrected or not, with no mixture in between.
    std::fill_n(input->fCheckValue, 50, check_value);
    EXPECT_EQ(Orvo_Calib_Process(handle.get(), input.get()), 0) << check_value;
    return stage_result(handle->pstOutputParams[0], Stage::kCrosstalk250);
  };
  const std::vector<uint8_t> far = result_with(expected + 1000.0f);
  // The control for this test. If the check values had no effect at all, the two comparisons below
  // would hold as well and prove nothing.
  EXPECT_NE(result_with(expected + 0.05f), far) << "a value inside the window corrects";
  EXPECT_EQ(result_with(kNaN), far);
  EXPECT_EQ(result_with(kInf), far);
}

// ---- Orvo_Calib_GenerateOTPBuffer and Orvo_Calib_CheckParams --------------------

enum class NulledArg { kNone, kHandle, kSummary, kOutput };

// Changes the caller's descriptor or result record 0 after the stage ran.
using SpoilOutput = std::function<void(Orvo_Calib_Output&, Orvo_Calib_OutputParams&)>;

// A case has two places to do damage: the input of the stage, before it runs, and the descriptor
// or the stored result, after it has run. The sizes set both the real buffers and the capacities
// announced to the library.
struct GenerateCase {
  const char* name;
  Stage stage;  // the stage run before generating
  std::function<void(Orvo_Calib_InputParams&)> spoil_stage;  // its input spoiled (may be null)
  uint32_t dual_size;
  uint32_t offset_size;
  SpoilOutput spoil;
  int code;
  Logged logged;
  bool summary_untouched;  // refused before anything is copied into the summary
  NulledArg nulled = NulledArg::kNone;
};

void PrintTo(const GenerateCase& c, std::ostream* os) { *os << c.name; }

// The caller's three buffers, each between guard bytes.
struct GuardedOutputs {
  // output holds pointers into dual and offset, so an object of this type must not be copied: the
  // descriptor of the copy would still lead to the buffers of the original.
  GuardedBuffer dual;
  GuardedBuffer offset;
  GuardedBuffer summary{sizeof(Orvo_Calib_ParamOutput)};
  Orvo_Calib_Output output{};

  GuardedOutputs(uint32_t dual_size, uint32_t offset_size) : dual(dual_size), offset(offset_size) {
    // Filled in the body, when the buffers exist. Announced and real sizes agree at this point; a
    // case that wants them to differ changes output afterwards, as dual_buffer_capacity_0 does.
    output = Orvo_Calib_Output{dual_size, {}, dual.data(), offset_size, {}, offset.data()};
  }
  Orvo_Calib_ParamOutput* summary_record() {
    return reinterpret_cast<Orvo_Calib_ParamOutput*>(summary.data());
  }
};

// What generating after the good input of a stage gives on a fresh handle:
// the image it packs (dual, or offset without its pass-flag byte, which
// depends on what the process packed before) or the summary's depth entry.
std::vector<uint8_t> generated(Orvo_Calib_Handle* handle, Stage stage, GuardedOutputs& out) {
  // The caller must have run the same stage just before, since what is packed depends on it. out
  // must offer the full 228 and 29069 bytes, or the call is refused.
  EXPECT_EQ(Orvo_Calib_GenerateOTPBuffer(handle, out.summary_record(), &out.output), 0);
  EXPECT_TRUE(out.dual.guards_intact() && out.offset.guards_intact() &&
              out.summary.guards_intact());
  switch (stage) {
    case Stage::kStereo: return out.dual.contents();
    case Stage::kCrosstalk250:
    case Stage::kCrosstalk500: {
      std::vector<uint8_t> image = out.offset.contents();
      // The first byte is the pass flag. Dropping it leaves the part that depends on this stage
      // alone.
      image.erase(image.begin());
      return image;
    }
    case Stage::kDepth60: return bytes_of(out.summary_record()->tDepth_check_result[1]);
  }
  return {};
}

const std::vector<uint8_t>& reference_generated(Stage stage) {
  static std::vector<uint8_t> results[4];
  std::vector<uint8_t>& result = results[static_cast<int>(stage)];
  if (result.empty()) {
    QuietLog quiet;
    HandlePtr handle = make_handle();
    EXPECT_EQ(Orvo_Calib_Process(handle.get(), &good_input(stage)), 0);
    // The exact sizes that the two images need. With no spare room, a write even one byte too long
    // lands in a guard.
    GuardedOutputs out(228, 29069);
    result = generated(handle.get(), stage, out);
  }
  return result;
}

class GenerateRefuses : public ::testing::TestWithParam<GenerateCase> {};

TEST_P(GenerateRefuses, Output) {
  const GenerateCase& c = GetParam();
  HandlePtr handle = make_handle();
  ASSERT_TRUE(handle);
  {
    QuietLog quiet;
    auto input = copy_of(good_input(c.stage));
    if (c.spoil_stage) c.spoil_stage(*input);
    const int status = Orvo_Calib_Process(handle.get(), input.get());
    // Where the input was spoiled the stage is free to fail, and its code is the concern of the
    // ProcessRefuses cases. A good input that fails would make the rest of the test meaningless.
    if (!c.spoil_stage) {
      ASSERT_EQ(status, 0);
    }
  }
  GuardedOutputs out(c.dual_size, c.offset_size);
  // Comes after the stage, since running it later would overwrite the spoiled result.
  if (c.spoil) c.spoil(out.output, handle->pstOutputParams[0]);
  // Taken after the spoil, so a capacity set to 0 by the case is expected to be 0 afterwards as
  // well.
  const Orvo_Calib_Output before = out.output;
  {
    LogCapture log;
    EXPECT_EQ(Orvo_Calib_GenerateOTPBuffer(
                  c.nulled == NulledArg::kHandle ? nullptr : handle.get(),
                  c.nulled == NulledArg::kSummary ? nullptr : out.summary_record(),
                  c.nulled == NulledArg::kOutput ? nullptr : &out.output),
              c.code);
    expect_logged(log, c.logged);
  }
  // The buffers are checked even where the case has set the pointer in the descriptor to null,
  // because GuardedOutputs still owns them.
  EXPECT_TRUE(out.dual.untouched()) << "the caller's dual buffer was written";
  EXPECT_TRUE(out.offset.untouched()) << "the caller's offset buffer was written";
  // The sizes must survive a refusal, so that a caller can read its own capacities again and retry
  // with the same descriptor.
  EXPECT_EQ(out.output.uiDepthBufSize, before.uiDepthBufSize);
  EXPECT_EQ(out.output.uiOffsetBufSize, before.uiOffsetBufSize);
  // Some refusals come after the summary has been filled in. For those only the guards must hold,
  // while the summary itself may have changed.
  EXPECT_TRUE(out.summary.guards_intact());
  if (c.summary_untouched) {
    EXPECT_TRUE(out.summary.untouched());
  }

  // The handle still works: the stage and generating again give what a fresh
  // handle gives.
  const std::vector<uint8_t>& expected = reference_generated(c.stage);
  QuietLog quiet;
  // Only the ToF camera is put back by hand. Other damage, such as bin index 2 or a NaN in the RGB
  // camera, has to be made good by running the stage again, which is part of what this shows.
  orvo_sim::store_tof_camera(handle->pstOutputParams[0], {});
  ASSERT_EQ(Orvo_Calib_Process(handle.get(), &good_input(c.stage)), 0);
  GuardedOutputs good(228, 29069);
  EXPECT_EQ(generated(handle.get(), c.stage, good), expected);
}

// Generating reports its null arguments under the name of the check, so the cases of both
// operations share this text.
const Logged kGenerateNull = error("Orvo_Calib_CheckParams:input params null!\n");
const Logged kCheckFailed = error("Orvo_Calib_CheckParams:Check Camera Params Error!\n");

// Here a failed camera check comes back as the return code: 17 for the RGB camera, 19 for the
// translation and 20 for the rotation vector. A stereo run that failed earlier ends at 19 too. The
// short buffers are one byte below 228 and 29069. With capacity 0 the real buffer is large enough,
// so the refusal shows that the announced size is what counts.
INSTANTIATE_TEST_SUITE_P(
    BadInput, GenerateRefuses,
    ::testing::Values(
        GenerateCase{"null_handle", Stage::kStereo, nullptr, 228, 29069, nullptr, -1,
                     kGenerateNull, true, NulledArg::kHandle},
        GenerateCase{"null_summary", Stage::kStereo, nullptr, 228, 29069, nullptr, -1,
                     kGenerateNull, true, NulledArg::kSummary},
        GenerateCase{"null_descriptor", Stage::kCrosstalk250, nullptr, 228, 29069, nullptr, -1,
                     kGenerateNull, true, NulledArg::kOutput},

        // After a stereo run: the dual image.
        GenerateCase{"dual_buffer_one_byte_short", Stage::kStereo, nullptr, 227, 29069, nullptr,
                     -1,
                     error("Orvo_Calib_PackCameraParams error:output Depth buffer size[227] < "
                           "Depth buffer size [228] in need!\n"),
                     false},
        GenerateCase{"dual_buffer_capacity_0", Stage::kStereo, nullptr, 228, 29069,
                     [](auto& out, auto&) { out.uiDepthBufSize = 0; }, -1,
                     error("Orvo_Calib_PackCameraParams error:output Depth buffer size[0] < "
                           "Depth buffer size [228] in need!\n"),
                     false},
        GenerateCase{"dual_buffer_null", Stage::kStereo, nullptr, 228, 29069,
                     [](auto& out, auto&) { out.pDepthBuffer = nullptr; }, -1,
                     error("Orvo_Calib_PackCameraParams error:pstOutput->pDepthBuffer == NULL\n"),
                     false},
        GenerateCase{"rgb_cx_nan", Stage::kStereo, nullptr, 228, 29069,
                     [](auto&, auto& record) { record.stIntrinsic[0].fIntrinsic[2] = kNaN; }, 17,
                     kCheckFailed, false},
        GenerateCase{"translation_infinite", Stage::kStereo, nullptr, 228, 29069,
                     [](auto&, auto& record) { record.stExtrinsic[0].fTranslation[1] = -kInf; },
                     19, kCheckFailed, false},
        GenerateCase{"rotation_vector_nan", Stage::kStereo, nullptr, 228, 29069,
                     [](auto&, auto& record) { record.stExtrinsic[0].fRotationVector[2] = kNaN; },
                     20, kCheckFailed, false},
        GenerateCase{"after_failed_stereo", Stage::kStereo,
                     [](auto& in) { in.uiWidth = 0; }, 228, 29069, nullptr, 19, kCheckFailed,
                     false},

        // After a crosstalk run: the offset image.
        GenerateCase{"offset_buffer_one_byte_short", Stage::kCrosstalk250, nullptr, 228, 29068,
                     nullptr, -1,
                     error("Orvo_Offset_PackCameraParams error:output Offset buffer size[29068] "
                           "< Offset buffer size [29069] in need!\n"),
                     false},
        GenerateCase{"offset_buffer_null", Stage::kCrosstalk250, nullptr, 228, 29069,
                     [](auto& out, auto&) { out.pOffsetBuffer = nullptr; }, -1,
                     error("Orvo_Offset_PackCameraParams error:pstOutput->pOffsetBuffer == "
                           "NULL\n"),
                     false},
        GenerateCase{"bin_index_2", Stage::kCrosstalk250, nullptr, 228, 29069,
                     [](auto&, auto& record) { record.uBinIndex = 2; }, -1,
                     error("Orvo_Calib_CheckParams:bin index[2] is neither 0 nor 1!\n"), true},

        // After a depth check that matched no configured work distance, the
        // distance byte still holds the board distance of creation.
        GenerateCase{"after_unknown_work_distance", Stage::kDepth60,
                     [](auto& in) { in.work_distance = 30; }, 228, 29069, nullptr, -1,
                     error("Orvo_Calib_CheckParams:depth check distance index[30] is neither 0 "
                           "nor 1!\n"),
                     true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GenerateWorkBuffer, SmallerThanTheImageIsRefused) {
  // The size of the handle's own work buffer comes from the settings. It is one byte below the
  // 29069 of the image, while the caller's buffer further down is large enough, so the refusal can
  // only come from the handle's side.
  HandlePtr handle = make_handle(
      orvo_test::write_settings("short_work_buffer.yaml", {{"OTP_Crosstalk_Buffer_Size", "29068"}}));
  ASSERT_TRUE(handle);
  {
    QuietLog quiet;
    // The calibration itself succeeds with the short work buffer. The size is found wanting when
    // the image is packed.
    ASSERT_EQ(Orvo_Calib_Process(handle.get(), &good_input(Stage::kCrosstalk250)), 0);
  }
  GuardedOutputs out(228, 29069);
  LogCapture log;
  EXPECT_EQ(Orvo_Calib_GenerateOTPBuffer(handle.get(), out.summary_record(), &out.output), -1);
  expect_logged(log, error("Orvo_Offset_PackCameraParams error:Offset buffer size [29068] < OTP "
                           "image size [29069]!\n"));
  EXPECT_TRUE(out.offset.untouched());
  EXPECT_EQ(out.output.uiOffsetBufSize, 29069u);
  // The settings differ from the default in the buffer size alone, so the depth result of a
  // default handle still serves as the reference.
  expect_stage_works(handle.get(), Stage::kDepth60);
}

// Uses the same spoil signature as the generate cases. There is no descriptor in this operation,
// so the lambdas leave their first parameter unnamed and change the record.
struct CheckCase {
  const char* name;
  SpoilOutput spoil;
  int code;
  Logged logged;
  bool pass_flag;
  NulledArg nulled = NulledArg::kNone;
};

void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

class CheckParamsRefuses : public ::testing::TestWithParam<CheckCase> {};

// A failed camera check returns 0 by definition: it reaches the caller
// through the cleared pass flags and the log.
TEST_P(CheckParamsRefuses, Record) {
  const CheckCase& c = GetParam();
  HandlePtr handle = make_handle();
  ASSERT_TRUE(handle);
  {
    QuietLog quiet;
    // The stereo stage gives the check a complete and valid set of cameras and pose, so the one
    // spoiled value is what makes it fail.
    ASSERT_EQ(Orvo_Calib_Process(handle.get(), &good_input(Stage::kStereo)), 0);
  }
  // Exists to satisfy the shared spoil signature and is not passed to the library.
  Orvo_Calib_Output unused{};
  if (c.spoil) c.spoil(unused, handle->pstOutputParams[0]);
  GuardedBuffer summary(sizeof(Orvo_Calib_ParamOutput));
  {
    LogCapture log;
    EXPECT_EQ(Orvo_Calib_CheckParams(c.nulled == NulledArg::kHandle ? nullptr : handle.get(),
                                     c.nulled == NulledArg::kSummary
                                         ? nullptr
                                         : reinterpret_cast<Orvo_Calib_ParamOutput*>(summary.data())),
              c.code);
    expect_logged(log, c.logged);
  }
  // Looked up in the handle's record and not in the summary, so it can be read in the null cases
  // too, where no summary is passed or filled.
  EXPECT_EQ(handle->pstOutputParams[0].uPassFlag, c.pass_flag ? 1 : 0);
  EXPECT_TRUE(summary.guards_intact());
  // Stores the ToF camera again before it runs, which also removes the NaN of the tof_cy_nan case.
  expect_stage_works(handle.get(), Stage::kDepth60);
}

// The return code separates the two kinds of failure: -1 when the call could not run for lack of
// an argument, 0 when it ran and found the parameters bad.
INSTANTIATE_TEST_SUITE_P(
    BadInput, CheckParamsRefuses,
    ::testing::Values(
        CheckCase{"null_handle", nullptr, -1, kGenerateNull, false, NulledArg::kHandle},
        CheckCase{"null_summary", nullptr, -1, kGenerateNull, false, NulledArg::kSummary},
        CheckCase{"tof_cy_nan",
                  [](auto&, auto& record) { record.stIntrinsic[1].fIntrinsic[3] = kNaN; }, 0,
                  kCheckFailed, false},
        CheckCase{"translation_x_infinite",
                  [](auto&, auto& record) { record.stExtrinsic[0].fTranslation[0] = kInf; }, 0,
                  kCheckFailed, false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Orvo_Calib_ParseAndPrintCameraParams ----------------------------------------


std::string write_image(const std::string& name, std::vector<uint8_t> bytes) {
  // Built from a range and so with its length. The image contains zero bytes, and a string made
  // from a plain char pointer would end at the first of them.
  return orvo_test::write_text(name, std::string(bytes.begin(), bytes.end()));
}

// Changes one byte of a copy and leaves the checksum byte alone. Byte 1 is the distance count and
// byte 227, the last, is the checksum.
std::vector<uint8_t> image_with(size_t offset, uint8_t value) {
  std::vector<uint8_t> image = good_image();
  image[offset] = value;
  return image;
}

struct ParseCase {
  const char* name;
  // Calls the operation with the handle (or null) and the text file path.
  std::function<int(Orvo_Calib_Handle*, const std::string&)> call;
  int code;
  Logged logged;
};

void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

class ParseAndPrintRefuses : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseAndPrintRefuses, File) {
  const ParseCase& c = GetParam();
  good_image();  // made before the log is captured
  HandlePtr handle = make_handle();
  ASSERT_TRUE(handle);
  // Named after the case, so that the check for a file left by a failed call cannot be misled by
  // the text file of another case.
  const std::string text = orvo_test::scratch_dir() + c.name + ".txt";
  {
    LogCapture log;
    EXPECT_EQ(c.call(handle.get(), text), c.code);
    expect_logged(log, c.logged);
  }
  EXPECT_FALSE(std::filesystem::exists(text)) << "a failed call created its text file";

  const std::string image = write_image("good.otp", good_image());
  LogCapture log;
  // The same handle and the same text path as in the refused call, now with a good image: the
  // refusal has blocked neither.
  ASSERT_EQ(Orvo_Calib_ParseAndPrintCameraParams(handle.get(), image.c_str(), text.c_str()), 0);
  // Searching backwards from position 0 can match only at the start, so this asks whether the text
  // begins with the line. The values are those of good_image: one distance and pass flag 1.
  EXPECT_EQ(orvo_test::read_text(text).rfind("\nVersion=1\tDistanceNum=1\tPassFlag=1\t", 0), 0u);
}

int parse_file(Orvo_Calib_Handle* handle, const std::string& image, const std::string& text) {
  return Orvo_Calib_ParseAndPrintCameraParams(handle, image.c_str(), text.c_str());
}

// Logged when a file of the right size has contents that do not parse. A wrong size is caught
// before that, with a message of its own.
const Logged kParseFailed = error("Orvo_Calib_ParseCameraParams:return error ,ret[-1]!\n");

// Each call gets good arguments except for one, so the message can be traced to that one. A null
// handle returns -1 without logging anything, unlike the other cases. Where the text path is at
// fault, the image is valid and has been read by then, and the error is about writing.
INSTANTIATE_TEST_SUITE_P(
    BadInput, ParseAndPrintRefuses,
    ::testing::Values(
        ParseCase{"null_handle",
                  [](auto*, const std::string& text) {
                    return parse_file(nullptr, write_image("a.otp", good_image()), text);
                  },
                  -1, kNothing},
        ParseCase{"null_image_path",
                  [](auto* h, const std::string& text) {
                    return Orvo_Calib_ParseAndPrintCameraParams(h, nullptr, text.c_str());
                  },
                  -1,
                  error("Orvo_Calib_ParseAndPrintCameraParams:read (null) file error!\n")},
        ParseCase{"missing_image",
                  [](auto* h, const std::string& text) {
                    return parse_file(h, "/nonexistent/image.otp", text);
                  },
                  -1,
                  error("Orvo_Calib_ParseAndPrintCameraParams:read /nonexistent/image.otp file "
                        "error!\n")},
        ParseCase{"image_one_byte_short",
                  [](auto* h, const std::string& text) {
                    std::vector<uint8_t> image = good_image();
                    image.pop_back();
                    return parse_file(h, write_image("short.otp", image), text);
                  },
                  -1,
                  error("Orvo_Calib_ParseAndPrintCameraParams:read otp buffer error ,size[227] != "
                        "[228]!\n")},
        ParseCase{"image_empty",
                  [](auto* h, const std::string& text) {
                    return parse_file(h, write_image("empty.otp", {}), text);
                  },
                  -1,
                  error("Orvo_Calib_ParseAndPrintCameraParams:read otp buffer error ,size[0] != "
                        "[228]!\n")},
        ParseCase{"image_checksum_wrong",
                  [](auto* h, const std::string& text) {
                    // Flipping the lowest bit gives a value that is sure to differ from the right
                    // sum, whatever that is. A fixed wrong value could match by chance.
                    const uint8_t sum = good_image()[227];
                    return parse_file(h, write_image("sum.otp", image_with(227, sum ^ 1)), text);
                  },
                  -1, kParseFailed},
        ParseCase{"image_distance_count_4",
                  [](auto* h, const std::string& text) {
                    return parse_file(h, write_image("count.otp", image_with(1, 4)), text);
                  },
                  -1, kParseFailed},
        ParseCase{"text_path_null",
                  [](auto* h, const std::string&) {
                    const std::string image = write_image("b.otp", good_image());
                    return Orvo_Calib_ParseAndPrintCameraParams(h, image.c_str(), nullptr);
                  },
                  -1,
                  error("Orvo_Calib_ParseAndPrintCameraParams: wirte (null) file error!\n")},
        ParseCase{"text_in_missing_folder",
                  [](auto* h, const std::string&) {
                    return parse_file(h, write_image("c.otp", good_image()),
                                      "/nonexistent/dump.txt");
                  },
                  -1,
                  error("Orvo_Calib_ParseAndPrintCameraParams: wirte /nonexistent/dump.txt file "
                        "error!\n")}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- The exported OTP helpers ------------------------------------------------------

struct HelperCase {
  const char* name;
  // Cases whose helper has no destination use 1 byte, just to give the test a buffer to look at.
  size_t target_size;  // the caller's destination
  // Calls the helper with a handle that has run the stereo stage, a valid
  // dual image and the destination.
  std::function<int(Orvo_Calib_Handle*, std::vector<uint8_t>&, uint8_t*)> call;
  int code;
  Logged logged;
};

void PrintTo(const HelperCase& c, std::ostream* os) { *os << c.name; }

class OtpHelpersRefuse : public ::testing::TestWithParam<HelperCase> {};

TEST_P(OtpHelpersRefuse, Arguments) {
  const HelperCase& c = GetParam();
  // Comes straight from make_handle, so its record holds the stored ToF camera, and the cases
  // about packaging pass that record on.
  HandlePtr handle = make_handle();
  ASSERT_TRUE(handle);
  // A fresh copy for each case, since the call gets it as writable. It must be back in its first
  // state when the call returns, or the comparison with good_image below fails.
  std::vector<uint8_t> image = good_image();
  GuardedBuffer target(c.target_size);
  {
    LogCapture log;
    EXPECT_EQ(c.call(handle.get(), image, target.data()), c.code);
    expect_logged(log, c.logged);
  }
  EXPECT_TRUE(target.untouched()) << "a refused call wrote into its destination";
  EXPECT_EQ(image, good_image()) << "a refused call changed the image";
  expect_stage_works(handle.get(), Stage::kDepth60);
}

// The helpers take images as char pointers while the tests keep them as bytes. The second overload
// serves the guarded destination, which is handed over as a bare pointer.
char* chars(std::vector<uint8_t>& bytes) { return reinterpret_cast<char*>(bytes.data()); }
char* chars(uint8_t* bytes) { return reinterpret_cast<char*>(bytes); }

// Full record sizes for the destinations, so that a helper which wrongly starts to fill one stays
// inside the buffer, where untouched() sees it.
constexpr size_t kParsedSize = sizeof(Orvo_Calib_OTPBuffer);
constexpr size_t kRecordSize = sizeof(Orvo_Calib_OutputParams);

// The range in the text excludes 0 and includes 1, so 0 and 2 are the nearest refused totals. A
// null image is reported with the same text and shows a total of 1, although that number is in
// range.
Logged package_range(int total) {
  return error("Orvo_Calib_PackageCameraParams: input param error,iTotalDistance[" +
               std::to_string(total) + "] no in range of uiDistanceNum(0,1]!\n");
}

// Sizes and counts are correct wherever a pointer is the thing under test, and the other way
// round. Two cases change something on the way, a byte of the image and the bin index, and put it
// back before they return.
INSTANTIATE_TEST_SUITE_P(
    BadInput, OtpHelpersRefuse,
    ::testing::Values(
        HelperCase{"checksum_null_buffer", 1,
                   [](auto*, auto&, auto*) { return DoCheckSum(nullptr, 228); }, -1, kNothing},
        HelperCase{"checksum_length_0", 1,
                   [](auto*, auto& image, auto*) { return DoCheckSum(chars(image), 0); }, -1,
                   kNothing},
        HelperCase{"checksum_distance_count_4", 1,
                   [](auto*, auto& image, auto*) {
                     // The good image has 1 here. With 4 the helper cannot tell how the image is
                     // laid out and refuses before any sum is compared.
                     image[1] = 4;
                     const int status = DoCheckSum(chars(image), 228);
                     // Needed by the test around this call, which expects the image unchanged. The
                     // status is kept first so that the restore can come before the return.
                     image[1] = 1;
                     return status;
                   },
                   -1, error("DoCheckSum: No such chart DistanceNum 4,OTP BUFFER ERROR! !\n")},
        HelperCase{"parse_null_image", kParsedSize,
                   [](auto*, auto&, auto* target) {
                     return Orvo_Calib_ParseCameraParams(
                         nullptr, 228, reinterpret_cast<Orvo_Calib_OTPBuffer*>(target));
                   },
                   -1, error("Orvo_Calib_ParseCameraParams: input param pOTPBuffer NULL!\n")},
        HelperCase{"parse_size_227", kParsedSize,
                   [](auto*, auto& image, auto* target) {
                     // The image has its full 228 bytes and only the announced size is short, so
                     // the refusal rests on the argument.
                     return Orvo_Calib_ParseCameraParams(
                         chars(image), 227, reinterpret_cast<Orvo_Calib_OTPBuffer*>(target));
                   },
                   -1, error("Orvo_Calib_ParseCameraParams: input param iBufSize error 227!\n")},
        HelperCase{"parse_null_destination", 1,
                   [](auto*, auto& image, auto*) {
                     return Orvo_Calib_ParseCameraParams(chars(image), 228, nullptr);
                   },
                   -1,
                   error("Orvo_Calib_ParseCameraParams: input param pstCameraParams NULL!\n")},
        HelperCase{"records_null_image", kRecordSize,
                   [](auto*, auto&, auto* target) {
                     return ParseCameraParams(
                         nullptr, reinterpret_cast<Orvo_Calib_OutputParams*>(target), 1);
                   },
                   -1, error("Orvo_Calib_ParseCameraParams: input param error!\n")},
        HelperCase{"records_chart_number_beyond_count", kRecordSize,
                   [](auto*, auto& image, auto* target) {
                     // The image holds one distance, so chart number 2 is the first that does not
                     // exist in it.
                     return ParseCameraParams(
                         chars(image), reinterpret_cast<Orvo_Calib_OutputParams*>(target), 2);
                   },
                   -1, error("Zul_Calib_ParseCameraParams: No such ChartNum,2 !\n")},
        HelperCase{"block_null_image", kRecordSize,
                   [](auto*, auto&, auto* target) {
                     return Orvo_Calib_GetCameraParams(
                         nullptr, reinterpret_cast<Orvo_Calib_OutputParams*>(target), 0);
                   },
                   -1, error("Orvo_Calib_GetCameraParams: input param NULL!\n")},
        HelperCase{"print_null_file", 1,
                   [](auto*, auto&, auto*) {
                     Orvo_Calib_OTPBuffer parsed{};
                     return PrintParams(nullptr, &parsed);
                   },
                   -1, error("PrintParams: input param NULL!\n")},
        HelperCase{"package_dual_null_image", 1,
                   [](auto* h, auto&, auto*) {
                     return Orvo_Calib_PackageCameraParams(h, nullptr, h->pstOutputParams, 1);
                   },
                   -1, package_range(1)},
        HelperCase{"package_dual_no_distance", 228,
                   [](auto* h, auto&, auto* target) {
                     // The destination has room for the whole image, so a missing distance is the
                     // one reason left to refuse.
                     return Orvo_Calib_PackageCameraParams(h, chars(target), h->pstOutputParams,
                                                           0);
                   },
                   -1, package_range(0)},
        HelperCase{"package_dual_more_distances_than_configured", 228,
                   [](auto* h, auto&, auto* target) {
                     return Orvo_Calib_PackageCameraParams(h, chars(target), h->pstOutputParams,
                                                           2);
                   },
                   -1, package_range(2)},
        HelperCase{"package_offset_bin_index_2", 29069,
                   [](auto* h, auto&, auto* target) {
                     // Set directly in the record, as no stage produces this value in these tests.
                     h->pstOutputParams[0].uBinIndex = 2;
                     const int status = Orvo_Offset_PackageCameraParams(h, chars(target),
                                                                        h->pstOutputParams, 1);
                     // Put back because the test goes on to use the handle, and a bin index of 2
                     // would be carried into those calls.
                     h->pstOutputParams[0].uBinIndex = 0;
                     return status;
                   },
                   -1,
                   error("Orvo_Offset_PackageCameraParams: bin index[2] is neither 0 nor 1, not "
                         "packed!\n")},
        HelperCase{"pack_dual_null_handle", 1,
                   [](auto*, auto&, auto* target) {
                     // A complete descriptor for the dual image. With the handle as the one
                     // missing argument, the guarded destination shows that nothing was packed
                     // before the refusal.
                     Orvo_Calib_Output out{228, {}, target, 0, {}, nullptr};
                     return Orvo_Calib_PackCameraParams(nullptr, &out);
                   },
                   -1, error("Orvo_Calib_PackCameraParams error:input ptr == NULL\n")},
        HelperCase{"pack_offset_null_descriptor", 1,
                   [](auto* h, auto&, auto*) { return Orvo_Offset_PackCameraParams(h, nullptr); },
                   -1, error("Orvo_Offset_PackCameraParams error:input ptr == NULL\n")}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
