// The rotation's sine and cosine against GNU MPFR's correctly rounded values.
//
// The default run checks every whole degree and every 1/64 degree within
// +-3600 degrees, every 16.16 value within 1000 units of each multiple of 15
// degrees within +-3600 degrees, and a few hundred thousand random 16.16
// values. OSTREL_ROTATION_FULL=1 widens it to every multiple of 15 degrees of
// the whole 16.16 range and ten million random values, and prints the
// arguments whose exact values lie closest to a rounding boundary.
#include "render/rotation.h"

#include <gtest/gtest.h>
#include <mpfr.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <vector>

#include "render/render_plan.h"

namespace ostrel {
namespace {

constexpr std::int32_t kOneDegree = 65536;

bool full_run() {
  const char* v = std::getenv("OSTREL_ROTATION_FULL");
  return v != nullptr && *v != '\0' && *v != '0';
}

// MPFR's sine and cosine of the double x, rounded to nearest double.
class Reference {
 public:
  Reference() {
    mpfr_init2(x_, 53);
    mpfr_init2(s_, 53);
    mpfr_init2(c_, 53);
    mpfr_init2(wx_, 53);
    mpfr_init2(ws_, 256);
    mpfr_init2(wr_, 256);
  }
  ~Reference() {
    mpfr_clears(x_, s_, c_, wx_, ws_, wr_, static_cast<mpfr_ptr>(nullptr));
  }
  Reference(const Reference&) = delete;
  Reference& operator=(const Reference&) = delete;

  SinCos operator()(double x) {
    mpfr_set_d(x_, x, MPFR_RNDN);  // exact: both are 53 bits
    mpfr_sin_cos(s_, c_, x_, MPFR_RNDN);
    return {mpfr_get_d(s_, MPFR_RNDN), mpfr_get_d(c_, MPFR_RNDN)};
  }

  // How close sin x (or cos x) lies to a rounding boundary: the distance from
  // the exact value to the nearest midpoint between two doubles, in units in
  // the last place of the rounded result (0.5 would be on a double).
  double boundary_distance(double x, bool cosine) {
    mpfr_set_d(wx_, x, MPFR_RNDN);
    if (cosine) {
      mpfr_cos(ws_, wx_, MPFR_RNDN);
    } else {
      mpfr_sin(ws_, wx_, MPFR_RNDN);
    }
    const double rounded = mpfr_get_d(ws_, MPFR_RNDN);
    const double ulp = std::nextafter(std::fabs(rounded), INFINITY) - std::fabs(rounded);
    mpfr_sub_d(wr_, ws_, rounded, MPFR_RNDN);  // exact at 256 bits
    mpfr_abs(wr_, wr_, MPFR_RNDN);
    mpfr_div_d(wr_, wr_, ulp, MPFR_RNDN);
    return 0.5 - mpfr_get_d(wr_, MPFR_RNDN);
  }

 private:
  mpfr_t x_, s_, c_, wx_, ws_, wr_;
};

// Checks sin_cos for each 16.16 value against the reference and counts.
struct Checker {
  Reference ref;
  std::int64_t checked = 0;
  std::int64_t differing = 0;

