#include "engine/lattice.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>

#include "engine_test_support.h"

namespace ostrel {
namespace {

using test::built_plan;
using test::grid_point_at_axis;
using test::plain_plan;

constexpr GridGeometry kAllGeometries[] = {GridGeometry::Square, GridGeometry::Diamond, GridGeometry::Triangle,
                                           GridGeometry::Hex};

std::string geometry_name(GridGeometry g) {
  switch (g) {
    case GridGeometry::Square:
      return "Square";
    case GridGeometry::Diamond:
      return "Diamond";
    case GridGeometry::Triangle:
      return "Triangle";
    case GridGeometry::Hex:
      return "Hex";
  }
  return "?";
}

std::uint32_t code(GridGeometry g) { return static_cast<std::uint32_t>(g); }

// Position of a Triangle/Hex node, written out from the node lattice's basis
// rather than through lattice_point.
GridPoint node(double c, double r) { return {c + r / 2, r * std::sqrt(3.0) / 2}; }

double sq_dist(GridPoint a, GridPoint b) { return (a.u - b.u) * (a.u - b.u) + (a.v - b.v) * (a.v - b.v); }

// Signed side of point p relative to the directed line a -> b (positive: left).
double side(GridPoint a, GridPoint b, GridPoint p) {
  return (b.u - a.u) * (p.v - a.v) - (b.v - a.v) * (p.u - a.u);
}

class LatticeProperties : public testing::TestWithParam<GridGeometry> {};

// Random rotations, stretches and origins; thousands of points each. The cell
// found for a point must agree between the two queries, lie where the window
// arithmetic expects it (floor of the axis coordinates, Hex one higher at
// most), and contain the point by an independent test of the tile's shape.
TEST_P(LatticeProperties, LocateCellAndLocateTileAgreeAndContainThePoint) {
  const GridGeometry g = GetParam();
  std::mt19937_64 rng(20240611u + code(g));
  std::uniform_real_distribution<double> angle(-720, 720), side_len(0.3, 60), pos(-5000, 5000);
  int checked_shape = 0;
  for (int plan_no = 0; plan_no < 40; ++plan_no) {
    const RenderPlan p = built_plan(g, side_len(rng), side_len(rng), angle(rng), pos(rng), pos(rng));
    for (int k = 0; k < 250; ++k) {
      const GridPoint gp = grid_coords(p, pos(rng), pos(rng));
      const CellAddress c = locate_cell(p, gp.u, gp.v);
      const TileHit hit = locate_tile(p, gp.u, gp.v);
      ASSERT_EQ(hit.cell, c) << geometry_name(g) << " u=" << gp.u << " v=" << gp.v;
      ASSERT_GE(hit.edge_dist, 0.0);

      const AxisPoint a = axis_coords(p.geometry, gp.u, gp.v);
      const std::int32_t fs = static_cast<std::int32_t>(std::floor(a.s));
      const std::int32_t ft = static_cast<std::int32_t>(std::floor(a.t));
      if (g == GridGeometry::Hex) {
        ASSERT_TRUE(c.col == fs || c.col == fs + 1);
        ASSERT_TRUE(c.row == ft || c.row == ft + 1);
        ASSERT_EQ(c.sub, 0);
        // The cell is the nearest node: compare with every node around.
        const double own = sq_dist(gp, node(c.col, c.row));
        for (int dc = -2; dc <= 2; ++dc) {
          for (int dr = -2; dr <= 2; ++dr) {
            const double other = sq_dist(gp, node(c.col + dc, c.row + dr));
            if (dc != 0 || dr != 0) {
              ASSERT_LE(own, other + 1e-9) << "u=" << gp.u << " v=" << gp.v;
            }
          }
        }
        ++checked_shape;
      } else {
        ASSERT_EQ(c.col, fs);
        ASSERT_EQ(c.row, ft);
        ASSERT_EQ(c.sub, g == GridGeometry::Triangle ? c.sub : 0);
        if (g == GridGeometry::Triangle) {
          // Inside the triangle of its three nodes, away from the edges.
          const GridPoint n0 = c.sub == 0 ? node(c.col, c.row) : node(c.col + 1, c.row);
          const GridPoint n1 = c.sub == 0 ? node(c.col + 1, c.row) : node(c.col + 1, c.row + 1);
          const GridPoint n2 = c.sub == 0 ? node(c.col, c.row + 1) : node(c.col, c.row + 1);
          const double s0 = side(n0, n1, gp), s1 = side(n1, n2, gp), s2 = side(n2, n0, gp);
          const double margin = 1e-9;
          if (std::fabs(s0) > margin && std::fabs(s1) > margin && std::fabs(s2) > margin) {
            ASSERT_TRUE(s0 > 0 && s1 > 0 && s2 > 0) << "u=" << gp.u << " v=" << gp.v << " sub=" << c.sub;
            ++checked_shape;
          }
        }
      }
      if (g == GridGeometry::Square || g == GridGeometry::Diamond) {
        ASSERT_EQ(hit.edge_dist, std::min(hit.dist_s, hit.dist_t));
        ASSERT_TRUE(hit.step_s == 1 || hit.step_s == -1);
        ASSERT_TRUE(hit.step_t == 1 || hit.step_t == -1);
      } else {
        // The tile across the nearest edge is a different, adjacent tile.
        ASSERT_FALSE(hit.nb == hit.cell);
        ASSERT_LE(std::abs(hit.nb.col - c.col), 1);
        ASSERT_LE(std::abs(hit.nb.row - c.row), 1);
      }
    }
  }
  if (g == GridGeometry::Triangle || g == GridGeometry::Hex) {
    EXPECT_GT(checked_shape, 9000);
  }
}

TEST_P(LatticeProperties, EveryCellCentreLiesInItsOwnCell) {
  const GridGeometry g = GetParam();
  std::mt19937_64 rng(77u + code(g));
  std::uniform_int_distribution<std::int32_t> num(-200000, 200000);
  const std::int32_t subs = subcell_count(code(g));
  for (int k = 0; k < 5000; ++k) {
    const CellAddress a{num(rng), num(rng), k % subs};
    const GridPoint c = cell_centre(code(g), a);
    RenderPlan p{};
    p.geometry = code(g);
    ASSERT_EQ(locate_cell(p, c.u, c.v), a) << geometry_name(g) << " col=" << a.col << " row=" << a.row;
  }
}

// Centre sampling goes through the buffer: centre -> grid_to_buffer ->
// grid_coords must come back into the same cell for any placement.
TEST_P(LatticeProperties, CellCentreSurvivesTheTripThroughTheBuffer) {
  const GridGeometry g = GetParam();
  std::mt19937_64 rng(991u + code(g));
  std::uniform_real_distribution<double> angle(-400, 400), side_len(0.5, 80), pos(-3000, 3000);
  std::uniform_int_distribution<std::int32_t> num(-300, 300);
  const std::int32_t subs = subcell_count(code(g));
  for (int plan_no = 0; plan_no < 30; ++plan_no) {
    const RenderPlan p = built_plan(g, side_len(rng), side_len(rng), angle(rng), pos(rng), pos(rng));
    for (int k = 0; k < 100; ++k) {
      const CellAddress a{num(rng), num(rng), k % subs};
      const GridPoint c = cell_centre(p.geometry, a);
      const BufferPoint b = grid_to_buffer(p, c.u, c.v);
      const GridPoint back = grid_coords(p, b.x, b.y);
      ASSERT_EQ(locate_cell(p, back.u, back.v), a);
    }
  }
}

// Along a row of pixels, the span that a tile's forms give from one pixel
// (form_span, with the plan's slack) holds only steps whose pixels the
// per-pixel query puts in that tile, however far along the row; and where the
// row leaves the tile by the span's exit form it enters tile_across, unless
// it passes through a corner. Half of the plans are turned by quarter turns
// about whole or half pixels, so that edges run through pixel centres.
TEST_P(LatticeProperties, FormSpansHoldTheirTileAndExitIntoTheTileAcross) {
  with_geometry(code(GetParam()), [&]<GridGeometry G>() {
    std::mt19937_64 rng(5150u + code(G));
    std::uniform_real_distribution<double> angle(-400, 400), side_len(2, 60), pos(-2000, 2000);
    std::uniform_int_distribution<int> quarter(-1, 4), whole(-2000, 2000);
    int proven = 0, crossings = 0, entered = 0;
    for (int plan_no = 0; plan_no < 60; ++plan_no) {
      const bool turned = plan_no % 2 == 1;
      const double w = turned ? std::round(side_len(rng)) : side_len(rng);
      const double h = turned ? std::round(side_len(rng)) : side_len(rng);
      const RenderPlan p = turned ? built_plan(G, w, h, 90.0 * quarter(rng), whole(rng) * 0.5, whole(rng) * 0.5)
                                  : built_plan(G, w, h, angle(rng), pos(rng), pos(rng));
      const double slack = interior_slack(p, -3000, -3000, 3000, 3000);
      ASSERT_GT(slack, 0.0);
      const AxisPoint step = axis_step_x<G>(p);
      const FormStepReciprocals inv = form_step_reciprocals<G>(step);
      for (int k = 0; k < 60; ++k) {
        const double x0 = whole(rng);
        const AxisProducts row = row_products(p, whole(rng) + 0.5);
        const auto cell_at = [&](int n) {
          const GridPoint gp = grid_coords(p, column_products(p, x0 + n + 0.5), row);
          return locate_cell_of<G>(gp.u, gp.v);
        };
        const GridPoint g0 = grid_coords(p, column_products(p, x0 + 0.5), row);
        const CellAddress c = locate_cell_of<G>(g0.u, g0.v);
        RowForm forms[3];
        const int count = tile_row_forms<G>(c, axis_coords_of<G>(g0.u, g0.v), step, slack, forms);
        const FormSpan span = form_span(forms, inv, count);
        constexpr int kReach = 300;
        if (!(span.first <= span.last) || span.last < 0.0 || span.first > kReach) continue;
        const int first = static_cast<int>(std::ceil(std::max(span.first, 0.0)));
        const int last = static_cast<int>(std::floor(std::min(span.last, static_cast<double>(kReach))));
        for (int n = first; n <= last; ++n, ++proven) {
          ASSERT_EQ(cell_at(n), c) << "plan " << plan_no << " step " << n;
        }
        if (span.exit < 0 || !(span.last >= 0.0) || span.last >= kReach) continue;
        const CellAddress next = cell_at(last + 1);
        if (next == c) continue;  // still inside, within the slack of the edge
        ++crossings;
        if (next == tile_across<G>(c, span.exit, inv.inv_k[span.exit] > 0.0)) ++entered;
      }
    }
    EXPECT_GT(proven, 20000);
    EXPECT_GT(crossings, 1000);
    EXPECT_GE(entered, crossings * 9 / 10) << entered << " of " << crossings;
  });
}

INSTANTIATE_TEST_SUITE_P(AllGeometries, LatticeProperties, testing::ValuesIn(kAllGeometries),
                         [](const testing::TestParamInfo<GridGeometry>& i) { return geometry_name(i.param); });

TEST(Lattice, GridCoordsAndBackAreExactForAnUnrotatedPowerOfTwoGrid) {
  const RenderPlan p = plain_plan(GridGeometry::Square, 8, 4, 3.5, -2.25);
  const GridPoint g = grid_coords(p, 11.5, 0.75);
  EXPECT_EQ(g.u, 1.0);     // (11.5 - 3.5) / 8
  EXPECT_EQ(g.v, 0.75);    // (0.75 + 2.25) / 4
  const BufferPoint b = grid_to_buffer(p, -1.25, 2.5);
  EXPECT_EQ(b.x, -6.5);    // -1.25 * 8 + 3.5
  EXPECT_EQ(b.y, 7.75);    // 2.5 * 4 - 2.25
}

TEST(Lattice, GridCoordsAndBackRoundTripUnderRotation) {
  std::mt19937_64 rng(5);
  std::uniform_real_distribution<double> angle(-720, 720), side_len(0.5, 60), pos(-2000, 2000);
  for (int k = 0; k < 2000; ++k) {
    const RenderPlan p = built_plan(GridGeometry::Square, side_len(rng), side_len(rng), angle(rng), pos(rng),
                                    pos(rng));
    const double x = pos(rng), y = pos(rng);
    const GridPoint g = grid_coords(p, x, y);
    const BufferPoint b = grid_to_buffer(p, g.u, g.v);
    // Rotation rounds; the trip is exact to within a few ulps of the coordinates.
    ASSERT_NEAR(b.x, x, 1e-9);
    ASSERT_NEAR(b.y, y, 1e-9);
  }
  // A quarter turn: u runs down the buffer, v runs to the left.
  const RenderPlan q = built_plan(GridGeometry::Square, 10, 20, 90, 100, 50);
  const GridPoint g = grid_coords(q, 100, 60);
  EXPECT_NEAR(g.u, 1.0, 1e-15);
  EXPECT_NEAR(g.v, 0.0, 1e-15);
  const BufferPoint b = grid_to_buffer(q, 0, 1);
  EXPECT_NEAR(b.x, 80.0, 1e-12);
  EXPECT_NEAR(b.y, 50.0, 1e-12);
}

struct SquareCase {
  const char* name;
  double x;  // buffer point
  double y;
  CellAddress cell;
  double dist_s;
  double dist_t;
  std::int32_t step_s;
  std::int32_t step_t;
};

class SquareTile : public testing::TestWithParam<SquareCase> {};

// 8 x 8 pixel cells, origin (0, 0), no rotation.
TEST_P(SquareTile, Distances) {
  const SquareCase& c = GetParam();
  const RenderPlan p = plain_plan(GridGeometry::Square, 8, 8);
  const GridPoint g = grid_coords(p, c.x, c.y);
  const TileHit hit = locate_tile(p, g.u, g.v);
  EXPECT_EQ(hit.cell, c.cell);
  EXPECT_EQ(locate_cell(p, g.u, g.v), c.cell);
  EXPECT_EQ(hit.dist_s, c.dist_s);
  EXPECT_EQ(hit.dist_t, c.dist_t);
  EXPECT_EQ(hit.step_s, c.step_s);
  EXPECT_EQ(hit.step_t, c.step_t);
  EXPECT_EQ(hit.edge_dist, std::min(c.dist_s, c.dist_t));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SquareTile,
    testing::Values(SquareCase{"Pixel0_0", 0.5, 0.5, {0, 0, 0}, 0.5, 0.5, -1, -1},
                    SquareCase{"Pixel4_0", 4.5, 0.5, {0, 0, 0}, 3.5, 0.5, 1, -1},
                    SquareCase{"Pixel3_0", 3.5, 0.5, {0, 0, 0}, 3.5, 0.5, -1, -1},
                    SquareCase{"PixelMinus1_0", -0.5, 0.5, {-1, 0, 0}, 0.5, 0.5, 1, -1},
                    SquareCase{"HalfwayBothWays", 4, 12, {0, 1, 0}, 4, 4, 1, 1},
                    SquareCase{"OnTheLowEdge", 8, 3, {1, 0, 0}, 0, 3, -1, -1},
                    SquareCase{"QuarterCellLeftOfOrigin", -2, -0.5, {-1, -1, 0}, 2, 0.5, 1, 1},
                    SquareCase{"FarNegative", -8000.5, -16.25, {-1001, -3, 0}, 0.5, 0.25, 1, 1}),
    [](const testing::TestParamInfo<SquareCase>& i) { return std::string(i.param.name); });

TEST(Lattice, StretchedSquareMeasuresEachAxisInItsOwnCellSide) {
  const RenderPlan p = plain_plan(GridGeometry::Square, 8, 2);
  const GridPoint g = grid_coords(p, 2.5, 1.75);  // a = 2.5 of 8, b = 1.75 of 2
  const TileHit hit = locate_tile(p, g.u, g.v);
  EXPECT_EQ(hit.dist_s, 2.5);
  EXPECT_EQ(hit.dist_t, 0.25);
  EXPECT_EQ(hit.step_s, -1);
  EXPECT_EQ(hit.step_t, 1);
  EXPECT_EQ(hit.edge_dist, 0.25);
}

TEST(Lattice, NegativeCoordinatesFloorInEveryGeometry) {
  RenderPlan p{};
  p.geometry = code(GridGeometry::Square);
  EXPECT_EQ(locate_cell(p, -0.25, 0.5), (CellAddress{-1, 0, 0}));
  EXPECT_EQ(locate_cell(p, -1.0, -1e-300), (CellAddress{-1, -1, 0}));
  p.geometry = code(GridGeometry::Diamond);
  EXPECT_EQ(locate_cell(p, 0.25, -0.5), (CellAddress{-1, -1, 0}));  // s = -0.25, t = -0.75
  p.geometry = code(GridGeometry::Triangle);
  const GridPoint g = grid_point_at_axis(-0.75, -0.5);
  EXPECT_EQ(locate_cell(p, g.u, g.v), (CellAddress{-1, -1, 0}));  // fs 0.25 + ft 0.5 < 1
}

TEST(Lattice, DiamondTileCentre) {
  const RenderPlan p = plain_plan(GridGeometry::Diamond, 10, 10);
  // u = 0, v = 0.5: s = t = 0.5, the middle of cell (0, 0).
  const TileHit hit = locate_tile(p, 0, 0.5);
  EXPECT_EQ(hit.cell, (CellAddress{0, 0, 0}));
  EXPECT_EQ(hit.dist_s, 0.5 * p.edge_scale[0]);
  EXPECT_EQ(hit.dist_t, 0.5 * p.edge_scale[1]);
  EXPECT_EQ(hit.step_s, 1);
  EXPECT_EQ(hit.step_t, 1);
  // Half the diagonal of a 10 x 10 rhombus's side distance: 10 / sqrt 2 / 2.
  EXPECT_NEAR(hit.edge_dist, 5 / std::sqrt(2.0), 1e-12);
  EXPECT_EQ(cell_centre(p.geometry, {0, 0, 0}).u, 0.0);
  EXPECT_EQ(cell_centre(p.geometry, {0, 0, 0}).v, 0.5);
}

TEST(Lattice, DiamondDistancesFollowTheirOwnEdgeFamily) {
  RenderPlan p = plain_plan(GridGeometry::Diamond, 10, 10);
  p.edge_scale[0] = 4;
  p.edge_scale[1] = 8;
  // s = 2.75, t = -0.125 (u = 1.4375, v = 1.3125).
  const TileHit hit = locate_tile(p, 1.4375, 1.3125);
  EXPECT_EQ(hit.cell, (CellAddress{2, -1, 0}));
  EXPECT_EQ(hit.dist_s, 1.0);  // 0.25 of 4
  EXPECT_EQ(hit.step_s, 1);
  EXPECT_EQ(hit.dist_t, 1.0);  // 0.125 of 8
  EXPECT_EQ(hit.step_t, 1);
  EXPECT_EQ(hit.edge_dist, 1.0);
}

struct TriangleCase {
  const char* name;
  double s;  // exact axis coordinates of the point
  double t;
  CellAddress cell;
  double edge_dist;  // with every edge factor 1
  CellAddress nb;
};

class TriangleTile : public testing::TestWithParam<TriangleCase> {};

TEST_P(TriangleTile, NearestEdgeAndNeighbour) {
  const TriangleCase& c = GetParam();
  RenderPlan p = plain_plan(GridGeometry::Triangle, 10, 10);
  p.edge_scale[0] = p.edge_scale[1] = p.edge_scale[2] = 1;
  const GridPoint g = grid_point_at_axis(c.s, c.t);
  const TileHit hit = locate_tile(p, g.u, g.v);
  EXPECT_EQ(hit.cell, c.cell);
  EXPECT_EQ(locate_cell(p, g.u, g.v), c.cell);
  EXPECT_EQ(hit.edge_dist, c.edge_dist);
  EXPECT_EQ(hit.nb, c.nb);
}

// Distances: s edge |fs|, t edge |ft| (both taken from the far node for the
// upper triangle), diagonal |fs + ft - 1|.
INSTANTIATE_TEST_SUITE_P(
    Cases, TriangleTile,
    testing::Values(
        // On the diagonal: the upper triangle, nothing nearer than the other half.
        TriangleCase{"OnDiagonal", 0.5, 0.5, {0, 0, 1}, 0, {0, 0, 0}},
        TriangleCase{"OnDiagonalOffCentre", 0.25, 0.75, {0, 0, 1}, 0, {0, 0, 0}},
        TriangleCase{"OnDiagonalNegativeCell", -1.75, -0.25, {-2, -1, 1}, 0, {-2, -1, 0}},
        // Ties: the diagonal beats the s edge, the s edge beats the t edge.
        TriangleCase{"LowerDiagonalTiesS", 0.25, 0.5, {0, 0, 0}, 0.25, {0, 0, 1}},
        TriangleCase{"LowerSTiesT", 0.25, 0.25, {0, 0, 0}, 0.25, {-1, 0, 1}},
        TriangleCase{"UpperSTiesT", 0.75, 0.75, {0, 0, 1}, 0.25, {1, 0, 0}},
        TriangleCase{"UpperDiagonalTiesT", 0.5, 0.75, {0, 0, 1}, 0.25, {0, 0, 0}},
        // One nearest edge each.
        TriangleCase{"LowerNearT", 0.5, 0.125, {0, 0, 0}, 0.125, {0, -1, 1}},
        TriangleCase{"UpperNearT", 0.5, 0.9375, {0, 0, 1}, 0.0625, {0, 1, 0}},
        TriangleCase{"LowerNearS", 3.125, 2.5, {3, 2, 0}, 0.125, {2, 2, 1}},
        TriangleCase{"UpperNearS", 3.875, 2.5, {3, 2, 1}, 0.125, {4, 2, 0}}),
    [](const testing::TestParamInfo<TriangleCase>& i) { return std::string(i.param.name); });

TEST(Lattice, TriangleCentroidsAreAThirdAndTwoThirdsAlongTheDiagonal) {
  const GridPoint from = lattice_point(2, -1);
  const GridPoint to = lattice_point(3, 0);
  const GridPoint c0 = cell_centre(code(GridGeometry::Triangle), {2, -1, 0});
  const GridPoint c1 = cell_centre(code(GridGeometry::Triangle), {2, -1, 1});
  EXPECT_NEAR(c0.u, from.u + (to.u - from.u) / 3, 1e-15);
  EXPECT_NEAR(c0.v, from.v + (to.v - from.v) / 3, 1e-15);
  EXPECT_NEAR(c1.u, from.u + (to.u - from.u) * 2 / 3, 1e-15);
  EXPECT_NEAR(c1.v, from.v + (to.v - from.v) * 2 / 3, 1e-15);
}

TEST(Lattice, HexTiesGoToTheLowerCandidate) {
  RenderPlan p{};
  p.geometry = code(GridGeometry::Hex);
  const double h = kHalfSqrt3;
  const auto D = [](double u, double v, double nu, double nv) { return (v - nv) * (v - nv) + (u - nu) * (u - nu); };

  // Midway between nodes (0, 0) and (1, 0): candidates 0 and 1 of the lower triangle.
  EXPECT_EQ(locate_cell(p, 0.5, 0.1), (CellAddress{0, 0, 0}));
  EXPECT_EQ(locate_tile(p, 0.5, 0.1).cell, (CellAddress{0, 0, 0}));

  // Midway between (1, 0) and (0, 1), whichever triangle the point falls in,
  // (1, 0) is the lower index.
  ASSERT_EQ(D(0.75, h / 2, 1, 0), D(0.75, h / 2, 0.5, h));
  EXPECT_EQ(locate_cell(p, 0.75, h / 2), (CellAddress{1, 0, 0}));

  // Equally far from all three nodes of the lower triangle (0,0), (1,0), (0,1).
  const double vl = 0.28867513459481287;
  ASSERT_EQ(D(0.5, vl, 0, 0), D(0.5, vl, 1, 0));
  ASSERT_EQ(D(0.5, vl, 0, 0), D(0.5, vl, 0.5, h));
  EXPECT_EQ(locate_cell(p, 0.5, vl), (CellAddress{0, 0, 0}));
  EXPECT_EQ(locate_tile(p, 0.5, vl).cell, (CellAddress{0, 0, 0}));

  // And of the upper triangle (1,0), (0,1), (1,1): candidate 0 is (1, 0).
  const double vu = 0.57735026918962573;
  ASSERT_EQ(D(1, vu, 1, 0), D(1, vu, 0.5, h));
  ASSERT_EQ(D(1, vu, 1, 0), D(1, vu, 1.5, h));
  EXPECT_EQ(locate_cell(p, 1, vu), (CellAddress{1, 0, 0}));
}

// Points beyond the reach of 32-bit cell numbers still get an answer, the
// same from both queries. For Hex the first candidate's distance is capped, so
// such a point goes to candidate 0: at u = 1e20, v = 0 the candidates are
// (S + 1, 0), (S, 1) and (S + 1, 1), and only the first lies on row 0.
TEST(Lattice, FarAwayPointsStayDefined) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (const GridGeometry g : kAllGeometries) {
    RenderPlan p = plain_plan(g, 8, 8);
    for (const GridPoint gp : {GridPoint{1e20, 0}, GridPoint{-3e19, 7e25}, GridPoint{nan, 0.5}, GridPoint{nan, nan}}) {
      EXPECT_EQ(locate_tile(p, gp.u, gp.v).cell, locate_cell(p, gp.u, gp.v)) << geometry_name(g);
    }
  }
  RenderPlan hex{};
  hex.geometry = code(GridGeometry::Hex);
  EXPECT_EQ(locate_cell(hex, 1e20, 0).row, 0);
}

TEST(Lattice, HexNodeIsHalfACellFromEveryEdge) {
  const RenderPlan p = plain_plan(GridGeometry::Hex, 8, 8);
  for (const CellAddress n : {CellAddress{0, 0, 0}, CellAddress{3, -2, 0}, CellAddress{-7, 5, 0}}) {
    const GridPoint g = lattice_point(n.col, n.row);
    const TileHit hit = locate_tile(p, g.u, g.v);
    EXPECT_EQ(hit.cell, n);
    // 4 pixels: half of the 8 across the flats, up to floating-point error.
    EXPECT_NEAR(hit.edge_dist, 4.0, 1e-12);
  }
  // Centre sampling reads the node itself.
  const GridPoint c = cell_centre(p.geometry, {3, -2, 0});
  EXPECT_EQ(c.u, lattice_point(3, -2).u);
  EXPECT_EQ(c.v, lattice_point(3, -2).v);
}

TEST(Lattice, HexEdgeBetweenTwoRowNeighbours) {
  const RenderPlan p = plain_plan(GridGeometry::Hex, 8, 8);
  // On the bisector of (0, 0) and (1, 0): distance 0, the tile across is (1, 0).
  const TileHit on = locate_tile(p, 0.5, 0.25);
  EXPECT_EQ(on.cell, (CellAddress{0, 0, 0}));
  EXPECT_EQ(on.edge_dist, 0.0);
  EXPECT_EQ(on.nb, (CellAddress{1, 0, 0}));
  // A quarter unit left of it: 2 pixels from that edge.
  const TileHit near = locate_tile(p, 0.25, 0.0);
  EXPECT_EQ(near.edge_dist, 2.0);
  EXPECT_EQ(near.nb, (CellAddress{1, 0, 0}));
}

}  // namespace
}  // namespace ostrel
