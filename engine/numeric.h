// Float-to-integer conversions of the tile engine.
//
// Every floor and ceil that becomes a cell number or a pixel coordinate goes
// through these helpers, so that no parameter value (huge, infinite or NaN)
// can make a conversion undefined. Values beyond the signed 32-bit range
// saturate to its ends; NaN goes to the lowest value. Callers that must not
// work with a saturated value ask `fits_i32` first.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace ostrel {

inline constexpr double kI32Min = -2147483648.0;
inline constexpr double kI32Max = 2147483647.0;

// True when x, already a whole number, is representable as int32_t.
inline bool fits_i32(double x) noexcept { return x >= kI32Min && x <= kI32Max; }

// Converts a whole number in double to int32_t, saturating; NaN gives INT32_MIN.
inline std::int32_t saturate_i32(double whole) noexcept {
  if (whole >= kI32Min && whole <= kI32Max) return static_cast<std::int32_t>(whole);
  return whole > 0.0 ? std::numeric_limits<std::int32_t>::max()
                     : std::numeric_limits<std::int32_t>::min();
}

// floor towards minus infinity, as a signed 32-bit integer. It runs for every
// pixel: inside the 32-bit range it truncates and steps down for a negative
// fraction, which is floor exactly, without the library call or the double
// rounding sequence; only other values take the saturating path.
[[gnu::always_inline]] inline std::int32_t floor_i32(double x) noexcept {
  if (x >= kI32Min && x < kI32Max + 1.0) [[likely]] {
    const auto t = static_cast<std::int64_t>(x);
    return static_cast<std::int32_t>(x < static_cast<double>(t) ? t - 1 : t);
  }
  return saturate_i32(std::floor(x));
}

// floor of a value that the caller expects in [0, 2^31), where it is the
// truncation; anything else takes floor_i32.
inline std::int32_t floor_nonneg_i32(double x) noexcept {
  if (x >= 0.0 && x < kI32Max + 1.0) [[likely]] return static_cast<std::int32_t>(x);
  return floor_i32(x);
}

// floor(v x 2^bits) as a signed 64-bit integer, into `out`, for |v| < 2^30
// and 0 <= bits <= 32, where it stays below 2^62 in size (two such values add
// without overflow). False, leaving `out` alone, for anything else and NaN.
inline bool fixed_floor_i64(double v, int bits, std::int64_t& out) noexcept {
  if (!(std::fabs(v) < 0x1p30) || bits < 0 || bits > 32) return false;
  out = static_cast<std::int64_t>(std::floor(std::ldexp(v, bits)));
  return true;
}

// ceil towards plus infinity, as a signed 32-bit integer.
inline std::int32_t ceil_i32(double x) noexcept { return saturate_i32(std::ceil(x)); }

// trunc towards zero, as a signed 32-bit integer.
inline std::int32_t trunc_i32(double x) noexcept { return saturate_i32(std::trunc(x)); }

// Cell-number step that wraps instead of overflowing. Wherever a cell table
// exists the numbers lie far inside the 32-bit range; this only keeps the
// arithmetic on saturated inputs defined.
inline std::int32_t wrap_add(std::int32_t a, std::int32_t b) noexcept {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

}  // namespace ostrel
