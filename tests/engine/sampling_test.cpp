#include "engine/sampling.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/cell_table.h"
#include "engine/lattice.h"
#include "engine/shading.h"
#include "engine_test_support.h"

namespace ostrel {
namespace {

using test::opaque;
using test::plain_plan;
using test::same_bits;
using test::set_clamp;
using test::set_source;
using test::TestWorld;

constexpr std::uint32_t kAverage = static_cast<std::uint32_t>(SampleMode::Average);
constexpr std::uint32_t kCenter = static_cast<std::uint32_t>(SampleMode::Center);

// A hand-made cell window over `plan` and the BandJob that goes with it: the
// window's first cell (col0, row0), its size, the scan rectangle, the number of
// bands, and the row line taken from the plan's own lattice.
struct Bands {
  Bands(RenderPlan& p, std::int32_t col0, std::int32_t row0, std::int32_t cols, std::int32_t rows,
        PF_LRect scan, std::int32_t job_count)
      : plan(p) {
    p.col_offset = col0;
    p.row_offset = row0;
    p.cols = cols;
    p.rows = rows;
    p.subcells = subcell_count(p.geometry);
    table.assign(static_cast<std::size_t>(cols * rows * p.subcells), CellColor{0, 0, 0, 0});
    job.plan = &p;
    job.cells = table.data();
    job.scan_x0 = scan.left;
    job.scan_y0 = scan.top;
    job.scan_x1 = scan.right;
    job.scan_y1 = scan.bottom;
    job.job_count = job_count;
    const auto t_at = [&](double x, double y) {
      const GridPoint g = grid_coords(p, x, y);
      return axis_coords(p.geometry, g.u, g.v).t;
    };
    job.row_at_origin = t_at(0, 0);
    job.row_step_x = t_at(1, 0) - job.row_at_origin;
    job.row_step_y = t_at(0, 1) - job.row_at_origin;
  }

  template <typename Pixel>
  void run_all() {
    for (std::int32_t a = 0; a < job.job_count; ++a) sample_band<Pixel>(job, a);
  }

  const CellColor& cell(std::int32_t col, std::int32_t row, std::int32_t sub = 0) const {
    const std::int32_t i = col - plan.col_offset;
    const std::int32_t d = row - plan.row_offset;
    return table[static_cast<std::size_t>((d * plan.cols + i) * plan.subcells + sub)];
  }

