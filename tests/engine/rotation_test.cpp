#include "render/rotation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>

namespace ostrel {
namespace {

// Distance in units of the last place between two doubles of the same sign region.
std::int64_t ulps(double a, double b) {
  if (a == b) return 0;
  const double scale = std::max(std::fabs(a), std::fabs(b));
  const double ulp = std::nextafter(scale, INFINITY) - scale;
  return static_cast<std::int64_t>(std::ceil(std::fabs(a - b) / ulp));
}

TEST(Rotation, ZeroIsExact) {
  const SinCos z = sin_cos(0.0);
  EXPECT_EQ(z.sin, 0.0);
  EXPECT_EQ(z.cos, 1.0);
}

// Every angle a 16.16 degree parameter can hold lies within +-32768 degrees;
// the results stay within one unit in the last place of the C library's
// (which may itself be off by one), or within 1e-16 near zero crossings.
TEST(Rotation, AgreesWithTheLibraryAcrossTheParameterRange) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<std::int32_t> fixed(INT32_MIN, INT32_MAX);
  for (int n = 0; n < 200000; ++n) {
    // Whole multiples of 22.5 degrees first, then random values.
    const std::int32_t f = n < 2000 ? (n - 1000) * (45 * 65536 / 2) : fixed(rng);
    const double theta = f / 65536.0 * 0.017453292519943295;
    const SinCos sc = sin_cos(theta);
    const double s = std::sin(theta);
    const double c = std::cos(theta);
    if (std::fabs(s) > 1e-3) {
      EXPECT_LE(ulps(sc.sin, s), 2) << f;
    } else {
      EXPECT_NEAR(sc.sin, s, 1e-16) << f;
    }
    if (std::fabs(c) > 1e-3) {
      EXPECT_LE(ulps(sc.cos, c), 2) << f;
    } else {
      EXPECT_NEAR(sc.cos, c, 1e-16) << f;
    }
  }
}

}  // namespace
}  // namespace ostrel
