// The per-frame kernel of the crosstalk stage: for every pixel of one raw
// frame the refined peak of its smoothed, background-free enlarged histogram,
// turned into a distance, a position and an amplitude with the frame's drift
// and check corrections. Three implementations with the same results (see
// kernels/kernel_path.h): the previous one-pixel-at-a-time loop, and the
// eight-pixels-at-a-time loop for the baseline instruction set and for AVX2.
#pragma once

#include <cstdint>

namespace orvo::xtalk {

// One frame's inputs and outputs. Arrays of 1200 values are indexed by pixel.
struct FrameJob {
  const uint16_t* frame;         // 1200 rows of 64 words
  unsigned int bin_size;         // 250 or 500
  float check;                   // check correction F of the frame, mm
  float delta;                   // drift variable minus its reference
  float bin_width;               // L, mm per bin
  bool count_offset;             // iCorrMode == 1: the count word takes -1334
  float linear_drift;            // b
  const float* quadratic_drift;  // c of every pixel
  float* distance;               // out, mm
  float* position;               // out, bins
  float* amplitude;              // out
};

void process_frame_reference(const FrameJob& job);
void process_frame_portable(const FrameJob& job);
// Only where orvo::kernels::fast_supported().
void process_frame_fast(const FrameJob& job);

// Runs job on the active kernel path.
void process_frame(const FrameJob& job);

}  // namespace orvo::xtalk