  RenderPlan& plan;
  std::vector<CellColor> table;
  BandJob job{};
};

void expect_cell(const CellColor& got, const CellColor& want, const std::string& where) {
  EXPECT_EQ(got.r, want.r) << where;
  EXPECT_EQ(got.g, want.g) << where;
  EXPECT_EQ(got.b, want.b) << where;
  EXPECT_EQ(got.a, want.a) << where;
}

// One-pixel cells over a two-pixel source: each cell is its pixel, premultiplied.
template <typename Pixel>
void check_one_pixel_cells(std::uint32_t mode, const Pixel& p0, const Pixel& p1, const CellColor& want0,
                           const CellColor& want1) {
  TestWorld<Pixel> src(2, 1);
  src.at(0, 0) = p0;
  src.at(1, 0) = p1;
  RenderPlan plan = plain_plan(GridGeometry::Square, 1, 1);
  plan.sample_mode = mode;
  set_source(plan, &src.world);
  set_clamp(plan, 0, 0, 2, 1);
  Bands b(plan, 0, 0, 2, 1, {0, 0, 2, 1}, 1);
  b.run_all<Pixel>();
  expect_cell(b.cell(0, 0), want0, "pixel 0");
  expect_cell(b.cell(1, 0), want1, "pixel 1");
}

class Decode : public testing::TestWithParam<std::uint32_t> {};

TEST_P(Decode, FullScaleIsExactlyOneAndFloatPassesUnchanged) {
  const std::uint32_t mode = GetParam();
  // 8-bit: 255 -> 1, 51 -> 0.2; alpha 0 empties the colour.
  check_one_pixel_cells<PF_Pixel8>(mode, {255, 255, 0, 51}, {0, 255, 255, 255}, {1, 0, 0.2f, 1}, {0, 0, 0, 0});
  // 16-bit: full scale is 32768, and 16384 is one half.
  check_one_pixel_cells<PF_Pixel16>(mode, {32768, 32768, 16384, 0}, {16384, 32768, 0, 8192},
                                    {1, 0.5f, 0, 1}, {0.5f, 0, 0.125f, 0.5f});
  // Float: nothing is clamped, colour is only multiplied by alpha.
  check_one_pixel_cells<PF_PixelFloat>(mode, {1, 1.5f, -0.25f, 0}, {0.5f, 1.5f, -0.25f, 2},
                                       {1.5f, -0.25f, 0, 1}, {0.75f, -0.125f, 1, 0.5f});
}

INSTANTIATE_TEST_SUITE_P(BothModes, Decode, testing::Values(kAverage, kCenter),
                         [](const testing::TestParamInfo<std::uint32_t>& i) {
                           return std::string(i.param == kCenter ? "Center" : "Average");
                         });

TEST(Sampling, AverageIsAlphaWeighted) {
  // One 2 x 2 cell: alphas 1, 1/2, 1/4, 0 over red, green, blue and white.
  TestWorld<PF_Pixel16> src(2, 2);
  src.at(0, 0) = {32768, 32768, 0, 0};
  src.at(1, 0) = {16384, 0, 32768, 0};
  src.at(0, 1) = {8192, 0, 0, 32768};
  src.at(1, 1) = {0, 32768, 32768, 32768};
  RenderPlan plan = plain_plan(GridGeometry::Square, 2, 2);
  set_source(plan, &src.world);
  Bands b(plan, 0, 0, 1, 1, {0, 0, 2, 2}, 1);
  b.run_all<PF_Pixel16>();
  // Sums (1, 1/2, 1/4) over alpha 7/4, each divided by the four samples.
  expect_cell(b.cell(0, 0), {0.25f, 0.125f, 0.0625f, 0.4375f}, "cell");
}

struct CoverageCase {
  const char* name;
  int world_w;           // the source world is world_w x 2, every pixel opaque red
  std::int32_t src_w;    // columns the plan lets the job read
  std::int32_t src_x;    // output column of source pixel 0
};

class HalfCovered : public testing::TestWithParam<CoverageCase> {};

// A 2 x 2 cell whose right (or left) two pixels lie outside the source: they
// count as empty samples, so the cell is red at half alpha.
TEST_P(HalfCovered, OutsidePixelsAreEmptySamples) {
  const CoverageCase& c = GetParam();
  TestWorld<PF_Pixel8> src(c.world_w, 2);
  src.fill({255, 255, 0, 0});
  RenderPlan plan = plain_plan(GridGeometry::Square, 2, 2);
  set_source(plan, &src.world, c.src_x, 0);
  plan.src_width = c.src_w;
  Bands b(plan, 0, 0, 1, 1, {0, 0, 2, 2}, 1);
  b.run_all<PF_Pixel8>();
  expect_cell(b.cell(0, 0), {0.5f, 0, 0, 0.5f}, c.name);
}

INSTANTIATE_TEST_SUITE_P(Cases, HalfCovered,
                         testing::Values(CoverageCase{"NarrowWorld", 1, 1, 0},
                                         CoverageCase{"ReadableWidthLimits", 2, 1, 0},
                                         CoverageCase{"ShiftedRight", 1, 1, 1},
                                         CoverageCase{"ShiftedLeft", 2, 2, -1}),
                         [](const testing::TestParamInfo<CoverageCase>& i) { return std::string(i.param.name); });

TEST(Sampling, CellsWithoutAPixelCentreStayZero) {
  // Quarter-pixel cells: only cells 2 and 6 of each axis hold pixel centres
  // (0.5 and 1.5 pixels). The scan rectangle leaves out pixel column 1.
  TestWorld<PF_Pixel8> src(2, 2);
  src.fill({255, 0, 255, 0});
  RenderPlan plan = plain_plan(GridGeometry::Square, 0.25, 0.25);
  set_source(plan, &src.world);
  Bands b(plan, 0, 0, 8, 8, {0, 0, 1, 2}, 8);
  b.run_all<PF_Pixel8>();
  for (std::int32_t row = 0; row < 8; ++row) {
    for (std::int32_t col = 0; col < 8; ++col) {
      const bool hit = col == 2 && (row == 2 || row == 6);
      const CellColor want = hit ? CellColor{0, 1, 0, 1} : CellColor{0, 0, 0, 0};
      expect_cell(b.cell(col, row), want, "cell " + std::to_string(col) + "," + std::to_string(row));
    }
  }
}

TEST(Sampling, NoSourceWorldGivesZeroCellsInBothModes) {
  for (const std::uint32_t mode : {kAverage, kCenter}) {
    RenderPlan plan = plain_plan(GridGeometry::Hex, 3, 3);
    plan.sample_mode = mode;
    set_source(plan, nullptr);
    plan.src_width = 10;  // a readable size without a world still reads nothing
    plan.src_height = 10;
    set_clamp(plan, 0, 0, 10, 10);
    Bands b(plan, -2, -2, 8, 8, {0, 0, 10, 10}, 8);
    b.run_all<PF_PixelFloat>();
    for (const CellColor& c : b.table) EXPECT_TRUE(same_bits(c, {0, 0, 0, 0}));
  }
}

// A float source whose pixel (x, y) is opaque with red x and green y, so a
// cell's colour names the pixel it was taken from.
void fill_coordinates(TestWorld<PF_PixelFloat>& w) {
  for (int y = 0; y < w.world.height; ++y) {
    for (int x = 0; x < w.world.width; ++x) {
      w.at(x, y) = {1, static_cast<float>(x), static_cast<float>(y), 0};
    }
  }
}

TEST(Sampling, CenterClampsIntoTheClampRectangle) {
  TestWorld<PF_PixelFloat> src(4, 4);
  fill_coordinates(src);
  // 4-pixel cells: centres at x = -6, -2, 2, 6 and y = 2.
  RenderPlan plan = plain_plan(GridGeometry::Square, 4, 4);
  plan.sample_mode = kCenter;
  set_source(plan, &src.world);
  set_clamp(plan, 0, 0, 4, 4);
  Bands b(plan, -2, 0, 4, 1, {0, 0, 0, 0}, 1);
  b.run_all<PF_PixelFloat>();
  expect_cell(b.cell(-2, 0), opaque(0, 2, 0), "left of the rectangle: first column");
  expect_cell(b.cell(-1, 0), opaque(0, 2, 0), "centre -2 clamps too");
  expect_cell(b.cell(0, 0), opaque(2, 2, 0), "inside");
  expect_cell(b.cell(1, 0), opaque(3, 2, 0), "right of the rectangle: last column");

  // A clamp rectangle left of the source: the clamped pixel cannot be read.
  set_clamp(plan, -4, 0, 0, 4);
  Bands outside(plan, -2, 0, 4, 1, {0, 0, 0, 0}, 1);
  outside.run_all<PF_PixelFloat>();
  for (const CellColor& c : outside.table) EXPECT_TRUE(same_bits(c, {0, 0, 0, 0}));

  // An empty clamp rectangle leaves every cell zero.
  set_clamp(plan, 0, 0, 4, 0);
  Bands empty(plan, -2, 0, 4, 1, {0, 0, 4, 4}, 1);
  empty.run_all<PF_PixelFloat>();
  for (const CellColor& c : empty.table) EXPECT_TRUE(same_bits(c, {0, 0, 0, 0}));
  set_clamp(plan, 3, 0, 3, 4);
  Bands empty_x(plan, -2, 0, 4, 1, {0, 0, 4, 4}, 1);
  empty_x.run_all<PF_PixelFloat>();
  for (const CellColor& c : empty_x.table) EXPECT_TRUE(same_bits(c, {0, 0, 0, 0}));
}

TEST(Sampling, CenterTriangleTakesTheCentroids) {
  TestWorld<PF_PixelFloat> src(12, 10);
  fill_coordinates(src);
  // 6-pixel triangles, lattice origin (0.25, 0.25). Node (0, 0) is at buffer
  // (0.25, 0.25) and node (1, 1) at (9.25, 5.446); the centroids of (0, 0)
  // lie a third and two thirds of the way between: (3.25, 1.98) and (6.25, 3.71).
  // Row 1 starts at node (0, 1), buffer (3.25, 5.446), and ends at node (1, 2),
  // buffer (12.25, 10.64): centroids (6.25, 7.18) and (9.25, 8.91).
  RenderPlan plan = plain_plan(GridGeometry::Triangle, 6, 6, 0.25, 0.25);
  plan.sample_mode = kCenter;
  set_source(plan, &src.world);
  set_clamp(plan, 0, 0, 12, 10);
  Bands b(plan, 0, 0, 1, 2, {0, 0, 0, 0}, 2);
  b.run_all<PF_PixelFloat>();
  expect_cell(b.cell(0, 0, 0), opaque(3, 1, 0), "(0, 0) lower");
  expect_cell(b.cell(0, 0, 1), opaque(6, 3, 0), "(0, 0) upper");
  expect_cell(b.cell(0, 1, 0), opaque(6, 7, 0), "(0, 1) lower");
  expect_cell(b.cell(0, 1, 1), opaque(9, 8, 0), "(0, 1) upper");
}

TEST(Sampling, CenterHexTakesTheNode) {
  TestWorld<PF_PixelFloat> src(16, 10);
  fill_coordinates(src);
  // 8-pixel hexagons, origin (0.25, 0.25): node (c, r) at buffer
  // (0.25 + 8c + 4r, 0.25 + 6.93r).
  RenderPlan plan = plain_plan(GridGeometry::Hex, 8, 8, 0.25, 0.25);
  plan.sample_mode = kCenter;
  set_source(plan, &src.world);
  set_clamp(plan, 0, 0, 16, 10);
  Bands b(plan, 0, 0, 2, 2, {0, 0, 0, 0}, 2);
  b.run_all<PF_PixelFloat>();
  expect_cell(b.cell(0, 0), opaque(0, 0, 0), "(0, 0)");
  expect_cell(b.cell(1, 0), opaque(8, 0, 0), "(1, 0)");
  expect_cell(b.cell(0, 1), opaque(4, 7, 0), "(0, 1)");
  expect_cell(b.cell(1, 1), opaque(12, 7, 0), "(1, 1)");
}

// Unrotated 2 x 2 squares over a 4 x 8 source, one band per cell row; the
// pixel centres of row y lie at t = (y + 1) / 2 exactly, so each band's first
// and last pixel rows sit right on its edges. The scan reaches one pixel row
// beyond the source above and below.
TEST(Sampling, UnrotatedSquareBandsCountTheirOwnRowsOnly) {
  TestWorld<PF_Pixel16> src(4, 8);
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 4; ++x) {
      src.at(x, y) = {32768, static_cast<A_u_short>(4096 * y), static_cast<A_u_short>(8192 * x), 0};
    }
  }
  RenderPlan plan = plain_plan(GridGeometry::Square, 2, 2, 0, -0.5);
  set_source(plan, &src.world);
  Bands b(plan, 0, 0, 2, 5, {0, -1, 4, 9}, 5);
  EXPECT_EQ(b.job.row_step_x, 0.0);
  b.run_all<PF_Pixel16>();
  // Origin at y = -0.5: cell row k holds pixel rows 2k - 1 and 2k.
  for (std::int32_t row = 0; row < 5; ++row) {
    for (std::int32_t col = 0; col < 2; ++col) {
      const std::string where = "cell " + std::to_string(col) + "," + std::to_string(row);
      const double green = (2 * col + 0.5) * 0.25;  // columns 2 col and 2 col + 1
      if (row == 0) {
        // Pixel rows -1 (empty) and 0.
        expect_cell(b.cell(col, row), {0, static_cast<float>(green / 2), 0, 0.5f}, where);
      } else if (row == 4) {
        // Pixel rows 7 and 8 (empty).
        expect_cell(b.cell(col, row), {static_cast<float>(7 * 0.125 / 2), static_cast<float>(green / 2), 0, 0.5f},
                    where);
      } else {
        const double red = (2 * row - 0.5) * 0.125;  // rows 2 row - 1 and 2 row
        expect_cell(b.cell(col, row), {static_cast<float>(red), static_cast<float>(green), 0, 1}, where);
      }
    }
  }
}

