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
// a line of kind Kind.
template <Straddle Kind>
[[gnu::always_inline]] inline void straddle_line_of(const EdgeSquare* squares, const EdgeSquare*& edge,
                                                    const AxisPoint& a, std::int32_t& col,
                                                    std::int32_t& row) {
  if constexpr (Kind == Straddle::Diagonal) {
    if (in_upper_triangle(a.s - static_cast<double>(col), a.t - static_cast<double>(row)))
      edge = &squares[edge->other];
  } else if constexpr (Kind == Straddle::AlongS) {
    const std::int32_t exact = floor_i32(a.s);
    if (exact != col) {
      col = exact;
      edge = &squares[edge->other];
    }
  } else if constexpr (Kind == Straddle::AlongT) {
    const std::int32_t exact = floor_i32(a.t);
    if (exact != row) {
      row = exact;
      edge = &squares[edge->other];
    }
  }
}

// The same for a square whose record tells the kind.
template <GridGeometry G>
[[gnu::always_inline]] inline void straddle_line(const EdgeSquare* squares, const EdgeSquare*& edge,
                                                 const AxisPoint& a, std::int32_t& col, std::int32_t& row) {
  if (edge->straddle == Straddle::Diagonal) {
    straddle_line_of<Straddle::Diagonal>(squares, edge, a, col, row);
  } else if (edge->straddle == Straddle::AlongS) {
    straddle_line_of<Straddle::AlongS>(squares, edge, a, col, row);
  } else if (edge->straddle == Straddle::AlongT) {
    straddle_line_of<Straddle::AlongT>(squares, edge, a, col, row);
  }
}

// Edge e of lattice L in the numbering of its tiles' edges (tile 0's first).
template <typename L>
constexpr const TileEdge& numbered_edge(int e) {
  int tile = 0;
  while (e >= L::kTiles[tile].edge_count) e -= L::kTiles[tile++].edge_count;
  return L::kTiles[tile].edges[e];
}

// Square, Diamond and Triangle: both edges of a straddled line measure the
// form whose number its kind is (an s line form 0, a t line form 1, the
// Triangle diagonal form 2), so a function that knows the form of a
// straddling square knows how its pixels pick their side, on either side.
template <typename L>
constexpr bool straddles_by_form() {
  for (const StraddleLine& line : L::kStraddles) {
    const int kind = static_cast<int>(line.kind);
    if (numbered_edge<L>(line.primary).form != kind || numbered_edge<L>(line.other).form != kind)
      return false;
  }
  return true;
}

// Where the square straddles a line between two tiles, the query's own test
// picks the side: for the Triangle diagonal its test of fs + ft, else the
// floor along the straddled axis (which moves the cell to the one beside);
// Hex: hex_nearer_across. Sets `edge` to the edge square that describes the
// pixel's side.
template <GridGeometry G>
[[gnu::always_inline]] inline void straddle_side(const EdgeSquare* squares, const EdgeSquare*& edge,
                                                 const AxisPoint& a, std::int32_t& col, std::int32_t& row) {
  // Most edge squares straddle nothing: one test for them.
  if (edge->straddle == Straddle::None) [[likely]]
    return;
  straddle_line<G>(squares, edge, a, col, row);
}

// What the callback knows of an edge square from the function it runs for
// it: nothing (kAnyEdge: the square's record tells), or that the square
// straddles no line (`lone`), and perhaps also that it measures form `form`
// (else -1) of a tile of sub `sub`; or, for a square that straddles a line
// (not `lone`), perhaps the form of the line's edges (straddles_by_form;
// the tile's sub then comes from the record).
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

// The same for a Triangle edge square of form `form` whose sub the record
// tells: the form's value plus the record's offset
// (triangle_offsets_by_value).
[[gnu::always_inline]] inline double triangle_edge_distance(const EdgeSquare& e, int form, const AxisPoint& a,
                                                            std::int32_t col, std::int32_t row) {
  const double fs = a.s - static_cast<double>(col);
  const double ft = a.t - static_cast<double>(row);
  const double value = form == 0 ? fs : (form == 1 ? ft : fs + ft);
  return std::fabs(value + e.offset) * e.scale;
}

