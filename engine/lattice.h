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
  CellAddress cell;   // the tile containing the point
  double edge_dist;   // pixels to the tile's nearest edge
  CellAddress nb;     // Triangle, Hex: the tile across that edge
  double dist_s;      // Square, Diamond: pixels to the nearer s edge and t edge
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
inline GridPoint lattice_point(std::int32_t c, std::int32_t r) {
  return {static_cast<double>(c) + static_cast<double>(r) * 0.5, static_cast<double>(r) * kHalfSqrt3};
}

inline std::int32_t subcell_count(std::uint32_t geometry) {
  return lattice_kind(geometry) == GridGeometry::Triangle ? 2 : 1;
}

namespace detail {

// The Hex cell is the nearest of the three nodes at the corners of the triangle
// that holds the point. Ties go to the lower candidate index.
struct HexCandidates {
  std::int32_t c[3];
  std::int32_t r[3];
  int winner;
};

inline HexCandidates hex_candidates(double u, double v) {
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
  for (int k = 0; k < 3; ++k) {
    const GridPoint n = lattice_point(h.c[k], h.r[k]);
    D[k] = (v - n.v) * (v - n.v) + (u - n.u) * (u - n.u);
  }
  if (!(D[0] < kFarAway)) D[0] = kFarAway;  // NaN too
  // Written as selects, not branches: which node wins changes from pixel to
  // pixel along a tile edge and would be mispredicted.
  const bool one = D[0] > D[1];
  const double d01 = D[1] < D[0] ? D[1] : D[0];
  const bool two = d01 > D[2];
  h.winner = two ? 2 : (one ? 1 : 0);
  return h;
}

// Triangle cell of a point: the rhombus of the node lattice, cut along the
// diagonal fs + ft = 1; a point on the diagonal belongs to the upper triangle.
struct TriangleCell {
  std::int32_t S;
  std::int32_t T;
  double fs;
  double ft;
  std::int32_t sub;
};

inline TriangleCell triangle_cell(double u, double v) {
  const AxisPoint a = axis_coords_of<GridGeometry::Triangle>(u, v);
  TriangleCell c;
  c.S = floor_i32(a.s);
  c.T = floor_i32(a.t);
  c.fs = a.s - c.S;
  c.ft = a.t - c.T;
  c.sub = (c.fs + c.ft >= 1.0) ? 1 : 0;
  return c;
}

}  // namespace detail

