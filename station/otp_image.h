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

// What an image is, in one word, the same wherever the tool reports on it
// (the run summary, report.json, verify):
//   "ok"          it verifies: size, checksums, counts, pass flag;
//   "incomplete"  intact, but a crosstalk block was never packed (pass flag 0);
//   "failed"      intact, but the module did not pass its camera check (pass flag 0);
//   "corrupt"     the size, a checksum or a count is wrong.
struct ImageReport {
  std::string kind;                   // "dual" or "offset"
  std::string state = "ok";
  std::vector<std::string> problems;  // what is wrong (failed, corrupt)
  std::string incomplete;             // what is missing (incomplete)
  std::vector<std::string> notes;     // oddities that do not fail it
  nlohmann::json details = nlohmann::json::object();  // the values the image holds
  bool ok() const { return state == "ok"; }
  // One line: the problems joined by "; ", or the incomplete text.
  std::string summary() const;
};

// The additive OTP checksum of bytes [begin, end): (byte sum mod 255) + 1.
uint8_t otp_checksum(const uint8_t* bytes, size_t begin, size_t end);

ImageReport inspect_dual_image(const std::vector<uint8_t>& image);
// A crosstalk block whose bytes are all zero was never packed (the library
// zeroes its work buffer): the image is incomplete, "incomplete: the 500 ps
// block is missing (pass flag 0)". A block with bytes but a wrong checksum is
// corrupt.
ImageReport inspect_offset_image(const std::vector<uint8_t>& image);

// Reads a whole file. Throws InputError when it cannot be read.
std::vector<uint8_t> read_file(const std::string& path);
// Writes bytes to a file. Throws InputError on failure.
void write_file(const std::string& path, const std::vector<uint8_t>& bytes);

}  // namespace orvo_tool
