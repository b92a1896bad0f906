/*
 * Turns a dual or an offset OTP image into a report of details, problems, notes and a state. Both
 * inspections test the size first, because the reads that follow use fixed offsets without a
 * bounds check. They recompute the checksums to say what is wrong and where, but the state is the
 * library's verdict, except that a wrong size or an image its reader rejects is set to "corrupt"
 * directly. Notes do not change the state. The file helpers at the end report their failures as
 * InputError.
 */
#include "otp_image.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "orvo_calib.hpp"
#include "orvo/otp_layout.h"
#include "tool_error.h"
#include "trace.h"

using nlohmann::json;
namespace layout = orvo::otp;

namespace orvo_tool {

namespace {

// The size tests use the constants on the left and the offsets come from the layout, so the two
// must agree or a read could leave the image.
static_assert(kDualImageBytes == layout::kDualImageSize, "dual image size");
static_assert(kOffsetImageBytes == layout::kOffsetImageSize, "offset image size");

std::string hex(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02x", value);
  return text;
}

// Copies the bytes rather than casting the pointer, since an offset in the image need not be
// aligned for a float. The caller keeps offset + 4 within the image.
float float_at(const std::vector<uint8_t>& image, size_t offset) {
  float value;
  std::memcpy(&value, image.data() + offset, sizeof value);  // little-endian host
  return value;
}

// count is in floats, not bytes: the i-th one is read at offset + 4 * i.
json floats_at(const std::vector<uint8_t>& image, size_t offset, size_t count) {
  json out = json::array();
  for (size_t i = 0; i < count; ++i) out.push_back(float_json(float_at(image, offset + 4 * i)));
  return out;
}

// The library's verdict on the image, in the report's word; its reason
// through reason.
std::string library_verdict(const std::vector<uint8_t>& image, int kind, std::string* reason) {
  char text[2048];
  const int verdict = Orvo_Calib_VerifyImage(image.data(), image.size(), kind, text, sizeof text);
  if (reason != nullptr) *reason = text;
  // Any value besides these three verdicts, an error code included, is reported as "corrupt".
  switch (verdict) {
    case ORVO_VERDICT_OK: return "ok";
    case ORVO_VERDICT_INCOMPLETE: return "incomplete";
    case ORVO_VERDICT_FAILED: return "failed";
    default: return "corrupt";
  }
}

// Tells a block that was not packed from one that was, and checks reserved bytes. An empty range
// counts as all zero.
bool all_zero(const std::vector<uint8_t>& image, size_t offset, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (image[offset + i] != 0) return false;
  }
  return true;
}

// Gathers the floats into a vector first, because finite_stats takes a float array. The number of
// values that are not finite goes out through not_finite, so the caller can add a note; it is not
// part of the returned JSON.
json stats_at(const std::vector<uint8_t>& image, size_t offset, size_t count, size_t* not_finite) {
  std::vector<float> values(count);
  for (size_t i = 0; i < count; ++i) values[i] = float_at(image, offset + 4 * i);
  const FiniteStats s = finite_stats(values.data(), static_cast<int>(count));
  *not_finite = static_cast<size_t>(s.not_finite);
  return {{"min", float_json(static_cast<float>(s.min))}, {"max", float_json(static_cast<float>(s.max))},
          {"mean", s.mean}};
}

}  // namespace

// Problems outrank the incomplete reason, which is returned only when there are none and may
// itself be empty. Two problems come out as "first; second".
std::string ImageReport::summary() const {
  if (problems.empty()) return incomplete;
  std::string out;
  for (const std::string& p : problems) out += (out.empty() ? "" : "; ") + p;
  return out;
}

// Covers the bytes from begin up to but not including end. The result lies in 1 to 255 and is
// never 0: bytes 200 and 100 sum to 300, 300 % 255 is 45, and the checksum is 46. A range of zeros
// gives 1, so a zeroed area with a stored checksum of 0 does not match.
uint8_t otp_checksum(const uint8_t* bytes, size_t begin, size_t end) {
  uint32_t sum = 0;
  for (size_t i = begin; i < end; ++i) sum += bytes[i];
  return static_cast<uint8_t>(sum % 255u + 1u);
}

