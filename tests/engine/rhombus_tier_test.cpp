// The prepared shading pass picks a tier per render (ShadingTier) and, within
// it, draws what its tables prove without running the tile query. Two kinds
// of fault hide from a plain comparison of pictures: a fast path that
// silently stops being taken draws the same pixels, only slower, and a
// rounding margin that is too small shows only on the rare pixel whose
// centre lies within a few units of 2^-32 of where a proof draws its line.
// The first tests pin each tier and its tables to a plan that must take
// them; the others put pixel centres on and next to tile edges, Hex ties
// and the tables' own square boundaries, and compare every pixel with the
// exact shader's.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iterator>
#include <ostream>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "engine/cell_table.h"
#include "engine/rounding_margins.h"
#include "engine/shading.h"
#include "engine/shading/rhombus_tables.h"
#include "engine_test_support.h"

namespace ostrel {
namespace {

constexpr GridGeometry kSquare = GridGeometry::Square;
constexpr GridGeometry kDiamond = GridGeometry::Diamond;
constexpr GridGeometry kTriangle = GridGeometry::Triangle;
constexpr GridGeometry kHex = GridGeometry::Hex;
constexpr GridGeometry kAllGeometries[] = {kSquare, kDiamond, kTriangle, kHex};
constexpr std::int32_t kDegree = 65536;  // a degree in 16.16
constexpr double kUnit = 0x1p-32;        // the fixed-point places' resolution, in axis units

// A lattice and the turn it is drawn at.
struct TurnedLattice {
  GridGeometry geometry;
  std::int32_t rotation;
};

// A plan built as the drivers build it, its rotation in 16.16 degrees.
struct PlanSpec {
  GridGeometry geometry;
  double cell;
  double scale_u;  // percent
  double scale_v;
  std::int32_t rotation;
  double centre_x;  // pixels
  double centre_y;
  GridAnchor anchor;
  bool antialias;
  double gap;  // pixels
};

RenderPlan plan_of(const PlanSpec& c) {
  PlanInputs in{};
  in.geometry = static_cast<std::int32_t>(c.geometry);
  in.center_x = static_cast<PF_Fixed>(std::lround(c.centre_x * 65536));
  in.center_y = static_cast<PF_Fixed>(std::lround(c.centre_y * 65536));
  in.anchor = static_cast<std::int32_t>(c.anchor);
  in.rotation = c.rotation;
  in.cell_size = c.cell;
  in.scale_u = c.scale_u;
  in.scale_v = c.scale_v;
  in.sample = static_cast<std::int32_t>(SampleMode::Average);
  in.gap_width = c.gap;
  in.antialias = c.antialias ? 1 : 0;
  in.downsample_num = 1;
  in.downsample_den = 1;
  RenderPlan p{};
  build_render_plan(in, p);
  return p;
}

// Sizes the plan's cell window for a width x height output, as the drivers
// do (every tile a pixel can reach lies well inside it).
bool with_window(RenderPlan& p, std::int32_t width, std::int32_t height) {
  test::set_clamp(p, -300, -300, width + 300, height + 300);
  CellTable table;
  BandJob job{};
  return plan_cell_window(p, width, height, table, job);
}

// Opaque cell colours, each its own; with `wild`, some colours out of 0..1
// (no longer tame, which turns the edge squares off).
std::vector<CellColor> cell_colours(const RenderPlan& p, bool wild = false) {
  std::vector<CellColor> cells(static_cast<std::size_t>(p.cols) * static_cast<std::size_t>(p.rows) *
                               static_cast<std::size_t>(p.subcells));
  std::mt19937 rng(static_cast<std::uint32_t>(cells.size()));
  std::uniform_real_distribution<float> any(0.05f, 1.0f);
  for (CellColor& c : cells) c = test::opaque(any(rng), any(rng), any(rng));
  if (wild) {
    for (std::size_t k = 0; k < cells.size(); k += 5) cells[k].g = -0.25f;
  }
  return cells;
}

// ---- Each tier, and the tables it draws from --------------------------------

enum class Window { Room, Tight };

struct TierCase {
  const char* name;
  GridGeometry geometry;
  double cell;
  double scale_v;  // percent; scale_u is 100
  std::int32_t rotation;
  bool antialias;
  double gap;
  Window window;
  bool tame;
  ShadingTier tier;
  // Separable: blending columns' and rows' pixels drawn ahead (fill_blend_pixels).
  bool drawn_ahead = false;
};

void PrintTo(const TierCase& c, std::ostream* os) { *os << c.name; }

constexpr ShadingTier kSeparable = ShadingTier::Separable;
constexpr ShadingTier kRhombus = ShadingTier::Rhombus;
constexpr ShadingTier kInWindow = ShadingTier::RhombusInWindow;

constexpr TierCase kTierCases[] = {
    {"SquareUnrotated", kSquare, 12, 100, 0, true, 0, Window::Room, true, kSeparable},
    {"SquareUnrotatedHardGap", kSquare, 10, 140, 0, false, 3, Window::Room, true, kSeparable},
    {"SquareUnrotatedDrawnAhead", kSquare, 24, 100, 0, true, 0, Window::Room, true, kSeparable, true},
    {"SquareUnrotatedSoftGap", kSquare, 24, 100, 0, true, 4, Window::Room, true, kSeparable},
    {"SquareTurned", kSquare, 16, 100, 30 * kDegree, true, 0, Window::Room, true, kInWindow},
    {"SquareQuarterTurn", kSquare, 16, 100, 90 * kDegree, true, 0, Window::Room, true, kInWindow},
    {"Diamond", kDiamond, 16, 100, 0, true, 0, Window::Room, true, kInWindow},
    {"Triangle", kTriangle, 16, 100, -20 * kDegree, true, 0, Window::Room, true, kInWindow},
    {"Hex", kHex, 16, 100, 15 * kDegree, true, 0, Window::Room, true, kInWindow},
    {"SquareTurnedHardGap", kSquare, 16, 100, 30 * kDegree, false, 4, Window::Room, true, kInWindow},
    {"DiamondHardGap", kDiamond, 16, 100, 0, false, 4, Window::Room, true, kInWindow},
    {"TriangleHardGap", kTriangle, 20, 100, -20 * kDegree, false, 4, Window::Room, true, kInWindow},
    {"HexHardGap", kHex, 16, 100, 15 * kDegree, false, 4, Window::Room, true, kInWindow},
    {"SquareTurnedSoftGap", kSquare, 24, 100, 30 * kDegree, true, 4, Window::Room, true, kInWindow},
    {"DiamondSoftGap", kDiamond, 24, 100, 0, true, 4, Window::Room, true, kInWindow},
    {"TriangleSoftGap", kTriangle, 32, 100, -20 * kDegree, true, 4, Window::Room, true, kInWindow},
    {"HexSoftGap", kHex, 24, 100, 15 * kDegree, true, 4, Window::Room, true, kInWindow},
    {"SquareTurnedTightWindow", kSquare, 16, 100, 30 * kDegree, true, 0, Window::Tight, true, kRhombus},
    {"DiamondTightWindow", kDiamond, 16, 100, 0, true, 0, Window::Tight, true, kRhombus},
    {"TriangleTightWindow", kTriangle, 16, 100, -20 * kDegree, true, 0, Window::Tight, true, kRhombus},
    {"HexTightWindow", kHex, 16, 100, 15 * kDegree, true, 0, Window::Tight, true, kRhombus},
    {"HexTightWindowHardGap", kHex, 16, 100, 15 * kDegree, false, 4, Window::Tight, true, kRhombus},
    {"TriangleWildColours", kTriangle, 16, 100, -20 * kDegree, true, 0, Window::Room, false, kInWindow},
    {"DiamondStretched", kDiamond, 16, 300, 40 * kDegree, true, 0, Window::Room, true, kInWindow},
};

class ShadingTiers : public testing::TestWithParam<TierCase> {
 protected:
  static constexpr std::int32_t kWidth = 160;
  static constexpr std::int32_t kHeight = 120;
};

// Whether the pass's tables prove pixel (x, y) flat: both its column's and
// its row's key (unrotated Square), or the code of the square of the rhombus
// tables that its fixed-point place falls in.
template <typename Pixel>
bool proven_flat(const ShadingPass<Pixel>& pass, std::int32_t x, std::int32_t y) {
  if (pass.tier == ShadingTier::Separable) {
    return pass.column_keys[static_cast<std::size_t>(x)] >= 0 &&
           pass.row_keys[static_cast<std::size_t>(y)] >= 0;
  }
  const std::int64_t s =
      pass.fixed_columns[static_cast<std::size_t>(x)].s + pass.fixed_rows[static_cast<std::size_t>(y)].s;
  const std::int64_t t =
      pass.fixed_columns[static_cast<std::size_t>(x)].t + pass.fixed_rows[static_cast<std::size_t>(y)].t;
  if (!((s >> kFixedBits) >= 0 && (s >> kFixedBits) < pass.rhombus_cols && (t >> kFixedBits) >= 0 &&
        (t >> kFixedBits) < pass.rhombus_rows)) {
    return false;
  }
  constexpr int kToSquare = kFixedBits - kSquareBits;
  const std::int64_t qs = (s >> kToSquare) & (kSquaresPerSide - 1);
  const std::int64_t qt = (t >> kToSquare) & (kSquaresPerSide - 1);
  return pass.rhombus_codes[static_cast<std::size_t>(qt * kSquaresPerSide + qs)] < rhombus_code::kTileEnd;
}

// The case's tier, its tables' kinds of squares or terms, a callback that is
// not the exact shader's, and every pixel its tables prove flat drawn from
// them: a change that turns one of these off fails here even though every
// pixel stays the same. Which pixels a pass draws from its tables shows once
// the plan is changed under it: a gap wider than every tile makes the exact
// query cut every pixel it is asked for, while a flat pixel is still copied
// from its cell's finished pixel.
TEST_P(ShadingTiers, EachPlanTakesItsFastPath) {
  const TierCase& c = GetParam();
  RenderPlan p = plan_of(
      {c.geometry, c.cell, 100, c.scale_v, c.rotation, 80.3, 60.6, GridAnchor::Vertex, c.antialias, c.gap});
  ASSERT_TRUE(with_window(p, kWidth, kHeight));
  if (c.window == Window::Tight) test::tighten_window(p, kWidth, kHeight);
  const std::vector<CellColor> cells = cell_colours(p, !c.tame);
  p.cells = cells.data();
  const bool cuts = c.antialias ? p.half_gap > 0.5 : p.half_gap > 0.0;

  ShadingPass<PF_Pixel8> pass;
  ASSERT_TRUE(pass.prepare(p, kWidth, kHeight));
  ASSERT_EQ(pass.tier, c.tier);
  EXPECT_EQ(pass.refcon(), &pass);
  EXPECT_NE(pass.callback(), static_cast<api::PixelIterationFn<PF_Pixel8>>(shade_pixel<PF_Pixel8>));

  if (c.tier == kSeparable) {
    const auto keys = [](const std::vector<std::int32_t>& v) {
      return std::count_if(v.begin(), v.end(), [](std::int32_t k) { return k >= 0; });
    };
    // Blend terms that blend (antialiased) or cut (a gap).
    const auto blends = [&](const std::vector<AxisBlend>& v) {
      return std::count_if(v.begin(), v.end(), [&](const AxisBlend& e) {
        return e.base >= 0 && (c.antialias ? e.own_weight < 1.0 && e.nb_weight > 0.0 : e.keep < 1.0);
      });
    };
    EXPECT_GT(keys(pass.column_keys), 0);
    EXPECT_GT(keys(pass.row_keys), 0);
    EXPECT_GT(blends(pass.column_blends), 0);
    EXPECT_GT(blends(pass.row_blends), 0);
    if (c.drawn_ahead) {
      EXPECT_FALSE(pass.blend_pixels.empty());
      EXPECT_GT(keys(pass.blend_column_base), 0);
      EXPECT_GT(keys(pass.blend_row_base), 0);
    }
  } else {
    long tiles = 0, edges = 0, cut = 0, corners = 0, ties = 0;
    for (const std::uint8_t code : pass.rhombus_codes) {
      tiles += code < rhombus_code::kTileEnd;
      edges += code >= rhombus_code::kFirstEdge && code < rhombus_code::kFirstEdge + rhombus_code::kEdgeCount;
      cut += code == rhombus_code::kCutWhole;
      corners +=
          code >= rhombus_code::kFirstCorner && code < rhombus_code::kFirstCorner + rhombus_code::kCornerCount;
      ties += code >= rhombus_code::kFirstTie && code < rhombus_code::kFirstTie + rhombus_code::kTieCount;
    }
    EXPECT_GT(tiles, kSquaresPerSide * kSquaresPerSide / 8);
    if (c.tier == kInWindow && c.tame) {
      EXPECT_GT(edges, 0);
    } else {
      EXPECT_EQ(edges, 0);
    }
    // Square and Diamond tables keep the squares by a tile's corner, where
    // both forms blend or cut, for the corner path.
    if (c.tier == kInWindow && c.tame && (c.geometry == kSquare || c.geometry == kDiamond)) {
      EXPECT_GT(corners, 0);
    } else {
      EXPECT_EQ(corners, 0);
    }
    // Triangle tables keep the squares where two edges of a triangle come
    // equally near, for the tie path.
    if (c.tier == kInWindow && c.tame && c.geometry == kTriangle) {
      EXPECT_GT(ties, 0);
    } else {
      EXPECT_EQ(ties, 0);
    }
    if (cuts) {
      EXPECT_GT(cut, 0);
    } else {
      EXPECT_EQ(cut, 0);
    }
    EXPECT_EQ(pass.edge_squares_blend_only, edges > 0 && c.antialias && !(p.half_gap > 0.0));
    EXPECT_GT(pass.rhombus_cols, 0u);
    EXPECT_GT(pass.rhombus_rows, 0u);
  }

  p.half_gap = 1e9;
  p.antialias = 0;
  long flat = 0, flat_from_tables = 0;
  for (A_long y = 0; y < kHeight; ++y) {
    for (A_long x = 0; x < kWidth; ++x) {
      if (!proven_flat(pass, x, y)) continue;
      PF_Pixel8 out{};
      pass.callback()(pass.refcon(), x, y, nullptr, &out);
      ++flat;
      flat_from_tables += out.alpha != 0;
    }
  }
  EXPECT_GT(flat, kWidth * kHeight / 4) << "pixels the tables prove flat";
  EXPECT_EQ(flat_from_tables, flat) << "flat pixels drawn without the tile query";
}

INSTANTIATE_TEST_SUITE_P(Tiers, ShadingTiers, testing::ValuesIn(kTierCases),
                         [](const testing::TestParamInfo<TierCase>& i) { return std::string(i.param.name); });

// ---- Pixels on and next to the edges ----------------------------------------

// Every pixel of the prepared pass against the exact shader.
template <typename Pixel>
void expect_prepared_draws_exactly(const RenderPlan& p, std::int32_t width, std::int32_t height) {
  ShadingPass<Pixel> pass;
  ASSERT_TRUE(pass.prepare(p, width, height));
  for (A_long y = 0; y < height; ++y) {
    for (A_long x = 0; x < width; ++x) {
      Pixel want;
      Pixel got;
      std::memset(&want, 0x5A, sizeof want);
      std::memset(&got, 0xA5, sizeof got);
      shade_pixel<Pixel>(const_cast<RenderPlan*>(&p), x, y, nullptr, &want);
      pass.callback()(pass.refcon(), x, y, nullptr, &got);
      ASSERT_TRUE(test::same_pixel(want, got)) << "pixel (" << x << ", " << y << ")";
    }
  }
}

void expect_every_depth_draws_exactly(const RenderPlan& p, std::int32_t width, std::int32_t height) {
  expect_prepared_draws_exactly<PF_Pixel8>(p, width, height);
  expect_prepared_draws_exactly<PF_Pixel16>(p, width, height);
  expect_prepared_draws_exactly<PF_PixelFloat>(p, width, height);
}

// Cells so small that the table holds more than half a cell per output
// pixel: the pass keeps no finished pixels (keeps_finished_cells) and draws
// flat pixels from the table, and a Hex square whose query winner is known
// runs the rest of the query from it. Larger cells keep the finished
// pixels. Turned lattices whose pixels mostly read the table fetch entries
// ahead, with finished pixels (cell 4 with a 1-pixel gap) and without; an
// unturned Triangle's edge squares run one function per form and sub.
// Every pixel of every depth as the exact shader draws it.
TEST(TinyCells, PassesWithAndWithoutFinishedPixelsDrawAsTheExactShader) {
  constexpr std::int32_t kW = 40;
  constexpr std::int32_t kH = 30;
  constexpr TurnedLattice kLattices[] = {{kSquare, 37 * kDegree},   {kDiamond, 0},
                                         {kTriangle, 37 * kDegree}, {kTriangle, 0},
                                         {kHex, 37 * kDegree},      {kHex, 0}};
  int kept = 0;
  int not_kept = 0;
  int fetched[2] = {0, 0};  // without and with finished pixels
  for (const TurnedLattice& l : kLattices) {
    for (const double cell : {2.0, 4.0, 8.0}) {
      for (const double gap : {0.0, 1.0}) {
        for (const bool antialias : {true, false}) {
          SCOPED_TRACE(testing::Message()
                       << "geometry " << static_cast<int>(l.geometry) << ", rotation " << l.rotation / kDegree
                       << ", cell " << cell << ", gap " << gap << (antialias ? ", antialiased" : ""));
          RenderPlan p = plan_of(
              {l.geometry, cell, 100, 100, l.rotation, 20.3, 15.6, GridAnchor::Vertex, antialias, gap});
          ASSERT_TRUE(with_window(p, kW, kH));
          const std::vector<CellColor> cells = cell_colours(p);
          p.cells = cells.data();
          const std::size_t n = cells.size();
          ShadingPass<PF_Pixel8> pass;
          ASSERT_TRUE(pass.prepare(p, kW, kH));
          ASSERT_EQ(pass.tier, ShadingTier::RhombusInWindow);
          ASSERT_EQ(pass.finished != nullptr, static_cast<double>(n) <= kFinishedCellsPerPixel * kW * kH);
          ++(pass.finished != nullptr ? kept : not_kept);
          fetched[pass.finished != nullptr] += pass.fetches_ahead;
          long flat = 0;
          for (A_long y = 0; y < kH; ++y) {
            for (A_long x = 0; x < kW; ++x) flat += proven_flat(pass, x, y);
          }
          if (antialias && gap == 0.0 && l.geometry != kDiamond && l.geometry != kTriangle) {
            EXPECT_GT(flat, 0) << "flat pixels, drawn from the table";
          }
          expect_every_depth_draws_exactly(p, kW, kH);
          if (HasFatalFailure()) return;
        }
      }
    }
  }
  EXPECT_GT(kept, 0);
  EXPECT_GT(not_kept, 0);
  EXPECT_GT(fetched[0], 0) << "passes fetching ahead without finished pixels";
  EXPECT_GT(fetched[1], 0) << "passes fetching ahead with finished pixels";
}

// Cell colours of which about two in five, at random, are short of opaque
// (premultiplied): opaque and other cells alternate unevenly along every
// table row, as on a layer with here and there a pixel of some alpha.
std::vector<CellColor> mixed_alpha_colours(const RenderPlan& p) {
  std::vector<CellColor> cells = cell_colours(p);
  std::mt19937 rng(static_cast<std::uint32_t>(cells.size()) + 7u);
  std::uniform_real_distribution<float> any(0.05f, 1.0f);
  for (CellColor& c : cells) {
    if (any(rng) < 0.43f) {
      const float a = any(rng);
      c = {c.r * a, c.g * a, c.b * a, a};
    }
  }
  return cells;
}

// Opaque cell colours with every other entry of the table clear (alpha 0),
// as where a tiny cell's subcells cover no pixel centre: a clear colour
// finishes as zeros before any test for alpha 1, so the pass still tests.
std::vector<CellColor> opaque_and_clear_colours(const RenderPlan& p) {
  std::vector<CellColor> cells = cell_colours(p);
  for (std::size_t k = 1; k < cells.size(); k += 2) cells[k] = {0.0f, 0.0f, 0.0f, 0.0f};
  return cells;
}

// A rhombus pass finishes the colours it finishes pixel by pixel one of two
// ways, chosen once from its table (divides_opaque): testing for alpha 1 on
// a layer of opaque cells (clear ones between them too), dividing every
// colour where opaque and other cells alternate. Both must draw what the exact shader draws, in every
// kind of square (edge, corner, tie, winner, unproven), with and without
// finished pixels (cells of 2 and 8), in the window and in a tight one, and
// at every depth: a dividing path that divides by anything but the alpha,
// or rounds otherwise, fails on the mixed layers, and a pass that stops
// choosing it fails the choice.
TEST(MixedAlpha, PassesThatDivideEveryColourAndPassesThatTestDrawAsTheExactShader) {
  constexpr std::int32_t kW = 40;
  constexpr std::int32_t kH = 30;
  constexpr TurnedLattice kLattices[] = {
      {kSquare, 37 * kDegree},   {kDiamond, 0}, {kDiamond, 37 * kDegree}, {kTriangle, 0},
      {kTriangle, 37 * kDegree}, {kHex, 0},     {kHex, 37 * kDegree}};
  enum class Layer { kMixed, kOpaque, kOpaqueAndClear };
  int chose[2][2] = {};  // [mixed][divides]
  for (const TurnedLattice& l : kLattices) {
    for (const double cell : {2.0, 3.0, 8.0}) {
      for (const double gap : {0.0, 1.0}) {
        for (const bool antialias : {true, false}) {
          for (const Window window : {Window::Room, Window::Tight}) {
            for (const Layer layer : {Layer::kMixed, Layer::kOpaque, Layer::kOpaqueAndClear}) {
              const bool mixed = layer == Layer::kMixed;
              SCOPED_TRACE(testing::Message() << "geometry " << static_cast<int>(l.geometry) << ", rotation "
                                              << l.rotation / kDegree << ", cell " << cell << ", gap " << gap
                                              << (antialias ? ", antialiased" : "")
                                              << (window == Window::Tight ? ", tight window" : "")
                                              << (mixed                     ? ", mixed alpha"
                                                  : layer == Layer::kOpaque ? ", opaque"
                                                                            : ", opaque and clear"));
              RenderPlan p = plan_of(
                  {l.geometry, cell, 100, 100, l.rotation, 20.3, 15.6, GridAnchor::Vertex, antialias, gap});
              ASSERT_TRUE(with_window(p, kW, kH));
              if (window == Window::Tight) test::tighten_window(p, kW, kH);
              const std::vector<CellColor> cells = mixed                     ? mixed_alpha_colours(p)
                                                   : layer == Layer::kOpaque ? cell_colours(p)
                                                                             : opaque_and_clear_colours(p);
              p.cells = cells.data();
              ShadingPass<PF_Pixel8> pass;
              ASSERT_TRUE(pass.prepare(p, kW, kH));
              ASSERT_EQ(pass.tier,
                        window == Window::Room ? ShadingTier::RhombusInWindow : ShadingTier::Rhombus);
              EXPECT_EQ(pass.divides, mixed);
              ++chose[mixed][pass.divides];
              expect_every_depth_draws_exactly(p, kW, kH);
              if (HasFatalFailure()) return;
            }
          }
        }
      }
    }
  }
  EXPECT_GT(chose[1][1], 0);
  EXPECT_GT(chose[0][0], 0);
}

// Lattices whose edges and ties run through pixel centres at the right
// angles (cells of whole pixels about a pixel centre), and whose hard gap
// or antialiased ramp ends exactly on pixel centres there; stretched and
// tiny cells; a lattice 1e5 pixels off.
struct NearEdgeFamily {
  const char* name;
  double cell;
  double scale_u;
  double scale_v;
  double centre_x;
  double centre_y;
  GridAnchor anchor;
  bool antialias;
  double gap;
};

constexpr NearEdgeFamily kNearEdgeFamilies[] = {
    {"EdgesOnCentres", 8, 100, 100, 12.5, 10.5, GridAnchor::Vertex, true, 0},
    {"HardGapEndsOnCentres", 6, 100, 100, 12.5, 10.5, GridAnchor::Vertex, false, 2},
    {"SoftGapEndsOnCentres", 12, 100, 100, 12.5, 10.5, GridAnchor::Vertex, true, 3},
    {"TiesHalfwayBetweenNodes", 10, 100, 100, 12.5, 10.5, GridAnchor::Face, true, 0},
    {"Stretched", 8, 400, 25, 12.5, 10, GridAnchor::Vertex, true, 1},
    {"TinyCells", 2, 100, 100, 12.5, 10.5, GridAnchor::Vertex, true, 0.5},
    {"FarOff", 6, 100, 100, 100012.5, -99989.5, GridAnchor::Vertex, false, 1.5},
};

// Right angles and 1/65536 degree either side of them, 45 degrees, and a
// turn by which Triangle and Hex map onto themselves.
constexpr std::int32_t kNearEdgeRotations[] = {
    0, 1, -1, 45 * kDegree, 90 * kDegree, 90 * kDegree + 1, 270 * kDegree - 1, 120 * kDegree,
};

TEST(NearEdgePixels, EdgesAndTiesThroughPixelCentresDrawAsTheExactShader) {
  constexpr std::int32_t kW = 24;
  constexpr std::int32_t kH = 20;
  for (const NearEdgeFamily& f : kNearEdgeFamilies) {
    for (const GridGeometry g : kAllGeometries) {
      for (const std::int32_t rotation : kNearEdgeRotations) {
        SCOPED_TRACE(testing::Message() << f.name << ", geometry " << static_cast<int>(g) << ", rotation "
                                        << rotation / 65536 << " degrees + " << rotation % 65536 << "/65536");
        RenderPlan p = plan_of({g, f.cell, f.scale_u, f.scale_v, rotation, f.centre_x, f.centre_y, f.anchor,
                                f.antialias, f.gap});
        ASSERT_TRUE(with_window(p, kW, kH));
        const std::vector<CellColor> cells = cell_colours(p);
        p.cells = cells.data();
        expect_every_depth_draws_exactly(p, kW, kH);
        if (HasFatalFailure()) return;
      }
    }
  }
}

// ---- Pixels on the tables' own square boundaries ----------------------------
//
// A square of the rhombus tables is flat when it keeps the flat margin from
// every edge of its tile, and cut whole when it lies in a cut strip; both
// margins follow the gap's reach, which can be tuned so that a square's
// boundary lies exactly where the margin ends. A pixel placed a fraction of
// kUnit beyond that boundary lies outside the square, yet its fixed-point
// place (a sum of two places rounded down) can fall short of the boundary,
// inside the square: only the margins keep such a pixel right. With a hard
// gap, a pixel on the wrong side of a margin is cut whole or not at all,
// which every depth shows.

// The grid point of axis point a (the inverse of axis_coords_of).
GridPoint grid_of_axis(GridGeometry g, const AxisPoint& a) {
  switch (g) {
    case kSquare:
      return {a.s, a.t};
    case kDiamond:
      return {(a.s - a.t) * 0.5, (a.s + a.t) * 0.5};
    default:
      return {a.s + a.t * 0.5, a.t * kHalfSqrt3};
  }
}

// Moves the plan's origin so that the centre of pixel (x, y) lies at axis
// point a.
void place_pixel(RenderPlan& p, std::int32_t x, std::int32_t y, const AxisPoint& a) {
  const GridPoint g = grid_of_axis(lattice_kind(p.geometry), a);
  const double U = g.u * p.cell_w;
  const double V = g.v * p.cell_h;
  p.origin_x = (x + 0.5) - (p.cos_rot * U - p.sin_rot * V);
  p.origin_y = (y + 0.5) - (p.sin_rot * U + p.cos_rot * V);
}

// The largest (or, with `least`, the least) h in [lo, hi] for which
// holds(h), where holds changes once over the interval.
template <typename F>
double boundary_of(double lo, double hi, bool least, F holds) {
  for (int n = 0; n < 200; ++n) {
    const double mid = lo + (hi - lo) * 0.5;
    if (!(mid > lo && mid < hi)) break;
    if (holds(mid) != least) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  return least ? hi : lo;
}

struct BoundaryTrial {
  GridGeometry geometry;
  int family;   // 0: the square's edge lies on an s line, 1: on a t line
  bool upper;   // the edge fs (ft) = 1 of the cell, else fs (ft) = 0
  bool cut;     // the square next to the boundary is cut whole, else flat
  int k;        // squares between the boundary and the edge
  double past;  // kUnit beyond the boundary: toward the edge, or away for a cut square
  bool far;     // the lattice origin some 1e6 pixels off
  double cell_w;
  double cell_h;
  double rotation;  // degrees
};

constexpr std::int32_t kBoundaryW = 24;
constexpr std::int32_t kBoundaryH = 24;
constexpr std::int32_t kPlaced = 12;  // the placed pixel's column and row

// Where the placed pixel's fixed-point place can fall short of the
// boundary into the tuned square: fixed-point places are rounded down, so
// this happens past an upper boundary of a flat square and past a lower one
// of a cut square (a pixel placed on the other side lies in that square's
// neighbour both ways, apart from the rounding of its coordinates). Far
// from the origin the coordinates' parts are whole multiples of kUnit,
// which round to themselves.
bool can_cross(const BoundaryTrial& c) { return c.upper != c.cut && !c.far; }

// The trial's plan with pixel (kPlaced, kPlaced) placed `past` beyond the
// boundary of the square k squares from the edge, the other coordinate
// well inside the tile (`shift` picks a place along the boundary, which
// changes how the pixel's fixed-point parts round), and its cell window; false
// where it has none. `square` is the square just short of the boundary.
bool place_at_boundary(const BoundaryTrial& c, int shift, RenderPlan& p, std::int32_t (&square)[2]) {
  p = test::built_plan(c.geometry, c.cell_w, c.cell_h, c.rotation);
  p.antialias = 0;
  // The place in its rhombus, and the rhombus. A flat square's pixel lies
  // beyond it toward the edge, a cut square's away from it.
  const double bound = c.upper ? 1.0 - c.k / 128.0 : c.k / 128.0;
  const double along = bound + (c.upper != c.cut ? 1.0 : -1.0) * c.past * kUnit;
  std::mt19937 offsets(static_cast<std::uint32_t>(shift));
  const double across = 0.25 + 1.0 / 256.0 + std::uniform_real_distribution<double>(0.0, 0x1p-8)(offsets);
  const double base_s = c.far ? -600007.0 : (c.upper ? -1.0 : 0.0);
  const double base_t = c.far ? 400009.0 : 0.0;
  const AxisPoint place = c.family == 0 ? AxisPoint{along, across} : AxisPoint{across, along};
  place_pixel(p, kPlaced, kPlaced, {base_s + place.s, base_t + place.t});
  const int q = c.upper ? (c.cut ? 128 - c.k : 127 - c.k) : (c.cut ? c.k - 1 : c.k);
  const auto qa = static_cast<std::int32_t>(across * kSquaresPerSide);
  square[0] = c.family == 0 ? q : qa;
  square[1] = c.family == 0 ? qa : q;
  return with_window(p, kBoundaryW, kBoundaryH);
}

// The square of the rhombus tables that pixel (x, y)'s fixed-point place
// falls in.
template <typename Pixel>
std::int64_t square_of(const ShadingPass<Pixel>& pass, std::int32_t x, std::int32_t y, int axis) {
  const FixedAxis& fc = pass.fixed_columns[static_cast<std::size_t>(x)];
  const FixedAxis& fr = pass.fixed_rows[static_cast<std::size_t>(y)];
  const std::int64_t place = axis == 0 ? fc.s + fr.s : fc.t + fr.t;
  return (place >> (kFixedBits - kSquareBits)) & (kSquaresPerSide - 1);
}

// A hard gap as large as leaves the square flat (or as small as puts it in
// the cut strip), and the square's code with it.
std::uint8_t tune_gap(const BoundaryTrial& c, const std::int32_t (&square)[2], RenderPlan& p) {
  // How far the square lies from the edge's line, as the tables see it: k
  // squares (from its far side, for the cut strip), less (plus) the margin
  // by which every square is enlarged.
  const double from_line = c.k / 128.0 + (c.cut ? kSquareMargin : -kSquareMargin);
  const auto margins_with_gap = [&](double h) {
    RenderPlan trial = p;
    trial.half_gap = h;
    return table_margins(trial, kBoundaryW, kBoundaryH);
  };
  const double per_unit =
      c.geometry == kSquare ? (c.family == 0 ? p.cell_w : p.cell_h) : p.edge_scale[c.family];
  const double top = 2.0 * from_line * per_unit;
  if (c.cut) {
    p.half_gap = boundary_of(0.0, top, true,
                             [&](double h) { return margins_with_gap(h).cut_strip[c.family] >= from_line; });
  } else {
    p.half_gap = boundary_of(0.0, top, false,
                             [&](double h) { return margins_with_gap(h).flat[c.family] <= from_line; });
  }
  RhombusTables tables;
  const TableMargins m = table_margins(p, kBoundaryW, kBoundaryH);
  with_geometry(p.geometry,
                [&]<GridGeometry G>() { build_rhombus_tables<LatticeOf<G>>(p, m, false, tables); });
  return tables.codes[static_cast<std::size_t>(square[1] * kSquaresPerSide + square[0])];
}

// Where a hard gap's reach ends right at a square's boundary: a pixel a
// fraction of kUnit beyond it whose fixed-point place falls short of it,
// into the square, on lattices turned anywhere, near the origin (where the
// slack is below kUnit and the square margin is what keeps the pixel right)
// and far from it; and pixels on the other side of such boundaries.
TEST(NearEdgePixels, PixelsBeyondASquareBoundaryAtTheMarginDrawAsTheExactShader) {
  std::mt19937 rng(4242);
  const auto uniform = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng); };
  const auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
  const GridGeometry kinds[] = {kSquare, kDiamond, kTriangle};
  const double pasts[] = {0.6, 0.8, 0.9, 0.97};
  int flat_trials = 0, cut_trials = 0;
  for (int n = 0; n < 72; ++n) {
    BoundaryTrial c{};
    c.geometry = kinds[n % 3];
    c.family = pick(2);
    // Mostly where the fixed-point place can fall short of the boundary.
    const int kind = n % 4;
    c.cut = kind == 2 || (kind == 3 && pick(2) == 0);
    c.upper = kind == 3 ? c.cut : !c.cut;
    c.k = 1 + pick(4);
    c.past = pasts[pick(4)];
    c.far = n % 6 == 5;
    c.cell_w = c.far ? uniform(2.0, 5.0) : uniform(60.0, 200.0);
    c.cell_h = pick(4) == 0 ? c.cell_w * uniform(0.5, 2.0) : c.cell_w;
    c.rotation = uniform(-360.0, 360.0);
    SCOPED_TRACE(testing::Message() << "trial " << n << ": geometry " << static_cast<int>(c.geometry)
                                    << ", family " << c.family << (c.upper ? ", upper" : ", lower") << ", k "
                                    << c.k << ", past " << c.past << (c.far ? ", far" : "") << ", cell "
                                    << c.cell_w << " x " << c.cell_h << ", rotation " << c.rotation
                                    << (c.cut ? ", cut strip" : ""));
    RenderPlan p;
    std::int32_t square[2];
    std::vector<CellColor> cells;
    bool short_of_boundary = false;
    for (int shift = 0; shift < 400 && !short_of_boundary; ++shift) {
      ASSERT_TRUE(place_at_boundary(c, shift, p, square));
      cells = cell_colours(p);
      p.cells = cells.data();
      ShadingPass<PF_Pixel8> pass;
      ASSERT_TRUE(pass.prepare(p, kBoundaryW, kBoundaryH));
      short_of_boundary = square_of(pass, kPlaced, kPlaced, c.family) == square[c.family];
      if (!can_cross(c)) break;
    }
    // Far off, placing a pixel is itself off by about kUnit, and the
    // pixel may lie on either side.
    if (!c.far) {
      ASSERT_EQ(short_of_boundary, can_cross(c))
          << "whether the fixed-point place fell short of the boundary";
    }
    const std::uint8_t target = tune_gap(c, square, p);
    if (c.cut) {
      ASSERT_EQ(target, rhombus_code::kCutWhole);
      ++cut_trials;
    } else {
      ASSERT_LT(target, rhombus_code::kTileEnd);
      ++flat_trials;
    }
    expect_every_depth_draws_exactly(p, kBoundaryW, kBoundaryH);
    if (HasFatalFailure()) return;
  }
  EXPECT_GT(flat_trials, 0);
  EXPECT_GT(cut_trials, 0);
}

// ---- Pixels where a tile's two measured edges lie equally far --------------
//
// Near a tile's corner the query measures two edges within reach (Triangle:
// the tile's edges meeting there; Hex: the winner's edges toward the other
// two candidates) and keeps the nearer in pixels; where one is proven
// nearer by the margin, the square is an edge square of it. Square and
// Diamond measure the nearer edge of each form, the two edges of a form
// tying along the cell's middle, and give the gap the nearer of the two
// forms' distances, which tie on a line off each corner. On stretched
// cells the two edges' pixels per unit differ, so the line of ties runs off
// the corner at its own angle. Pixels placed on that line and beside it, by
// fractions of a place's resolution up to a hundredth of a cell, draw as the
// exact shader draws them, and some of those beside it fall in edge squares.

// A tie seen from a corner: the place at distance r from the corner in
// direction l (0: along one edge, 1: along the other), and the two edges'
// pixel distances there (their difference changes sign once in l).
struct TieCorner {
  GridGeometry geometry;
  std::function<AxisPoint(double l, double r)> place;
  std::function<double(double l)> excess;
};

// Places pixel (12, 12) of a 24 x 24 output at axis point `a` of plan p's
// lattice and compares every pixel of every depth with the exact shader;
// counts the placed pixel when it falls in an edge square.
void expect_placed_pixel_draws_exactly(const RenderPlan& p, const AxisPoint& a, long& in_edge_squares) {
  constexpr std::int32_t kW = 24;
  constexpr std::int32_t kH = 24;
  constexpr std::int32_t kAt = 12;
  RenderPlan placed = p;
  place_pixel(placed, kAt, kAt, a);
  ASSERT_TRUE(with_window(placed, kW, kH));
  const std::vector<CellColor> cells = cell_colours(placed);
  placed.cells = cells.data();
  ShadingPass<PF_Pixel8> pass;
  ASSERT_TRUE(pass.prepare(placed, kW, kH));
  ASSERT_EQ(pass.tier, kInWindow);
  const std::int64_t qs = square_of(pass, kAt, kAt, 0);
  const std::int64_t qt = square_of(pass, kAt, kAt, 1);
  const std::uint8_t code = pass.rhombus_codes[static_cast<std::size_t>(qt * kSquaresPerSide + qs)];
  in_edge_squares += code >= rhombus_code::kFirstEdge && code < rhombus_code::kFirstWinner;
  expect_every_depth_draws_exactly(placed, kW, kH);
}

// The tie's place (shifted by whole cells), l offset by each of `offsets`,
// placed as above.
void expect_ties_draw_exactly(const RenderPlan& p, const TieCorner& c, double r, long& in_edge_squares) {
  constexpr double kOffsets[] = {0.0, 1e-14, -1e-14, 1e-11, -1e-11, 1e-7, -1e-7, 1e-2, -1e-2};
  const double tie = boundary_of(0.0, 1.0, false, [&](double l) { return c.excess(l) < 0.0; });
  for (const double off : kOffsets) {
    SCOPED_TRACE(testing::Message() << "offset " << off);
    const AxisPoint a = c.place(tie + off, r);
    expect_placed_pixel_draws_exactly(p, {a.s + 5.0, a.t - 3.0}, in_edge_squares);
    if (testing::Test::HasFatalFailure()) return;
  }
}

TEST(NearEdgePixels, PixelsWhereATilesTwoMeasuredEdgesTieDrawAsTheExactShader) {
  std::mt19937 rng(3737);
  const auto uniform = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng); };
  const auto stretched_plan = [&](GridGeometry g, int n) {
    const double cell_w = uniform(2.0, 5.0);
    RenderPlan p = test::built_plan(g, cell_w, cell_w * uniform(0.4, 2.5), uniform(-180.0, 180.0));
    p.antialias = 1;
    p.half_gap = n % 3 == 0 ? uniform(0.2, 0.8) : 0.0;
    return p;
  };
  long in_edge_squares[3] = {0, 0, 0};
  // Hex: the corner of the half's three candidates; the winner's edges
  // toward the other two.
  for (int n = 0; n < 24; ++n) {
    const int half = n % 2;
    const int w = (n / 2) % 3;
    SCOPED_TRACE(testing::Message() << "Hex, half " << half << ", winner " << w << ", trial " << n);
    const int* nodes = HexLattice::kHalfNodes[half];
    const int b = nodes[(w + 1) % 3];
    const int c = nodes[(w + 2) % 3];
    const auto node = [](int k) { return lattice_point(k & 1, k >> 1); };
    const GridPoint nw = node(nodes[w]), nb = node(b), nc = node(c);
    const GridPoint corner{(nw.u + nb.u + nc.u) / 3.0, (nw.v + nb.v + nc.v) / 3.0};
    const RenderPlan p = stretched_plan(kHex, n);
    // The query's pixels per unit of the edge between two nodes: by family,
    // the same row, the same column, or neither.
    const auto scale_of = [&](int from, int to) {
      const int dc = (to & 1) - (from & 1);
      const int dr = (to >> 1) - (from >> 1);
      return p.edge_scale[dr == 0 ? 0 : (dc == 0 ? 1 : 2)];
    };
    const double sb = scale_of(nodes[w], b);
    const double sc = scale_of(nodes[w], c);
    // From the corner toward the middle of W and B (where only the W-C edge
    // is near) and toward that of W and C.
    const GridPoint to_b{(nw.u + nb.u) / 2 - corner.u, (nw.v + nb.v) / 2 - corner.v};
    const GridPoint to_c{(nw.u + nc.u) / 2 - corner.u, (nw.v + nc.v) / 2 - corner.v};
    const auto along = [=](double l, double r) {
      const GridPoint d{to_b.u + (to_c.u - to_b.u) * l, to_b.v + (to_c.v - to_b.v) * l};
      const double len = std::sqrt(d.u * d.u + d.v * d.v);
      return GridPoint{corner.u + d.u / len * r, corner.v + d.v / len * r};
    };
    const TieCorner tie{kHex,
                        [=](double l, double r) {
                          const GridPoint g = along(l, r);
                          return axis_coords_of<kHex>(g.u, g.v);
                        },
                        [=](double l) {
                          const GridPoint g = along(l, 0.25);
                          return bisector_distance(g.u, g.v, nw, nb, sb) -
                                 bisector_distance(g.u, g.v, nw, nc, sc);
                        }};
    expect_ties_draw_exactly(p, tie, uniform(0.04, 0.3), in_edge_squares[0]);
    if (HasFatalFailure()) return;
  }
  // Triangle: a corner of either triangle of the rhombus; the two edges
  // that meet there, told by their offsets (triangle_offsets), which vanish
  // at both ends of an edge.
  constexpr AxisPoint kCorners[2][3] = {{{0, 0}, {1, 0}, {0, 1}}, {{1, 1}, {0, 1}, {1, 0}}};
  for (int n = 0; n < 24; ++n) {
    const int sub = n % 2;
    const int k = (n / 2) % 3;
    SCOPED_TRACE(testing::Message() << "Triangle, sub " << sub << ", corner " << k << ", trial " << n);
    const AxisPoint v = kCorners[sub][k];
    const AxisPoint a = kCorners[sub][(k + 1) % 3];
    const AxisPoint b = kCorners[sub][(k + 2) % 3];
    const RenderPlan p = stretched_plan(kTriangle, n);
    const auto distances = [=](const AxisPoint& q) {
      const TriangleOffsets o = triangle_offsets(q.s, q.t, sub);
      return std::array<double, 3>{std::fabs(o.s) * p.edge_scale[0], std::fabs(o.t) * p.edge_scale[1],
                                   std::fabs(o.diagonal) * p.edge_scale[2]};
    };
    // The edge through the corner and `end`: the offset zero at both.
    const auto edge_to = [&](const AxisPoint& end) {
      const std::array<double, 3> at_v = distances(v);
      const std::array<double, 3> at_end = distances(end);
      for (int j = 0; j < 3; ++j) {
        if (at_v[j] == 0.0 && at_end[j] == 0.0) return j;
      }
      return -1;
    };
    const int edge_a = edge_to(a);
    const int edge_b = edge_to(b);
    ASSERT_TRUE(edge_a >= 0 && edge_b >= 0 && edge_a != edge_b);
    const auto place = [=](double l, double r) {
      const AxisPoint d{(a.s - v.s) + ((b.s - v.s) - (a.s - v.s)) * l,
                        (a.t - v.t) + ((b.t - v.t) - (a.t - v.t)) * l};
      const double len = std::sqrt(d.s * d.s + d.t * d.t);
      return AxisPoint{v.s + d.s / len * r, v.t + d.t / len * r};
    };
    const TieCorner tie{kTriangle, place, [=](double l) {
                          const std::array<double, 3> d = distances(place(l, 0.25));
                          return d[static_cast<std::size_t>(edge_a)] - d[static_cast<std::size_t>(edge_b)];
                        }};
    expect_ties_draw_exactly(p, tie, uniform(0.04, 0.3), in_edge_squares[1]);
    if (HasFatalFailure()) return;
  }
  // Square and Diamond, with a gap (without one the query's two forms tie
  // in nothing it draws), soft or hard: from corner (cs, ct) of the cell
  // toward the middle of its s edge (l = 0) or its t edge (l = 1), or, with
  // `halfway`, across the middle of the s form at ft = r from the corner's
  // t edge.
  for (int n = 0; n < 32; ++n) {
    const GridGeometry g = n % 2 == 0 ? kSquare : kDiamond;
    const int cs = (n / 2) & 1;
    const int ct = (n / 4) & 1;
    const bool halfway = (n / 8) % 2 == 1;
    SCOPED_TRACE(testing::Message() << "geometry " << static_cast<int>(g) << ", corner " << cs << ", " << ct
                                    << (halfway ? ", halfway" : "") << ", trial " << n);
    RenderPlan p = stretched_plan(g, n);
    p.antialias = n % 3 != 2 ? 1 : 0;
    p.half_gap = uniform(0.3, 1.5);
    const double ss = g == kSquare ? p.cell_w : p.edge_scale[0];
    const double st = g == kSquare ? p.cell_h : p.edge_scale[1];
    const double toward_s = cs == 0 ? 1.0 : -1.0;
    const double toward_t = ct == 0 ? 1.0 : -1.0;
    const auto from_corner = [=](double l, double r) {
      const double len = std::sqrt((1.0 - l) * (1.0 - l) + l * l);
      return AxisPoint{cs + toward_s * (1.0 - l) / len * r, ct + toward_t * l / len * r};
    };
    const auto across_middle = [=](double l, double r) { return AxisPoint{l, ct + toward_t * r}; };
    const TieCorner tie =
        halfway ? TieCorner{g, across_middle, [=](double l) { return (l - (1.0 - l)) * ss; }}
                : TieCorner{g, from_corner, [=](double l) {
                              const AxisPoint a = from_corner(l, 0.25);
                              return std::fabs(a.t - ct) * st - std::fabs(a.s - cs) * ss;
                            }};
    expect_ties_draw_exactly(p, tie, uniform(0.1, 0.45), in_edge_squares[2]);
    if (HasFatalFailure()) return;
  }
  EXPECT_GT(in_edge_squares[0], 0) << "placed Hex pixels in edge squares";
  EXPECT_GT(in_edge_squares[1], 0) << "placed Triangle pixels in edge squares";
  EXPECT_GT(in_edge_squares[2], 0) << "placed Square and Diamond pixels in edge squares";
}

