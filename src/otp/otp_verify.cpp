// The verdict on an OTP image read back from a module or written by a run:
// ok, incomplete, failed or corrupt, with the reason in one line. The station
// tool and the Python package report this verdict.

#include "otp/otp_calls.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "library_rules.h"
#include "orvo/otp_layout.h"

namespace otp = orvo::otp;

namespace {

// Judges an image from its bytes alone, without a handle, and sends it to the dual or the offset
// check by kind. Each check tests the size before it reads a byte, then goes on collecting
// findings, so the reason names several faults at once. Wrong bytes outrank a failed calibration,
// which outranks a missing block. The checksum and float helpers here must agree with the encoding
// the packer uses.
std::string hex(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02x", value);
  return text;
}

// Covers begin up to but not including end. Bytes 200 and 100 add up to 300, 300 mod 255 is 45,
// and the result is 46. Zero bytes give 1, so a stored checksum of 0 does not match any range.
uint8_t checksum_of(const uint8_t* bytes, size_t begin, size_t end) {
  uint32_t sum = 0;
  for (size_t i = begin; i < end; ++i) sum += bytes[i];
  return static_cast<uint8_t>(sum % 255u + 1u);
}

// memcpy is needed because the offset need not be a multiple of 4.
float float_at(const uint8_t* bytes, size_t offset) {
  float value;
  std::memcpy(&value, bytes + offset, sizeof value);  // little-endian target
  return value;
}

bool all_zero(const uint8_t* bytes, size_t offset, size_t count) {
  for (size_t i = 0; i < count; ++i)
    if (bytes[offset + i] != 0) return false;
  return true;
}

// An empty list gives an empty string, which is the reason that goes with an ok verdict.
std::string joined(const std::vector<std::string>& problems) {
  std::string out;
  for (const std::string& p : problems) out += (out.empty() ? "" : "; ") + p;
  return out;
}

int verify_dual(const uint8_t* image, size_t size, std::string& reason) {
  if (size != otp::kDualImageSize) {
    reason = "size " + std::to_string(size) + " bytes, a dual OTP image has " +
             std::to_string(otp::kDualImageSize);
    return ORVO_VERDICT_CORRUPT;
  }
  std::vector<std::string> problems;
  const unsigned distance_num = image[otp::kDualDistanceNum];
  const unsigned pass_flag = image[otp::kDualPassFlag];
  const uint8_t computed = checksum_of(image, 0, otp::kDualChecksum);
  if (distance_num > otp::kDualMaxDistanceNum) {
    problems.push_back("distance count " + std::to_string(distance_num) + " (byte 1) is above " +
                       std::to_string(otp::kDualMaxDistanceNum));
  }
  if (computed != image[otp::kDualChecksum]) {
    problems.push_back("checksum byte 227 is " + hex(image[otp::kDualChecksum]) +
                       ", bytes 0-226 give " + hex(computed));
  }
  if (distance_num == 0) {
    problems.push_back("distance count 0 (byte 1): the image holds no camera parameters");
  }
  // Taken before the pass flag is looked at, to separate damage from an honest failure. Flag 0 in
  // an otherwise good image is FAILED; flag 7 is CORRUPT, since the packer writes only 0 or 1;
  // flag 0 together with a wrong checksum is CORRUPT too.
  const bool intact = problems.empty();
  if (pass_flag != 1) {
    problems.push_back("pass flag " + std::to_string(pass_flag) +
                       " (byte 2): the module did not pass its camera check");
  }
  reason = joined(problems);
  if (problems.empty()) return ORVO_VERDICT_OK;
  return intact && pass_flag == 0 ? ORVO_VERDICT_FAILED : ORVO_VERDICT_CORRUPT;
}

int verify_offset(const uint8_t* image, size_t size, std::string& reason) {
  if (size != otp::kOffsetImageSize) {
    reason = "size " + std::to_string(size) + " bytes, an offset OTP image has " +
             std::to_string(otp::kOffsetImageSize);
    return ORVO_VERDICT_CORRUPT;
  }
  // Both tables are indexed by block number, which is the bin index the packer used: 0 for 250 ps,
  // 1 for 500 ps.
  const char* names[otp::kXtalkBlockCount] = {"250 ps", "500 ps"};
  const unsigned bin_sizes[otp::kXtalkBlockCount] = {250, 500};
  std::vector<std::string> problems;  // the bytes are wrong
  std::vector<std::string> failures;  // intact, but nothing a module can use
  std::vector<std::string> missing;
  for (unsigned b = 0; b < otp::kXtalkBlockCount; ++b) {
    const size_t at = otp::xtalk_block_offset(b);
    const std::string name = std::string("block ") + std::to_string(b) + " (" + names[b] + ")";
    // A packed block cannot be all zero, because its two checksum bytes are at least 1. All zero
    // therefore means the block was not written.
    if (all_zero(image, at, otp::kXtalkBlockSize)) {
      missing.push_back(names[b]);
      continue;
    }
    // The first checksum covers everything in front of it in the block, the second only the
    // distances that lie between the two.
    const uint8_t sum1 = checksum_of(image, at, at + otp::kXtalkChecksum1);
    const uint8_t sum2 = checksum_of(image, at + otp::kXtalkRawTofAvg, at + otp::kXtalkChecksum2);
    const uint8_t stored1 = image[at + otp::kXtalkChecksum1];
    const uint8_t stored2 = image[at + otp::kXtalkChecksum2];
    if (sum1 != stored1) {
      problems.push_back(name + ": checksum 1 at byte " + std::to_string(at + otp::kXtalkChecksum1) +
                         " is " + hex(stored1) + ", its bytes give " + hex(sum1));
    }
    if (sum2 != stored2) {
      problems.push_back(name + ": checksum 2 at byte " + std::to_string(at + otp::kXtalkChecksum2) +
                         " is " + hex(stored2) + ", its bytes give " + hex(sum2));
    }
    // A block packed from results that are all zero (a crosstalk call that
    // ran no stage) carries valid checksums but no calibration.
    const bool results_zero =
        all_zero(image, at, otp::kXtalkChecksum1) &&
        all_zero(image, at + otp::kXtalkRawTofAvg, otp::kXtalkChecksum2 - otp::kXtalkRawTofAvg);
    // Such a block holds 1 in both checksum bytes, which is why the missing test above lets it
    // through. Zero distances would also pass the range test below, so this is the place that
    // catches them.
    if (results_zero) {
      failures.push_back(name + ": every result is zero, nothing was calibrated");
      continue;
    }
    // Distances the sensor cannot measure: the histogram spans 64 bins.
    const float range = 64.0f * orvo::xtalk::bin_width_mm(bin_sizes[b]);
    size_t outside = 0;
    for (size_t p = 0; p < otp::kXtalkPixelCount; ++p) {
      const float d = float_at(image, at + otp::kXtalkRawTofAvg + 4 * p);
      // Written as a negated range test so that NaN counts as outside: both comparisons are false
      // for it.
      if (!(d >= 0.0f && d <= range)) ++outside;
    }
    if (outside > 0) {
      char text[160];
      std::snprintf(text, sizeof text, ": %zu of %zu distances outside the sensor's range 0 to %.0f mm",
                    outside, static_cast<size_t>(otp::kXtalkPixelCount), static_cast<double>(range));
      failures.push_back(name + text);
    }
  }
  std::string missing_text;
  for (size_t i = 0; i < missing.size(); ++i) missing_text += (i ? " and " : "") + missing[i];
  const std::string what = missing.size() > 1 ? " blocks are missing" : " block is missing";
  const unsigned pass_flag = image[otp::kOffsetPassFlag];
  // The flag has to agree with the blocks found, as the packer sets 1 only once both are packed.
  // Flag 0 with a block missing is consistent and adds no problem here.
  if (pass_flag > 1) {
    problems.push_back("pass flag " + std::to_string(pass_flag) + " (byte 0) is neither 0 nor 1");
  } else if (!missing.empty() && pass_flag == 1) {
    problems.push_back("pass flag 1 (byte 0), but the " + missing_text + what);
  } else if (missing.empty() && pass_flag == 0) {
    problems.push_back("pass flag 0 (byte 0), although the blocks of both bin sizes are packed");
  }
  // Failures are appended after the problems, so a corrupt verdict still reports unusable results
  // in the blocks.
  if (!problems.empty()) {
    for (const std::string& f : failures) problems.push_back(f);
    reason = joined(problems);
    return ORVO_VERDICT_CORRUPT;
  }
  // Ranks above a missing block, which the reason then does not mention.
  if (!failures.empty()) {
    reason = joined(failures);
    return ORVO_VERDICT_FAILED;
  }
  // Only reached with flag 0, since a missing block with any other flag was reported as a problem
  // above. An image with neither block packed ends here as well.
  if (!missing.empty()) {
    reason = "incomplete: the " + missing_text + what + " (pass flag 0)";
    return ORVO_VERDICT_INCOMPLETE;
  }
  reason.clear();
  return ORVO_VERDICT_OK;
}

}  // namespace

// Any kind other than ORVO_IMAGE_DUAL is checked as an offset image. data must hold size bytes.
int orvo::verify_image_call(const uint8_t* data, size_t size, int kind, std::string& reason) {
  if (kind == ORVO_IMAGE_DUAL) return verify_dual(data, size, reason);
  return verify_offset(data, size, reason);
}
