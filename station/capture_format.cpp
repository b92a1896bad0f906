/*
 * Turns a capture manifest, a YAML file naming images and stage settings, into the input structure
 * of the calibration library, and writes manifests and images back out. Reading runs in three
 * steps: read_manifest checks the text and gives a CaptureManifest, load_capture decodes the files
 * it names, and fill_input lends the decoded pixels to the library. The mode number picks the
 * stage, and the stage decides which keys, images and input fields apply. Problems in the manifest
 * or its images are thrown as InputError naming the file at fault, so no half-read capture is
 * returned.
 */
#include "capture_format.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include <opencv2/imgcodecs.hpp>

#include "output_folder.h"
#include "stage_input.h"
#include "tool_error.h"
#include "yaml_guard.h"

namespace fs = std::filesystem;

namespace orvo_tool {

namespace {

constexpr const char* kManifestSize = "the manifest's uiWidth x uiHeight";
constexpr const char* kModeNames = "1 (stereo), 2 (crosstalk), 3 or 4 (depth check)";

// Builds "<file>: <problem>" errors for one manifest.
class ManifestChecker {
 public:
  explicit ManifestChecker(std::string path) : path_(std::move(path)) {}

  // Throws instead of returning, so the code after a failed check can rely on the condition it
  // tested.
  [[noreturn]] void fail(const std::string& problem) const {
    throw InputError(path_ + ": " + problem);
  }

  // Rejects keys of map that are not in allowed and requires every one of
  // them; where names the map ("" for the top level).
  void check_keys(const cv::FileNode& map, const std::vector<std::string>& allowed,
                  const std::string& where) const {
    const std::set<std::string> known(allowed.begin(), allowed.end());
    // Unknown keys are looked for before missing ones, so a misspelt key is reported under the
    // name the user typed and not as the absence of the right one.
    for (const std::string& key : map.keys()) {
      if (known.count(key) == 0) fail(where + "unknown key '" + key + "'");
    }
    for (const std::string& key : allowed) {
      if (map[key].isNone()) fail(where + "missing key '" + key + "'");
    }
  }

  // Both bounds are inclusive: with 0 to 1, a value of 2 gives "is 2, outside 0 to 1". Callers
  // that cast the result to an unsigned type pass a lower bound of at least 0, which keeps the
  // cast from wrapping.
  long long integer(const cv::FileNode& node, const std::string& name, long long lo,
                    long long hi) const {
    if (!node.isInt()) fail("'" + name + "' must be an integer");
    const long long value = static_cast<int>(node);
    if (value < lo || value > hi) {
      fail("'" + name + "' is " + std::to_string(value) + ", outside " + std::to_string(lo) +
           " to " + std::to_string(hi));
    }
    return value;
  }

  // Integers are accepted as well because yaml_number writes a whole value such as 20 without a
  // decimal point, and it then parses as an integer.
  float number(const cv::FileNode& node, const std::string& name) const {
    if (!node.isInt() && !node.isReal()) fail("'" + name + "' must be a number");
    return static_cast<float>(static_cast<double>(node));
  }

  // A file name made only of digits parses as a number when it is not quoted, and is refused here.
  std::string text(const cv::FileNode& node, const std::string& name) const {
    if (!node.isString()) fail("'" + name + "' must be a quoted file name");
    const std::string value = static_cast<std::string>(node);
    if (value.empty()) fail("'" + name + "' is empty");
    return value;
  }

  // The length must match exactly, as element i belongs to frame i. Each element is checked under
  // its own name, such as fDriftVar[3], so an error points at the single bad value.
  void numbers(const cv::FileNode& node, const std::string& name,
               std::array<float, ORVO_XTALK_FRAME_NUM>& out) const {
    if (!node.isSeq()) fail("'" + name + "' must be a list of " +
                            std::to_string(ORVO_XTALK_FRAME_NUM) + " numbers");
    if (node.size() != out.size()) {
      fail("'" + name + "' has " + std::to_string(node.size()) + " values, expected " +
           std::to_string(out.size()) + " (one per frame)");
    }
    for (size_t i = 0; i < out.size(); ++i) {
      out[i] = number(node[static_cast<int>(i)], name + "[" + std::to_string(i) + "]");
    }
  }

