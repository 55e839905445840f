// The cell pass and the prepared shading pass skip the tile query for pixels
// that the tile's forms prove to lie inside one tile, away from every edge.
// These cases aim at where such a proof could go wrong: edges through pixel
// centres, lattices turned a hair off a right angle, cells stretched a
// hundredfold, tiny and huge cells, gaps wider than half a cell, outputs that
// start inside a tile and downsampled renders. Each pass must give exactly
// what the plain per-pixel path gives.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "engine/cell_table.h"
#include "engine/pixel_traits.h"
#include "engine/shading.h"
#include "engine_test_support.h"

namespace ostrel {
namespace {

using test::TestWorld;

struct RunCase {
  const char* name;
  GridGeometry geometry;
  double cell;
  double scale_u;
  double scale_v;
  double rotation;  // degrees
  double nudge;     // radians added to the rotation after the plan is built (0: none)
  double centre_x;  // layer pixels
  double centre_y;
  GridAnchor anchor;
  bool antialias;
  double gap;                // pixels
  std::uint32_t downsample;  // 1/downsample in both directions
  std::int32_t width = 61;
  std::int32_t height = 47;
};

constexpr GridAnchor kVertex = GridAnchor::Vertex;
constexpr GridAnchor kFace = GridAnchor::Face;
constexpr GridGeometry kSquare = GridGeometry::Square;
constexpr GridGeometry kDiamond = GridGeometry::Diamond;
constexpr GridGeometry kTriangle = GridGeometry::Triangle;
constexpr GridGeometry kHex = GridGeometry::Hex;
constexpr double kHair = 1e-6 * 3.14159265358979323846 / 180.0;  // 1e-6 degree

constexpr RunCase kCases[] = {
    // Integer cells on whole or half pixels at the right angles: the edges of
    // the tiles run through rows and columns of pixel centres.
    {"Square90WholeCentre", kSquare, 4, 100, 100, 90, 0, 20, 16, kVertex, true, 0, 1},
    {"Square180HalfCentre", kSquare, 6, 100, 100, 180, 0, 20.5, 16.5, kVertex, false, 0, 1},
    {"Square270FaceHard", kSquare, 5, 100, 100, 270, 0, 20, 16.5, kFace, false, 0, 1},
    {"Diamond90", kDiamond, 8, 100, 100, 90, 0, 30.5, 20, kVertex, true, 0, 1},
    {"Triangle180", kTriangle, 6, 100, 100, 180, 0, 30, 20, kVertex, false, 0, 1},
    {"Hex270", kHex, 6, 100, 100, 270, 0, 30.5, 20.5, kFace, true, 0, 1},
    {"Diamond0Edges", kDiamond, 4, 100, 100, 0, 0, 10, 10, kVertex, false, 0, 1},
    {"Triangle0Edges", kTriangle, 8, 100, 100, 0, 0, 10.5, 10.5, kVertex, false, 0, 1},
    // The same on cells whose rows the run walker takes, not the gather: a
    // pixel centre on an edge that the query leaves in the tile the row
    // walks out of, or puts in the next.
    {"Diamond0EdgesWalked", kDiamond, 12, 100, 100, 0, 0, 20, 16, kVertex, false, 0, 1},
    {"Diamond0EdgesWalkedHalf", kDiamond, 13, 100, 100, 0, 0, 20.5, 16.5, kVertex, false, 0, 1},
    {"Triangle0EdgesWalked", kTriangle, 16, 100, 100, 0, 0, 20, 16, kVertex, false, 0, 1},
    // A hair off the right angles.
    {"SquareHairPast0", kSquare, 4, 100, 100, 0, kHair, 20, 16, kVertex, true, 0, 1},
    {"SquareHairShortOf90", kSquare, 5, 100, 100, 90, -kHair, 20.5, 16, kVertex, false, 0, 1},
    {"DiamondHairPast180", kDiamond, 6, 100, 100, 180, kHair, 20, 16, kVertex, true, 1, 1},
    {"TriangleHairShortOf270", kTriangle, 6, 100, 100, 270, -kHair, 20.5, 16.5, kVertex, true, 0, 1},
    {"HexHairPast90", kHex, 7, 100, 100, 90, kHair, 20, 16, kFace, false, 0, 1},
    {"HexHairShortOf0", kHex, 4, 100, 100, 0, -kHair, 20, 16, kVertex, true, 0, 1},
    // Stretched cells, 10 % against 1000 %.
    {"SquareStretched", kSquare, 4, 10, 1000, 15, 0, 20, 16, kVertex, true, 0, 1},
    {"DiamondStretched", kDiamond, 20, 1000, 10, 33, 0, 20, 16, kVertex, true, 0.5, 1},
    {"TriangleStretched", kTriangle, 6, 10, 1000, -20, 0, 20, 16, kVertex, false, 0, 1},
    {"HexStretched", kHex, 20, 1000, 10, 71, 0, 20, 16, kFace, true, 0, 1},
    // The smallest and the largest cells.
    {"SquareCell2", kSquare, 2, 100, 100, 37, 0, 20, 16, kVertex, true, 0, 1},
    {"TriangleCell2", kTriangle, 2, 100, 100, 0, 0, 20, 16, kVertex, true, 0, 1},
    {"HexCell2", kHex, 2, 100, 100, 11, 0, 20.5, 16, kFace, false, 0, 1},
    {"DiamondCell8000", kDiamond, 8000, 100, 100, 12, 0, 20, 16, kVertex, true, 0, 1},
    {"HexCell8000", kHex, 8000, 100, 100, 0, 0, 30, 20, kVertex, true, 2, 1},
    // Gaps wider than half a cell, soft and hard.
    {"SquareWideGap", kSquare, 8, 100, 100, 25, 0, 20, 16, kVertex, true, 5, 1},
    {"DiamondWideGapHard", kDiamond, 10, 100, 100, 0, 0, 20, 16, kVertex, false, 6, 1},
    {"TriangleWideGap", kTriangle, 12, 100, 100, -50, 0, 20, 16, kVertex, true, 5, 1},
    {"HexWideGap", kHex, 12, 100, 100, 30, 0, 20, 16, kFace, true, 9, 1},
    {"HexWideGapHard", kHex, 9, 100, 100, 0, 0, 20, 16, kFace, false, 5, 1},
    // The output starting inside a tile: the lattice centred far off.
    {"SquareCentreOutside", kSquare, 30, 100, 100, 8, 0, -1234.25, 987.5, kVertex, true, 0, 1},
    {"HexCentreFarOff", kHex, 25, 100, 100, -13, 0, 51234.5, -40321.25, kFace, true, 1, 1},
    {"TriangleCentreOutside", kTriangle, 40, 100, 100, 0, 0, -17.5, -9, kVertex, true, 0, 1},
    // Unrotated Square, where a pixel's tile splits into its column's and its
    // row's: edges through pixel centres, soft, hard and wide gaps,
    // stretched and downsampled cells.
    {"SquareUnrotatedEdgesOnCentres", kSquare, 4, 100, 100, 0, 0, 20.5, 16.5, kVertex, true, 0, 1},
    {"SquareUnrotatedSoftGap", kSquare, 7, 100, 100, 0, 0, 20.3, 16.7, kFace, true, 2, 1},
    {"SquareUnrotatedHardGap", kSquare, 7, 130, 70, 0, 0, 20.25, 16, kVertex, false, 3, 1},
    {"SquareUnrotatedWideGap", kSquare, 6, 100, 100, 0, 0, 20, 16.5, kVertex, true, 4, 1},
    {"SquareUnrotatedCell2", kSquare, 2, 100, 100, 0, 0, 20.5, 16, kVertex, true, 0, 1},
    {"SquareUnrotatedThird", kSquare, 10, 100, 100, 0, 0, 31, 16, kVertex, true, 1, 3},
    // Downsampled by 3: cells and centre in thirds of a pixel.
    {"SquareThird", kSquare, 9, 100, 100, 90, 0, 30, 15, kVertex, true, 0, 3},
    {"DiamondThird", kDiamond, 10, 100, 100, 0, 0, 31, 16, kVertex, true, 1, 3},
    {"TriangleThird", kTriangle, 12, 100, 100, 60, 0, 32, 17, kVertex, false, 0, 3},
    {"HexThird", kHex, 9, 100, 100, 0, 0, 33, 18, kFace, true, 0, 3},
};

RenderPlan plan_for(const RunCase& c) {
  PlanInputs in{};
  in.geometry = static_cast<std::int32_t>(c.geometry);
  in.center_x = static_cast<PF_Fixed>(std::lround(c.centre_x * 65536));
  in.center_y = static_cast<PF_Fixed>(std::lround(c.centre_y * 65536));
  in.anchor = static_cast<std::int32_t>(c.anchor);
  in.rotation = static_cast<PF_Fixed>(std::lround(c.rotation * 65536));
  in.cell_size = c.cell;
  in.scale_u = c.scale_u;
  in.scale_v = c.scale_v;
  in.sample = static_cast<std::int32_t>(SampleMode::Average);
  in.gap_width = c.gap;
  in.antialias = c.antialias ? 1 : 0;
  in.downsample_num = 1;
  in.downsample_den = c.downsample;
  RenderPlan p{};
  build_render_plan(in, p);
  if (c.nudge != 0.0) {
    const double a = std::atan2(p.sin_rot, p.cos_rot) + c.nudge;
    p.cos_rot = std::cos(a);
    p.sin_rot = std::sin(a);
  }
  return p;
}

class InteriorRuns : public testing::TestWithParam<RunCase> {
 protected:
  // The output over a source placed 2 pixels right and 1 down, 4 pixels
  // narrower than the output, so some rows end in empty samples; sample
  // positions may lie well beyond the output, as over a larger layer.
  void SetUp() override {
    const RunCase& c = GetParam();
    src_ = std::make_unique<TestWorld<PF_Pixel8>>(c.width - 4, c.height);
    test::fill_random(*src_, 4321);
    plan_ = plan_for(c);
    test::set_source(plan_, &src_->world, 2, 1);
    test::set_clamp(plan_, -300, -300, c.width + 300, c.height + 300);
    ASSERT_TRUE(plan_cell_window(plan_, c.width, c.height, table_, job_));
  }

