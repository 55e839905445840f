// Per-depth pixel rules, written once: how a channel decodes to a double and
// how a double encodes back. The primary template is left undefined so that an
// unsupported pixel type fails to build.
#pragma once

#include <cstdint>

#include "host/effect_api_support.h"

namespace ostrel {

template <typename Pixel>
struct PixelTraits;

// clamp01 with NaN going to 1: never undefined when truncated afterwards.
inline double clamp01(double v) noexcept { return v < 0.0 ? 0.0 : (v < 1.0 ? v : 1.0); }

namespace detail {
// c / 255.0 for every 8-bit value, divided once at compile time with the same
// rounding as at run time: decoding then costs a load instead of a division.
struct Decode8Table {
  double value[256];
};
inline constexpr Decode8Table kDecode8 = [] {
  Decode8Table t{};
  for (int c = 0; c < 256; ++c) t.value[c] = c / 255.0;
  return t;
}();
}  // namespace detail

template <>
struct PixelTraits<PF_Pixel8> {
  using Channel = A_u_char;
  static constexpr PF_PixelFormat format = PF_PixelFormat_ARGB32;
  static constexpr double kScale = 255.0;  // full scale
  static double decode(Channel c) noexcept { return detail::kDecode8.value[c]; }
  static Channel encode(double v) noexcept { return static_cast<Channel>(clamp01(v) * kScale + 0.5); }
};

template <>
struct PixelTraits<PF_Pixel16> {
  using Channel = A_u_short;
  static constexpr PF_PixelFormat format = PF_PixelFormat_ARGB64;
  // Full scale is 32768; multiplying by 2^-15 is exact.
  static double decode(Channel c) noexcept { return c * 0.000030517578125; }
  static constexpr double kScale = PF_MAX_CHAN16;
  static Channel encode(double v) noexcept { return static_cast<Channel>(clamp01(v) * kScale + 0.5); }
};

template <>
struct PixelTraits<PF_PixelFloat> {
  using Channel = PF_FpShort;
  static constexpr PF_PixelFormat format = PF_PixelFormat_ARGB128;
  static double decode(Channel c) noexcept { return c; }
  // Float output is neither clamped nor offset.
  static Channel encode(double v) noexcept { return static_cast<Channel>(v); }
};

// A decoded pixel: straight colour, nothing clamped.
struct Sample {
  double a;
  double r;
  double g;
  double b;
};

template <typename Pixel>
inline Sample decode_pixel(const Pixel& p) noexcept {
  using T = PixelTraits<Pixel>;
  return {T::decode(p.alpha), T::decode(p.red), T::decode(p.green), T::decode(p.blue)};
}

// The pixel (X, Y) of a world, the byte offset computed in 64-bit arithmetic.
template <typename Pixel>
inline const Pixel* world_pixel(const PF_EffectWorld& w, std::int64_t X, std::int64_t Y) noexcept {
  const unsigned char* base = api::world_bytes(w);
  return reinterpret_cast<const Pixel*>(base + Y * static_cast<std::int64_t>(w.rowbytes) +
                                        X * static_cast<std::int64_t>(sizeof(Pixel)));
}

// The source sample at output-buffer pixel (x, y): empty (all zero) wherever
// the plan's source may not be read.
template <typename Pixel, typename Plan>
inline Sample source_sample(const Plan& p, std::int64_t x, std::int64_t y) noexcept {
  const std::int64_t X = x - p.src_offset_x;
  const std::int64_t Y = y - p.src_offset_y;
  if (p.src_world == nullptr || X < 0 || X >= p.src_width || Y < 0 || Y >= p.src_height) {
    return {0, 0, 0, 0};
  }
  return decode_pixel(*world_pixel<Pixel>(*p.src_world, X, Y));
}

}  // namespace ostrel
