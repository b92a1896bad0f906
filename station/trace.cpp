/*
 * Gives digests, times and numbers their text and JSON forms. Floats pass through their shortest
 * decimal text and sigmas through sigma_string's rounded text before they become JSON numbers, and
 * the array and camera helpers build on float_json. A value that is not finite therefore becomes
 * null in JSON, but a word such as "nan" in plain text.
 */
#include "trace.h"

#include <openssl/evp.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <memory>

#include "otp_image.h"
#include "tool_error.h"

namespace orvo_tool {

namespace {

// The high half of each byte comes first and zeros are kept, so byte 10 gives "0a" and a 32-byte
// digest gives 64 characters.
std::string hex_of(const unsigned char* digest, unsigned int size) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < size; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  return out;
}

}  // namespace

std::string sha256_hex(const std::vector<uint8_t>& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr) != 1) {
    throw InputError("SHA-256 digest failed");
  }
  return hex_of(digest, size);
}

std::string sha256_of_file(const std::string& path) { return sha256_hex(read_file(path)); }

std::string utc_iso(std::chrono::system_clock::time_point when) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
  // Whole seconds and the remainder are formatted separately: 1500 ms becomes second 1 and
  // ".500Z".
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[40];
  const size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
  std::snprintf(text + n, sizeof text - n, ".%03dZ", static_cast<int>(ms % 1000));
  return text;
}

std::string utc_now() { return utc_iso(std::chrono::system_clock::now()); }

nlohmann::json float_json(float value) {
  if (!std::isfinite(value)) return nlohmann::json();
  char text[32];
  // to_chars writes no terminating zero, which strtod needs, so one is put at result.ptr; the
  // shortest text of a float leaves ample room for it.
  const auto result = std::to_chars(text, text + sizeof text, value);  // shortest round trip
  *result.ptr = '\0';
  return nlohmann::json(std::strtod(text, nullptr));
}

nlohmann::json sigma_json(double value) {
  if (!std::isfinite(value)) return nlohmann::json();
  return nlohmann::json(std::strtod(sigma_string(value).c_str(), nullptr));
}

std::string sigma_string(double value) {
  if (!std::isfinite(value)) return std::isnan(value) ? "nan" : value > 0 ? "inf" : "-inf";
  char text[32];
  // Three significant digits, not decimals: 0.012345 gives "0.0123" and 1234.5 gives "1.23e+03".
  std::snprintf(text, sizeof text, "%.*g", kSigmaDigits, value);
  return text;
}

nlohmann::json float_array(const float* values, int count) {
  nlohmann::json out = nlohmann::json::array();
  for (int i = 0; i < count; ++i) out.push_back(float_json(values[i]));
  return out;
}

FiniteStats finite_stats(const float* values, int count) {
  FiniteStats s;
  double sum = 0.0;
  for (int i = 0; i < count; ++i) {
    const float v = values[i];
    if (!std::isfinite(v)) continue;
    // While s.finite is 0 the value is taken as it is; otherwise the initial 0.0 would count as
    // data, and 3 and 5 would report a minimum of 0.
    s.min = s.finite ? std::min(s.min, static_cast<double>(v)) : v;
    s.max = s.finite ? std::max(s.max, static_cast<double>(v)) : v;
    sum += v;
    ++s.finite;
  }
  s.not_finite = count - s.finite;
  // Divides by the finite values only: 2, NaN and 4 give a mean of 3 with not_finite 1.
  s.mean = s.finite ? sum / s.finite : 0.0;
  return s;
}

nlohmann::json camera_json(const Orvo_Calib_CameraBlock& block) {
  return {{"fx", float_json(block.fIntrinsic[0])}, {"fy", float_json(block.fIntrinsic[1])},
          {"cx", float_json(block.fIntrinsic[2])}, {"cy", float_json(block.fIntrinsic[3])},
          {"distortion", float_array(block.fDistortion, 5)}};
}

// fmt must hold exactly one floating-point conversion, since the argument is passed as a double;
// text beyond 127 characters is cut.
std::string format(const char* fmt, double a) {
  char text[128];
  std::snprintf(text, sizeof text, fmt, a);
  return text;
}

std::string format(const char* fmt, double a, double b) {
  char text[128];
  std::snprintf(text, sizeof text, fmt, a, b);
  return text;
}

std::string fixed(double value, int decimals) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  char text[48];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

}  // namespace orvo_tool
