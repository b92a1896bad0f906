// Which implementation of the stages' inner loops runs (the crosstalk frame
// kernel and trimmed means, the depth check's temporal precision and plane
// fit). Every path computes every value with the same operations in the same
// order, so all give the same bytes; they differ only in speed:
//
// - kReference: the previous loops, one pixel at a time, kept as the yardstick
//   of the benchmarks and the cross-check of the tests;
// - kPortable: the current loops, several pixels at once in the vector lanes
//   of the build's baseline instruction set (SSE2 on x86-64, NEON on arm64,
//   plain scalar code elsewhere), fused multiply-adds through std::fma;
// - kFast: the same loops compiled for AVX2 with inlined fused multiply-adds,
//   on x86-64 processors that have both. Elsewhere there is no separate fast
//   path: arm64's baseline already fuses inline, so kPortable is its fastest.
//
// The stages ask active() on every call. It is the fastest path the processor
// runs, unless a test or benchmark has forced another; forcing is process-wide
// and meant only for them (it is not part of the library's interface).
#pragma once

namespace orvo::kernels {

enum class Path { kReference, kPortable, kFast };

// True where kFast is a path of its own (x86-64 with AVX2 and FMA).
bool fast_supported();

// The path the stages take now.
Path active();

// Forces path for every later call, until clear_forced(). False, nothing
// changed, for kFast where it is not supported.
bool force(Path path);
void clear_forced();

// "reference", "portable" or "fast".
const char* name(Path path);

}  // namespace orvo::kernels