TEST(Sampling, ABandWritesOnlyItsOwnRows) {
  TestWorld<PF_Pixel8> src(4, 100);
  src.fill({255, 255, 255, 255});
  // One-pixel cells, 100 cell rows in 64 bands: band 1 owns rows 1 and 2,
  // band 63 rows 98 and 99.
  for (const std::uint32_t mode : {kAverage, kCenter}) {
    RenderPlan plan = plain_plan(GridGeometry::Square, 1, 1);
    plan.sample_mode = mode;
    set_source(plan, &src.world);
    set_clamp(plan, 0, 0, 4, 100);
    Bands b(plan, 0, 0, 4, 100, {0, 0, 4, 100}, 64);
    EXPECT_EQ(band_rows(100, 64, 0).ra, 0);
    EXPECT_EQ(band_rows(100, 64, 0).rb, 1);
    sample_band<PF_Pixel8>(b.job, 1);
    sample_band<PF_Pixel8>(b.job, 63);
    for (std::int32_t row = 0; row < 100; ++row) {
      const bool mine = row == 1 || row == 2 || row == 98 || row == 99;
      const CellColor want = mine ? CellColor{1, 1, 1, 1} : CellColor{0, 0, 0, 0};
      for (std::int32_t col = 0; col < 4; ++col) {
        EXPECT_TRUE(same_bits(b.cell(col, row), want)) << "row " << row << " col " << col << " mode " << mode;
      }
    }
  }
}

