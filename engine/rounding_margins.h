// The rounding margins of the engine's fast paths, in one place.
//
// Every fast path proves, before it skips the exact tile query, that the
// query would give what the fast path draws. The proofs compare values that
// carry rounding error with bounds, and each comparison keeps a margin
// beyond the largest error its values can have. The table below lists each
// source of error, the bound on it, and the margin that covers it; the
// constants after it are the margins, each with its derivation.
//
//   error source                                   bound               margin
//   ---------------------------------------------  ------------------  -----------------------
//   axis coordinates of a pixel (exact path, sums  M x 2^-45           slack = M x 2^-36
//     of column and row parts, row-form models)                         (kSlackPerMagnitude)
//   a form of 2 axis coordinates (fs, ft, fs + ft) 2 slack             kInsideSlacks x slack
//   a Hex form (|cs| + |ct| = 3) and the query's   3 slack + M x 2^-49 kHexWinnerSlacks x slack
//     comparison of squared node distances
//   the cell gather's Hex forms, of the query's    M x 2^-45           kHexWinnerSlacks x slack
//     own (u, v), against its node distances
//   the query's comparison of a tile's edge        2 slack x (sN + sF) kNearerSlacks x slack
//     distances in pixels (Triangle, Hex)                               x (sN + sF)
//   Square, Diamond: the query's nearer edge of a  slack x (sN + sF)   kNearerSlacks x slack
//     form, and of the two forms' distances                              x (sN + sF)
//   a pixel reach over pixels per unit, and the    2^-50 relative      kReachRounding (2^-40)
//     query's distance = |form| x scale
//   fixed-point place (column part + row part)     2^-31               kSquareMargin (2^-30)
//   a cut strip's form (|cs| + |ct| <= 3)           3 (slack + 2^-30)   kCutStripSlacks x (...)
//   a Hex cut quadrilateral's side, in thirds      3 (slack + 2^-30)   kQuadSlacks x (...)
//                                                    per |dx| + |dy|
//   a Hex band's reach in rows (sampling)          2/3 + rounding      kHexBandReach
//   the cell gather's fixed-point place against    slack + 2^-30       kGatherPlaceSlacks x (...)
//     the query's own s and t
//   the Hex query's squared distances of two nodes 2 x 2^-55           kRowPairRoom (2^-53)
//     of one row, unturned, near their bisector
//
// M = 4 x (D + 1) / min(cell_w, cell_h) + 4, D the largest |dx| + |dy| of a
// pixel from the lattice origin (interior_slack).
//
// What a test can see of them: kSquareMargin, the slack and kHexBandReach
// each guard a decision that a placed pixel can reach (the tests lower them
// and fail), and so does kHexWinnerSlacks in the cell gather, where pixels
// placed on hexagon edges are near ties (a margin of zero fails the tests),
// and kGatherPlaceSlacks, where pixel centres lie on tile edges up to the
// rounding of a place's parts.
// The others do not move a table at present: a square's corners
// are multiples of 1/128 and the forms have integer weights, so how far a
// square lies inside an edge is n/128 less a few 2^-30, and any threshold
// below 1/128 - 3 x 2^-30 draws the same squares; kInsideSlacks,
// kHexWinnerSlacks (in the tables), kCutStripSlacks and kQuadSlacks stay far
// below that (the slack is under 1e-4), and kReachRounding is dwarfed by the
// slack added beside it. kNearerSlacks weighs forms by pixels per unit, so its
// test's threshold can fall anywhere between two squares' values: lowered
// it would admit a square only where that square comes within a few slack
// of two equally near edges, which a placed pixel is unlikely to find. They
// keep the proofs sound as stated, whatever the squares' size.
#pragma once

#include <cmath>

#include "render/render_plan.h"

