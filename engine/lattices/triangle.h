// The Triangle lattice: the nodes (c, r) at grid (c + r / 2, r x sqrt 3 / 2),
// so their axis coordinates are (c, r); each cell of the axis lattice (a
// rhombus) is cut along its diagonal fs + ft = 1 into a lower triangle (sub
// 0) and an upper one (sub 1), which holds the diagonal itself.
#pragma once

#include <cmath>
#include <cstdint>

#include "engine/lattices/geometry.h"
#include "engine/numeric.h"

namespace ostrel {

// The Triangle cell of a point: its rhombus, its place there and the sub
// triangle.
struct TriangleCell {
  std::int32_t S;
  std::int32_t T;
  double fs;
  double ft;
  std::int32_t sub;
};

// Whether a place of the rhombus lies in the upper triangle: the one test
// that both the tile query and the rhombus tier's straddling squares make.
[[gnu::always_inline]] inline bool in_upper_triangle(double fs, double ft) { return fs + ft >= 1.0; }

// A place's signed offsets from the three edges of its triangle, in units of
// their forms (fs, ft and fs + ft): the lower triangle's edges lie on fs = 0,
// ft = 0 and the diagonal, the upper's on fs = 1, ft = 1 and the diagonal.
// The tile query and the rhombus tier's edge squares both measure with these.
struct TriangleOffsets {
  double s;
  double t;
  double diagonal;
};

[[gnu::always_inline]] inline TriangleOffsets triangle_offsets(double fs, double ft, std::int32_t sub) {
  const double diagonal = fs + ft - 1.0;
  return {sub == 1 ? fs - 1.0 : fs, sub == 1 ? ft - 1.0 : ft, diagonal};
}

struct TriangleLattice {
  static constexpr GridGeometry kGeometry = GridGeometry::Triangle;
  static constexpr int kSubcells = 2;
  // fs, ft and fs + ft: the edges' families 0, 1 and 2.
  static constexpr Form kForms[] = {{1, 0}, {0, 1}, {1, 1}};
  static constexpr int kFormUnits = 1;
  // s = u - v / sqrt 3, t = 2 v / sqrt 3, s + t = u + v / sqrt 3.
  static constexpr int kFamilies = 3;
  static constexpr GridPoint kFamilyGradients[] = {{1, -kInvSqrt3}, {0, kTwoInvSqrt3}, {1, kInvSqrt3}};
  static constexpr bool kNearerEdgePerForm = false;
  static constexpr TileShape kTiles[] = {
      {{0, 0, 0},
       0,
       0,
       3,
       {{0, Side::AtLeast, 0, {-1, 0, 1}, 0},
        {1, Side::AtLeast, 0, {0, -1, 1}, 1},
        {2, Side::AtMost, 1, {0, 0, 1}, 2}}},
      {{0, 0, 1},
       0,
       0,
       3,
       {{0, Side::AtMost, 1, {1, 0, 0}, 0},
        {1, Side::AtMost, 1, {0, 1, 0}, 1},
        {2, Side::AtLeast, 1, {0, 0, 0}, 2}}},
  };
  // The rhombus' sides s = col, s = col + 1, t = row, t = row + 1, each
  // between a triangle of this cell and one of the cell beside, and the
  // diagonal between the two triangles of this cell.
  static constexpr StraddleLine kStraddles[] = {{0, 3, Straddle::AlongS},
                                                {3, 0, Straddle::AlongS},
                                                {1, 4, Straddle::AlongT},
                                                {4, 1, Straddle::AlongT},
                                                {2, 5, Straddle::Diagonal}};

  static TriangleCell cell(double u, double v) {
    const AxisPoint a = axis_coords_of<GridGeometry::Triangle>(u, v);
    TriangleCell c;
    c.S = floor_i32(a.s);
    c.T = floor_i32(a.t);
    c.fs = a.s - c.S;
    c.ft = a.t - c.T;
    c.sub = in_upper_triangle(c.fs, c.ft) ? 1 : 0;
    return c;
  }

  static CellAddress locate_cell(double u, double v) {
    const TriangleCell c = cell(u, v);
    return {c.S, c.T, c.sub};
  }

  static TileHit locate_tile(const RenderPlan& p, double u, double v) {
    TileHit h{};
    const TriangleCell c = cell(u, v);
    h.cell = {c.S, c.T, c.sub};
    const TriangleOffsets o = triangle_offsets(c.fs, c.ft, c.sub);
    const double d0 = std::fabs(o.s) * p.edge_scale[0];         // edge on an s line
    const double d1 = std::fabs(o.t) * p.edge_scale[1];         // edge on a t line
    const double d2 = std::fabs(o.diagonal) * p.edge_scale[2];  // the diagonal
    const double m = d1 <= d2 ? d1 : d2;
    h.edge_dist = m < d0 ? m : d0;
    // Equal distances prefer the diagonal, then the s edge, then the t edge.
    if (h.edge_dist == d2) {
      h.nb = {c.S, c.T, 1 - c.sub};
    } else if (h.edge_dist == d0) {
      h.nb = c.sub == 1 ? CellAddress{wrap_add(c.S, 1), c.T, 0} : CellAddress{wrap_add(c.S, -1), c.T, 1};
    } else {
      h.nb = c.sub == 1 ? CellAddress{c.S, wrap_add(c.T, 1), 0} : CellAddress{c.S, wrap_add(c.T, -1), 1};
    }
    return h;
  }

  // The centroid: one third (sub 0) or two thirds (sub 1) along the
  // rhombus diagonal from node (col, row) to node (col + 1, row + 1).
  static GridPoint centre(const CellAddress& a) {
    const double o = a.sub == 1 ? 0.6666666666666666 : 0.3333333333333333;
    const double c = a.col + o;
    const double r = a.row + o;
    return {r * 0.5 + c, r * kHalfSqrt3};
  }
};

}  // namespace ostrel