struct RotatedCase {
  const char* name;
  GridGeometry geometry;
  double cell_w;
  double cell_h;
  double rotation;
  std::int32_t out_w = 37;  // the output; the source is 3 pixels wider and 1 taller
  std::int32_t out_h = 29;
  double origin_x = 17.3;
  double origin_y = 11.6;
  std::int32_t src_x = 3;      // output column of source pixel 0
  std::int32_t src_extra = 3;  // source columns beyond the output's
};

constexpr RotatedCase kRotated[] = {
    {"Square", GridGeometry::Square, 5, 5, 0},
    {"SquareTurned", GridGeometry::Square, 4.5, 7, 31},
    {"SquareSteep", GridGeometry::Square, 6, 3, -97.25},
    {"Diamond", GridGeometry::Diamond, 6, 6, 0},
    {"DiamondTurned", GridGeometry::Diamond, 5, 9, 12.5},
    {"Triangle", GridGeometry::Triangle, 7, 7, 0},
    {"TriangleTurned", GridGeometry::Triangle, 6, 4, 200},
    {"Hex", GridGeometry::Hex, 6, 6, 0},
    {"HexTurned", GridGeometry::Hex, 5, 8, -45},
    {"HexQuarter", GridGeometry::Hex, 7, 7, 90},
    // Hexagons large against a pixel: a band's lowest pixels reach close to
    // the hexagon's lower vertex, 2/3 of a row below the band's first row.
    {"HexLarge", GridGeometry::Hex, 19, 23, 0, 240, 200},
    {"HexLargeTurned", GridGeometry::Hex, 21, 17, 23, 240, 200},
    // Cells of about a pixel: t moves by more than a row per pixel along x,
    // so each strip's one-pixel margins matter.
    {"SquareTiny", GridGeometry::Square, 0.7, 1.1, 63},
    {"DiamondTiny", GridGeometry::Diamond, 1.3, 0.9, 15},
    {"TriangleTiny", GridGeometry::Triangle, 1.7, 1.5, -71},
    {"HexTiny", GridGeometry::Hex, 0.9, 1.1, 37},
    // Hexagons a few pixels across with pixel centres on their edges, up to
    // rounding on either side, where the nearest node is a near tie (the
    // gather must find the query's pick there): every third column on the
    // vertical edges, and turned 30 degrees either way, every row on one
    // family of slanted edges.
    {"HexEdgeColumns", GridGeometry::Hex, 1.5, 3, 0, 61, 47, 17.5, 11.5},
    {"HexEdgeRows", GridGeometry::Hex, 2, 2, 30, 61, 47, 17.5, 11.5},
    {"HexEdgeRowsOther", GridGeometry::Hex, 2, 2, -30, 61, 47, 17.5, 11.5},
    // Unturned, the gather tells a pixel on the vertical edge of two
    // hexagons of one row from its column (row_pair_side): every pixel
    // centre on such an edge exactly, an exact tie that goes to the left
    // hexagon. Turned a quarter, where the edges run along rows of pixels
    // and the columns tell nothing.
    {"HexEdgeTies", GridGeometry::Hex, 2, 2, 0, 61, 47, 17.5, 11.5},
    {"HexEdgeRowsQuarter", GridGeometry::Hex, 3, 3, 90, 61, 47, 17.5, 11},
    // Pixel centres on the edges of tiles a few pixels across, up to
    // rounding: the gather's fixed-point places of such pixels must not be
    // taken for the query's. Unturned thirds of a cell, where the parts of a
    // place round apart from the query's own coordinates, and a quarter
    // turn, where the rotation's cosine is not quite zero. Unturned halves,
    // where a place and the query's coordinates are exact and half the
    // pixel centres lie on edges, with the lattice on a centre and a corner.
    {"DiamondEdgeThirds", GridGeometry::Diamond, 3, 3, 0, 61, 47, 17.5, 11.5},
    {"DiamondEdgeHalves", GridGeometry::Diamond, 2, 2, 0, 61, 47, 17.5, 11.5},
    {"DiamondEdgeHalvesCorner", GridGeometry::Diamond, 2, 2, 0, 61, 47, 17, 11},
    {"SquareEdgeQuarterTurn", GridGeometry::Square, 3, 3, 90, 61, 47, 17.5, 11.5},
    {"TriangleEdgeThirds", GridGeometry::Triangle, 3, 3, 0, 61, 47, 17.5, 11.5},
    // Pixel centres a rounding away from the diagonal of a Triangle rhombus
    // (fs + ft = 1), halfway along it: cells 4 pixels wide and 4 / sqrt(3)
    // tall put every other row's centres a quarter of a rhombus apart in s
    // and half of one in t. The place's parts are floored apart from the
    // query's coordinates, and a place so near the diagonal must not be
    // taken for the query's half.
    {"TriangleDiagonalHalves", GridGeometry::Triangle, 4, 2.3094010767585034, 0, 61, 47, 17.5, 11.5},
    // Cells of two or three pixels under a window a hundred columns wide:
    // the gather zeroes a band's sums a stretch of columns at a time as its
    // rows come near them, and every pixel must find its cell's sums zeroed
    // (and counted once), whichever way the rows move through the columns:
    // turned into each quadrant, a hair off a row, and unturned.
    {"HexSmallForth", GridGeometry::Hex, 2, 2, 37, 230, 170},
    {"HexSmallBack", GridGeometry::Hex, 2.5, 2, 143, 230, 170},
    {"HexSmallUnturned", GridGeometry::Hex, 3, 3, 0, 230, 170},
    {"TriangleSmallForth", GridGeometry::Triangle, 2, 2, 217, 230, 170},
    {"TriangleSmallBack", GridGeometry::Triangle, 3, 2, -37, 230, 170},
    {"DiamondSmallForth", GridGeometry::Diamond, 2, 3, 323, 230, 170},
    {"DiamondSmallUnturned", GridGeometry::Diamond, 2, 2, 0, 230, 170},
    {"SquareSmallNearRow", GridGeometry::Square, 2, 2, 5, 230, 170},
    {"SquareSmallSteep", GridGeometry::Square, 3, 2, 97, 230, 170},
    // Unturned Squares of two and three pixels (and runs of both) over a
    // source narrower than the output, whose first and last columns fall
    // inside runs: a row's runs between them read all their pixels, four at
    // a time, those across them only the readable ones. The source's last
    // column a run further on each time, so that the run across it comes
    // at each place of a four.
    {"SquareSmallNarrowSource", GridGeometry::Square, 3, 3, 0, 230, 170, 17.3, 11.5, 7, -20},
    {"SquareSmallNarrowSource1", GridGeometry::Square, 3, 3, 0, 230, 170, 17.3, 11.5, 7, -23},
    {"SquareSmallNarrowSource2", GridGeometry::Square, 3, 3, 0, 230, 170, 17.3, 11.5, 7, -26},
    {"SquareSmallNarrowSource3", GridGeometry::Square, 3, 3, 0, 230, 170, 17.3, 11.5, 7, -29},
    {"SquareTwoNarrowSource", GridGeometry::Square, 2, 2, 0, 230, 170, 17.5, 11.5, 6, -19},
    {"SquareMixedNarrowSource", GridGeometry::Square, 2.5, 3, 0, 230, 170, 17.3, 11.5, 8, -21},
};

