// The rhombus tier's edge squares: on every lattice but the unrotated
// Square, a pixel whose fixed-point place falls in an edge square of the
// rhombus tables (rhombus_tables.h) is drawn from its one tile and the one
// edge it may blend across or lose to the gap, that edge's distance measured
// with the tile query's own operations, without running the query; and
// the squares whose pixels the query leaves fewer choices than it weighs:
// Hex winner squares, Square and Diamond corner squares and Triangle tie
// squares, each drawn from what its square proves.
//
// Per-pixel code: see the rules in colour_ops.h.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <utility>

#include "engine/shading.h"
#include "engine/shading/colour_ops.h"
#include "engine/shading/edge_square_query.h"
#include "engine/shading/exact_shader.h"

namespace ostrel {

namespace {

// A pixel that the callback hands on from a rhombus of the window (`cell`
// packed as shade_edge_square describes): the rhombus' cell numbers and the
// pixel's grid point, from which the tile query goes on.
struct RhombusPixel {
  std::int32_t col;
  std::int32_t row;
  GridPoint g;
};

template <typename Pixel>
[[gnu::always_inline]] inline RhombusPixel rhombus_pixel(const ShadingPass<Pixel>& pass, A_long x, A_long y,
                                                         std::uint64_t cell) {
  const RenderPlan& p = *pass.plan;
  return {static_cast<std::int32_t>(cell >> 32) + p.col_offset,
          static_cast<std::int32_t>(cell) + p.row_offset,
          grid_coords(p, pass.columns[static_cast<std::size_t>(x)].products,
                      pass.rows[static_cast<std::size_t>(y)].products)};
}

// What a pixel of the tile at entry k draws from the query's distance to
// the one edge it may blend across (to the tile `neighbour` entries on) or
// lose to the gap, as shade_hit goes on from there. The gap's keep
// multiplies only where it is not 1, which changes no bit of a tame colour.
// Blends: antialiased without a gap, known at compile time; O: how the
// pass finishes an opaque colour (divides_opaque).
template <typename Pixel, bool Blends, OpaqueAlpha O>
[[gnu::always_inline]] inline void draw_by_edge(const ShadingPass<Pixel>& pass, std::int64_t k,
                                                std::int32_t neighbour, double dist, Pixel* out) {
  const RenderPlan& p = *pass.plan;
  bool uncut = true;
  double keep = 1.0;
  if (!Blends && p.half_gap > 0.0) {
    const double m = gap_cut(p, dist);
    if (m == 1.0) {
      *out = Pixel{};  // as shade_hit draws a pixel cut whole
      return;
    }
    uncut = m == 0.0;
    keep = 1.0 - m;
  }
  const bool blend = (Blends || p.antialias != 0) && dist < 0.5;
  if (!blend && uncut) {
    if (pass.finished != nullptr) {
      *out = pass.finished[k];
    } else {
      finish<Pixel, O>(working<Pixel>(p.cells[k]), out);
    }
    return;
  }
  const double w = dist + 0.5;
  auto c = working<Pixel>(p.cells[k]);
  if (blend) c = mix_two(working<Pixel>(p.cells[k + neighbour]), 1.0 - w, c, w);
  cut_finish<O>(c, keep != 1.0, keep, out);
}

// A pixel in an edge square (fill_edge_codes) of a rhombus of the window:
// its tile is the square's, and every other edge the tile query measures
// lies beyond the reach of the antialiasing and the gap or is proven
// farther than the square's edge, so the query's edge distance is the
// distance to the square's edge, which is measured
// here with the query's own operations on the same grid point, and the
// pixel is what the query draws from it. Square and Diamond keep weight 1
// across the other family, which turns the query's one-neighbour weights
// (1 - wa) x 1 and wa x 1 into 1 - w and w; a distance that neither blends
// nor cuts draws the tile's finished pixel, as the query's plain tile does.
// The caller passes the rhombus as `cell`: its window column in the high 32
// bits, its window row in the low (both lie in the window, so they fit), to
// keep the call a jump.
// Blends: antialiased without a gap (the common case, compiled on its own);
// else whatever the plan says. Shape: what the function knows of the
// square (edge_shader picks it once per render).
// Aligned to a cache line, as the callbacks are: there are dozens of these,
// and where they began wherever the one before ended, shortening the
// Triangle ones by 12 instructions moved every callback after them by 1 KiB
// and made the 16-bit unturned Diamond of cell 3 a quarter slower at 4K
// (the same instructions), which the alignment undid.
template <typename Pixel, GridGeometry G, bool Blends, EdgeShape Shape, OpaqueAlpha O>
[[gnu::noinline, gnu::aligned(64)]] PF_Err shade_edge_square(const ShadingPass<Pixel>& pass, A_long x,
                                                             A_long y, std::uint32_t code, std::uint64_t cell,
                                                             Pixel* out) noexcept {
  const RhombusPixel rp = rhombus_pixel(pass, x, y, cell);
  const EdgeSquareHit hit = edge_square_hit<G, Shape>(pass, code, rp.g, rp.col, rp.row);
  draw_by_edge<Pixel, Blends, O>(pass, hit.entry, hit.neighbour, hit.dist, out);
  return PF_Err_NONE;
}

// The function that draws edge square e's pixels: for a square that
// straddles no line, one that skips the straddle test, and for Square and
// Diamond one for each form (a Hex edge's distance takes no form), so that
// their pixels branch on neither; else the one that reads them from the
// record. A Triangle square gets one for its form and its tile's sub only
// where `by_shape`: at 4K that measured 9 % faster on an unturned lattice,
// whose rows repeat their squares, but up to 10 % slower turned by 37
// degrees, where a row's pixels go from one such function to another every
// pixel or two. A square of any lattice but Hex that straddles a line gets
// one for the line's form (straddles_by_form), which tests the side with
// the line's own floor or diagonal test and measures that form without
// reading either from the record: at 4K that measured 19 % faster on an
// unturned Diamond of cell 3 in every depth (44 % of its pixels lie
// in such squares), 16 % at 1080p, 5 to 7 % on one of cell 2 and 8.
template <typename Pixel, GridGeometry G, bool Blends, OpaqueAlpha O>
EdgeShader<Pixel> edge_shader(const EdgeSquare& e, bool by_shape) {
  if constexpr (G != GridGeometry::Hex) {
    // A straddling square's function knows its line's kind from its form.
    if (e.straddle == Straddle::AlongS) return shade_edge_square<Pixel, G, Blends, EdgeShape{false, 0, 0}, O>;
    if (e.straddle == Straddle::AlongT) return shade_edge_square<Pixel, G, Blends, EdgeShape{false, 1, 0}, O>;
    if constexpr (G == GridGeometry::Triangle) {
      if (e.straddle == Straddle::Diagonal)
        return shade_edge_square<Pixel, G, Blends, EdgeShape{false, 2, 0}, O>;
    }
  }
  if (e.straddle != Straddle::None) return shade_edge_square<Pixel, G, Blends, kAnyEdge, O>;
  if constexpr (G == GridGeometry::Square || G == GridGeometry::Diamond) {
    static_assert(std::size(LatticeOf<G>::kForms) == 2, "one function per form below");
    if (e.form == 0) return shade_edge_square<Pixel, G, Blends, EdgeShape{true, 0, 0}, O>;
    if (e.form == 1) return shade_edge_square<Pixel, G, Blends, EdgeShape{true, 1, 0}, O>;
  } else if constexpr (G == GridGeometry::Triangle) {
    constexpr int kForms = static_cast<int>(std::size(LatticeOf<G>::kForms));
    constexpr int kSubs = LatticeOf<G>::kSubcells;
    static_assert(kForms == 3 && kSubs == 2, "one function per form and sub below");
    constexpr EdgeShader<Pixel> kByShape[kForms][kSubs] = {
        {shade_edge_square<Pixel, G, Blends, EdgeShape{true, 0, 0}, O>,
         shade_edge_square<Pixel, G, Blends, EdgeShape{true, 0, 1}, O>},
        {shade_edge_square<Pixel, G, Blends, EdgeShape{true, 1, 0}, O>,
         shade_edge_square<Pixel, G, Blends, EdgeShape{true, 1, 1}, O>},
        {shade_edge_square<Pixel, G, Blends, EdgeShape{true, 2, 0}, O>,
         shade_edge_square<Pixel, G, Blends, EdgeShape{true, 2, 1}, O>}};
    if (by_shape && e.form >= 0 && e.form < kForms && e.tile.sub >= 0 && e.tile.sub < kSubs) {
      return kByShape[e.form][e.tile.sub];
    }
  }
  return shade_edge_square<Pixel, G, Blends, EdgeShape{true, -1, 0}, O>;
}

// What a Hex winner square's pixels measure (hex_winner in
// rhombus_tables.h): the winner, as a step from the rhombus, and the two
// edges the query measures from it, toward the half's other candidates in
// the order the query lists them: each one's terms, its edge family (the
// query's pick of edge_scale: a step along the node row, along the column,
// or the third) and the step to the node across.
struct HexMeasuredEdge {
  HexEdgeTerms terms;
  int family;
  TileStep across;
};

struct HexWinnerSquare {
  TileStep winner;
  HexMeasuredEdge edges[2];
};

constexpr auto kHexWinners = [] {
  std::array<HexWinnerSquare, rhombus_code::kWinnerCount> squares{};
  const auto node = [](int half, int k) {
    const int n = HexLattice::kHalfNodes[half][k];
    return TileStep{n & 1, n >> 1, 0};
  };
  for (int half = 0; half < 2; ++half) {
    for (int w = 0; w < 3; ++w) {
      HexWinnerSquare& sq = squares[static_cast<std::size_t>(half * 3 + w)];
      sq.winner = node(half, w);
      int m = 0;
      for (int k = 0; k < 3; ++k) {
        if (k == w) continue;
        const TileStep b = node(half, k);
        const TileStep across{b.dc - sq.winner.dc, b.dr - sq.winner.dr, 0};
        sq.edges[m++] = {hex_edge_terms(sq.winner, across), across.dr == 0 ? 0 : (across.dc == 0 ? 1 : 2),
                         across};
      }
    }
  }
  return squares;
}();

// A Hex pixel in winner square W of rhombus `cell` (passed as to
// shade_edge_square): the query's candidates and winner are the square's,
// so its two measured edges are the square's, measured here with the
// query's own operations on the same grid point (as edge squares measure
// theirs), and the nearer is kept as the query keeps it: the first only
// where nearer than kFarAway, the second only where nearer still; then the
// pixel is drawn as shade_hit draws it, from the winner's tile and the one
// across that edge. Winner squares are made only where the colours are
// tame and every tile lies in the window. One function per winner square,
// so that the steps and the edges' terms are constants.
template <typename Pixel, int W, OpaqueAlpha O>
[[gnu::noinline, gnu::aligned(64)]] PF_Err shade_winner_square(const ShadingPass<Pixel>& pass, A_long x,
                                                               A_long y, std::uint64_t cell,
                                                               Pixel* out) noexcept {
  const RenderPlan& p = *pass.plan;
  const RhombusPixel rp = rhombus_pixel(pass, x, y, cell);
  constexpr HexWinnerSquare sq = kHexWinners[W];
  const auto d = static_cast<std::int64_t>(static_cast<std::uint32_t>(cell));
  const auto i = static_cast<std::int64_t>(cell >> 32);
  const BisectorHalf* v = hex_row_halves(pass, d);
  const double rhombus_u = hex_window_u(i, d) + pass.window_u;
  const auto measure = [&](const HexMeasuredEdge& e) {
    return hex_edge_distance(e.terms.du, rhombus_u + e.terms.mu_from_rhombus, v[e.terms.bisector_row],
                             p.edge_scale[e.family], rp.g);
  };
  const auto entry_step = [&](const TileStep& t) { return entry_offset(t, p.cols, HexLattice::kSubcells); };
  const double first = measure(sq.edges[0]);
  const double second = measure(sq.edges[1]);
  double dist = first < kFarAway ? first : kFarAway;
  std::int64_t across = first < kFarAway ? entry_step(sq.edges[0].across) : 0;
  if (second < dist) {
    dist = second;
    across = entry_step(sq.edges[1].across);
  }
  draw_by_edge<Pixel, false, O>(pass, d * pass.row_stride + i * HexLattice::kSubcells + entry_step(sq.winner),
                                static_cast<std::int32_t>(across), dist, out);
  return PF_Err_NONE;
}

// A Square or Diamond pixel in corner square C of rhombus `cell` (passed
// as to shade_edge_square): the query's cell is the rhombus' one tile and
// its nearer edge of each form is the square's (upper along s where C & 1,
// along t where C & 2), so the two distances are measured here with the
// query's own operations on the same grid point, and the pixel is drawn as
// shade_hit draws it: the gap's cut by the nearer of the two, each form's
// blend weight, and the one- or four-tile mix in the query's order. The
// tiles across lie a table entry (s) and a table row (t) away, on the
// square's sides. Colours are tame wherever the tables hold corner squares.
// Aligned to a cache line, as are the winner and tie squares' functions
// and shade_edge_square: with a set of each for both OpaqueAlpha choices,
// the module's code grew by a third, and left where they fell, a test
// card's Square of 8 turned by 37 degrees measured 5.5 % slower at 4K with
// the same instructions (aligned: alike).
template <typename Pixel, GridGeometry G, int C, OpaqueAlpha O>
[[gnu::noinline, gnu::aligned(64)]] PF_Err shade_corner_square(const ShadingPass<Pixel>& pass, A_long x,
                                                               A_long y, std::uint64_t cell,
                                                               Pixel* out) noexcept {
  const RenderPlan& p = *pass.plan;
  const RhombusPixel rp = rhombus_pixel(pass, x, y, cell);
  constexpr bool s_high = (C & 1) != 0;
  constexpr bool t_high = (C & 2) != 0;
  const std::int64_t k = static_cast<std::int64_t>(static_cast<std::uint32_t>(cell)) * pass.row_stride +
                         static_cast<std::int64_t>(cell >> 32);
  constexpr std::int64_t step_s = s_high ? 1 : -1;
  const std::int64_t step_t = t_high ? pass.row_stride : -pass.row_stride;
  const CellColor* cells = p.cells;
  // The tiles the pixel may read are the square's, known before its
  // distances. Where the callback does not fetch ahead along the row, they
  // are fetched now, and their reads wait less on the table (which at small
  // cells lies out of the caches) once the distances have chosen.
  if (!pass.fetches_ahead) {
    __builtin_prefetch(&cells[k]);
    __builtin_prefetch(&cells[k + step_s]);
    __builtin_prefetch(&cells[k + step_t]);
    __builtin_prefetch(&cells[k + step_s + step_t]);
  }
  double dist_s;
  double dist_t;
  if constexpr (G == GridGeometry::Square) {
    const double a = (rp.g.u - rp.col) * p.cell_w;
    const double b = (rp.g.v - rp.row) * p.cell_h;
    dist_s = s_high ? p.cell_w - a : a;
    dist_t = t_high ? p.cell_h - b : b;
  } else {
    const double fs = (rp.g.u + rp.g.v) - rp.col;
    const double ft = (rp.g.v - rp.g.u) - rp.row;
    dist_s = (s_high ? 1.0 - fs : fs) * p.edge_scale[0];
    dist_t = (t_high ? 1.0 - ft : ft) * p.edge_scale[1];
  }
  const double m = gap_cut(p, dist_s <= dist_t ? dist_s : dist_t);
  if (m == 1.0) {
    *out = Pixel{};  // as shade_hit draws a pixel cut whole
    return PF_Err_NONE;
  }
  const double wa = p.antialias != 0 ? blend_weight(dist_s) : 1.0;
  const double wb = p.antialias != 0 ? blend_weight(dist_t) : 1.0;
  if (!(wa < 1.0 || wb < 1.0)) {
    if (m == 0.0 && pass.finished != nullptr) {
      *out = pass.finished[k];
      return PF_Err_NONE;
    }
    cut_finish<O>(working<Pixel>(cells[k]), p.half_gap > 0.0, 1.0 - m, out);
    return PF_Err_NONE;
  }
  if (!(wa < 1.0 && wb < 1.0)) {
    // One form blends: the tile across it, then the own tile.
    const bool along_s = wa < 1.0;
    const auto n = working<Pixel>(cells[k + (along_s ? step_s : step_t)]);
    cut_finish<O>(mix_two(n, one_neighbour_weight(along_s, wa, wb), working<Pixel>(cells[k]), wa * wb),
                  p.half_gap > 0.0, 1.0 - m, out);
    return PF_Err_NONE;
  }
  const Rgba four = mix_four(widen(cells[k + step_s]), widen(cells[k]), widen(cells[k + step_t]),
                             widen(cells[k + step_s + step_t]), wa, wb);
  cut_finish<O>(as_working<Pixel>(four), p.half_gap > 0.0, 1.0 - m, out);
  return PF_Err_NONE;
}

// A Triangle pixel in tie square W of rhombus `cell` (passed as to
// shade_edge_square): its tile is the square's triangle, and the query's
// nearest edge is one of the square's two (the edge left out lies beyond
// the reach or farther than both), so the pixel measures both with the
// query's own operations and keeps the nearer, a tie going where the
// query's goes (the diagonal before an s edge, an s edge before a t edge),
// then draws as shade_hit does: one tile and the one across that edge.
// The tie and edge squares of a Triangle number a triangle's edges tile x
// kTriangleEdges + k (the tables' numbering), and edge k measures form k.
constexpr bool triangle_edges_by_form() {
  for (const TileShape& t : TriangleLattice::kTiles) {
    if (t.edge_count != rhombus_code::kTriangleEdges) return false;
    for (int k = 0; k < t.edge_count; ++k) {
      if (t.edges[k].form != k) return false;
    }
  }
  return std::size(TriangleLattice::kTiles) * rhombus_code::kTriangleEdges == rhombus_code::kTieCount;
}
static_assert(triangle_edges_by_form(), "a tie square's number tells its triangle and the form left out");

template <typename Pixel, int W, OpaqueAlpha O>
[[gnu::noinline, gnu::aligned(64)]] PF_Err shade_tie_square(const ShadingPass<Pixel>& pass, A_long x,
                                                            A_long y, std::uint64_t cell,
                                                            Pixel* out) noexcept {
  const RenderPlan& p = *pass.plan;
  const RhombusPixel rp = rhombus_pixel(pass, x, y, cell);
  constexpr int tile = W / rhombus_code::kTriangleEdges;
  constexpr int left_out = W % rhombus_code::kTriangleEdges;
  // The edges by form (s, t, diagonal: the same order in either triangle),
  // the one the query prefers first.
  constexpr int first = left_out == 2 ? 0 : 2;
  constexpr int second = left_out == 1 ? 0 : 1;
  const AxisPoint a = axis_coords_of<GridGeometry::Triangle>(rp.g.u, rp.g.v);
  const TriangleOffsets o = triangle_offsets(a.s - rp.col, a.t - rp.row, tile);
  const auto offset = [&](int form) { return form == 0 ? o.s : (form == 1 ? o.t : o.diagonal); };
  const double d_first = std::fabs(offset(first)) * p.edge_scale[first];
  const double d_second = std::fabs(offset(second)) * p.edge_scale[second];
  const bool first_nearer = d_first <= d_second;
  const double dist = first_nearer ? d_first : d_second;
  const std::int64_t k = static_cast<std::int64_t>(static_cast<std::uint32_t>(cell)) * pass.row_stride +
                         static_cast<std::int64_t>(cell >> 32) * TriangleLattice::kSubcells + tile;
  const int edge = tile * rhombus_code::kTriangleEdges + (first_nearer ? first : second);
  const std::int32_t across = pass.edge_squares[edge].neighbour;
  draw_by_edge<Pixel, false, O>(pass, k, across, dist, out);
  return PF_Err_NONE;
}

// The function of a winner or corner square, as the callback jumps to it.
template <typename Pixel>
using SquareShader = PF_Err (*)(const ShadingPass<Pixel>&, A_long, A_long, std::uint64_t, Pixel*) noexcept;

template <typename Pixel, GridGeometry G, OpaqueAlpha O, int... C>
constexpr std::array<SquareShader<Pixel>, sizeof...(C)> corner_shaders(std::integer_sequence<int, C...>) {
  return {shade_corner_square<Pixel, G, C, O>...};
}
template <typename Pixel, GridGeometry G, OpaqueAlpha O>
constexpr auto kCornerShaders =
    corner_shaders<Pixel, G, O>(std::make_integer_sequence<int, rhombus_code::kCornerCount>{});

// The winner squares' functions, by winner square number.
template <typename Pixel, OpaqueAlpha O, int... W>
constexpr std::array<SquareShader<Pixel>, sizeof...(W)> winner_shaders(std::integer_sequence<int, W...>) {
  return {shade_winner_square<Pixel, W, O>...};
}
template <typename Pixel, OpaqueAlpha O>
constexpr auto kWinnerShaders =
    winner_shaders<Pixel, O>(std::make_integer_sequence<int, rhombus_code::kWinnerCount>{});

// The tie squares' functions, by tie square number.
template <typename Pixel, OpaqueAlpha O, int... W>
constexpr std::array<SquareShader<Pixel>, sizeof...(W)> tie_shaders(std::integer_sequence<int, W...>) {
  return {shade_tie_square<Pixel, W, O>...};
}
template <typename Pixel, OpaqueAlpha O>
constexpr auto kTieShaders =
    tie_shaders<Pixel, O>(std::make_integer_sequence<int, rhombus_code::kTieCount>{});

}  // namespace

}  // namespace ostrel