  std::unique_ptr<TestWorld<PF_Pixel8>> src_;
  RenderPlan plan_{};
  CellTable table_;
  BandJob job_{};
};

// Every band's cells against a walk over every pixel of the scan rectangle
// that locates each pixel and sums it in scan order.
TEST_P(InteriorRuns, AverageBandsSumWhatAWalkOverEveryPixelSums) {
  for (std::int32_t a = 0; a < job_.job_count; ++a) sample_band<PF_Pixel8>(job_, a);

  std::vector<test::AverageSum> sums(table_.size());
  for (std::int32_t y = job_.scan_y0; y < job_.scan_y1; ++y) {
    for (std::int32_t x = job_.scan_x0; x < job_.scan_x1; ++x) {
      const GridPoint g = grid_coords(plan_, x + 0.5, y + 0.5);
      const CellAddress c = locate_cell(plan_, g.u, g.v);
      const std::int64_t i = static_cast<std::int64_t>(c.col) - plan_.col_offset;
      const std::int64_t d = static_cast<std::int64_t>(c.row) - plan_.row_offset;
      if (i < 0 || i >= plan_.cols || d < 0 || d >= plan_.rows) continue;
      const Sample s = source_sample<PF_Pixel8>(plan_, x, y);
      sums[static_cast<std::size_t>((d * plan_.cols + i) * plan_.subcells + c.sub)].add(s.a, s.r, s.g, s.b);
    }
  }
  for (std::size_t k = 0; k < sums.size(); ++k) {
    ASSERT_TRUE(test::same_bits(table_[k], sums[k].colour()))
        << "cell index " << k << ", " << sums[k].n << " samples";
  }
}

// Every pixel of the prepared pass against the plain per-pixel callback, over
// a table of cells of distinct colours so that a pixel given to a wrong tile,
// or copied where it should be blended or cut, shows.
template <typename Pixel>
void expect_prepared_equals_plain(RenderPlan p, std::int32_t width, std::int32_t height, bool wild = false,
                                  int* edge_squares = nullptr) {
  std::vector<CellColor> cells(static_cast<std::size_t>(p.cols) * static_cast<std::size_t>(p.rows) *
                               static_cast<std::size_t>(p.subcells));
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> any(0.0f, 1.0f);
  for (std::size_t k = 0; k < cells.size(); ++k) {
    const float a = k % 5 == 0 ? 0.5f : 1.0f;
    cells[k] = {any(rng) * a, any(rng) * a, any(rng) * a, a};
  }
  if (wild) {
    // Float layers can give colours that are negative, -0, beyond 1,
    // infinite or NaN; a product with a zero weight is then not +0.
    const float odd[] = {-0.0f, -0.25f, 2.5f, std::numeric_limits<float>::infinity(),
                         std::numeric_limits<float>::quiet_NaN()};
    for (std::size_t k = 0; k < cells.size(); k += 3) cells[k].g = odd[(k / 3) % 5];
    for (std::size_t k = 1; k < cells.size(); k += 7) cells[k].a = -0.0f;
  }
  p.cells = cells.data();
  ShadingPass<Pixel> pass;
  ASSERT_TRUE(pass.prepare(p, width, height));
  if (edge_squares != nullptr) {
    *edge_squares = 0;
    for (const std::uint8_t code : pass.rhombus_codes) {
      *edge_squares +=
          code >= rhombus_code::kFirstEdge && code < rhombus_code::kFirstEdge + rhombus_code::kEdgeCount;
    }
  }
  for (A_long y = 0; y < height; ++y) {
    for (A_long x = 0; x < width; ++x) {
      Pixel want;
      Pixel got;
      std::memset(&want, 0x5A, sizeof want);
      std::memset(&got, 0xA5, sizeof got);
      shade_pixel<Pixel>(&p, x, y, nullptr, &want);
      pass.callback()(pass.refcon(), x, y, nullptr, &got);
      ASSERT_TRUE(test::same_pixel(want, got))
          << "pixel (" << x << ", " << y << ")" << (wild ? ", wild colours" : "");
    }
  }
}

TEST_P(InteriorRuns, PreparedShadingDrawsWhatThePlainCallbackDraws) {
  const RunCase& c = GetParam();
  expect_prepared_equals_plain<PF_Pixel8>(plan_, c.width, c.height);
  expect_prepared_equals_plain<PF_Pixel16>(plan_, c.width, c.height);
  expect_prepared_equals_plain<PF_PixelFloat>(plan_, c.width, c.height);
  expect_prepared_equals_plain<PF_Pixel8>(plan_, c.width, c.height, true);
  expect_prepared_equals_plain<PF_PixelFloat>(plan_, c.width, c.height, true);
}

// The case's plan, clamped as in the fixture, with its cell window sized:
// false where the window is refused.
bool windowed_plan(const RunCase& c, RenderPlan& p) {
  p = plan_for(c);
  test::set_clamp(p, -300, -300, c.width + 300, c.height + 300);
  CellTable table;
  BandJob job{};
  return plan_cell_window(p, c.width, c.height, table, job);
}

// Unrotated Square outputs large enough that the pass draws its edge
// columns' and rows' pixels ahead into a table.
TEST(PreparedShadingSweep, UnrotatedSquareEdgeTablesDrawWhatThePlainCallbackDraws) {
  const RunCase cases[] = {
      {"EdgesOffCentres", kSquare, 20, 100, 100, 0, 0, 160.3, 120.7, kVertex, true, 0, 1, 320, 240},
      {"EdgesOnCentres", kSquare, 16, 100, 100, 0, 0, 160.5, 120.5, kVertex, true, 0, 1, 320, 240},
      {"SoftGap", kSquare, 24, 100, 100, 0, 0, 150.25, 110.75, kFace, true, 3, 1, 320, 240},
      {"HardGap", kSquare, 18, 100, 100, 0, 0, 150.4, 110, kVertex, false, 4, 1, 320, 240},
      {"Stretched", kSquare, 14, 250, 60, 0, 0, 161.1, 117.3, kVertex, true, 1, 1, 320, 240},
      {"Downsampled", kSquare, 30, 100, 100, 0, 0, 300.2, 200.9, kVertex, true, 2, 3, 320, 240},
  };
  for (const RunCase& c : cases) {
    SCOPED_TRACE(c.name);
    RenderPlan p;
    ASSERT_TRUE(windowed_plan(c, p));
    expect_prepared_equals_plain<PF_Pixel8>(p, c.width, c.height);
    expect_prepared_equals_plain<PF_Pixel16>(p, c.width, c.height);
    expect_prepared_equals_plain<PF_PixelFloat>(p, c.width, c.height);
    expect_prepared_equals_plain<PF_PixelFloat>(p, c.width, c.height, true);
  }
}

// Outputs well inside their cell window: the pass draws pixels near one edge
// of a tile from that edge's distance alone. Edges through pixel centres, a
// hair off the right angles, stretched and tiny cells, and lattices far off
// the origin.
TEST(PreparedShadingSweep, EdgeSquaresDrawWhatThePlainCallbackDraws) {
  const RunCase cases[] = {
      {"Diamond", kDiamond, 20, 100, 100, 0, 0, 100.3, 75.7, kVertex, true, 0, 1, 200, 150},
      {"DiamondEdgesOnCentres", kDiamond, 8, 100, 100, 90, 0, 100, 75, kVertex, true, 0, 1, 200, 150},
      {"Triangle", kTriangle, 20, 100, 100, 0, 0, 100.3, 75.7, kVertex, true, 0, 1, 200, 150},
      {"TriangleHairShortOf180", kTriangle, 12, 100, 100, 180, -kHair, 100.5, 75, kFace, true, 0, 1, 200,
       150},
      {"SquareRotated", kSquare, 20, 100, 100, 15, 0, 100.3, 75.7, kVertex, true, 0, 1, 200, 150},
      {"SquareHairPast90", kSquare, 10, 100, 100, 90, kHair, 100, 75.5, kVertex, true, 0, 1, 200, 150},
      {"SquareStretched", kSquare, 6, 1000, 10, 40, 0, 100, 75, kVertex, true, 0, 1, 200, 150},
      {"DiamondSmall", kDiamond, 3, 100, 100, 7, 0, 100.25, 75, kVertex, true, 0, 1, 200, 150},
      {"TriangleFarOff", kTriangle, 16, 100, 100, 21, 0, -40000.5, 30000.25, kVertex, true, 0, 3, 200, 150},
      {"TriangleStretched", kTriangle, 9, 400, 30, 10, 0, 100.5, 75, kVertex, true, 0, 1, 200, 150},
      {"TriangleSquashed", kTriangle, 9, 30, 400, -80, 0, 100, 75.5, kFace, true, 0, 1, 200, 150},
      {"TriangleLongCells", kTriangle, 40, 1000, 25, 3, 0, 100.25, 75, kVertex, true, 0, 1, 200, 150},
      {"TriangleTallCells", kTriangle, 40, 25, 1000, 93, 0, 100, 75.25, kVertex, true, 0, 1, 200, 150},
      {"Hex", kHex, 20, 100, 100, 0, 0, 100.3, 75.7, kVertex, true, 0, 1, 200, 150},
      {"HexEdgesOnCentres", kHex, 12, 100, 100, 90, 0, 100, 75, kFace, true, 0, 1, 200, 150},
      // Pixel centres halfway between two nodes of a row: the nodes tie.
      {"HexTiesOnCentres", kHex, 10, 100, 100, 0, 0, 100.5, 75, kFace, true, 0, 1, 200, 150},
      {"HexHairPast270", kHex, 10, 100, 100, 270, kHair, 100.5, 75.5, kVertex, true, 0, 1, 200, 150},
      {"HexStretched", kHex, 8, 300, 40, 63, 0, 100, 75, kFace, true, 0, 1, 200, 150},
      {"HexLongCells", kHex, 30, 1000, 12, 5, 0, 100.25, 75, kVertex, true, 0, 1, 200, 150},
      // Gaps, soft and hard: the square's edge cuts as well as blends.
      {"DiamondSoftGap", kDiamond, 20, 100, 100, 0, 0, 100.3, 75.7, kVertex, true, 3, 1, 200, 150},
      {"SquareRotatedHardGap", kSquare, 16, 100, 100, 15, 0, 100.5, 75, kVertex, false, 2.5, 1, 200, 150},
      {"TriangleSoftGap", kTriangle, 24, 100, 100, 0, 0, 100.3, 75.7, kVertex, true, 1.5, 1, 200, 150},
      {"HexSoftGap", kHex, 20, 100, 100, 0, 0, 100.3, 75.7, kVertex, true, 3, 1, 200, 150},
      {"HexHardGapOnCentres", kHex, 12, 100, 100, 90, 0, 100, 75, kFace, false, 2, 1, 200, 150},
  };
  for (const RunCase& c : cases) {
    SCOPED_TRACE(c.name);
    RenderPlan p;
    ASSERT_TRUE(windowed_plan(c, p));
    int edge_squares = 0;
    expect_prepared_equals_plain<PF_Pixel8>(p, c.width, c.height, false, &edge_squares);
    EXPECT_GT(edge_squares, 0);
    expect_prepared_equals_plain<PF_Pixel16>(p, c.width, c.height);
    expect_prepared_equals_plain<PF_PixelFloat>(p, c.width, c.height);
    // Colours that are not tame take the full tile query everywhere.
    expect_prepared_equals_plain<PF_PixelFloat>(p, c.width, c.height, true, &edge_squares);
    EXPECT_EQ(edge_squares, 0);
  }
}

// Random lattices of every kind: turned anywhere (right angles and a hair
// off them included), stretched, tiny to large cells, soft and hard gaps up
// to wider than a cell, downsampled, centred anywhere. The prepared pass
// must draw each pixel as the plain callback does.
TEST(PreparedShadingSweep, RandomLatticesDrawWhatThePlainCallbackDraws) {
  std::mt19937 rng(20261217);
  const auto uniform = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng); };
  const auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
  for (int n = 0; n < 1000; ++n) {
    RunCase c{};
    c.name = "random";
    c.geometry = static_cast<GridGeometry>(1 + pick(4));
    c.cell = std::exp(uniform(std::log(2.0), std::log(200.0)));
    c.scale_u = pick(3) == 0 ? std::exp(uniform(std::log(10.0), std::log(1000.0))) : 100.0;
    c.scale_v = pick(3) == 0 ? std::exp(uniform(std::log(10.0), std::log(1000.0))) : 100.0;
    c.rotation = pick(2) == 0 ? 90.0 * (pick(9) - 4) : uniform(-720.0, 720.0);
    c.nudge = pick(4) == 0 ? (pick(2) == 0 ? kHair : -kHair) : 0.0;
    c.centre_x = pick(2) == 0 ? pick(97) * 0.5 - 12.0 : uniform(-500.0, 500.0);
    c.centre_y = pick(2) == 0 ? pick(97) * 0.5 - 12.0 : uniform(-500.0, 500.0);
    c.anchor = pick(2) == 0 ? kVertex : kFace;
    c.antialias = pick(3) != 0;
    c.gap = pick(2) == 0 ? 0.0 : uniform(0.0, 1.5 * c.cell);
    c.downsample = pick(4) == 0 ? 3 : 1;
    c.width = 40;
    c.height = 33;
    RenderPlan p;
    if (!windowed_plan(c, p)) continue;
    SCOPED_TRACE(testing::Message() << "case " << n << ": geometry " << static_cast<int>(c.geometry)
                                    << ", cell " << c.cell << ", scale " << c.scale_u << " x " << c.scale_v
                                    << ", rotation " << c.rotation << " + " << c.nudge << ", centre "
                                    << c.centre_x << ", " << c.centre_y << ", gap " << c.gap
                                    << (c.antialias ? ", aa" : "") << ", 1/" << c.downsample);
    expect_prepared_equals_plain<PF_Pixel8>(p, c.width, c.height);
    expect_prepared_equals_plain<PF_PixelFloat>(p, c.width, c.height, pick(3) == 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Boundaries, InteriorRuns, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<RunCase>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace ostrel
