// The rhombus tier's edge squares: on every lattice but the unrotated
// Square, a pixel whose fixed-point place falls in an edge square of the
// rhombus tables (rhombus_tables.h) is drawn from its one tile and the one
// edge it may blend across or lose to the gap, that edge's distance measured
// with the tile query's own operations, without running the query.
//
// Per-pixel code: see the rules in colour_ops.h.
#pragma once

#include <cmath>
#include <cstdint>
#include <type_traits>

#include "engine/shading.h"
#include "engine/shading/colour_ops.h"

namespace ostrel {

namespace {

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
    if (edge->straddle == Straddle::Bisector) {
      // The query's winner between the two nodes, by their squared
      // distances; the one first among its candidates wins a tie.
      const std::int32_t wc = wrap_add(col, edge->tile.dc);
      const std::int32_t wr = wrap_add(row, edge->tile.dr);
      if (node_distance(g.u, g.v, wc, wr) >
          node_distance(g.u, g.v, wrap_add(wc, edge->step.dc), wrap_add(wr, edge->step.dr))) {
        edge = &pass.edge_squares[edge->other];
      }
    }
  } else if (edge->straddle != Straddle::None) {
    // The query's floor along the straddled axis decides the cell, and for
    // the Triangle diagonal its test of fs + ft the sub triangle.
    if (edge->straddle == Straddle::Diagonal) {
      if (in_upper_triangle(a.s - static_cast<double>(col), a.t - static_cast<double>(row))) {
        edge = &pass.edge_squares[edge->other];
      }
    } else if (edge->straddle == Straddle::AlongS) {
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
    const std::int32_t node_col = wrap_add(col, e.tile.dc);
    const std::int32_t node_row = wrap_add(row, e.tile.dr);
    dist = bisector_distance(g.u, g.v, lattice_point(node_col, node_row),
                             lattice_point(wrap_add(node_col, e.step.dc), wrap_add(node_row, e.step.dr)), e.scale);
  } else if constexpr (G == GridGeometry::Triangle) {
    // The query's offsets of the place in the tile's triangle.
    const TriangleOffsets o = triangle_offsets(fs, ft, e.tile.sub);
    dist = std::fabs(e.form == 0 ? o.s : (e.form == 1 ? o.t : o.diagonal)) * e.scale;
  } else {
    // Both are positive here (the tile's cell holds the pixel with a
    // margin), so a term times 0 is +0 and adds nothing.
    const double f = fs * e.form_s + ft * e.form_t;
    dist = G == GridGeometry::Square ? std::fabs(f * e.scale + e.offset) : std::fabs(f + e.offset) * e.scale;
  }
  constexpr std::int64_t subcells = G == GridGeometry::Triangle ? 2 : 1;
  const std::int64_t k = d * pass.row_stride + i * subcells + e.tile_entry;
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
  auto c = working<Pixel>(p.cells[k]);
  if (blend) c = mix_two(working<Pixel>(p.cells[k + e.neighbour]), 1.0 - w, c, w);
  cut_finish(c, keep != 1.0, keep, out);
  return PF_Err_NONE;
}

}  // namespace

}  // namespace ostrel
