// The rhombus tables of every lattice but the unrotated Square, built once
// per render by one classifier from the lattice's description
// (engine/lattices/): each square of the unit rhombus (rhombus_code) is
// marked with the tile that holds it flat, as an edge square, a Hex winner
// square, a Square or Diamond corner square or a Triangle tie square, as cut
// whole by the gap, or as unproven (the exact tile query decides).
//
// Every mark is a proof: a square may only carry a code when every point
// within the rounding slack of it draws what the code says. Each test is
// linear in the square's place, so it is checked at the square's corners;
// the corners are multiples of 2^-30 below 4, and the forms have integer
// coefficients of at most 2, so every form value below is exact and only
// the comparison with a margin (engine/rounding_margins.h) decides.
//
// Prepare-time code, never run per pixel, yet included by pass.cpp like the
// per-pixel headers rather than compiled on its own: GCC's inlining budget
// grows with the size of the translation unit, and with the table builders in
// a .cpp of their own it stopped inlining mix_four into three more of the
// exact-query callbacks, which changed their machine code.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <utility>
#include <vector>

#include "engine/lattice.h"
#include "engine/rounding_margins.h"
#include "engine/shading.h"

namespace ostrel {

// Every margin the classifier compares with, formed once per prepare from
// the plan and the output's size. Form units: a form's own scale (for Hex
// twice the grid distance).
struct TableMargins {
  // The slack of interior_slack over the whole output; not above zero when
  // there is none, and then no table holds anything but kUnproven.
  double slack = -1.0;
  // How far inside a tile's edge of each family a square must lie to be
  // flat there, in form units: the pixel reach of the antialiasing and the
  // gap over the family's pixels per unit, enlarged by kReachRounding, plus
  // the slack. Beyond half a cell, never (kNever).
  double flat[3] = {kNever, kNever, kNever};
  // How far inside the edge it measures an edge square's pixels must lie:
  // kInsideSlacks x slack (Hex: the query's winner, kHexWinnerSlacks x slack).
  double inside = kNever;
  double hex_winner = kNever;
  // Triangle and Hex: how much farther in pixels a tile's other edge must
  // lie than the one it is proven to measure, per pixel per unit of the two
  // edges' families (kNearerSlacks x slack; infinite: no square is proven
  // so), and each family's pixels per unit (edge_pixels_per_unit).
  double nearer = std::numeric_limits<double>::infinity();
  double per_unit[3] = {0.0, 0.0, 0.0};
  // Square and Diamond: how far inside a tile's edge of each family a
  // square must lie for the query to leave that family unblended (the pixel
  // reach of the antialiasing, as `flat` forms it, and never less than
  // `inside`); beyond half a cell, never (kNever).
  double unblended[3] = {kNever, kNever, kNever};
  // Hex: whether edge squares are also proven where the query may place a
  // square's pixels in more than one half or cell (hex_edge_across).
  bool hex_across = true;
  // Half-widths of the strips along each family's edge lines where the gap
  // cuts every pixel whole, in form units; none where not above zero.
  double cut_strip[3] = {-1.0, -1.0, -1.0};
  // A Hex cut quadrilateral's sides drawn in, in thirds of an axis unit per
  // unit of a side's |dx| + |dy|.
  double quad_draw_in = kNever;

