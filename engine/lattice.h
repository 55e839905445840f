// The four tile lattices, Square, Diamond, Triangle and Hex, behind one
// interface: each lattice is described in engine/lattices/ (its exact tile
// query beside a compile-time description of its tiles and edges); the
// templates here pick the lattice by a compile-time GridGeometry, and the
// functions taking a plan's geometry value dispatch at run time. The
// coordinate systems are explained in engine/lattices/geometry.h.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

#include "engine/lattices/diamond.h"
#include "engine/lattices/geometry.h"
#include "engine/lattices/hex.h"
#include "engine/lattices/square.h"
#include "engine/lattices/triangle.h"
#include "engine/numeric.h"
#include "engine/rounding_margins.h"
#include "render/render_plan.h"

namespace ostrel {

// The description of lattice G.
template <GridGeometry G>
struct LatticeOfKind;
template <>
struct LatticeOfKind<GridGeometry::Square> {
  using type = SquareLattice;
};
template <>
struct LatticeOfKind<GridGeometry::Diamond> {
  using type = DiamondLattice;
};
template <>
struct LatticeOfKind<GridGeometry::Triangle> {
  using type = TriangleLattice;
};
template <>
struct LatticeOfKind<GridGeometry::Hex> {
  using type = HexLattice;
};
template <GridGeometry G>
using LatticeOf = typename LatticeOfKind<G>::type;

template <GridGeometry G>
[[gnu::always_inline]] inline CellAddress locate_cell_of(double u, double v) {
  return LatticeOf<G>::locate_cell(u, v);
}

inline CellAddress locate_cell(const RenderPlan& p, double u, double v) {
  switch (lattice_kind(p.geometry)) {
    case GridGeometry::Diamond:
      return locate_cell_of<GridGeometry::Diamond>(u, v);
    case GridGeometry::Triangle:
      return locate_cell_of<GridGeometry::Triangle>(u, v);
    case GridGeometry::Hex:
      return locate_cell_of<GridGeometry::Hex>(u, v);
    default:
      return locate_cell_of<GridGeometry::Square>(u, v);
  }
}


template <GridGeometry G>
[[gnu::always_inline]] inline GridPoint cell_centre_of(const CellAddress& a) {
  return LatticeOf<G>::centre(a);
}

inline GridPoint cell_centre(std::uint32_t geometry, const CellAddress& a) {
  switch (lattice_kind(geometry)) {
    case GridGeometry::Diamond:
      return cell_centre_of<GridGeometry::Diamond>(a);
    case GridGeometry::Triangle:
      return cell_centre_of<GridGeometry::Triangle>(a);
    case GridGeometry::Hex:
      return cell_centre_of<GridGeometry::Hex>(a);
    default:
      return cell_centre_of<GridGeometry::Square>(a);
  }
}


template <GridGeometry G>
[[gnu::always_inline]] inline TileHit locate_tile_of(const RenderPlan& p, double u, double v) {
  return LatticeOf<G>::locate_tile(p, u, v);
}

inline TileHit locate_tile(const RenderPlan& p, double u, double v) {
  switch (lattice_kind(p.geometry)) {
    case GridGeometry::Diamond:
      return locate_tile_of<GridGeometry::Diamond>(p, u, v);
    case GridGeometry::Triangle:
      return locate_tile_of<GridGeometry::Triangle>(p, u, v);
    case GridGeometry::Hex:
      return locate_tile_of<GridGeometry::Hex>(p, u, v);
    default:
      return locate_tile_of<GridGeometry::Square>(p, u, v);
  }
}

// --- Interior stretches -----------------------------------------------------
//
// Along a row of pixels the axis coordinates are affine in x, and a tile is
// the set of points where a few affine forms of (s, t) lie within bounds:
// Square and Diamond 0 <= fs, ft < 1 (fs = s - col, ft = t - row);
// Triangle fs, ft >= 0 and fs + ft < 1 (sub 0) or fs, ft <= 1 and
// fs + ft >= 1 (sub 1); Hex |2 ds + dt|, |ds + 2 dt|, |dt - ds| <= 1 with
// (ds, dt) = (s - col, t - row), the bisectors to the six neighbours (for a
// bisector, (1 - |form|) / 2 is the grid distance to it). A point whose
// forms keep a distance from their bounds is in the tile whatever the
// rounding of the per-pixel path, so a run of pixels in one tile can be
// found from the forms alone, and a pixel's tile can be told from axis
// coordinates summed from per-column and per-row parts. How far the forms
// must keep from their bounds is the slack of engine/rounding_margins.h
// (interior_slack).

// Change of the axis coordinates per +1 in x along a row.
template <GridGeometry G>
inline AxisPoint axis_step_x(const RenderPlan& p) {
  return axis_coords_of<G>(p.cos_rot * p.inv_cell_w, -p.sin_rot * p.inv_cell_h);
}

// The forms of tile `c` at axis point `a` moving by `step` per pixel, each
// kept `slack` inside the tile's bounds. Returns the number of forms.
template <GridGeometry G>
[[gnu::always_inline]] inline int tile_row_forms(const CellAddress& c, const AxisPoint& a, const AxisPoint& step,
                                                 double slack, RowForm* forms) {
  const double fs = a.s - static_cast<double>(c.col);
  const double ft = a.t - static_cast<double>(c.row);
  return LatticeOf<G>::row_forms(c.sub, fs, ft, step, slack, forms);
}

// The reciprocals of the per-pixel changes of a lattice's row forms (the k of
// tile_row_forms, the same for every tile), formed once per render so that
// a run's end takes multiplications instead of divisions.
struct FormStepReciprocals {
  double inv_k[3];
};

template <GridGeometry G>
inline FormStepReciprocals form_step_reciprocals(const AxisPoint& step) {
  RowForm forms[3];
  const int count = tile_row_forms<G>(CellAddress{0, 0, 0}, AxisPoint{0.0, 0.0}, step, 0.0, forms);
  FormStepReciprocals r{{0.0, 0.0, 0.0}};
  for (int j = 0; j < count; ++j) r.inv_k[j] = forms[j].k == 0.0 ? 0.0 : 1.0 / forms[j].k;
  return r;
}

// The steps n from a row's reference pixel at which every form of a tile
// lies within its bounds: [first, last], empty (first > last) when there are
// none, and `exit`, the form whose bound ends the span (-1 when none does).
// A form's bounds are reached by a multiplication with the reciprocal of its
// step: the step counts differ from the quotients by a few ulps, which moves
// a form's value at the span's ends by a few ulps of its bounds' width, far
// inside the slack (see interior_slack). A value that is not a number empties
// the span.
struct FormSpan {
  double first;
  double last;
  int exit;
};

[[gnu::always_inline]] inline FormSpan form_span(const RowForm* forms, const FormStepReciprocals& inv, int count) {
  FormSpan r{-std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(), -1};
  bool empty = false;
  for (int j = 0; j < count; ++j) {
    const RowForm& f = forms[j];
    if (f.k == 0.0) {
      if (!(f.f >= f.lo && f.f <= f.hi)) empty = true;
      continue;
    }
    const double a = (f.lo - f.f) * inv.inv_k[j];
    const double b = (f.hi - f.f) * inv.inv_k[j];
    const double first = f.k > 0.0 ? a : b;
    const double last = f.k > 0.0 ? b : a;
    empty = empty || std::isnan(first) || std::isnan(last);
    if (first > r.first) r.first = first;
    if (last < r.last) {
      r.last = last;
      r.exit = j;
    }
  }
  if (empty) return {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(), -1};
  return r;
}

// The tile across the bound of form j of tile_row_forms that a row leaves
// `c` by (the upper bound when `up`): where the next pixel most likely lies.
// A bound that no tile edge lies on gives `c` itself.
template <GridGeometry G>
[[gnu::always_inline]] inline CellAddress tile_across(const CellAddress& c, int j, bool up) {
  return LatticeOf<G>::across(c, j, up);
}

// Calls f.template operator()<G>() with the plan's geometry as a compile-time
// constant, so per-pixel loops are instantiated once per lattice.
template <typename F>
inline decltype(auto) with_geometry(std::uint32_t geometry, F&& f) {
  switch (lattice_kind(geometry)) {
    case GridGeometry::Diamond:
      return f.template operator()<GridGeometry::Diamond>();
    case GridGeometry::Triangle:
      return f.template operator()<GridGeometry::Triangle>();
    case GridGeometry::Hex:
      return f.template operator()<GridGeometry::Hex>();
    default:
      return f.template operator()<GridGeometry::Square>();
  }
}

}  // namespace ostrel