namespace ostrel {

// ---- The slack: axis coordinates ------------------------------------------
//
// The per-pixel path forms u = (cos x dx + sin x dy) / cell_w (likewise v)
// from offsets |dx| + |dy| <= D pixels, each operation off by at most half an
// ulp of a value no larger than D / min(cell_w, cell_h) x 4; a few dozen such
// roundings, each below 2^-52 of M, stay below M x 2^-45. The slack, M x
// 2^-36, is 2^9 times that, in axis units. Callers keep every form this far
// inside its bounds, so a point the forms accept is inside the tile by more
// than any rounding can move it. A span of steps along a row (form_span) is
// reached from the forms at one pixel of the row through the reciprocals of
// their steps: each step count is off by a few ulps, which moves the form's
// value at the span's ends by a few ulps of |bound - f|; f, a difference of
// coordinates within D pixels, is below 4 M, so that stays below M x 2^-47,
// inside the same budget.
inline constexpr double kSlackPerMagnitude = 0x1p-36;
// Beyond this the cells are so small against the coordinates that rounding
// could reach a noticeable part of a cell: no fast path is taken.
inline constexpr double kSlackLimit = 1e-4;

// The slack in axis units for pixels within the rectangle (x0, y0) - (x1, y1)
// of the output; negative when there is no usable slack (non-finite values,
// or a slack of kSlackLimit or more).
inline double interior_slack(const RenderPlan& p, double x0, double y0, double x1, double y1) {
  const double dx = std::fmax(std::fabs(x0 - p.origin_x), std::fabs(x1 - p.origin_x));
  const double dy = std::fmax(std::fabs(y0 - p.origin_y), std::fabs(y1 - p.origin_y));
  const double m = 4.0 * (dx + dy + 1.0) * std::fmax(std::fabs(p.inv_cell_w), std::fabs(p.inv_cell_h)) + 4.0;
  const double slack = m * kSlackPerMagnitude;
  if (!(slack < kSlackLimit) || !std::isfinite(p.cos_rot) || !std::isfinite(p.sin_rot)) return -1.0;
  return slack;
}

// ---- Forms of the place in a cell -----------------------------------------
//
// fs, ft and fs + ft each sum at most two axis coordinates (less whole
// numbers, which is exact), so each strays by at most 2 slack: a square whose
// form keeps 2 slack inside a tile's bound holds only pixels whose query puts
// them on that side.
inline constexpr double kInsideSlacks = 2.0;

// The Hex query picks W over B by comparing their squared distances, whose
// exact difference is 1 - f with f the bisector form of W toward B (1 on the
// bisector). f sums three axis coordinates with weights 2 and 1: it strays by
// at most 3 slack; each squared distance is rounded from differences of
// coordinates of magnitude up to M, so the computed difference strays by at
// most about 4 x M x 2^-51, far below one slack. The bound is 4 slack; the
// margin, 8 slack, is twice it.
//
// The cell pass's gather takes the winner from such forms too, formed from
// the query's own coordinates of the pixel (u, v; then s, t and the place
// in the rhombus), so only their own roundings part them from the exact
// forms at (u, v): a few dozen ulps of values below 4 M (the constants
// 1 / sqrt 3 and sqrt 3 / 2, each rounded, move a form by M x 2^-52 more),
// below M x 2^-45 with the query's distances, and the bounds 1 -+ margin
// round by 2^-53. The same margin covers them with room to spare.
inline constexpr double kHexWinnerSlacks = 8.0;

// The Triangle query measures all three edges of a point's tile, the Hex
// query its winner's edges toward the other two candidates, and each keeps
// the nearest in pixels: |form| x scale, the form's inside over the
// lattice's form units per axis unit (Hex 2, Triangle 1) times the edge
// family's pixels per unit s. A Hex form strays by at most 3 slack, a
// Triangle form by 2, so a distance strays by at most 2 slack x s; its own
// computation from coordinates of magnitude up to M adds a few times
// M x 2^-52, and the product with the scale 2^-53 relative, both far below
// a slack. Two computed distances so differ from the square's by less than
// 2 slack x (sN + sF) together: where the far edge lies farther than the
// near one by that over the whole square, the query measures the near one.
// The margin, 4 slack x (sN + sF), is twice that; the prepare-time products
// and difference that test it round by 2^-52 relative, far below it too.
inline constexpr double kNearerSlacks = 4.0;

// ---- Square and Diamond: the nearer edges ----------------------------------
//
// The Square and Diamond query measures one edge per form, the nearer of the
// two (it compares f with 1 - f, f = fs or ft: for Square both times the
// cell's side, in pixels), blends across both forms' edges, and gives the
// gap the nearer of the two distances. Each distance is formed from one axis
// coordinate (f, then 1 - f, then a product with the pixels per unit s), so
// it strays by at most slack x s, and the roundings of 1 - f and of the
// product add 2^-52 relative, far below a slack: two compared distances
// differ from the square's by less than slack x (sN + sF) together (the two
// edges of one form: 2 slack x s). The tables prove either comparison with
// the Triangle and Hex margin, kNearerSlacks x slack x (sN + sF), at least
// twice that bound; no margin of its own is needed.

// ---- Reaches in pixels -----------------------------------------------------
//
// A pixel reach (the antialiasing's half pixel, the gap's half width) turns
// into a form's units by a division by the form's pixels per unit, and the
// query's own distance is |form| x scale: a handful of roundings, each
// 2^-53 relative, below 2^-50 together. Reaches are enlarged (or, for the
// gap's cut, shrunk) by kReachRounding, 2^10 times that, which also makes a
// hard gap's bound (edge distance <= half gap) strict.
inline constexpr double kReachRounding = 0x1p-40;

// ---- The squares of the rhombus tables -------------------------------------
//
// A pixel's place is the fixed-point sum of its column's and its row's part,
// each converted with an error below 2^-32: the sum lies less than 2^-31 from
// the exact sum. Each square of the tables is enlarged by kSquareMargin,
// twice that, on every side before it is tested, so the square a pixel's
// fixed-point place falls in holds its exact place too.
inline constexpr double kSquareMargin = 0x1p-30;

// A cut strip's form sums up to three coordinates (Hex: 2 fs + ft), each
// within slack + kSquareMargin of the square's: 3 (slack + kSquareMargin).
// The strips are drawn in by 4 x that.
inline constexpr double kCutStripSlacks = 4.0;

// A Hex cut quadrilateral is tested in thirds of an axis unit, where a point
// strays by 3 (slack + kSquareMargin) per coordinate, and a side's cross
// product with direction (dx, dy) by that times |dx| + |dy|. The sides are
// drawn in by 9 (slack + kSquareMargin) per unit of |dx| + |dy|, 3 x that.
inline constexpr double kQuadSlacks = 9.0;

// ---- Bands of the cell pass ------------------------------------------------
//
// A hexagon reaches 2/3 of a row above and below its node (its vertices), so
// a Hex band reaches this far beyond its first and its last row; the margin
// beyond 2/3, 2^-16 of a row, dwarfs any rounding of t (and of the
// nearest-node test near a vertex, far below 2^-30 of a cell wherever a table
// exists).
inline constexpr double kHexBandReach = 2.0 / 3.0 + 0x1p-16;

// ---- Fixed-point places of the cell gather ---------------------------------
//
// The gather locates a pixel from the fixed-point sum of its column's and its
// row's part of the axis coordinates (as the rhombus tables place pixels),
// where the query floors the s and t it forms from the pixel's own grid
// coordinates. Each of the two lies within M x 2^-45 of the exact value (the
// slack's budget covers the exact path and the sums of parts alike), and the
// parts' conversions add less than 2^-31: they differ by less than
// slack + kSquareMargin. A place whose fraction keeps kGatherPlaceSlacks x
// (slack + kSquareMargin) from 0 and 1 has no whole number between it and
// the query's value, so it floors as the query does. Triangle's fs + ft sums
// two such fractions, its rounding by the query adds 2^-53: it keeps twice
// the margin from 1 (and so does Hex's, which picks the half of the
// rhombus). Hex's winner forms P = 2x + y, Q = x + 2y and R = y - x weigh
// the fractions by 3 at most: in fixed point they keep kHexWinnerSlacks x
// slack plus 3 x this margin from their bounds, so the same forms of the
// gather's own coordinates keep kHexWinnerSlacks x slack (and the gather's
// proof holds for them). The margin is twice the bound on the difference.
inline constexpr double kGatherPlaceSlacks = 2.0;

// ---- Two nodes of one row, unturned ----------------------------------------
//
// Unturned, the cell gather tells which of two Hex nodes of one row the
// query picks near their bisector from the squares aL and aR of the pixel's
// u offsets from them, which its column alone gives (row_pair_side in
// engine/sampling.cpp): the query's distances are V + aL and V + aR, with
// the same V from the row, each rounded once. Near the bisector and with
// the half's third node clearly farther, both lie below 1/2, where a
// rounding moves a value by at most 2^-55: where aL exceeds aR by more than
// the two roundings together, 2^-54, the left node's distance stays the
// larger. The margin, 2^-53, is twice that.
inline constexpr double kRowPairRoom = 0x1p-53;

// ---- Columns of the cell gather's rows --------------------------------------
//
// The gather zeroes a band's sums for the window columns that a row of
// pixels may reach before it adds the row, and the columns are told from an
// affine form of s (the axis coordinate that numbers them) taken from s at
// three output points, at the row's first and last pixel centre, widened by
// kGatherColumnReach on each side. A pixel's window column is floor(s), or
// for Hex floor(s) or floor(s) + 1, of the s the query forms from the
// pixel's own grid coordinates. The form is used only where the window's
// cell numbers and the scan rectangle's sides stay below kGatherWindowLimit
// = 2^20 in size: there every s is below 2^21, each of its roundings below
// 2^-31 and the form's steps within 2^-29 of the exact ones, so over at most
// 2^20 pixels the form strays from the exact s by less than 2^-8 of a
// column, and the query's s from it by less still. The one column beyond a
// Hex pixel's own reach holds that 2^8 times over.
inline constexpr double kGatherColumnReach = 2.0;
inline constexpr std::int64_t kGatherWindowLimit = std::int64_t{1} << 20;

}  // namespace ostrel
