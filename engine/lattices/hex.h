// The Hex lattice: the nodes of the Triangle lattice, each the middle of a
// hexagon that holds the points nearer to it than to any other node. A
// point's nearest node is one of the three corners of the Triangle cell that
// holds it, so the query measures just those three "candidates": the
// rhombus' lower half has the corner nodes 0, 1 and 2, its upper half 1, 2
// and 3 (node k is (col + (k & 1), row + (k >> 1))).
#pragma once

#include <cmath>
#include <cstdint>

#include "engine/lattices/geometry.h"
#include "engine/numeric.h"

namespace ostrel {

// The squared grid distance from (u, v) to node (c, r): the measure by which
// the query picks the nearest candidate, and by which the rhombus tier tells
// the side of a bisector that a square straddles.
[[gnu::always_inline]] inline double node_distance(double u, double v, const GridPoint& n) {
  return (v - n.v) * (v - n.v) + (u - n.u) * (u - n.u);
}
[[gnu::always_inline]] inline double node_distance(double u, double v, std::int32_t c, std::int32_t r) {
  return node_distance(u, v, lattice_point(c, r));
}

// One coordinate's half of the bisector of nodes w and k: their difference
// d = k - w and the midpoint m = d x 0.5 + w, as bisector_distance forms
// them. The rhombus tier keeps the v halves per node row (they round with
// the row), so a pixel measures with the query's very values.
struct BisectorHalf {
  double d;
  double m;
};

constexpr BisectorHalf bisector_half(double w, double k) {
  const double d = k - w;
  return {d, d * 0.5 + w};
}

// |(v - mv) x dv + (u - mu) x du| x scale: the distance from (u, v) to the
// bisector of halves hu and hv, in the units `scale` gives.
[[gnu::always_inline]] inline double bisector_measure(double u, double v, const BisectorHalf& hu,
                                                      const BisectorHalf& hv, double scale) {
  return std::fabs((v - hv.m) * hv.d + (u - hu.m) * hu.d) * scale;
}

// The distance in output pixels from (u, v) to the bisector of nodes nw and
// nk, which edge_scale `scale` turns from the grid's units into pixels: the
// tile query's measure of a hexagon's edge, and the rhombus tier's.
[[gnu::always_inline]] inline double bisector_distance(double u, double v, const GridPoint& nw,
                                                       const GridPoint& nk, double scale) {
  return bisector_measure(u, v, bisector_half(nw.u, nk.u), bisector_half(nw.v, nk.v), scale);
}

// The candidates of a point and the one the query picks: the nearest, ties
// going to the lower candidate index.
struct HexCandidates {
  std::int32_t c[3];
  std::int32_t r[3];
  int winner;
};

// An ordered pair of corner nodes of the rhombus that share a half: the
// query's winner W and the candidate B whose bisector with W it measures.
struct NodePair {
  int w;
  int b;
};

// Corner node k of a rhombus as a tile: its origin is the node, its six
// edges the bisectors with its neighbours.
constexpr TileShape hex_node_shape(int k) {
  const int dc = k & 1;
  const int dr = k >> 1;
  return {{dc, dr, 0},
          dc,
          dr,
          6,
          {{0, Side::AtMost, 1, {1, 0, 0}, 0},
           {0, Side::AtLeast, -1, {-1, 0, 0}, 0},
           {1, Side::AtMost, 1, {0, 1, 0}, 1},
           {1, Side::AtLeast, -1, {0, -1, 0}, 1},
           {2, Side::AtMost, 1, {-1, 1, 0}, 2},
           {2, Side::AtLeast, -1, {1, -1, 0}, 2}}};
}

struct HexLattice {
  static constexpr GridGeometry kGeometry = GridGeometry::Hex;
  static constexpr int kSubcells = 1;
  // The bisectors of a node with its neighbours are level lines of these
  // forms of (ds, dt), the place relative to the node: 2 ds + dt = +-1 to
  // the nodes (+-1, 0) away, ds + 2 dt = +-1 to (0, +-1), dt - ds = +-1 to
  // (-+1, +-1). A form is twice the grid distance from the node's bisector,
  // counted from 1, so a form unit is half a grid unit: kFormUnits form
  // units to the grid unit. For a bisector, (1 - |form|) / 2 is the grid
  // distance to it.
  static constexpr Form kForms[] = {{2, 1}, {1, 2}, {-1, 1}};
  static constexpr int kFormUnits = 2;
  // Half the forms' gradients in grid coordinates: the unit steps to the
  // neighbours (1, 0), (0, 1) and (-1, 1), along a row, to the next row in
  // the same column and in the neighbouring one.
  static constexpr int kFamilies = 3;
  static constexpr GridPoint kFamilyGradients[] = {{1, 0}, {0.5, kHalfSqrt3}, {-0.5, kHalfSqrt3}};
  static constexpr bool kNearerEdgePerForm = false;
  static constexpr int kNodes = 4;
  static constexpr TileShape kTiles[] = {hex_node_shape(0), hex_node_shape(1), hex_node_shape(2),
                                         hex_node_shape(3)};
  // The halves: below the diagonal fs + ft = 1 (the query's test of the
  // place puts the diagonal in the upper one), their corner nodes.
  static constexpr int kHalfNodes[2][3] = {{0, 1, 2}, {1, 2, 3}};
  // The edges of the rhombus tier, by number: the ordered pairs (W, B) of
  // corner nodes that share a half, those of the lower half first.
  static constexpr NodePair kPairs[] = {{0, 1}, {0, 2}, {1, 0}, {1, 2}, {2, 0},
                                        {2, 1}, {1, 3}, {2, 3}, {3, 1}, {3, 2}};
  // The five bisectors that cross the rhombus, each as the pair W -> B and
  // the pair B -> W.
  static constexpr StraddleLine kStraddles[] = {{0, 2, Straddle::Bisector},
                                                {1, 4, Straddle::Bisector},
                                                {3, 5, Straddle::Bisector},
                                                {6, 8, Straddle::Bisector},
                                                {7, 9, Straddle::Bisector}};

