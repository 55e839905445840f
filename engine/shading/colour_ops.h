// Colour operations of the shading pass: the premultiplied working colour,
// its mixes across tile edges, the gap's cut, and finishing a pixel (straight
// colour, then the pixel's encoding), with the SSE2 twins that 8-bit and
// 16-bit pixels use. Every pixel that is not flat ends the same way: its
// tile's colour, perhaps mixed with one neighbour's (mix_two) or three
// (mix_four), then cut_finish; working<Pixel> reads a cell into the colour
// type whose twin that pixel type runs.
//
// Rules for everything under engine/shading/ that runs per pixel: it is
// included only by engine/shading/pass.cpp (and by the prepare-time proof
// of engine/shading/row_edges.cpp, which must measure as the pixels do;
// this file also by the benchmarks' bound, which must tell, mix and finish
// a pixel exactly as the module does), inside an anonymous namespace, so the callbacks
// instantiated there see every body and keep their inlining and tail
// calls; it allocates nothing, calls no host service and does no
// trigonometry; and the module is built with -ffp-contract=off, so every
// product and sum here is rounded on its own, in the order written. A twin
// must do the scalar operations lane by lane, in the same order: the pass
// draws the same bits whichever of the two runs (ostrel_module_diff proves a
// change keeps them).
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/pixel_traits.h"
#include "engine/shading.h"