class RotatedBands : public testing::TestWithParam<RotatedCase> {
 protected:
  // A 37 x 29 output (unless the case says otherwise) over a source placed
  // src_x pixels right and 2 up, src_extra columns wider and 1 row taller,
  // with the window and the BandJob as plan_cell_window makes them.
  void SetUp() override {
    const RotatedCase& c = GetParam();
    src_ = std::make_unique<TestWorld<PF_Pixel8>>(c.out_w + c.src_extra, c.out_h + 1);
    test::fill_random(*src_, 1234);
    plan_ = test::built_plan(c.geometry, c.cell_w, c.cell_h, c.rotation, c.origin_x, c.origin_y);
    set_source(plan_, &src_->world, c.src_x, -2);
    set_clamp(plan_, -1, -2, c.out_w - 1, c.out_h - 1);
    ASSERT_TRUE(plan_cell_window(plan_, c.out_w, c.out_h, table_, job_));
    ASSERT_GT(job_.job_count, 4);
  }

  std::vector<CellColor> run(const std::vector<std::int32_t>& order) {
    std::fill(table_.begin(), table_.end(), CellColor{0, 0, 0, 0});
    for (const std::int32_t a : order) sample_band<PF_Pixel8>(job_, a);
    return {table_.begin(), table_.end()};
  }

