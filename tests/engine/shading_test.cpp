#include "engine/shading.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "engine/lattice.h"
#include "engine_test_support.h"

namespace ostrel {
namespace {

using test::grid_point_at_axis;
using test::opaque;
using test::plain_plan;
using test::set_source;
using test::TestWorld;

constexpr CellColor kRed{1, 0, 0, 1};
constexpr CellColor kGreen{0, 1, 0, 1};
constexpr CellColor kBlue{0, 0, 1, 1};
constexpr CellColor kBlack{0, 0, 0, 1};
constexpr CellColor kPoison{0.5f, 0, 0.5f, 0.5f};

// A plan with a hand-filled cell table: a window of cols x rows cells from
// (col0, row0), every cell zero until set.
struct Tiles {
  Tiles(RenderPlan p, std::int32_t col0, std::int32_t row0, std::int32_t cols, std::int32_t rows) : plan(p) {
    plan.col_offset = col0;
    plan.row_offset = row0;
    plan.cols = cols;
    plan.rows = rows;
    plan.subcells = subcell_count(plan.geometry);
    // The table is followed by cells of a colour no test uses, so that a read
    // past the window's last row shows.
    const auto n = static_cast<std::size_t>(cols * rows * plan.subcells);
    table.assign(n + 64, kPoison);
    std::fill(table.begin(), table.begin() + static_cast<std::ptrdiff_t>(n), CellColor{0, 0, 0, 0});
    plan.cells = table.data();
  }
  Tiles& set(std::int32_t col, std::int32_t row, std::int32_t sub, CellColor c) {
    const std::int32_t i = col - plan.col_offset;
    const std::int32_t d = row - plan.row_offset;
    table[static_cast<std::size_t>((d * plan.cols + i) * plan.subcells + sub)] = c;
    return *this;
  }
  Tiles& set(std::int32_t col, std::int32_t row, CellColor c) { return set(col, row, 0, c); }

