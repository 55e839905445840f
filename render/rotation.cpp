#include "render/rotation.h"

#include <cmath>
#include <cstdint>

namespace ostrel {

namespace {

constexpr double kTwoOverPi = 0x1.45f306dc9c883p-1;
// pi/2 as the sum of three doubles; the first two hold 30 significant bits each,
// so k times them is exact for every quadrant count a rotation can give.
constexpr double kHalfPi1 = 0x1.921fb548p+0;
constexpr double kHalfPi2 = -0x1.de973dc8p-31;
constexpr double kHalfPi3 = -0x1.9d9cceba3f91fp-62;

// Taylor polynomials in x^2, Horner form, for |x| <= pi/4.
double sin_kernel(double x) {
  const double z = x * x;
  double p = -1.0 / 121645100408832000.0;   // -1/19!
  p = p * z + 1.0 / 355687428096000.0;      // 1/17!
  p = p * z - 1.0 / 1307674368000.0;        // -1/15!
  p = p * z + 1.0 / 6227020800.0;           // 1/13!
  p = p * z - 1.0 / 39916800.0;             // -1/11!
  p = p * z + 1.0 / 362880.0;               // 1/9!
  p = p * z - 1.0 / 5040.0;                 // -1/7!
  p = p * z + 1.0 / 120.0;                  // 1/5!
  p = p * z - 1.0 / 6.0;                    // -1/3!
  return x + x * (z * p);
}

double cos_kernel(double x) {
  const double z = x * x;
  double p = 1.0 / 6402373705728000.0;      // 1/18!
  p = p * z - 1.0 / 20922789888000.0;       // -1/16!
  p = p * z + 1.0 / 87178291200.0;          // 1/14!
  p = p * z - 1.0 / 479001600.0;            // -1/12!
  p = p * z + 1.0 / 3628800.0;              // 1/10!
  p = p * z - 1.0 / 40320.0;                // -1/8!
  p = p * z + 1.0 / 720.0;                  // 1/6!
  p = p * z - 1.0 / 24.0;                   // -1/4!
  p = p * z + 0.5;                          // 1/2!
  return 1.0 - z * p;
}

}  // namespace

SinCos sin_cos(double radians) {
  if (!std::isfinite(radians)) return {std::nan(""), std::nan("")};
  const double k = std::floor(radians * kTwoOverPi + 0.5);
  const double r = ((radians - k * kHalfPi1) - k * kHalfPi2) - k * kHalfPi3;
  const double s = sin_kernel(r);
  const double c = cos_kernel(r);
  // The quadrant, from k modulo 4 (k is a whole number far inside 2^53).
  const double q = k - 4.0 * std::floor(k * 0.25);
  switch (static_cast<int>(q)) {
    case 1:
      return {c, -s};
    case 2:
      return {-s, -c};
    case 3:
      return {-c, s};
    default:
      return {s, c};
  }
}

}  // namespace ostrel
