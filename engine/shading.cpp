#include "engine/shading.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
[[gnu::always_inline]] inline void encode(double a, double r, double g, double b, Pixel* out) {
  using T = PixelTraits<Pixel>;
  if (!(a > 0.0)) a = r = g = b = 0.0;
  out->alpha = T::encode(a);
  out->red = T::encode(r);
  out->green = T::encode(g);
  out->blue = T::encode(b);
}

// Straight colour from the premultiplied working colour, then the pixel.
template <typename Pixel>
[[gnu::always_inline]] inline void finish(Rgba c, Pixel* out) {
  if (c.a <= 1e-12) {
    c = {0.0, 0.0, 0.0, 0.0};
  } else if (c.a != 1.0) {  // dividing by exactly 1 changes nothing: opaque tiles skip it
    c.r /= c.a;
    c.g /= c.a;
    c.b /= c.a;
  }
  encode(c.a, c.r, c.g, c.b, out);
}

#if defined(__SSE2__)
// A working colour as two pairs of lanes, (r, g) and (b, a), for 8-bit
// pixels, which take two channels to an instruction. Every step on them is
// the scalar one lane by lane.
struct RgbaPairs {
  __m128d rg;
  __m128d ba;
};

inline RgbaPairs widen_pairs(const CellColor& c) {
  const __m128 f = _mm_loadu_ps(&c.r);
  return {_mm_cvtps_pd(f), _mm_cvtps_pd(_mm_movehl_ps(f, f))};
}

// finish for 8-bit pixels: the divisions as finish does them, the clamp as
// min(v, 1) then max(., 0), which sends NaN to 1 and anything below 0 to 0
// as clamp01 does (-0 comes out as +0, and both encode as 0); the products
// and sums are separate instructions; cvttpd2dq truncates as the conversion
// to the channel type does, in [0.5, 255.5].
[[gnu::always_inline]] inline void finish_pairs(RgbaPairs c, PF_Pixel8* out) {
  const double a = _mm_cvtsd_f64(_mm_unpackhi_pd(c.ba, c.ba));
  // A tiny alpha, or NaN (whose quotients would be NaN and encode as four
  // zeros), gives four zeros.
  if (!(a > 1e-12)) {
    *out = PF_Pixel8{};
    return;
  }
  if (a != 1.0) {
    c.rg = _mm_div_pd(c.rg, _mm_set1_pd(a));
    c.ba = _mm_div_pd(c.ba, _mm_set_pd(1.0, a));  // a / 1 is a
  }
  const __m128d zero = _mm_setzero_pd();
  const __m128d one = _mm_set1_pd(1.0);
  const __m128d scale = _mm_set1_pd(255.0);
  const __m128d half = _mm_set1_pd(0.5);
  const auto channels = [&](__m128d v) {
    v = _mm_max_pd(_mm_min_pd(v, one), zero);
    return _mm_cvttpd_epi32(_mm_add_pd(_mm_mul_pd(v, scale), half));
  };
  // r, g, b, a, turned to the pixel's alpha, red, green, blue.
  const __m128i rgba = _mm_unpacklo_epi64(channels(c.rg), channels(c.ba));
  const __m128i words = _mm_shuffle_epi32(rgba, _MM_SHUFFLE(2, 1, 0, 3));
  const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(words, words), words);
  const auto packed = static_cast<std::uint32_t>(_mm_cvtsi128_si32(bytes));
  std::memcpy(out, &packed, sizeof packed);
}

template <>
[[gnu::always_inline]] inline void finish<PF_Pixel8>(Rgba c, PF_Pixel8* out) {
  finish_pairs({_mm_set_pd(c.g, c.r), _mm_set_pd(c.a, c.b)}, out);
}
#endif

constexpr CellColor kZeroColor{0.0f, 0.0f, 0.0f, 0.0f};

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
[[gnu::always_inline]] inline CellColor tile_cell(const RenderPlan& p, const CellAddress& a, const CellColor& fallback) {
  if constexpr (InWindow) {
    return p.cells[cell_index<true>(p, a)];
  } else {
    return read_cell(p, a, fallback);
  }
}