namespace ostrel {

namespace {

// Working colour: premultiplied r, g, b and alpha in double.
struct Rgba {
  double r;
  double g;
  double b;
  double a;
};

inline Rgba widen(const CellColor& c) { return {c.r, c.g, c.b, c.a}; }

template <typename Pixel>
[[gnu::always_inline]] inline void encode(double a, double r, double g, double b, Pixel* out) {
  using T = PixelTraits<Pixel>;
  if (!(a > 0.0)) a = r = g = b = 0.0;
  out->alpha = T::encode(a);
  out->red = T::encode(r);
  out->green = T::encode(g);
  out->blue = T::encode(b);
}

// How a finish treats an alpha of exactly 1, by which no division changes a
// bit: it tests for it and skips the divisions, or divides every colour
// alike, without the test, where opaque colours and others follow each
// other too unevenly for the processor to foresee the test (divides_at).
enum class OpaqueAlpha { kSkipsDivision, kDivides };

// At or below this alpha (or NaN) a colour finishes as four zeros, before
// any division or test for an opaque alpha.
inline constexpr double kClearAlpha = 1e-12;

// Among the colours from c on that are not clear (kClearAlpha), taken in
// order, the pairs of neighbours and those of them whose alphas differ in
// being exactly 1: clear colours never reach the test. (At cell 2 an
// unturned Triangle's table holds empty subcells, which cover no pixel
// centre, between opaque ones; counted, they made a test card's pass
// divide, 6 to 8 % slower at 4K.)
struct OpaqueChanges {
  std::int64_t changes = 0;
  std::int64_t pairs = 0;
};

inline void add_opaque_changes(const CellColor* c, std::size_t n, OpaqueChanges& into) {
  int last = -1;  // the previous colour's: -1 none yet, else whether opaque
  for (std::size_t i = 0; i < n; ++i) {
    if (!(static_cast<double>(c[i].a) > kClearAlpha)) continue;
    const int opaque = c[i].a == 1.0f;
    if (last >= 0) {
      ++into.pairs;
      into.changes += opaque != last;
    }
    last = opaque;
  }
}

// Where this share of the pairs of neighbouring cells or more differ in
// whether their alpha is exactly 1 (add_opaque_changes), finishing their colours
// one after another divides every colour (OpaqueAlpha::kDivides) instead of
// testing for opaque ones. At 4K, unturned Square cells of 2 and 3 without a
// gap, on layers whose pixels are opaque but one in 9 to 500 at random, the
// shading's blend pixels dividing measured 19 to 38 % faster at shares of
// 0.17 to 0.46, alike at 0.085, and 7 to 12 % slower at 0.017 to 0.04 (and
// alike on a test card at 0.001 to 0.004).
inline constexpr double kDividingOpaqueChanges = 0.1;

inline bool divides_at(const OpaqueChanges& o) {
  return o.pairs > 0 &&
         static_cast<double>(o.changes) >= kDividingOpaqueChanges * static_cast<double>(o.pairs);
}

// The table rows divides_opaque reads, spread evenly over the window.
inline constexpr std::int32_t kOpaqueSampleRows = 16;

// Whether a shading pass divides every colour it finishes pixel by pixel
// (OpaqueAlpha::kDivides): read from a few whole table rows (divides_at).
// A table row holds a window row's cells one after another, and a cell's
// subcells (Triangle, Hex) side by side: along a pixel row, the tiles a
// pixel and the next one meet are mostly neighbours there. It changes no
// bit either way.
inline bool divides_opaque(const RenderPlan& p) {
  if (p.cells == nullptr || p.cols < 1 || p.rows < 1 || p.subcells < 1) return false;
  const std::int64_t row_entries = static_cast<std::int64_t>(p.cols) * p.subcells;
  const std::int32_t rows = p.rows < kOpaqueSampleRows ? p.rows : kOpaqueSampleRows;
  OpaqueChanges o;
  for (std::int32_t n = 0; n < rows; ++n) {
    const std::int64_t j = (2 * static_cast<std::int64_t>(n) + 1) * p.rows / (2 * rows);
    add_opaque_changes(p.cells + j * row_entries, static_cast<std::size_t>(row_entries), o);
  }
  return divides_at(o);
}

#if defined(__SSE2__)
// A working colour as two pairs of lanes, (a, r) and (g, b): the order of
// the channels in every pixel type, so the finished lanes are stored as they
// come. Every step on them is the scalar one lane by lane.
struct RgbaPairs {
  __m128d ar;
  __m128d gb;
};

inline RgbaPairs as_pairs(const Rgba& c) { return {_mm_set_pd(c.r, c.a), _mm_set_pd(c.b, c.g)}; }

inline RgbaPairs widen_pairs(const CellColor& c) {
  // The cell's r, g, b, a turned to a, r, g, b once, on the floats.
  const __m128i rgba = _mm_castps_si128(_mm_loadu_ps(&c.r));
  const __m128 argb = _mm_castsi128_ps(_mm_shuffle_epi32(rgba, _MM_SHUFFLE(2, 1, 0, 3)));
  return {_mm_cvtps_pd(argb), _mm_cvtps_pd(_mm_movehl_ps(argb, argb))};
}

// The constants of the finish, each in both lanes, kept whole in read-only
// data so that every use is an operand read from memory. GCC would build a
// constant pair from its scalar (a load and a shuffle) each time, so the
// finish reads them through a pointer it cannot see through: one address
// for them all.
struct alignas(16) PairConstants {
  double one[2];
  double half[2];
  double scale[2];  // the pixel's full scale
};

template <typename Pixel>
inline constexpr PairConstants kPairConstants{
    {1.0, 1.0}, {0.5, 0.5}, {PixelTraits<Pixel>::kScale, PixelTraits<Pixel>::kScale}};

template <typename Pixel>
[[gnu::always_inline]] inline const PairConstants* pair_constants() {
  const PairConstants* k = &kPairConstants<Pixel>;
#if defined(__GNUC__)
  asm("" : "+r"(k));
#endif
  return k;
}

// How a lane below 0 comes to encode as 0: clamped before the product, or
// left to the saturating packs of an 8-bit pixel. Without the clamp a value
// below 0 truncates to 0 (above -1 after the sum) or to a negative integer
// (INT_MIN when out of range, -inf and huge values), which packssdw keeps
// negative and packuswb then takes to 0: the bytes clamp01 gives.
enum class BelowZero { kClamped, kPackSaturates };

// Pixel::encode on the lanes of an 8-bit or 16-bit pixel: the clamp as
// min(v, 1) then, if `below` says so, max(., 0), which sends NaN to 1 and
// anything below 0 to 0 as clamp01 does (-0 comes out as +0, and both
// encode as 0); the product and the sum are separate instructions;
// cvttpd2dq truncates as the conversion to the channel type does, in
// [0.5, full scale + 0.5]. Returns the channels as 32-bit integers a, r, g,
// b.
template <typename Pixel, BelowZero below>
[[gnu::always_inline]] inline __m128i scaled_channels(const RgbaPairs& c) {
  const PairConstants* k = pair_constants<Pixel>();
  const auto channels = [&](__m128d v) {
    v = _mm_min_pd(v, _mm_load_pd(k->one));
    if constexpr (below == BelowZero::kClamped) v = _mm_max_pd(v, _mm_setzero_pd());
    return _mm_cvttpd_epi32(_mm_add_pd(_mm_mul_pd(v, _mm_load_pd(k->scale)), _mm_load_pd(k->half)));
  };
  return _mm_unpacklo_epi64(channels(c.ar), channels(c.gb));
}

[[gnu::always_inline]] inline void store_pairs(const RgbaPairs& c, PF_Pixel8* out) {
  const __m128i argb = scaled_channels<PF_Pixel8, BelowZero::kPackSaturates>(c);
  const __m128i words = _mm_packs_epi32(argb, argb);
  const auto packed = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(words, words)));
  std::memcpy(out, &packed, sizeof packed);
}