  std::unique_ptr<TestWorld<PF_Pixel8>> src_;
  RenderPlan plan_{};
  CellTable table_;
  BandJob job_{};
};

// The bands' strips must between them count every pixel of the scan
// rectangle once, in the cell that holds its centre: compare with a plain
// walk over the whole rectangle, summing in the same row-by-row order.
TEST_P(RotatedBands, AverageEqualsAWalkOverEveryPixel) {
  plan_.sample_mode = kAverage;
  std::vector<std::int32_t> order(static_cast<std::size_t>(job_.job_count));
  for (std::int32_t a = 0; a < job_.job_count; ++a) order[static_cast<std::size_t>(a)] = a;
  const std::vector<CellColor> got = run(order);

  std::vector<test::AverageSum> sums(table_.size());
  for (std::int32_t y = job_.scan_y0; y < job_.scan_y1; ++y) {
    for (std::int32_t x = job_.scan_x0; x < job_.scan_x1; ++x) {
      const GridPoint g = grid_coords(plan_, x + 0.5, y + 0.5);
      const CellAddress c = locate_cell(plan_, g.u, g.v);
      const std::int32_t i = c.col - plan_.col_offset;
      const std::int32_t d = c.row - plan_.row_offset;
      if (i < 0 || i >= plan_.cols || d < 0 || d >= plan_.rows) continue;
      const int sx = x - GetParam().src_x, sy = y + 2;
      double a = 0, r = 0, gr = 0, b = 0;
      if (sx >= 0 && sx < src_->world.width && sy >= 0 && sy < src_->world.height) {
        const PF_Pixel8& px = src_->at(sx, sy);
        a = px.alpha / 255.0, r = px.red / 255.0, gr = px.green / 255.0, b = px.blue / 255.0;
      }
      sums[static_cast<std::size_t>((d * plan_.cols + i) * plan_.subcells + c.sub)].add(a, r, gr, b);
    }
  }
  int filled = 0;
  for (std::size_t k = 0; k < sums.size(); ++k) {
    if (sums[k].n > 0) ++filled;
    ASSERT_TRUE(same_bits(got[k], sums[k].colour())) << "cell index " << k << " count " << sums[k].n;
  }
  EXPECT_GT(filled, 10);
}