 private:
  std::string path_;
};

// The order of the pairs is kept, since load_capture flattens them and fill_input assigns slots by
// position: pair 3 ends up in stereo slots 6 (rgb) and 7 (ir).
std::vector<StereoPair> read_pairs(const ManifestChecker& check, const cv::FileNode& node) {
  if (!node.isSeq()) check.fail("'pairs' must be a list of {rgb, ir} entries");
  if (node.size() != static_cast<size_t>(kStereoPairs)) {
    check.fail("'pairs' has " + std::to_string(node.size()) + " entries, the stereo stage takes " +
               std::to_string(kStereoPairs) + " RGB/IR pairs");
  }
  std::vector<StereoPair> pairs;
  for (int d = 0; d < kStereoPairs; ++d) {
    const cv::FileNode entry = node[d];
    const std::string where = "pairs[" + std::to_string(d) + "]";
    if (!entry.isMap()) check.fail(where + " must be a map {rgb: FILE, ir: FILE}");
    check.check_keys(entry, {"rgb", "ir"}, where + ": ");
    pairs.push_back({check.text(entry["rgb"], where + ".rgb"), check.text(entry["ir"], where + ".ir")});
  }
  return pairs;
}

// Checks each level before stepping into it: list, count, map, keys, then values. The helpers
// whose names end in _problem return an empty string when there is nothing to report; otherwise
// their text completes the sentence begun here.
std::vector<TofSlot> read_slots(const ManifestChecker& check, const cv::FileNode& node) {
  if (!node.isSeq()) check.fail("'stTofImage' must be a list of slots");
  const std::string count_problem = slot_count_problem(node.size());
  if (!count_problem.empty()) check.fail("'stTofImage' " + count_problem);
  std::vector<TofSlot> slots;
  for (size_t i = 0; i < node.size(); ++i) {
    const cv::FileNode entry = node[static_cast<int>(i)];
    const std::string where = "stTofImage[" + std::to_string(i) + "]";
    if (!entry.isMap()) check.fail(where + " must be a map {uImageType, bCdmaOn, frames}");
    check.check_keys(entry, {"uImageType", "bCdmaOn", "frames"}, where + ": ");
    TofSlot slot;
    // The range 0 to 1 << 30 fits both int and uint32_t, so the value survives the cast unchanged;
    // whether the type is a usable one is decided by the next check.
    slot.uImageType = static_cast<uint32_t>(check.integer(entry["uImageType"], where + ".uImageType", 0, 1 << 30));
    const std::string type_problem = image_type_problem(slot.uImageType);
    if (!type_problem.empty()) check.fail(where + ".uImageType " + type_problem);
    slot.bCdmaOn = static_cast<uint8_t>(check.integer(entry["bCdmaOn"], where + ".bCdmaOn", 0, 1));
    const cv::FileNode frames = entry["frames"];
    if (!frames.isSeq()) check.fail(where + ".frames must be a list of {file, fFrequency} entries");
    const std::string frames_problem = slot_frames_problem(frames.size());
    if (!frames_problem.empty()) check.fail(where + ".frames " + frames_problem);
    for (size_t j = 0; j < frames.size(); ++j) {
      const cv::FileNode frame = frames[static_cast<int>(j)];
      const std::string fwhere = where + ".frames[" + std::to_string(j) + "]";
      if (!frame.isMap()) check.fail(fwhere + " must be a map {file: FILE, fFrequency: NUMBER}");
      check.check_keys(frame, {"file", "fFrequency"}, fwhere + ": ");
      // The braces fill the frame by position, file first and frequency second, so this depends on
      // the field order of TofFrame.
      slot.frames.push_back({check.text(frame["file"], fwhere + ".file"),
                             check.number(frame["fFrequency"], fwhere + ".fFrequency")});
    }
    slots.push_back(std::move(slot));
  }
  return slots;
}

// While alive, standard error goes nowhere: the PNG decoder prints its own
// lines there ("libpng error: Read Error") before the reader returns an empty
// image, which the tool then reports in its words.
class DecoderQuiet {
 public:
  DecoderQuiet() {
    // Flushed first, so that text already buffered still reaches the real standard error.
    std::fflush(stderr);
    saved_ = dup(STDERR_FILENO);
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    // Redirects only when the original descriptor was saved; without the copy the destructor could
    // not bring standard error back. The change holds for the whole process, so the object should
    // live no longer than the decode.
    if (saved_ >= 0 && null >= 0) dup2(null, STDERR_FILENO);
    // Descriptor 2 keeps its own reference to /dev/null after the dup2, so this one is no longer
    // needed.
    if (null >= 0) close(null);
  }
  ~DecoderQuiet() {
    if (saved_ < 0) return;
    // Pushes whatever the decoder left in the buffer into /dev/null before the real descriptor
    // returns; otherwise it would show up after the restore.
    std::fflush(stderr);
    dup2(saved_, STDERR_FILENO);
    close(saved_);
  }
  // A copy would restore and close the same saved descriptor a second time.
  DecoderQuiet(const DecoderQuiet&) = delete;
  DecoderQuiet& operator=(const DecoderQuiet&) = delete;

