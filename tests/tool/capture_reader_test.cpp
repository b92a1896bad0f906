// The capture reader refuses every inconsistent capture before a stage runs:
// the tool exits with status 2 and names the file and the problem.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "tool_runner.h"

namespace fs = std::filesystem;
using orvo_tool_test::TestDir;
using orvo_tool_test::run_tool;

namespace {

// The temporary stream is destroyed at the end of the statement, which flushes and closes the
// file, so its content is on disk before the tool starts. The length comes from the string, not
// from a terminating zero, so callers can also pass PNG bytes and zero-filled raw frames.
void write_text(const fs::path& path, const std::string& text) {
  std::ofstream(path) << text;
}

// Changes the first occurrence only. In the two-slot depth text an edit of a slot therefore lands
// in slot 0, which is why the expected messages name stTofImage[0]. If the text is not found, the
// assertion records a failure and returns from this function alone; the caller carries on with the
// text unchanged.
void replace(std::string& text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  ASSERT_NE(at, std::string::npos) << "fixture text lacks: " << from;
  text.replace(at, from.size(), to);
}

// One entry of the stTofImage list, holding a single frame. The cases search for exact pieces of
// this line, and OneDepthSlot removes a whole entry by building the same string again, so spacing
// and number format must stay in step with them.
std::string slot(const std::string& file) {
  return "   - { uImageType: 6, bCdmaOn: 0, frames: [ { file: \"" + file + "\", fFrequency: 100. } ] }\n";
}

// Ends with the open stTofImage key, so slots have to be appended directly after it. The 40 x 30
// size matches the defaults of depth_frame. The cases look for these lines literally; rewording
// one makes replace fail.
const char* kDepthHeader =
    "%YAML:1.0\n---\n"
    "orvo_capture: 1\n"
    "uiCalibMode: 3\n"
    "uiWidth: 40\n"
    "uiHeight: 30\n"
    "work_distance: 60\n"
    "uiTofBinSize: 500\n"
    "stTofImage:\n";

// A count of 3 gives "[40., 40., 40.]" and a count of 0 gives "[]". The separator goes before each
// value but the first, so there is no trailing comma.
std::string numbers(int count) {
  std::string out = "[";
  for (int i = 0; i < count; ++i) out += (i ? ", " : "") + std::string("40.");
  return out + "]";
}

// A crosstalk manifest naming frames_in_type10 frames (files need not exist:
// these rejections come before any image is read).
std::string crosstalk_manifest(int frames_in_type10, int drift_values) {
  // The number of drift values and the number of frames are set apart from each other, so a case
  // can make one of them wrong while the other stays at 50. The two check lists stay at 50.
  std::string text =
      "%YAML:1.0\n---\n"
      "orvo_capture: 1\nuiCalibMode: 2\nuiWidth: 64\nuiHeight: 1200\nbinSize: 250\niCorrMode: 1\n"
      "fDriftVar: " + numbers(drift_values) + "\nfDriftRef: 40.\n"
      "fCheckValue: " + numbers(50) + "\nfCheckVar: " + numbers(50) + "\n"
      "fCheckBase: 1.\nfCheckVarRef: 0.\nstTofImage:\n";
  // One frame per slot, so the number of slots equals the number of histogram frames.
  for (int i = 0; i < frames_in_type10; ++i) {
    text += "   - { uImageType: 10, bCdmaOn: 0, frames: [ { file: \"f" + std::to_string(i) +
            ".png\", fFrequency: 0. } ] }\n";
  }
  return text;
}

// Names the files rgb0.png, ir0.png and so on, counting from 0. SixteenBitBoardImage writes its
// images under the same names, so both must change together.
std::string stereo_manifest(int pairs) {
  std::string text = "%YAML:1.0\n---\norvo_capture: 1\nuiCalibMode: 1\nuiWidth: 240\nuiHeight: 180\npairs:\n";
  for (int d = 0; d < pairs; ++d) {
    text += "   - { rgb: \"rgb" + std::to_string(d) + ".png\", ir: \"ir" + std::to_string(d) + ".png\" }\n";
  }
  return text;
}

// Holds a recipe, not files: build runs inside the test body, in that test's own folder.
struct RejectCase {
  // Becomes the last part of the test's name, so it must be unique in the table and use only
  // characters GoogleTest accepts there.
  const char* name;
  // Builds the capture in dir and returns the manifest file name.
  std::function<std::string(const fs::path& dir)> build;
  // Searched for as a substring, so it may stop before a part that varies, such as the path that
  // follows "(named in".
  const char* expected;  // part of the message on standard error
};

// cv::Mat takes rows before columns, hence height first. The defaults fit the manifest header, so
// a frame made without arguments passes the size check.
cv::Mat depth_frame(int width = 40, int height = 30) {
  return cv::Mat(height, width, CV_16UC1, cv::Scalar(600));
}

// A valid two-slot depth capture; edit changes the manifest text.
std::string depth_capture(const fs::path& dir, const std::function<void(std::string&)>& edit) {
  // Both images are written sound and stay untouched by the edit, so a rejection comes from the
  // manifest text.
  cv::imwrite((dir / "d0.png").string(), depth_frame());
  cv::imwrite((dir / "d1.png").string(), depth_frame());
  std::string text = std::string(kDepthHeader) + slot("d0.png") + slot("d1.png");
  // Runs on the complete text, so one edit can reach the header as well as the slots.
  edit(text);
  write_text(dir / "depth.yaml", text);
  return "depth.yaml";
}

// The counterpart of depth_capture: the manifest is left sound and the second image carries the
// fault. The extension of name decides which format cv::imwrite encodes.
std::string depth_with_frame(const fs::path& dir, const cv::Mat& second, const std::string& name) {
  cv::imwrite((dir / "d0.png").string(), depth_frame());
  cv::imwrite((dir / name).string(), second);
  write_text(dir / "depth.yaml", std::string(kDepthHeader) + slot("d0.png") + slot(name));
  return "depth.yaml";
}

// The returned lambda keeps its own copy of edit, because it is called long after the table has
// been built.
auto edit_depth(std::function<void(std::string&)> edit) {
  return [edit](const fs::path& dir) { return depth_capture(dir, edit); };
}

// The test passes no --dual-otp for any entry. DepthWithoutCameraParameters relies on that: its
// capture is unedited, and the missing option is what gets refused. The other depth entries lack
// the option too, so their own message must still appear, which means the capture's faults have to
// be reported despite it.
const RejectCase kCases[] = {
    {"NoManifest", [](const fs::path&) { return std::string("absent.yaml"); }, "absent.yaml: no such file"},
    {"NotYaml", [](const fs::path& dir) { write_text(dir / "bad.yaml", "%YAML:1.0\n---\nkey: [1, 2\n"); return std::string("bad.yaml"); },
     "bad.yaml: not a valid file-storage YAML document"},
    {"NotACaptureManifest", edit_depth([](std::string& t) { replace(t, "orvo_capture: 1\n", ""); }),
     "depth.yaml: missing key 'orvo_capture'"},
    {"FutureVersion", edit_depth([](std::string& t) { replace(t, "orvo_capture: 1", "orvo_capture: 2"); }),
     "depth.yaml: format version 2 is not supported"},
    {"UnknownTopLevelKey", edit_depth([](std::string& t) { replace(t, "uiWidth: 40\n", "uiWidth: 40\nuiWidht: 40\n"); }),
     "depth.yaml: (depth capture) unknown key 'uiWidht'"},
    {"KeyOfAnotherStage", edit_depth([](std::string& t) { replace(t, "uiWidth: 40\n", "uiWidth: 40\nbinSize: 500\n"); }),
     "depth.yaml: (depth capture) unknown key 'binSize'"},
    {"MissingKey", edit_depth([](std::string& t) { replace(t, "uiTofBinSize: 500\n", ""); }),
     "depth.yaml: (depth capture) missing key 'uiTofBinSize'"},
    {"UnknownSlotKey", edit_depth([](std::string& t) { replace(t, "{ uImageType: 6,", "{ iFrameNum: 1, uImageType: 6,"); }),
     "depth.yaml: stTofImage[0]: unknown key 'iFrameNum'"},
    {"UnknownFrameKey", edit_depth([](std::string& t) { replace(t, "fFrequency: 100. }", "fFrequency: 100., width: 40 }"); }),
     "depth.yaml: stTofImage[0].frames[0]: unknown key 'width'"},
    {"FloatForInteger", edit_depth([](std::string& t) { replace(t, "uiWidth: 40\n", "uiWidth: 40.5\n"); }),
     "depth.yaml: 'uiWidth' must be an integer"},
    {"ZeroWidth", edit_depth([](std::string& t) { replace(t, "uiWidth: 40\n", "uiWidth: 0\n"); }),
     "depth.yaml: 'uiWidth' is 0, outside 1 to 65535"},
    {"UnknownMode", edit_depth([](std::string& t) { replace(t, "uiCalibMode: 3", "uiCalibMode: 5"); }),
     "depth.yaml: 'uiCalibMode' is 5, expected 1 (stereo)"},
    {"UnknownImageType", edit_depth([](std::string& t) { replace(t, "uImageType: 6", "uImageType: 3"); }),
     "depth.yaml: stTofImage[0].uImageType is 3, expected 6 (depth), 7 (uniformity) or 10 (raw histogram)"},
    {"CdmaFlagNotBoolean", edit_depth([](std::string& t) { replace(t, "bCdmaOn: 0", "bCdmaOn: 2"); }),
     "depth.yaml: 'stTofImage[0].bCdmaOn' is 2, outside 0 to 1"},
    {"FileNameNotText", edit_depth([](std::string& t) { replace(t, "file: \"d0.png\"", "file: 7"); }),
     "depth.yaml: 'stTofImage[0].frames[0].file' must be a quoted file name"},
    {"FiveFramesInASlot",
     edit_depth([](std::string& t) {
       // All five entries name d0.png, which exists, so the count is the only thing wrong.
       replace(t, "frames: [ { file: \"d0.png\", fFrequency: 100. } ]",
               "frames: [ { file: \"d0.png\", fFrequency: 100. }, { file: \"d0.png\", fFrequency: 100. }, "
               "{ file: \"d0.png\", fFrequency: 100. }, { file: \"d0.png\", fFrequency: 100. }, "
               "{ file: \"d0.png\", fFrequency: 100. } ]");
     }),
     "depth.yaml: stTofImage[0].frames has 5 frames, a slot holds 1 to 4"},
    {"OneDepthSlot",
     edit_depth([](std::string& t) { replace(t, slot("d1.png"), ""); }),
     "depth.yaml: has 1 ToF slot; the depth check takes the frame size from slot 1"},
    {"MissingFrameFile", edit_depth([](std::string& t) { replace(t, "d1.png", "gone.png"); }),
     "gone.png: no such file (named in"},
    {"FrameOfWrongSize", [](const fs::path& dir) { return depth_with_frame(dir, depth_frame(41, 30), "d1.png"); },
     "d1.png: is 41 x 30, the manifest's uiWidth x uiHeight is 40 x 30"},
    // A small file whose header declares a huge image: refused from the header, not decoded.
    {"HugeDeclaredFrame",
     [](const fs::path& dir) {
       cv::imwrite((dir / "d0.png").string(), depth_frame());
       std::vector<uchar> png;
       // Encoded in memory rather than with cv::imwrite, so the header bytes can be patched before
       // the file is written.
       cv::imencode(".png", depth_frame(), png);
       const unsigned char side[4] = {0x00, 0x00, 0xea, 0x60};  // 60000, big-endian
       // A PNG starts with an 8-byte signature, then the first chunk's 4-byte length and 4-byte
       // type, which puts the width at byte 16 and the height at byte 20. The chunk's checksum is
       // not updated, so the expected message depends on the size being reported ahead of any
       // complaint about the checksum.
       std::copy(side, side + 4, png.begin() + 16);
       std::copy(side, side + 4, png.begin() + 20);
       write_text(dir / "d1.png", std::string(png.begin(), png.end()));
       write_text(dir / "depth.yaml", std::string(kDepthHeader) + slot("d0.png") + slot("d1.png"));
       return std::string("depth.yaml");
     },
     "d1.png: is 60000 x 60000, the manifest's uiWidth x uiHeight is 40 x 30"},
    {"EightBitFrame", [](const fs::path& dir) { return depth_with_frame(dir, cv::Mat(30, 40, CV_8UC1, cv::Scalar(60)), "d1.png"); },
     "d1.png: is 8-bit, expected 16-bit"},
    {"ColourFrame", [](const fs::path& dir) { return depth_with_frame(dir, cv::Mat(30, 40, CV_16UC3, cv::Scalar(600, 600, 600)), "d1.png"); },
     "d1.png: has 3 channels, expected a 16-bit single-channel (grey) image"},
    {"NotAnImage",
     [](const fs::path& dir) {
       cv::imwrite((dir / "d0.png").string(), depth_frame());
       write_text(dir / "d1.png", "not a png");
       write_text(dir / "depth.yaml", std::string(kDepthHeader) + slot("d0.png") + slot("d1.png"));
       return std::string("depth.yaml");
     },
     "d1.png: not a readable PNG image"},
    {"TruncatedImage",
     [](const fs::path& dir) {
       cv::imwrite((dir / "d0.png").string(), depth_frame());
       std::vector<uchar> png;
       cv::imencode(".png", depth_frame(), png);
       // The PNG signature at the front survives the cut, unlike in NotAnImage, so the file still
       // looks like a PNG and the damage lies further in.
       write_text(dir / "d1.png", std::string(png.begin(), png.begin() + static_cast<long>(png.size() / 2)));
       write_text(dir / "depth.yaml", std::string(kDepthHeader) + slot("d0.png") + slot("d1.png"));
       return std::string("depth.yaml");
     },
     "d1.png: not a readable PNG image"},
    {"UnsupportedFileType",
     [](const fs::path& dir) {
       cv::imwrite((dir / "d0.png").string(), depth_frame());
       // Size and pixel type are those of a valid frame, leaving the file type as the only reason
       // to refuse it.
       cv::imwrite((dir / "d1.tiff").string(), depth_frame());
       write_text(dir / "depth.yaml", std::string(kDepthHeader) + slot("d0.png") + slot("d1.tiff"));
       return std::string("depth.yaml");
     },
     "d1.tiff: unsupported file type '.tiff', expected .png or .raw"},
    {"RawFrameOfWrongLength",
     [](const fs::path& dir) {
       cv::imwrite((dir / "d0.png").string(), depth_frame());
       // The expected length is 40 * 30 values of 2 bytes, 2400 in all, against the 100 zero bytes
       // written here.
       write_text(dir / "d1.raw", std::string(100, '\0'));
       write_text(dir / "depth.yaml", std::string(kDepthHeader) + slot("d0.png") + slot("d1.raw"));
       return std::string("depth.yaml");
     },
     "d1.raw: holds 100 bytes, a raw frame of 40 x 30 16-bit values holds 2400"},
    {"DepthWithoutCameraParameters", edit_depth([](std::string&) {}),
     "depth.yaml: the depth check back-projects with the module's camera parameters; give the module's "
     "dual OTP image with --dual-otp FILE"},
    {"DriftListShort",
     [](const fs::path& dir) { write_text(dir / "x.yaml", crosstalk_manifest(50, 49)); return std::string("x.yaml"); },
     "x.yaml: 'fDriftVar' has 49 values, expected 50 (one per frame)"},
    {"FortyNineHistogramFrames",
     [](const fs::path& dir) { write_text(dir / "x.yaml", crosstalk_manifest(49, 50)); return std::string("x.yaml"); },
     "x.yaml: holds 49 raw histogram frames (slots of uImageType 10), the crosstalk stage takes exactly 50"},
    {"FourStereoPairs",
     [](const fs::path& dir) { write_text(dir / "s.yaml", stereo_manifest(4)); return std::string("s.yaml"); },
     "s.yaml: 'pairs' has 4 entries, the stereo stage takes 5 RGB/IR pairs"},
    {"SixteenBitBoardImage",
     [](const fs::path& dir) {
       for (int d = 0; d < 5; ++d) {
         cv::imwrite((dir / ("rgb" + std::to_string(d) + ".png")).string(), cv::Mat(48, 64, CV_8UC1, cv::Scalar(200)));
         cv::imwrite((dir / ("ir" + std::to_string(d) + ".png")).string(), cv::Mat(48, 64, CV_8UC1, cv::Scalar(90)));
       }
       // Must follow the loop: it overwrites the 8-bit ir3.png, leaving one 16-bit image among
       // ten.
       cv::imwrite((dir / "ir3.png").string(), cv::Mat(48, 64, CV_16UC1, cv::Scalar(900)));
       write_text(dir / "s.yaml", stereo_manifest(5));
       return std::string("s.yaml");
     },
     "ir3.png: is 16-bit, expected 8-bit"},
};

// Only carries the parameter. Its instantiated tests are listed under Cases/CaptureReader, so the
// plain tests further down can use the suite name CaptureReader as well.
class CaptureReader : public ::testing::TestWithParam<RejectCase> {};

TEST_P(CaptureReader, RejectsWithFileAndProblemAndExitStatus2) {
  ORVO_REQUIRE_TOOL();
  const RejectCase& c = GetParam();
  const TestDir temp("capture");
  const fs::path& dir = temp.path();
  const std::string manifest = c.build(dir);
  // The manifest and the output folder are given as bare names, and the last check looks for out
  // below dir, so the tool has to run with dir as its working folder.
  const auto run = run_tool({"run", manifest, "--out", "out"}, dir);
  EXPECT_EQ(run.status, 2) << run.out << run.err;
  EXPECT_NE(run.err.find(c.expected), std::string::npos) << "stderr: " << run.err;
  EXPECT_NE(run.err.find("orvo-calib: error: "), std::string::npos);
  // In the tool's words only, never the decoders' or OpenCV's own lines.
  EXPECT_EQ(run.err.find("libpng"), std::string::npos) << run.err;
  // "OpenCV(" is how the text of a cv::Exception begins. The bracket keeps a mere mention of the
  // library from failing the check.
  EXPECT_EQ(run.err.find("OpenCV("), std::string::npos) << run.err;
  // Nothing ran: no output folder, not even an empty one.
  EXPECT_FALSE(fs::exists(dir / "out"));
}

INSTANTIATE_TEST_SUITE_P(Cases, CaptureReader, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<RejectCase>& info) { return info.param.name; });