// n x k_n + own x k_own, channel by channel.
inline Rgba mix_two(const Rgba& n, double k_n, const Rgba& own, double k_own) {
  return {n.r * k_n + own.r * k_own, n.g * k_n + own.g * k_own, n.b * k_n + own.b * k_own, n.a * k_n + own.a * k_own};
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

// The tile's colour, blended with its neighbours near an edge. `plain` tells
// whether it is the own tile's colour untouched. Square and Diamond mix four
// tiles; where one edge family keeps full weight, two of the four products
// have a zero weight, and with `tame` colours (every cell finite and not
// negative: see tame_colours) they are +0 and add nothing, so they are left
// out.
template <GridGeometry G, bool InWindow = false>
[[gnu::always_inline]] inline Rgba tile_colour(const RenderPlan& p, const TileHit& hit, const CellColor& own_cell,
                                               bool tame, bool& plain) {
  const Rgba own = widen(own_cell);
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
      const Rgba n = widen(tile_cell<InWindow>(
          p, along_s ? CellAddress{wrap_add(c.col, hit.step_s), c.row, 0} : CellAddress{c.col, wrap_add(c.row, hit.step_t), 0},
          own_cell));
      return mix_two(n, one_neighbour_weight(along_s, wa, wb), own, wa * wb);
    }
    const Rgba ns = widen(tile_cell<InWindow>(p, {wrap_add(c.col, hit.step_s), c.row, 0}, own_cell));
    const Rgba nt = widen(tile_cell<InWindow>(p, {c.col, wrap_add(c.row, hit.step_t), 0}, own_cell));
    const Rgba nst =
        widen(tile_cell<InWindow>(p, {wrap_add(c.col, hit.step_s), wrap_add(c.row, hit.step_t), 0}, own_cell));
    return mix_four(ns, own, nt, nst, wa, wb);
  } else {
    if (!(hit.edge_dist < 0.5)) return own;
    plain = false;
    const double w = hit.edge_dist + 0.5;
    const Rgba n = widen(tile_cell<InWindow>(p, hit.nb, own_cell));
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
// the window.
template <typename Pixel, GridGeometry G, bool InWindow = false>
[[gnu::always_inline]] inline void shade_hit(const RenderPlan& p, const TileHit& hit, const Pixel* cell_pixels,
                                             bool tame, Pixel* out) {
  const double m = gap_cut(p, hit.edge_dist);
  if (m == 1.0) {
    // Cut whole: the colour times 0 is a zero, or NaN from an infinite or
    // NaN colour, and either finishes as four zeros.
    *out = Pixel{};
    return;
  }
  const std::int64_t k = cell_index<InWindow>(p, hit.cell);
  const CellColor& own_cell = InWindow || k >= 0 ? p.cells[k] : kZeroColor;
  bool plain;
  Rgba c = tile_colour<G, InWindow>(p, hit, own_cell, tame, plain);
  if (plain && m == 0.0 && cell_pixels != nullptr) {
    *out = finished_pixel(cell_pixels, k);
    return;
  }
  if (p.half_gap > 0.0) {
    const double keep = 1.0 - m;
    c = {c.r * keep, c.g * keep, c.b * keep, c.a * keep};
  }
  finish(c, out);
}

// No cell table: the source pixel, decoded and encoded again, unpremultiplied.
template <typename Pixel>
void pass_through(const RenderPlan& p, A_long x, A_long y, Pixel* out) {
  const Sample s = source_sample<Pixel>(p, x, y);
  encode(s.a, s.r, s.g, s.b, out);
}

// Every pixel the callback below cannot prove flat. Kept out of line, and
// reached by a tail call, so that the flat path stays a leaf that saves no
// registers. InWindow: every tile the exact query can give, and its
// neighbours, lie in the window (all_tiles_inside).
template <typename Pixel, GridGeometry G, bool Separable, bool InWindow = false>
[[gnu::noinline]] PF_Err shade_prepared_tile(const ShadingPass<Pixel>& pass, A_long x, A_long y,
                                             Pixel* out) noexcept {
  const RenderPlan& p = *pass.plan;
  const AxisTerms& col = pass.columns[static_cast<std::size_t>(x)];
  const AxisTerms& row = pass.rows[static_cast<std::size_t>(y)];
  if constexpr (Separable) {
    // The tile query of a Square lattice splits into its u half (the column's)
    // and its v half (the row's).
    TileHit hit{};
    hit.cell = {col.cell, row.cell, 0};
    two_axis_edges(hit, col.dist, row.dist, col.step < 0, row.step < 0);
    shade_hit<Pixel, G>(p, hit, pass.finished, pass.tame, out);
  } else {
    const GridPoint g = grid_coords(p, col.products, row.products);
    shade_hit<Pixel, G, InWindow>(p, locate_tile_of<G>(p, g.u, g.v), pass.finished, pass.tame, out);
  }
  return PF_Err_NONE;
}

// A pixel in an edge square (fill_edge_codes) of a rhombus of the window:
// its tile is the square's, and every other edge the tile query measures
// lies beyond the reach of the antialiasing and the gap, so the query's
// edge distance is the distance to the square's edge, which is measured
// here with the query's own operations on the same grid point, and the
// pixel is what the query draws from it. Square and Diamond keep weight 1
// across the other family, which turns the query's one-neighbour weights
// (1 - wa) x 1 and wa x 1 into 1 - w and w; a distance that neither blends
// nor cuts draws the tile's finished pixel, as the query's plain tile does.
// The caller passes the rhombus as `cell`: its window column in the high 32
// bits, its window row in the low (both lie in the window, so they fit), to
// keep the call a jump.
// Blends: antialiased without a gap (the common case, compiled on its own);
// else whatever the plan says.
template <typename Pixel, GridGeometry G, bool Blends>
[[gnu::noinline]] PF_Err shade_edge_square(const ShadingPass<Pixel>& pass, A_long x, A_long y, std::uint32_t code,
                                           std::uint64_t cell, Pixel* out) noexcept {
  const RenderPlan& p = *pass.plan;
  // The tile's cell numbers, as the query's floors give them.
  std::int32_t col = static_cast<std::int32_t>(cell >> 32) + p.col_offset;
  std::int32_t row = static_cast<std::int32_t>(cell) + p.row_offset;
  const GridPoint g = grid_coords(p, pass.columns[static_cast<std::size_t>(x)].products,
                                  pass.rows[static_cast<std::size_t>(y)].products);
  const AxisPoint a = axis_coords_of<G>(g.u, g.v);
  const EdgeSquare* edge = &pass.edge_squares[code];
  if constexpr (G == GridGeometry::Hex) {
    if (edge->straddle == 3) {
      // The query's winner between the two nodes, by their squared
      // distances; the one first among its candidates wins a tie.
      const auto sq_dist = [&](std::int32_t c, std::int32_t r) {
        const GridPoint n = lattice_point(c, r);
        return (g.v - n.v) * (g.v - n.v) + (g.u - n.u) * (g.u - n.u);
      };
      const std::int32_t wc = wrap_add(col, edge->node_col);
      const std::int32_t wr = wrap_add(row, edge->node_row);
      if (sq_dist(wc, wr) > sq_dist(wrap_add(wc, edge->step_col), wrap_add(wr, edge->step_row))) {
        edge = &pass.edge_squares[edge->other];
      }
    }
  } else if (edge->straddle >= 0) {
    // The query's floor along the straddled axis decides the cell, and for
    // the Triangle diagonal its test of fs + ft the sub triangle.
    if (edge->straddle == 2) {
      if (a.s - static_cast<double>(col) + (a.t - static_cast<double>(row)) >= 1.0) {
        edge = &pass.edge_squares[edge->other];
      }
    } else if (edge->straddle == 0) {
      const std::int32_t exact = floor_i32(a.s);
      if (exact != col) {
        col = exact;
        edge = &pass.edge_squares[edge->other];
      }
    } else {
      const std::int32_t exact = floor_i32(a.t);
      if (exact != row) {
        row = exact;
        edge = &pass.edge_squares[edge->other];
      }
    }
  }
  const EdgeSquare& e = *edge;
  const std::int64_t i = static_cast<std::int64_t>(col) - p.col_offset;
  const std::int64_t d = static_cast<std::int64_t>(row) - p.row_offset;
  const double fs = a.s - static_cast<double>(col);
  const double ft = a.t - static_cast<double>(row);
  double dist;
  if constexpr (G == GridGeometry::Hex) {
    // The query's bisector distance, from the same node numbers.
    (void)fs;
    (void)ft;
    const std::int32_t node_col = wrap_add(col, e.node_col);
    const std::int32_t node_row = wrap_add(row, e.node_row);
    const GridPoint nw = lattice_point(node_col, node_row);
    const GridPoint nk = lattice_point(wrap_add(node_col, e.step_col), wrap_add(node_row, e.step_row));
    const double du = nk.u - nw.u;
    const double dv = nk.v - nw.v;
    const double mu = du * 0.5 + nw.u;
    const double mv = dv * 0.5 + nw.v;
    dist = std::fabs((g.v - mv) * dv + (g.u - mu) * du) * e.scale;
  } else {
    // Both are positive here (the tile's cell holds the pixel with a
    // margin), so a term times 0 is +0 and adds nothing.
    const double f = fs * e.cs + ft * e.ct;
    dist = G == GridGeometry::Square ? std::fabs(f * e.scale + e.c) : std::fabs(f + e.c) * e.scale;
  }
  constexpr std::int64_t subcells = G == GridGeometry::Triangle ? 2 : 1;
  const std::int64_t k = d * pass.row_stride + i * subcells + e.tile;
  // From here as shade_hit goes on with the query's edge distance. The
  // gap's keep multiplies only where it is not 1, which changes no bit of a
  // tame colour.
  bool uncut = true;
  double keep = 1.0;
  if (!Blends && p.half_gap > 0.0) {
    const double m = gap_cut(p, dist);
    if (m == 1.0) {
      *out = Pixel{};
      return PF_Err_NONE;
    }
    uncut = m == 0.0;
    keep = 1.0 - m;
  }
  const bool blend = (Blends || p.antialias != 0) && dist < 0.5;
  if (!blend && uncut) {
    *out = pass.finished[k];
    return PF_Err_NONE;
  }
  const double w = dist + 0.5;
  const bool cut = keep != 1.0;
#if defined(__SSE2__)
  if constexpr (std::is_same_v<Pixel, PF_Pixel8>) {
    RgbaPairs c = widen_pairs(p.cells[k]);
    if (blend) {
      const RgbaPairs nb = widen_pairs(p.cells[k + e.nb]);
      const __m128d k_nb = _mm_set1_pd(1.0 - w);
      const __m128d k_own = _mm_set1_pd(w);
      const auto mix = [&](__m128d n, __m128d o) { return _mm_add_pd(_mm_mul_pd(n, k_nb), _mm_mul_pd(o, k_own)); };
      c = {mix(nb.rg, c.rg), mix(nb.ba, c.ba)};
    }
    if (cut) {
      const __m128d part = _mm_set1_pd(keep);
      c = {_mm_mul_pd(c.rg, part), _mm_mul_pd(c.ba, part)};
    }
    finish_pairs(c, out);
    return PF_Err_NONE;
  }
#endif
  const Rgba own = widen(p.cells[k]);
  Rgba c = blend ? mix_two(widen(p.cells[k + e.nb]), 1.0 - w, own, w) : own;
  if (cut) c = {c.r * keep, c.g * keep, c.b * keep, c.a * keep};
  finish(c, out);
  return PF_Err_NONE;
}

// An unrotated Square pixel that one axis keeps flat and the other blends
// with the neighbouring tile across it, or cuts: k is the own tile's entry.
// The general path mixes four tiles, own x wa x wb + ns x (1 - wa) x wb +
// nt x (1 - wb) x wa + nst x (1 - wa) x (1 - wb); along a flat axis its
// weight is exactly 1, so two of the terms are products with +0, and with
// every cell colour finite and not negative (the pass checks this) adding
// them changes no bit. The gap cuts by the nearer edge, and a flat axis'
// edge never cuts, so the blending axis' cut is the pixel's.
template <typename Pixel>
[[gnu::noinline]] PF_Err shade_edge(const ShadingPass<Pixel>& pass, std::int64_t k, const EdgeTerms& e,
                                    Pixel* out) noexcept {
#if defined(__SSE2__)
  if constexpr (std::is_same_v<Pixel, PF_Pixel8>) {
    const RgbaPairs own = widen_pairs(pass.plan->cells[k]);
    const RgbaPairs nb = widen_pairs(pass.plan->cells[k + e.nb]);
    const __m128d w = _mm_set1_pd(e.own_weight);
    const __m128d v = _mm_set1_pd(e.nb_weight);
    const __m128d keep = _mm_set1_pd(e.keep);
    const auto mix = [&](__m128d o, __m128d n) {
      return _mm_mul_pd(_mm_add_pd(_mm_mul_pd(o, w), _mm_mul_pd(n, v)), keep);
    };
    finish_pairs({mix(own.rg, nb.rg), mix(own.ba, nb.ba)}, out);
    return PF_Err_NONE;
  }
#endif
  const Rgba own = widen(pass.plan->cells[k]);
  const Rgba nb = widen(pass.plan->cells[k + e.nb]);
  const double w = e.own_weight;
  const double v = e.nb_weight;
  const double keep = e.keep;
  finish({(own.r * w + nb.r * v) * keep, (own.g * w + nb.g * v) * keep, (own.b * w + nb.b * v) * keep,
          (own.a * w + nb.a * v) * keep},
         out);
  return PF_Err_NONE;
}

// An unrotated Square pixel that both axes blend or cut, with the tile and
// both its neighbours' steps in the window terms of its column (ec) and row
// (er), which exist only for tame colours. The mix is the general one term
// by term: own x wa x wb, ns x (1 - wa) x wb, nt x (1 - wb) x wa and
// nst x (1 - wa) x (1 - wb), summed in that order from ns; where one axis
// keeps weight 1 the two terms with a zero weight add nothing to tame
// colours, as in shade_edge. A neighbour outside the window reads as the
// tile, and the diagonal one lies outside when either step does. The gap
// cuts by the nearer edge: the smaller keep.
template <typename Pixel>
[[gnu::noinline]] PF_Err shade_corner(const ShadingPass<Pixel>& pass, const EdgeTerms& ec, const EdgeTerms& er,
                                      Pixel* out) noexcept {
  const RenderPlan& p = *pass.plan;
  const double keep = er.keep < ec.keep ? er.keep : ec.keep;
  if (keep == 0.0) {  // cut whole
    *out = Pixel{};
    return PF_Err_NONE;
  }
  const std::int64_t k = static_cast<std::int64_t>(ec.base) + er.base;
  const Rgba own = widen(p.cells[k]);
  const double wa = ec.own_weight;
  const double wb = er.own_weight;
  Rgba c;
  if (wa < 1.0 && wb < 1.0) {
    const Rgba ns = widen(p.cells[k + ec.nb]);
    const Rgba nt = widen(p.cells[k + er.nb]);
    const Rgba nst = widen(p.cells[ec.nb != 0 && er.nb != 0 ? k + ec.nb + er.nb : k]);
    c = mix_four(ns, own, nt, nst, wa, wb);
  } else if (wa < 1.0 || wb < 1.0) {
    const bool along_s = wa < 1.0;
    const Rgba n = widen(p.cells[k + (along_s ? ec.nb : er.nb)]);
    c = mix_two(n, one_neighbour_weight(along_s, wa, wb), own, wa * wb);
  } else if (keep == 1.0) {
    *out = pass.finished[k];
    return PF_Err_NONE;
  } else {
    c = own;
  }
  if (p.half_gap > 0.0) c = {c.r * keep, c.g * keep, c.b * keep, c.a * keep};
  finish(c, out);
  return PF_Err_NONE;
}

// The pixel reach of the antialiasing and the gap: a pixel whose tile query
// puts it at least this far (strictly, for a hard gap) from every edge shows
// its tile's finished pixel. 0 without either.
double flat_need(const RenderPlan& p) {
  double need = p.antialias != 0 ? 0.5 : 0.0;
  if (p.half_gap > 0.0) need = std::max(need, p.antialias != 0 ? p.half_gap + 0.5 : p.half_gap);
  return need;
}

// Output pixels per unit of each edge family's form (an axis coordinate for
// Square, the lattice quantity of edge_scale otherwise), or false where one
// is not a finite positive number.
bool edge_pixels_per_unit(const RenderPlan& p, double (&per_unit)[3]) {
  for (int j = 0; j < 3; ++j) per_unit[j] = p.edge_scale[j];
  if (lattice_kind(p.geometry) == GridGeometry::Square) {
    per_unit[0] = p.cell_w;
    per_unit[1] = p.cell_h;
  }
  for (const double u : per_unit) {
    if (!(u > 0.0) || !std::isfinite(u)) return false;
  }
  return true;
}

// How far inside its tile's forms (tile_row_forms) a pixel must lie to be
// flat: per form, the pixel reach over the form's pixels per unit (enlarged
// by 2^-40 for the rounding of this division and of the tile query's own
// distances, and to make a hard gap's bound strict) plus the rounding slack of
// axis coordinates summed from per-column and per-row parts
// (interior_slack). A pixel whose forms keep these
// distances from their bounds is, by its real coordinates, farther than the
// reach from every edge of its tile, so the exact tile query gives that tile
// at an edge distance of at least the reach: full weight, no gap. 2 (never)
// where no such distance exists.
void flat_reach(const RenderPlan& p, std::int32_t width, std::int32_t height, double (&reach)[3]) {
  for (double& r : reach) r = 2.0;
  const double slack = interior_slack(p, 0.0, 0.0, width, height);
  const double need = flat_need(p);
  if (!(slack > 0.0) || !std::isfinite(need)) return;
  double per_unit[3];
  if (!edge_pixels_per_unit(p, per_unit)) return;
  for (int j = 0; j < 3; ++j) {
    const double r = need / per_unit[j] * (1.0 + 0x1p-40) + slack;
    reach[j] = r < 0.5 ? r : 2.0;
  }
}

// The bounds within which a point's place in its rhombus, (fs, ft), proves a
// pixel within the rounding slack of it flat in one tile, from flat_reach's
// r: Square and Diamond
// |fs - 1/2| <= 1/2 - r; Triangle r itself, the least distance of fs, ft and
// fs + ft from their tile bounds; Hex |form| <= 1 - 2 r (a hexagon's form is
// 2 x its grid distance from the bisector, counted from 1).
void fill_flat_bounds(const RenderPlan& p, const double (&reach)[3], double (&bound)[3]) {
  for (int j = 0; j < 3; ++j) {
    switch (lattice_kind(p.geometry)) {
      case GridGeometry::Triangle:
        bound[j] = reach[j];
        break;
      case GridGeometry::Hex:
        bound[j] = 1.0 - 2.0 * reach[j];
        break;
      default:
        bound[j] = 0.5 - reach[j];
        break;
    }
  }
}

// The flat squares of the rhombus: which tile (as a kFlatCode) contains each
// square of side 1 / kFlatGrid, enlarged by kFlatMargin on every side, with full
// weight and no gap, by the bounds of fill_flat_bounds; kNotFlat where none
// does. Those bounds hold for any point within the rounding slack of the
// pixel's exact axis coordinates (flat_reach), and the fixed-point sum of a
// pixel's column and row parts lies less than 2^-31 from their exact sum, so
// a pixel whose fixed-point place falls in a flat square is flat in that
// square's tile. The window check then only needs the rhombus: flat_cols and
// flat_rows keep all four of its corner nodes inside. Each bound is linear in (fs, ft), so it holds on the whole
// enlarged square when it holds at the square's corners; the corners are
// multiples of 2^-30 below 4 in size, so every form below is exact.
constexpr double kFlatMargin = 0x1p-30;

// The low and high edges of the flat squares along one side of the rhombus,
// enlarged by kFlatMargin: square q spans [lo[q], hi[q]].
struct SquareSides {
  double lo[kFlatGrid];
  double hi[kFlatGrid];
  SquareSides() {
    for (int q = 0; q < kFlatGrid; ++q) {
      lo[q] = q * (1.0 / kFlatGrid) - kFlatMargin;
      hi[q] = (q + 1) * (1.0 / kFlatGrid) + kFlatMargin;
    }
  }
};

// Per side of the squares, by the bounds of fill_flat_bounds along s (j = 0)
// and t (j = 1): for Square and Diamond whether the whole side keeps them;
// for Triangle whether it keeps the lower triangle's (sub 0) and the upper's.
struct SideTests {
  bool keeps[2][kFlatGrid];
  bool low_sub[2][kFlatGrid];
  bool high_sub[2][kFlatGrid];
  SideTests(const SquareSides& sides, const double (&bound)[3]) {
    for (int q = 0; q < kFlatGrid; ++q) {
      for (int j = 0; j < 2; ++j) {
        keeps[j][q] = std::fabs(sides.lo[q] - 0.5) <= bound[j] && std::fabs(sides.hi[q] - 0.5) <= bound[j];
        low_sub[j][q] = sides.lo[q] >= bound[j];
        high_sub[j][q] = 1.0 - sides.hi[q] >= bound[j];
      }
    }
  }
};

void fill_flat_codes(const RenderPlan& p, const double (&bound)[3], std::vector<std::uint8_t>& codes) {
  constexpr std::uint32_t n = kFlatGrid;
  codes.assign(static_cast<std::size_t>(n) * n, kNotFlat);
  const SquareSides sides;
  const double* lo = sides.lo;
  const double* hi = sides.hi;
  const SideTests tests(sides, bound);
  const auto& keeps = tests.keeps;
  const auto& low_sub = tests.low_sub;
  const auto& high_sub = tests.high_sub;
  const GridGeometry kind = lattice_kind(p.geometry);
  for (std::uint32_t qt = 0; qt < n; ++qt) {
    const double t0 = lo[qt];
    const double t1 = hi[qt];
    std::uint8_t* row = &codes[static_cast<std::size_t>(qt) * n];
    for (std::uint32_t qs = 0; qs < n; ++qs) {
      const double s0 = lo[qs];
      const double s1 = hi[qs];
      std::uint8_t code = kNotFlat;
      if (kind == GridGeometry::Square || kind == GridGeometry::Diamond) {
        if (keeps[0][qs] && keeps[1][qt]) code = 0;
      } else if (kind == GridGeometry::Triangle) {
        if (-(s1 + t1 - 1.0) >= bound[2] && low_sub[0][qs] && low_sub[1][qt]) {
          code = 0;
        } else if (s0 + t0 - 1.0 >= bound[2] && high_sub[0][qs] && high_sub[1][qt]) {
          code = 4;  // sub 1
        }
      } else {
        // Flat parts of different nodes do not meet, so only the node whose
        // hexagon holds the square's centre can hold the square: (0, 0) up
        // to 2 fs + ft, fs + 2 ft <= 1, (1, 1) from both >= 2, else (1, 0)
        // or (0, 1) by the side of the diagonal fs = ft. Its forms
        // 2 ds + dt and ds + 2 dt are largest at (s1, t1) and smallest at
        // (s0, t0), dt - ds largest at (s0, t1) and smallest at (s1, t0).
        const double cs = (s0 + s1) * 0.5;
        const double ct = (t0 + t1) * 0.5;
        const double a = 2.0 * cs + ct;
        const double b = cs + 2.0 * ct;
        const std::uint8_t c = a <= 1.0 && b <= 1.0 ? 0 : (a >= 2.0 && b >= 2.0 ? 3 : (cs >= ct ? 1 : 2));
        const double dc = c & 1;
        const double dr = c >> 1;
        const double a_max = 2.0 * (s1 - dc) + (t1 - dr);
        const double a_min = 2.0 * (s0 - dc) + (t0 - dr);
        const double b_max = (s1 - dc) + 2.0 * (t1 - dr);
        const double b_min = (s0 - dc) + 2.0 * (t0 - dr);
        const double d_max = (t1 - dr) - (s0 - dc);
        const double d_min = (t0 - dr) - (s1 - dc);
        if (a_max <= bound[0] && -a_min <= bound[0] && b_max <= bound[1] && -b_min <= bound[1] &&
            d_max <= bound[2] && -d_min <= bound[2]) {
          code = c;
        }
      }
      row[qs] = code;
    }
  }
}

// Hex edge squares: every point within the slack lies in one cell of the
// rhombus and on one side of its diagonal, so the query's three candidate
// nodes are that triangle's corners; inside the bisector between node W and
// candidate B by a margin, so W wins over B; and keeping the flat bound of
// the bisector between W and the third candidate C, so W wins over C and
// that edge lies at least the reach away. The query measures the edges to B
// and C only, and only B's can blend. Forms as in fill_flat_codes (a form is
// 1 on the bisector, and sums of up to three coordinates, each within the
// slack).
void fill_hex_edge_codes(const RenderPlan& p, const double (&bound)[3], double slack, std::vector<std::uint8_t>& codes,
                         EdgeSquare (&edges)[kEdgeCodes]) {
  const std::int32_t cols = p.cols;
  // The rhombus' corner nodes: code dc | dr << 1.
  static constexpr int kNode[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
  // The ordered pairs (W, B) of corners that share a triangle: those of the
  // lower triangle (0, 1, 2), then the upper's (1, 2, 3) that are new.
  static constexpr int kPair[10][2] = {{0, 1}, {0, 2}, {1, 0}, {1, 2}, {2, 0}, {2, 1}, {1, 3}, {2, 3}, {3, 1}, {3, 2}};
  static_assert(10 <= kEdgeCodes, "one code per pair");
  // Form j and side of the bisector toward a neighbour step (dc, dr).
  const auto bisector = [](int dc, int dr, int& j) {
    j = dr == 0 ? 0 : (dc == 0 ? 1 : 2);  // 2 ds + dt, ds + 2 dt or dt - ds = +-1
    return dr == 0 ? dc : dr;             // (-1, 1) and (1, -1) give dt - ds = +1 and -1
  };
  const auto form = [](int j, double ds, double dt) {
    return j == 0 ? 2.0 * ds + dt : (j == 1 ? ds + 2.0 * dt : dt - ds);
  };
  for (int e = 0; e < 10; ++e) {
    const int* w = kNode[kPair[e][0]];
    const int* b = kNode[kPair[e][1]];
    int j = 0;
    (void)bisector(b[0] - w[0], b[1] - w[1], j);
    const int step_col = b[0] - w[0];
    const int step_row = b[1] - w[1];
    edges[e] = {0.0, 0.0, 0.0, p.edge_scale[j], step_row * cols + step_col, w[1] * cols + w[0], w[0], w[1], step_col,
                step_row, -1, 0};
  }
  // Squares across the bisector of W and B (codes 10 on, W before B in
  // kPair's order, which is also their order among the query's candidates
  // in every triangle holding both): either node may win, and the other is
  // the tile across. The pair's edge square as seen from W, with the one
  // from B as the other.
  static constexpr int kStraddle[5][2] = {{0, 2}, {1, 4}, {3, 5}, {6, 8}, {7, 9}};  // kPair's W->B, B->W
  static_assert(10 + 5 <= kEdgeCodes, "one code per pair and per bisector");
  for (int k = 0; k < 5; ++k) {
    edges[10 + k] = edges[kStraddle[k][0]];
    edges[10 + k].straddle = 3;
    edges[10 + k].other = kStraddle[k][1];
  }
  const SquareSides sides;
  const double m = 2.0 * slack;
  const double form_margin = 8.0 * slack;
  for (std::uint32_t qt = 0; qt < static_cast<std::uint32_t>(kFlatGrid); ++qt) {
    std::uint8_t* row = &codes[static_cast<std::size_t>(qt) * kFlatGrid];
    for (std::uint32_t qs = 0; qs < static_cast<std::uint32_t>(kFlatGrid); ++qs) {
      if (row[qs] != kNotFlat) continue;
      const double s0 = sides.lo[qs];
      const double s1 = sides.hi[qs];
      const double t0 = sides.lo[qt];
      const double t1 = sides.hi[qt];
      if (!(s0 >= m && 1.0 - s1 >= m && t0 >= m && 1.0 - t1 >= m)) continue;
      const bool lower = 1.0 - (s1 + t1) >= m;
      const bool upper = s0 + t0 - 1.0 >= m;
      if (!lower && !upper) continue;
      const int corners[3] = {lower ? 0 : 1, lower ? 1 : 2, lower ? 2 : 3};
      // The nodes W and B of kPair[e] and the triangle's third corner C
      // beside them; false when the triangle does not hold both.
      const auto pair_nodes = [&](int e, const int*& w, const int*& b, const int*& c) {
        const int wi = kPair[e][0];
        const int bi = kPair[e][1];
        int found = 0;
        int ci = -1;
        for (const int corner : corners) {
          if (corner == wi || corner == bi) {
            ++found;
          } else {
            ci = corner;
          }
        }
        if (found != 2) return false;
        w = kNode[wi];
        b = kNode[bi];
        c = kNode[ci];
        return true;
      };
      // Each form's least and largest value over the square: 2 fs + ft and
      // fs + 2 ft at its low and high corner, ft - fs at (s1, t0) and
      // (s0, t1).
      const double least[3] = {2.0 * s0 + t0, s0 + 2.0 * t0, t0 - s1};
      const double most[3] = {2.0 * s1 + t1, s1 + 2.0 * t1, t1 - s0};
      // The largest of side x form over the square, relative to node w: the
      // form less its value at w, exactly (every value here is a multiple
      // of 2^-30 below 8).
      const auto largest = [&](const int* w, int j, int side) {
        const double at_w = form(j, w[0], w[1]);
        return side > 0 ? most[j] - at_w : at_w - least[j];
      };
      const int* w = nullptr;
      const int* b = nullptr;
      const int* c = nullptr;
      for (int e = 0; e < 10 && row[qs] == kNotFlat; ++e) {
        if (!pair_nodes(e, w, b, c)) continue;
        int jb = 0;
        int jc = 0;
        const int side_b = bisector(b[0] - w[0], b[1] - w[1], jb);
        const int side_c = bisector(c[0] - w[0], c[1] - w[1], jc);
        if (largest(w, jb, side_b) <= 1.0 - form_margin && largest(w, jc, side_c) <= bound[jc]) {
          row[qs] = static_cast<std::uint8_t>(kEdgeCodeBase + e);
        }
      }
      // Across the bisector of W and B: the third corner's bisectors with
      // both keep their flat bounds, so whichever of W and B wins, the query
      // measures the edge between them, and only it can blend.
      for (int k = 0; k < 5 && row[qs] == kNotFlat; ++k) {
        if (!pair_nodes(kStraddle[k][0], w, b, c)) continue;
        int jw = 0;
        int jb = 0;
        const int side_w = bisector(c[0] - w[0], c[1] - w[1], jw);
        const int side_b = bisector(c[0] - b[0], c[1] - b[1], jb);
        if (largest(w, jw, side_w) <= bound[jw] && largest(b, jb, side_b) <= bound[jb]) {
          row[qs] = static_cast<std::uint8_t>(kEdgeCodeBase + 10 + k);
        }
      }
    }
  }
}

// The edge squares of a Square, Diamond or Triangle rhombus, among those
// fill_flat_codes left kNotFlat: squares of which every point within the
// rounding slack (and kFlatMargin) lies inside one tile, at least 2 x the
// slack inside the bound of one of its forms (so the exact tile query finds
// that tile) and keeping the flat bounds of all its other forms (so none of
// their edges comes within the reach of the antialiasing and the gap). Such
// a pixel's tile query can only measure that one edge as blending or
// cutting: Square and Diamond keep weight exactly 1 across the other
// family, and a Triangle's other two edges lie at least the reach away. For
// Square and Diamond the square also lies in the quarter of the cell next to
// the edge, so the query's choice of the nearer side is that edge's. Each
// condition is linear in (fs, ft), so it holds on the square when it holds at
// its corners, as for the flat squares. Filled only where the pass reads
// every tile and neighbour without window tests and has tame colours: what
// shade_edge_square assumes.
void fill_edge_codes(const RenderPlan& p, const double (&bound)[3], double slack, std::vector<std::uint8_t>& codes,
                     EdgeSquare (&edges)[kEdgeCodes]) {
  const GridGeometry kind = lattice_kind(p.geometry);
  if (kind == GridGeometry::Hex) {
    fill_hex_edge_codes(p, bound, slack, codes, edges);
    return;
  }
  constexpr std::uint32_t n = kFlatGrid;
  const SquareSides sides;
  const double* lo = sides.lo;
  const double* hi = sides.hi;
  const SideTests tests(sides, bound);
  const double m = 2.0 * slack;  // how far inside the edge's own bound
  const std::int32_t cols = p.cols;
  const bool triangle = kind == GridGeometry::Triangle;
  // Square and Diamond: code form x 2 + high; Triangle: sub x 3 + form.
  // The query's distances: Square along = f x cell, then along or
  // cell - along; Diamond f or 1 - f, times the edge scale; Triangle |fs|,
  // |ft| or |fs + ft - 1| in the lower triangle, |fs - 1|, |ft - 1| or
  // |fs + ft - 1| in the upper, times the edge scale.
  const double* scale = p.edge_scale;
  if (triangle) {
    edges[0] = {1, 0, 0, scale[0], -1, 0, 0, 0, 0, 0, -1, 0};             // sub 0 across s = col: (col - 1, row, 1)
    edges[1] = {0, 1, 0, scale[1], 1 - 2 * cols, 0, 0, 0, 0, 0, -1, 0};   // across t = row: (col, row - 1, 1)
    edges[2] = {1, 1, -1, scale[2], 1, 0, 0, 0, 0, 0, -1, 0};             // across the diagonal: (col, row, 1)
    edges[3] = {1, 0, -1, scale[0], 1, 1, 0, 0, 0, 0, -1, 0};             // sub 1 across s = col + 1: (col + 1, row, 0)
    edges[4] = {0, 1, -1, scale[1], 2 * cols - 1, 1, 0, 0, 0, 0, -1, 0};  // across t = row + 1: (col, row + 1, 0)
    edges[5] = {1, 1, -1, scale[2], -1, 1, 0, 0, 0, 0, -1, 0};            // across the diagonal: (col, row, 0)
  } else if (kind == GridGeometry::Square) {
    edges[0] = {1, 0, 0, p.cell_w, -1, 0, 0, 0, 0, 0, -1, 0};
    edges[1] = {1, 0, -p.cell_w, p.cell_w, 1, 0, 0, 0, 0, 0, -1, 0};
    edges[2] = {0, 1, 0, p.cell_h, -cols, 0, 0, 0, 0, 0, -1, 0};
    edges[3] = {0, 1, -p.cell_h, p.cell_h, cols, 0, 0, 0, 0, 0, -1, 0};
  } else {
    edges[0] = {1, 0, 0, scale[0], -1, 0, 0, 0, 0, 0, -1, 0};
    edges[1] = {1, 0, -1, scale[0], 1, 0, 0, 0, 0, 0, -1, 0};
    edges[2] = {0, 1, 0, scale[1], -cols, 0, 0, 0, 0, 0, -1, 0};
    edges[3] = {0, 1, -1, scale[1], cols, 0, 0, 0, 0, 0, -1, 0};
  }
  if (triangle) {
    // Squares across the rhombus' bound s = col (code 6) or col + 1 (7),
    // t = row (8) or row + 1 (9): the lower triangle of this cell or the
    // upper of the one before it, and the other way round; across the
    // diagonal (10): the lower or the upper triangle of this cell.
    constexpr int kPrimary[5] = {0, 3, 1, 4, 2};
    constexpr int kOther[5] = {3, 0, 4, 1, 5};
    constexpr int kAxis[5] = {0, 0, 1, 1, 2};
    for (int k = 0; k < 5; ++k) {
      edges[6 + k] = edges[kPrimary[k]];
      edges[6 + k].straddle = kAxis[k];
      edges[6 + k].other = kOther[k];
    }
  } else {
    // Squares across the rhombus' bound s = col (code 4) or col + 1 (5),
    // t = row (6) or row + 1 (7): the low side of this cell or the high
    // side of the one before it, and the other way round.
    constexpr int kPrimary[4] = {0, 1, 2, 3};
    constexpr int kOther[4] = {1, 0, 3, 2};
    for (int k = 0; k < 4; ++k) {
      edges[4 + k] = edges[kPrimary[k]];
      edges[4 + k].straddle = k / 2;
      edges[4 + k].other = kOther[k];
    }
  }
  for (std::uint32_t qt = 0; qt < n; ++qt) {
    std::uint8_t* row = &codes[static_cast<std::size_t>(qt) * n];
    for (std::uint32_t qs = 0; qs < n; ++qs) {
      if (row[qs] != kNotFlat) continue;
      int e = -1;
      if (!triangle) {
        if (tests.keeps[1][qt] && lo[qs] >= m && hi[qs] <= 0.25) e = 0;
        if (tests.keeps[1][qt] && 1.0 - hi[qs] >= m && lo[qs] >= 0.75) e = 1;
        if (tests.keeps[0][qs] && lo[qt] >= m && hi[qt] <= 0.25) e = 2;
        if (tests.keeps[0][qs] && 1.0 - hi[qt] >= m && lo[qt] >= 0.75) e = 3;
        // Across a bound: the other axis keeps it in one cell row (column)
        // and the square reaches at most a quarter cell into either side.
        if (tests.keeps[1][qt] && lo[qs] < m && hi[qs] <= 0.25) e = 4;
        if (tests.keeps[1][qt] && 1.0 - hi[qs] < m && lo[qs] >= 0.75) e = 5;
        if (tests.keeps[0][qs] && lo[qt] < m && hi[qt] <= 0.25) e = 6;
        if (tests.keeps[0][qs] && 1.0 - hi[qt] < m && lo[qt] >= 0.75) e = 7;
      } else {
        const double s0 = lo[qs];
        const double s1 = hi[qs];
        const double t0 = lo[qt];
        const double t1 = hi[qt];
        const bool diagonal_low = -(s1 + t1 - 1.0) >= bound[2];  // sub 0 keeps the diagonal's flat bound
        const bool diagonal_high = s0 + t0 - 1.0 >= bound[2];    // sub 1 likewise
        if (tests.low_sub[1][qt] && diagonal_low && s0 >= m) e = 0;
        if (tests.low_sub[0][qs] && diagonal_low && t0 >= m) e = 1;
        if (tests.low_sub[0][qs] && tests.low_sub[1][qt] && 1.0 - (s1 + t1) >= m) e = 2;
        if (tests.high_sub[1][qt] && diagonal_high && 1.0 - s1 >= m) e = 3;
        if (tests.high_sub[0][qs] && diagonal_high && 1.0 - t1 >= m) e = 4;
        if (tests.high_sub[0][qs] && tests.high_sub[1][qt] && s0 + t0 - 1.0 >= m) e = 5;
        // Across a bound: both triangles that the square can hold keep the
        // flat bounds of their two other forms. The triangle beyond s = col
        // is the upper one of the cell before, where the sum of its place
        // is fs + 1 + ft (likewise for t); beyond s = col + 1 the lower one
        // of the cell after, with fs - 1 + ft.
        const bool t_flat = tests.low_sub[1][qt] && tests.high_sub[1][qt];
        const bool s_flat = tests.low_sub[0][qs] && tests.high_sub[0][qs];
        const bool sums_flat_low = 1.0 - (s1 + t1) >= bound[2] && s0 + t0 >= bound[2];
        const bool sums_flat_high = s0 + t0 - 1.0 >= bound[2] && 2.0 - (s1 + t1) >= bound[2];
        if (t_flat && s0 < m && s1 <= 0.25 && sums_flat_low) e = 6;
        if (t_flat && 1.0 - s1 < m && s0 >= 0.75 && sums_flat_high) e = 7;
        if (s_flat && t0 < m && t1 <= 0.25 && sums_flat_low) e = 8;
        if (s_flat && 1.0 - t1 < m && t0 >= 0.75 && sums_flat_high) e = 9;
        if (s_flat && t_flat && 1.0 - (s1 + t1) < m && s0 + t0 - 1.0 < m && s1 + t1 - 1.0 <= 0.25 &&
            1.0 - (s0 + t0) <= 0.25) {
          e = 10;
        }
      }
      if (e >= 0) row[qs] = static_cast<std::uint8_t>(kEdgeCodeBase + e);
    }
  }
}

// The squares of the rhombus that the gap cuts whole (kCutWhole), among
// those fill_flat_codes left kNotFlat. The exact tile query cuts a pixel
// whole when its edge distance is at most the cut reach (half the gap, less
// the half pixel of the antialiased ramp). Every point within that reach of
// an edge of the tile holding it qualifies, so a square qualifies when every
// point of it (enlarged by kFlatMargin) and within the rounding slack of it
// lies that close to one edge line that the tile query measures for every
// tile such a point can fall in:
// - Square and Diamond: the lines s = k and t = k bound every cell they
//   pass, so it is enough to lie near one of them (a strip in fs or ft).
// - Triangle: likewise s = k, t = k and s + t = k; where such a line does
//   not bound the triangle holding the point, it runs outside the
//   triangle's corner, farther than the corner's own edges.
// - Hex: a bisector bounds only the two hexagons it separates, and the query
//   measures just the two edges a node shares with the other corners of the
//   point's triangle. Around the edge between nodes A and B lies the
//   quadrilateral A, V1, B, V2 (V1, V2 the centres of the triangles on
//   either side of AB): its points belong to A or B and lie in one of those
//   two triangles, so the query measures the AB edge there. The square must
//   lie in that quadrilateral, drawn in by the slack, and in the strip.
// Each test is linear in (fs, ft) over a convex set, so holding at the
// square's corners it holds on the whole square; corners are multiples of
// 2^-30 and the quadrilateral's vertices thirds, so the sums below (scaled
// by 3) are exact.
void fill_cut_codes(const RenderPlan& p, std::int32_t width, std::int32_t height, std::vector<std::uint8_t>& codes) {
  if (!(p.half_gap > 0.0)) return;
  const double reach = (p.antialias != 0 ? p.half_gap - 0.5 : p.half_gap) * (1.0 - 0x1p-40) - 0x1p-40;
  const double slack = interior_slack(p, 0.0, 0.0, width, height);
  if (!(reach > 0.0) || !std::isfinite(reach) || !(slack > 0.0)) return;
  const GridGeometry kind = lattice_kind(p.geometry);
  double per_unit[3];
  if (!edge_pixels_per_unit(p, per_unit)) return;
  // Half-widths of the strips in their forms' units, less the forms'
  // rounding (a form sums at most three times the slack) and the margin.
  double strip[3];
  for (int j = 0; j < 3; ++j) {
    const double scale = kind == GridGeometry::Hex ? 2.0 : 1.0;  // a Hex form counts twice the grid distance
    strip[j] = scale * reach / per_unit[j] * (1.0 - 0x1p-40) - 4.0 * (slack + kFlatMargin);
  }
  constexpr std::uint32_t n = kFlatGrid;
  const SquareSides sides;
  const double* lo = sides.lo;
  const double* hi = sides.hi;
  bool near_line[2][n];  // the side lies within the strip of fs = 0 or of fs = 1 (ft for [1])
  for (std::uint32_t q = 0; q < n; ++q) {
    for (int j = 0; j < 2; ++j) {
      near_line[j][q] = (lo[q] >= -strip[j] && hi[q] <= strip[j]) || (lo[q] >= 1.0 - strip[j] && hi[q] <= 1.0 + strip[j]);
    }
  }
  // Hex: the quadrilaterals around the five edges that cross the rhombus, in
  // thirds of an axis unit, counter-clockwise (A, V2, B, V1), with the
  // edge's form: j, and its value c on the bisector (2 fs + ft, fs + 2 ft
  // or ft - fs).
  struct Quad {
    int v[4][2];
    int j;
    double c;
  };
  static constexpr Quad kQuads[5] = {
      {{{0, 0}, {2, -1}, {3, 0}, {1, 1}}, 0, 1.0},   // (0, 0) | (1, 0)
      {{{0, 0}, {1, 1}, {0, 3}, {-1, 2}}, 1, 1.0},   // (0, 0) | (0, 1)
      {{{3, 0}, {2, 2}, {0, 3}, {1, 1}}, 2, 0.0},    // (1, 0) | (0, 1)
      {{{3, 0}, {4, 1}, {3, 3}, {2, 2}}, 1, 2.0},    // (1, 0) | (1, 1)
      {{{0, 3}, {2, 2}, {3, 3}, {1, 4}}, 0, 2.0},    // (0, 1) | (1, 1)
  };
  const auto form = [](int j, double fs, double ft) {
    return j == 0 ? 2.0 * fs + ft : (j == 1 ? fs + 2.0 * ft : ft - fs);
  };
  const double draw_in = 9.0 * (slack + kFlatMargin);  // per unit of an edge's |dx| + |dy| (in thirds)
  for (std::uint32_t qt = 0; qt < n; ++qt) {
    std::uint8_t* row = &codes[static_cast<std::size_t>(qt) * n];
    for (std::uint32_t qs = 0; qs < n; ++qs) {
      if (row[qs] != kNotFlat) continue;
      bool cut = false;
      if (kind != GridGeometry::Hex) {
        cut = near_line[0][qs] || near_line[1][qt];
        if (!cut && kind == GridGeometry::Triangle) {
          const double e_max = hi[qs] + hi[qt] - 1.0;
          const double e_min = lo[qs] + lo[qt] - 1.0;
          cut = e_max <= strip[2] && e_min >= -strip[2];
        }
      } else {
        // The quadrilateral holding the square's centre: in the lower
        // triangle the node with the least barycentric weight is the far one
        // (1 - fs - ft for (0, 0), fs for (1, 0), ft for (0, 1)); in the
        // upper likewise (fs + ft - 1 for (1, 1), 1 - ft, 1 - fs).
        const double ms = (lo[qs] + hi[qs]) * 0.5;
        const double mt = (lo[qt] + hi[qt]) * 0.5;
        int k;
        if (ms + mt < 1.0) {
          const double w00 = 1.0 - ms - mt;
          k = w00 <= ms && w00 <= mt ? 2 : (ms <= mt ? 1 : 0);
        } else {
          const double w11 = ms + mt - 1.0;
          const double w10 = 1.0 - mt;
          const double w01 = 1.0 - ms;
          k = w11 <= w10 && w11 <= w01 ? 2 : (w10 <= w01 ? 4 : 3);
        }
        const Quad& qd = kQuads[k];
        // The form's least and largest value on the square, then each
        // quadrilateral edge's least cross product, at the corner its
        // direction picks.
        const double s0 = lo[qs];
        const double s1 = hi[qs];
        const double t0 = lo[qt];
        const double t1 = hi[qt];
        const double f_max = (qd.j == 2 ? form(2, s0, t1) : form(qd.j, s1, t1)) - qd.c;
        const double f_min = (qd.j == 2 ? form(2, s1, t0) : form(qd.j, s0, t0)) - qd.c;
        cut = f_max <= strip[qd.j] && -f_min <= strip[qd.j];
        for (int e = 0; e < 4 && cut; ++e) {
          const int* a = qd.v[e];
          const int* b = qd.v[(e + 1) % 4];
          const double dx = b[0] - a[0];
          const double dy = b[1] - a[1];
          const double zx = 3.0 * (dy >= 0.0 ? s1 : s0);
          const double zy = 3.0 * (dx >= 0.0 ? t0 : t1);
          const double cross = dx * (zy - a[1]) - dy * (zx - a[0]);
          if (!(cross >= draw_in * (std::fabs(dx) + std::fabs(dy)))) cut = false;
        }
      }
      if (cut) row[qs] = kCutWhole;
    }
  }
}

// The callback of a prepared pass, with the geometry fixed: a pixel that the
// per-column and per-row terms prove flat (for an unrotated Square lattice
// their keys, else its fixed-point place in the flat squares) is copied from
// its cell's finished pixel.
// Inside: every pixel's rhombus, and every tile and neighbour its exact
// tile query can give, is known to lie in the window (all_tiles_inside), so
// the per-pixel tests are left out.
template <typename Pixel, GridGeometry G, bool Separable, bool Inside = false>
PF_Err shade_prepared(void* refcon, A_long x, A_long y, Pixel* in, Pixel* out) noexcept {
  const auto& pass = *static_cast<const ShadingPass<Pixel>*>(refcon);
  if (static_cast<std::uint32_t>(x) >= static_cast<std::uint32_t>(pass.width) ||
      static_cast<std::uint32_t>(y) >= static_cast<std::uint32_t>(pass.height)) [[unlikely]] {
    return shade_pixel<Pixel>(const_cast<RenderPlan*>(pass.plan), x, y, in, out);
  }
  if constexpr (Separable) {
    const std::int32_t ck = pass.column_keys[static_cast<std::size_t>(x)];
    const std::int32_t rk = pass.row_keys[static_cast<std::size_t>(y)];
    if ((ck | rk) >= 0) {
      *out = pass.finished[static_cast<std::size_t>(ck + rk)];
      return PF_Err_NONE;
    }
    if (rk >= 0) {
      const std::int32_t eb = pass.edge_column_base[static_cast<std::size_t>(x)];
      if (eb >= 0) {
        *out = pass.edge_pixels[static_cast<std::size_t>(eb + pass.row_cells[static_cast<std::size_t>(y)])];
        return PF_Err_NONE;
      }
      const EdgeTerms& e = pass.column_edges[static_cast<std::size_t>(x)];
      if (e.base >= 0) return shade_edge(pass, static_cast<std::int64_t>(rk) + e.base, e, out);
    } else if (ck >= 0) {
      const std::int32_t eb = pass.edge_row_base[static_cast<std::size_t>(y)];
      if (eb >= 0) {
        *out = pass.edge_pixels[static_cast<std::size_t>(eb + ck)];
        return PF_Err_NONE;
      }
      const EdgeTerms& e = pass.row_edges[static_cast<std::size_t>(y)];
      if (e.base >= 0) return shade_edge(pass, static_cast<std::int64_t>(ck) + e.base, e, out);
    } else {
      const EdgeTerms& ec = pass.column_edges[static_cast<std::size_t>(x)];
      const EdgeTerms& er = pass.row_edges[static_cast<std::size_t>(y)];
      if ((ec.base | er.base) >= 0) return shade_corner(pass, ec, er, out);
    }
  } else {
    const FixedAxis& fc = pass.fixed_columns[static_cast<std::size_t>(x)];
    const FixedAxis& fr = pass.fixed_rows[static_cast<std::size_t>(y)];
    const std::int64_t s = fc.s + fr.s;
    const std::int64_t t = fc.t + fr.t;
    const std::int64_t i = s >> kFixedBits;
    const std::int64_t d = t >> kFixedBits;
    if (Inside || (static_cast<std::uint64_t>(i) < pass.flat_cols && static_cast<std::uint64_t>(d) < pass.flat_rows)) {
      constexpr int shift = kFixedBits - kFlatGridBits;
      const std::uint32_t qs = static_cast<std::uint32_t>(s) >> shift;
      const std::uint32_t qt = static_cast<std::uint32_t>(t) >> shift;
      const std::uint8_t code = pass.flat_codes[(static_cast<std::size_t>(qt) << kFlatGridBits) | qs];
      if (code < kFlatCodes) {  // a tile's code
        constexpr std::int64_t subcells = G == GridGeometry::Triangle ? 2 : 1;
        // A Square or Diamond rhombus is its one tile: code 0, offset 0.
        constexpr bool one_tile = G == GridGeometry::Square || G == GridGeometry::Diamond;
        const std::int64_t offset = one_tile ? 0 : pass.code_offset[code];
        *out = pass.finished[static_cast<std::size_t>(d * pass.row_stride + i * subcells + offset)];
        return PF_Err_NONE;
      }
      if constexpr (Inside) {
        const auto e = static_cast<std::uint32_t>(code) - kEdgeCodeBase;
        if (e < kEdgeCodes) {
          const std::uint64_t cell = static_cast<std::uint64_t>(i) << 32 | static_cast<std::uint32_t>(d);
          if (pass.edges_blend_only) return shade_edge_square<Pixel, G, true>(pass, x, y, e, cell, out);
          return shade_edge_square<Pixel, G, false>(pass, x, y, e, cell, out);
        }
      }
      if (code == kCutWhole) {
        *out = Pixel{};  // as shade_hit draws a pixel cut whole
        return PF_Err_NONE;
      }
    }
  }
  return shade_prepared_tile<Pixel, G, Separable, Inside>(pass, x, y, out);
}

// Whether, for every pixel, its fixed-point rhombus may be looked up in the
// flat squares and every tile that the exact tile query can give it, with
// the neighbours that the query names, lies in the window. The rhombi of all
// pixels lie within the least and the largest sum of a column's and a row's
// part, in s and in t. A pixel's exact axis coordinates differ from those
// sums by less than the rounding slack (interior_slack, which must be
// usable) plus 2^-31, far below a cell, so its exact cell column is its
// rhombus' or one beside it; its tile is that cell or, for Hex, the node one
// further up, and a neighbour one step further still. Two cells of margin
// on each side hold them all.
template <typename Pixel>
bool all_tiles_inside(const ShadingPass<Pixel>& pass, std::int32_t width, std::int32_t height) {
  constexpr std::int64_t kMargin = 2;
  if (pass.fixed_columns.empty() || pass.fixed_rows.empty()) return false;
  if (!(interior_slack(*pass.plan, 0.0, 0.0, width, height) > 0.0)) return false;
  const auto range = [](const std::vector<FixedAxis>& v, std::int64_t FixedAxis::*m, std::int64_t& lo,
                        std::int64_t& hi) {
    lo = hi = v.front().*m;
    for (const FixedAxis& f : v) {
      lo = std::min(lo, f.*m);
      hi = std::max(hi, f.*m);
    }
  };
  // flat_cols and flat_rows are the window's cells less one along each axis.
  const auto inside = [&](std::int64_t FixedAxis::*m, std::int64_t flat) {
    std::int64_t c_lo, c_hi, r_lo, r_hi;
    range(pass.fixed_columns, m, c_lo, c_hi);
    range(pass.fixed_rows, m, r_lo, r_hi);
    return ((c_lo + r_lo) >> kFixedBits) >= kMargin && ((c_hi + r_hi) >> kFixedBits) + kMargin <= flat;
  };
  return inside(&FixedAxis::s, pass.flat_cols) && inside(&FixedAxis::t, pass.flat_rows);
}

// Whether every channel of every cell colour is finite and not negative
// (no -0 either): then a product with a zero weight is +0 and adds nothing.
bool tame_colours(const CellColor* cells, std::size_t n) {
  for (std::size_t k = 0; k < n; ++k) {
    for (const float v : {cells[k].r, cells[k].g, cells[k].b, cells[k].a}) {
      if (!(v >= 0.0f && v <= std::numeric_limits<float>::max()) || std::signbit(v)) return false;
    }
  }
  return true;
}

// Per column and per row: the rotation products and, for an unrotated Square
// lattice, that axis' half of the tile query and its key, else the
// fixed-point parts of the axis coordinates relative to the window (false
// where a part is too large for them).
template <typename Pixel>
bool fill_axes(const RenderPlan& p, std::int32_t width, std::int32_t height, bool tame, ShadingPass<Pixel>& pass) {
  std::vector<AxisTerms>& columns = pass.columns;
  std::vector<AxisTerms>& rows = pass.rows;
  const auto w = static_cast<std::size_t>(width);
  const auto h = static_cast<std::size_t>(height);
  columns.resize(w);
  rows.resize(h);
  const bool separable = separable_square(p);
  bool fixed_ok = true;
  const auto fixed = [&](const AxisPoint& a) {
    FixedAxis f{0, 0};
    fixed_ok = fixed_ok && fixed_floor_i64(a.s, kFixedBits, f.s) && fixed_floor_i64(a.t, kFixedBits, f.t);
    return f;
  };
  const auto flat = [&](double dist) {
    return (p.antialias == 0 || !(blend_weight(dist) < 1.0)) && gap_cut(p, dist) == 0.0;
  };
  // An axis' edge terms: `index` its entry part, `count` the window's cells
  // along it, `stride` the entry step of one cell along it.
  const auto edge = [&](std::int64_t index, std::int32_t count, std::int32_t step, double dist,
                        std::int32_t stride) {
    const std::int64_t cell = index / stride;
    if (!tame || cell < 0 || cell >= count) return EdgeTerms{-1, 0, 0.0, 0.0, 0.0};
    const std::int64_t next = cell + step;
    const double own_w = p.antialias != 0 ? blend_weight(dist) : 1.0;
    return EdgeTerms{static_cast<std::int32_t>(index), next >= 0 && next < count ? step * stride : 0, own_w,
                     (1.0 - own_w), p.half_gap > 0.0 ? 1.0 - gap_cut(p, dist) : 1.0};
  };
  if (separable) {
    pass.column_keys.resize(w);
    pass.row_keys.resize(h);
    pass.column_edges.resize(w);
    pass.row_edges.resize(h);
  } else {
    pass.fixed_columns.resize(w);
    pass.fixed_rows.resize(h);
  }
  for (std::size_t x = 0; x < w; ++x) {
    AxisTerms& t = columns[x];
    t = {column_products(p, static_cast<double>(x) + 0.5), 0, 0, 0.0};
    if (separable) {
      const GridPoint g = grid_coords(p, t.products, kNoProducts);
      const TileHit hit = locate_tile_of<GridGeometry::Square>(p, g.u, g.v);
      const std::int64_t i = static_cast<std::int64_t>(hit.cell.col) - p.col_offset;
      const bool flat_column = i >= 0 && i < p.cols && flat(hit.dist_s);
      pass.column_keys[x] = flat_column ? static_cast<std::int32_t>(i) : -1;
      pass.column_edges[x] = flat_column ? EdgeTerms{-1, 0, 0.0, 0.0, 0.0} : edge(i, p.cols, hit.step_s, hit.dist_s, 1);
      t.cell = hit.cell.col;
      t.step = hit.step_s;
      t.dist = hit.dist_s;
    } else {
      // The column's part of the axis coordinates, less the window's first cell.
      const AxisPoint a = axis_coords(p.geometry, t.products.cos_d * p.inv_cell_w, -t.products.sin_d * p.inv_cell_h);
      pass.fixed_columns[x] = fixed({a.s - p.col_offset, a.t - p.row_offset});
    }
  }
  for (std::size_t y = 0; y < h; ++y) {
    AxisTerms& t = rows[y];
    t = {row_products(p, static_cast<double>(y) + 0.5), 0, 0, 0.0};
    if (separable) {
      const GridPoint g = grid_coords(p, kNoProducts, t.products);
      const TileHit hit = locate_tile_of<GridGeometry::Square>(p, g.u, g.v);
      const std::int64_t d = static_cast<std::int64_t>(hit.cell.row) - p.row_offset;
      // d x cols is a table entry, so it fits 32 bits.
      const bool flat_row = d >= 0 && d < p.rows && flat(hit.dist_t);
      pass.row_keys[y] = flat_row ? static_cast<std::int32_t>(d * p.cols) : -1;
      pass.row_edges[y] =
          flat_row ? EdgeTerms{-1, 0, 0.0, 0.0, 0.0} : edge(d * p.cols, p.rows, hit.step_t, hit.dist_t, p.cols);
      t.cell = hit.cell.row;
      t.step = hit.step_t;
      t.dist = hit.dist_t;
    } else {
      pass.fixed_rows[y] = fixed(axis_coords(p.geometry, t.products.sin_d * p.inv_cell_w, t.products.cos_d * p.inv_cell_h));
    }
  }
  return fixed_ok;
}

// Unrotated Square: draws ahead what every edge column shows in every window
// row and every edge row in every window column, with shade_edge itself, when
// that table takes at most 1/40 of the output's pixels.
template <typename Pixel>
void fill_edge_pixels(ShadingPass<Pixel>& pass, std::int32_t width, std::int32_t height) {
  const RenderPlan& p = *pass.plan;
  pass.edge_column_base.assign(pass.column_edges.size(), -1);
  pass.edge_row_base.assign(pass.row_edges.size(), -1);
  pass.row_cells.assign(pass.row_keys.size(), 0);
  std::int64_t entries = 0;
  for (const EdgeTerms& e : pass.column_edges) entries += e.base >= 0 ? p.rows : 0;
  for (const EdgeTerms& e : pass.row_edges) entries += e.base >= 0 ? p.cols : 0;
  if (entries == 0 || entries > static_cast<std::int64_t>(width) * height / 40) return;
  pass.edge_pixels.resize(static_cast<std::size_t>(entries));
  std::int64_t next = 0;
  for (std::size_t x = 0; x < pass.column_edges.size(); ++x) {
    const EdgeTerms& e = pass.column_edges[x];
    if (e.base < 0) continue;
    pass.edge_column_base[x] = static_cast<std::int32_t>(next);
    for (std::int32_t d = 0; d < p.rows; ++d) {
      shade_edge(pass, static_cast<std::int64_t>(d) * p.cols + e.base, e, &pass.edge_pixels[static_cast<std::size_t>(next++)]);
    }
  }
  for (std::size_t y = 0; y < pass.row_edges.size(); ++y) {
    const EdgeTerms& e = pass.row_edges[y];
    if (e.base < 0) continue;
    pass.edge_row_base[y] = static_cast<std::int32_t>(next);
    for (std::int32_t i = 0; i < p.cols; ++i) {
      shade_edge(pass, static_cast<std::int64_t>(i) + e.base, e, &pass.edge_pixels[static_cast<std::size_t>(next++)]);
    }
  }
  for (std::size_t y = 0; y < pass.row_keys.size(); ++y) {
    if (pass.row_keys[y] >= 0) pass.row_cells[y] = pass.row_keys[y] / p.cols;
  }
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
  with_geometry(p->geometry, [&]<GridGeometry G>() {
    const GridPoint g = grid_coords(*p, x + 0.5, y + 0.5);
    shade_hit<Pixel, G>(*p, locate_tile_of<G>(*p, g.u, g.v), static_cast<const Pixel*>(nullptr), false, out);
  });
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

template <typename Pixel>
bool finish_cells(const CellColor* cells, std::size_t n, Pixel* out) noexcept {
  for (std::size_t k = 0; k < n; ++k) finish(widen(cells[k]), &out[k]);
  return tame_colours(cells, n);
}

template bool finish_cells<PF_Pixel8>(const CellColor*, std::size_t, PF_Pixel8*) noexcept;
template bool finish_cells<PF_Pixel16>(const CellColor*, std::size_t, PF_Pixel16*) noexcept;
template bool finish_cells<PF_PixelFloat>(const CellColor*, std::size_t, PF_PixelFloat*) noexcept;

template <typename Pixel>
bool ShadingPass<Pixel>::prepare(const RenderPlan& plan_in, std::int32_t out_width, std::int32_t out_height) noexcept {
  plan = &plan_in;
  callback_ = shade_pixel<Pixel>;
  refcon_ = const_cast<RenderPlan*>(&plan_in);
  if (plan_in.cells == nullptr || out_width <= 0 || out_height <= 0) return false;
  try {
    const std::size_t n = static_cast<std::size_t>(plan_in.cols) * static_cast<std::size_t>(plan_in.rows) *
                          static_cast<std::size_t>(plan_in.subcells);
    if (plan_in.finished_cells != nullptr && plan_in.finished_bytes == static_cast<std::int32_t>(sizeof(Pixel))) {
      finished = static_cast<const Pixel*>(plan_in.finished_cells);
      tame = plan_in.cells_tame != 0;
    } else {
      cell_pixels.resize(n);
      tame = finish_cells(plan_in.cells, n, cell_pixels.data());
      finished = cell_pixels.data();
    }
    const bool fixed_ok = fill_axes(plan_in, out_width, out_height, tame, *this);
    width = out_width;
    height = out_height;
    double bound[3] = {};
    if (!separable_square(plan_in)) {
      double reach[3];
      flat_reach(plan_in, out_width, out_height, reach);
      fill_flat_bounds(plan_in, reach, bound);
      fill_flat_codes(plan_in, bound, flat_codes);
      fill_cut_codes(plan_in, out_width, out_height, flat_codes);
      const std::int32_t subcells = subcell_count(plan_in.geometry);
      for (int c = 0; c < kFlatCodes; ++c) {
        const std::int64_t dc = c & 1;
        const std::int64_t dr = (c >> 1) & 1;
        code_offset[c] = static_cast<std::int32_t>((dr * plan_in.cols + dc) * subcells + (c >> 2));
      }
      row_stride = static_cast<std::int64_t>(plan_in.cols) * subcells;
      // Every corner node of a looked-up rhombus lies in the window.
      flat_cols = fixed_ok && plan_in.cols > 1 ? static_cast<std::uint32_t>(plan_in.cols - 1) : 0;
      flat_rows = fixed_ok && plan_in.rows > 1 ? static_cast<std::uint32_t>(plan_in.rows - 1) : 0;
    }
    const bool separable = separable_square(plan_in);
    if (separable) fill_edge_pixels(*this, out_width, out_height);
    const bool inside = !separable && all_tiles_inside(*this, out_width, out_height);
    if (inside && tame) {
      edges_blend_only = plan_in.antialias != 0 && !(plan_in.half_gap > 0.0);
      fill_edge_codes(plan_in, bound, interior_slack(plan_in, 0.0, 0.0, out_width, out_height), flat_codes,
                      edge_squares);
    }
    with_geometry(plan_in.geometry, [&]<GridGeometry G>() {
      if constexpr (G == GridGeometry::Square) {
        callback_ = separable ? shade_prepared<Pixel, G, true> : shade_prepared<Pixel, G, false>;
      } else {
        callback_ = shade_prepared<Pixel, G, false>;
      }
      if (inside) callback_ = shade_prepared<Pixel, G, false, true>;
    });
    refcon_ = this;
    return true;
  } catch (const std::bad_alloc&) {
    return false;  // the plain per-pixel function draws the same pixels
  }
}

template struct ShadingPass<PF_Pixel8>;
template struct ShadingPass<PF_Pixel16>;
template struct ShadingPass<PF_PixelFloat>;

}  // namespace ostrel