template <GridGeometry G>
inline CellAddress locate_cell_of(double u, double v) {
  if constexpr (G == GridGeometry::Square) {
    return {floor_i32(u), floor_i32(v), 0};
  } else if constexpr (G == GridGeometry::Diamond) {
    return {floor_i32(u + v), floor_i32(v - u), 0};
  } else if constexpr (G == GridGeometry::Triangle) {
    const detail::TriangleCell c = detail::triangle_cell(u, v);
    return {c.S, c.T, c.sub};
  } else {
    const detail::HexCandidates h = detail::hex_candidates(u, v);
    return {h.c[h.winner], h.r[h.winner], 0};
  }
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
inline GridPoint cell_centre_of(const CellAddress& a) {
  const double col = a.col;
  const double row = a.row;
  if constexpr (G == GridGeometry::Square) {
    return {col + 0.5, row + 0.5};
  } else if constexpr (G == GridGeometry::Diamond) {
    const double s = col + 0.5;
    const double t = row + 0.5;
    return {(s - t) * 0.5, (t + s) * 0.5};
  } else if constexpr (G == GridGeometry::Triangle) {
    // The centroid: one third (sub 0) or two thirds (sub 1) along the
    // rhombus diagonal from node (col, row) to node (col + 1, row + 1).
    const double o = a.sub == 1 ? 0.6666666666666666 : 0.3333333333333333;
    const double c = col + o;
    const double r = row + o;
    return {r * 0.5 + c, r * kHalfSqrt3};
  } else {
    return {row * 0.5 + col, row * kHalfSqrt3};
  }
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

// Square and Diamond tiles: distances to the nearer edge of each family, in pixels.
inline void two_axis_edges(TileHit& h, double dist_s, double dist_t, bool s_low_nearer,
                           bool t_low_nearer) {
  h.dist_s = dist_s;
  h.dist_t = dist_t;
  // A point exactly halfway gets +1.
  h.step_s = s_low_nearer ? -1 : 1;
  h.step_t = t_low_nearer ? -1 : 1;
  h.edge_dist = dist_s <= dist_t ? dist_s : dist_t;
}

// The Hex tile query from the point's candidates (detail::hex_candidates).
inline TileHit locate_hex_tile(const RenderPlan& p, double u, double v, const detail::HexCandidates& hc) {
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
    const GridPoint nk = lattice_point(hc.c[k], hc.r[k]);
    const double du = nk.u - nw.u;
    const double dv = nk.v - nw.v;
    const double mu = du * 0.5 + nw.u;
    const double mv = dv * 0.5 + nw.v;
    const double d = std::fabs((v - mv) * dv + (u - mu) * du) * p.edge_scale[idx];
    if (d < best) {
      best = d;
      K = k;
    }
  }
  h.edge_dist = best;
  h.nb = {hc.c[K], hc.r[K], 0};
  return h;
}

template <GridGeometry G>
inline TileHit locate_tile_of(const RenderPlan& p, double u, double v) {
  TileHit h{};
  if constexpr (G == GridGeometry::Square) {
    const std::int32_t S = floor_i32(u);
    const std::int32_t T = floor_i32(v);
    h.cell = {S, T, 0};
    const double a = (u - S) * p.cell_w;
    const double b = (v - T) * p.cell_h;
    const double ra = p.cell_w - a;
    const double rb = p.cell_h - b;
    two_axis_edges(h, ra < a ? ra : a, rb < b ? rb : b, ra > a, rb > b);
  } else if constexpr (G == GridGeometry::Diamond) {
    const double s = u + v;
    const double t = v - u;
    const std::int32_t S = floor_i32(s);
    const std::int32_t T = floor_i32(t);
    h.cell = {S, T, 0};
    const double fs = s - S;
    const double ft = t - T;
    const double rs = 1.0 - fs;
    const double rt = 1.0 - ft;
    two_axis_edges(h, (rs < fs ? rs : fs) * p.edge_scale[0], (rt < ft ? rt : ft) * p.edge_scale[1],
                   rs > fs, rt > ft);
  } else if constexpr (G == GridGeometry::Triangle) {
    const detail::TriangleCell c = detail::triangle_cell(u, v);
    h.cell = {c.S, c.T, c.sub};
    const double e = c.fs + c.ft - 1.0;
    const double fs = c.sub == 1 ? c.fs - 1.0 : c.fs;
    const double ft = c.sub == 1 ? c.ft - 1.0 : c.ft;
    const double d0 = std::fabs(fs) * p.edge_scale[0];  // edge on an s line
    const double d1 = std::fabs(ft) * p.edge_scale[1];  // edge on a t line
    const double d2 = std::fabs(e) * p.edge_scale[2];   // the diagonal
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
  } else {
    // Returned as built: assigning the whole hit after storing its fields one
    // by one costs a stalled wide load.
    return locate_hex_tile(p, u, v, detail::hex_candidates(u, v));
  }
  return h;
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
// coordinates summed from per-column and per-row parts.
//
// How far the exact per-pixel axis coordinates, and any sum or affine model of
// them formed here, may stray from the true values: the per-pixel path forms
// u = (cos x dx + sin x dy) / cell_w (likewise v) from offsets |dx| + |dy| <= D
// pixels, each operation off by at most half an ulp of a value no larger than
// D / min(cell_w, cell_h) x 4; a few dozen such roundings, each below 2^-52 of
// M = 4 x (D + 1) / min(cell_w, cell_h) + 4, stay below M x 2^-45. The slack
// returned is M x 2^-36, 500 times that, in axis units. Callers keep every
// form this far inside its bounds (and scale pixel reaches up by 2^-40 for
// their own rounding), so a point the forms accept is inside the tile by more
// than any rounding can move it. A span of steps along a row (form_span) is
// reached from the forms at one pixel of the row through the reciprocals of
// their steps: each step count is off by a few ulps, which moves the form's
// value at the span's ends by a few ulps of |bound - f|; f, a difference of
// coordinates within D pixels, is below 4 M, so that stays below M x 2^-47,
// inside the same budget. Negative when there is no usable slack
// (non-finite values, or cells so small against the coordinates that
// rounding could reach a noticeable part of a cell).
inline double interior_slack(const RenderPlan& p, double x0, double y0, double x1, double y1) {
  const double dx = std::fmax(std::fabs(x0 - p.origin_x), std::fabs(x1 - p.origin_x));
  const double dy = std::fmax(std::fabs(y0 - p.origin_y), std::fabs(y1 - p.origin_y));
  const double m = 4.0 * (dx + dy + 1.0) * std::fmax(std::fabs(p.inv_cell_w), std::fabs(p.inv_cell_h)) + 4.0;
  const double slack = m * 0x1p-36;
  if (!(slack < 1e-4) || !std::isfinite(p.cos_rot) || !std::isfinite(p.sin_rot)) return -1.0;
  return slack;
}

// Change of the axis coordinates per +1 in x along a row.
template <GridGeometry G>
inline AxisPoint axis_step_x(const RenderPlan& p) {
  return axis_coords_of<G>(p.cos_rot * p.inv_cell_w, -p.sin_rot * p.inv_cell_h);
}

// One affine form along a row: value at the run's first pixel, change per
// pixel, and the bounds it must keep (already drawn in by the slack).
struct RowForm {
  double f;
  double k;
  double lo;
  double hi;
};

// The forms of tile `c` at axis point `a` moving by `step` per pixel, each
// kept `slack` inside the tile's bounds. Returns the number of forms.
template <GridGeometry G>
inline int tile_row_forms(const CellAddress& c, const AxisPoint& a, const AxisPoint& step, double slack,
                          RowForm* forms) {
  const double fs = a.s - static_cast<double>(c.col);
  const double ft = a.t - static_cast<double>(c.row);
  if constexpr (G == GridGeometry::Square || G == GridGeometry::Diamond) {
    forms[0] = {fs, step.s, slack, 1.0 - slack};
    forms[1] = {ft, step.t, slack, 1.0 - slack};
    return 2;
  } else if constexpr (G == GridGeometry::Triangle) {
    if (c.sub == 0) {
      forms[0] = {fs, step.s, slack, 1.0};
      forms[1] = {ft, step.t, slack, 1.0};
      forms[2] = {fs + ft, step.s + step.t, 0.0, 1.0 - slack};
    } else {
      forms[0] = {fs, step.s, 0.0, 1.0 - slack};
      forms[1] = {ft, step.t, 0.0, 1.0 - slack};
      forms[2] = {fs + ft, step.s + step.t, 1.0 + slack, 2.0};
    }
    return 3;
  } else {
    const double lim = 1.0 - 2.0 * slack;
    forms[0] = {2.0 * fs + ft, 2.0 * step.s + step.t, -lim, lim};
    forms[1] = {fs + 2.0 * ft, step.s + 2.0 * step.t, -lim, lim};
    forms[2] = {ft - fs, step.t - step.s, -lim, lim};
    return 3;
  }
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
inline CellAddress tile_across(const CellAddress& c, int j, bool up) {
  const std::int32_t d = up ? 1 : -1;
  if constexpr (G == GridGeometry::Square || G == GridGeometry::Diamond) {
    return j == 0 ? CellAddress{wrap_add(c.col, d), c.row, 0} : CellAddress{c.col, wrap_add(c.row, d), 0};
  } else if constexpr (G == GridGeometry::Triangle) {
    // Sub 0 leaves by the lower bounds of fs and ft or the upper of fs + ft,
    // sub 1 by the upper bounds of fs and ft or the lower of fs + ft.
    if (up != (c.sub == 1) && j != 2) return c;
    if (j == 2) return up == (c.sub == 0) ? CellAddress{c.col, c.row, 1 - c.sub} : c;
    const std::int32_t sub = 1 - c.sub;
    return j == 0 ? CellAddress{wrap_add(c.col, d), c.row, sub} : CellAddress{c.col, wrap_add(c.row, d), sub};
  } else {
    // The forms 2 ds + dt, ds + 2 dt and dt - ds reach +1 on the bisectors
    // to the nodes (1, 0), (0, 1) and (-1, 1) away, -1 on the opposite ones.
    if (j == 0) return {wrap_add(c.col, d), c.row, 0};
    if (j == 1) return {c.col, wrap_add(c.row, d), 0};
    return {wrap_add(c.col, -d), wrap_add(c.row, d), 0};
  }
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