  static constexpr double kNever = 4.0;
};

namespace {

// Output pixels per unit of each edge family's form (an axis coordinate for
// Square, the lattice quantity of edge_scale otherwise), or false where one
// is not a finite positive number.
bool edge_pixels_per_unit(const RenderPlan& p, double (&per_unit)[3]) {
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

}  // namespace

// The margins of a render's tables (see TableMargins).
inline TableMargins table_margins(const RenderPlan& p, std::int32_t width, std::int32_t height) {
  TableMargins m;
  m.slack = interior_slack(p, 0.0, 0.0, width, height);
  double per_unit[3];
  if (!(m.slack > 0.0) || !edge_pixels_per_unit(p, per_unit)) return m;
  const double form_units =
      with_geometry(p.geometry, []<GridGeometry G>() { return LatticeOf<G>::kFormUnits; });
  m.inside = kInsideSlacks * m.slack;
  m.hex_winner = kHexWinnerSlacks * m.slack;
  m.nearer = kNearerSlacks * m.slack;
  for (int j = 0; j < 3; ++j) m.per_unit[j] = per_unit[j];
  // A pixel whose query puts it at least this far (strictly, for a hard
  // gap) from every edge shows its tile's finished pixel.
  double need = p.antialias != 0 ? 0.5 : 0.0;
  if (p.half_gap > 0.0) need = std::fmax(need, p.antialias != 0 ? p.half_gap + 0.5 : p.half_gap);
  // How far inside an edge a square must lie for the query's distance to
  // it, in pixels, to reach `reach` at every point: kNever beyond half a
  // cell.
  const auto reached = [&](double reach, int j) {
    const double r = reach / per_unit[j] * (1.0 + kReachRounding) + m.slack;
    return r < 0.5 ? form_units * r : TableMargins::kNever;
  };
  if (std::isfinite(need)) {
    for (int j = 0; j < 3; ++j) m.flat[j] = reached(need, j);
  }
  for (int j = 0; j < 3; ++j) {
    m.unblended[j] = p.antialias != 0 ? std::fmax(reached(0.5, j), m.inside) : m.inside;
  }
  // The query cuts a pixel whole when its edge distance is at most half the
  // gap, less the half pixel of the antialiased ramp.
  if (p.half_gap > 0.0) {
    const double reach =
        (p.antialias != 0 ? p.half_gap - 0.5 : p.half_gap) * (1.0 - kReachRounding) - kReachRounding;
    if (reach > 0.0 && std::isfinite(reach)) {
      for (int j = 0; j < 3; ++j) {
        m.cut_strip[j] = form_units * reach / per_unit[j] * (1.0 - kReachRounding) -
                         kCutStripSlacks * (m.slack + kSquareMargin);
      }
      m.quad_draw_in = kQuadSlacks * (m.slack + kSquareMargin);
    }
  }
  return m;
}

namespace {

// One square of the rhombus, enlarged by kSquareMargin on every side, with
// the least and the largest value over it of each of the lattice's forms,
// measured from the rhombus' origin. A form measured from another origin
// differs by a whole number, so every value below is exact.
struct Square {
  double s0;
  double s1;
  double t0;
  double t1;
  double least[3];
  double most[3];
};

// The least and the largest value of form f over the square, measured from
// the origin (oc, orow).
struct FormRange {
  double least;
  double most;
};

// One of the two: the least, or with `largest` the largest.
inline double form_extreme(const Form& f, const Square& q, int oc, int orow, bool largest) {
  const auto term = [&](int c, double lo, double hi, int origin) {
    if (c == 0) return 0.0;
    return c * ((c > 0) == largest ? hi - origin : lo - origin);
  };
  return term(f.cs, q.s0, q.s1, oc) + term(f.ct, q.t0, q.t1, orow);
}

inline FormRange form_range(const Form& f, const Square& q, int oc, int orow) {
  return {form_extreme(f, q, oc, orow, false), form_extreme(f, q, oc, orow, true)};
}

template <typename L>
Square square_at(std::uint32_t qs, std::uint32_t qt) {
  constexpr double side = 1.0 / kSquaresPerSide;
  Square q{qs * side - kSquareMargin,
           (qs + 1) * side + kSquareMargin,
           qt * side - kSquareMargin,
           (qt + 1) * side + kSquareMargin,
           {},
           {}};
  for (int j = 0; j < static_cast<int>(std::size(L::kForms)); ++j) {
    const FormRange r = form_range(L::kForms[j], q, 0, 0);
    q.least[j] = r.least;
    q.most[j] = r.most;
  }
  return q;
}

// Form j of lattice L over the square, measured from (oc, orow).
template <typename L>
FormRange form_range_of(const Square& q, int j, int oc, int orow) {
  const double shift = L::kForms[j].cs * oc + L::kForms[j].ct * orow;
  return {q.least[j] - shift, q.most[j] - shift};
}

// A tile of lattice L placed in the cell (dc, dr) away from the rhombus.
template <typename L>
struct PlacedTile {
  const TileShape& shape;
  int dc;
  int dr;

