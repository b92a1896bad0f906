// Inspection of OTP images read back from a module or written by a run: the
// dual image (camera parameters, 228 bytes) and the offset image (crosstalk
// and offsets, 29069 bytes). The dual image is verified by the library's own
// reader (DoCheckSum, Orvo_Calib_ParseCameraParams); the offset image, for
// which the library has no reader, by recomputing both checksums of each
// crosstalk block against the layout table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "orvo_calib.h"

namespace orvo_tool {

constexpr size_t kDualImageBytes = ORVO_DUAL_OTP_SIZE;
constexpr size_t kOffsetImageBytes = ORVO_OFFSET_OTP_SIZE;

struct ImageReport {
  std::string kind;                   // "dual" or "offset"
  std::vector<std::string> problems;  // what is wrong; empty when the image verifies
  std::vector<std::string> notes;     // oddities that do not fail it
  nlohmann::json details = nlohmann::json::object();  // the values the image holds
  bool ok() const { return problems.empty(); }
  std::string summary() const;        // the problems joined by "; "
};

// The additive OTP checksum of bytes [begin, end): (byte sum mod 255) + 1.
uint8_t otp_checksum(const uint8_t* bytes, size_t begin, size_t end);

ImageReport inspect_dual_image(const std::vector<uint8_t>& image);
// blocks: bit b set for each crosstalk block b that should hold a packed
// result. A block outside it is not checked, and with fewer than both the
// pass flag 0 is expected (it turns 1 once both bin sizes were packed).
ImageReport inspect_offset_image(const std::vector<uint8_t>& image, unsigned blocks = 3u);

// Reads a whole file. Throws InputError when it cannot be read.
std::vector<uint8_t> read_file(const std::string& path);
// Writes bytes to a file. Throws InputError on failure.
void write_file(const std::string& path, const std::vector<uint8_t>& bytes);

}  // namespace orvo_tool
