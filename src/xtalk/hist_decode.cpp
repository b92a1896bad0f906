// Raw histogram decoding utilities for callers that handle sensor data
// themselves: raw planes to I/Q, table codes to I/Q, a buffer dump, and the
// 62 -> 108 bin enlargement that the crosstalk stage applies to its own rows.

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "orvo/xtalk.h"
#include "xtalk/hist_layout.h"

namespace {

constexpr uint16_t kSampleMask = 0x7ff;
constexpr uint16_t kInvalidBit = 0x800;
constexpr short kInvalidIq = 32767;
constexpr short kReservedCodeA = -32766;  // -> 32767.0
constexpr short kReservedCodeB = -32767;  // -> 32766.0

// Word w of a plane; the planes are byte pointers, so no alignment is assumed.
uint16_t plane_word(const unsigned char* plane, unsigned long w) {
  uint16_t value;
  std::memcpy(&value, plane + 2 * w, sizeof value);
  return value;
}

}  // namespace

void raw_to_iq(const unsigned char** ppPlanes, short* pI, short* pQ, unsigned long count) {
  for (unsigned long n = 0; n < count; ++n) {
    uint16_t a[4];
    uint16_t b[4];
    bool invalid = false;
    for (int k = 0; k < 4; ++k) {
      a[k] = plane_word(ppPlanes[k], 2 * n);
      b[k] = plane_word(ppPlanes[k], 2 * n + 1);
      invalid = invalid || (a[k] & kInvalidBit) != 0 || (b[k] & kInvalidBit) != 0;
    }
    if (invalid) {
      pI[n] = kInvalidIq;
      pQ[n] = kInvalidIq;
      continue;
    }
    const auto sample = [](uint16_t word) { return static_cast<int>(word & kSampleMask); };
    pI[n] = static_cast<short>((sample(a[0]) - sample(b[0])) - (sample(a[2]) - sample(b[2])));
    pQ[n] = static_cast<short>((sample(a[1]) - sample(b[1])) - (sample(a[3]) - sample(b[3])));
  }
}

void pc_to_iq(const short* pCodes, const short* pAmplitudes, float* pI, float* pQ,
              float* pTableI, float* pTableQ, unsigned long count) {
  for (unsigned long n = 0; n < count; ++n) {
    const short code = pCodes[n];
    if (code == kReservedCodeA) {
      pI[n] = pQ[n] = 32767.0f;
    } else if (code == kReservedCodeB) {
      pI[n] = pQ[n] = 32766.0f;
    } else {
      const float amplitude = static_cast<float>(pAmplitudes[n]);
      pI[n] = pTableI[code] * amplitude;
      pQ[n] = pTableQ[code] * amplitude;
    }
  }
}

int saveBuffToFile(const char* pPath, const unsigned char* pData, unsigned int length) {
  if (pPath == nullptr || pData == nullptr || length == 0) return -1;
  FILE* file = std::fopen(pPath, "wb");
  if (file == nullptr) return -1;
  const size_t written = std::fwrite(pData, 1, length, file);
  const int closed = std::fclose(file);
  return written == length && closed == 0 ? 0 : -1;
}

int HistEnlarge(const float* pShortHist, float* pEnlargedHist) {
  orvo::xtalk::enlarge_histogram(pShortHist, pEnlargedHist);
  return 0;
}
