// The per-frame and per-pixel corrections of the crosstalk stage's distances,
// all in millimetres: the bin width, the quadratic drift term of a pixel and
// the check correction of a frame.
//
// Drift: a pixel's return moves by I = c * dT^2 + b * dT for a drift
// variable dT away from its reference. b depends on the coefficient set
// only; c is piecewise linear in the pixel's row, with one table for even and
// one for odd pixels in each set. The stage subtracts I.
#pragma once

#include "library_rules.h"

namespace orvo::xtalk {

enum class DriftSet {
  kA,  // iCorrMode != 0
  kB,  // iCorrMode == 0
};

// Millimetres per histogram bin: bin_width_mm (library_rules.h).

// Quadratic drift coefficient c of pixel 0..1199: base + (row - start) *
// slope of the row's segment, a single-precision fused multiply-add.
float drift_quadratic_coefficient(DriftSet set, int pixel);

// Linear drift coefficient b: 0.44 (set A) or 0.65 (set B).
float drift_linear_coefficient(DriftSet set);

// I = c * dT * dT + b * dT in single precision: c * dT first, then one fused
// multiply-add with b * dT.
float drift_term(float c, float b, float delta);

// Check correction F of a frame: expected value E = |base| + 0.128 * (var -
// var_ref) in double, stored as float; deviation d = |value| - E; F = d *
// 0.08 * 1000 in double, stored as float, when |d| < 0.1, else 0.
float check_correction(float value, float var, float base, float var_ref);

}  // namespace orvo::xtalk