// The u of Hex rhombus (i, d) (window column and row) less the pass'
// window_u (HexEdgeTerms), and the rhombus row's bisector_rows.
[[gnu::always_inline]] inline double hex_window_u(std::int64_t i, std::int64_t d) {
  return static_cast<double>(2 * i + d) * 0.5;
}
template <typename Pass>
[[gnu::always_inline]] inline const BisectorHalf* hex_row_halves(const Pass& pass, std::int64_t d) {
  return &pass.bisector_rows[static_cast<std::size_t>(d * kBisectorSteps)];
}

// Whether a pixel at grid point g of a rhombus whose u (less window_u) is
// rhombus_u, in a Hex square h that straddles its bisector, lies on the far
// side: the query's test, the node across nearer by node_distance than h's
// own (which comes first among the query's candidates and wins a tie). The
// nodes' u from h's midpoint mu (mu - du / 2, and that plus du: exact, as
// every u here), their v the node rows' own entries v[node_rows].
[[gnu::always_inline]] inline bool hex_nearer_across(const HexEdgeSquare& h, const BisectorHalf* v,
                                                     double rhombus_u, const GridPoint& g) {
  const double own_u = (rhombus_u + h.mu_from_window) - h.du * 0.5;
  const GridPoint own{own_u, v[h.node_rows[0]].m};
  const GridPoint across{own_u + h.du, v[h.node_rows[1]].m};
  return node_distance(g.u, g.v, own) > node_distance(g.u, g.v, across);
}

// The same for Hex: bisector_measure, in edge scale `scale`, with the halves
// bisector_distance would form, the u half (du, mu), the v half `v` (the
// node row's entry of its bisector_rows).
[[gnu::always_inline]] inline double hex_edge_distance(double du, double mu, const BisectorHalf& v,
                                                       double scale, const GridPoint& g) {
  return bisector_measure(g.u, g.v, {du, mu}, v, scale);
}

// For a pixel at grid point g whose fixed-point place fell in edge square
// `code` of rhombus (col, row) (cell numbers, not window ones) of a prepared
// pass; Shape what the caller knows of the square.
template <GridGeometry G, EdgeShape Shape = kAnyEdge, typename Pass>
[[gnu::always_inline]] inline EdgeSquareHit edge_square_hit(const Pass& pass, std::uint32_t code,
                                                            const GridPoint& g, std::int32_t col,
                                                            std::int32_t row) {
  const RenderPlan& p = *pass.plan;
  if constexpr (G == GridGeometry::Hex) {
    const std::int64_t i = static_cast<std::int64_t>(col) - p.col_offset;
    const std::int64_t d = static_cast<std::int64_t>(row) - p.row_offset;
    const BisectorHalf* v = hex_row_halves(pass, d);
    const double rhombus_u = hex_window_u(i, d);
    const HexEdgeSquare* h = &pass.hex_edges[code];
    if constexpr (!Shape.lone) {
      const EdgeSquare& e = pass.edge_squares[code];
      if (e.straddle == Straddle::Bisector && hex_nearer_across(*h, v, rhombus_u, g)) {
        h = &pass.hex_edges[e.other];
      }
    }
    const double dist =
        hex_edge_distance(h->du, rhombus_u + h->mu_from_window, v[h->bisector_row], h->scale, g);
    return {d * pass.row_stride + i * LatticeOf<G>::kSubcells + h->tile_entry, h->neighbour, dist};
  } else {
    const AxisPoint a = axis_coords_of<G>(g.u, g.v);
    const EdgeSquare* edge = &pass.edge_squares[code];
    if constexpr (!Shape.lone && Shape.form >= 0) {
      static_assert(straddles_by_form<LatticeOf<G>>());
      straddle_line_of<static_cast<Straddle>(Shape.form)>(pass.edge_squares, edge, a, col, row);
    } else if constexpr (!Shape.lone) {
      straddle_side<G>(pass.edge_squares, edge, a, col, row);
    }
    const EdgeSquare& e = *edge;
    double dist;
    if constexpr (G == GridGeometry::Triangle && (Shape.form < 0 || !Shape.lone)) {
      dist = triangle_edge_distance(e, Shape.form < 0 ? e.form : Shape.form, a, col, row);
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