// ---- Hex pixels on the rhombus' sides and diagonal --------------------------
//
// There the query's floor of s or t, or its test of fs + ft, may give a
// pixel the candidates of the rhombus beside it or of the other half, by a
// rounding; an edge square there holds only where every such candidate set
// measures its edge. Pixels placed on a side or the diagonal and by
// fractions of a place's resolution either side of it, anywhere along it,
// on stretched and turned lattices with and without a gap, draw as the
// exact shader draws them, and some of them fall in edge squares.
TEST(NearEdgePixels, HexPixelsOnTheRhombusSidesAndDiagonalDrawAsTheExactShader) {
  constexpr double kOffsets[] = {0.0, 1e-14, -1e-14, 1e-11, -1e-11, 1e-9, -1e-9};
  std::mt19937 rng(2718);
  const auto uniform = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng); };
  long in_edge_squares = 0;
  for (int n = 0; n < 36; ++n) {
    const int line = n % 3;  // 0: an s side, 1: a t side, 2: the diagonal
    const double cell_w = uniform(2.0, 6.0);
    RenderPlan p = test::built_plan(kHex, cell_w, cell_w * uniform(0.5, 2.0), uniform(-180.0, 180.0));
    p.antialias = 1;
    p.half_gap = n % 4 == 3 ? uniform(0.2, 0.8) : 0.0;
    const double along = uniform(0.02, 0.98);
    for (const double off : kOffsets) {
      SCOPED_TRACE(testing::Message()
                   << "trial " << n << ", line " << line << ", along " << along << ", offset " << off);
      const AxisPoint a = line == 0   ? AxisPoint{off, along}
                          : line == 1 ? AxisPoint{along, off}
                                      : AxisPoint{along, 1.0 - along + off};
      expect_placed_pixel_draws_exactly(p, {a.s - 4.0, a.t + 7.0}, in_edge_squares);
      if (HasFatalFailure()) return;
    }
  }
  EXPECT_GT(in_edge_squares, 0) << "placed pixels in edge squares";
}