 private:
  int saved_ = -1;
};

// Names the image first and the manifest second, so the user sees both which file is bad and where
// it was asked for.
[[noreturn]] void fail_file(const std::string& file, const std::string& manifest,
                            const std::string& problem) {
  throw InputError(file + ": " + problem + " (named in " + manifest + ")");
}

// Reads an image file of the capture and checks that it exists and is a PNG
// (or, for 16-bit frames, a raw file) of the expected depth and size.
cv::Mat read_image(const CaptureManifest& m, const std::string& name, int depth, int width,
                   int height) {
  // A width of 0 means that no size is prescribed, as for the stereo images; the ToF frames come
  // with the manifest's size.
  const std::string path = m.resolve(name);
  // With an error code the filesystem calls report failure through their result instead of
  // throwing, so a path that cannot be examined ends as an ordinary InputError.
  std::error_code ec;
  if (!fs::exists(path, ec)) fail_file(path, m.path, "no such file");
  if (!fs::is_regular_file(path, ec)) fail_file(path, m.path, "not a regular file");
  std::string ext = fs::path(path).extension().string();
  // Lower-cased so that .PNG and .RAW are accepted too. The unsigned char parameter matters,
  // because tolower is undefined for negative char values.
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  const char* bits = depth == CV_8U ? "8-bit" : "16-bit";

  if (ext == ".raw") {
    if (depth != CV_16U) fail_file(path, m.path, "board images must be 8-bit PNG files, not raw files");
    // A raw file has no header, so its byte count is the one thing that can be compared with the
    // manifest: 64 x 1200 values need exactly 153600 bytes. The wide type keeps the product from
    // overflowing int.
    const auto expected = static_cast<uintmax_t>(width) * static_cast<uintmax_t>(height) * 2u;
    const uintmax_t size = fs::file_size(path, ec);
    if (ec) fail_file(path, m.path, "cannot read the file size");
    if (size != expected) {
      fail_file(path, m.path, "holds " + std::to_string(size) + " bytes, a raw frame of " +
                                  std::to_string(width) + " x " + std::to_string(height) +
                                  " 16-bit values holds " + std::to_string(expected));
    }
    std::ifstream in(path, std::ios::binary);
    std::vector<unsigned char> bytes(static_cast<size_t>(expected));
    if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(expected))) {
      fail_file(path, m.path, "cannot be read");
    }
    cv::Mat frame(height, width, CV_16UC1);
    for (int y = 0; y < height; ++y) {
      auto* row = frame.ptr<uint16_t>(y);
      for (int x = 0; x < width; ++x) {
        const size_t k = (static_cast<size_t>(y) * width + x) * 2;
        // Assembling the value from bytes gives the same result on any host byte order: 0x34
        // followed by 0x12 becomes 0x1234.
        row[x] = static_cast<uint16_t>(bytes[k] | (bytes[k + 1] << 8));  // little-endian
      }
    }
    return frame;
  }
  if (ext != ".png") {
    fail_file(path, m.path, std::string("unsupported file type '") + ext + "', expected " +
                                (depth == CV_8U ? ".png" : ".png or .raw"));
  }
  // The size from the header, before anything is decoded: a small file can
  // declare an image that takes gigabytes to decode.
  {
    // These 24 bytes cover the 8-byte signature, the 4-byte chunk length, the name IHDR at 12, the
    // width at 16 and the height at 20. A shorter file makes the read fail and is refused below.
    unsigned char head[24] = {0};
    std::ifstream in(path, std::ios::binary);
    in.read(reinterpret_cast<char*>(head), sizeof head);
    static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (!in || std::memcmp(head, kSignature, 8) != 0 || std::memcmp(head + 12, "IHDR", 4) != 0) {
      fail_file(path, m.path, "not a readable PNG image (no PNG header)");
    }
    // PNG stores its numbers high byte first: 00 00 04 B0 is 1200. Each byte is widened before the
    // shift, since shifting a promoted int by 24 could run into the sign bit.
    auto big_endian = [&](int at) {
      return (static_cast<uint32_t>(head[at]) << 24) | (static_cast<uint32_t>(head[at + 1]) << 16) |
             (static_cast<uint32_t>(head[at + 2]) << 8) | head[at + 3];
    };
    const uint32_t w = big_endian(16), h = big_endian(20);
    constexpr uint32_t kMaxImageSide = 16384;
    // Comparing with the manifest comes before the general limit, so a ToF frame of the wrong size
    // gets the message that says which size was expected.
    if (width > 0) {
      const std::string problem = frame_size_problem(w, h, m, kManifestSize);
      if (!problem.empty()) fail_file(path, m.path, problem);
    }
    // For stereo images, which have no prescribed size, this limit is the only bound on the
    // dimensions before decoding.
    if (w > kMaxImageSide || h > kMaxImageSide) {
      fail_file(path, m.path, "is " + std::to_string(w) + " x " + std::to_string(h) +
                                  " by its header, more than " + std::to_string(kMaxImageSide) +
                                  " pixels a side; it is not decoded");
    }
  }
  cv::Mat image;
  try {
    // Declared inside the try block, so standard error is restored before either the handler or
    // the checks below report anything.
    DecoderQuiet quiet;
    // IMREAD_UNCHANGED keeps the stored depth and channel count. The default mode would convert to
    // 8-bit colour, which would lose the 16-bit values and make the checks below meaningless.
    image = cv::imread(path, cv::IMREAD_UNCHANGED);
  } catch (const std::exception&) {
    fail_file(path, m.path, "not a readable PNG image (the decoder gave up on it)");
  }
  if (image.empty()) fail_file(path, m.path, "not a readable PNG image");
  if (image.channels() != 1) {
    fail_file(path, m.path, "has " + std::to_string(image.channels()) + " channels, expected a " +
                                bits + " single-channel (grey) image");
  }
  if (image.depth() != depth) {
    const char* got = image.depth() == CV_8U ? "8-bit" : image.depth() == CV_16U ? "16-bit" : "other";
    fail_file(path, m.path, std::string("is ") + got + ", expected " + bits);
  }
  // The earlier size check used the header bytes; this one holds for the matrix whose pointer is
  // handed to the library.
  if (width > 0) {
    const std::string problem = frame_size_problem(image.cols, image.rows, m, kManifestSize);
    if (!problem.empty()) fail_file(path, m.path, problem);
  }
  return image;
}

}  // namespace

