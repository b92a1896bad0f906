// Byte-level encoding shared by the OTP packer and parser: little-endian,
// unaligned values written and read one byte at a time (the images must come
// out the same on any host), and the additive checksum of a byte range.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace orvo {
namespace otp {

// (sum of the bytes as unsigned values mod 255) + 1: always 1..255. The
// ranges of both images are far too short for the 32-bit sum to wrap.
inline uint8_t checksum(const uint8_t* bytes, size_t count) {
  uint32_t sum = 0;
  for (size_t i = 0; i < count; ++i) sum += bytes[i];
  return static_cast<uint8_t>(sum % 255u + 1u);
}

inline void put_u32(uint8_t* dst, uint32_t value) {
  dst[0] = static_cast<uint8_t>(value);
  dst[1] = static_cast<uint8_t>(value >> 8);
  dst[2] = static_cast<uint8_t>(value >> 16);
  dst[3] = static_cast<uint8_t>(value >> 24);
}

inline uint32_t get_u32(const uint8_t* src) {
  return static_cast<uint32_t>(src[0]) | static_cast<uint32_t>(src[1]) << 8 |
         static_cast<uint32_t>(src[2]) << 16 | static_cast<uint32_t>(src[3]) << 24;
}

// A float is stored bit for bit (IEEE-754 single precision).
inline void put_float(uint8_t* dst, float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  put_u32(dst, bits);
}

inline float get_float(const uint8_t* src) {
  const uint32_t bits = get_u32(src);
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

inline void put_i32(uint8_t* dst, int32_t value) { put_u32(dst, static_cast<uint32_t>(value)); }
inline int32_t get_i32(const uint8_t* src) { return static_cast<int32_t>(get_u32(src)); }

// count consecutive floats, 4 bytes apart.
inline void put_floats(uint8_t* dst, const float* values, size_t count) {
  for (size_t i = 0; i < count; ++i) put_float(dst + 4 * i, values[i]);
}

inline void get_floats(const uint8_t* src, float* values, size_t count) {
  for (size_t i = 0; i < count; ++i) values[i] = get_float(src + 4 * i);
}

}  // namespace otp
}  // namespace orvo