// Collects its own findings first, then takes the library's verdict, and parses the camera
// parameters only when the checksum test passed. An early return therefore still carries the
// header bytes and both checksums in details.
ImageReport inspect_dual_image(const std::vector<uint8_t>& image) {
  ImageReport report;
  report.kind = "dual";
  if (image.size() != kDualImageBytes) {
    report.problems.push_back("size " + std::to_string(image.size()) + " bytes, a dual OTP image has " +
                              std::to_string(kDualImageBytes));
    report.state = "corrupt";
    return report;
  }
  std::vector<uint8_t> copy = image;  // the library's reader takes a writable buffer
  char* bytes = reinterpret_cast<char*>(copy.data());
  const unsigned distance_num = image[layout::kDualDistanceNum];
  const unsigned pass_flag = image[layout::kDualPassFlag];
  report.details["Version"] = image[layout::kDualVersion];
  report.details["DistanceNum"] = distance_num;
  report.details["PassFlag"] = pass_flag;
  // The checksum byte itself is left out of the sum, as the end of the range is exclusive.
  const uint8_t computed = otp_checksum(image.data(), 0, layout::kDualChecksum);
  report.details["checksum"] = {{"stored", image[layout::kDualChecksum]}, {"computed", computed}};

  // The library's test decides whether the image is accepted; the comparisons below only look for
  // the cause when it says no.
  const bool checksum_ok = DoCheckSum(bytes, static_cast<int>(kDualImageBytes)) == 0;
  if (!checksum_ok) {
    if (distance_num > layout::kDualMaxDistanceNum) {
      report.problems.push_back("distance count " + std::to_string(distance_num) + " (byte 1) is above " +
                                std::to_string(layout::kDualMaxDistanceNum));
    }
    if (computed != image[layout::kDualChecksum]) {
      report.problems.push_back("checksum byte 227 is " + hex(image[layout::kDualChecksum]) +
                                ", bytes 0-226 give " + hex(computed));
    }
    // Neither cause explains the rejection, so it is reported as it stands; otherwise a rejected
    // image could be left without a problem that says so.
    if (report.problems.empty()) report.problems.push_back("the library's checksum test rejects the image");
  }
  // Reported even when the checksum is right, as a count of 0 can be stored with a matching
  // checksum. The camera details are then left out below.
  if (distance_num == 0) report.problems.push_back("distance count 0 (byte 1): the image holds no camera parameters");
  const bool intact = report.problems.empty();
  if (pass_flag != 1) {
    report.problems.push_back("pass flag " + std::to_string(pass_flag) +
                              " (byte 2): the module did not pass its camera check");
  }
  (void)intact;
  // Set before the return below, so an image with a bad checksum has a state too.
  report.state = library_verdict(image, ORVO_IMAGE_DUAL, nullptr);
  if (!checksum_ok) return report;

  auto parsed = std::make_unique<Orvo_Calib_OTPBuffer>();
  std::memset(parsed.get(), 0, sizeof *parsed);
  // A refusal here overrides the verdict set above, because no parameters can be shown from an
  // image that cannot be parsed.
  if (Orvo_Calib_ParseCameraParams(bytes, static_cast<int>(kDualImageBytes), parsed.get()) != 0) {
    report.problems.push_back("the library's reader rejects the image");
    report.state = "corrupt";
    return report;
  }
  // Only the first distance entry is shown, whatever the distance count.
  const Orvo_Calib_OutputParams& r = parsed->stOutputParams[0];
  report.details["ResvHeader"] = {parsed->ResvHeader[0], parsed->ResvHeader[1]};
  if (distance_num > 0) {
    report.details["rgb"] = camera_json(r.stIntrinsic[0]);
    report.details["ir"] = camera_json(r.stIntrinsic[1]);
    json rotation = json::array(), translation = json::array();
    for (int i = 0; i < 9; ++i) rotation.push_back(float_json(r.stExtrinsic[0].fRotation[i]));
    for (int i = 0; i < 3; ++i) translation.push_back(float_json(r.stExtrinsic[0].fTranslation[i]));
    report.details["rotation"] = rotation;
    report.details["translation"] = translation;
  }
  const size_t block = layout::kDualBlock;
  // Reserved bytes that are in use are worth a note but no problem: the verdict stays as the
  // library gave it.
  if (!all_zero(image, block + layout::kBlockCam0Reserved, layout::kBlockReservedSize) ||
      !all_zero(image, block + layout::kBlockCam1Reserved, layout::kBlockReservedSize)) {
    report.notes.push_back("reserved bytes of the distance block are not zero");
  }
  // Walks the block as consecutive floats and stops at the first bad one, so the note appears at
  // most once.
  for (size_t i = 0; i < (layout::kBlockSize) / 4; ++i) {
    if (!std::isfinite(float_at(image, block + 4 * i))) {
      report.notes.push_back("the distance block holds a value that is not a finite number");
      break;
    }
  }
  return report;
}