[[gnu::always_inline]] inline void store_pairs(const RgbaPairs& c, PF_Pixel16* out) {
  // Full scale, 32768, is past the signed saturation of packssdw: each
  // channel's low 16 bits are sign-extended first (32768 becomes -32768),
  // and the pack keeps them as they are.
  // The sign extension would turn a negative channel positive: this one is
  // clamped.
  const __m128i low =
      _mm_srai_epi32(_mm_slli_epi32(scaled_channels<PF_Pixel16, BelowZero::kClamped>(c), 16), 16);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packs_epi32(low, low));
}

// finish on pairs of lanes: the divisions as finish does them, then the
// pixel's encoding.
template <typename Pixel, OpaqueAlpha opaque = OpaqueAlpha::kSkipsDivision>
[[gnu::always_inline]] inline void finish(RgbaPairs c, Pixel* out) {
  const double a = _mm_cvtsd_f64(c.ar);
  // A tiny alpha, or NaN (whose quotients would be NaN and encode as four
  // zeros), gives four zeros.
  if (!(a > kClearAlpha)) {
    *out = Pixel{};
    return;
  }
  if (opaque == OpaqueAlpha::kDivides || a != 1.0) {
    const __m128d aa = _mm_unpacklo_pd(c.ar, c.ar);
    c.ar = _mm_div_pd(c.ar, _mm_move_sd(aa, _mm_set_sd(1.0)));  // a / 1 is a
    c.gb = _mm_div_pd(c.gb, aa);
  }
  store_pairs(c, out);
}

// Whether Pixel's tail runs on pairs of lanes: the 8-bit and 16-bit ones.
// Float pixels stay with Rgba: their tail is only the divisions and the
// conversions, and on Rgba the compiler sees that a float widened and
// narrowed again is the same float (an opaque cell's pixel is its floats,
// shuffled).
template <typename Pixel>
inline constexpr bool kPairedTail = !std::is_same_v<Pixel, PF_PixelFloat>;
#endif

// Straight colour from the premultiplied working colour, then the pixel; an
// 8-bit or 16-bit pixel's on pairs of lanes.
template <typename Pixel, OpaqueAlpha opaque = OpaqueAlpha::kSkipsDivision>
[[gnu::always_inline]] inline void finish(Rgba c, Pixel* out) {
#if defined(__SSE2__)
  if constexpr (kPairedTail<Pixel>) {
    finish<Pixel, opaque>(as_pairs(c), out);
    return;
  }
#endif
  if (c.a <= kClearAlpha) {
    c = {0.0, 0.0, 0.0, 0.0};
  } else if (opaque == OpaqueAlpha::kDivides || c.a != 1.0) {  // dividing by exactly 1 changes nothing
    c.r /= c.a;
    c.g /= c.a;
    c.b /= c.a;
  }
  encode(c.a, c.r, c.g, c.b, out);
}

// A cell's colour as the working colour of Pixel's tail: in pairs of lanes
// where that tail runs on them, else Rgba.
template <typename Pixel>
[[gnu::always_inline]] inline auto working(const CellColor& c) {
#if defined(__SSE2__)
  if constexpr (kPairedTail<Pixel>) {
    return widen_pairs(c);
  } else {
    return widen(c);
  }
#else
  return widen(c);
#endif
}

// A working colour in Rgba as the working colour of Pixel's tail.
template <typename Pixel>
[[gnu::always_inline]] inline auto as_working(const Rgba& c) {
#if defined(__SSE2__)
  if constexpr (kPairedTail<Pixel>) {
    return as_pairs(c);
  } else {
    return c;
  }
#else
  return c;
#endif
}

// Weight of the own tile along one edge family of a Square or Diamond tile.
inline double blend_weight(double dist) { return dist < 0.5 ? dist + 0.5 : 1.0; }

// The part of a pixel that the gap cuts away at edge distance `edge_dist`:
// 0 keeps the pixel whole.
inline double gap_cut(const RenderPlan& p, double edge_dist) {
  if (!(p.half_gap > 0.0)) return 0.0;
  if (p.antialias != 0) {
    const double g = (p.half_gap + 0.5) - edge_dist;
    return g <= 0.0 ? 0.0 : (g < 1.0 ? g : 1.0);
  }
  return edge_dist <= p.half_gap ? 1.0 : 0.0;
}