TEST(CaptureReader, AcceptsRawFramesAndRunsTheStage) {
  ORVO_REQUIRE_TOOL();
  const TestDir temp("raw");
  const fs::path& dir = temp.path();
  // Little-endian 16-bit values, 600 mm everywhere.
  std::string raw;
  // 600 is 0x0258, so each pixel adds 0x58 and then 0x02. The 1200 pixels give the 2400 bytes a
  // raw frame must hold.
  for (int i = 0; i < 40 * 30; ++i) raw += std::string{static_cast<char>(600 & 0xff), static_cast<char>(600 >> 8)};
  write_text(dir / "d0.raw", raw);
  write_text(dir / "d1.raw", raw);
  write_text(dir / "depth.yaml", std::string(kDepthHeader) + slot("d0.raw") + slot("d1.raw"));
  write_text(dir / "dual.bin", std::string(228, '\0'));  // no camera parameters: taken over for analysis
  const auto run =
      run_tool({"run", "depth.yaml", "--dual-otp", "dual.bin", "--accept-unverified", "--out", "out"}, dir);
  // Whatever the depth check makes of it, the capture was read and the stage ran.
  EXPECT_NE(run.status, 2) << run.out << run.err;
  // A status other than 2 would also fit a crash. The report and the log show that the stage got
  // as far as writing its output.
  EXPECT_TRUE(fs::exists(dir / "out" / "report.json")) << run.err;
  EXPECT_TRUE(fs::exists(dir / "out" / "calib.log"));
}

