#include "render/rotation.h"

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>

#include "engine/numeric.h"

namespace ostrel {

namespace {

// ---------------------------------------------------------------------------
// The fast evaluation: double-double arithmetic.
//
// A double-double is an unevaluated sum hi + lo with |lo| <= half an ulp of hi.
// The building blocks are the error-free transformations (two_sum, two_prod
// through Veltkamp splitting, since the build forbids fused multiply-adds),
// which need nothing but IEEE double rounding to nearest; every operation
// below then has a relative error of a few units of 2^-106.

struct DD {
  double hi;
  double lo;
};

DD two_sum(double a, double b) {
  const double s = a + b;
  const double bb = s - a;
  return {s, (a - (s - bb)) + (b - bb)};
}

// Requires |a| >= |b| (or a == 0).
DD fast_two_sum(double a, double b) {
  const double s = a + b;
  return {s, b - (s - a)};
}

DD split(double a) {
  const double t = 134217729.0 * a;  // 2^27 + 1
  const double hi = t - (t - a);
  return {hi, a - hi};
}

DD two_prod(double a, double b) {
  const double p = a * b;
  const DD x = split(a);
  const DD y = split(b);
  return {p, ((x.hi * y.hi - p) + x.hi * y.lo + x.lo * y.hi) + x.lo * y.lo};
}

DD add(DD a, double b) {
  DD s = two_sum(a.hi, b);
  s.lo += a.lo;
  return fast_two_sum(s.hi, s.lo);
}

DD add(DD a, DD b) {
  DD s = two_sum(a.hi, b.hi);
  const DD t = two_sum(a.lo, b.lo);
  s.lo += t.hi;
  s = fast_two_sum(s.hi, s.lo);
  s.lo += t.lo;
  return fast_two_sum(s.hi, s.lo);
}

DD mul(DD a, DD b) {
  DD p = two_prod(a.hi, b.hi);
  p.lo += a.hi * b.lo + a.lo * b.hi;
  return fast_two_sum(p.hi, p.lo);
}

DD div(DD a, double d) {
  const double q1 = a.hi / d;
  const DD p = two_prod(q1, d);
  DD r = two_sum(a.hi, -p.hi);
  r.lo -= p.lo;
  r.lo += a.lo;
  const double q2 = (r.hi + r.lo) / d;
  return fast_two_sum(q1, q2);
}

// pi/2 in six pieces of at most 42 significant bits (252 bits in all), so
// that k times a piece is exact for every |k| < 2^11.
constexpr std::array<double, 6> kHalfPiPieces = {
    0x1.921fb54442800p+0,  0x1.4611a62633000p-42,  0x1.45c06e0e68000p-86,
    0x1.29024e088a000p-127, 0x1.9f31d0082e000p-169, 0x1.f531d89cd9000p-210,
};
constexpr double kTwoOverPi = 0x1.45f306dc9c883p-1;
// Below this the quadrant count k stays within +-2047, where the pieces'
// products are exact.
constexpr double kFastLimit = 3216.0;

// How far, relative to the result, the double-double value may lie from the
// exact one. The reduction leaves r with a relative error of about 2^-104
// (the pieces of pi/2 stop at 2^-252, far below what any double's distance
// to a multiple of pi/2, never under 2^-62, needs), and the kernels' 30
// operations add a few units of 2^-104 each, damped by the nesting (each
// level scales what is inside by z / (n (n + 1)) <= 0.31). 2^-90 leaves a
// margin of two to three orders of magnitude.
constexpr double kFastErrorBound = 0x1p-90;

// r = x - k pi/2 in double-double. x - k * piece0 is a two_sum (exact), and
// every later piece times k is exact, so only the additions round.
DD reduce(double x, double k) {
  DD r = two_sum(x, -k * kHalfPiPieces[0]);
  for (std::size_t i = 1; i < kHalfPiPieces.size(); ++i) r = add(r, -k * kHalfPiPieces[i]);
  return r;
}

// sin r = r (1 - z/(2*3) (1 - z/(4*5) (1 - ...))), z = r^2, |r| <= pi/4 + a
// little. Up to r^31: the next term, below 2^-130 relative, is left out.
DD sin_kernel(DD r) {
  const DD z = mul(r, r);
  DD p{1.0, 0.0};
  for (int n = 15; n >= 1; --n) {
    const DD t = div(mul(z, p), static_cast<double>((2 * n) * (2 * n + 1)));
    p = add(DD{1.0, 0.0}, DD{-t.hi, -t.lo});
  }
  return mul(r, p);
}

// cos r = 1 - z/(1*2) (1 - z/(3*4) (1 - ...)), up to r^30 (the next term is
// below 2^-127).
DD cos_kernel(DD r) {
  const DD z = mul(r, r);
  DD p{1.0, 0.0};
  for (int n = 15; n >= 1; --n) {
    const DD t = div(mul(z, p), static_cast<double>((2 * n - 1) * (2 * n)));
    p = add(DD{1.0, 0.0}, DD{-t.hi, -t.lo});
  }
  return p;
}

// True when every real number within kFastErrorBound (relative) of hi + lo
// rounds to hi; hi is already hi + lo rounded, as fast_two_sum leaves it. The
// gaps to the neighbouring doubles are exact differences, and so is half of
// each; the rounding boundaries lie half a gap away on either side.
bool settles(DD y) {
  const double a = std::fabs(y.hi);
  if (!(a > 0x1p-1000 && a < 0x1p+1000)) return false;
  const double lo = y.hi < 0.0 ? -y.lo : y.lo;
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(a);
  const double up = std::bit_cast<double>(bits + 1) - a;
  const double down = a - std::bit_cast<double>(bits - 1);
  const double bound = a * kFastErrorBound;
  return up * 0.5 - lo > bound && down * 0.5 + lo > bound;
}

// The results for a quadrant count k from sin r and cos r.
SinCos by_quadrant(std::int64_t k, double s, double c) {
  switch (k & 3) {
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

// The fast evaluation; false when it cannot vouch for the rounding.
bool fast_sin_cos(double x, SinCos& out) {
  if (!(std::fabs(x) < kFastLimit)) return false;
  const std::int32_t k = floor_i32(x * kTwoOverPi + 0.5);
  const DD r = reduce(x, static_cast<double>(k));
  const DD s = sin_kernel(r);
  const DD c = cos_kernel(r);
  if (!settles(s) || !settles(c)) return false;
  out = by_quadrant(k, s.hi, c.hi);
  return true;
}

// ---------------------------------------------------------------------------
// The precise evaluation: unsigned fixed point in 32-bit limbs, exact integer
// arithmetic with a proven error bound, at growing precision until the bound
// no longer straddles a rounding boundary (the sine and cosine of a non-zero
// double are transcendental, so some precision always settles it).

template <int N>
struct Fixed {
  // Little-endian limbs; the top one holds the integer part, the others
  // kFracBits bits of fraction.
  static constexpr int kFracBits = 32 * (N - 1);
  std::array<std::uint32_t, N> w{};

  static Fixed integer(std::uint32_t v) {
    Fixed f;
    f.w[N - 1] = v;
    return f;
  }
  // A count of units of the last place (2^-kFracBits).
  static Fixed ulps(std::uint64_t v) {
    Fixed f;
    f.w[0] = static_cast<std::uint32_t>(v);
    f.w[1] = static_cast<std::uint32_t>(v >> 32);
    return f;
  }
  bool is_zero() const {
    for (std::uint32_t limb : w) {
      if (limb != 0) return false;
    }
    return true;
  }
};

template <int N>
bool less(const Fixed<N>& a, const Fixed<N>& b) {
  for (int i = N - 1; i >= 0; --i) {
    if (a.w[i] != b.w[i]) return a.w[i] < b.w[i];
  }
  return false;
}

template <int N>
Fixed<N> operator+(const Fixed<N>& a, const Fixed<N>& b) {
  Fixed<N> r;
  std::uint64_t carry = 0;
  for (int i = 0; i < N; ++i) {
    const std::uint64_t s = std::uint64_t{a.w[i]} + b.w[i] + carry;
    r.w[i] = static_cast<std::uint32_t>(s);
    carry = s >> 32;
  }
  return r;
}

// a - b for a >= b.
template <int N>
Fixed<N> operator-(const Fixed<N>& a, const Fixed<N>& b) {
  Fixed<N> r;
  std::uint64_t borrow = 0;
  for (int i = 0; i < N; ++i) {
    const std::uint64_t d = std::uint64_t{a.w[i]} - b.w[i] - borrow;
    r.w[i] = static_cast<std::uint32_t>(d);
    borrow = (d >> 63) & 1;
  }
  return r;
}

// The product, truncated to kFracBits of fraction (at most one unit low).
template <int N>
Fixed<N> operator*(const Fixed<N>& a, const Fixed<N>& b) {
  std::array<std::uint32_t, 2 * N> p{};
  for (int i = 0; i < N; ++i) {
    std::uint64_t carry = 0;
    for (int j = 0; j < N; ++j) {
      const std::uint64_t t = std::uint64_t{a.w[i]} * b.w[j] + p[i + j] + carry;
      p[i + j] = static_cast<std::uint32_t>(t);
      carry = t >> 32;
    }
    p[i + N] = static_cast<std::uint32_t>(carry);
  }
  Fixed<N> r;
  for (int i = 0; i < N; ++i) r.w[i] = p[i + N - 1];
  return r;
}

template <int N>
Fixed<N> times(const Fixed<N>& a, std::uint32_t m) {
  Fixed<N> r;
  std::uint64_t carry = 0;
  for (int i = 0; i < N; ++i) {
    const std::uint64_t t = std::uint64_t{a.w[i]} * m + carry;
    r.w[i] = static_cast<std::uint32_t>(t);
    carry = t >> 32;
  }
  return r;
}

// The quotient, truncated (at most one unit low).
template <int N>
Fixed<N> divided(const Fixed<N>& a, std::uint32_t d) {
  Fixed<N> r;
  std::uint64_t rem = 0;
  for (int i = N - 1; i >= 0; --i) {
    const std::uint64_t cur = (rem << 32) | a.w[i];
    r.w[i] = static_cast<std::uint32_t>(cur / d);
    rem = cur % d;
  }
  return r;
}

// A non-negative finite double, truncated to the fixed point.
template <int N>
Fixed<N> from_double(double x) {
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(x);
  const int biased = static_cast<int>((bits >> 52) & 0x7ff);
  std::uint64_t mant = bits & ((std::uint64_t{1} << 52) - 1);
  if (biased != 0) mant |= std::uint64_t{1} << 52;
  // x = mant * 2^(e), e = biased - 1075 (denormals: -1074).
  const int e = (biased != 0 ? biased : 1) - 1075;
  int shift = e + Fixed<N>::kFracBits;  // bit position of mant's lowest bit
  Fixed<N> f;
  if (shift < 0) {
    if (-shift >= 64) return f;
    mant >>= -shift;
    shift = 0;
  }
  for (int b = 0; b < 64; ++b) {
    if (((mant >> b) & 1) == 0) continue;
    const int pos = shift + b;
    if (pos < 32 * N) f.w[pos / 32] |= std::uint32_t{1} << (pos % 32);
  }
  return f;
}

// The value rounded to the nearest double (ties to even), as a magnitude.
template <int N>
double round_to_double(const Fixed<N>& f) {
  int top = -1;
  for (int i = N - 1; i >= 0 && top < 0; --i) {
    if (f.w[i] != 0) top = 32 * i + (31 - std::countl_zero(f.w[i]));
  }
  if (top < 0) return 0.0;
  const auto bit = [&](int pos) { return pos >= 0 && ((f.w[pos / 32] >> (pos % 32)) & 1) != 0; };
  // The 53 bits from the top down, then what lies below them.
  std::uint64_t mant = 0;
  for (int b = 0; b < 53; ++b) mant = (mant << 1) | (bit(top - b) ? 1u : 0u);
  const int below = top - 53;  // highest position not in mant
  bool half = bit(below);
  bool rest = false;
  for (int pos = below - 1; pos >= 0 && !rest; --pos) rest = bit(pos);
  if (half && (rest || (mant & 1) != 0)) ++mant;
  return std::ldexp(static_cast<double>(mant), below + 1 - Fixed<N>::kFracBits);
}

// arctan(1 / m) = sum over j of (-1)^j / ((2j + 1) m^(2j + 1)). Each power is
// one truncating division of the last (error below 2 units), each term one
// more (below 3 units); the tail after the powers reach zero is below 2 units.
template <int N>
Fixed<N> arctan_inverse(std::uint32_t m) {
  Fixed<N> power = divided(Fixed<N>::integer(1), m);
  Fixed<N> plus, minus;
  for (std::uint32_t j = 0; !power.is_zero(); ++j) {
    const Fixed<N> term = divided(power, 2 * j + 1);
    if (j % 2 == 0) {
      plus = plus + term;
    } else {
      minus = minus + term;
    }
    power = divided(power, m * m);
  }
  return plus - minus;
}

// pi/2 = 2 (4 arctan(1/5) - arctan(1/239)) (Machin). With at most 3 units per
// term, 2 for the tail, and at most 7 * kFracBits / 32 terms in all, the
// error stays below 2^13 units for every precision used here.
template <int N>
Fixed<N> half_pi() {
  return times(times(arctan_inverse<N>(5), 4) - arctan_inverse<N>(239), 2);
}

struct Rounded {
  bool settled;
  double sin_r;  // the magnitudes of sin r and cos r, rounded
  double cos_r;
  std::uint64_t k;
};

// For |x| with x != 0: k and r = |x| - k pi/2 in [0, pi/2), sin r and cos r by
// their Taylor series, each rounded, and whether the error bound settles both.
template <int N>
Rounded precise(double ax) {
  const Fixed<N> x = from_double<N>(ax);
  const Fixed<N> p = half_pi<N>();
  auto k = static_cast<std::uint32_t>(floor_i32(ax * kTwoOverPi));  // ax < 2^31: no saturation
  Fixed<N> kp = times(p, k);
  while (k > 0 && less(x, kp)) {
    --k;
    kp = kp - p;
  }
  while (!less(x - kp, p)) {
    ++k;
    kp = kp + p;
  }
  const Fixed<N> r = x - kp;
  // r is off by k times the error of pi/2 (below 2^13 units) plus the
  // truncation of x (one unit). The series terms fall by z / ((2n)(2n+1)) <
  // 0.21 each, so each carries at most 4 units of its own truncations; with at
  // most kFracBits / 2 terms, and the error of r passed on with a factor below
  // e^(pi/2) < 5 (the sum of the terms' derivatives), 8 (k + 1) 2^13 + 2^16
  // units bound the whole.
  const std::uint64_t err = 8 * (std::uint64_t{k} + 1) * (std::uint64_t{1} << 13) + (std::uint64_t{1} << 16);
  const Fixed<N> e = Fixed<N>::ulps(err);
  const Fixed<N> z = r * r;

  Fixed<N> s_plus = r, s_minus;
  Fixed<N> term = r;
  for (std::uint32_t n = 1; !term.is_zero(); ++n) {
    term = divided(term * z, (2 * n) * (2 * n + 1));
    if (n % 2 == 1) {
      s_minus = s_minus + term;
    } else {
      s_plus = s_plus + term;
    }
  }
  Fixed<N> c_plus = Fixed<N>::integer(1), c_minus;
  term = Fixed<N>::integer(1);
  for (std::uint32_t n = 1; !term.is_zero(); ++n) {
    term = divided(term * z, (2 * n - 1) * (2 * n));
    if (n % 2 == 1) {
      c_minus = c_minus + term;
    } else {
      c_plus = c_plus + term;
    }
  }
  const Fixed<N> s = s_plus - s_minus;  // sin r >= 0 on [0, pi/2)
  const Fixed<N> c = c_plus - c_minus;  // cos r > 0 there
  const auto settled = [&](const Fixed<N>& y) {
    return !less(y, e) && round_to_double(y - e) == round_to_double(y + e);
  };
  return {settled(s) && settled(c), round_to_double(s), round_to_double(c), k};
}

SinCos precise_sin_cos(double x) {
  const double ax = std::fabs(x);
  Rounded r = precise<8>(ax);
  if (!r.settled) r = precise<16>(ax);
  if (!r.settled) r = precise<32>(ax);
  SinCos out = by_quadrant(static_cast<std::int64_t>(r.k & 3), r.sin_r, r.cos_r);
  if (x < 0.0) out.sin = -out.sin;
  return out;
}

// The arguments both evaluations share. Below 2^-27, x^3 / 6 and x^2 / 2 are
// less than a quarter of the gaps beside x and below 1, so sin x rounds to x
// (zero keeping its sign) and cos x to 1. Non-finite values and values beyond
// the quadrant count's 32 bits give NaN.
bool special(double x, SinCos& out) {
  if (std::fabs(x) < 0x1p-27) {
    out = {x, 1.0};
    return true;
  }
  if (!(std::fabs(x) < 0x1p+31)) {
    out = {std::nan(""), std::nan("")};
    return true;
  }
  return false;
}

}  // namespace

SinCos sin_cos(double radians) {
  SinCos out;
  if (special(radians, out) || fast_sin_cos(radians, out)) return out;
  return precise_sin_cos(radians);
}

namespace rotation_detail {

bool fast_path_settles(double radians) {
  SinCos out;
  return !special(radians, out) && fast_sin_cos(radians, out);
}

SinCos sin_cos_precise(double radians) {
  SinCos out;
  if (special(radians, out)) return out;
  return precise_sin_cos(radians);
}

}  // namespace rotation_detail

}  // namespace ostrel
