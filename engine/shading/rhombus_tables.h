// The rhombus tables of every lattice but the unrotated Square, built once
// per render by one classifier from the lattice's description
// (engine/lattices/): each square of the unit rhombus (rhombus_code) is
// marked with the tile that holds it flat, as an edge square, as cut whole
// by the gap, or as unproven (the exact tile query decides).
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

#include <cmath>
#include <cstdint>
#include <cstdlib>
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
  const double form_units = with_geometry(p.geometry, []<GridGeometry G>() { return LatticeOf<G>::kFormUnits; });
  m.inside = kInsideSlacks * m.slack;
  m.hex_winner = kHexWinnerSlacks * m.slack;
  // A pixel whose query puts it at least this far (strictly, for a hard
  // gap) from every edge shows its tile's finished pixel.
  double need = p.antialias != 0 ? 0.5 : 0.0;
  if (p.half_gap > 0.0) need = std::fmax(need, p.antialias != 0 ? p.half_gap + 0.5 : p.half_gap);
  if (std::isfinite(need)) {
    for (int j = 0; j < 3; ++j) {
      const double r = need / per_unit[j] * (1.0 + kReachRounding) + m.slack;
      m.flat[j] = r < 0.5 ? form_units * r : TableMargins::kNever;
    }
  }
  // The query cuts a pixel whole when its edge distance is at most half the
  // gap, less the half pixel of the antialiased ramp.
  if (p.half_gap > 0.0) {
    const double reach = (p.antialias != 0 ? p.half_gap - 0.5 : p.half_gap) * (1.0 - kReachRounding) - kReachRounding;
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

// One square of the rhombus, enlarged by kSquareMargin on every side.
struct Square {
  double s0;
  double s1;
  double t0;
  double t1;
};

inline Square square_at(std::uint32_t qs, std::uint32_t qt) {
  constexpr double side = 1.0 / kSquaresPerSide;
  return {qs * side - kSquareMargin, (qs + 1) * side + kSquareMargin, qt * side - kSquareMargin,
          (qt + 1) * side + kSquareMargin};
}

// The least and the largest value of form f over the square, measured from
// the origin (oc, orow).
struct FormRange {
  double least;
  double most;
};

inline FormRange form_range(const Form& f, const Square& q, int oc, int orow) {
  const double s_lo = q.s0 - oc;
  const double s_hi = q.s1 - oc;
  const double t_lo = q.t0 - orow;
  const double t_hi = q.t1 - orow;
  const auto term = [](int c, double lo, double hi, bool largest) {
    if (c == 0) return 0.0;
    return c * ((c > 0) == largest ? hi : lo);
  };
  return {term(f.cs, s_lo, s_hi, false) + term(f.ct, t_lo, t_hi, false),
          term(f.cs, s_lo, s_hi, true) + term(f.ct, t_lo, t_hi, true)};
}

// A tile of lattice L placed in the cell (dc, dr) away from the rhombus.
template <typename L>
struct PlacedTile {
  const TileShape& shape;
  int dc;
  int dr;

  FormRange range(const TileEdge& e, const Square& q) const {
    return form_range(L::kForms[e.form], q, shape.origin_col + dc, shape.origin_row + dr);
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
  // Whether every edge of the tile on another form than `form` keeps its
  // flat margin (form -1: every edge).
  bool flat_but(int form, const Square& q, const TableMargins& m) const {
    for (int k = 0; k < shape.edge_count; ++k) {
      const TileEdge& e = shape.edges[k];
      if (e.form != form && !(inside(e, q) >= m.flat[e.form])) return false;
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

// Flat: the tile whose every edge the square keeps its flat margin from.
template <typename L>
std::uint8_t flat_code(const Square& q, const TableMargins& m) {
  for (const TileShape& t : L::kTiles) {
    if (PlacedTile<L>{t, 0, 0}.flat_but(-1, q, m)) return static_cast<std::uint8_t>(tile_code(t.tile));
  }
  return rhombus_code::kUnproven;
}

// Square, Diamond, Triangle: an edge square of edge e holds only pixels
// whose query finds e's tile (the square keeps `inside` within e and its
// flat margin from the tile's edges on other forms) and measures e as the
// nearest edge it can blend or cut across (those other edges lie beyond the
// reach; where the query measures only the nearer edge of each form, the
// square also lies in the quarter of the cell next to e). A square across
// the line of e and of the tile beyond it (a straddle) keeps those flat
// margins for both tiles and reaches at most a quarter cell into either.
template <typename L>
int plain_edge(const Square& q, const TableMargins& m) {
  constexpr int n = edge_count<L>();
  for (int e = 0; e < n; ++e) {
    const EdgeRef r = edge_ref<L>(e);
    const PlacedTile<L> tile{L::kTiles[r.tile], 0, 0};
    const TileEdge& edge = tile.shape.edges[r.edge];
    if (tile.inside(edge, q) >= m.inside && tile.flat_but(edge.form, q, m) &&
        (!L::kNearerEdgePerForm || tile.depth(edge, q) <= 0.25)) {
      return e;
    }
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
        near.depth(edge, q) <= 0.25 && far.depth(back, q) <= 0.25 && near.flat_but(edge.form, q, m) &&
        far.flat_but(back.form, q, m)) {
      return n + k;
    }
  }
  return -1;
}

// Hex: the query measures only the winner's edges toward the other two
// candidates of the point's half. An edge square of pair (W, B) lies in one
// half (by `inside`, as the rhombus' own bounds), on W's side of the W-B
// bisector by the query's winner margin, and keeps W's flat margin from the
// W-C bisector (C the half's third node): W wins, and only the W-B edge can
// blend. A straddle of W and B keeps C's bisectors with both flat: whichever
// wins, the query measures the edge between them.
int hex_edge(const Square& q, const TableMargins& m) {
  using L = HexLattice;
  const Form fs{1, 0};
  const Form ft{0, 1};
  const Form diagonal{1, 1};
  const FormRange s = form_range(fs, q, 0, 0);
  const FormRange t = form_range(ft, q, 0, 0);
  if (!(s.least >= m.inside && 1.0 - s.most >= m.inside && t.least >= m.inside && 1.0 - t.most >= m.inside)) return -1;
  const FormRange sum = form_range(diagonal, q, 0, 0);
  const bool lower = 1.0 - sum.most >= m.inside;
  const bool upper = sum.least - 1.0 >= m.inside;
  if (!lower && !upper) return -1;
  const int* nodes = L::kHalfNodes[lower ? 0 : 1];
  const auto in_half = [&](int k) { return nodes[0] == k || nodes[1] == k || nodes[2] == k; };
  const auto third = [&](int a, int b) {
    for (int i = 0; i < 3; ++i) {
      if (nodes[i] != a && nodes[i] != b) return nodes[i];
    }
    return -1;
  };
  // How far the square lies inside node a's edge toward node b.
  const auto inside_toward = [&](int a, int b, double& flat) {
    const TileShape& shape = L::kTiles[a];
    const TileEdge& e =
        shape.edges[L::edge_toward(L::kTiles[b].tile.dc - shape.tile.dc, L::kTiles[b].tile.dr - shape.tile.dr)];
    flat = m.flat[e.form];
    return PlacedTile<L>{shape, 0, 0}.inside(e, q);
  };
  double flat = 0.0;
  for (int e = 0; e < static_cast<int>(std::size(L::kPairs)); ++e) {
    const NodePair& pair = L::kPairs[e];
    if (!in_half(pair.w) || !in_half(pair.b)) continue;
    const int c = third(pair.w, pair.b);
    if (inside_toward(pair.w, pair.b, flat) >= m.hex_winner && inside_toward(pair.w, c, flat) >= flat) return e;
  }
  for (int k = 0; k < static_cast<int>(std::size(L::kStraddles)); ++k) {
    const NodePair& pair = L::kPairs[L::kStraddles[k].primary];
    if (!in_half(pair.w) || !in_half(pair.b)) continue;
    const int c = third(pair.w, pair.b);
    if (inside_toward(pair.w, c, flat) >= flat && inside_toward(pair.b, c, flat) >= flat) {
      return static_cast<int>(std::size(L::kPairs)) + k;
    }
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
      if (strip > 0.0 && in_strip(form_range(L::kForms[e.form], q, t.origin_col, t.origin_row), e.value, strip)) {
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

constexpr bool hex_neighbours(int dc, int dr) {
  return HexLattice::edge_toward(dc, dr) >= 0;
}

constexpr CutQuad cut_quad(int a, int b) {
  const TileStep A = HexLattice::kTiles[a].tile;
  const TileStep B = HexLattice::kTiles[b].tile;
  CutQuad q{{{3 * A.dc, 3 * A.dr}, {0, 0}, {3 * B.dc, 3 * B.dr}, {0, 0}}, a,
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
    cut_quad(HexLattice::kPairs[HexLattice::kStraddles[0].primary].w, HexLattice::kPairs[HexLattice::kStraddles[0].primary].b),
    cut_quad(HexLattice::kPairs[HexLattice::kStraddles[1].primary].w, HexLattice::kPairs[HexLattice::kStraddles[1].primary].b),
    cut_quad(HexLattice::kPairs[HexLattice::kStraddles[2].primary].w, HexLattice::kPairs[HexLattice::kStraddles[2].primary].b),
    cut_quad(HexLattice::kPairs[HexLattice::kStraddles[3].primary].w, HexLattice::kPairs[HexLattice::kStraddles[3].primary].b),
    cut_quad(HexLattice::kPairs[HexLattice::kStraddles[4].primary].w, HexLattice::kPairs[HexLattice::kStraddles[4].primary].b),
};

bool hex_cut(const Square& q, const TableMargins& m) {
  for (const CutQuad& quad : kCutQuads) {
    const TileShape& shape = HexLattice::kTiles[quad.node];
    const TileEdge& e = shape.edges[quad.edge];
    const double strip = m.cut_strip[e.form];
    if (!(strip > 0.0) ||
        !in_strip(form_range(HexLattice::kForms[e.form], q, shape.origin_col, shape.origin_row), e.value, strip)) {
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
  for (int j = 0; j < 3; ++j) per_unit[j] = p.edge_scale[j];
  if constexpr (L::kGeometry == GridGeometry::Square) {
    per_unit[0] = p.cell_w;
    per_unit[1] = p.cell_h;
  }
  const std::int64_t cols = p.cols;
  const auto entry = [&](const TileStep& t) { return static_cast<std::int32_t>(entry_offset(t, cols, L::kSubcells)); };
  int n = 0;
  if constexpr (L::kGeometry == GridGeometry::Hex) {
    for (const NodePair& pair : L::kPairs) {
      const TileStep w = L::kTiles[pair.w].tile;
      const TileStep b = L::kTiles[pair.b].tile;
      const TileStep step{b.dc - w.dc, b.dr - w.dr, 0};
      const TileEdge& e = L::kTiles[pair.w].edges[L::edge_toward(step.dc, step.dr)];
      out[n++] = EdgeSquare{.form_s = 0.0,
                            .form_t = 0.0,
                            .offset = 0.0,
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
        out[n++] = EdgeSquare{.form_s = static_cast<double>(L::kForms[e.form].cs),
                              .form_t = static_cast<double>(L::kForms[e.form].ct),
                              .offset = static_cast<double>(-e.value) * unit,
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

// Builds the rhombus tables of lattice L: flat and cut squares always, edge
// squares when `with_edges` (the pass reads every tile and neighbour
// without window tests and has tame colours: what shade_edge_square assumes).
template <typename L>
void build_rhombus_tables(const RenderPlan& p, const TableMargins& m, bool with_edges, RhombusTables& tables) {
  constexpr std::uint32_t n = kSquaresPerSide;
  tables.codes.assign(static_cast<std::size_t>(n) * n, rhombus_code::kUnproven);
  if (with_edges) fill_edge_squares<L>(p, tables.edges);
  if (!(m.slack > 0.0)) return;
  for (std::uint32_t qt = 0; qt < n; ++qt) {
    std::uint8_t* row = &tables.codes[static_cast<std::size_t>(qt) * n];
    for (std::uint32_t qs = 0; qs < n; ++qs) {
      const Square q = square_at(qs, qt);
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
      row[qs] = code;
    }
  }
}

}  // namespace ostrel