// ---- Unturned Hex edges within a node row -----------------------------------
//
// Unturned, a Hex bisector between two nodes of one node row is a line of
// constant u, and where every such line's nearest pixel centres are far
// enough from it that they neither blend nor lose to the gap, the pass
// draws those edge squares as flat squares (flatten_row_edges). Centres on
// pixel corners with cells of 2, 4 or 8 pixels put the lines half a pixel
// from the centres: they draw flat without a gap or with a hard gap below
// half a pixel, and not with an antialiased gap, nor where the centre moves
// by a quarter pixel either way (pixels a quarter pixel from a line
// blend), nor turned by 1/65536 degree, nor with cells of 6 pixels, whose
// u rounds some of those distances to just below half a pixel. Every pixel of every depth draws as
// the exact shader draws it, and the squares are recoded just where the
// pixels allow it.
TEST(UnturnedHexRowEdges, DrawFlatWhereEveryPixelOfTheirColumnsDoes) {
  constexpr std::int32_t kW = 48;
  constexpr std::int32_t kH = 40;
  struct RowEdgeCase {
    const char* name;
    double cell;
    double scale_u;
    double scale_v;
    std::int32_t rotation;
    double centre_x;
    GridAnchor anchor;
    bool antialias;
    double gap;
    bool flat;
  };
  constexpr RowEdgeCase kCases[] = {
      {"HalfPixelFromCentres", 8, 100, 100, 0, 24.0, GridAnchor::Vertex, true, 0, true},
      {"TinyCells", 2, 100, 100, 0, 24.0, GridAnchor::Vertex, true, 0, true},
      {"FaceAnchored", 4, 100, 100, 0, 24.0, GridAnchor::Face, true, 0, true},
      {"Stretched", 4, 200, 50, 0, 24.0, GridAnchor::Vertex, true, 0, true},
      {"RoundedBelowHalfAPixel", 6, 100, 100, 0, 24.0, GridAnchor::Vertex, true, 0, false},
      {"HardGapBelowHalfAPixel", 8, 100, 100, 0, 24.0, GridAnchor::Vertex, false, 0.8, true},
      {"HardGapOfAPixel", 8, 100, 100, 0, 24.0, GridAnchor::Vertex, false, 1, false},
      {"SoftGap", 8, 100, 100, 0, 24.0, GridAnchor::Vertex, true, 1, false},
      {"QuarterPixelRight", 8, 100, 100, 0, 24.25, GridAnchor::Vertex, true, 0, false},
      {"QuarterPixelLeft", 8, 100, 100, 0, 23.75, GridAnchor::Vertex, true, 0, false},
      {"Turned", 8, 100, 100, 1, 24.0, GridAnchor::Vertex, true, 0, false},
  };
  for (const RowEdgeCase& c : kCases) {
    SCOPED_TRACE(c.name);
    RenderPlan p = plan_of(
        {kHex, c.cell, c.scale_u, c.scale_v, c.rotation, c.centre_x, 20.0, c.anchor, c.antialias, c.gap});
    ASSERT_TRUE(with_window(p, kW, kH));
    const std::vector<CellColor> cells = cell_colours(p);
    p.cells = cells.data();
    ShadingPass<PF_Pixel8> pass;
    ASSERT_TRUE(pass.prepare(p, kW, kH));
    ASSERT_EQ(pass.tier, ShadingTier::RhombusInWindow);
    long row_edges = 0;
    for (const std::uint8_t code : pass.rhombus_codes) {
      const int n = code - rhombus_code::kFirstEdge;
      if (n < 0 || n >= rhombus_code::kEdgeCount) continue;
      const EdgeSquare& e = pass.edge_squares[n];
      row_edges += e.straddle == Straddle::None && e.step.dr == 0;
    }
    if (c.flat) {
      EXPECT_EQ(row_edges, 0) << "edge squares within a node row left as edge squares";
    } else {
      EXPECT_GT(row_edges, 0) << "edge squares within a node row";
    }
    expect_every_depth_draws_exactly(p, kW, kH);
    if (HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace ostrel
