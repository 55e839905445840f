// Sine and cosine of the grid rotation, computed the same way on every
// platform.
//
// The standard library's sin and cos differ between C runtimes in the last
// bit (some compute with x87 instructions), which would make the Windows and
// Linux modules draw different lattices from the same parameters. These use
// only IEEE additions and multiplications in double precision: a three-part
// reduction by pi/2 and polynomials on [-pi/4, pi/4], accurate to about one
// unit in the last place for the angles a 16.16 degree parameter can hold.
#pragma once

namespace ostrel {

struct SinCos {
  double sin;
  double cos;
};

SinCos sin_cos(double radians);

}  // namespace ostrel
