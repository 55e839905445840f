// The rhombus table builders as they were before the tables were derived from
// the lattice descriptions: one hand-written builder per geometry. Kept here,
// unchanged but for their own names for the table's constants and entries,
// so that rhombus_tables_test.cpp can hold the classifier to them byte for
// byte.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "engine/lattice.h"

namespace ostrel::legacy {

inline constexpr int kFlatGrid = 128;
inline constexpr std::uint8_t kNotFlat = 0xFF;
inline constexpr std::uint8_t kCutWhole = 0xFE;
inline constexpr std::uint8_t kEdgeCodeBase = 0x10;
inline constexpr int kEdgeCodes = 16;

struct EdgeSquare {
  double cs;
  double ct;
  double c;
  double scale;
  std::int32_t nb;
  std::int32_t tile;
  std::int32_t node_col;
  std::int32_t node_row;
  std::int32_t step_col;
  std::int32_t step_row;
  std::int32_t straddle;
  std::int32_t other;
};

// The pixel reach of the antialiasing and the gap: a pixel whose tile query
// puts it at least this far (strictly, for a hard gap) from every edge shows
// its tile's finished pixel. 0 without either.
inline double flat_need(const RenderPlan& p) {
  double need = p.antialias != 0 ? 0.5 : 0.0;
  if (p.half_gap > 0.0) need = std::max(need, p.antialias != 0 ? p.half_gap + 0.5 : p.half_gap);
  return need;
}

// Output pixels per unit of each edge family's form (an axis coordinate for
// Square, the lattice quantity of edge_scale otherwise), or false where one
// is not a finite positive number.
inline bool edge_pixels_per_unit(const RenderPlan& p, double (&per_unit)[3]) {
  for (int j = 0; j < 3; ++j) per_unit[j] = p.edge_scale[j];
  if (lattice_kind(p.geometry) == GridGeometry::Square) {
    per_unit[0] = p.cell_w;
    per_unit[1] = p.cell_h;
  }
  for (const double u : per_unit) {
    if (!(u > 0.0) || !std::isfinite(u)) return false;
  }
  return true;
}

// How far inside its tile's forms (tile_row_forms) a pixel must lie to be
// flat: per form, the pixel reach over the form's pixels per unit (enlarged
// by 2^-40 for the rounding of this division and of the tile query's own
// distances, and to make a hard gap's bound strict) plus the rounding slack of
// axis coordinates summed from per-column and per-row parts
// (interior_slack). A pixel whose forms keep these
// distances from their bounds is, by its real coordinates, farther than the
// reach from every edge of its tile, so the exact tile query gives that tile
// at an edge distance of at least the reach: full weight, no gap. 2 (never)
// where no such distance exists.
inline void flat_reach(const RenderPlan& p, std::int32_t width, std::int32_t height, double (&reach)[3]) {
  for (double& r : reach) r = 2.0;
  const double slack = interior_slack(p, 0.0, 0.0, width, height);
  const double need = flat_need(p);
  if (!(slack > 0.0) || !std::isfinite(need)) return;
  double per_unit[3];
  if (!edge_pixels_per_unit(p, per_unit)) return;
  for (int j = 0; j < 3; ++j) {
    const double r = need / per_unit[j] * (1.0 + 0x1p-40) + slack;
    reach[j] = r < 0.5 ? r : 2.0;
  }
}

// The bounds within which a point's place in its rhombus, (fs, ft), proves a
// pixel within the rounding slack of it flat in one tile, from flat_reach's
// r: Square and Diamond
// |fs - 1/2| <= 1/2 - r; Triangle r itself, the least distance of fs, ft and
// fs + ft from their tile bounds; Hex |form| <= 1 - 2 r (a hexagon's form is
// 2 x its grid distance from the bisector, counted from 1).
inline void fill_flat_bounds(const RenderPlan& p, const double (&reach)[3], double (&bound)[3]) {
  for (int j = 0; j < 3; ++j) {
    switch (lattice_kind(p.geometry)) {
      case GridGeometry::Triangle:
        bound[j] = reach[j];
        break;
      case GridGeometry::Hex:
        bound[j] = 1.0 - 2.0 * reach[j];
        break;
      default:
        bound[j] = 0.5 - reach[j];
        break;
    }
  }
}

// The flat squares of the rhombus: which tile (as a kFlatCode) contains each
// square of side 1 / kFlatGrid, enlarged by kFlatMargin on every side, with full
// weight and no gap, by the bounds of fill_flat_bounds; kNotFlat where none
// does. Those bounds hold for any point within the rounding slack of the
// pixel's exact axis coordinates (flat_reach), and the fixed-point sum of a
// pixel's column and row parts lies less than 2^-31 from their exact sum, so
// a pixel whose fixed-point place falls in a flat square is flat in that
// square's tile. The window check then only needs the rhombus: flat_cols and
// flat_rows keep all four of its corner nodes inside. Each bound is linear in (fs, ft), so it holds on the whole
// enlarged square when it holds at the square's corners; the corners are
// multiples of 2^-30 below 4 in size, so every form below is exact.
constexpr double kFlatMargin = 0x1p-30;

// The low and high edges of the flat squares along one side of the rhombus,
// enlarged by kFlatMargin: square q spans [lo[q], hi[q]].
struct SquareSides {
  double lo[kFlatGrid];
  double hi[kFlatGrid];
  SquareSides() {
    for (int q = 0; q < kFlatGrid; ++q) {
      lo[q] = q * (1.0 / kFlatGrid) - kFlatMargin;
      hi[q] = (q + 1) * (1.0 / kFlatGrid) + kFlatMargin;
    }
  }
};

// Per side of the squares, by the bounds of fill_flat_bounds along s (j = 0)
// and t (j = 1): for Square and Diamond whether the whole side keeps them;
// for Triangle whether it keeps the lower triangle's (sub 0) and the upper's.
struct SideTests {
  bool keeps[2][kFlatGrid];
  bool low_sub[2][kFlatGrid];
  bool high_sub[2][kFlatGrid];
  SideTests(const SquareSides& sides, const double (&bound)[3]) {
    for (int q = 0; q < kFlatGrid; ++q) {
      for (int j = 0; j < 2; ++j) {
        keeps[j][q] = std::fabs(sides.lo[q] - 0.5) <= bound[j] && std::fabs(sides.hi[q] - 0.5) <= bound[j];
        low_sub[j][q] = sides.lo[q] >= bound[j];
        high_sub[j][q] = 1.0 - sides.hi[q] >= bound[j];
      }
    }
  }
};

inline void fill_flat_codes(const RenderPlan& p, const double (&bound)[3], std::vector<std::uint8_t>& codes) {
  constexpr std::uint32_t n = kFlatGrid;
  codes.assign(static_cast<std::size_t>(n) * n, kNotFlat);
  const SquareSides sides;
  const double* lo = sides.lo;
  const double* hi = sides.hi;
  const SideTests tests(sides, bound);
  const auto& keeps = tests.keeps;
  const auto& low_sub = tests.low_sub;
  const auto& high_sub = tests.high_sub;
  const GridGeometry kind = lattice_kind(p.geometry);
  for (std::uint32_t qt = 0; qt < n; ++qt) {
    const double t0 = lo[qt];
    const double t1 = hi[qt];
    std::uint8_t* row = &codes[static_cast<std::size_t>(qt) * n];
    for (std::uint32_t qs = 0; qs < n; ++qs) {
      const double s0 = lo[qs];
      const double s1 = hi[qs];
      std::uint8_t code = kNotFlat;
      if (kind == GridGeometry::Square || kind == GridGeometry::Diamond) {
        if (keeps[0][qs] && keeps[1][qt]) code = 0;
      } else if (kind == GridGeometry::Triangle) {
        if (-(s1 + t1 - 1.0) >= bound[2] && low_sub[0][qs] && low_sub[1][qt]) {
          code = 0;
        } else if (s0 + t0 - 1.0 >= bound[2] && high_sub[0][qs] && high_sub[1][qt]) {
          code = 4;  // sub 1
        }
      } else {
        // Flat parts of different nodes do not meet, so only the node whose
        // hexagon holds the square's centre can hold the square: (0, 0) up
        // to 2 fs + ft, fs + 2 ft <= 1, (1, 1) from both >= 2, else (1, 0)
        // or (0, 1) by the side of the diagonal fs = ft. Its forms
        // 2 ds + dt and ds + 2 dt are largest at (s1, t1) and smallest at
        // (s0, t0), dt - ds largest at (s0, t1) and smallest at (s1, t0).
        const double cs = (s0 + s1) * 0.5;
        const double ct = (t0 + t1) * 0.5;
        const double a = 2.0 * cs + ct;
        const double b = cs + 2.0 * ct;
        const std::uint8_t c = a <= 1.0 && b <= 1.0 ? 0 : (a >= 2.0 && b >= 2.0 ? 3 : (cs >= ct ? 1 : 2));
        const double dc = c & 1;
        const double dr = c >> 1;
        const double a_max = 2.0 * (s1 - dc) + (t1 - dr);
        const double a_min = 2.0 * (s0 - dc) + (t0 - dr);
        const double b_max = (s1 - dc) + 2.0 * (t1 - dr);
        const double b_min = (s0 - dc) + 2.0 * (t0 - dr);
        const double d_max = (t1 - dr) - (s0 - dc);
        const double d_min = (t0 - dr) - (s1 - dc);
        if (a_max <= bound[0] && -a_min <= bound[0] && b_max <= bound[1] && -b_min <= bound[1] &&
            d_max <= bound[2] && -d_min <= bound[2]) {
          code = c;
        }
      }
      row[qs] = code;
    }
  }
}

// Hex edge squares: every point within the slack lies in one cell of the
// rhombus and on one side of its diagonal, so the query's three candidate
// nodes are that triangle's corners; inside the bisector between node W and
// candidate B by a margin, so W wins over B; and keeping the flat bound of
// the bisector between W and the third candidate C, so W wins over C and
// that edge lies at least the reach away. The query measures the edges to B
// and C only, and only B's can blend. Forms as in fill_flat_codes (a form is
// 1 on the bisector, and sums of up to three coordinates, each within the
// slack).
inline void fill_hex_edge_codes(const RenderPlan& p, const double (&bound)[3], double slack, std::vector<std::uint8_t>& codes,
                         EdgeSquare (&edges)[kEdgeCodes]) {
  const std::int32_t cols = p.cols;
  // The rhombus' corner nodes: code dc | dr << 1.
  static constexpr int kNode[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
  // The ordered pairs (W, B) of corners that share a triangle: those of the
  // lower triangle (0, 1, 2), then the upper's (1, 2, 3) that are new.
  static constexpr int kPair[10][2] = {{0, 1}, {0, 2}, {1, 0}, {1, 2}, {2, 0}, {2, 1}, {1, 3}, {2, 3}, {3, 1}, {3, 2}};
  static_assert(10 <= kEdgeCodes, "one code per pair");
  // Form j and side of the bisector toward a neighbour step (dc, dr).
  const auto bisector = [](int dc, int dr, int& j) {
    j = dr == 0 ? 0 : (dc == 0 ? 1 : 2);  // 2 ds + dt, ds + 2 dt or dt - ds = +-1
    return dr == 0 ? dc : dr;             // (-1, 1) and (1, -1) give dt - ds = +1 and -1
  };
  const auto form = [](int j, double ds, double dt) {
    return j == 0 ? 2.0 * ds + dt : (j == 1 ? ds + 2.0 * dt : dt - ds);
  };
  for (int e = 0; e < 10; ++e) {
    const int* w = kNode[kPair[e][0]];
    const int* b = kNode[kPair[e][1]];
    int j = 0;
    (void)bisector(b[0] - w[0], b[1] - w[1], j);
    const int step_col = b[0] - w[0];
    const int step_row = b[1] - w[1];
    edges[e] = {0.0, 0.0, 0.0, p.edge_scale[j], step_row * cols + step_col, w[1] * cols + w[0], w[0], w[1], step_col,
                step_row, -1, 0};
  }
  // Squares across the bisector of W and B (codes 10 on, W before B in
  // kPair's order, which is also their order among the query's candidates
  // in every triangle holding both): either node may win, and the other is
  // the tile across. The pair's edge square as seen from W, with the one
  // from B as the other.
  static constexpr int kStraddle[5][2] = {{0, 2}, {1, 4}, {3, 5}, {6, 8}, {7, 9}};  // kPair's W->B, B->W
  static_assert(10 + 5 <= kEdgeCodes, "one code per pair and per bisector");
  for (int k = 0; k < 5; ++k) {
    edges[10 + k] = edges[kStraddle[k][0]];
    edges[10 + k].straddle = 3;
    edges[10 + k].other = kStraddle[k][1];
  }
  const SquareSides sides;
  const double m = 2.0 * slack;
  const double form_margin = 8.0 * slack;
  for (std::uint32_t qt = 0; qt < static_cast<std::uint32_t>(kFlatGrid); ++qt) {
    std::uint8_t* row = &codes[static_cast<std::size_t>(qt) * kFlatGrid];
    for (std::uint32_t qs = 0; qs < static_cast<std::uint32_t>(kFlatGrid); ++qs) {
      if (row[qs] != kNotFlat) continue;
      const double s0 = sides.lo[qs];
      const double s1 = sides.hi[qs];
      const double t0 = sides.lo[qt];
      const double t1 = sides.hi[qt];
      if (!(s0 >= m && 1.0 - s1 >= m && t0 >= m && 1.0 - t1 >= m)) continue;
      const bool lower = 1.0 - (s1 + t1) >= m;
      const bool upper = s0 + t0 - 1.0 >= m;
      if (!lower && !upper) continue;
      const int corners[3] = {lower ? 0 : 1, lower ? 1 : 2, lower ? 2 : 3};
      // The nodes W and B of kPair[e] and the triangle's third corner C
      // beside them; false when the triangle does not hold both.
      const auto pair_nodes = [&](int e, const int*& w, const int*& b, const int*& c) {
        const int wi = kPair[e][0];
        const int bi = kPair[e][1];
        int found = 0;
        int ci = -1;
        for (const int corner : corners) {
          if (corner == wi || corner == bi) {
            ++found;
          } else {
            ci = corner;
          }
        }
        if (found != 2) return false;
        w = kNode[wi];
        b = kNode[bi];
        c = kNode[ci];
        return true;
      };
      // Each form's least and largest value over the square: 2 fs + ft and
      // fs + 2 ft at its low and high corner, ft - fs at (s1, t0) and
      // (s0, t1).
      const double least[3] = {2.0 * s0 + t0, s0 + 2.0 * t0, t0 - s1};
      const double most[3] = {2.0 * s1 + t1, s1 + 2.0 * t1, t1 - s0};
      // The largest of side x form over the square, relative to node w: the
      // form less its value at w, exactly (every value here is a multiple
      // of 2^-30 below 8).
      const auto largest = [&](const int* w, int j, int side) {
        const double at_w = form(j, w[0], w[1]);
        return side > 0 ? most[j] - at_w : at_w - least[j];
      };
      const int* w = nullptr;
      const int* b = nullptr;
      const int* c = nullptr;
      for (int e = 0; e < 10 && row[qs] == kNotFlat; ++e) {
        if (!pair_nodes(e, w, b, c)) continue;
        int jb = 0;
        int jc = 0;
        const int side_b = bisector(b[0] - w[0], b[1] - w[1], jb);
        const int side_c = bisector(c[0] - w[0], c[1] - w[1], jc);
        if (largest(w, jb, side_b) <= 1.0 - form_margin && largest(w, jc, side_c) <= bound[jc]) {
          row[qs] = static_cast<std::uint8_t>(kEdgeCodeBase + e);
        }
      }
      // Across the bisector of W and B: the third corner's bisectors with
      // both keep their flat bounds, so whichever of W and B wins, the query
      // measures the edge between them, and only it can blend.
      for (int k = 0; k < 5 && row[qs] == kNotFlat; ++k) {
        if (!pair_nodes(kStraddle[k][0], w, b, c)) continue;
        int jw = 0;
        int jb = 0;
        const int side_w = bisector(c[0] - w[0], c[1] - w[1], jw);
        const int side_b = bisector(c[0] - b[0], c[1] - b[1], jb);
        if (largest(w, jw, side_w) <= bound[jw] && largest(b, jb, side_b) <= bound[jb]) {
          row[qs] = static_cast<std::uint8_t>(kEdgeCodeBase + 10 + k);
        }
      }
    }
  }
}

// The edge squares of a Square, Diamond or Triangle rhombus, among those
// fill_flat_codes left kNotFlat: squares of which every point within the
// rounding slack (and kFlatMargin) lies inside one tile, at least 2 x the
// slack inside the bound of one of its forms (so the exact tile query finds
// that tile) and keeping the flat bounds of all its other forms (so none of
// their edges comes within the reach of the antialiasing and the gap). Such
// a pixel's tile query can only measure that one edge as blending or
// cutting: Square and Diamond keep weight exactly 1 across the other
// family, and a Triangle's other two edges lie at least the reach away. For
// Square and Diamond the square also lies in the quarter of the cell next to
// the edge, so the query's choice of the nearer side is that edge's. Each
// condition is linear in (fs, ft), so it holds on the square when it holds at
// its corners, as for the flat squares. Filled only where the pass reads
// every tile and neighbour without window tests and has tame colours: what
// shade_edge_square assumes.
inline void fill_edge_codes(const RenderPlan& p, const double (&bound)[3], double slack, std::vector<std::uint8_t>& codes,
                     EdgeSquare (&edges)[kEdgeCodes]) {
  const GridGeometry kind = lattice_kind(p.geometry);
  if (kind == GridGeometry::Hex) {
    fill_hex_edge_codes(p, bound, slack, codes, edges);
    return;
  }
  constexpr std::uint32_t n = kFlatGrid;
  const SquareSides sides;
  const double* lo = sides.lo;
  const double* hi = sides.hi;
  const SideTests tests(sides, bound);
  const double m = 2.0 * slack;  // how far inside the edge's own bound
  const std::int32_t cols = p.cols;
  const bool triangle = kind == GridGeometry::Triangle;
  // Square and Diamond: code form x 2 + high; Triangle: sub x 3 + form.
  // The query's distances: Square along = f x cell, then along or
  // cell - along; Diamond f or 1 - f, times the edge scale; Triangle |fs|,
  // |ft| or |fs + ft - 1| in the lower triangle, |fs - 1|, |ft - 1| or
  // |fs + ft - 1| in the upper, times the edge scale.
  const double* scale = p.edge_scale;
  if (triangle) {
    edges[0] = {1, 0, 0, scale[0], -1, 0, 0, 0, 0, 0, -1, 0};             // sub 0 across s = col: (col - 1, row, 1)
    edges[1] = {0, 1, 0, scale[1], 1 - 2 * cols, 0, 0, 0, 0, 0, -1, 0};   // across t = row: (col, row - 1, 1)
    edges[2] = {1, 1, -1, scale[2], 1, 0, 0, 0, 0, 0, -1, 0};             // across the diagonal: (col, row, 1)
    edges[3] = {1, 0, -1, scale[0], 1, 1, 0, 0, 0, 0, -1, 0};             // sub 1 across s = col + 1: (col + 1, row, 0)
    edges[4] = {0, 1, -1, scale[1], 2 * cols - 1, 1, 0, 0, 0, 0, -1, 0};  // across t = row + 1: (col, row + 1, 0)
    edges[5] = {1, 1, -1, scale[2], -1, 1, 0, 0, 0, 0, -1, 0};            // across the diagonal: (col, row, 0)
  } else if (kind == GridGeometry::Square) {
    edges[0] = {1, 0, 0, p.cell_w, -1, 0, 0, 0, 0, 0, -1, 0};
    edges[1] = {1, 0, -p.cell_w, p.cell_w, 1, 0, 0, 0, 0, 0, -1, 0};
    edges[2] = {0, 1, 0, p.cell_h, -cols, 0, 0, 0, 0, 0, -1, 0};
    edges[3] = {0, 1, -p.cell_h, p.cell_h, cols, 0, 0, 0, 0, 0, -1, 0};
  } else {
    edges[0] = {1, 0, 0, scale[0], -1, 0, 0, 0, 0, 0, -1, 0};
    edges[1] = {1, 0, -1, scale[0], 1, 0, 0, 0, 0, 0, -1, 0};
    edges[2] = {0, 1, 0, scale[1], -cols, 0, 0, 0, 0, 0, -1, 0};
    edges[3] = {0, 1, -1, scale[1], cols, 0, 0, 0, 0, 0, -1, 0};
  }
  if (triangle) {
    // Squares across the rhombus' bound s = col (code 6) or col + 1 (7),
    // t = row (8) or row + 1 (9): the lower triangle of this cell or the
    // upper of the one before it, and the other way round; across the
    // diagonal (10): the lower or the upper triangle of this cell.
    constexpr int kPrimary[5] = {0, 3, 1, 4, 2};
    constexpr int kOther[5] = {3, 0, 4, 1, 5};
    constexpr int kAxis[5] = {0, 0, 1, 1, 2};
    for (int k = 0; k < 5; ++k) {
      edges[6 + k] = edges[kPrimary[k]];
      edges[6 + k].straddle = kAxis[k];
      edges[6 + k].other = kOther[k];
    }
  } else {
    // Squares across the rhombus' bound s = col (code 4) or col + 1 (5),
    // t = row (6) or row + 1 (7): the low side of this cell or the high
    // side of the one before it, and the other way round.
    constexpr int kPrimary[4] = {0, 1, 2, 3};
    constexpr int kOther[4] = {1, 0, 3, 2};
    for (int k = 0; k < 4; ++k) {
      edges[4 + k] = edges[kPrimary[k]];
      edges[4 + k].straddle = k / 2;
      edges[4 + k].other = kOther[k];
    }
  }
  for (std::uint32_t qt = 0; qt < n; ++qt) {
    std::uint8_t* row = &codes[static_cast<std::size_t>(qt) * n];
    for (std::uint32_t qs = 0; qs < n; ++qs) {
      if (row[qs] != kNotFlat) continue;
      int e = -1;
      if (!triangle) {
        if (tests.keeps[1][qt] && lo[qs] >= m && hi[qs] <= 0.25) e = 0;
        if (tests.keeps[1][qt] && 1.0 - hi[qs] >= m && lo[qs] >= 0.75) e = 1;
        if (tests.keeps[0][qs] && lo[qt] >= m && hi[qt] <= 0.25) e = 2;
        if (tests.keeps[0][qs] && 1.0 - hi[qt] >= m && lo[qt] >= 0.75) e = 3;
        // Across a bound: the other axis keeps it in one cell row (column)
        // and the square reaches at most a quarter cell into either side.
        if (tests.keeps[1][qt] && lo[qs] < m && hi[qs] <= 0.25) e = 4;
        if (tests.keeps[1][qt] && 1.0 - hi[qs] < m && lo[qs] >= 0.75) e = 5;
        if (tests.keeps[0][qs] && lo[qt] < m && hi[qt] <= 0.25) e = 6;
        if (tests.keeps[0][qs] && 1.0 - hi[qt] < m && lo[qt] >= 0.75) e = 7;
      } else {
        const double s0 = lo[qs];
        const double s1 = hi[qs];
        const double t0 = lo[qt];
        const double t1 = hi[qt];
        const bool diagonal_low = -(s1 + t1 - 1.0) >= bound[2];  // sub 0 keeps the diagonal's flat bound
        const bool diagonal_high = s0 + t0 - 1.0 >= bound[2];    // sub 1 likewise
        if (tests.low_sub[1][qt] && diagonal_low && s0 >= m) e = 0;
        if (tests.low_sub[0][qs] && diagonal_low && t0 >= m) e = 1;
        if (tests.low_sub[0][qs] && tests.low_sub[1][qt] && 1.0 - (s1 + t1) >= m) e = 2;
        if (tests.high_sub[1][qt] && diagonal_high && 1.0 - s1 >= m) e = 3;
        if (tests.high_sub[0][qs] && diagonal_high && 1.0 - t1 >= m) e = 4;
        if (tests.high_sub[0][qs] && tests.high_sub[1][qt] && s0 + t0 - 1.0 >= m) e = 5;
        // Across a bound: both triangles that the square can hold keep the
        // flat bounds of their two other forms. The triangle beyond s = col
        // is the upper one of the cell before, where the sum of its place
        // is fs + 1 + ft (likewise for t); beyond s = col + 1 the lower one
        // of the cell after, with fs - 1 + ft.
        const bool t_flat = tests.low_sub[1][qt] && tests.high_sub[1][qt];
        const bool s_flat = tests.low_sub[0][qs] && tests.high_sub[0][qs];
        const bool sums_flat_low = 1.0 - (s1 + t1) >= bound[2] && s0 + t0 >= bound[2];
        const bool sums_flat_high = s0 + t0 - 1.0 >= bound[2] && 2.0 - (s1 + t1) >= bound[2];
        if (t_flat && s0 < m && s1 <= 0.25 && sums_flat_low) e = 6;
        if (t_flat && 1.0 - s1 < m && s0 >= 0.75 && sums_flat_high) e = 7;
        if (s_flat && t0 < m && t1 <= 0.25 && sums_flat_low) e = 8;
        if (s_flat && 1.0 - t1 < m && t0 >= 0.75 && sums_flat_high) e = 9;
        if (s_flat && t_flat && 1.0 - (s1 + t1) < m && s0 + t0 - 1.0 < m && s1 + t1 - 1.0 <= 0.25 &&
            1.0 - (s0 + t0) <= 0.25) {
          e = 10;
        }
      }
      if (e >= 0) row[qs] = static_cast<std::uint8_t>(kEdgeCodeBase + e);
    }
  }
}

// The squares of the rhombus that the gap cuts whole (kCutWhole), among
// those fill_flat_codes left kNotFlat. The exact tile query cuts a pixel
// whole when its edge distance is at most the cut reach (half the gap, less
// the half pixel of the antialiased ramp). Every point within that reach of
// an edge of the tile holding it qualifies, so a square qualifies when every
// point of it (enlarged by kFlatMargin) and within the rounding slack of it
// lies that close to one edge line that the tile query measures for every
// tile such a point can fall in:
// - Square and Diamond: the lines s = k and t = k bound every cell they
//   pass, so it is enough to lie near one of them (a strip in fs or ft).
// - Triangle: likewise s = k, t = k and s + t = k; where such a line does
//   not bound the triangle holding the point, it runs outside the
//   triangle's corner, farther than the corner's own edges.
// - Hex: a bisector bounds only the two hexagons it separates, and the query
//   measures just the two edges a node shares with the other corners of the
//   point's triangle. Around the edge between nodes A and B lies the
//   quadrilateral A, V1, B, V2 (V1, V2 the centres of the triangles on
//   either side of AB): its points belong to A or B and lie in one of those
//   two triangles, so the query measures the AB edge there. The square must
//   lie in that quadrilateral, drawn in by the slack, and in the strip.
// Each test is linear in (fs, ft) over a convex set, so holding at the
// square's corners it holds on the whole square; corners are multiples of
// 2^-30 and the quadrilateral's vertices thirds, so the sums below (scaled
// by 3) are exact.
inline void fill_cut_codes(const RenderPlan& p, std::int32_t width, std::int32_t height, std::vector<std::uint8_t>& codes) {
  if (!(p.half_gap > 0.0)) return;
  const double reach = (p.antialias != 0 ? p.half_gap - 0.5 : p.half_gap) * (1.0 - 0x1p-40) - 0x1p-40;
  const double slack = interior_slack(p, 0.0, 0.0, width, height);
  if (!(reach > 0.0) || !std::isfinite(reach) || !(slack > 0.0)) return;
  const GridGeometry kind = lattice_kind(p.geometry);
  double per_unit[3];
  if (!edge_pixels_per_unit(p, per_unit)) return;
  // Half-widths of the strips in their forms' units, less the forms'
  // rounding (a form sums at most three times the slack) and the margin.
  double strip[3];
  for (int j = 0; j < 3; ++j) {
    const double scale = kind == GridGeometry::Hex ? 2.0 : 1.0;  // a Hex form counts twice the grid distance
    strip[j] = scale * reach / per_unit[j] * (1.0 - 0x1p-40) - 4.0 * (slack + kFlatMargin);
  }
  constexpr std::uint32_t n = kFlatGrid;
  const SquareSides sides;
  const double* lo = sides.lo;
  const double* hi = sides.hi;
  bool near_line[2][n];  // the side lies within the strip of fs = 0 or of fs = 1 (ft for [1])
  for (std::uint32_t q = 0; q < n; ++q) {
    for (int j = 0; j < 2; ++j) {
      near_line[j][q] = (lo[q] >= -strip[j] && hi[q] <= strip[j]) || (lo[q] >= 1.0 - strip[j] && hi[q] <= 1.0 + strip[j]);
    }
  }
  // Hex: the quadrilaterals around the five edges that cross the rhombus, in
  // thirds of an axis unit, counter-clockwise (A, V2, B, V1), with the
  // edge's form: j, and its value c on the bisector (2 fs + ft, fs + 2 ft
  // or ft - fs).
  struct Quad {
    int v[4][2];
    int j;
    double c;
  };
  static constexpr Quad kQuads[5] = {
      {{{0, 0}, {2, -1}, {3, 0}, {1, 1}}, 0, 1.0},   // (0, 0) | (1, 0)
      {{{0, 0}, {1, 1}, {0, 3}, {-1, 2}}, 1, 1.0},   // (0, 0) | (0, 1)
      {{{3, 0}, {2, 2}, {0, 3}, {1, 1}}, 2, 0.0},    // (1, 0) | (0, 1)
      {{{3, 0}, {4, 1}, {3, 3}, {2, 2}}, 1, 2.0},    // (1, 0) | (1, 1)
      {{{0, 3}, {2, 2}, {3, 3}, {1, 4}}, 0, 2.0},    // (0, 1) | (1, 1)
  };
  const auto form = [](int j, double fs, double ft) {
    return j == 0 ? 2.0 * fs + ft : (j == 1 ? fs + 2.0 * ft : ft - fs);
  };
  const double draw_in = 9.0 * (slack + kFlatMargin);  // per unit of an edge's |dx| + |dy| (in thirds)
  for (std::uint32_t qt = 0; qt < n; ++qt) {
    std::uint8_t* row = &codes[static_cast<std::size_t>(qt) * n];
    for (std::uint32_t qs = 0; qs < n; ++qs) {
      if (row[qs] != kNotFlat) continue;
      bool cut = false;
      if (kind != GridGeometry::Hex) {
        cut = near_line[0][qs] || near_line[1][qt];
        if (!cut && kind == GridGeometry::Triangle) {
          const double e_max = hi[qs] + hi[qt] - 1.0;
          const double e_min = lo[qs] + lo[qt] - 1.0;
          cut = e_max <= strip[2] && e_min >= -strip[2];
        }
      } else {
        // The quadrilateral holding the square's centre: in the lower
        // triangle the node with the least barycentric weight is the far one
        // (1 - fs - ft for (0, 0), fs for (1, 0), ft for (0, 1)); in the
        // upper likewise (fs + ft - 1 for (1, 1), 1 - ft, 1 - fs).
        const double ms = (lo[qs] + hi[qs]) * 0.5;
        const double mt = (lo[qt] + hi[qt]) * 0.5;
        int k;
        if (ms + mt < 1.0) {
          const double w00 = 1.0 - ms - mt;
          k = w00 <= ms && w00 <= mt ? 2 : (ms <= mt ? 1 : 0);
        } else {
          const double w11 = ms + mt - 1.0;
          const double w10 = 1.0 - mt;
          const double w01 = 1.0 - ms;
          k = w11 <= w10 && w11 <= w01 ? 2 : (w10 <= w01 ? 4 : 3);
        }
        const Quad& qd = kQuads[k];
        // The form's least and largest value on the square, then each
        // quadrilateral edge's least cross product, at the corner its
        // direction picks.
        const double s0 = lo[qs];
        const double s1 = hi[qs];
        const double t0 = lo[qt];
        const double t1 = hi[qt];
        const double f_max = (qd.j == 2 ? form(2, s0, t1) : form(qd.j, s1, t1)) - qd.c;
        const double f_min = (qd.j == 2 ? form(2, s1, t0) : form(qd.j, s0, t0)) - qd.c;
        cut = f_max <= strip[qd.j] && -f_min <= strip[qd.j];
        for (int e = 0; e < 4 && cut; ++e) {
          const int* a = qd.v[e];
          const int* b = qd.v[(e + 1) % 4];
          const double dx = b[0] - a[0];
          const double dy = b[1] - a[1];
          const double zx = 3.0 * (dy >= 0.0 ? s1 : s0);
          const double zy = 3.0 * (dx >= 0.0 ? t0 : t1);
          const double cross = dx * (zy - a[1]) - dy * (zx - a[0]);
          if (!(cross >= draw_in * (std::fabs(dx) + std::fabs(dy)))) cut = false;
        }
      }
      if (cut) row[qs] = kCutWhole;
    }
  }
}

}  // namespace ostrel::legacy
