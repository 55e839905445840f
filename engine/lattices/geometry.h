// The four tile lattices: Square, Diamond, Triangle and Hex.
//
// Coordinate systems, shared by sampling and shading so that a pixel belongs to
// the same tile in both passes:
// - Output-buffer point (x, y), pixels; pixel (j, i) is located by its centre
//   (j + 0.5, i + 0.5) and a point goes back to a pixel as (floor x, floor y).
// - Grid coordinates (u, v): the buffer rotated about the plan's origin and
//   scaled so that one unit of u spans cell_w pixels and one unit of v cell_h.
// - Axis coordinates (s, t): floor(s) counts cell columns, floor(t) cell rows.
//   Both are affine in the buffer point.
// - Triangle and Hex nodes (c, r) sit at grid (c + r / 2, r * sqrt(3) / 2), so
//   their axis coordinates are exactly (c, r); the lattice is equilateral in
//   grid space and stretched by cell_w and cell_h in pixels.
//
// Everything here is inline, allocation-free and branches on the geometry only:
// rotation and reciprocals come precomputed in the plan, so no query does any
// trigonometry or square root.
//
// This header holds what the four lattices share: the coordinate systems,
// the query's result types and the vocabulary of the lattice descriptions
// (engine/lattices/square.h, diamond.h, triangle.h, hex.h).
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

#include "engine/numeric.h"
#include "render/render_plan.h"