  void check(std::int32_t fixed) {
    const double theta = rotation_radians(fixed);
    const SinCos got = sin_cos(theta);
    const SinCos want = ref(theta);
    ++checked;
    if (got.sin != want.sin || got.cos != want.cos) {
      if (++differing <= 10) {
        ADD_FAILURE() << "16.16 angle " << fixed << " (" << fixed / 65536.0 << " degrees): sin " << got.sin
                      << " cos " << got.cos << ", correctly rounded " << want.sin << " " << want.cos;
      }
    }
  }
};

// The 16.16 angles met whose sine or cosine lies closest to a rounding
// boundary (the distance, in units in the last place, beside each), from a
// full run; whichever evaluation settles them must round them right.
struct HardAngle {
  std::int32_t fixed;
  double distance;
};
constexpr HardAngle kHardest[] = {
    {-1111607028, 4.66e-08}, {1502607334, 8.9e-08},   {1224108270, 1.32e-07}, {485917156, 1.51e-07},
    {1220240068, 3.55e-07},  {-2110003468, 3.56e-07}, {-1838204617, 5.81e-07}, {-871699209, 6.8e-07},
    {630525829, 7.32e-07},   {451872756, 1.02e-06},   {-2010879245, 1.05e-06}, {979810374, 1.05e-06},
};

TEST(Rotation, ZeroAndSpecialArguments) {
  EXPECT_EQ(sin_cos(0.0).sin, 0.0);
  EXPECT_FALSE(std::signbit(sin_cos(0.0).sin));
  EXPECT_EQ(sin_cos(0.0).cos, 1.0);
  EXPECT_TRUE(std::signbit(sin_cos(-0.0).sin));
  EXPECT_EQ(sin_cos(-0.0).cos, 1.0);
  for (double bad : {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                     std::numeric_limits<double>::quiet_NaN()}) {
    EXPECT_TRUE(std::isnan(sin_cos(bad).sin));
    EXPECT_TRUE(std::isnan(sin_cos(bad).cos));
  }
}

// Angles people type, through the render plan, where the previous
// evaluation was one unit off in sin 120, cos 300, cos 315, sin -135,
// cos 420 and sin -240.
TEST(Rotation, PlanHoldsTheCorrectlyRoundedValuesOfTypedAngles) {
  Reference ref;
  for (double degrees : {0.0, 45.0, -45.0, 60.0, -60.0, 90.0, -90.0, 120.0, -120.0, 135.0, -135.0, 180.0, 240.0,
                         -240.0, 270.0, 300.0, 315.0, 420.0, 720.0, 0.5, 17.5, -33.25, 359.984375, 1234.5625}) {
    PlanInputs in{};
    in.geometry = 1;
    in.anchor = 1;
    in.rotation = static_cast<std::int32_t>(degrees * kOneDegree);
    in.cell_size = 10;
    in.scale_u = 100;
    in.scale_v = 100;
    in.sample = 1;
    in.downsample_num = 1;
    in.downsample_den = 1;
    RenderPlan plan{};
    ASSERT_EQ(build_render_plan(in, plan), PF_Err_NONE);
    const SinCos want = ref(rotation_radians(in.rotation));
    EXPECT_EQ(plan.cos_rot, want.cos) << degrees;
    EXPECT_EQ(plan.sin_rot, want.sin) << degrees;
  }
  // Spelled out, so that the reference itself is checked: cos 300 degrees
  // (theta slightly below 5 pi / 3) is just above one half.
  EXPECT_EQ(sin_cos(rotation_radians(300 * kOneDegree)).cos, 0x1.0000000000001p-1);
}

TEST(Rotation, WholeAndSixtyFourthDegreesAndTheNeighbourhoodOfMultiplesOf15) {
  Checker c;
  for (std::int32_t f = -3600 * kOneDegree; f <= 3600 * kOneDegree; f += kOneDegree / 64) c.check(f);
  const std::int32_t limit = full_run() ? 32767 : 3600;
  for (std::int32_t d = -limit / 15 * 15; d <= limit; d += 15) {
    const std::int64_t centre = std::int64_t{d} * kOneDegree;
    for (std::int64_t f = centre - 1000; f <= centre + 1000; ++f) {
      if (f >= INT32_MIN && f <= INT32_MAX && f % (kOneDegree / 64) != 0) c.check(static_cast<std::int32_t>(f));
    }
  }
  std::printf("rotation: %lld angles checked, %lld differing\n", static_cast<long long>(c.checked),
              static_cast<long long>(c.differing));
  EXPECT_EQ(c.differing, 0);
}

TEST(Rotation, RandomAnglesOverTheWholeRange) {
  Checker c;
  std::mt19937_64 rng(15);
  std::uniform_int_distribution<std::int32_t> fixed(INT32_MIN, INT32_MAX);
  const std::int64_t count = full_run() ? 10'000'000 : 300'000;
  for (std::int64_t n = 0; n < count; ++n) c.check(fixed(rng));
  std::printf("rotation: %lld random angles checked, %lld differing\n", static_cast<long long>(c.checked),
              static_cast<long long>(c.differing));
  EXPECT_EQ(c.differing, 0);
}

// The exact evaluation that takes over when the fast one cannot vouch for the
// rounding, on its own: the hardest angles and random ones.
TEST(Rotation, PreciseEvaluationIsCorrectlyRoundedOnItsOwn) {
  Reference ref;
  std::vector<double> thetas;
  for (const HardAngle& h : kHardest) thetas.push_back(rotation_radians(h.fixed));
  std::mt19937_64 rng(16);
  std::uniform_int_distribution<std::int32_t> fixed(INT32_MIN, INT32_MAX);
  for (int n = 0; n < 3000; ++n) thetas.push_back(rotation_radians(fixed(rng)));
  // Arguments the 16.16 angles never produce, down to the smallest and up
  // to where the quadrant count leaves 32 bits.
  for (double x : {0x1p-1074, 1e-300, 1e-20, 0x1.921fb54442d18p+0, 3216.0, 1e6, 0x1.fffffffffffffp+30}) {
    thetas.push_back(x);
    thetas.push_back(-x);
  }
  for (double theta : thetas) {
    const SinCos got = rotation_detail::sin_cos_precise(theta);
    const SinCos want = ref(theta);
    EXPECT_EQ(got.sin, want.sin) << theta;
    EXPECT_EQ(got.cos, want.cos) << theta;
  }
}

TEST(Rotation, HardestAnglesMet) {
  Reference ref;
  for (const HardAngle& h : kHardest) {
    const double theta = rotation_radians(h.fixed);
    const SinCos want = ref(theta);
    EXPECT_EQ(sin_cos(theta).sin, want.sin) << h.fixed;
    EXPECT_EQ(sin_cos(theta).cos, want.cos) << h.fixed;
    const double d = std::min(ref.boundary_distance(theta, false), ref.boundary_distance(theta, true));
    EXPECT_LT(d, h.distance * 1.01) << h.fixed;  // still as hard as recorded
  }
  if (!full_run()) return;
  // List the closest calls of a random search and of the multiples of 1/64
  // degree, for the table above.
  struct Found {
    std::int32_t fixed;
    double distance;
  };
  std::vector<Found> found;
  int slow = 0;
  std::mt19937_64 rng(17);
  std::uniform_int_distribution<std::int32_t> fixed(INT32_MIN, INT32_MAX);
  for (int n = 0; n < 2'000'000; ++n) {
    const std::int32_t f = fixed(rng);
    const double theta = rotation_radians(f);
    if (!rotation_detail::fast_path_settles(theta)) ++slow;
    const double d = std::min(ref.boundary_distance(theta, false), ref.boundary_distance(theta, true));
    found.push_back({f, d});
    if (found.size() > 64) {
      std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.distance < b.distance; });
      found.resize(16);
    }
  }
  std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.distance < b.distance; });
  found.resize(16);
  std::printf("rotation: %d of 2000000 random angles needed the precise evaluation; closest to a boundary:\n",
              slow);
  for (const Found& f : found) std::printf("    {%d, %.3g},\n", f.fixed, f.distance);
}

}  // namespace
}  // namespace ostrel
