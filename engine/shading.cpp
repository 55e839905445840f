#include "engine/shading.h"

#include "engine/pixel_traits.h"

namespace ostrel {

namespace {

// Working colour: premultiplied r, g, b and alpha in double.
struct Rgba {
  double r;
  double g;
  double b;
  double a;
};

Rgba widen(const CellColor& c) { return {c.r, c.g, c.b, c.a}; }

template <typename Pixel>
void encode(double a, double r, double g, double b, Pixel* out) {
  using T = PixelTraits<Pixel>;
  if (!(a > 0.0)) a = r = g = b = 0.0;
  out->alpha = T::encode(a);
  out->red = T::encode(r);
  out->green = T::encode(g);
  out->blue = T::encode(b);
}

constexpr CellColor kZeroColor{0.0f, 0.0f, 0.0f, 0.0f};

// Inlined into the shading function so that the tile hit stays in registers.
template <GridGeometry G>
[[gnu::always_inline]] inline Rgba tile_colour(const RenderPlan& p, A_long x, A_long y, TileHit& hit) {
  const GridPoint g = grid_coords(p, x + 0.5, y + 0.5);
  hit = locate_tile_of<G>(p, g.u, g.v);
  const CellColor own_cell = read_cell(p, hit.cell, kZeroColor);
  const Rgba own = widen(own_cell);
  if (p.antialias == 0) return own;

  if constexpr (G == GridGeometry::Square || G == GridGeometry::Diamond) {
    const double wa = hit.dist_s < 0.5 ? hit.dist_s + 0.5 : 1.0;
    const double wb = hit.dist_t < 0.5 ? hit.dist_t + 0.5 : 1.0;
    if (!(wa < 1.0 || wb < 1.0)) return own;
    const CellAddress& c = hit.cell;
    const Rgba ns = widen(read_cell(p, {wrap_add(c.col, hit.step_s), c.row, 0}, own_cell));
    const Rgba nt = widen(read_cell(p, {c.col, wrap_add(c.row, hit.step_t), 0}, own_cell));
    const Rgba nst = widen(read_cell(p, {wrap_add(c.col, hit.step_s), wrap_add(c.row, hit.step_t), 0}, own_cell));
    const double k_ns = (1.0 - wa) * wb;
    const double k_own = wa * wb;
    const double k_nt = (1.0 - wb) * wa;
    const double k_nst = (1.0 - wa) * (1.0 - wb);
    const auto mix = [&](double Rgba::*ch) {
      return ns.*ch * k_ns + own.*ch * k_own + nt.*ch * k_nt + nst.*ch * k_nst;
    };
    return {mix(&Rgba::r), mix(&Rgba::g), mix(&Rgba::b), mix(&Rgba::a)};
  } else {
    if (!(hit.edge_dist < 0.5)) return own;
    const double w = hit.edge_dist + 0.5;
    const Rgba n = widen(read_cell(p, hit.nb, own_cell));
    const double k_n = 1.0 - w;
    return {n.r * k_n + own.r * w, n.g * k_n + own.g * w, n.b * k_n + own.b * w, n.a * k_n + own.a * w};
  }
}

template <typename Pixel, GridGeometry G>
void shade_tile(const RenderPlan& p, A_long x, A_long y, Pixel* out) {
  TileHit hit;
  Rgba c = tile_colour<G>(p, x, y, hit);
  if (p.half_gap > 0.0) {
    double m;
    if (p.antialias != 0) {
      const double g = (p.half_gap + 0.5) - hit.edge_dist;
      m = g <= 0.0 ? 0.0 : (g < 1.0 ? g : 1.0);
    } else {
      m = hit.edge_dist <= p.half_gap ? 1.0 : 0.0;
    }
    const double keep = 1.0 - m;
    c = {c.r * keep, c.g * keep, c.b * keep, c.a * keep};
  }
  if (c.a <= 1e-12) {
    c = {0.0, 0.0, 0.0, 0.0};
  } else if (c.a != 1.0) {  // dividing by exactly 1 changes nothing: opaque tiles skip it
    c.r /= c.a;
    c.g /= c.a;
    c.b /= c.a;
  }
  encode(c.a, c.r, c.g, c.b, out);
}

// No cell table: the source pixel, decoded and encoded again, unpremultiplied.
template <typename Pixel>
void pass_through(const RenderPlan& p, A_long x, A_long y, Pixel* out) {
  const Sample s = source_sample<Pixel>(p, x, y);
  encode(s.a, s.r, s.g, s.b, out);
}

}  // namespace

template <typename Pixel>
PF_Err shade_pixel(void* refcon, A_long x, A_long y, Pixel* /*in*/, Pixel* out) noexcept {
  const auto* p = static_cast<const RenderPlan*>(refcon);
  if (p == nullptr) return PF_Err_NONE;
  if (p->cells == nullptr) {
    pass_through(*p, x, y, out);
    return PF_Err_NONE;
  }
  with_geometry(p->geometry, [&]<GridGeometry G>() { shade_tile<Pixel, G>(*p, x, y, out); });
  return PF_Err_NONE;
}

template PF_Err shade_pixel<PF_Pixel8>(void*, A_long, A_long, PF_Pixel8*, PF_Pixel8*) noexcept;
template PF_Err shade_pixel<PF_Pixel16>(void*, A_long, A_long, PF_Pixel16*, PF_Pixel16*) noexcept;
template PF_Err shade_pixel<PF_PixelFloat>(void*, A_long, A_long, PF_PixelFloat*, PF_PixelFloat*) noexcept;

PF_Err shade_pixel8(void* refcon, A_long x, A_long y, PF_Pixel8* in, PF_Pixel8* out) noexcept {
  return shade_pixel<PF_Pixel8>(refcon, x, y, in, out);
}
PF_Err shade_pixel16(void* refcon, A_long x, A_long y, PF_Pixel16* in, PF_Pixel16* out) noexcept {
  return shade_pixel<PF_Pixel16>(refcon, x, y, in, out);
}
PF_Err shade_pixel_float(void* refcon, A_long x, A_long y, PF_PixelFloat* in, PF_PixelFloat* out) noexcept {
  return shade_pixel<PF_PixelFloat>(refcon, x, y, in, out);
}

}  // namespace ostrel