namespace ostrel {

// The f64 values nearest to 1 / sqrt(3), 2 / sqrt(3) and sqrt(3) / 2.
inline constexpr double kInvSqrt3 = 0.5773502691896257;
inline constexpr double kTwoInvSqrt3 = 1.1547005383792515;
inline constexpr double kHalfSqrt3 = 0.8660254037844386;
// "No edge": the distance used where an edge family does not exist.
inline constexpr double kFarAway = 1e30;

struct GridPoint {
  double u;
  double v;
};
struct AxisPoint {
  double s;
  double t;
};
struct BufferPoint {
  double x;
  double y;
};

struct CellAddress {
  std::int32_t col;
  std::int32_t row;
  std::int32_t sub;  // 1 only for the upper triangle of a Triangle cell
};

inline bool operator==(const CellAddress& a, const CellAddress& b) {
  return a.col == b.col && a.row == b.row && a.sub == b.sub;
}

struct TileHit {
  CellAddress cell;  // the tile containing the point
  double edge_dist;  // pixels to the tile's nearest edge
  CellAddress nb;    // Triangle, Hex: the tile across that edge
  double dist_s;     // Square, Diamond: pixels to the nearer s edge and t edge
  double dist_t;
  std::int32_t step_s;  // Square, Diamond: side (-1 or +1) of those edges
  std::int32_t step_t;
};

// Geometry values outside 1..4 never come from the popup; the lattice treats
// them as Square.
inline GridGeometry lattice_kind(std::uint32_t geometry) {
  switch (geometry) {
    case static_cast<std::uint32_t>(GridGeometry::Diamond):
      return GridGeometry::Diamond;
    case static_cast<std::uint32_t>(GridGeometry::Triangle):
      return GridGeometry::Triangle;
    case static_cast<std::uint32_t>(GridGeometry::Hex):
      return GridGeometry::Hex;
    default:
      return GridGeometry::Square;
  }
}

// The rotation's products with a buffer coordinate's offset from the origin:
// (cos_rot x d, sin_rot x d). grid_coords is built from one of a column and
// one of a row, so passes that look them up per column and per row get every
// pixel's grid point with the same operations, and so the same bits.
struct AxisProducts {
  double cos_d;
  double sin_d;
};

inline AxisProducts column_products(const RenderPlan& p, double x) {
  const double dx = x - p.origin_x;
  return {p.cos_rot * dx, p.sin_rot * dx};
}

inline AxisProducts row_products(const RenderPlan& p, double y) {
  const double dy = y - p.origin_y;
  return {p.cos_rot * dy, p.sin_rot * dy};
}

inline GridPoint grid_coords(const RenderPlan& p, const AxisProducts& column, const AxisProducts& row) {
  return {(column.cos_d + row.sin_d) * p.inv_cell_w, (row.cos_d - column.sin_d) * p.inv_cell_h};
}

inline GridPoint grid_coords(const RenderPlan& p, double x, double y) {
  return grid_coords(p, column_products(p, x), row_products(p, y));
}

// An unrotated Square lattice is separable: sin_rot x d is a zero, so u
// depends on the column alone and v on the row alone (the zero's sign moves
// no floor and no distance). Its u is then grid_coords with a zero row
// (kNoProducts), its v grid_coords with a zero column.
inline constexpr AxisProducts kNoProducts{0.0, 0.0};
inline bool separable_square(const RenderPlan& p) {
  return lattice_kind(p.geometry) == GridGeometry::Square && p.sin_rot == 0.0;
}

inline BufferPoint grid_to_buffer(const RenderPlan& p, double u, double v) {
  const double U = u * p.cell_w;
  const double V = v * p.cell_h;
  return {(p.cos_rot * U + p.origin_x) - p.sin_rot * V, (p.sin_rot * U + p.origin_y) + p.cos_rot * V};
}

template <GridGeometry G>
inline AxisPoint axis_coords_of(double u, double v) {
  if constexpr (G == GridGeometry::Square) {
    return {u, v};
  } else if constexpr (G == GridGeometry::Diamond) {
    return {u + v, v - u};
  } else {
    return {u - v * kInvSqrt3, v * kTwoInvSqrt3};
  }
}

inline AxisPoint axis_coords(std::uint32_t geometry, double u, double v) {
  switch (lattice_kind(geometry)) {
    case GridGeometry::Diamond:
      return axis_coords_of<GridGeometry::Diamond>(u, v);
    case GridGeometry::Triangle:
    case GridGeometry::Hex:
      return axis_coords_of<GridGeometry::Hex>(u, v);
    default:
      return axis_coords_of<GridGeometry::Square>(u, v);
  }
}

// Position of Triangle / Hex node (c, r) in grid coordinates.
constexpr GridPoint lattice_point(std::int32_t c, std::int32_t r) {
  return {static_cast<double>(c) + static_cast<double>(r) * 0.5, static_cast<double>(r) * kHalfSqrt3};
}

inline std::int32_t subcell_count(std::uint32_t geometry) {
  return lattice_kind(geometry) == GridGeometry::Triangle ? 2 : 1;
}

// Square and Diamond tiles: distances to the nearer edge of each family, in pixels.
inline void two_axis_edges(TileHit& h, double dist_s, double dist_t, bool s_low_nearer, bool t_low_nearer) {
  h.dist_s = dist_s;
  h.dist_t = dist_t;
  // A point exactly halfway gets +1.
  h.step_s = s_low_nearer ? -1 : 1;
  h.step_t = t_low_nearer ? -1 : 1;
  h.edge_dist = dist_s <= dist_t ? dist_s : dist_t;
}

// One affine form along a row: value at the run's first pixel, change per
// pixel, and the bounds it must keep (already drawn in by the slack).
struct RowForm {
  double f;
  double k;
  double lo;
  double hi;
};

// ---- Lattice descriptions ---------------------------------------------------
//
// Each lattice describes, at compile time and in small integers, what its
// tile query decides: the tiles that meet one cell of the axis lattice (the
// unit "rhombus" of (s, t), at (col, row)), and for each tile the straight
// edges that bound it. A place in the rhombus is (fs, ft) = (s - col,
// t - row). An edge is a level line of a linear form of the place, taken
// relative to the tile's origin: cs x (fs - origin_col) + ct x (ft -
// origin_row) reaches `value` on it, and the tile lies on one side. The
// prepare-time tables of the shading pass are all derived from these
// descriptions (engine/shading/rhombus_tables.h).

// cs x fs + ct x ft.
struct Form {
  int cs;
  int ct;
};

// A tile near a cell (col, row): (col + dc, row + dr, sub).
struct TileStep {
  int dc;
  int dr;
  int sub;
};

// Which side of an edge's level line the tile lies on.
enum class Side { AtLeast, AtMost };

// One edge of a tile: the level line form == value, the tile on `side` of
// it; `across`, the tile on the other side (dc, dr from the tile's own
// cell, sub absolute); `family`, the plan's edge_scale entry that turns the
// form's units into output pixels (for Square, cell_w or cell_h instead).
struct TileEdge {
  int form;
  Side side;
  int value;
  TileStep across;
  int family;
};

// A tile of the rhombus: where it sits, the origin its forms are measured
// from, and its edges.
struct TileShape {
  TileStep tile;
  int origin_col;
  int origin_row;
  int edge_count;
  TileEdge edges[6];
};

// How a pixel near a rhombus bound (an edge that two tiles of neighbouring
// places share) is told to one side: the query's floor of s or of t, a
// Triangle's test of fs + ft, or a Hex node's squared distance. None: the
// square holds pixels of one tile.
enum class Straddle : std::int32_t { None = -1, AlongS = 0, AlongT = 1, Diagonal = 2, Bisector = 3 };

// A line that squares of the rhombus may straddle: the tile and edge on one
// side (`primary`, an index into the lattice's edge list), the same line as
// an edge of the tile across (`other`), and how the query picks the side.
struct StraddleLine {
  int primary;
  int other;
  Straddle kind;
};

// A tile's edge by number: the lattice's tiles' edges in order (tile 0's
// first). Hex numbers its edges by ordered node pairs instead (hex.h).
struct EdgeRef {
  int tile;
  int edge;
};

// The cells of Square and Diamond: one tile per cell, bounded by the lines
// fs = 0, fs = 1, ft = 0 and ft = 1 of its place; the query measures, per
// form, only the nearer of the tile's two edges on it (the side it picks is
// the pixel's blend step). The straddle lines are the cell's four sides,
// each seen from the cell beside as its opposite side.
struct OneTileCells {
  static constexpr int kSubcells = 1;
  static constexpr Form kForms[] = {{1, 0}, {0, 1}};
  static constexpr int kFormUnits = 1;
  static constexpr bool kNearerEdgePerForm = true;
  static constexpr TileShape kTiles[] = {
      {{0, 0, 0},
       0,
       0,
       4,
       {{0, Side::AtLeast, 0, {-1, 0, 0}, 0},
        {0, Side::AtMost, 1, {1, 0, 0}, 0},
        {1, Side::AtLeast, 0, {0, -1, 0}, 1},
        {1, Side::AtMost, 1, {0, 1, 0}, 1}}},
  };
  static constexpr StraddleLine kStraddles[] = {
      {0, 1, Straddle::AlongS}, {1, 0, Straddle::AlongS}, {2, 3, Straddle::AlongT}, {3, 2, Straddle::AlongT}};
};

// The code of a tile in the rhombus tables: dc | dr << 1 | sub << 2.
constexpr int tile_code(const TileStep& t) { return t.dc | t.dr << 1 | t.sub << 2; }

}  // namespace ostrel