  RenderPlan plan;
  std::vector<CellColor> table;
};

// Shades output pixel (x, y) into a pixel that starts as garbage.
template <typename Pixel>
Pixel shade(const RenderPlan& plan, A_long x, A_long y) {
  Pixel in;
  Pixel out;
  std::memset(&in, 0x3C, sizeof in);
  std::memset(&out, 0x5A, sizeof out);
  EXPECT_EQ(shade_pixel<Pixel>(const_cast<RenderPlan*>(&plan), x, y, &in, &out), PF_Err_NONE);
  return out;
}

template <typename Pixel>
void expect_pixel(const Pixel& got, const Pixel& want, const std::string& where) {
  EXPECT_EQ(got.alpha, want.alpha) << where;
  EXPECT_EQ(got.red, want.red) << where;
  EXPECT_EQ(got.green, want.green) << where;
  EXPECT_EQ(got.blue, want.blue) << where;
}

// ---------------------------------------------------------------------------
// Two-axis blends (Square, Diamond)

struct BlendCase {
  const char* name;
  GridGeometry geometry;
  double origin_x;
  double origin_y;
  A_long x;
  A_long y;
  std::uint32_t antialias;
  PF_Pixel16 want;  // 16-bit: quarters and halves come out exact
};

class TwoAxisBlend : public testing::TestWithParam<BlendCase> {};

// 4 x 4 pixel squares (8 x 8 pixel diamonds) coloured red (0, 0), blue (1, 0),
// green (0, 1), black (1, 1).
TEST_P(TwoAxisBlend, EdgePixels) {
  const BlendCase& c = GetParam();
  const double side = c.geometry == GridGeometry::Square ? 4 : 8;
  RenderPlan p = plain_plan(c.geometry, side, side, c.origin_x, c.origin_y);
  p.antialias = c.antialias;
  Tiles t(p, -1, -1, 4, 4);
  t.set(0, 0, kRed).set(1, 0, kBlue).set(0, 1, kGreen).set(1, 1, kBlack);
  expect_pixel(shade<PF_Pixel16>(t.plan, c.x, c.y), c.want, c.name);
}

constexpr A_u_short kFull = 32768;
constexpr A_u_short kHalf = 16384;
constexpr A_u_short kQuarter = 8192;

INSTANTIATE_TEST_SUITE_P(
    Cases, TwoAxisBlend,
    testing::Values(
        // Origin (0.5, 0): pixel 4's centre lies on the edge between (0, 0) and
        // (1, 0), and 1.5 pixels from the row edge: half blue, half red.
        BlendCase{"SquareOnEdge", GridGeometry::Square, 0.5, 0, 4, 1, 1, {kFull, kHalf, 0, kHalf}},
        BlendCase{"SquareOnEdgeHard", GridGeometry::Square, 0.5, 0, 4, 1, 0, {kFull, 0, 0, kFull}},
        // Half a pixel from the edge and beyond: the tile alone.
        BlendCase{"SquareHalfPixelIn", GridGeometry::Square, 0, 0, 4, 1, 1, {kFull, 0, 0, kFull}},
        BlendCase{"SquareInside", GridGeometry::Square, 0.5, 0, 5, 1, 1, {kFull, 0, 0, kFull}},
        // A quarter pixel in: three quarters blue, a quarter red.
        BlendCase{"SquareQuarterIn", GridGeometry::Square, 0.25, 0, 4, 1, 1, {kFull, kQuarter, 0, 24576}},
        // On the corner of four tiles: a quarter of each.
        BlendCase{"SquareCorner", GridGeometry::Square, 0.5, 0.5, 4, 4, 1, {kFull, kQuarter, kQuarter, kQuarter}},
        // Diamonds, origin (0.5, 0.5): pixel (2, 6) has s = 1 exactly and
        // t = 0.5, so it sits on the edge between (1, 0) and (0, 0).
        BlendCase{"DiamondOnEdge", GridGeometry::Diamond, 0.5, 0.5, 2, 6, 1, {kFull, kHalf, 0, kHalf}},
        BlendCase{"DiamondOnEdgeHard", GridGeometry::Diamond, 0.5, 0.5, 2, 6, 0, {kFull, 0, 0, kFull}},
        // Pixel (0, 4): s = t = 0.5, the middle of (0, 0).
        BlendCase{"DiamondMiddle", GridGeometry::Diamond, 0.5, 0.5, 0, 4, 1, {kFull, kFull, 0, 0}},
        // Pixel (4, 4): s = 1, t = 0, the corner of (1, 0), (0, 0), (1, -1), (0, -1).
        // Two of those are empty: a quarter red and a quarter blue make half
        // alpha, straight colour (0.5, 0, 0.5).
        BlendCase{"DiamondCorner", GridGeometry::Diamond, 0.5, 0.5, 4, 4, 1, {kHalf, kHalf, 0, kHalf}}),
    [](const testing::TestParamInfo<BlendCase>& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------------------
// One-neighbour blends (Triangle, Hex)

TEST(Shading, TriangleEdgeIsHalfOwnHalfAcross) {
  // 8-pixel triangles placed so that pixel (5, 3) has axis coordinates exactly
  // (0.5, 0.5): on the diagonal of rhombus (0, 0), inside its upper half.
  const GridPoint g = grid_point_at_axis(0.5, 0.5);
  RenderPlan p = plain_plan(GridGeometry::Triangle, 8, 8, 5.5 - 8 * g.u, 3.5 - 8 * g.v);
  const GridPoint at = grid_coords(p, 5.5, 3.5);
  ASSERT_EQ(at.u, g.u);
  ASSERT_EQ(at.v, g.v);
  Tiles t(p, -1, -1, 3, 3);
  t.set(0, 0, 0, kRed).set(0, 0, 1, kBlue);

  t.plan.antialias = 1;
  expect_pixel(shade<PF_Pixel16>(t.plan, 5, 3), {kFull, kHalf, 0, kHalf}, "on the diagonal");
  // Pixel (2, 1) lies in the lower half, over 1.4 pixels from every edge.
  expect_pixel(shade<PF_Pixel16>(t.plan, 2, 1), {kFull, kFull, 0, 0}, "inside the lower half");
  t.plan.antialias = 0;
  expect_pixel(shade<PF_Pixel16>(t.plan, 5, 3), {kFull, 0, 0, kFull}, "hard edge");
}

TEST(Shading, HexEdgeBlendsByDistance) {
  // 8-pixel hexagons, origin (-0.5, -0.5): pixel (3, 1) has grid (0.5, 0.25),
  // on the edge between (0, 0) and (1, 0); with origin x -0.25 it lies a
  // quarter pixel inside (0, 0).
  RenderPlan p = plain_plan(GridGeometry::Hex, 8, 8, -0.5, -0.5);
  p.antialias = 1;
  Tiles t(p, -1, -1, 3, 3);
  t.set(0, 0, kRed).set(1, 0, kBlue);
  expect_pixel(shade<PF_Pixel16>(t.plan, 3, 1), {kFull, kHalf, 0, kHalf}, "on the edge");
  t.plan.origin_x = -0.25;
  expect_pixel(shade<PF_Pixel16>(t.plan, 3, 1), {kFull, 24576, 0, kQuarter}, "a quarter pixel in");
  // The node of (0, 0) is 4 pixels from every edge.
  t.plan.origin_x = -0.5;
  expect_pixel(shade<PF_Pixel16>(t.plan, -1, -1), {kFull, kFull, 0, 0}, "at the node");
  // Exactly half a pixel in: the tile alone.
  t.plan.origin_x = 0;
  expect_pixel(shade<PF_Pixel16>(t.plan, 3, 1), {kFull, kFull, 0, 0}, "half a pixel in");
}

TEST(Shading, WindowBorderNeverFadesAndOutsideTilesAreTransparent) {
  // Only tile (1, 1) is in the window. Its edge and corner pixels would blend
  // with tiles outside it, which read as (1, 1) itself.
  RenderPlan sq = plain_plan(GridGeometry::Square, 4, 4, 0.5, 0.5);
  sq.antialias = 1;
  Tiles s(sq, 1, 1, 1, 1);
  s.set(1, 1, kBlue);
  expect_pixel(shade<PF_Pixel8>(s.plan, 4, 5), {255, 0, 0, 255}, "square edge at the window border");
  expect_pixel(shade<PF_Pixel8>(s.plan, 4, 4), {255, 0, 0, 255}, "square corner at the window border");
  // Pixel (1, 5) is in tile (0, 1), outside the window.
  expect_pixel(shade<PF_Pixel8>(s.plan, 1, 5), {0, 0, 0, 0}, "own tile outside");
  expect_pixel(shade<PF_Pixel8>(s.plan, 100, -50), {0, 0, 0, 0}, "far outside");

  RenderPlan hx = plain_plan(GridGeometry::Hex, 8, 8, -0.5, -0.5);
  hx.antialias = 1;
  Tiles h(hx, 0, 0, 1, 1);
  h.set(0, 0, kRed);
  expect_pixel(shade<PF_Pixel8>(h.plan, 3, 1), {255, 255, 0, 0}, "hex edge at the window border");
  expect_pixel(shade<PF_Pixel8>(h.plan, 11, 1), {0, 0, 0, 0}, "hex tile outside");

  // A 2 x 2 window from (0, 0): tiles one column right of it or one row below
  // it are outside, and so are neighbours there.
  // Origin (0.75, -0.25): pixel (6, 7) lies a quarter pixel above the bottom
  // edge of tile (1, 1), pixel (8, 5) a quarter pixel left of its right edge.
  RenderPlan edge = plain_plan(GridGeometry::Square, 4, 4, 0.75, -0.25);
  edge.antialias = 1;
  Tiles e(edge, 0, 0, 2, 2);
  e.set(0, 0, kRed).set(1, 0, kGreen).set(0, 1, kBlue).set(1, 1, kBlack);
  expect_pixel(shade<PF_Pixel8>(e.plan, 9, 2), {0, 0, 0, 0}, "column after the window");
  expect_pixel(shade<PF_Pixel8>(e.plan, 2, 9), {0, 0, 0, 0}, "row below the window");
  expect_pixel(shade<PF_Pixel8>(e.plan, 6, 9), {0, 0, 0, 0}, "row below, last column");
  expect_pixel(shade<PF_Pixel8>(e.plan, 6, 7), {255, 0, 0, 0}, "bottom edge of the last tile");
  expect_pixel(shade<PF_Pixel8>(e.plan, 8, 5), {255, 0, 0, 0}, "right edge of the last tile");

  // A Triangle window of one lattice position holds both halves.
  RenderPlan tr = plain_plan(GridGeometry::Triangle, 8, 8);
  Tiles tt(tr, 0, 0, 1, 1);
  tt.set(0, 0, 1, kGreen);
  expect_pixel(shade<PF_Pixel8>(tt.plan, 6, 3), {255, 0, 255, 0}, "upper half");
  expect_pixel(shade<PF_Pixel8>(tt.plan, 2, 1), {0, 0, 0, 0}, "lower half, never set");
}

// ---------------------------------------------------------------------------
// Gaps

struct GapCase {
  const char* name;
  double origin;   // both coordinates
  A_long x;
  A_long y;
  double half_gap;
  std::uint32_t antialias;
  PF_Pixel16 want;
};

class Gap : public testing::TestWithParam<GapCase> {};

// 8-pixel squares, one tile of straight colour (1, 0.5, 0.25), opaque. With
// origin 0 pixel x has its centre x + 0.5 pixels from the left edge; with
// origin 0.5 exactly x pixels.
TEST_P(Gap, CutsByDistanceToTheNearestEdge) {
  const GapCase& c = GetParam();
  RenderPlan p = plain_plan(GridGeometry::Square, 8, 8, c.origin, c.origin);
  p.antialias = c.antialias;
  p.half_gap = c.half_gap;
  Tiles t(p, 0, 0, 1, 1);
  t.set(0, 0, {1, 0.5f, 0.25f, 1});
  expect_pixel(shade<PF_Pixel16>(t.plan, c.x, c.y), c.want, c.name);
}

constexpr PF_Pixel16 kTile{kFull, kFull, kHalf, kQuarter};
constexpr PF_Pixel16 kClear{0, 0, 0, 0};

INSTANTIATE_TEST_SUITE_P(
    Cases, Gap,
    testing::Values(
        // Hard: a pixel exactly half_gap from an edge is cut.
        GapCase{"HardAtHalfGap", 0, 1, 3, 1.5, 0, kClear},
        GapCase{"HardBeyondHalfGap", 0, 1, 3, 1.25, 0, kTile},
        GapCase{"HardNearerEdgeIsTheRow", 0, 3, 1, 1.5, 0, kClear},
        GapCase{"NoGap", 0, 0, 0, 0, 0, kTile},
        GapCase{"NegativeGap", 0, 0, 0, -1, 0, kTile},
        // Soft, half_gap 2: 2.5 or more untouched, 2 keeps half its alpha with
        // the same straight colour, 1.5 or less transparent.
        GapCase{"Soft2_5", 0, 2, 3, 2, 1, kTile},
        GapCase{"Soft2_25", 0.25, 2, 3, 2, 1, {24576, kFull, kHalf, kQuarter}},
        GapCase{"Soft2", 0.5, 2, 3, 2, 1, {kHalf, kFull, kHalf, kQuarter}},
        GapCase{"Soft1_5", 0, 1, 3, 2, 1, kClear},
        GapCase{"Soft0_5", 0, 0, 3, 2, 1, kClear}),
    [](const testing::TestParamInfo<GapCase>& i) { return std::string(i.param.name); });

TEST(Shading, GapOnHexUsesTheEdgeDistance) {
  // Hex grid (0.25, 0) is 2 pixels from the edge with (1, 0): pixel (1, -1)
  // with origin (-0.5, -0.5).
  RenderPlan p = plain_plan(GridGeometry::Hex, 8, 8, -0.5, -0.5);
  p.half_gap = 2;
  Tiles t(p, -1, -1, 3, 3);
  t.set(0, 0, kRed);
  expect_pixel(shade<PF_Pixel8>(t.plan, 1, -1), {0, 0, 0, 0}, "hard, at half_gap");
  t.plan.half_gap = 1.9375;
  expect_pixel(shade<PF_Pixel8>(t.plan, 1, -1), {255, 255, 0, 0}, "hard, beyond half_gap");
  t.plan.antialias = 1;
  t.plan.half_gap = 1.75;  // g = 2.25 - 2 = 0.25: three quarters of the alpha stay
  expect_pixel(shade<PF_Pixel16>(t.plan, 1, -1), {24576, kFull, 0, 0}, "soft");
}

// ---------------------------------------------------------------------------
// Straight colour and encoding

TEST(Shading, NearlyTransparentCellsComeOutEmpty) {
  RenderPlan p = plain_plan(GridGeometry::Square, 4, 4);
  Tiles t(p, 0, 0, 3, 1);
  const float tiny = 0x1p-40f;  // below 1e-12
  const float small = 0x1p-38f;  // above
  t.set(0, 0, {tiny, 0, 0, tiny}).set(1, 0, {small, 0, small / 2, small}).set(2, 0, {0.5f, 0, 0, -0.5f});
  const PF_PixelFloat a = shade<PF_PixelFloat>(t.plan, 1, 1);
  EXPECT_TRUE(a.alpha == 0 && a.red == 0 && a.green == 0 && a.blue == 0);
  const PF_PixelFloat b = shade<PF_PixelFloat>(t.plan, 5, 1);
  EXPECT_EQ(b.alpha, small);
  EXPECT_EQ(b.red, 1.0f);
  EXPECT_EQ(b.green, 0.0f);
  EXPECT_EQ(b.blue, 0.5f);
  const PF_PixelFloat c = shade<PF_PixelFloat>(t.plan, 9, 1);
  EXPECT_TRUE(c.alpha == 0 && c.red == 0 && c.green == 0 && c.blue == 0) << "negative alpha";
}

TEST(Shading, EncodesEachDepth) {
  RenderPlan p = plain_plan(GridGeometry::Square, 1, 1);
  Tiles t(p, 0, 0, 4, 1);
  // Premultiplied colours; straight: (0.5, 1, 1.5) at alpha 1, (0.5, 1, 0) at
  // alpha 0.5, (-0.25, 3, 0) at alpha 1; cell 3 is empty.
  t.set(0, 0, {0.5f, 1, 1.5f, 1}).set(1, 0, {0.25f, 0.5f, 0, 0.5f});
  t.set(2, 0, {-0.25f, 3, 0, 1});

  expect_pixel(shade<PF_Pixel8>(t.plan, 0, 0), {255, 128, 255, 255}, "8-bit");
  expect_pixel(shade<PF_Pixel8>(t.plan, 1, 0), {128, 128, 255, 0}, "8-bit half alpha");
  expect_pixel(shade<PF_Pixel8>(t.plan, 2, 0), {255, 0, 255, 0}, "8-bit below 0 and above 1");
  expect_pixel(shade<PF_Pixel16>(t.plan, 0, 0), {32768, 16384, 32768, 32768}, "16-bit");
  expect_pixel(shade<PF_Pixel16>(t.plan, 1, 0), {16384, 16384, 32768, 0}, "16-bit half alpha");
  expect_pixel(shade<PF_Pixel16>(t.plan, 2, 0), {32768, 0, 32768, 0}, "16-bit below 0 and above 1");
  expect_pixel(shade<PF_PixelFloat>(t.plan, 0, 0), {1, 0.5f, 1, 1.5f}, "float");
  expect_pixel(shade<PF_PixelFloat>(t.plan, 2, 0), {1, -0.25f, 3, 0}, "float unclamped");
  expect_pixel(shade<PF_PixelFloat>(t.plan, 3, 0), {0, 0, 0, 0}, "empty cell");
}

// The 8-bit and 16-bit finishes work on two channels at a time; every
// colour must come out as the channel rule, one channel after the other,
// makes it: straight colour (nothing below alpha 1e-12 or NaN), then
// clamp01(v) x full scale + 0.5 truncated. Below 0 the 8-bit one leaves the
// clamp to its saturating packs, the 16-bit one clamps; NaN, infinities and
// huge values go through both.
template <typename Pixel>
void expect_channel_rule(double full_scale) {
  using Channel = decltype(Pixel{}.alpha);
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float huge = std::numeric_limits<float>::max();
  // 0.5 / full scale and 1.5 / full scale straddle a rounding boundary of
  // the encoding.
  const auto scale = static_cast<float>(full_scale);
  const float edge_lo = std::nextafter(0.5f / scale, 0.0f);
  const float edge_hi = std::nextafter(1.5f / scale, 1.0f);
  const std::vector<CellColor> colours = {
      {0.25f, 0.5f, 0.75f, 1.0f},        {0.1f, 0.2f, 0.3f, 0.4f},       {-0.0f, 0.0f, -0.5f, 0.5f},
      {2.0f, -1.0f, 0.5f, 0.5f},         {nan, 0.5f, inf, 1.0f},         {-inf, nan, 0.25f, 0.75f},
      {0.5f, 0.5f, 0.5f, nan},           {0.5f, 0.5f, 0.5f, -0.25f},     {0x1p-41f, 0, 0, 0x1p-41f},
      {0x1p-38f, 0x1p-39f, 0, 0x1p-38f}, {edge_lo, edge_hi, 1.0f, 1.0f}, {3.0f, 2.0f, 1.0f, 2.0f},
      {0.5f, 0.5f, 0.5f, inf},           {-huge, huge, -0x1p-30f, 1.0f}, {-edge_lo, -edge_hi, -1e9f, 0.5f},
  };
  RenderPlan p = plain_plan(GridGeometry::Square, 1, 1);
  Tiles t(p, 0, 0, static_cast<std::int32_t>(colours.size()), 1);
  for (std::size_t k = 0; k < colours.size(); ++k) t.set(static_cast<std::int32_t>(k), 0, colours[k]);
  const auto channel = [full_scale](double v) {
    const double c = v < 0.0 ? 0.0 : (v < 1.0 ? v : 1.0);
    return static_cast<Channel>(c * full_scale + 0.5);
  };
  // finish_cells, on the whole list (whose opaque colours alternate with
  // others, so that it divides every colour) and on one colour at a time
  // (which it tests for alpha 1), finishes as the rule does too.
  std::vector<Pixel> together(colours.size());
  finish_cells(colours.data(), colours.size(), together.data());
  for (std::size_t k = 0; k < colours.size(); ++k) {
    const CellColor& c = colours[k];
    double a = c.a, r = c.r, g = c.g, b = c.b;
    Pixel want{0, 0, 0, 0};
    if (a > 1e-12) {
      if (a != 1.0) r /= a, g /= a, b /= a;
      want = {channel(a), channel(r), channel(g), channel(b)};
    }
    const std::string name = "colour " + std::to_string(k);
    expect_pixel(shade<Pixel>(t.plan, static_cast<A_long>(k), 0), want, name);
    Pixel alone{};
    finish_cells(&c, 1, &alone);
    expect_pixel(alone, want, name + " finished alone");
    expect_pixel(together[k], want, name + " finished with the others");
  }
}

TEST(Shading, EightBitFinishIsTheChannelRule) { expect_channel_rule<PF_Pixel8>(255.0); }

TEST(Shading, SixteenBitFinishIsTheChannelRule) { expect_channel_rule<PF_Pixel16>(PF_MAX_CHAN16); }

TEST(Shading, NullPlanLeavesThePixelAlone) {
  PF_Pixel8 in{1, 2, 3, 4};
  PF_Pixel8 out{9, 8, 7, 6};
  EXPECT_EQ(shade_pixel8(nullptr, 0, 0, &in, &out), PF_Err_NONE);
  expect_pixel(out, {9, 8, 7, 6}, "untouched");
}

TEST(Shading, TheThreeCallbacksShadeAlike) {
  RenderPlan p = plain_plan(GridGeometry::Square, 2, 2);
  Tiles t(p, 0, 0, 1, 1);
  t.set(0, 0, {0.25f, 0.5f, 0, 0.5f});
  PF_Pixel8 i8{}, o8{};
  PF_Pixel16 i16{}, o16{};
  PF_PixelFloat iff{}, off{};
  EXPECT_EQ(shade_pixel8(&t.plan, 1, 1, &i8, &o8), PF_Err_NONE);
  EXPECT_EQ(shade_pixel16(&t.plan, 1, 1, &i16, &o16), PF_Err_NONE);
  EXPECT_EQ(shade_pixel_float(&t.plan, 1, 1, &iff, &off), PF_Err_NONE);
  expect_pixel(o8, {128, 128, 255, 0}, "8");
  expect_pixel(o16, {16384, 16384, 32768, 0}, "16");
  expect_pixel(off, {0.5f, 0.5f, 1, 0}, "float");
}

// ---------------------------------------------------------------------------
// Pass-through

TEST(PassThrough, EightBitValuesSurviveExactly) {
  TestWorld<PF_Pixel8> src(16, 17);
  for (int v = 0; v < 256; ++v) {
    src.at(v % 16, v / 16) = {255, static_cast<A_u_char>(v), static_cast<A_u_char>(255 - v), static_cast<A_u_char>(v / 2)};
  }
  for (int x = 0; x < 16; ++x) {
    src.at(x, 16) = {static_cast<A_u_char>(x * 17), 200, 100, 7};  // alphas 0, 17, ..., 255
  }
  RenderPlan p = plain_plan(GridGeometry::Hex, 3, 3);
  set_source(p, &src.world);
  for (int y = 0; y < 17; ++y) {
    for (int x = 0; x < 16; ++x) {
      const PF_Pixel8 s = src.at(x, y);
      const PF_Pixel8 want = s.alpha == 0 ? PF_Pixel8{0, 0, 0, 0} : s;
      expect_pixel(shade<PF_Pixel8>(p, x, y), want, "pixel " + std::to_string(x) + "," + std::to_string(y));
    }
  }
}

TEST(PassThrough, SixteenBitFullScaleIs32768) {
  TestWorld<PF_Pixel16> src(64, 2);
  // Row 0: values 0 .. 32768 spread over the channels; row 1: above full scale.
  for (int x = 0; x < 64; ++x) {
    const auto v = static_cast<A_u_short>(x * 520);
    src.at(x, 0) = {32768, v, static_cast<A_u_short>(32768 - v), static_cast<A_u_short>(x)};
    src.at(x, 1) = {static_cast<A_u_short>(32769 + x * 500), static_cast<A_u_short>(65535 - x), 32768,
                    static_cast<A_u_short>(x == 0 ? 0 : 40000)};
  }
  RenderPlan p = plain_plan(GridGeometry::Square, 5, 5);
  set_source(p, &src.world);
  for (int x = 0; x < 64; ++x) {
    expect_pixel(shade<PF_Pixel16>(p, x, 0), src.at(x, 0), "row 0, x " + std::to_string(x));
    const PF_Pixel16 want{32768, 32768, 32768, static_cast<A_u_short>(x == 0 ? 0 : 32768)};
    expect_pixel(shade<PF_Pixel16>(p, x, 1), want, "row 1, x " + std::to_string(x));
  }
}

TEST(PassThrough, FloatIsBitForBitExceptNonPositiveAlpha) {
  TestWorld<PF_PixelFloat> src(3, 2);
  src.at(0, 0) = {1, 1.5f, -0.25f, 1e-30f};
  src.at(1, 0) = {0.3f, 0.1f, 3.4e38f, -7};
  src.at(2, 0) = {1e-30f, 0.7f, 0.2f, 0.9f};
  src.at(0, 1) = {0, 1, 1, 1};
  src.at(1, 1) = {-0.5f, 1, 1, 1};
  src.at(2, 1) = {-0.0f, 1, 1, 1};
  RenderPlan p = plain_plan(GridGeometry::Triangle, 2, 2);
  set_source(p, &src.world);
  for (int x = 0; x < 3; ++x) {
    const PF_PixelFloat got = shade<PF_PixelFloat>(p, x, 0);
    EXPECT_EQ(std::memcmp(&got, &src.at(x, 0), sizeof got), 0) << "x " << x;
    expect_pixel(shade<PF_PixelFloat>(p, x, 1), {0, 0, 0, 0}, "alpha <= 0, x " + std::to_string(x));
  }
}

TEST(PassThrough, OutsideTheSourceIsTransparent) {
  TestWorld<PF_Pixel8> src(3, 3);
  src.fill({255, 10, 20, 30});
  RenderPlan p = plain_plan(GridGeometry::Diamond, 5, 5);
  set_source(p, &src.world, -2, 4);  // source pixel (0, 0) at output (-2, 4)
  p.src_width = 2;                   // and only two of its columns readable
  expect_pixel(shade<PF_Pixel8>(p, -2, 4), {255, 10, 20, 30}, "first source pixel");
  expect_pixel(shade<PF_Pixel8>(p, -1, 6), {255, 10, 20, 30}, "last readable pixel");
  expect_pixel(shade<PF_Pixel8>(p, 0, 4), {0, 0, 0, 0}, "beyond src_width");
  expect_pixel(shade<PF_Pixel8>(p, -3, 4), {0, 0, 0, 0}, "left of the source");
  expect_pixel(shade<PF_Pixel8>(p, -2, 3), {0, 0, 0, 0}, "above");
  expect_pixel(shade<PF_Pixel8>(p, -2, 7), {0, 0, 0, 0}, "below");
  set_source(p, nullptr);
  expect_pixel(shade<PF_Pixel8>(p, -2, 4), {0, 0, 0, 0}, "no source world");
}

}  // namespace
}  // namespace ostrel