// Text on which OpenCV's YAML reader never returns is refused before it is read.
TEST(CaptureReader, RefusesYamlTheFileStorageReaderWouldHangOn) {
  ORVO_REQUIRE_TOOL();
  const fs::path hang = fs::path(ORVO_SOURCE_DIR) / "fuzz/corpus/settings/regression-reader-hang.yaml";
  if (!fs::exists(hang)) GTEST_SKIP() << "no regression input at " << hang;
  const TestDir temp("hang");
  const fs::path& dir = temp.path();
  // The copy stays in place for the whole test; the settings checks at the end use the same
  // manifest.yaml.
  fs::copy_file(hang, dir / "manifest.yaml");
  auto run = run_tool({"run", "manifest.yaml", "--out", "out"}, dir);
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("manifest.yaml: not a valid file-storage YAML document"), std::string::npos) << run.err;
  // A second document after an end marker is refused too; the marker alone is not.
  write_text(dir / "two.yaml", crosstalk_manifest(50, 50) + "...\n- x\n");
  // The counts in this text are the accepted 50 and 50, so the second document is what is wrong
  // with the YAML.
  run = run_tool({"run", "two.yaml"}, dir);
  EXPECT_NE(run.err.find("two.yaml: not a valid file-storage YAML document"), std::string::npos) << run.err;
  // Uses 49 frames on purpose: the complaint about the count can only come once the text before
  // the end marker has been parsed, which shows that the marker and a comment after it are
  // accepted.
  write_text(dir / "ended.yaml", crosstalk_manifest(49, 50) + "...\n# done\n");
  run = run_tool({"run", "ended.yaml"}, dir);
  EXPECT_NE(run.err.find("ended.yaml: holds 49 raw histogram frames"), std::string::npos) << run.err;
  // The same text as a settings file.
  write_text(dir / "x.yaml", crosstalk_manifest(49, 50));
  run = run_tool({"station", dir.string(), "--settings", "manifest.yaml", "--out", "out"}, dir);
  EXPECT_EQ(run.status, 2);
  // x.yaml is itself one frame short, so the message is checked as well as the status, to show
  // that the settings file was the one refused.
  run = run_tool({"dump", "x.yaml", "--settings", "manifest.yaml"}, dir);
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("manifest.yaml: not a settings file"), std::string::npos) << run.err;
}

// Covers no command, an unknown command, a missing operand, an unknown --kind value and a folder
// that does not exist.
TEST(CommandLine, BadUsageExitsWithStatus2) {
  ORVO_REQUIRE_TOOL();
  const TestDir temp("usage");
  const fs::path& dir = temp.path();
  EXPECT_EQ(run_tool({}, dir).status, 2);
  EXPECT_EQ(run_tool({"calibrate"}, dir).status, 2);
  EXPECT_EQ(run_tool({"run"}, dir).status, 2);
  EXPECT_EQ(run_tool({"verify", "x.bin", "--kind", "triple"}, dir).status, 2);
  EXPECT_EQ(run_tool({"station", "no-such-folder"}, dir).status, 2);
  // Asking for help must succeed even though the operands are left out, and the text has to go to
  // standard output, not to standard error.
  for (const char* command : {"simulate", "run", "station", "demo", "dump", "verify"}) {
    const auto help = run_tool({command, "--help"}, dir);
    EXPECT_EQ(help.status, 0) << command;
    EXPECT_NE(help.out.find("Usage:"), std::string::npos) << command;
  }
}

}  // namespace