std::string file_storage_problem(const cv::Exception& e) {
  if (e.code == cv::Error::StsParseError) {
    // The parser puts "<file>(<line>): <reason>" where the function name goes.
    const size_t open = e.func.rfind('(');
    // Searched from the last opening parenthesis, so parentheses in the file name itself do not
    // get mistaken for the line number.
    const size_t close = e.func.find("): ", open == std::string::npos ? 0 : open);
    if (open != std::string::npos && close != std::string::npos) {
      std::string reason = e.func.substr(close + 3);
      if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
      return "syntax error on line " + e.func.substr(open + 1, close - open - 1) + ": " + reason;
    }
    return "syntax error";
  }
  return "no YAML, XML or JSON document that the file-storage reader can open";
}

const char* stage_name(Stage stage) {
  switch (stage) {
    case Stage::kStereo: return "stereo";
    case Stage::kCrosstalk: return "crosstalk";
    case Stage::kDepth: return "depth";
  }
  return "?";
}

// Modes 3 and 4 both land in the depth stage, as does any other value; read_manifest therefore
// limits the mode to 1 to 4 before it asks for the stage.
Stage CaptureManifest::stage() const {
  if (uiCalibMode == ORVO_CALIB_DUAL_STEREO) return Stage::kStereo;
  if (uiCalibMode == ORVO_CALIB_CROSSTALK) return Stage::kCrosstalk;
  return Stage::kDepth;
}