  // W's edge toward the neighbour (dc, dr) away.
  static constexpr int edge_toward(int dc, int dr) {
    for (int e = 0; e < 6; ++e) {
      const TileStep a = kTiles[0].edges[e].across;
      if (a.dc == dc && a.dr == dr) return e;
    }
    return -1;
  }

  static HexCandidates candidates(double u, double v) {
    const AxisPoint a = axis_coords_of<GridGeometry::Hex>(u, v);
    const std::int32_t S = floor_i32(a.s);
    const std::int32_t T = floor_i32(a.t);
    const double fs = a.s - S;
    const double ft = a.t - T;
    HexCandidates h;
    const auto inc = [](std::int32_t n) { return wrap_add(n, 1); };
    if (fs + ft >= 1.0) {
      h.c[0] = inc(S), h.r[0] = T;
      h.c[1] = S, h.r[1] = inc(T);
      h.c[2] = inc(S), h.r[2] = inc(T);
    } else {
      h.c[0] = S, h.r[0] = T;
      h.c[1] = inc(S), h.r[1] = T;
      h.c[2] = S, h.r[2] = inc(T);
    }
    double D[3];
    for (int k = 0; k < 3; ++k) D[k] = node_distance(u, v, h.c[k], h.r[k]);
    if (!(D[0] < kFarAway)) D[0] = kFarAway;  // NaN too
    // Written as selects, not branches: which node wins changes from pixel to
    // pixel along a tile edge and would be mispredicted.
    const bool one = D[0] > D[1];
    const double d01 = D[1] < D[0] ? D[1] : D[0];
    const bool two = d01 > D[2];
    h.winner = two ? 2 : (one ? 1 : 0);
    return h;
  }

  static CellAddress locate_cell(double u, double v) {
    const HexCandidates h = candidates(u, v);
    return {h.c[h.winner], h.r[h.winner], 0};
  }

  // The tile query from the point's candidates.
  static TileHit locate_tile(const RenderPlan& p, double u, double v, const HexCandidates& hc) {
    TileHit h{};
    const int w = hc.winner;
    const GridPoint nw = lattice_point(hc.c[w], hc.r[w]);
    h.cell = {hc.c[w], hc.r[w], 0};
    double best = kFarAway;
    int K = w;
    // Only the two edges that the winner shares with the other candidates are
    // measured: the distance to the perpendicular bisector of the two nodes.
    for (int k = 0; k < 3; ++k) {
      if (k == w) continue;
      const int idx = hc.r[k] == hc.r[w] ? 0 : (hc.c[k] == hc.c[w] ? 1 : 2);
      const double d = bisector_distance(u, v, nw, lattice_point(hc.c[k], hc.r[k]), p.edge_scale[idx]);
      if (d < best) {
        best = d;
        K = k;
      }
    }
    h.edge_dist = best;
    h.nb = {hc.c[K], hc.r[K], 0};
    return h;
  }

  // Returned as built: assigning the whole hit after storing its fields one
  // by one costs a stalled wide load.
  static TileHit locate_tile(const RenderPlan& p, double u, double v) {
    return locate_tile(p, u, v, candidates(u, v));
  }

  static GridPoint centre(const CellAddress& a) {
    const double col = a.col;
    const double row = a.row;
    return {row * 0.5 + col, row * kHalfSqrt3};
  }
};

}  // namespace ostrel
