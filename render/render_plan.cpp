#include "render/render_plan.h"

#include <cmath>

#include "engine/lattice.h"
#include "render/rotation.h"

namespace ostrel {

namespace {

constexpr double kMinCellSide = 0.001;  // pixels; keeps every reciprocal finite
constexpr double kFixedOne = 65536.0;

struct AnchorOffset {
  double au;
  double av;
};

// Where the "Grid Center" point sits on the lattice, in cells. Face puts it in
// the middle of a tile, Vertex on a tile corner. The lattices put a corner
// (Square, Diamond, Triangle) or a tile's middle (Hex) at the origin, so only
// the combinations that need it shift.
AnchorOffset anchor_offset(std::int32_t anchor, GridGeometry g) {
  const bool face = anchor == static_cast<std::int32_t>(GridAnchor::Face);
  switch (g) {
    case GridGeometry::Square:
      return face ? AnchorOffset{0.5, 0.5} : AnchorOffset{0, 0};
    case GridGeometry::Diamond:
      return face ? AnchorOffset{0, 0.5} : AnchorOffset{0, 0};
    case GridGeometry::Triangle:
      // Face: the centroid of sub-cell 1 of lattice position (0, 0).
      return face ? AnchorOffset{1, kInvSqrt3} : AnchorOffset{0, 0};
    case GridGeometry::Hex:
      // Vertex: the corner where the hexagons (1, 0), (0, 1) and (1, 1) meet.
      return face ? AnchorOffset{0, 0} : AnchorOffset{1, kInvSqrt3};
  }
  return {0, 0};
}

}  // namespace

double edge_factor(double cell_w, double cell_h, double a, double b) {
  const double bh = b / cell_h;
  const double aw = a / cell_w;
  const double r = std::sqrt(bh * bh + aw * aw);
  return r < 1e-12 ? kFarAway : 1.0 / r;
}

PF_Err build_render_plan(const PlanInputs& in, RenderPlan& plan) {
  const double ds = static_cast<double>(in.downsample_num) / static_cast<double>(in.downsample_den);
  plan.geometry = static_cast<std::uint32_t>(in.geometry);
  plan.origin_x = in.center_x / kFixedOne - in.output_origin_x;
  plan.origin_y = in.center_y / kFixedOne - in.output_origin_y;

  const SinCos sc = sin_cos(rotation_radians(in.rotation));
  plan.cos_rot = sc.cos;
  plan.sin_rot = sc.sin;

  double size = ds * in.cell_size;
  if (kMinCellSide > size) size = kMinCellSide;
  plan.cell_w = size * in.scale_u / 100.0;
  plan.cell_h = size * in.scale_v / 100.0;
  if (plan.cell_w < kMinCellSide) plan.cell_w = kMinCellSide;
  if (plan.cell_h < kMinCellSide) plan.cell_h = kMinCellSide;

  // Geometry values outside the popup's range take the Triangle edge table
  // below, and no anchor shift.
  const std::uint32_t g = plan.geometry;
  const bool known = g >= static_cast<std::uint32_t>(GridGeometry::Square) &&
                     g <= static_cast<std::uint32_t>(GridGeometry::Hex);
  const AnchorOffset a = known ? anchor_offset(in.anchor, static_cast<GridGeometry>(g)) : AnchorOffset{0, 0};
  plan.origin_x -= (a.au * plan.cell_w * plan.cos_rot - a.av * plan.cell_h * plan.sin_rot);
  plan.origin_y -= (a.au * plan.cell_w * plan.sin_rot + a.av * plan.cell_h * plan.cos_rot);

  plan.inv_cell_w = 1.0 / plan.cell_w;
  plan.inv_cell_h = 1.0 / plan.cell_h;

  const double w = plan.cell_w;
  const double h = plan.cell_h;
  // Each edge family's pixels per unit of its form, from the gradients the
  // lattices describe; a family that does not exist is kFarAway. Square reads
  // none (its pixels per unit are cell_w and cell_h) and, like geometry
  // values outside the popup's range, holds Triangle's.
  const auto fill_edge_scale = [&](const auto& gradients, int families) {
    for (int j = 0; j < 3; ++j) {
      plan.edge_scale[j] = j < families ? edge_factor(w, h, gradients[j].u, gradients[j].v) : kFarAway;
    }
  };
  if (g == static_cast<std::uint32_t>(GridGeometry::Diamond)) {
    fill_edge_scale(DiamondLattice::kFamilyGradients, DiamondLattice::kFamilies);
  } else if (g == static_cast<std::uint32_t>(GridGeometry::Hex)) {
    fill_edge_scale(HexLattice::kFamilyGradients, HexLattice::kFamilies);
  } else {
    fill_edge_scale(TriangleLattice::kFamilyGradients, TriangleLattice::kFamilies);
  }

  plan.antialias = in.antialias != 0 ? 1u : 0u;
  plan.sample_mode = static_cast<std::uint32_t>(in.sample);
  plan.half_gap = in.gap_width * 0.5 * ds;
  return PF_Err_NONE;
}

}  // namespace ostrel
