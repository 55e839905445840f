// The four tile lattices, Square, Diamond, Triangle and Hex, behind one
// interface: each lattice is described in engine/lattices/ (its exact tile
// query beside a compile-time description of its tiles and edges); the
// templates here pick the lattice by a compile-time GridGeometry, and the
// functions taking a plan's geometry value dispatch at run time. The
// coordinate systems are explained in engine/lattices/geometry.h.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <utility>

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

namespace detail {

// cs x a + ct x b for constant integer coefficients, with the operations a
// reader would write: a, a + b, 2 a + b, b - a and so on.
template <int C>
[[gnu::always_inline]] inline double form_term(double x) {
  if constexpr (C == 1) {
    return x;
  } else {
    return C * x;
  }
}

template <int CS, int CT>
[[gnu::always_inline]] inline double form_value(double a, double b) {
  if constexpr (CT == 0) {
    return form_term<CS>(a);
  } else if constexpr (CS == 0) {
    return form_term<CT>(b);
  } else if constexpr (CS < 0) {
    return form_term<CT>(b) - form_term<-CS>(a);
  } else {
    return form_term<CS>(a) + form_term<CT>(b);
  }
}

// The edge of tile `tile` of lattice L on form j on side `side`, or -1.
template <typename L>
constexpr int edge_on(int tile, int j, Side side) {
  const TileShape& t = L::kTiles[tile];
  for (int k = 0; k < t.edge_count; ++k) {
    if (t.edges[k].form == j && t.edges[k].side == side) return k;
  }
  return -1;
}

// The least (or largest) value of form j over the unit rhombus: the bound
// of a form on a side where the tile has no edge.
template <typename L>
constexpr int rhombus_extreme(int j, bool largest) {
  const Form f = L::kForms[j];
  const int cs = (f.cs > 0) == largest ? f.cs : 0;
  const int ct = (f.ct > 0) == largest ? f.ct : 0;
  return cs + ct;
}

// A row form's bound on one side of tile `tile`: an edge's value, drawn in
// by the slack (kFormUnits form units to the axis unit), or the form's
// extreme over the rhombus where no edge lies on that side.
template <typename L, int Tile, int J, Side S>
[[gnu::always_inline]] inline double row_bound(double slack) {
  constexpr int e = edge_on<L>(Tile, J, S);
  if constexpr (e < 0) {
    return rhombus_extreme<L>(J, S == Side::AtMost);
  } else {
    constexpr int v = L::kTiles[Tile].edges[e].value;
    constexpr int units = L::kFormUnits;
    const double drawn_in = form_term<units>(slack);
    if constexpr (S == Side::AtMost) {
      return static_cast<double>(v) - drawn_in;
    } else if constexpr (v == 0) {
      return drawn_in;
    } else if constexpr (v < 0) {
      return -(static_cast<double>(-v) - drawn_in);
    } else {
      return static_cast<double>(v) + drawn_in;
    }
  }
}

template <typename L, int Tile, int... J>
[[gnu::always_inline]] inline int row_forms_of(double fs, double ft, const AxisPoint& step, double slack,
                                               RowForm* forms, std::integer_sequence<int, J...>) {
  ((forms[J] = {form_value<L::kForms[J].cs, L::kForms[J].ct>(fs, ft),
                form_value<L::kForms[J].cs, L::kForms[J].ct>(step.s, step.t),
                row_bound<L, Tile, J, Side::AtLeast>(slack), row_bound<L, Tile, J, Side::AtMost>(slack)}),
   ...);
  return static_cast<int>(sizeof...(J));
}

// The tile of lattice L that holds cell address c's tile at its origin.
template <typename L>
[[gnu::always_inline]] inline int tile_index(const CellAddress& c) {
  return L::kSubcells == 2 ? c.sub : 0;
}

}  // namespace detail

// The forms of tile `c` at axis point `a` moving by `step` per pixel, each
// kept `slack` inside the tile's edges (and within the rhombus where the tile
// has no edge on a side), from the lattice's description. Returns the number
// of forms.
template <GridGeometry G>
[[gnu::always_inline]] inline int tile_row_forms(const CellAddress& c, const AxisPoint& a,
                                                 const AxisPoint& step, double slack, RowForm* forms) {
  using L = LatticeOf<G>;
  const double fs = a.s - static_cast<double>(c.col);
  const double ft = a.t - static_cast<double>(c.row);
  constexpr auto forms_of = std::make_integer_sequence<int, static_cast<int>(std::size(L::kForms))>{};
  if constexpr (L::kSubcells == 2) {
    if (c.sub != 0) return detail::row_forms_of<L, 1>(fs, ft, step, slack, forms, forms_of);
  }
  return detail::row_forms_of<L, 0>(fs, ft, step, slack, forms, forms_of);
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

[[gnu::always_inline]] inline FormSpan form_span(const RowForm* forms, const FormStepReciprocals& inv,
                                                 int count) {
  FormSpan r{-std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(), -1};
  bool empty = false;
  for (int j = 0; j < count; ++j) {
    const RowForm& f = forms[j];
    if (f.k == 0.0) {
      if (!(f.f >= f.lo && f.f <= f.hi)) empty = true;
      continue;
    }
    // The bound that the form reaches first and the one it reaches last,
    // chosen before the subtraction: the same for every tile of a row, so
    // that the choice is made once, outside the walk's loop.
    const double near = f.k > 0.0 ? f.lo : f.hi;
    const double far = f.k > 0.0 ? f.hi : f.lo;
    const double first = (near - f.f) * inv.inv_k[j];
    const double last = (far - f.f) * inv.inv_k[j];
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
// `c` by (the upper bound when `up`), from the description's edges: where
// the next pixel most likely lies. A bound that no tile edge lies on gives
// `c` itself.
template <GridGeometry G>
[[gnu::always_inline]] inline CellAddress tile_across(const CellAddress& c, int j, bool up) {
  using L = LatticeOf<G>;
  struct Across {
    bool edge;
    TileStep step;
  };
  constexpr int tiles = L::kSubcells;
  constexpr int forms = static_cast<int>(std::size(L::kForms));
  static constexpr auto kAcross = [] {
    std::array<std::array<std::array<Across, 2>, forms>, tiles> table{};
    for (int t = 0; t < tiles; ++t) {
      for (int f = 0; f < forms; ++f) {
        for (int up_side = 0; up_side < 2; ++up_side) {
          const int e = detail::edge_on<L>(t, f, up_side != 0 ? Side::AtMost : Side::AtLeast);
          table[t][f][up_side] =
              e < 0 ? Across{false, {0, 0, 0}} : Across{true, L::kTiles[t].edges[e].across};
        }
      }
    }
    return table;
  }();
  const Across& a = kAcross[detail::tile_index<L>(c)][j][up ? 1 : 0];
  if (!a.edge) return c;
  return {wrap_add(c.col, a.step.dc), wrap_add(c.row, a.step.dr), a.step.sub};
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