// The crosstalk kernels give the same bits on every kernel path: the frame
// kernel (peak search, refinement, distance, position, amplitude) on frames of
// hostile pixel histograms, and the trimmed means on lists with ties, signed
// values and NaN. The reference path is the one-pixel-at-a-time loop that
// defines the results.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "kernels/kernel_path.h"
#include "xtalk/frame_corrections.h"
#include "xtalk/frame_kernel.h"
#include "xtalk/hist_layout.h"
#include "xtalk/trimmed_mean.h"

namespace {

using orvo::kernels::Path;
using namespace orvo::xtalk;

// One frame whose pixels cycle through histogram shapes that stress the peak
// search and the arithmetic: random counts over the whole 16-bit range,
// empty rows, pulses at the first and last candidate bins, plateaus and twin
// maxima, values around the minimum of 20, a second pulse behind the first,
// and count words that make the amplitude denominator large, zero or
// negative.
std::vector<uint16_t> hostile_frame(uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint16_t> frame(static_cast<size_t>(kPixelNum) * kFrameWidth, 0);
  for (int j = 0; j < kPixelNum; ++j) {
    uint16_t* row = frame.data() + static_cast<size_t>(j) * kFrameWidth;
    const int shape = j % 12;
    const int centre = static_cast<int>(rng() % 62);
    const int height = static_cast<int>(rng() % 2000);
    for (int c = 0; c < kRawBins; ++c) {
      int v = 0;
      switch (shape) {
        case 0:  // anything
          v = static_cast<int>(rng() % 65536);
          break;
        case 1:  // empty
          break;
        case 2:  // pulse at the start
          v = c < 3 ? 3000 - 1000 * c : 0;
          break;
        case 3:  // pulse at the end
          v = c >= 59 ? 5000 : 0;
          break;
        case 4:  // plateau
          v = (c >= centre && c < centre + 4) ? 40 : 0;
          break;
        case 5:  // twin maxima
          v = (c == centre || c == centre + 2) ? 60 : (c == centre + 1 ? 50 : 0);
          break;
        case 6:  // around the minimum
          v = static_cast<int>(rng() % 5);
          break;
        case 7:  // two pulses
          v = std::abs(c - centre) < 2 ? height : (std::abs(c - centre - 6) < 2 ? 2 * height : 0);
          break;
        case 8:  // saturated
          v = std::abs(c - centre) < 3 ? 65535 : static_cast<int>(rng() % 50);
          break;
        default:  // a noisy pulse over a background
          v = 30 + static_cast<int>(rng() % 20) +
              static_cast<int>(height * std::exp(-0.5 * (c - centre) * (c - centre)));
          break;
      }
      row[c] = static_cast<uint16_t>(std::min(v, 65535));
    }
    switch (j % 5) {
      case 0:  // an ordinary count
        row[kCountHighColumn] = static_cast<uint16_t>(rng() % 64);
        row[kCountLowColumn] = static_cast<uint16_t>(rng() % 1024);
        break;
      case 1:  // so large that the float sum rounds
        row[kCountHighColumn] = static_cast<uint16_t>(60000 + rng() % 5000);
        row[kCountLowColumn] = static_cast<uint16_t>(rng() % 65536);
        break;
      case 2:  // zero
        row[kCountHighColumn] = 0;
        row[kCountLowColumn] = 0;
        break;
      default:  // near the count offset
        row[kCountHighColumn] = 1;
        row[kCountLowColumn] = static_cast<uint16_t>(300 + rng() % 20);
        break;
    }
  }
  return frame;
}

struct FrameOutputs {
  std::vector<float> distance = std::vector<float>(kPixelNum);
  std::vector<float> position = std::vector<float>(kPixelNum);
  std::vector<float> amplitude = std::vector<float>(kPixelNum);
};

FrameOutputs run_frame(void (*kernel)(const FrameJob&), const std::vector<uint16_t>& frame,
                       unsigned int bin_size, bool count_offset, float delta, float check) {
  static float drift[kPixelNum];
  for (int j = 0; j < kPixelNum; ++j) drift[j] = drift_quadratic_coefficient(DriftSet::kA, j);
  FrameOutputs out;
  FrameJob job;
  job.frame = frame.data();
  job.bin_size = bin_size;
  job.check = check;
  job.delta = delta;
  job.bin_width = bin_width_mm(bin_size);
  job.count_offset = count_offset;
  job.linear_drift = drift_linear_coefficient(DriftSet::kA);
  job.quadratic_drift = drift;
  job.distance = out.distance.data();
  job.position = out.position.data();
  job.amplitude = out.amplitude.data();
  kernel(job);
  return out;
}

// Bitwise equality (NaN equals NaN of the same bits), naming the first pixel
// that differs.
void expect_same_bits(const std::vector<float>& actual, const std::vector<float>& expected,
                      const char* what) {
  for (size_t j = 0; j < expected.size(); ++j) {
    uint32_t a;
    uint32_t e;
    std::memcpy(&a, &actual[j], sizeof a);
    std::memcpy(&e, &expected[j], sizeof e);
    if (a != e) {
      ADD_FAILURE() << what << " of pixel " << j << ": " << actual[j] << " (0x" << std::hex << a
                    << ") != reference " << expected[j] << " (0x" << e << ")";
      return;
    }
  }
}

struct KernelCase {
  unsigned int bin_size;
  bool count_offset;
  float delta;
  float check;
};

TEST(CrosstalkKernelPaths, FrameKernelMatchesTheReferenceBitForBit) {
  const KernelCase cases[] = {
      {250, true, 0.0f, 0.0f}, {500, true, 0.0f, 0.0f}, {250, false, 3.7f, -4.2f},
      {500, false, -12.5f, 7.9f}, {250, true, 1e-3f, 0.08f},
  };
  struct Kernel {
    const char* name;
    void (*run)(const FrameJob&);
    bool available;
  };
  const Kernel kernels[] = {
      {"portable", &process_frame_portable, true},
      {"fast", &process_frame_fast, orvo::kernels::fast_supported()},
  };
  for (uint32_t seed : {1u, 2u, 3u}) {
    const std::vector<uint16_t> frame = hostile_frame(seed);
    for (const KernelCase& c : cases) {
      const FrameOutputs expected =
          run_frame(&process_frame_reference, frame, c.bin_size, c.count_offset, c.delta, c.check);
      for (const Kernel& k : kernels) {
        if (!k.available) continue;
        SCOPED_TRACE(::testing::Message() << k.name << " kernel, seed " << seed << ", bin size "
                                          << c.bin_size << ", delta " << c.delta);
        const FrameOutputs actual =
            run_frame(k.run, frame, c.bin_size, c.count_offset, c.delta, c.check);
        expect_same_bits(actual.distance, expected.distance, "distance");
        expect_same_bits(actual.position, expected.position, "position");
        expect_same_bits(actual.amplitude, expected.amplitude, "amplitude");
      }
    }
  }
}

// The hostile frame really reaches the corners it is made for.
TEST(CrosstalkKernelPaths, HostileFrameReachesPeaklessAndInfiniteCases) {
  const std::vector<uint16_t> frame = hostile_frame(1);
  const FrameOutputs out = run_frame(&process_frame_reference, frame, 250, true, 0.0f, 0.0f);
  bool no_peak = false;
  bool not_finite = false;
  for (int j = 0; j < kPixelNum; ++j) {
    no_peak = no_peak || out.position[j] == 0.0f;
    not_finite = not_finite || !std::isfinite(out.amplitude[j]);
  }
  EXPECT_TRUE(no_peak);
  EXPECT_TRUE(not_finite);
}

TEST(CrosstalkKernelPaths, TrimmedMeansMatchOnEveryPath) {
  std::mt19937 rng(7);
  std::vector<float> list(static_cast<size_t>(kFrameNum) * kPixelNum);
  for (size_t k = 0; k < list.size(); ++k) {
    const size_t pixel = k % kPixelNum;
    // Ties (small integers), signed fractions, and wide magnitudes.
    if (pixel % 3 == 0) {
      list[k] = static_cast<float>(rng() % 4);
    } else if (pixel % 3 == 1) {
      list[k] = static_cast<float>(static_cast<int>(rng() % 2001) - 1000) / 7.0f;
    } else {
      list[k] = std::ldexp(static_cast<float>(rng() % 1000), static_cast<int>(rng() % 40) - 20);
    }
  }
  list[5 * kPixelNum + 17] = std::numeric_limits<float>::quiet_NaN();  // one bad block

  std::vector<float> expected(kPixelNum);
  {
    ASSERT_TRUE(orvo::kernels::force(Path::kReference));
    pixel_trimmed_means(list.data(), expected.data());
  }
  for (Path path : {Path::kPortable, Path::kFast}) {
    if (!orvo::kernels::force(path)) continue;
    SCOPED_TRACE(orvo::kernels::name(path));
    std::vector<float> actual(kPixelNum);
    pixel_trimmed_means(list.data(), actual.data());
    expect_same_bits(actual, expected, "trimmed mean");
  }
  orvo::kernels::clear_forced();
  // The one-pixel definition agrees too, NaN block included.
  for (int j : {0, 1, 2, 17, 599, 1199}) {
    uint32_t a;
    uint32_t e;
    const float single = pixel_trimmed_mean(list.data(), j);
    std::memcpy(&a, &single, sizeof a);
    std::memcpy(&e, &expected[j], sizeof e);
    EXPECT_EQ(a, e) << "pixel " << j;
  }
}

}  // namespace
