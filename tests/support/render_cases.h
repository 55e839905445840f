// Randomly drawn render cases for the reliability tests and the module
// comparison tool (bench/module_diff.cpp): parameter values, frame,
// downsampling, region, flow and a source layer, all from one seed.
//
// draw_case below is the reliability tests' mix; the comparison tool draws its
// own mix from the same pieces. Value ranges come from the definitions the
// module declared (read back from the effect's ParamStore), never from
// constants of our own, so the draws follow the module if its ranges change.
// Within those ranges the draws lean towards what breaks things: the ends of
// each range, small cells (so that real mosaics with many tiles happen on small
// layers), rotations far beyond one turn and centres far outside the layer.
//
// The generator is a splitmix64 sequence with our own conversions to ranges,
// so a case number gives the same case on every platform and standard library.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <type_traits>

#include "host/params.h"
#include "refhost/params.h"
#include "refhost/world.h"

namespace ostrel::test {

class Rng {
 public:
  explicit Rng(std::uint64_t seed) : state_(seed) {}

  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // [0, 1)
  double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
  bool chance(double p) { return unit() < p; }
  // lo .. hi, both included.
  std::int64_t between(std::int64_t lo, std::int64_t hi) {
    return lo + static_cast<std::int64_t>(next() % static_cast<std::uint64_t>(hi - lo + 1));
  }
  double uniform(double lo, double hi) { return lo + (hi - lo) * unit(); }
  // Evenly spread over the magnitudes between lo > 0 and hi.
  double log_uniform(double lo, double hi) { return lo * std::exp(std::log(hi / lo) * unit()); }

 private:
  std::uint64_t state_;
};

// How the source layer's pixels are chosen.
enum class SourceStyle {
  Mixed,        // visible pixels of varied alpha, some fully transparent ones
  Opaque,       // every pixel at full alpha
  Sparse,       // mostly fully transparent
  Transparent,  // alpha 0 everywhere
  Blocks,       // flat rectangles of one colour each
};

inline const char* to_string(SourceStyle s) {
  switch (s) {
    case SourceStyle::Mixed: return "mixed";
    case SourceStyle::Opaque: return "opaque";
    case SourceStyle::Sparse: return "sparse";
    case SourceStyle::Transparent: return "transparent";
    case SourceStyle::Blocks: return "blocks";
  }
  return "?";
}

struct RenderCase {
  std::uint64_t number = 0;
  refhost::Depth depth = refhost::Depth::k8;
  bool legacy = false;
  int threads = 1;
  refhost::Frame frame;     // full-resolution size and downsampling
  refhost::Size layer{};    // the downsampled layer's size
  PF_LRect region{};        // in downsampled layer pixels
  SourceStyle style = SourceStyle::Mixed;
  std::uint64_t source_seed = 0;

