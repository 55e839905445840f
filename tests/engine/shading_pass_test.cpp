#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/cell_table.h"
#include "engine/shading.h"
#include "engine_test_support.h"

namespace ostrel {
namespace {

using test::built_plan;

// A prepared pass takes shortcuts (each cell's finished pixel, per-column and
// per-row terms, the split tile query of unrotated Square lattices). Whatever
// it takes, every pixel must carry the bytes that the plain per-pixel function
// gives it.
struct PassCase {
  const char* name;
  GridGeometry geometry;
  double cell_w;
  double cell_h;
  double rotation;
  bool antialias;
  double half_gap;
  // Every cell colour in 0..1, as the shortcuts for tame colours need.
  bool tame = false;
  // Cells of the window left out on each side (more brings its border into
  // the output).
  std::int32_t border = 2;
  // Instead of the border: a window that holds exactly the cells of the
  // pixels' tiles, so tiles across their outer edges lie outside it.
  bool tight = false;
  // Where not 0, only every opaque_run-th cell takes one of the colours of
  // plan_with_cells and the others are opaque: opaque cells in long runs
  // along the rows, as on a layer that is opaque but here and there, where
  // the blend pixels of an unrotated Square without a gap test for an opaque
  // colour instead of dividing every colour.
  int opaque_run = 0;
};

class PreparedPass : public testing::TestWithParam<PassCase> {
 protected:
  static constexpr std::int32_t kWidth = 37;
  static constexpr std::int32_t kHeight = 29;

  // The plan with a cell window that leaves out a border of cells (wide
  // enough, past 2, that some pixels show tiles outside it), or a tight one;
  // cells of every kind of colour: transparent, nearly transparent, partial,
  // opaque, and outside 0..1 unless the case wants them tame.
  RenderPlan plan_with_cells() {
    const PassCase& c = GetParam();
    RenderPlan p = built_plan(c.geometry, c.cell_w, c.cell_h, c.rotation, 11.3, 7.6);
    p.antialias = c.antialias ? 1 : 0;
    p.half_gap = c.half_gap;
    p.clamp_right = kWidth;
    p.clamp_bottom = kHeight;
    BandJob job{};
    EXPECT_TRUE(plan_cell_window(p, kWidth, kHeight, table_, job));
    if (c.tight) {
      test::tighten_window(p, kWidth, kHeight);
    } else {
      p.col_offset += c.border;
      p.row_offset += c.border;
      p.cols -= 2 * c.border;
      p.rows -= 2 * c.border;
    }
    EXPECT_GT(p.cols, 0);
    EXPECT_GT(p.rows, 0);
    table_.resize(static_cast<std::size_t>(p.cols) * static_cast<std::size_t>(p.rows) *
                  static_cast<std::size_t>(p.subcells));
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> any(c.tame ? 0.0f : -0.25f, c.tame ? 1.0f : 1.25f);
    const std::size_t run = c.opaque_run > 0 ? static_cast<std::size_t>(c.opaque_run) : 1;
    for (std::size_t k = 0; k < table_.size(); ++k) {
      const float alphas[] = {0.0f, 1e-13f, 0.5f, 1.0f, 1.0f, any(rng)};
      const float a = k % run == 0 ? alphas[k / run % 6] : 1.0f;
      table_[k] = {any(rng) * a, any(rng) * a, any(rng) * a, a};
    }
    p.cells = table_.data();
    if (c.border > 2) {
      // The wider border is there to bring the window's edge into the output.
      bool some_outside = false;
      for (A_long y = 0; y < kHeight; ++y) {
        for (A_long x = 0; x < kWidth; ++x) {
          const GridPoint g = grid_coords(p, x + 0.5, y + 0.5);
          const CellAddress a = locate_cell(p, g.u, g.v);
          some_outside = some_outside || a.col < p.col_offset || a.col >= p.col_offset + p.cols ||
                         a.row < p.row_offset || a.row >= p.row_offset + p.rows;
        }
      }
      EXPECT_TRUE(some_outside);
    }
    return p;
  }

  template <typename Pixel>
  void expect_same_pixels() {
    const RenderPlan p = plan_with_cells();
    ShadingPass<Pixel> pass;
    ASSERT_TRUE(pass.prepare(p, kWidth, kHeight));
    // Also coordinates beyond the prepared size: those take the plain path.
    for (A_long y = -2; y < kHeight + 2; ++y) {
      for (A_long x = -2; x < kWidth + 2; ++x) {
        Pixel want;
        Pixel got;
        std::memset(&want, 0x5A, sizeof want);
        std::memset(&got, 0xA5, sizeof got);
        ASSERT_EQ(shade_pixel<Pixel>(const_cast<RenderPlan*>(&p), x, y, nullptr, &want), PF_Err_NONE);
        ASSERT_EQ(pass.callback()(pass.refcon(), x, y, nullptr, &got), PF_Err_NONE);
        ASSERT_EQ(std::memcmp(&want, &got, sizeof want), 0) << "pixel (" << x << ", " << y << ")";
      }
    }
  }

