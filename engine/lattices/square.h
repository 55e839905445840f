// The Square lattice: cells of cell_w x cell_h pixels, the axis coordinates
// (s, t) the grid coordinates themselves, one tile per cell.
#pragma once

#include <cstdint>

#include "engine/lattices/geometry.h"
#include "engine/numeric.h"

namespace ostrel {

struct SquareLattice {
  static constexpr GridGeometry kGeometry = GridGeometry::Square;
  static constexpr int kSubcells = 1;
  // fs and ft.
  static constexpr Form kForms[] = {{1, 0}, {0, 1}};
  // A form unit is an axis unit; the plan holds no edge_scale for Square
  // (its pixels per unit are cell_w and cell_h).
  static constexpr int kFormUnits = 1;
  // The query measures, per form, only the nearer of the tile's two edges on
  // it (the side it picks is the pixel's blend step).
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
  // The cell's four sides, each seen from the cell beside as its opposite side.
  static constexpr StraddleLine kStraddles[] = {
      {0, 1, Straddle::AlongS}, {1, 0, Straddle::AlongS}, {2, 3, Straddle::AlongT}, {3, 2, Straddle::AlongT}};

  static CellAddress locate_cell(double u, double v) { return {floor_i32(u), floor_i32(v), 0}; }

  static TileHit locate_tile(const RenderPlan& p, double u, double v) {
    TileHit h{};
    const std::int32_t S = floor_i32(u);
    const std::int32_t T = floor_i32(v);
    h.cell = {S, T, 0};
    const double a = (u - S) * p.cell_w;
    const double b = (v - T) * p.cell_h;
    const double ra = p.cell_w - a;
    const double rb = p.cell_h - b;
    two_axis_edges(h, ra < a ? ra : a, rb < b ? rb : b, ra > a, rb > b);
    return h;
  }

  static GridPoint centre(const CellAddress& a) { return {a.col + 0.5, a.row + 0.5}; }
};

}  // namespace ostrel
