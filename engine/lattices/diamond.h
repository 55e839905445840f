// The Diamond lattice: the Square lattice turned by 45 degrees in grid space,
// s = u + v and t = v - u, one tile per cell.
#pragma once

#include <cstdint>

#include "engine/lattices/geometry.h"
#include "engine/numeric.h"

namespace ostrel {

struct DiamondLattice : OneTileCells {
  static constexpr GridGeometry kGeometry = GridGeometry::Diamond;
  // The forms' gradients in grid coordinates (u, v), from which the plan's
  // edge_scale gives each family's pixels per unit: s = u + v, t = v - u.
  static constexpr int kFamilies = 2;
  static constexpr GridPoint kFamilyGradients[] = {{1, 1}, {-1, 1}};

  static CellAddress locate_cell(double u, double v) { return {floor_i32(u + v), floor_i32(v - u), 0}; }

  static TileHit locate_tile(const RenderPlan& p, double u, double v) {
    TileHit h{};
    const double s = u + v;
    const double t = v - u;
    const std::int32_t S = floor_i32(s);
    const std::int32_t T = floor_i32(t);
    h.cell = {S, T, 0};
    const double fs = s - S;
    const double ft = t - T;
    const double rs = 1.0 - fs;
    const double rt = 1.0 - ft;
    two_axis_edges(h, (rs < fs ? rs : fs) * p.edge_scale[0], (rt < ft ? rt : ft) * p.edge_scale[1], rs > fs,
                   rt > ft);
    return h;
  }

  static GridPoint centre(const CellAddress& a) {
    const double s = a.col + 0.5;
    const double t = a.row + 0.5;
    return {(s - t) * 0.5, (t + s) * 0.5};
  }
};

}  // namespace ostrel