// With base folder "cap", "a.png" becomes "cap/a.png". Absolute names are returned as they are,
// and so are relative ones when the manifest's path has no folder part.
std::string CaptureManifest::resolve(const std::string& file) const {
  const fs::path p(file);
  if (p.is_absolute() || base_dir.empty()) return p.string();
  return (fs::path(base_dir) / p).string();
}

// The order of the checks matters: the text guards run before the parser, the version before the
// mode, and the mode before the keys, because the stage decides which keys are allowed.
CaptureManifest read_manifest(const std::string& path) {
  ManifestChecker check(path);
  std::error_code ec;
  if (!fs::exists(path, ec)) throw InputError(path + ": no such file");
  if (!fs::is_regular_file(path, ec)) throw InputError(path + ": not a regular file");

  if (!orvo::is_plain_text(path)) {
    check.fail("not a valid file-storage YAML document: it holds a control character (a manifest is "
               "plain text)");
  }
  if (!orvo::is_single_margin_document(path, false)) {
    check.fail("not a valid file-storage YAML document: a manifest is one YAML document with its "
               "keys at the left margin");
  }
  cv::FileStorage storage;
  try {
    storage.open(path, cv::FileStorage::READ | cv::FileStorage::FORMAT_YAML);
  } catch (const cv::Exception& e) {
    check.fail(std::string("not a valid file-storage YAML document: ") + file_storage_problem(e));
  } catch (const std::exception& e) {  // the reader also throws standard errors on some text
    check.fail(std::string("not a valid file-storage YAML document: ") + e.what());
  }
  // Opening can also fail by returning false without an exception, so the state is checked
  // separately.
  if (!storage.isOpened()) check.fail("not a valid file-storage YAML document");
  const cv::FileNode root = storage.root();
  if (!root.isMap()) check.fail("the document must be a map of keys");

  CaptureManifest m;
  m.path = path;
  m.base_dir = fs::path(path).parent_path().string();

  // Tested ahead of the other keys, so a foreign file or another format version is reported as
  // such and not as a list of key errors.
  if (root["orvo_capture"].isNone()) check.fail("missing key 'orvo_capture' (is this a capture manifest?)");
  const long long version = check.integer(root["orvo_capture"], "orvo_capture", 0, 1 << 30);
  if (version != kCaptureFormatVersion) {
    check.fail("format version " + std::to_string(version) + " is not supported (this tool reads " +
               std::to_string(kCaptureFormatVersion) + ")");
  }
  if (root["uiCalibMode"].isNone()) check.fail("missing key 'uiCalibMode'");
  if (!root["uiCalibMode"].isInt()) check.fail("'uiCalibMode' must be an integer");
  const int mode = static_cast<int>(root["uiCalibMode"]);
  if (mode < 1 || mode > 4) {
    check.fail("'uiCalibMode' is " + std::to_string(mode) + ", expected " + kModeNames);
  }
  m.uiCalibMode = static_cast<uint32_t>(mode);

  std::vector<std::string> keys = {"orvo_capture", "uiCalibMode", "uiWidth", "uiHeight"};
  switch (m.stage()) {
    case Stage::kStereo:
      keys.insert(keys.end(), {"pairs"});
      break;
    case Stage::kCrosstalk:
      keys.insert(keys.end(), {"binSize", "iCorrMode", "fDriftVar", "fDriftRef", "fCheckValue",
                               "fCheckVar", "fCheckBase", "fCheckVarRef", "stTofImage"});
      break;
    case Stage::kDepth:
      keys.insert(keys.end(), {"work_distance", "uiTofBinSize", "stTofImage"});
      break;
  }
  // After this call every key of the stage is known to exist, so the reads below only have to
  // check types and values.
  check.check_keys(root, keys, std::string("(") + stage_name(m.stage()) + " capture) ");

  // The lower bound of 1 is needed later: read_image takes a width of 0 to mean that the size is
  // not checked.
  m.uiWidth = static_cast<uint32_t>(check.integer(root["uiWidth"], "uiWidth", 1, kMaxCaptureSide));
  m.uiHeight = static_cast<uint32_t>(check.integer(root["uiHeight"], "uiHeight", 1, kMaxCaptureSide));

  switch (m.stage()) {
    case Stage::kStereo:
      m.pairs = read_pairs(check, root["pairs"]);
      break;
    case Stage::kCrosstalk: {
      // Only the range is checked here; the crosstalk stage itself accepts just 250 and 500.
      m.binSize = static_cast<uint32_t>(check.integer(root["binSize"], "binSize", 0, 1 << 30));
      m.iCorrMode = static_cast<int32_t>(check.integer(root["iCorrMode"], "iCorrMode", INT32_MIN, INT32_MAX));
      check.numbers(root["fDriftVar"], "fDriftVar", m.fDriftVar);
      m.fDriftRef = check.number(root["fDriftRef"], "fDriftRef");
      check.numbers(root["fCheckValue"], "fCheckValue", m.fCheckValue);
      check.numbers(root["fCheckVar"], "fCheckVar", m.fCheckVar);
      m.fCheckBase = check.number(root["fCheckBase"], "fCheckBase");
      m.fCheckVarRef = check.number(root["fCheckVarRef"], "fCheckVarRef");
      m.slots = read_slots(check, root["stTofImage"]);
      break;
    }
    case Stage::kDepth:
      m.work_distance = static_cast<uint32_t>(check.integer(root["work_distance"], "work_distance", 0, 1 << 30));
      m.uiTofBinSize = static_cast<uint32_t>(check.integer(root["uiTofBinSize"], "uiTofBinSize", 0, 1 << 30));
      m.slots = read_slots(check, root["stTofImage"]);
      break;
  }
  // Runs last because it judges the manifest as a whole, after the stage's fields and slots have
  // been filled in.
  const std::string slots_problem = stage_slots_problem(m);
  if (!slots_problem.empty()) check.fail(slots_problem);
  return m;
}