  CellTable table_;
};

TEST_P(PreparedPass, DrawsWhatThePlainCallbackDraws8) { expect_same_pixels<PF_Pixel8>(); }
TEST_P(PreparedPass, DrawsWhatThePlainCallbackDraws16) { expect_same_pixels<PF_Pixel16>(); }
TEST_P(PreparedPass, DrawsWhatThePlainCallbackDrawsFloat) { expect_same_pixels<PF_PixelFloat>(); }

INSTANTIATE_TEST_SUITE_P(
    Lattices, PreparedPass,
    testing::Values(
        PassCase{"SquareFlat", GridGeometry::Square, 6, 4, 0, false, 0},
        PassCase{"SquareAntialiased", GridGeometry::Square, 6, 4, 0, true, 0},
        PassCase{"SquareHardGap", GridGeometry::Square, 5, 7, 0, false, 1},
        PassCase{"SquareSoftGap", GridGeometry::Square, 5, 7, 0, true, 1.25},
        PassCase{"SquareAntialiasedTame", GridGeometry::Square, 6, 4, 0, true, 0, true, 5},
        PassCase{"SquareAntialiasedTameOpaqueRuns", GridGeometry::Square, 6, 4, 0, true, 0, true, 2, false,
                 32},
        PassCase{"SquareSoftGapTame", GridGeometry::Square, 5, 7, 0, true, 1.25, true, 4},
        PassCase{"SquareHardGapTame", GridGeometry::Square, 5, 7, 0, false, 1, true},
        PassCase{"DiamondWindowInsideTheOutput", GridGeometry::Diamond, 8, 6, 0, true, 0, true, 8},
        PassCase{"HexWindowInsideTheOutput", GridGeometry::Hex, 6, 5, 15, true, 0, true, 7},
        PassCase{"DiamondTightWindow", GridGeometry::Diamond, 8, 6, 0, true, 0, true, 0, true},
        PassCase{"TriangleTightWindow", GridGeometry::Triangle, 7, 7, -20, true, 0, true, 0, true},
        PassCase{"HexTightWindow", GridGeometry::Hex, 11, 7, 0, true, 0, true, 0, true},
        PassCase{"SquareRotatedTightWindow", GridGeometry::Square, 6, 4, 30, true, 0, true, 0, true},
        PassCase{"SquareSubPixelCells", GridGeometry::Square, 0.7, 1.3, 0, true, 0},
        PassCase{"SquareRotated", GridGeometry::Square, 6, 4, 30, true, 0.5},
        PassCase{"SquareUpsideDown", GridGeometry::Square, 6, 4, 180, true, 0},
        PassCase{"Diamond", GridGeometry::Diamond, 8, 6, 0, true, 0.5},
        PassCase{"TriangleRotated", GridGeometry::Triangle, 7, 7, -20, true, 0},
        PassCase{"HexGap", GridGeometry::Hex, 9, 8, 10, false, 1},
        PassCase{"HexAntialiased", GridGeometry::Hex, 11, 7, 0, true, 0},
        PassCase{"HexSoftGap", GridGeometry::Hex, 12, 13, -35, true, 1.5},
        PassCase{"HexFlat", GridGeometry::Hex, 6, 6, 45, false, 0},
        PassCase{"HexGapWiderThanTheTile", GridGeometry::Hex, 6, 6, 0, true, 4}),
    [](const testing::TestParamInfo<PassCase>& i) { return std::string(i.param.name); });

TEST(PreparedPassFallback, WithoutACellTableItIsThePlainCallbackOnThePlan) {
  RenderPlan p = built_plan(GridGeometry::Square, 4, 4);
  p.cells = nullptr;
  ShadingPass<PF_Pixel8> pass;
  EXPECT_FALSE(pass.prepare(p, 8, 8));
  EXPECT_EQ(pass.refcon(), &p);
  EXPECT_EQ(pass.callback(), static_cast<api::PixelIterationFn<PF_Pixel8>>(shade_pixel<PF_Pixel8>));
}

}  // namespace
}  // namespace ostrel
