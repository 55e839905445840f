// The exact shader: the tile query's path for one pixel (find its tile,
// read the tile's colour, blend it across the near edges, cut the gap,
// finish), which is the definition of every pixel the pass draws, and
// shade_pixel, the callback that runs it for every pixel. Every shortcut of
// the prepared pass must draw exactly what this draws, and falls back to it
// for the pixels it cannot prove.
//
// Per-pixel code: see the rules in colour_ops.h.
#pragma once

#include <cstdint>

#include "engine/shading.h"
#include "engine/shading/colour_ops.h"

namespace ostrel {

namespace {

// Position of cell `a` in the table, or -1 outside the window. InWindow:
// the caller knows that `a` lies in the window (see all_tiles_inside).
template <bool InWindow = false>
inline std::int64_t cell_index(const RenderPlan& p, const CellAddress& a) {
  const std::int64_t i = static_cast<std::int64_t>(a.col) - p.col_offset;
  const std::int64_t d = static_cast<std::int64_t>(a.row) - p.row_offset;
  if (!InWindow && (i < 0 || i >= p.cols || d < 0 || d >= p.rows)) return -1;
  return (d * p.cols + i) * p.subcells + a.sub;
}

// read_cell, or with InWindow the table entry of a cell known to lie in the
// window.
template <bool InWindow>
[[gnu::always_inline]] inline CellColor tile_cell(const RenderPlan& p, const CellAddress& a,
                                                  const CellColor& fallback) {
  if constexpr (InWindow) {
    return p.cells[cell_index<true>(p, a)];
  } else {
    return read_cell(p, a, fallback);
  }
}

// The tile's colour, blended with its neighbours near an edge, as the
// working colour of Pixel's tail (working<Pixel>). `plain` tells whether it
// is the own tile's colour untouched. Square and Diamond mix four tiles;
// where one edge family keeps full weight, two of the four products have a
// zero weight, and with `tame` colours (every cell finite and not negative:
// see tame_cells) they are +0 and add nothing, so they are left out.
template <typename Pixel, GridGeometry G, bool InWindow = false>
[[gnu::always_inline]] inline auto tile_colour(const RenderPlan& p, const TileHit& hit,
                                               const CellColor& own_cell, bool tame, bool& plain) {
  const auto own = working<Pixel>(own_cell);
  plain = true;
  if (p.antialias == 0) return own;

  if constexpr (G == GridGeometry::Square || G == GridGeometry::Diamond) {
    const double wa = blend_weight(hit.dist_s);
    const double wb = blend_weight(hit.dist_t);
    if (!(wa < 1.0 || wb < 1.0)) return own;
    plain = false;
    const CellAddress& c = hit.cell;
    if (tame && !(wa < 1.0 && wb < 1.0)) {
      // One edge family blends: ns x k_ns + own x k_own, or own x k_own + nt x k_nt.
      const bool along_s = wa < 1.0;
      const auto n =
          working<Pixel>(tile_cell<InWindow>(p,
                                             along_s ? CellAddress{wrap_add(c.col, hit.step_s), c.row, 0}
                                                     : CellAddress{c.col, wrap_add(c.row, hit.step_t), 0},
                                             own_cell));
      return mix_two(n, one_neighbour_weight(along_s, wa, wb), own, wa * wb);
    }
    const Rgba ns = widen(tile_cell<InWindow>(p, {wrap_add(c.col, hit.step_s), c.row, 0}, own_cell));
    const Rgba nt = widen(tile_cell<InWindow>(p, {c.col, wrap_add(c.row, hit.step_t), 0}, own_cell));
    const Rgba nst = widen(
        tile_cell<InWindow>(p, {wrap_add(c.col, hit.step_s), wrap_add(c.row, hit.step_t), 0}, own_cell));
    return as_working<Pixel>(mix_four(ns, widen(own_cell), nt, nst, wa, wb));
  } else {
    if (!(hit.edge_dist < 0.5)) return own;
    plain = false;
    const double w = hit.edge_dist + 0.5;
    const auto n = working<Pixel>(tile_cell<InWindow>(p, hit.nb, own_cell));
    return mix_two(n, 1.0 - w, own, w);
  }
}

// The finished pixel of table entry k; outside the window (k < 0) the zero
// colour, which finishes as four zeros.
template <typename Pixel>
inline Pixel finished_pixel(const Pixel* cell_pixels, std::int64_t k) {
  return k >= 0 ? cell_pixels[k] : Pixel{};
}

// Shades a pixel whose tile query gave `hit`. With `cell_pixels` (every
// cell's finished pixel), a pixel that shows its own tile's colour unblended
// and uncut is copied from there instead of being finished again; `tame` as
// for tile_colour; InWindow: the tile and its neighbours are known to lie in
// the window; O: how it finishes an opaque colour (divides_opaque).
template <typename Pixel, GridGeometry G, bool InWindow = false, OpaqueAlpha O = OpaqueAlpha::kSkipsDivision>
[[gnu::always_inline]] inline void shade_hit(const RenderPlan& p, const TileHit& hit,
                                             const Pixel* cell_pixels, bool tame, Pixel* out) {
  const double m = gap_cut(p, hit.edge_dist);
  if (m == 1.0) {
    // Cut whole: the colour times 0 is a zero, or NaN from an infinite or
    // NaN colour, and either finishes as four zeros.
    *out = Pixel{};
    return;
  }
  const std::int64_t k = cell_index<InWindow>(p, hit.cell);
  const CellColor& own_cell = InWindow || k >= 0 ? p.cells[k] : kZeroCell;
  bool plain;
  const auto c = tile_colour<Pixel, G, InWindow>(p, hit, own_cell, tame, plain);
  if (plain && m == 0.0 && cell_pixels != nullptr) {
    *out = finished_pixel(cell_pixels, k);
    return;
  }
  cut_finish<O>(c, p.half_gap > 0.0, 1.0 - m, out);
}

// No cell table: the source pixel, decoded and encoded again, unpremultiplied.
template <typename Pixel>
void pass_through(const RenderPlan& p, A_long x, A_long y, Pixel* out) {
  const Sample s = source_sample<Pixel>(p, x, y);
  encode(s.a, s.r, s.g, s.b, out);
}

}  // namespace

// Instantiated in engine/shading/pass.cpp, the one file that includes this.
template <typename Pixel>
PF_Err shade_pixel(void* refcon, A_long x, A_long y, Pixel* /*in*/, Pixel* out) noexcept {
  const auto* p = static_cast<const RenderPlan*>(refcon);
  if (p == nullptr) return PF_Err_NONE;
  if (p->cells == nullptr) {
    pass_through(*p, x, y, out);
    return PF_Err_NONE;
  }
  with_geometry(p->geometry, [&]<GridGeometry G>() {
    const GridPoint g = grid_coords(*p, x + 0.5, y + 0.5);
    shade_hit<Pixel, G>(*p, locate_tile_of<G>(*p, g.u, g.v), static_cast<const Pixel*>(nullptr), false, out);
  });
  return PF_Err_NONE;
}

}  // namespace ostrel