// The keys written for a stage must match the lists in read_manifest exactly, since reading
// rejects both missing and unknown keys. A key added on one side has to be added on the other.
void write_manifest(const CaptureManifest& m, const std::string& path) {
  // Written by hand rather than with cv::FileStorage, so that the flow maps
  // of the slots read as ordinary YAML ("key: value"); OpenCV reads it back.
  std::ostringstream y;
  y << "%YAML:1.0\n---\n";
  y << "# orvo-calib capture manifest: " << stage_name(m.stage())
    << " stage. File names are relative to this file's folder.\n";
  y << "orvo_capture: " << kCaptureFormatVersion << "\n";
  y << "uiCalibMode: " << m.uiCalibMode << "\n";
  y << "uiWidth: " << m.uiWidth << "\n";
  y << "uiHeight: " << m.uiHeight << "\n";
  auto write_numbers = [&](const char* key, const std::array<float, ORVO_XTALK_FRAME_NUM>& values) {
    y << key << ": [";
    // Starts a new line before values 10, 20 and so on, which gives rows of ten.
    for (size_t i = 0; i < values.size(); ++i) {
      y << (i == 0 ? " " : i % 10 == 0 ? ",\n    " : ", ") << yaml_number(values[i]);
    }
    y << " ]\n";
  };
  switch (m.stage()) {
    case Stage::kStereo:
      y << "pairs:\n";
      for (const StereoPair& p : m.pairs) {
        y << "  - { rgb: " << yaml_string(p.rgb) << ", ir: " << yaml_string(p.ir) << " }\n";
      }
      break;
    case Stage::kCrosstalk:
      y << "binSize: " << m.binSize << "\n";
      y << "iCorrMode: " << m.iCorrMode << "\n";
      write_numbers("fDriftVar", m.fDriftVar);
      y << "fDriftRef: " << yaml_number(m.fDriftRef) << "\n";
      write_numbers("fCheckValue", m.fCheckValue);
      write_numbers("fCheckVar", m.fCheckVar);
      y << "fCheckBase: " << yaml_number(m.fCheckBase) << "\n";
      y << "fCheckVarRef: " << yaml_number(m.fCheckVarRef) << "\n";
      break;
    case Stage::kDepth:
      y << "work_distance: " << m.work_distance << "\n";
      y << "uiTofBinSize: " << m.uiTofBinSize << "\n";
      break;
  }
  if (m.stage() != Stage::kStereo) {
    y << "stTofImage:\n";
    for (const TofSlot& s : m.slots) {
      // Cast to int because a uint8_t would be streamed as a character, not as the digit 0 or 1.
      y << "  - { uImageType: " << s.uImageType << ", bCdmaOn: " << static_cast<int>(s.bCdmaOn)
        << ", frames: [";
      for (size_t j = 0; j < s.frames.size(); ++j) {
        y << (j ? ", " : " ") << "{ file: " << yaml_string(s.frames[j].file)
          << ", fFrequency: " << yaml_number(s.frames[j].fFrequency) << " }";
      }
      y << " ] }\n";
    }
  }
  std::ofstream out(path, std::ios::trunc);
  out << y.str();
  if (!out) throw InputError(path + ": cannot be written");
}