TEST_P(RotatedBands, AnyOrderAnyThreadAndRepeatsGiveTheSameTable) {
  for (const std::uint32_t mode : {kAverage, kCenter}) {
    plan_.sample_mode = mode;
    const auto n = static_cast<std::size_t>(job_.job_count);
    std::vector<std::int32_t> order(n);
    for (std::size_t a = 0; a < n; ++a) order[a] = static_cast<std::int32_t>(a);
    const std::vector<CellColor> reference = run(order);

    std::vector<std::int32_t> reversed(order.rbegin(), order.rend());
    EXPECT_TRUE(same_bits(run(reversed), reference)) << "reversed, mode " << mode;

    std::vector<std::int32_t> shuffled = order;
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(99));
    shuffled.insert(shuffled.end(), order.begin(), order.begin() + 3);  // and some bands twice
    EXPECT_TRUE(same_bits(run(shuffled), reference)) << "shuffled with repeats, mode " << mode;

    // Each band on its own thread, all at once, then every band once more on
    // top of the finished table.
    std::fill(table_.begin(), table_.end(), CellColor{0, 0, 0, 0});
    std::vector<std::thread> threads;
    for (std::int32_t a = 0; a < job_.job_count; ++a) {
      threads.emplace_back([this, a] { sample_band<PF_Pixel8>(job_, a); });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_TRUE(same_bits(table_, reference)) << "threaded, mode " << mode;
    for (std::int32_t a = 0; a < job_.job_count; ++a) sample_band<PF_Pixel8>(job_, a);
    EXPECT_TRUE(same_bits(table_, reference)) << "run twice, mode " << mode;
  }
}

INSTANTIATE_TEST_SUITE_P(Lattices, RotatedBands, testing::ValuesIn(kRotated),
                         [](const testing::TestParamInfo<RotatedCase>& i) { return std::string(i.param.name); });

// tame_cells on single channels at each of a cell's four places and in the
// first, a middle and the last cell of a table: the edges of the tame
// range (+0, the least subnormal, the largest float) and just past them
// (-0, -subnormal, infinity, NaNs of either sign, the most negative float).
TEST(Sampling, TameCellsTellsEveryChannelOfEveryCell) {
  using L = std::numeric_limits<float>;
  struct Value {
    float v;
    bool tame;
  };
  const Value values[] = {
      {0.0f, true},
      {L::denorm_min(), true},
      {1.0f, true},
      {L::max(), true},
      {-0.0f, false},
      {-L::denorm_min(), false},
      {-1.0f, false},
      {-L::max(), false},
      {L::infinity(), false},
      {-L::infinity(), false},
      {L::quiet_NaN(), false},
      {-L::quiet_NaN(), false},
  };
  constexpr std::size_t kCells = 7;
  for (const Value& value : values) {
    for (const std::size_t at : {std::size_t{0}, std::size_t{3}, kCells - 1}) {
      for (int channel = 0; channel < 4; ++channel) {
        std::vector<CellColor> cells(kCells, CellColor{0.5f, 0.25f, 1.0f, 0.75f});
        std::memcpy(reinterpret_cast<unsigned char*>(&cells[at]) + channel * sizeof(float), &value.v,
                    sizeof(float));
        EXPECT_EQ(tame_cells(cells.data(), kCells), value.tame)
            << value.v << " in cell " << at << " channel " << channel;
        EXPECT_TRUE(tame_cells(cells.data(), at)) << value.v << " before cell " << at;
      }
    }
  }
  EXPECT_TRUE(tame_cells(nullptr, 0));
}