  A_long geometry = 1;
  A_long anchor = 1;
  A_long sample = 1;
  bool center_default = false;  // left unset: the host places the declared default
  PF_Fixed center_x = 0;
  PF_Fixed center_y = 0;
  PF_Fixed rotation = 0;
  double cell = 0;
  double scale_u = 0;
  double scale_v = 0;
  double gap = 0;
  bool antialias = false;
};

// The geometry names and the like, as the module declared them.
inline std::string choice_name(const refhost::ParamStore& p, PF_ParamIndex index, A_long value) {
  const auto names = p.choices(index);
  return value >= 1 && static_cast<std::size_t>(value) <= names.size() ? names[static_cast<std::size_t>(value - 1)]
                                                                         : std::to_string(value);
}

inline std::string rect_text(const PF_LRect& r) {
  return "(" + std::to_string(r.left) + ", " + std::to_string(r.top) + ", " + std::to_string(r.right) + ", " +
         std::to_string(r.bottom) + ")";
}

// Everything needed to write the case down as a fixed test.
inline std::string describe(const RenderCase& c, const refhost::ParamStore& p) {
  char centre[80] = "default";
  if (!c.center_default) {
    std::snprintf(centre, sizeof centre, "(%.17g, %.17g) px", c.center_x / 65536.0, c.center_y / 65536.0);
  }
  char text[1000];
  std::snprintf(text, sizeof text,
                "case %llu: %s %s, threads %d, layer %dx%d at %d/%u x %d/%u (%dx%d), region %s, source %s "
                "seed 0x%llx; %s, anchor %s, centre %s, rotation %.17g deg, cell %.17g, scale %.17g %% x %.17g %%, "
                "%s, gap %.17g, antialias %s",
                static_cast<unsigned long long>(c.number),
                c.depth == refhost::Depth::k8 ? "8-bit" : c.depth == refhost::Depth::k16 ? "16-bit" : "float",
                c.legacy ? "legacy" : "smart", c.threads, c.frame.width, c.frame.height, c.frame.downsample_x.num,
                c.frame.downsample_x.den, c.frame.downsample_y.num, c.frame.downsample_y.den, c.layer.width,
                c.layer.height, rect_text(c.region).c_str(), to_string(c.style),
                static_cast<unsigned long long>(c.source_seed), choice_name(p, kParamGeometry, c.geometry).c_str(),
                choice_name(p, kParamAnchor, c.anchor).c_str(), centre, c.rotation / 65536.0, c.cell, c.scale_u,
                c.scale_v, choice_name(p, kParamSample, c.sample).c_str(), c.gap, c.antialias ? "on" : "off");
  return text;
}

// --- Parameter values within the declared ranges -------------------------------

inline A_long draw_popup(Rng& rng, const PF_ParamDef& def) { return static_cast<A_long>(rng.between(1, def.u.pd.num_choices)); }

// Cell size: mostly small cells (up to 16 times the smallest), else anything,
// and now and then either end of the range exactly.
inline double draw_cell_size(Rng& rng, const PF_FloatSliderDef& d) {
  const double lo = d.valid_min;
  const double hi = d.valid_max;
  const double u = rng.unit();
  if (u < 0.10) return lo;
  if (u < 0.14) return hi;
  if (u < 0.70) return rng.log_uniform(lo, std::min(hi, lo * 16));
  return rng.log_uniform(lo, hi);
}

// A percentage: either end, the default, or spread over the magnitudes.
inline double draw_scale(Rng& rng, const PF_FloatSliderDef& d) {
  const double u = rng.unit();
  if (u < 0.08) return d.valid_min;
  if (u < 0.16) return d.valid_max;
  if (u < 0.30) return d.dephault;
  return rng.log_uniform(d.valid_min, d.valid_max);
}

// Gap width: none in a good share of the cases (the exact checks need it),
// then narrow gaps, then anything up to the top of the range.
inline double draw_gap(Rng& rng, const PF_FloatSliderDef& d) {
  const double lo = d.valid_min;
  const double hi = d.valid_max;
  const double u = rng.unit();
  if (u < 0.45) return lo;
  if (u < 0.75) return rng.uniform(lo, std::min(hi, lo + 4));
  if (u < 0.85) return rng.uniform(d.slider_min, d.slider_max);
  if (u < 0.95) return rng.log_uniform(std::max(lo, 0.01), hi);
  return hi;
}

// Degrees: the declared range if there is one; an angle declared without one
// takes any value the host's 16.16 form holds.
inline double draw_degrees(Rng& rng, const PF_AngleDef& a) {
  if (a.valid_min < a.valid_max) return rng.uniform(a.valid_min / 65536.0, a.valid_max / 65536.0);
  const double u = rng.unit();
  if (u < 0.25) return 45.0 * static_cast<double>(rng.between(-32, 32));
  if (u < 0.75) return rng.uniform(-720, 720);
  return rng.uniform(-32000, 32000);
}

// A centre coordinate in downsampled layer pixels for a layer side of `size`:
// inside, near, or far outside (as far as the 16.16 form reaches).
inline double draw_centre(Rng& rng, A_long size, bool restricted) {
  const double u = rng.unit();
  if (restricted || u < 0.45) return rng.uniform(0, size);
  if (u < 0.75) return rng.uniform(-2.0 * size - 50, 3.0 * size + 50);
  const double far = rng.uniform(size + 1000.0, 30000.0);
  return rng.chance(0.5) ? -far : far;
}

inline PF_RationalScale draw_downsample(Rng& rng) {
  if (rng.chance(0.3)) return {1, 1};
  const auto den = static_cast<A_u_long>(rng.between(2, 8));
  const auto num = rng.chance(0.75) ? 1 : static_cast<A_long>(rng.between(1, den));
  return {num, den};
}

inline A_long draw_layer_side(Rng& rng, A_long largest) {
  const double u = rng.unit();
  if (u < 0.10) return static_cast<A_long>(rng.between(1, 4));
  if (u < 0.30) return static_cast<A_long>(rng.between(5, 40));
  return static_cast<A_long>(rng.between(41, largest));
}

// One side of the region: inside the layer, across one or both of its edges,
// or wholly outside (including just touching it).
enum class RegionKind { Whole, Inside, Across, Outside, Empty };

inline void draw_span(Rng& rng, RegionKind kind, A_long size, A_long& lo, A_long& hi) {
  switch (kind) {
    case RegionKind::Whole:
      lo = 0;
      hi = size;
      return;
    case RegionKind::Inside:
      lo = rng.chance(0.4) ? 0 : static_cast<A_long>(rng.between(0, size - 1));
      hi = static_cast<A_long>(rng.between(lo + 1, size));
      return;
    case RegionKind::Across:
      lo = static_cast<A_long>(rng.between(-40, size - 1));
      hi = static_cast<A_long>(rng.between(std::max<A_long>(lo, 0) + 1, size + 40));
      return;
    case RegionKind::Outside: {
      const A_long length = static_cast<A_long>(rng.between(1, 60));
      const double u = rng.unit();
      if (u < 0.4) {
        hi = static_cast<A_long>(rng.between(-30, 0));
        lo = hi - length;
      } else if (u < 0.8) {
        lo = static_cast<A_long>(rng.between(size, size + 30));
        hi = lo + length;
      } else {
        lo = static_cast<A_long>(rng.chance(0.5) ? rng.between(20000, 30000) : rng.between(-30000, -20000));
        hi = lo + length;
      }
      return;
    }
    case RegionKind::Empty:
      lo = hi = static_cast<A_long>(rng.between(0, size));
      return;
  }
}

struct CaseLimits {
  A_long largest_layer_side = 360;
  int max_threads = 3;
};

// Draws case `number` of the sequence that `base_seed` starts. `declared` is
// a ParamStore holding the module's declarations.
inline RenderCase draw_case(std::uint64_t base_seed, std::uint64_t number, const refhost::ParamStore& declared,
                            const CaseLimits& limits = {}) {
  Rng rng(base_seed ^ (number * 0xD1B54A32D192ED03ull));
  RenderCase c;
  c.number = number;
  const refhost::Depth depths[] = {refhost::Depth::k8, refhost::Depth::k16, refhost::Depth::kFloat};
  c.depth = depths[rng.between(0, 2)];
  c.legacy = rng.chance(0.5);
  c.threads = static_cast<int>(rng.between(1, limits.max_threads));

  c.frame.width = draw_layer_side(rng, limits.largest_layer_side);
  c.frame.height = draw_layer_side(rng, limits.largest_layer_side);
  c.frame.downsample_x = draw_downsample(rng);
  c.frame.downsample_y = rng.chance(0.3) ? c.frame.downsample_x : draw_downsample(rng);
  c.layer = refhost::downsampled_size(c.frame.width, c.frame.height, c.frame.downsample_x, c.frame.downsample_y);

  // The two sides of the region are drawn apart, so a region may lie across
  // one edge and inside the other; the empty region only goes to the smart
  // flow (the legacy host refuses it before the module sees it).
  const auto kind = [&] {
    const double u = rng.unit();
    if (u < 0.15) return RegionKind::Whole;
    if (u < 0.55) return RegionKind::Inside;
    if (u < 0.85) return RegionKind::Across;
    if (u < 0.97 || c.legacy) return RegionKind::Outside;
    return RegionKind::Empty;
  };
  const RegionKind kx = kind();
  const RegionKind ky = kind();
  draw_span(rng, kx, c.layer.width, c.region.left, c.region.right);
  draw_span(rng, ky, c.layer.height, c.region.top, c.region.bottom);

  const double s = rng.unit();
  c.style = s < 0.45 ? SourceStyle::Mixed
            : s < 0.65 ? SourceStyle::Opaque
            : s < 0.80 ? SourceStyle::Blocks
            : s < 0.95 ? SourceStyle::Sparse
                       : SourceStyle::Transparent;
  c.source_seed = rng.next();

  c.geometry = draw_popup(rng, declared.get(kParamGeometry));
  c.anchor = draw_popup(rng, declared.get(kParamAnchor));
  c.sample = draw_popup(rng, declared.get(kParamSample));
  const PF_PointDef centre = declared.get(kParamCenter).u.td;
  c.center_default = rng.chance(0.1);
  c.center_x = refhost::to_fixed(draw_centre(rng, c.layer.width, centre.restrict_bounds != 0));
  c.center_y = refhost::to_fixed(draw_centre(rng, c.layer.height, centre.restrict_bounds != 0));
  c.rotation = refhost::to_fixed(draw_degrees(rng, declared.get(kParamRotation).u.ad));
  c.cell = draw_cell_size(rng, declared.get(kParamCellSize).u.fs_d);
  c.scale_u = draw_scale(rng, declared.get(kParamScaleU).u.fs_d);
  c.scale_v = rng.chance(0.3) ? c.scale_u : draw_scale(rng, declared.get(kParamScaleV).u.fs_d);
  c.gap = draw_gap(rng, declared.get(kParamGap).u.fs_d);
  c.antialias = rng.chance(0.5);
  return c;
}

// Sets the case's values into a store holding the module's declarations.
inline void apply(const RenderCase& c, refhost::ParamStore& p) {
  p.set_popup(kParamGeometry, c.geometry);
  p.set_popup(kParamAnchor, c.anchor);
  p.set_popup(kParamSample, c.sample);
  if (!c.center_default) p.set_point(kParamCenter, c.center_x, c.center_y);
  p.set_angle(kParamRotation, c.rotation);
  p.set_float(kParamCellSize, c.cell);
  p.set_float(kParamScaleU, c.scale_u);
  p.set_float(kParamScaleV, c.scale_v);
  p.set_float(kParamGap, c.gap);
  p.set_checkbox(kParamAntialias, c.antialias);
}

// --- Source layers --------------------------------------------------------------

template <typename Pixel>
Pixel make_pixel(double a, double r, double g, double b);

template <>
inline PF_Pixel8 make_pixel<PF_Pixel8>(double a, double r, double g, double b) {
  const auto q = [](double v) { return static_cast<A_u_char>(std::clamp(std::lround(v * 255.0), 0L, 255L)); };
  return {q(a), q(r), q(g), q(b)};
}
template <>
inline PF_Pixel16 make_pixel<PF_Pixel16>(double a, double r, double g, double b) {
  // Values above 1.0 stay above 32768: a 16-bit world may carry them.
  const auto q = [](double v) { return static_cast<A_u_short>(std::clamp(std::lround(v * 32768.0), 0L, 65535L)); };
  return {q(a), q(r), q(g), q(b)};
}
template <>
inline PF_PixelFloat make_pixel<PF_PixelFloat>(double a, double r, double g, double b) {
  // Full single precision (so that a * c is not exact in single precision),
  // but no magnitude below 1/256 other than 0: products of two channels stay
  // normal single-precision numbers.
  const auto q = [](double v) { return std::abs(v) < 1.0 / 256 ? 0.0f : static_cast<float>(v); };
  return {q(a), q(r), q(g), q(b)};
}

// Visible pixels take colours from a band drawn per case; fully transparent
// pixels take colours outside that band, so a colour that leaks from them
// into a tile shows in the output.
template <typename Pixel>
void fill_source(refhost::World& w, SourceStyle style, std::uint64_t seed) {
  constexpr bool is_float = std::is_same_v<Pixel, PF_PixelFloat>;
  constexpr bool is_16 = std::is_same_v<Pixel, PF_Pixel16>;
  Rng rng(seed);
  // The visible band of colour values and the lowest visible alpha.
  const double lo = is_float ? rng.uniform(-0.5, 0.4) : rng.uniform(0.05, 0.45);
  const double hi = is_float ? rng.uniform(0.6, 1.75) : rng.uniform(0.55, is_16 ? 1.3 : 0.95);
  const double alpha_lo = rng.uniform(0.02, 0.6);
  const double alpha_hi = is_float || is_16 ? rng.uniform(0.8, 1.5) : 1.0;
  const double clear_share = style == SourceStyle::Mixed ? 0.15 : style == SourceStyle::Sparse ? 0.9 : 0.0;
  const A_long block_w = static_cast<A_long>(rng.between(1, 24));
  const A_long block_h = static_cast<A_long>(rng.between(1, 24));

  const auto colour = [&](Rng& r) { return r.uniform(lo, hi); };
  // A fully transparent pixel whose colour lies outside the visible band; in
  // float its alpha may also lie below zero.
  const auto clear = [&](Rng& r) {
    const double outside = r.chance(0.5) ? (is_float ? lo - 4 : 0.0) : (is_float ? hi + 4 : (is_16 ? 2.0 : 1.0));
    const double a = is_float && r.chance(0.3) ? -0.5 : 0.0;
    return make_pixel<Pixel>(a, outside, r.chance(0.5) ? outside : 0.0, outside);
  };
  const auto visible = [&](Rng& r) {
    const double a = style == SourceStyle::Opaque ? 1.0 : r.uniform(alpha_lo, alpha_hi);
    return make_pixel<Pixel>(std::max(a, 1.0 / 256), colour(r), colour(r), colour(r));
  };

  for (A_long y = 0; y < w.height(); ++y) {
    for (A_long x = 0; x < w.width(); ++x) {
      Pixel& p = w.at<Pixel>(x, y);
      if (style == SourceStyle::Transparent) {
        p = clear(rng);
      } else if (style == SourceStyle::Blocks) {
        // Each block's colour comes from its own generator: flat areas.
        Rng block(seed ^ (static_cast<std::uint64_t>(x / block_w) << 32) ^ static_cast<std::uint64_t>(y / block_h));
        block.next();
        p = block.chance(0.1) ? clear(block) : visible(block);
      } else if (rng.chance(clear_share)) {
        p = clear(rng);
      } else {
        p = visible(rng);
      }
    }
  }
}

// The case's full-resolution layer, and the downsampled layer the host hands out.
inline refhost::World full_layer(const RenderCase& c) {
  refhost::World w(c.depth, c.frame.width, c.frame.height);
  switch (c.depth) {
    case refhost::Depth::k8: fill_source<PF_Pixel8>(w, c.style, c.source_seed); break;
    case refhost::Depth::k16: fill_source<PF_Pixel16>(w, c.style, c.source_seed); break;
    case refhost::Depth::kFloat: fill_source<PF_PixelFloat>(w, c.style, c.source_seed); break;
  }
  return w;
}

inline refhost::World downsampled_layer(const RenderCase& c) {
  return refhost::downsample(full_layer(c), c.frame.downsample_x, c.frame.downsample_y);
}

}  // namespace ostrel::test