// The float 0.1 is written as 0.100000001, which rounds back to the same float when number()
// narrows it.
std::string yaml_number(double value) {
  char text[40];
  // Nine significant digits give every float back bit for bit.
  std::snprintf(text, sizeof text, "%.9g", value);
  return text;
}

// Escapes quotes and backslashes so that the name cannot end the string early: a"b is written as
// "a\"b". Other characters pass through unchanged.
std::string yaml_string(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// Images are stored flat, in manifest order: rgb then ir for each pair, or slot by slot and frame
// by frame. fill_input relies on this order, and the manifest is copied in so that the two stay
// together.
LoadedCapture load_capture(const CaptureManifest& manifest) {
  LoadedCapture capture;
  capture.manifest_ = manifest;
  if (manifest.stage() == Stage::kStereo) {
    for (const StereoPair& p : manifest.pairs) {
      capture.stereo_.push_back(read_image(manifest, p.rgb, CV_8U, 0, 0));
      capture.stereo_.push_back(read_image(manifest, p.ir, CV_8U, 0, 0));
    }
    return capture;
  }
  for (const TofSlot& s : manifest.slots) {
    for (const TofFrame& f : s.frames) {
      capture.tof_.push_back(read_image(manifest, f.file, CV_16U, static_cast<int>(manifest.uiWidth),
                                        static_cast<int>(manifest.uiHeight)));
    }
  }
  return capture;
}

// Hands over pointers, not pixels, so this LoadedCapture must outlive every use of the input. Only
// the fields of the manifest's stage are set; the others keep what the caller put there.
void LoadedCapture::fill_input(Orvo_Calib_InputParams& input) const {
  const CaptureManifest& m = manifest_;
  input.uiCalibMode = m.uiCalibMode;
  input.uiWidth = m.uiWidth;
  input.uiHeight = m.uiHeight;
  if (m.stage() == Stage::kStereo) {
    for (size_t i = 0; i < stereo_.size() && i < ORVO_STEREO_SLOT_NUM; ++i) {
      Orvo_Calib_Image& slot = input.stStereoImage[i];
      const cv::Mat& image = stereo_[i];  // continuous: read whole from the file
      slot.iFrameNum = 1;
      slot.stFrame[0].pData = const_cast<uchar*>(image.data);
      slot.uiWidth = static_cast<uint32_t>(image.cols);
      slot.uiHeight = static_cast<uint32_t>(image.rows);
    }
    input.work_distance = m.work_distance;  // recorded in the record, read by no stereo step
    return;
  }
  if (m.stage() == Stage::kCrosstalk) {
    input.binSize = m.binSize;
    input.iCorrMode = m.iCorrMode;
    // The byte count comes from the destination array, so the manifest's array must hold at least
    // as many floats.
    std::memcpy(input.fDriftVar, m.fDriftVar.data(), sizeof input.fDriftVar);
    input.fDriftRef = m.fDriftRef;
    std::memcpy(input.fCheckValue, m.fCheckValue.data(), sizeof input.fCheckValue);
    std::memcpy(input.fCheckVar, m.fCheckVar.data(), sizeof input.fCheckVar);
    input.fCheckBase = m.fCheckBase;
    input.fCheckVarRef = m.fCheckVarRef;
  } else {
    input.work_distance = m.work_distance;
    input.uiTofBinSize = m.uiTofBinSize;
  }
  input.iImageNum = static_cast<int32_t>(m.slots.size());
  // Counts frames across all slots and is not reset for each one: after a first slot of 2 frames,
  // frame 0 of the second slot takes tof_[2].
  size_t k = 0;
  for (size_t i = 0; i < m.slots.size(); ++i) {
    const TofSlot& s = m.slots[i];
    Orvo_Calib_Image& slot = input.stTofImage[i];
    slot.iFrameNum = static_cast<int32_t>(s.frames.size());
    slot.uImageType = s.uImageType;
    slot.bCdmaOn = s.bCdmaOn;
    slot.uiWidth = m.uiWidth;
    slot.uiHeight = m.uiHeight;
    for (size_t j = 0; j < s.frames.size(); ++j, ++k) {
      // The crosstalk stage steps through a frame by a fixed row width with no stride, so the
      // matrix has to be continuous, as a freshly read one is.
      slot.stFrame[j].pData = const_cast<uchar*>(tof_[k].data);
      slot.stFrame[j].fFrequency = s.frames[j].fFrequency;
    }
  }
}

// Encodes in memory without touching the disk; the name passed in serves only the error text. An
// encoder exception and a plain false result both end as InputError.
std::vector<uint8_t> encode_png(const cv::Mat& image, const std::string& what) {
  std::vector<uint8_t> png;
  bool ok = false;
  try {
    ok = cv::imencode(".png", image, png);
  } catch (const cv::Exception& e) {
    throw InputError(what + ": cannot be written: " + e.err);
  }
  if (!ok) throw InputError(what + ": cannot be written");
  return png;
}

void write_png(const std::string& path, const cv::Mat& image) {
  // Encoded here, written (checked, synced, and listed when it is one of a
  // run's outputs) by the output folder's writer.
  OutputFolder::write_path(path, encode_png(image, path));
}

// Writes the layout that the raw branch of read_image expects: no header, rows top to bottom, low
// byte first, so 0x1234 becomes 0x34 0x12. Fetching each row by pointer also handles a matrix with
// gaps between its rows.
void write_raw16(const std::string& path, const cv::Mat& image) {
  CV_Assert(image.type() == CV_16UC1);
  std::ofstream out(path, std::ios::binary);
  for (int y = 0; y < image.rows; ++y) {
    const auto* row = image.ptr<uint16_t>(y);
    for (int x = 0; x < image.cols; ++x) {
      const char bytes[2] = {static_cast<char>(row[x] & 0xff), static_cast<char>(row[x] >> 8)};
      out.write(bytes, 2);
    }
  }
  if (!out) throw InputError(path + ": cannot be written");
}

}  // namespace orvo_tool
