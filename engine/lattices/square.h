// The Square lattice: cells of cell_w x cell_h pixels, the axis coordinates
// (s, t) the grid coordinates themselves, one tile per cell.
#pragma once

#include <cstdint>

#include "engine/lattices/geometry.h"
#include "engine/numeric.h"

namespace ostrel {

// The plan holds no edge_scale for Square: its pixels per unit are cell_w
// and cell_h.
struct SquareLattice : OneTileCells {
  static constexpr GridGeometry kGeometry = GridGeometry::Square;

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
