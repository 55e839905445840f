// Sine and cosine of the grid rotation: the correctly rounded values (the
// exact sine and cosine of the double argument, rounded to the nearest
// double), the same on every platform.
//
// The standard library's sin and cos differ between C runtimes in the last
// bit, and the lattices are symmetric under the angles people type (120, 300,
// -135 degrees...), so pixel centres that lie on tie points between tiles at
// 0 degrees lie on them again there, and the last bit of the rotation decides
// which tile they show. Only the correctly rounded value depends on no
// runtime, so that is what these compute, with IEEE additions,
// multiplications and divisions in double precision and, for the rare
// argument whose result lies too close to a rounding boundary for that, with
// exact integer arithmetic.
//
// Correct rounding holds for every |radians| below 2^31, far beyond the
// +-32768 degrees (+-572 radians) a 16.16 angle parameter can hold; larger or
// non-finite arguments give NaN.
#pragma once

#include <cstdint>

namespace ostrel {

// The grid rotation in radians from the angle parameter's 16.16 degrees:
// rotation / 65536 x (pi / 180), in that order.
inline double rotation_radians(std::int32_t rotation_16_16) {
  return rotation_16_16 / 65536.0 * 0.017453292519943295;
}

struct SinCos {
  double sin;
  double cos;
};

SinCos sin_cos(double radians);

namespace rotation_detail {

// The two evaluations behind sin_cos, for tests: whether the double-double
// evaluation alone settles the rounding of both results, and the exact
// integer evaluation that sin_cos falls back on when it does not.
bool fast_path_settles(double radians);
SinCos sin_cos_precise(double radians);

}  // namespace rotation_detail

}  // namespace ostrel