  FormRange range(const TileEdge& e, const Square& q) const {
    return form_range_of<L>(q, e.form, shape.origin_col + dc, shape.origin_row + dr);
  }
  // How far every point of the square lies inside edge e, in form units
  // (negative: some point lies beyond it).
  double inside(const TileEdge& e, const Square& q) const {
    const FormRange r = range(e, q);
    return e.side == Side::AtLeast ? r.least - e.value : e.value - r.most;
  }
  // How far the square reaches into the tile from edge e, at most.
  double depth(const TileEdge& e, const Square& q) const {
    const FormRange r = range(e, q);
    return e.side == Side::AtLeast ? r.most - e.value : e.value - r.least;
  }
  // Whether, at every point of the square, the query's pixel distance to
  // edge `far` exceeds that to edge `near` by the nearer margin, with the
  // square inside `far` by `far_inside` (which keeps the point on the
  // tile's side of it). A form's inside over the lattice's form units is
  // its distance in the units its family's pixels per unit count (axis
  // units; Hex grid units); the least of the far distance less the largest
  // of the near one bounds their difference from below.
  bool nearer(const TileEdge& near, const TileEdge& far, const Square& q, double far_inside,
              const TableMargins& m) const {
    const double sn = m.per_unit[near.family];
    const double sf = m.per_unit[far.family];
    const double least_far = inside(far, q);
    return least_far >= far_inside &&
           least_far / L::kFormUnits * sf - depth(near, q) / L::kFormUnits * sn >= m.nearer * (sn + sf);
  }
  // Square and Diamond, which measure the nearer edge of each form: whether
  // at every point of the square on the tile's side of edge `near` the
  // query measures `near` on its form: the square lies in the quarter of the
  // cell next to it, or nearer it than the form's other edge by the nearer
  // margin (inside that edge by `inside`).
  bool nearer_on_form(int near, const Square& q, const TableMargins& m) const {
    const TileEdge& e = shape.edges[near];
    for (int k = 0; k < shape.edge_count; ++k) {
      const TileEdge& o = shape.edges[k];
      if (k != near && o.form == e.form && !(depth(e, q) <= 0.25) && !nearer(e, o, q, m.inside, m))
        return false;
    }
    return true;
  }
  // Square and Diamond: whether, at every point of the square on the tile's
  // side of edge `near`, the query's edge distance and blend come from
  // `near` alone. It is the query's edge on its form (nearer_on_form).
  // Across the other form the query blends, and the gap takes the nearer of
  // the two forms' distances: each edge there keeps its flat margin, or
  // keeps the unblended margin (full weight across it) and lies farther than
  // `near` by the nearer margin.
  bool measures_alone(int near, const Square& q, const TableMargins& m) const {
    const TileEdge& e = shape.edges[near];
    if (!nearer_on_form(near, q, m)) return false;
    for (int k = 0; k < shape.edge_count; ++k) {
      const TileEdge& o = shape.edges[k];
      if (o.form != e.form && !(inside(o, q) >= m.flat[o.form]) && !nearer(e, o, q, m.unblended[o.form], m))
        return false;
    }
    return true;
  }
  // Triangle: whether the query, which measures every edge of the tile and
  // keeps the nearest, keeps edge `near` at every point of the square: each
  // other edge keeps its flat margin or lies farther by the nearer margin.
  bool measures(int near, const Square& q, const TableMargins& m) const {
    for (int k = 0; k < shape.edge_count; ++k) {
      const TileEdge& e = shape.edges[k];
      if (k != near && !(inside(e, q) >= m.flat[e.form]) && !nearer(shape.edges[near], e, q, m.inside, m))
        return false;
    }
    return true;
  }
};

// The edges of a Square, Diamond or Triangle lattice in their numbering: the
// tiles' edges in order.
template <typename L>
constexpr int edge_count() {
  int n = 0;
  for (const TileShape& t : L::kTiles) n += t.edge_count;
  return n;
}

template <typename L>
constexpr EdgeRef edge_ref(int e) {
  int tile = 0;
  while (e >= L::kTiles[tile].edge_count) e -= L::kTiles[tile++].edge_count;
  return {tile, e};
}

// Whether the square keeps edge K of tile T (placed at the rhombus) at
// least `need` of its form's units inside: the same exact difference as
// PlacedTile::inside, with the form, side and origin known at compile time
// (the flat test runs for every square of every render's tables).
template <typename L, int T, int K>
[[gnu::always_inline]] inline bool keeps_edge(const Square& q, const double (&need)[3]) {
  constexpr TileShape shape = L::kTiles[T];
  constexpr TileEdge e = shape.edges[K];
  constexpr Form f = L::kForms[e.form];
  constexpr int shift = f.cs * shape.origin_col + f.ct * shape.origin_row;
  if constexpr (e.side == Side::AtLeast) {
    return (q.least[e.form] - shift) - e.value >= need[e.form];
  } else {
    return e.value - (q.most[e.form] - shift) >= need[e.form];
  }
}

template <typename L, int T, int... K>
[[gnu::always_inline]] inline bool keeps_all_edges(const Square& q, const double (&need)[3],
                                                   std::integer_sequence<int, K...>) {
  return (keeps_edge<L, T, K>(q, need) && ...);
}

template <typename L, int... T>
[[gnu::always_inline]] inline std::uint8_t first_flat_tile(const Square& q, const double (&need)[3],
                                                           std::integer_sequence<int, T...>) {
  std::uint8_t code = rhombus_code::kUnproven;
  (void)((keeps_all_edges<L, T>(q, need, std::make_integer_sequence<int, L::kTiles[T].edge_count>{}) &&
          (code = static_cast<std::uint8_t>(tile_code(L::kTiles[T].tile)), true)) ||
         ...);
  return code;
}

// Flat: the first tile whose every edge the square keeps its flat margin from.
template <typename L>
std::uint8_t flat_code(const Square& q, const TableMargins& m) {
  return first_flat_tile<L>(q, m.flat,
                            std::make_integer_sequence<int, static_cast<int>(std::size(L::kTiles))>{});
}

// Square, Diamond, Triangle: an edge square of edge e holds only pixels
// whose query finds e's tile (the square keeps `inside` within e, and the
// tile's other edges lie farther than e or beyond the reach) and measures e
// as the nearest edge it can blend or cut across: Square and Diamond measure
// each form's nearer edge and blend across both (measures_alone), Triangle
// measures all three and keeps the nearest (measures). A square across the
// line of e and of the tile beyond it (a straddle) holds that for both tiles
// and reaches at most a quarter cell into either.
template <typename L>
int plain_edge(const Square& q, const TableMargins& m) {
  constexpr int n = edge_count<L>();
  const auto measured = [&](const PlacedTile<L>& tile, int edge) {
    return L::kNearerEdgePerForm ? tile.measures_alone(edge, q, m) : tile.measures(edge, q, m);
  };
  for (int e = 0; e < n; ++e) {
    const EdgeRef r = edge_ref<L>(e);
    const PlacedTile<L> tile{L::kTiles[r.tile], 0, 0};
    if (tile.inside(tile.shape.edges[r.edge], q) >= m.inside && measured(tile, r.edge)) return e;
  }
  for (int k = 0; k < static_cast<int>(std::size(L::kStraddles)); ++k) {
    const StraddleLine& line = L::kStraddles[k];
    const EdgeRef r = edge_ref<L>(line.primary);
    const EdgeRef o = edge_ref<L>(line.other);
    const PlacedTile<L> near{L::kTiles[r.tile], 0, 0};
    const TileEdge& edge = near.shape.edges[r.edge];
    const PlacedTile<L> far{L::kTiles[o.tile], edge.across.dc, edge.across.dr};
    const TileEdge& back = far.shape.edges[o.edge];
    if (!(near.inside(edge, q) >= m.inside) && !(far.inside(back, q) >= m.inside) &&
        near.depth(edge, q) <= 0.25 && far.depth(back, q) <= 0.25 && measured(near, r.edge) &&
        measured(far, o.edge)) {
      return n + k;
    }
  }
  return -1;
}

// Hex: the query measures only the winner's edges toward the other two
// candidates of the point's half. An edge square of pair (W, B) lies in one
// half (by `inside`, as the rhombus' own bounds), on W's side of the W-B
// bisector by the query's winner margin, and either keeps W's flat margin
// from the W-C bisector (C the half's third node) or lies on W's side of it
// by the winner margin with the W-C edge farther in pixels than the W-B
// edge by the nearer margin: W wins, and the query's nearer edge is the W-B
// one. A straddle of W and B holds that for both of them toward C:
// whichever wins, the query measures the edge between them.
//
// Per half and per pair of nodes, what those tests measure: whether the
// half holds both nodes, and the edges of W toward B and C and of B toward C.
struct HexPairInHalf {
  bool held;
  int w_to_b;
  int w_to_c;
  int b_to_c;
};

constexpr int hex_edge_between(int a, int b) {
  const TileStep ta = HexLattice::kTiles[a].tile;
  const TileStep tb = HexLattice::kTiles[b].tile;
  return HexLattice::edge_toward(tb.dc - ta.dc, tb.dr - ta.dr);
}

constexpr HexPairInHalf hex_pair_in_half(int half, const NodePair& pair) {
  const int* nodes = HexLattice::kHalfNodes[half];
  int found = 0;
  int c = -1;
  for (int i = 0; i < 3; ++i) {
    if (nodes[i] == pair.w || nodes[i] == pair.b) {
      ++found;
    } else {
      c = nodes[i];
    }
  }
  if (found != 2) return {false, -1, -1, -1};
  return {true, hex_edge_between(pair.w, pair.b), hex_edge_between(pair.w, c), hex_edge_between(pair.b, c)};
}

constexpr auto kHexPairsInHalves = [] {
  constexpr int pairs = static_cast<int>(std::size(HexLattice::kPairs));
  std::array<std::array<HexPairInHalf, pairs>, 2> table{};
  for (int h = 0; h < 2; ++h) {
    for (int e = 0; e < pairs; ++e) table[h][e] = hex_pair_in_half(h, HexLattice::kPairs[e]);
  }
  return table;
}();

// How far the square lies inside node k's edge `edge`, in form units.
inline double hex_inside(const Square& q, int k, int edge) {
  return PlacedTile<HexLattice>{HexLattice::kTiles[k], 0, 0}.inside(HexLattice::kTiles[k].edges[edge], q);
}

// Whether node k wins over the node across its edge `far` by the winner
// margin and, for a point of the square that k wins, the query's distance
// to k's edge `near` is below its distance to `far` (PlacedTile::nearer).
inline bool hex_nearer(const Square& q, int k, int near, int far, const TableMargins& m) {
  const PlacedTile<HexLattice> tile{HexLattice::kTiles[k], 0, 0};
  return tile.nearer(tile.shape.edges[near], tile.shape.edges[far], q, m.hex_winner, m);
}

// The half of the rhombus (0 lower, 1 upper) that the square lies in, by the
// margin that makes the query's cell and half those of the square, or -1.
inline int hex_half(const Square& q, const TableMargins& m) {
  const FormRange s = form_range(Form{1, 0}, q, 0, 0);
  const FormRange t = form_range(Form{0, 1}, q, 0, 0);
  if (!(s.least >= m.inside && 1.0 - s.most >= m.inside && t.least >= m.inside && 1.0 - t.most >= m.inside))
    return -1;
  const FormRange sum = form_range(Form{1, 1}, q, 0, 0);
  if (1.0 - sum.most >= m.inside) return 0;
  if (sum.least - 1.0 >= m.inside) return 1;
  return -1;
}

// Hex, a square that the query may place in either half of the rhombus, or
// in a rhombus beside it (its floor of s or t moves the cell): the
// candidate sets it may measure, as node steps from the rhombus, in the
// query's order. The query's s, t and fs + ft of a pixel whose fixed-point
// place falls in the square lie within `inside` of the square's (the margin
// hex_half keeps from the rhombus' bounds), so a cell or half is possible
// where the square, widened by that, reaches it.
struct HexCandidateSet {
  int dc[3];
  int dr[3];
};

inline int hex_possible_sets(const Square& q, const TableMargins& m, HexCandidateSet (&sets)[18]) {
  int n = 0;
  for (int dr = -1; dr <= 1; ++dr) {
    for (int dc = -1; dc <= 1; ++dc) {
      if (!(q.s1 + m.inside > dc && q.s0 - m.inside < dc + 1 && q.t1 + m.inside > dr &&
            q.t0 - m.inside < dr + 1))
        continue;
      // fs + ft over the square, in that cell.
      const double least = q.s0 + q.t0 - (dc + dr);
      const double most = q.s1 + q.t1 - (dc + dr);
      for (int half = 0; half < 2; ++half) {
        if (half == 0 ? !(least - m.inside < 1.0) : !(most + m.inside > 1.0)) continue;
        HexCandidateSet& set = sets[n++];
        for (int k = 0; k < 3; ++k) {
          set.dc[k] = dc + (HexLattice::kHalfNodes[half][k] & 1);
          set.dr[k] = dr + (HexLattice::kHalfNodes[half][k] >> 1);
        }
      }
    }
  }
  return n;
}

// The squares hex_half leaves out (across the diagonal or a side of the
// rhombus): an edge square of pair (W, B) where, in every candidate set
// that the square's points may fall in, W and B are candidates, the third
// C loses to W by the winner margin, and W's edge toward C keeps its flat
// margin or lies farther than its edge toward B (hex_nearer); and W wins
// over B by the winner margin, or for a straddle of W and B the same holds
// for B toward C, with W listed before B in every set (the query's ties go
// to the earlier candidate, and the straddle's test gives them to W).
int hex_edge_across(const Square& q, const TableMargins& m) {
  using L = HexLattice;
  HexCandidateSet sets[18];
  const int count = hex_possible_sets(q, m, sets);
  const auto node = [](int k) { return TileStep{k & 1, k >> 1, 0}; };
  // Node w (a corner node of the rhombus) as a placed tile.
  const auto placed = [](const TileStep& w) { return PlacedTile<L>{L::kTiles[0], w.dc, w.dr}; };
  const auto edge_to = [](const TileStep& from, int dc, int dr) {
    return L::edge_toward(dc - from.dc, dr - from.dr);
  };
  // Node n's place among the set's candidates, or -1.
  const auto place_in = [](const HexCandidateSet& set, const TileStep& n) {
    for (int k = 0; k < 3; ++k) {
      if (set.dc[k] == n.dc && set.dr[k] == n.dr) return k;
    }
    return -1;
  };
  // In set `set`, W's edge toward B is the one the query keeps wherever W
  // wins, and C loses to W; false where W or B is no candidate there.
  const auto measured_in = [&](const HexCandidateSet& set, const TileStep& w, const TileStep& b) {
    const int at_w = place_in(set, w);
    const int at_b = place_in(set, b);
    if (at_w < 0 || at_b < 0) return false;
    const int c = 3 - at_w - at_b;
    const PlacedTile<L> tile = placed(w);
    const int to_b = edge_to(w, b.dc, b.dr);
    const int to_c = edge_to(w, set.dc[c], set.dr[c]);
    if (to_b < 0 || to_c < 0) return false;
    const TileEdge& ec = tile.shape.edges[to_c];
    const double c_inside = tile.inside(ec, q);
    return c_inside >= m.hex_winner &&
           (c_inside >= m.flat[ec.form] || tile.nearer(tile.shape.edges[to_b], ec, q, m.hex_winner, m));
  };
  // W is a candidate of the set, listed before B.
  const auto first_in = [&](const HexCandidateSet& set, const TileStep& w, const TileStep& b) {
    const int at_w = place_in(set, w);
    const int at_b = place_in(set, b);
    return at_w >= 0 && (at_b < 0 || at_w < at_b);
  };
  if (count == 0) return -1;
  for (int e = 0; e < static_cast<int>(std::size(L::kPairs)); ++e) {
    const TileStep w = node(L::kPairs[e].w);
    const TileStep b = node(L::kPairs[e].b);
    const PlacedTile<L> tile = placed(w);
    bool holds = tile.inside(tile.shape.edges[edge_to(w, b.dc, b.dr)], q) >= m.hex_winner;
    for (int k = 0; k < count && holds; ++k) holds = measured_in(sets[k], w, b);
    if (holds) return e;
  }
  for (int k = 0; k < static_cast<int>(std::size(L::kStraddles)); ++k) {
    const int e = L::kStraddles[k].primary;
    const TileStep w = node(L::kPairs[e].w);
    const TileStep b = node(L::kPairs[e].b);
    bool holds = true;
    for (int j = 0; j < count && holds; ++j) {
      holds = first_in(sets[j], w, b) && measured_in(sets[j], w, b) && measured_in(sets[j], b, w);
    }
    if (holds) return static_cast<int>(std::size(L::kPairs)) + k;
  }
  return -1;
}

int hex_edge(const Square& q, const TableMargins& m) {
  using L = HexLattice;
  const int half = hex_half(q, m);
  if (half < 0) return m.hex_across ? hex_edge_across(q, m) : -1;
  const auto& pairs = kHexPairsInHalves[half];
  // How far the square lies inside node k's edge `edge`, and whether that
  // keeps the edge's flat margin.
  const auto inside = [&](int k, int edge) { return hex_inside(q, k, edge); };
  const auto flat = [&](int k, int edge) { return inside(k, edge) >= m.flat[L::kTiles[k].edges[edge].form]; };
  // The query's edge of node k toward `toward` is nearer than the one
  // toward `other` wherever k wins.
  const auto measured = [&](int k, int toward, int other) {
    return flat(k, other) || hex_nearer(q, k, toward, other, m);
  };
  for (int e = 0; e < static_cast<int>(std::size(L::kPairs)); ++e) {
    const HexPairInHalf& in = pairs[e];
    if (in.held && inside(L::kPairs[e].w, in.w_to_b) >= m.hex_winner &&
        measured(L::kPairs[e].w, in.w_to_b, in.w_to_c))
      return e;
  }
  for (int k = 0; k < static_cast<int>(std::size(L::kStraddles)); ++k) {
    const int e = L::kStraddles[k].primary;
    const HexPairInHalf& in = pairs[e];
    const HexPairInHalf& back = pairs[L::kStraddles[k].other];
    if (in.held && measured(L::kPairs[e].w, in.w_to_b, in.w_to_c) &&
        measured(L::kPairs[e].b, back.w_to_b, in.b_to_c)) {
      return static_cast<int>(std::size(L::kPairs)) + k;
    }
  }
  return -1;
}

// Square and Diamond: a corner square lies inside the rhombus' one tile,
// and on each form nearer one of the tile's two edges (the quarter of the
// cell next to it, or nearer by the nearer margin): the query's cell and
// its blend steps are the square's. Its number is s_high | t_high << 1, or
// -1.
template <typename L>
int corner(const Square& q, const TableMargins& m) {
  const PlacedTile<L> tile{L::kTiles[0], 0, 0};
  int number = 0;
  bool sided[2] = {false, false};
  for (int k = 0; k < tile.shape.edge_count; ++k) {
    const TileEdge& e = tile.shape.edges[k];
    if (!sided[e.form] && tile.inside(e, q) >= m.inside && tile.nearer_on_form(k, q, m)) {
      sided[e.form] = true;
      number |= (e.side == Side::AtMost ? 1 : 0) << e.form;
    }
  }
  return sided[0] && sided[1] ? number : -1;
}

// Triangle: a tie square lies inside one triangle of the rhombus by the
// query's inside margin (its floors and its test of the diagonal are the
// square's), where two of the triangle's edges come near enough to each
// other that neither is proven the nearer, and the third, the one left
// out, keeps its flat margin or lies farther than both by the nearer
// margin: the query's nearest edge is one of the two wherever the pixel
// may blend or be cut. Its number is tile x kTriangleEdges + the edge left
// out, or -1.
template <typename L>
int tie_square(const Square& q, const TableMargins& m) {
  static_assert(L::kGeometry == GridGeometry::Triangle);
  for (int tile = 0; tile < static_cast<int>(std::size(L::kTiles)); ++tile) {
    const PlacedTile<L> placed{L::kTiles[tile], 0, 0};
    bool inside = true;
    for (int k = 0; k < placed.shape.edge_count; ++k) {
      inside = inside && placed.inside(placed.shape.edges[k], q) >= m.inside;
    }
    if (!inside) continue;
    for (int out = 0; out < placed.shape.edge_count; ++out) {
      const TileEdge& left_out = placed.shape.edges[out];
      bool farther = true;
      for (int k = 0; k < placed.shape.edge_count && farther; ++k) {
        if (k != out) farther = placed.nearer(placed.shape.edges[k], left_out, q, m.inside, m);
      }
      if (farther || placed.inside(left_out, q) >= m.flat[left_out.form]) {
        return tile * rhombus_code::kTriangleEdges + out;
      }
    }
  }
  return -1;
}

// Hex: a winner square lies in one half and on the side of one candidate W
// of every bisector between W and the half's other candidates, by the
// query's winner margin: W wins there. Its number is half x 3 + W's place
// among the half's candidates (kHexWinners), or -1.
int hex_winner(const Square& q, const TableMargins& m) {
  const int half = hex_half(q, m);
  if (half < 0) return -1;
  const int* nodes = HexLattice::kHalfNodes[half];
  for (int w = 0; w < 3; ++w) {
    bool wins = true;
    for (int b = 0; b < 3 && wins; ++b) {
      if (b != w) wins = hex_inside(q, nodes[w], hex_edge_between(nodes[w], nodes[b])) >= m.hex_winner;
    }
    if (wins) return half * 3 + w;
  }
  return -1;
}

// Whether the square lies within the cut strip of the line form == value.
inline bool in_strip(const FormRange& r, int value, double strip) {
  return r.least - value >= -strip && r.most - value <= strip;
}

// Square, Diamond, Triangle: every edge line of the rhombus' tiles bounds
// every tile it passes (a Triangle line that does not bound the triangle
// holding a point runs outside the triangle's corner, farther than the
// corner's own edges), so a square within the cut strip of one is cut whole.
template <typename L>
bool cut_by_line(const Square& q, const TableMargins& m) {
  for (const TileShape& t : L::kTiles) {
    for (int k = 0; k < t.edge_count; ++k) {
      const TileEdge& e = t.edges[k];
      const double strip = m.cut_strip[e.form];
      if (strip > 0.0 && in_strip(form_range_of<L>(q, e.form, t.origin_col, t.origin_row), e.value, strip)) {
        return true;
      }
    }
  }
  return false;
}

// Hex: a bisector bounds only the two hexagons it separates, and the query
// measures just the two edges a node shares with the other corners of the
// point's half. Around the edge between nodes A and B lies the
// quadrilateral A, V1, B, V2 (V1, V2 the centres of the lattice triangles
// on either side of AB): its points belong to A or B and lie in one of those
// two triangles, so the query measures the AB edge there. A square cut
// whole lies in that quadrilateral, drawn in, and in the strip. Vertices in
// thirds of an axis unit, counter-clockwise.
struct CutQuad {
  int v[4][2];
  int node;  // A, whose edge toward B is the quadrilateral's edge
  int edge;
};

constexpr bool hex_neighbours(int dc, int dr) { return HexLattice::edge_toward(dc, dr) >= 0; }

constexpr CutQuad cut_quad(int a, int b) {
  const TileStep A = HexLattice::kTiles[a].tile;
  const TileStep B = HexLattice::kTiles[b].tile;
  CutQuad q{{{3 * A.dc, 3 * A.dr}, {0, 0}, {3 * B.dc, 3 * B.dr}, {0, 0}},
            a,
            HexLattice::edge_toward(B.dc - A.dc, B.dr - A.dr)};
  // The two nodes beside both A and B: the one right of A -> B first.
  for (int e = 0; e < 6; ++e) {
    const TileStep step = HexLattice::kTiles[0].edges[e].across;
    const int cc = A.dc + step.dc;
    const int cr = A.dr + step.dr;
    if (!hex_neighbours(cc - B.dc, cr - B.dr)) continue;
    const int cross = (B.dc - A.dc) * (cr - A.dr) - (B.dr - A.dr) * (cc - A.dc);
    const int slot = cross < 0 ? 1 : 3;
    q.v[slot][0] = A.dc + B.dc + cc;
    q.v[slot][1] = A.dr + B.dr + cr;
  }
  return q;
}

constexpr CutQuad kCutQuads[] = {
    cut_quad(HexLattice::kPairs[HexLattice::kStraddles[0].primary].w,
             HexLattice::kPairs[HexLattice::kStraddles[0].primary].b),
    cut_quad(HexLattice::kPairs[HexLattice::kStraddles[1].primary].w,
             HexLattice::kPairs[HexLattice::kStraddles[1].primary].b),
    cut_quad(HexLattice::kPairs[HexLattice::kStraddles[2].primary].w,
             HexLattice::kPairs[HexLattice::kStraddles[2].primary].b),
    cut_quad(HexLattice::kPairs[HexLattice::kStraddles[3].primary].w,
             HexLattice::kPairs[HexLattice::kStraddles[3].primary].b),
    cut_quad(HexLattice::kPairs[HexLattice::kStraddles[4].primary].w,
             HexLattice::kPairs[HexLattice::kStraddles[4].primary].b),
};

bool hex_cut(const Square& q, const TableMargins& m) {
  for (const CutQuad& quad : kCutQuads) {
    const TileShape& shape = HexLattice::kTiles[quad.node];
    const TileEdge& e = shape.edges[quad.edge];
    const double strip = m.cut_strip[e.form];
    if (!(strip > 0.0) ||
        !in_strip(form_range_of<HexLattice>(q, e.form, shape.origin_col, shape.origin_row), e.value, strip)) {
      continue;
    }
    // Each side's least cross product over the square, at the corner its
    // direction picks.
    bool inside = true;
    for (int k = 0; k < 4 && inside; ++k) {
      const int* a = quad.v[k];
      const int* b = quad.v[(k + 1) % 4];
      const double dx = b[0] - a[0];
      const double dy = b[1] - a[1];
      const double zx = 3.0 * (dy >= 0.0 ? q.s1 : q.s0);
      const double zy = 3.0 * (dx >= 0.0 ? q.t0 : q.t1);
      const double cross = dx * (zy - a[1]) - dy * (zx - a[0]);
      inside = cross >= m.quad_draw_in * (std::fabs(dx) + std::fabs(dy));
    }
    if (inside) return true;
  }
  return false;
}

// The edge squares' entries of lattice L, for a table of `cols` cells per
// window row.
template <typename L>
void fill_edge_squares(const RenderPlan& p, EdgeSquare (&out)[rhombus_code::kEdgeCount]) {
  double per_unit[3];
  // The entries are only read where table_margins found these usable.
  (void)edge_pixels_per_unit(p, per_unit);
  const std::int64_t cols = p.cols;
  const auto entry = [&](const TileStep& t) {
    return static_cast<std::int32_t>(entry_offset(t, cols, L::kSubcells));
  };
  int n = 0;
  if constexpr (L::kGeometry == GridGeometry::Hex) {
    for (const NodePair& pair : L::kPairs) {
      const TileStep w = L::kTiles[pair.w].tile;
      const TileStep b = L::kTiles[pair.b].tile;
      const TileStep step{b.dc - w.dc, b.dr - w.dr, 0};
      const TileEdge& e = L::kTiles[pair.w].edges[L::edge_toward(step.dc, step.dr)];
      out[n++] = EdgeSquare{.offset = 0.0,
                            .scale = per_unit[e.family],
                            .neighbour = entry(step),
                            .tile_entry = entry(w),
                            .tile = w,
                            .step = step,
                            .form = e.form,
                            .straddle = Straddle::None,
                            .other = -1};
    }
  } else {
    for (const TileShape& t : L::kTiles) {
      for (int k = 0; k < t.edge_count; ++k) {
        const TileEdge& e = t.edges[k];
        const TileStep across{t.tile.dc + e.across.dc, t.tile.dr + e.across.dr, e.across.sub};
        const double unit = L::kGeometry == GridGeometry::Square ? per_unit[e.family] : 1.0;
        out[n++] = EdgeSquare{.offset = static_cast<double>(-e.value) * unit,
                              .scale = per_unit[e.family],
                              .neighbour = entry(across) - entry(t.tile),
                              .tile_entry = entry(t.tile),
                              .tile = t.tile,
                              .step = {0, 0, 0},
                              .form = e.form,
                              .straddle = Straddle::None,
                              .other = -1};
      }
    }
  }
  for (const StraddleLine& line : L::kStraddles) {
    out[n] = out[line.primary];
    out[n].straddle = line.kind;
    out[n].other = line.other;
    ++n;
  }
}

}  // namespace

// What prepare needs of the tables.
struct RhombusTables {
  std::vector<std::uint8_t> codes;  // kSquaresPerSide^2, row t major
  EdgeSquare edges[rhombus_code::kEdgeCount] = {};
};

// Builds the rhombus tables of lattice L: flat and cut squares always, edge,
// winner, corner and tie squares when `with_edges` (the pass reads every tile and
// neighbour without window tests and has tame colours: what
// shade_edge_square assumes, and the winner and corner squares' InWindow
// query).
template <typename L>
void build_rhombus_tables(const RenderPlan& p, const TableMargins& m, bool with_edges,
                          RhombusTables& tables) {
  constexpr std::uint32_t n = kSquaresPerSide;
  tables.codes.assign(static_cast<std::size_t>(n) * n, rhombus_code::kUnproven);
  if (with_edges) fill_edge_squares<L>(p, tables.edges);
  if (!(m.slack > 0.0)) return;
  for (std::uint32_t qt = 0; qt < n; ++qt) {
    std::uint8_t* row = &tables.codes[static_cast<std::size_t>(qt) * n];
    for (std::uint32_t qs = 0; qs < n; ++qs) {
      const Square q = square_at<L>(qs, qt);
      std::uint8_t code = flat_code<L>(q, m);
      if (code == rhombus_code::kUnproven) {
        bool cut;
        if constexpr (L::kGeometry == GridGeometry::Hex) {
          cut = hex_cut(q, m);
        } else {
          cut = cut_by_line<L>(q, m);
        }
        if (cut) code = rhombus_code::kCutWhole;
      }
      if (code == rhombus_code::kUnproven && with_edges) {
        int e;
        if constexpr (L::kGeometry == GridGeometry::Hex) {
          e = hex_edge(q, m);
        } else {
          e = plain_edge<L>(q, m);
        }
        if (e >= 0) code = static_cast<std::uint8_t>(rhombus_code::kFirstEdge + e);
      }
      if constexpr (L::kGeometry == GridGeometry::Hex) {
        if (code == rhombus_code::kUnproven && with_edges) {
          const int w = hex_winner(q, m);
          if (w >= 0) code = static_cast<std::uint8_t>(rhombus_code::kFirstWinner + w);
        }
      }
      if constexpr (L::kNearerEdgePerForm) {
        if (code == rhombus_code::kUnproven && with_edges) {
          const int c = corner<L>(q, m);
          if (c >= 0) code = static_cast<std::uint8_t>(rhombus_code::kFirstCorner + c);
        }
      }
      if constexpr (L::kGeometry == GridGeometry::Triangle) {
        if (code == rhombus_code::kUnproven && with_edges) {
          const int w = tie_square<L>(q, m);
          if (w >= 0) code = static_cast<std::uint8_t>(rhombus_code::kFirstTie + w);
        }
      }
      row[qs] = code;
    }
  }
}

}  // namespace ostrel