// Each band tells whether its colours are tame (job.tame) as tame_cells
// finds its stretch of the table, in both modes, with the gather (cells of
// 2 pixels) and the run walker: 8 and 16-bit channels from 0 to the top of
// their range (16-bit up to twice full scale) never make a colour wild,
// float channels that are negative, -0, infinite or NaN do.
struct TameCase {
  const char* name;
  GridGeometry geometry;
  double cell;
  double rotation;
  std::uint32_t mode;
};

constexpr TameCase kTameCases[] = {
    {"HexGather", GridGeometry::Hex, 2, 37, kAverage},
    {"TriangleGather", GridGeometry::Triangle, 2, 0, kAverage},
    {"SquareWalker", GridGeometry::Square, 6, 20, kAverage},
    {"DiamondCenter", GridGeometry::Diamond, 3, 37, kCenter},
};

// A source whose channels take the given values, at random.
template <typename Pixel>
void fill_from(TestWorld<Pixel>& w, const std::vector<decltype(Pixel{}.red)>& values, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<std::size_t> pick(0, values.size() - 1);
  for (int y = 0; y < w.world.height; ++y) {
    for (int x = 0; x < w.world.width; ++x) {
      w.at(x, y) = {values[pick(rng)], values[pick(rng)], values[pick(rng)], values[pick(rng)]};
    }
  }
}

// Runs every band of `c` over a source of `values`; returns how many bands
// are tame, each band's flag checked against tame_cells.
template <typename Pixel>
int tame_bands(const TameCase& c, const std::vector<decltype(Pixel{}.red)>& values) {
  constexpr std::int32_t kW = 61, kH = 47;
  TestWorld<Pixel> src(kW, kH);
  fill_from(src, values, 77);
  RenderPlan plan = test::built_plan(c.geometry, c.cell, c.cell, c.rotation, 20.3, 17.6);
  plan.sample_mode = c.mode;
  set_source(plan, &src.world);
  set_clamp(plan, 0, 0, kW, kH);
  CellTable table;
  BandJob job{};
  EXPECT_TRUE(plan_cell_window(plan, kW, kH, table, job));
  std::vector<std::uint8_t> tame(static_cast<std::size_t>(job.job_count), 2);
  job.tame = tame.data();
  for (std::int32_t a = 0; a < job.job_count; ++a) sample_band<Pixel>(job, a);
  int count = 0;
  const std::int64_t per_row = static_cast<std::int64_t>(plan.cols) * plan.subcells;
  for (std::int32_t a = 0; a < job.job_count; ++a) {
    const BandRows rows = band_rows(plan.rows, job.job_count, a);
    const auto n = static_cast<std::size_t>((rows.rb - rows.ra) * per_row);
    const bool want = tame_cells(job.cells + rows.ra * per_row, n);
    EXPECT_EQ(tame[static_cast<std::size_t>(a)], want ? 1 : 0) << c.name << " band " << a;
    count += want ? 1 : 0;
  }
  return count;
}

class TameBands : public testing::TestWithParam<TameCase> {};

TEST_P(TameBands, EachBandTellsWhatTameCellsFinds) {
  const TameCase& c = GetParam();
  const int bands = tame_bands<PF_Pixel8>(c, {0, 1, 254, 255});
  EXPECT_GT(bands, 4);
  EXPECT_EQ(tame_bands<PF_Pixel16>(c, {0, 1, 32768, 65535}), bands);
  EXPECT_EQ(tame_bands<PF_PixelFloat>(c, {0.0f, 0.5f, 1.0f, 2.0f}), bands);
  const float inf = std::numeric_limits<float>::infinity();
  EXPECT_LT(tame_bands<PF_PixelFloat>(c, {0.25f, 1.0f, 1.0f, 1.0f, 1.0f, -0.5f, -0.0f, inf,
                                          std::numeric_limits<float>::quiet_NaN()}),
            bands);
}

INSTANTIATE_TEST_SUITE_P(Cases, TameBands, testing::ValuesIn(kTameCases),
                         [](const testing::TestParamInfo<TameCase>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace ostrel
