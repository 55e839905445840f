#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <string>

#include "engine/cell_table.h"
#include "engine/lattice.h"
#include "engine/numeric.h"
#include "engine_test_support.h"

namespace ostrel {
namespace {

using test::built_plan;
using test::plain_plan;
using test::same_bits;
using test::set_clamp;
using test::set_source;
using test::TestWorld;

constexpr std::int32_t kUnset = -777;

// A Square plan whose cells are 3 x 4 pixels, so the window margin is exactly
// 1.2 x 5 + 2 = 8 pixels, but whose lattice steps one cell per pixel (or per
// the given reciprocal): window sizes then follow from the output size by
// whole numbers.
RenderPlan margin8_plan(double inv_w = 1, double inv_h = 1, double origin_y = 0) {
  RenderPlan p = plain_plan(GridGeometry::Square, 3, 4, 0, origin_y);
  p.inv_cell_w = inv_w;
  p.inv_cell_h = inv_h;
  p.col_offset = p.row_offset = p.cols = p.rows = p.subcells = kUnset;
  return p;
}

TEST(CellWindow, MarginIsEightForThreeByFourCells) { EXPECT_EQ(window_margin(3, 4), 8.0); }

TEST(CellWindow, WindowScanRectangleAndRowLine) {
  // 3 x 4 pixel cells over a 10 x 12 output: s runs from -8/3 to 6 and t from
  // -2 to 5 over the output widened by 8.
  RenderPlan p = plain_plan(GridGeometry::Square, 3, 4);
  set_clamp(p, 0, 0, 10, 12);
  CellTable table;
  BandJob job{};
  ASSERT_TRUE(plan_cell_window(p, 10, 12, table, job));
  EXPECT_EQ(p.col_offset, -5);  // floor(-2.67) - 2
  EXPECT_EQ(p.cols, 14);        // 6 - (-5) + 3
  EXPECT_EQ(p.row_offset, -4);  // -2 - 2
  EXPECT_EQ(p.rows, 12);        // 5 - (-4) + 3
  EXPECT_EQ(p.subcells, 1);
  EXPECT_EQ(table.size(), 168u);  // sized; the band jobs write every cell
  EXPECT_EQ(p.cells, nullptr);  // set only once the table is filled
  EXPECT_EQ(job.plan, &p);
  EXPECT_EQ(job.cells, table.data());
  EXPECT_EQ(job.job_count, 12);
  EXPECT_EQ(job.scan_x0, 0);
  EXPECT_EQ(job.scan_y0, 0);
  EXPECT_EQ(job.scan_x1, 10);
  EXPECT_EQ(job.scan_y1, 12);
  EXPECT_EQ(job.row_at_origin, 0.0);
  EXPECT_EQ(job.row_step_x, 0.0);
  EXPECT_EQ(job.row_step_y, 0.25);

  // A clamp rectangle larger than the widened output: the scan stops at the
  // margin, floor(-8) and ceil(10 + 8), ceil(12 + 8).
  set_clamp(p, -100, -100, 100, 100);
  ASSERT_TRUE(plan_cell_window(p, 10, 12, table, job));
  EXPECT_EQ(job.scan_x0, -8);
  EXPECT_EQ(job.scan_y0, -8);
  EXPECT_EQ(job.scan_x1, 18);
  EXPECT_EQ(job.scan_y1, 20);
}

TEST(CellWindow, TriangleDoublesTheTable) {
  for (const GridGeometry g :
       {GridGeometry::Square, GridGeometry::Diamond, GridGeometry::Triangle, GridGeometry::Hex}) {
    RenderPlan p = built_plan(g, 9, 7, 33);
    set_clamp(p, 0, 0, 40, 30);
    CellTable table;
    BandJob job{};
    ASSERT_TRUE(plan_cell_window(p, 40, 30, table, job));
    const std::int32_t subs = g == GridGeometry::Triangle ? 2 : 1;
    EXPECT_EQ(p.subcells, subs);
    EXPECT_EQ(table.size(), static_cast<std::size_t>(p.cols * p.rows * subs));
  }
}

TEST(CellWindow, SpanOfExactlyTenMillionCellsIsAccepted) {
  CellTable table;
  BandJob job{};
  // Columns: s runs from -8 to width + 8.
  RenderPlan p = margin8_plan();
  EXPECT_FALSE(plan_cell_window(p, 10000000 - 16, 4, table, job));  // refused later, by the size limit
  EXPECT_EQ(p.col_offset, -10);
  EXPECT_EQ(p.cols, 10000005);
  EXPECT_TRUE(table.empty());

  p = margin8_plan();
  EXPECT_FALSE(plan_cell_window(p, 10000000 - 15, 4, table, job));
  EXPECT_EQ(p.cols, kUnset) << "a span over 1e7 writes nothing";
  EXPECT_EQ(p.cells, nullptr);

  // The same along t, and a span just one ulp over.
  p = margin8_plan();
  EXPECT_FALSE(plan_cell_window(p, 4, 10000000 - 16, table, job));
  EXPECT_EQ(p.rows, 10000005);
  p = margin8_plan(1, std::nextafter(1.0, 2.0));
  EXPECT_FALSE(plan_cell_window(p, 4, 10000000 - 16, table, job));
  EXPECT_EQ(p.rows, kUnset);
}

struct NeedCase {
  const char* name;
  std::int32_t width;
  std::int32_t height;
  PF_LRect clamp;
  double need;  // (width + 21) x (height + 21)
  bool accepted;
};

class SizeLimit : public testing::TestWithParam<NeedCase> {};

TEST_P(SizeLimit, AtMostTwoCellsPerScannedPixelPlus4096) {
  const NeedCase& c = GetParam();
  RenderPlan p = margin8_plan();
  set_clamp(p, c.clamp.left, c.clamp.top, c.clamp.right, c.clamp.bottom);
  CellTable table;
  BandJob job{};
  EXPECT_EQ(plan_cell_window(p, c.width, c.height, table, job), c.accepted);
  EXPECT_EQ(static_cast<double>(p.cols) * p.rows, c.need);  // the window is written either way
  EXPECT_EQ(p.cells, nullptr);
  EXPECT_EQ(table.size(), c.accepted ? static_cast<std::size_t>(c.need) : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SizeLimit,
    testing::Values(
        // 64 x 64 cells with nothing to scan: exactly 4096 is allowed.
        NeedCase{"EmptyScanAt4096", 43, 43, {0, 0, 0, 0}, 4096, true},
        NeedCase{"EmptyScanAbove4096", 43, 44, {0, 0, 0, 0}, 4160, false},
        // A clamp rectangle beside the widened output scans nothing either.
        NeedCase{"ClampOutsideTheOutput", 43, 43, {100, 0, 120, 50}, 4096, true},
        // 64 x 65 cells over a 32-pixel scan: 2 x 32 + 4096 exactly.
        NeedCase{"ExactlyAtTheLimit", 43, 44, {0, 0, 32, 1}, 4160, true},
        // 57 x 73 = 4161 cells over the same scan: one too many.
        NeedCase{"OneCellOver", 36, 52, {0, 0, 32, 1}, 4161, false},
        NeedCase{"OneCellOverWithOnePixelLess", 43, 44, {0, 0, 31, 1}, 4160, false}),
    [](const testing::TestParamInfo<NeedCase>& i) { return std::string(i.param.name); });

TEST(CellWindow, EmptyScanRectangleLeavesAverageCellsZero) {
  TestWorld<PF_Pixel8> src(43, 43);
  src.fill({255, 255, 255, 255});
  RenderPlan p = margin8_plan();
  set_source(p, &src.world);
  set_clamp(p, 0, 0, 0, 43);
  CellTable table;
  BandJob job{};
  ASSERT_TRUE(plan_cell_window(p, 43, 43, table, job));
  EXPECT_GE(job.scan_x0, job.scan_x1);
  std::fill(table.begin(), table.end(), CellColor{9, 9, 9, 9});  // the bands write every cell
  for (std::int32_t a = 0; a < job.job_count; ++a) sample_band_8(job, a);
  for (const CellColor& c : table) ASSERT_TRUE(same_bits(c, {0, 0, 0, 0}));
}

TEST(CellWindow, OneBandPerRowUpTo64) {
  struct Case {
    std::int32_t height;
    double inv_h;
    double origin_y;
    std::int32_t rows;
    std::int32_t jobs;
  };
  // t runs over [-(8 + origin_y), height + 8 - origin_y] x inv_h.
  const Case cases[] = {{10, 1.0 / 64, -8, 5, 5}, {43, 1, 0, 64, 64}, {79, 1, 0, 100, 64}};
  for (const Case& c : cases) {
    RenderPlan p = margin8_plan(1, c.inv_h, c.origin_y);
    set_clamp(p, -100, -100, 100, 100);
    CellTable table;
    BandJob job{};
    ASSERT_TRUE(plan_cell_window(p, 10, c.height, table, job));
    EXPECT_EQ(p.rows, c.rows);
    EXPECT_EQ(job.job_count, c.jobs);
  }
  // 100 rows over 64 bands: band a owns [100 a / 64, 100 (a + 1) / 64).
  EXPECT_EQ(band_rows(100, 64, 0).ra, 0);
  EXPECT_EQ(band_rows(100, 64, 0).rb, 1);
  EXPECT_EQ(band_rows(100, 64, 1).ra, 1);
  EXPECT_EQ(band_rows(100, 64, 1).rb, 3);
  EXPECT_EQ(band_rows(100, 64, 63).ra, 98);
  EXPECT_EQ(band_rows(100, 64, 63).rb, 100);
  for (const std::int32_t rows : {5, 64, 100, 1000, 10000005}) {
    const std::int32_t jobs = std::min(rows, 64);
    std::int32_t next = 0;
    for (std::int32_t a = 0; a < jobs; ++a) {
      const BandRows b = band_rows(rows, jobs, a);
      ASSERT_EQ(b.ra, next) << rows << " rows, band " << a;
      ASSERT_GT(b.rb, b.ra);
      next = b.rb;
    }
    EXPECT_EQ(next, rows);
  }
}

TEST(CellWindow, RowLine) {
  CellTable table;
  BandJob job{};
  // Cell rows run along the output rows when nothing is turned.
  for (const GridGeometry g : {GridGeometry::Square, GridGeometry::Triangle, GridGeometry::Hex}) {
    RenderPlan p = built_plan(g, 7.3, 5.1, 0, 13.7, -4.2);
    set_clamp(p, 0, 0, 30, 20);
    ASSERT_TRUE(plan_cell_window(p, 30, 20, table, job));
    EXPECT_EQ(job.row_step_x, 0.0);
    EXPECT_GT(job.row_step_y, 0.0);
  }
  // Diamond: t = v - u, so per pixel t moves by -cos/w - sin/h along x and
  // cos/h - sin/w along y.
  RenderPlan d = built_plan(GridGeometry::Diamond, 7, 5, 20, 3, 4);
  set_clamp(d, 0, 0, 30, 20);
  ASSERT_TRUE(plan_cell_window(d, 30, 20, table, job));
  const double c = std::cos(20 * std::numbers::pi / 180), s = std::sin(20 * std::numbers::pi / 180);
  EXPECT_NEAR(job.row_step_x, -c / 7 - s / 5, 1e-14);
  EXPECT_NEAR(job.row_step_y, c / 5 - s / 7, 1e-14);
  // t at (0, 0): v - u of the point (-3, -4) relative to the origin.
  EXPECT_NEAR(job.row_at_origin, (c * -4 + s * 3) / 5 - (c * -3 + s * -4) / 7, 1e-14);
}

TEST(CellWindow, UnrepresentablePlacementsAreRefusedCleanly) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    double origin_x;
    double inv_w;
    double cell_w;
  };
  const Case cases[] = {
      {"NaNOrigin", nan, 0.1, 10},
      {"InfiniteOrigin", inf, 0.1, 10},
      {"HugeOrigin", 1e300, 0.1, 10},
      {"FarButNarrow", 1e12, 1000, 0.001},  // small span, cell numbers past 32 bits
      {"InfiniteReciprocal", 0, inf, 10},
      {"NaNCell", 0, 0.1, nan},
      {"InfiniteCell", 0, 0.1, inf},
  };
  for (const Case& c : cases) {
    RenderPlan p = plain_plan(GridGeometry::Square, 10, 10);
    p.origin_x = c.origin_x;
    p.inv_cell_w = c.inv_w;
    p.cell_w = c.cell_w;
    set_clamp(p, -1000, -1000, 1000, 1000);
    CellTable table;
    BandJob job{};
    EXPECT_FALSE(plan_cell_window(p, 20, 20, table, job)) << c.name;
    EXPECT_EQ(p.cells, nullptr) << c.name;
    EXPECT_TRUE(table.empty()) << c.name;
  }
}

TEST(Numeric, FloorAndCeilSaturateAndNeverOverflow) {
  constexpr std::int32_t lo = std::numeric_limits<std::int32_t>::min();
  constexpr std::int32_t hi = std::numeric_limits<std::int32_t>::max();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(floor_i32(-0.5), -1);
  EXPECT_EQ(ceil_i32(-0.5), 0);
  EXPECT_EQ(floor_i32(-1e-300), -1);
  EXPECT_EQ(floor_i32(2147483647.5), hi);
  EXPECT_EQ(ceil_i32(2147483647.5), hi);  // 2^31 does not fit
  EXPECT_EQ(ceil_i32(-2147483648.5), lo);
  EXPECT_EQ(floor_i32(-2147483648.5), lo);  // -2^31 - 1 does not fit
  EXPECT_EQ(floor_i32(3e9), hi);
  EXPECT_EQ(ceil_i32(-3e9), lo);
  EXPECT_EQ(floor_i32(inf), hi);
  EXPECT_EQ(floor_i32(-inf), lo);
  EXPECT_EQ(ceil_i32(inf), hi);
  EXPECT_EQ(floor_i32(nan), lo);
  EXPECT_EQ(ceil_i32(nan), lo);
  EXPECT_EQ(wrap_add(hi, 1), lo);
}

}  // namespace
}  // namespace ostrel
