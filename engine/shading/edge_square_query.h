// The tile query's answer for a pixel of an edge square (rhombus_tables.h),
// found without running the query: the square's tile (or, where the square
// straddles a line between two tiles, the one the query's own test picks)
// and the distance to the square's one edge, measured with the query's own
// operations on the same grid point. What the pass then draws from it is
// shade_edge_square's (rhombus_edges.h).
//
// Per-pixel code: see the rules in engine/shading/colour_ops.h.
#pragma once

#include <cmath>
#include <cstdint>

#include "engine/lattice.h"
#include "engine/shading.h"

namespace ostrel {

struct EdgeSquareHit {
  std::int64_t entry;      // the cell table entry of the pixel's tile
  std::int32_t neighbour;  // that of the tile across the edge, less `entry`
  double dist;             // the query's distance to the edge, in pixels
};

// straddle_side of the lattices other than Hex, for a square that straddles
// a line.
template <GridGeometry G>
[[gnu::always_inline]] inline void straddle_line(const EdgeSquare* squares, const EdgeSquare*& edge,
                                                 const AxisPoint& a, std::int32_t& col, std::int32_t& row) {
  if (edge->straddle == Straddle::Diagonal) {
    if (in_upper_triangle(a.s - static_cast<double>(col), a.t - static_cast<double>(row)))
      edge = &squares[edge->other];
  } else if (edge->straddle == Straddle::AlongS) {
    const std::int32_t exact = floor_i32(a.s);
    if (exact != col) {
      col = exact;
      edge = &squares[edge->other];
    }
  } else if (edge->straddle == Straddle::AlongT) {
    const std::int32_t exact = floor_i32(a.t);
    if (exact != row) {
      row = exact;
      edge = &squares[edge->other];
    }
  }
}

// Where the square straddles a line between two tiles, the query's own test
// picks the side: for Hex the nearer of the two nodes, for the Triangle
// diagonal its test of fs + ft, else the floor along the straddled axis
// (which moves the cell to the one beside). Sets `edge` to the edge square
// that describes the pixel's side.
template <GridGeometry G>
[[gnu::always_inline]] inline void straddle_side(const EdgeSquare* squares, const EdgeSquare*& edge,
                                                 const GridPoint& g, const AxisPoint& a, std::int32_t& col,
                                                 std::int32_t& row) {
  if constexpr (G == GridGeometry::Hex) {
    if (edge->straddle == Straddle::Bisector) {
      // The one first among the query's candidates wins a tie.
      const std::int32_t wc = wrap_add(col, edge->tile.dc);
      const std::int32_t wr = wrap_add(row, edge->tile.dr);
      if (node_distance(g.u, g.v, wc, wr) >
          node_distance(g.u, g.v, wrap_add(wc, edge->step.dc), wrap_add(wr, edge->step.dr))) {
        edge = &squares[edge->other];
      }
    }
  } else {
    // Most edge squares straddle nothing: one test for them.
    if (edge->straddle == Straddle::None) [[likely]] return;
    straddle_line<G>(squares, edge, a, col, row);
  }
}

// What the callback knows of an edge square from the function it runs for
// it: nothing (kAnyEdge: the square's record tells), or that the square
// straddles no line (`lone`), and perhaps also that it measures form `form`
// (else -1) of a tile of sub `sub`.
struct EdgeShape {
  bool lone;
  int form;
  int sub;
};
inline constexpr EdgeShape kAnyEdge{false, -1, 0};

// A Triangle edge's offset in the record is minus the bound that
// triangle_offsets subtracts from the edge's form value (fs, ft or fs + ft):
// the tile's sub on an s or t edge, 1 on the diagonal. The value plus the
// offset then rounds as the value less the bound (a bound of 0 adds +0, which
// only turns a zero's sign, and the query measures the absolute value), so
// a pixel whose form the record tells needs no test of the sub.
constexpr bool triangle_offsets_by_value() {
  for (const TileShape& t : TriangleLattice::kTiles) {
    for (int k = 0; k < t.edge_count; ++k) {
      const TileEdge& e = t.edges[k];
      if (e.value != (e.form == 2 ? 1 : t.tile.sub)) return false;
    }
  }
  return true;
}
static_assert(triangle_offsets_by_value(), "a Triangle edge's value is the bound triangle_offsets subtracts");

// The query's distance to edge square e's edge, for a pixel at axis point
// a in cell (col, row), with the query's own operations, e's form and its
// tile's sub being `form` and `sub`.
template <GridGeometry G>
[[gnu::always_inline]] inline double edge_square_distance(const EdgeSquare& e, int form, int sub,
                                                          const AxisPoint& a, std::int32_t col,
                                                          std::int32_t row) {
  const double fs = a.s - static_cast<double>(col);
  const double ft = a.t - static_cast<double>(row);
  if constexpr (G == GridGeometry::Triangle) {
    // The query's offsets of the place in the tile's triangle.
    const TriangleOffsets o = triangle_offsets(fs, ft, sub);
    return std::fabs(form == 0 ? o.s : (form == 1 ? o.t : o.diagonal)) * e.scale;
  } else {
    const double f = form == 0 ? fs : ft;
    return G == GridGeometry::Square ? std::fabs(f * e.scale + e.offset) : std::fabs(f + e.offset) * e.scale;
  }
}

// The same for a Triangle edge square whose form and sub the record tells:
// the form's value plus the record's offset (triangle_offsets_by_value).
[[gnu::always_inline]] inline double triangle_edge_distance(const EdgeSquare& e, const AxisPoint& a,
                                                            std::int32_t col, std::int32_t row) {
  const double fs = a.s - static_cast<double>(col);
  const double ft = a.t - static_cast<double>(row);
  const double value = e.form == 0 ? fs : (e.form == 1 ? ft : fs + ft);
  return std::fabs(value + e.offset) * e.scale;
}

// The same for Hex: bisector_measure with the halves bisector_distance
// would form, the u half from the square's terms h and the rhombus (col,
// row), the v half the node row's entry of v, the rhombus row's
// bisector_rows.
[[gnu::always_inline]] inline double hex_edge_distance(const EdgeSquare& e, const HexEdgeTerms& h,
                                                       const BisectorHalf* v, const GridPoint& g,
                                                       std::int32_t col, std::int32_t row) {
  const double rhombus_u = static_cast<double>(2 * static_cast<std::int64_t>(col) + row) * 0.5;
  return bisector_measure(g.u, g.v, {h.du, rhombus_u + h.mu_from_rhombus}, v[h.bisector_row], e.scale);
}

// For a pixel at grid point g whose fixed-point place fell in edge square
// `code` of rhombus (col, row) (cell numbers, not window ones) of a prepared
// pass; Shape what the caller knows of the square.
template <GridGeometry G, EdgeShape Shape = kAnyEdge, typename Pass>
[[gnu::always_inline]] inline EdgeSquareHit edge_square_hit(const Pass& pass, std::uint32_t code,
                                                            const GridPoint& g, std::int32_t col,
                                                            std::int32_t row) {
  const RenderPlan& p = *pass.plan;
  const AxisPoint a = axis_coords_of<G>(g.u, g.v);
  const EdgeSquare* edge = &pass.edge_squares[code];
  if constexpr (!Shape.lone) straddle_side<G>(pass.edge_squares, edge, g, a, col, row);
  const EdgeSquare& e = *edge;
  if constexpr (G == GridGeometry::Hex) {
    const std::int64_t i = static_cast<std::int64_t>(col) - p.col_offset;
    const std::int64_t d = static_cast<std::int64_t>(row) - p.row_offset;
    const double dist =
        hex_edge_distance(e, pass.hex_edges[edge - pass.edge_squares],
                          &pass.bisector_rows[static_cast<std::size_t>(d * kBisectorSteps)], g, col, row);
    return {d * pass.row_stride + i * LatticeOf<G>::kSubcells + e.tile_entry, e.neighbour, dist};
  } else {
    double dist;
    if constexpr (G == GridGeometry::Triangle && Shape.form < 0) {
      dist = triangle_edge_distance(e, a, col, row);
    } else {
      dist = Shape.form < 0 ? edge_square_distance<G>(e, e.form, e.tile.sub, a, col, row)
                            : edge_square_distance<G>(e, Shape.form, Shape.sub, a, col, row);
    }
    const std::int64_t i = static_cast<std::int64_t>(col) - p.col_offset;
    const std::int64_t d = static_cast<std::int64_t>(row) - p.row_offset;
    return {d * pass.row_stride + i * LatticeOf<G>::kSubcells + e.tile_entry, e.neighbour, dist};
  }
}

}  // namespace ostrel
