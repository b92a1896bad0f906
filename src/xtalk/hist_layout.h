// Shape of the raw ToF histogram frames and of the enlarged histograms the
// crosstalk stage works on. A frame row is one pixel: 62 histogram bins, then
// the count word pair (column 62 x 1024 + column 63). Raw bins 16..61 are
// twice as wide as bins 0..15; enlarging splits each of them into two halves
// so that all 108 bins of the enlarged histogram have one width.
#pragma once

namespace orvo::xtalk {

constexpr int kPixelNum = 1200;
constexpr int kPixelsPerRow = 40;
constexpr int kMiddlePixel = 579;  // row 14, column 19
constexpr int kFrameNum = 50;
constexpr int kFrameWidth = 64;
constexpr int kRawBins = 62;
constexpr int kCountHighColumn = 62;
constexpr int kCountLowColumn = 63;
constexpr int kSingleWidthBins = 16;
constexpr int kEnlargedBins = 108;
constexpr int kWaveLen = 32;

// out[k] = in[k] for k < 16, in[16 + (k - 16) / 2] * 0.5 beyond (108 values
// from 62).
inline void enlarge_histogram(const float* in, float* out) {
  for (int k = 0; k < kSingleWidthBins; ++k) out[k] = in[k];
  for (int k = kSingleWidthBins; k < kEnlargedBins; ++k) {
    out[k] = in[kSingleWidthBins + (k - kSingleWidthBins) / 2] * 0.5f;
  }
}

// The count word pair of a row.
inline float count_word(const float* row) {
  return row[kCountHighColumn] * 1024.0f + row[kCountLowColumn];
}

}  // namespace orvo::xtalk