// first x k_first + second x k_second, channel by channel, summed in that
// order: callers differ in which tile they put first, and each keeps its own.
[[gnu::always_inline]] inline Rgba mix_two(const Rgba& first, double k_first, const Rgba& second,
                                           double k_second) {
  return {first.r * k_first + second.r * k_second, first.g * k_first + second.g * k_second,
          first.b * k_first + second.b * k_second, first.a * k_first + second.a * k_second};
}

// The colour times the part of the pixel that the gap keeps.
[[gnu::always_inline]] inline Rgba kept(const Rgba& c, double keep) {
  return {c.r * keep, c.g * keep, c.b * keep, c.a * keep};
}

#if defined(__SSE2__)
// mix_two and kept in pairs of lanes.
[[gnu::always_inline]] inline RgbaPairs mix_two(const RgbaPairs& first, double k_first,
                                                const RgbaPairs& second, double k_second) {
  const __m128d kf = _mm_set1_pd(k_first);
  const __m128d ks = _mm_set1_pd(k_second);
  return {_mm_add_pd(_mm_mul_pd(first.ar, kf), _mm_mul_pd(second.ar, ks)),
          _mm_add_pd(_mm_mul_pd(first.gb, kf), _mm_mul_pd(second.gb, ks))};
}

[[gnu::always_inline]] inline RgbaPairs kept(const RgbaPairs& c, double keep) {
  const __m128d part = _mm_set1_pd(keep);
  return {_mm_mul_pd(c.ar, part), _mm_mul_pd(c.gb, part)};
}
#endif

// The end of every pixel that is not flat: its colour (Rgba, or RgbaPairs
// for an 8-bit or 16-bit pixel) times `keep` when `cut`, then finished. A keep of 1
// changes no bit, so a caller may also cut unconditionally.
template <OpaqueAlpha opaque = OpaqueAlpha::kSkipsDivision, typename Colour, typename Pixel>
[[gnu::always_inline]] inline void cut_finish(Colour c, bool cut, double keep, Pixel* out) {
  if (cut) c = kept(c, keep);
  finish<Pixel, opaque>(c, out);
}

// The weight of the one neighbour that a Square or Diamond pixel blends with
// when one edge family keeps full weight: ns's (1 - wa) x wb along s, else
// nt's (1 - wb) x wa.
inline double one_neighbour_weight(bool along_s, double wa, double wb) {
  return along_s ? (1.0 - wa) * wb : (1.0 - wb) * wa;
}

// The four-tile mix of a Square or Diamond pixel whose own tile keeps wa
// along s and wb along t: ns x (1 - wa) x wb + own x wa x wb +
// nt x (1 - wb) x wa + nst x (1 - wa) x (1 - wb), summed in that order.
inline Rgba mix_four(const Rgba& ns, const Rgba& own, const Rgba& nt, const Rgba& nst, double wa, double wb) {
  const double k_own = wa * wb;
  const double k_ns = (1.0 - wa) * wb;
  const double k_nt = (1.0 - wb) * wa;
  const double k_nst = (1.0 - wa) * (1.0 - wb);
  const auto mix = [&](double Rgba::*ch) {
    return ns.*ch * k_ns + own.*ch * k_own + nt.*ch * k_nt + nst.*ch * k_nst;
  };
  return {mix(&Rgba::r), mix(&Rgba::g), mix(&Rgba::b), mix(&Rgba::a)};
}

#if defined(__SSE2__)
// mix_four in pairs of lanes.
inline RgbaPairs mix_four(const RgbaPairs& ns, const RgbaPairs& own, const RgbaPairs& nt,
                          const RgbaPairs& nst, double wa, double wb) {
  const __m128d k_own = _mm_set1_pd(wa * wb);
  const __m128d k_ns = _mm_set1_pd((1.0 - wa) * wb);
  const __m128d k_nt = _mm_set1_pd((1.0 - wb) * wa);
  const __m128d k_nst = _mm_set1_pd((1.0 - wa) * (1.0 - wb));
  const auto mix = [&](__m128d RgbaPairs::*ch) {
    const __m128d two = _mm_add_pd(_mm_mul_pd(ns.*ch, k_ns), _mm_mul_pd(own.*ch, k_own));
    return _mm_add_pd(_mm_add_pd(two, _mm_mul_pd(nt.*ch, k_nt)), _mm_mul_pd(nst.*ch, k_nst));
  };
  return {mix(&RgbaPairs::ar), mix(&RgbaPairs::gb)};
}
#endif

}  // namespace

}  // namespace ostrel
