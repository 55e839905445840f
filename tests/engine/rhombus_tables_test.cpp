// The rhombus tables derived from the lattice descriptions against the
// hand-written builders they replaced (legacy_rhombus_tables.h): byte for
// byte, over random plans and a few named ones.
#include "engine/shading/rhombus_tables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "engine_test_support.h"
#include "legacy_rhombus_tables.h"

namespace ostrel {
namespace {

// One comparison's input: the plan, the output size its margins are computed for, and a name that
// labels failures.
struct TablePlan {
  std::string name;
  RenderPlan plan;
  std::int32_t width;
  std::int32_t height;
};

// The edge entries start zeroed and stay so when the tables are built without edge squares.
struct LegacyTables {
  std::vector<std::uint8_t> codes;
  legacy::EdgeSquare edges[legacy::kEdgeCodes] = {};
};

// The order matters: the reach gives the bounds, the bounds give the flat codes, and the cut and
// edge steps then work on that same code array. The edge step also needs the bounds again, so they
// must stay as the flat step saw them.
LegacyTables legacy_tables(const RenderPlan& p, std::int32_t width, std::int32_t height, bool with_edges) {
  LegacyTables t;
  double reach[3];
  double bound[3];
  legacy::flat_reach(p, width, height, reach);
  legacy::fill_flat_bounds(p, reach, bound);
  legacy::fill_flat_codes(p, bound, t.codes);
  legacy::fill_cut_codes(p, width, height, t.codes);
  if (with_edges)
    legacy::fill_edge_codes(p, bound, interior_slack(p, 0.0, 0.0, width, height), t.codes, t.edges);
  return t;
}

// How many edge entries are compared for each geometry; entries past this count are not looked at.
int used_edges(GridGeometry g) {
  switch (g) {
    case GridGeometry::Triangle:
      return 11;
    case GridGeometry::Hex:
      return 15;
    default:
      return 8;
  }
}

bool is_edge(std::uint8_t code) {
  return code >= rhombus_code::kFirstEdge && code < rhombus_code::kFirstEdge + rhombus_code::kEdgeCount;
}
bool is_winner(std::uint8_t code) {
  return code >= rhombus_code::kFirstWinner && code < rhombus_code::kFirstWinner + rhombus_code::kWinnerCount;
}
bool is_corner(std::uint8_t code) {
  return code >= rhombus_code::kFirstCorner && code < rhombus_code::kFirstCorner + rhombus_code::kCornerCount;
}
bool is_tie(std::uint8_t code) {
  return code >= rhombus_code::kFirstTie && code < rhombus_code::kFirstTie + rhombus_code::kTieCount;
}

// Stricter than ==: 0.0 and -0.0 differ here, and a NaN equals itself if its bits match.
bool same_double(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Builds both and compares; returns how many squares carry each kind of
// code, so that a sweep can show it exercised them.
struct CodeCounts {
  long tiles = 0;
  long edges = 0;
  long cuts = 0;
  long corners = 0;
  long ties = 0;
  long nearer[4] = {0, 0, 0, 0};  // edge squares the old builders lacked, by lattice
};

void expect_same_tables(const TablePlan& c, CodeCounts& counts) {
  SCOPED_TRACE(c.name);
  const RenderPlan& p = c.plan;
  const TableMargins m = table_margins(p, c.width, c.height);
  // The pass builds edge squares only with a usable slack (all_tiles_inside).
  const bool with_edges = m.slack > 0.0;
  // The old builders proved no edge square by which of a tile's measured
  // edges is nearer, nor a Hex one across the rhombus' halves or sides:
  // held to them without those proofs, and apart from them with.
  TableMargins old_proofs = m;
  old_proofs.nearer = std::numeric_limits<double>::infinity();
  old_proofs.hex_across = false;
  RhombusTables got;
  RhombusTables with_nearer;
  with_geometry(p.geometry, [&]<GridGeometry G>() {
    build_rhombus_tables<LatticeOf<G>>(p, old_proofs, with_edges, got);
    build_rhombus_tables<LatticeOf<G>>(p, m, with_edges, with_nearer);
  });
  ASSERT_EQ(with_nearer.codes.size(), got.codes.size());
  for (std::size_t k = 0; k < got.codes.size(); ++k) {
    const std::uint8_t code = with_nearer.codes[k];
    if (code == got.codes[k]) continue;
    // Only a square the old proofs left to the exact query (or to a Hex
    // winner square, a Square or Diamond corner square or a Triangle tie
    // square) becomes an edge square (or a straddle) with them, a Square or
    // Diamond corner square where a form's nearer edge is proven beyond the
    // quarter cell, or a Triangle tie square where the edge it leaves out
    // is proven farther than the two it measures.
    const GridGeometry g = lattice_kind(p.geometry);
    const std::uint8_t old = got.codes[k];
    ASSERT_TRUE(old == rhombus_code::kUnproven || is_winner(old) || is_corner(old) || is_tie(old))
        << "square " << k;
    ASSERT_TRUE(is_edge(code) || ((g == GridGeometry::Square || g == GridGeometry::Diamond) && is_corner(code)) ||
                (g == GridGeometry::Triangle && is_tie(code)))
        << "square " << k;
    ++counts.nearer[static_cast<int>(g) - 1];
  }
  const LegacyTables want = legacy_tables(p, c.width, c.height, with_edges);
  ASSERT_EQ(got.codes.size(), want.codes.size());
  for (std::size_t k = 0; k < got.codes.size(); ++k) {
    const std::uint8_t code = got.codes[k];
    // The old builders had no Hex winner squares, Square and Diamond corner
    // squares nor Triangle tie squares: they left those to the exact query.
    ASSERT_EQ(is_winner(code) || is_corner(code) || is_tie(code) ? +rhombus_code::kUnproven : +code,
              +want.codes[k])
        << "square " << k % kSquaresPerSide << ", " << k / kSquaresPerSide;
    counts.tiles += code < rhombus_code::kTileEnd;
    counts.edges += is_edge(code);
    counts.cuts += code == rhombus_code::kCutWhole;
    counts.corners += is_corner(code);
    counts.ties += is_tie(code);
  }
  if (!with_edges) return;
  for (int e = 0; e < used_edges(lattice_kind(p.geometry)); ++e) {
    SCOPED_TRACE("edge square " + std::to_string(e));
    const EdgeSquare& n = got.edges[e];
    const legacy::EdgeSquare& o = want.edges[e];
    // The old entries named the form by its coefficients (Hex: none).
    if (lattice_kind(p.geometry) != GridGeometry::Hex) {
      EXPECT_EQ(n.form, o.ct == 0.0 ? 0 : (o.cs == 0.0 ? 1 : 2));
    }
    EXPECT_TRUE(same_double(n.offset, o.c));
    EXPECT_TRUE(same_double(n.scale, o.scale));
    EXPECT_EQ(n.neighbour, o.nb);
    EXPECT_EQ(n.tile_entry, o.tile);
    EXPECT_EQ(n.tile.dc, o.node_col);
    EXPECT_EQ(n.tile.dr, o.node_row);
    EXPECT_EQ(n.step.dc, o.step_col);
    EXPECT_EQ(n.step.dr, o.step_row);
    EXPECT_EQ(static_cast<int>(n.straddle), o.straddle);
    if (o.straddle >= 0) {
      EXPECT_EQ(n.other, o.other);
    }
  }
}

// Sets directly what the drivers would derive: half_gap is already half the gap, and cols and rows
// are free choices rather than a window sized for the output.
RenderPlan table_plan(GridGeometry g, double cell_w, double cell_h, double rotation, bool antialias,
                      double half_gap, double origin_x, double origin_y, std::int32_t cols,
                      std::int32_t rows) {
  RenderPlan p = test::built_plan(g, cell_w, cell_h, rotation, origin_x, origin_y);
  p.antialias = antialias ? 1u : 0u;
  p.half_gap = half_gap;
  p.cols = cols;
  p.rows = rows;
  // A Triangle cell holds two tiles, so its colour table has two entries per column and row.
  p.subcells = g == GridGeometry::Triangle ? 2 : 1;
  return p;
}

TEST(RhombusTables, NamedPlansMatchTheHandWrittenBuilders) {
  constexpr GridGeometry kinds[] = {GridGeometry::Square, GridGeometry::Diamond, GridGeometry::Triangle,
                                    GridGeometry::Hex};
  struct Setting {
    const char* name;
    double cell_w;
    double cell_h;
    double rotation;
    bool antialias;
    double half_gap;
  };
  const Setting settings[] = {
      {"antialiased", 20, 20, 15, true, 0},         {"soft gap", 24, 24, 30, true, 3},
      {"hard gap", 16, 16, 7, false, 2.5},          {"stretched", 300, 12, 63, true, 0},
      {"small cells", 3, 3, 21, true, 0},           {"right angle", 10, 10, 90, true, 1},
      {"gap wider than a cell", 6, 6, 11, true, 5}, {"plain", 20, 20, 40, false, 0},
  };
  CodeCounts counts;
  for (const GridGeometry g : kinds) {
    for (const Setting& s : settings) {
      const TablePlan c{
          std::string(s.name) + " " + std::to_string(static_cast<int>(g)),
          table_plan(g, s.cell_w, s.cell_h, s.rotation, s.antialias, s.half_gap, 100.3, 75.7, 40, 30), 400,
          300};
      expect_same_tables(c, counts);
    }
  }
  EXPECT_GT(counts.tiles, 0);
  EXPECT_GT(counts.edges, 0);
  EXPECT_GT(counts.cuts, 0);
  EXPECT_GT(counts.corners, 0);
  EXPECT_GT(counts.ties, 0);
  for (const long n : counts.nearer) EXPECT_GT(n, 0);
}

TEST(RhombusTables, RandomPlansMatchTheHandWrittenBuilders) {
  std::mt19937_64 rng(20261218);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  CodeCounts counts;
  for (int n = 0; n < 1200; ++n) {
    const auto g = static_cast<GridGeometry>(1 + n % 4);
    const double cell_w = std::exp(unit(rng) * std::log(600.0)) * 0.7;
    const double cell_h = unit(rng) < 0.5 ? cell_w : std::exp(unit(rng) * std::log(600.0)) * 0.7;
    const double pick = unit(rng);
    // Right angles, a hair off them, or anywhere.
    const double rotation = pick < 0.2 ? 90.0 * std::floor(unit(rng) * 4)
                            : pick < 0.3
                                ? 90.0 * std::floor(unit(rng) * 4) + (unit(rng) < 0.5 ? 1 : -1) / 65536.0
                                : unit(rng) * 720 - 360;
    const bool antialias = unit(rng) < 0.7;
    const double half_gap = unit(rng) < 0.4 ? 0.0 : unit(rng) * std::fmin(cell_w, cell_h) * 0.8;
    const double far = unit(rng) < 0.1 ? 1e5 : 300;
    const double origin_x = (unit(rng) - 0.5) * 2 * far;
    const double origin_y = (unit(rng) - 0.5) * 2 * far;
    const auto cols = static_cast<std::int32_t>(2 + unit(rng) * 300);
    const auto rows = static_cast<std::int32_t>(2 + unit(rng) * 300);
    const auto width = static_cast<std::int32_t>(16 + unit(rng) * 4000);
    const auto height = static_cast<std::int32_t>(16 + unit(rng) * 3000);
    const TablePlan c{
        "random plan " + std::to_string(n),
        table_plan(g, cell_w, cell_h, rotation, antialias, half_gap, origin_x, origin_y, cols, rows), width,
        height};
    expect_same_tables(c, counts);
    if (HasFatalFailure()) return;
  }
  EXPECT_GT(counts.tiles, 0);
  EXPECT_GT(counts.edges, 0);
  EXPECT_GT(counts.cuts, 0);
  EXPECT_GT(counts.corners, 0);
  EXPECT_GT(counts.ties, 0);
  for (const long n : counts.nearer) EXPECT_GT(n, 0);
}

}  // namespace
}  // namespace ostrel