// Examines each block by itself, then compares the pass flag with the blocks found, and takes the
// state from the library last.
ImageReport inspect_offset_image(const std::vector<uint8_t>& image) {
  ImageReport report;
  report.kind = "offset";
  if (image.size() != kOffsetImageBytes) {
    report.problems.push_back("size " + std::to_string(image.size()) + " bytes, an offset OTP image has " +
                              std::to_string(kOffsetImageBytes));
    report.state = "corrupt";
    return report;
  }
  const unsigned pass_flag = image[layout::kOffsetPassFlag];
  report.details["uiPassFlag"] = pass_flag;
  // Indexed by block number, so the order must follow that of the blocks in the image.
  const char* names[layout::kXtalkBlockCount] = {"250 ps", "500 ps"};
  json blocks = json::array();
  std::vector<std::string> missing;
  for (unsigned b = 0; b < layout::kXtalkBlockCount; ++b) {
    const size_t at = layout::xtalk_block_offset(b);
    const std::string name = std::string("block ") + std::to_string(b) + " (" + names[b] + ")";
    // An all-zero block counts as not packed and skips the checksums: zeros give 1, not the stored
    // 0, so it would otherwise show two mismatches instead of being listed as missing.
    if (all_zero(image, at, layout::kXtalkBlockSize)) {
      missing.push_back(names[b]);
      blocks.push_back({{"index", b}, {"bin", names[b]}, {"packed", false}});
      continue;
    }
    // Checksum 1 runs from the start of the block to its own byte, checksum 2 from the raw ToF
    // averages to its own. Each is compared separately, so a problem tells which part of the block
    // is damaged.
    const uint8_t sum1 = otp_checksum(image.data(), at, at + layout::kXtalkChecksum1);
    const uint8_t sum2 = otp_checksum(image.data(), at + layout::kXtalkRawTofAvg, at + layout::kXtalkChecksum2);
    const uint8_t stored1 = image[at + layout::kXtalkChecksum1];
    const uint8_t stored2 = image[at + layout::kXtalkChecksum2];
    if (sum1 != stored1) {
      report.problems.push_back(name + ": checksum 1 at byte " + std::to_string(at + layout::kXtalkChecksum1) +
                                " is " + hex(stored1) + ", its bytes give " + hex(sum1));
    }
    if (sum2 != stored2) {
      report.problems.push_back(name + ": checksum 2 at byte " + std::to_string(at + layout::kXtalkChecksum2) +
                                " is " + hex(stored2) + ", its bytes give " + hex(sum2));
    }
    // Filled by the stats_at calls while entry is built, so they hold the counts only after that
    // statement.
    size_t bad_offsets = 0, bad_distances = 0, bad_ratios = 0;
    json entry = {{"index", b},
                  {"bin", names[b]},
                  {"packed", true},
                  {"checksum1", {{"stored", stored1}, {"computed", sum1}}},
                  {"checksum2", {{"stored", stored2}, {"computed", sum2}}},
                  {"cg_drift_avg", float_json(float_at(image, at + layout::kXtalkDriftAvg))},
                  {"cg_calib_wave", floats_at(image, at + layout::kXtalkCalibWave, layout::kXtalkWaveCount)},
                  {"cg_peak_offset", stats_at(image, at + layout::kXtalkPeakOffset, layout::kXtalkPixelCount, &bad_offsets)},
                  {"cg_amp_ratio", stats_at(image, at + layout::kXtalkAmpRatio, layout::kXtalkPixelCount, &bad_ratios)},
                  {"cg_raw_tof_avg", stats_at(image, at + layout::kXtalkRawTofAvg, layout::kXtalkPixelCount, &bad_distances)}};
    if (bad_offsets + bad_ratios + bad_distances > 0) {
      report.notes.push_back(name + ": " + std::to_string(bad_offsets + bad_ratios + bad_distances) +
                             " per-pixel values are not finite numbers");
    }
    blocks.push_back(entry);
  }
  report.details["blocks"] = blocks;

  // With both blocks missing and pass flag 1 the problem ends "but the 250 ps and 500 ps blocks
  // are missing"; with one it reads "but the 500 ps block is missing".
  std::string missing_text;
  for (size_t i = 0; i < missing.size(); ++i) missing_text += (i ? " and " : "") + missing[i];
  const std::string what = missing.size() > 1 ? " blocks are missing" : " block is missing";
  // The flag must be 1 exactly when both blocks are packed. Flag 0 with a block missing is
  // consistent and adds no problem here; the library's verdict below covers that case.
  if (pass_flag > 1) {
    report.problems.push_back("pass flag " + std::to_string(pass_flag) + " (byte 0) is neither 0 nor 1");
  } else if (!missing.empty() && pass_flag == 1) {
    report.problems.push_back("pass flag 1 (byte 0), but the " + missing_text + what);
  } else if (missing.empty() && pass_flag == 0) {
    report.problems.push_back("pass flag 0 (byte 0), although the blocks of both bin sizes are packed");
  }
  // The verdict is the library's (Orvo_Calib_VerifyImage), which also fails
  // a block whose results are all zero or impossible.
  std::string reason;
  report.state = library_verdict(image, ORVO_IMAGE_OFFSET, &reason);
  // A failed verdict adds its reason to the problems, while an incomplete one is kept apart, so
  // that summary() shows it only when nothing is wrong.
  if (report.state == "failed") report.problems.push_back(reason);
  if (report.state == "incomplete") report.incomplete = reason;
  return report;
}

// An empty file is no error here and gives an empty vector, which the size tests of the
// inspections then report.
std::vector<uint8_t> read_file(const std::string& path) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) throw InputError(path + ": no such file");
  // Tested before opening, since opening a named pipe could block and a directory has no bytes to
  // read.
  if (!std::filesystem::is_regular_file(path, ec)) throw InputError(path + ": not a regular file");
  std::ifstream in(path, std::ios::binary);
  if (!in) throw InputError(path + ": cannot be opened");
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw InputError(path + ": cannot be read");
  return bytes;
}

// Replaces what the file held. A path that cannot be opened ends in the same InputError, as the
// stream stays failed through the write.
void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw InputError(path + ": cannot be written");
}

}  // namespace orvo_tool
