/*
 * Checks the values build_render_plan derives from PlanInputs: cell size and reciprocals, lattice
 * origin, edge scales and flags. Inputs start from one neutral set, get a few fields changed, and
 * go through a helper that expects success; the resulting plan is then compared with numbers
 * worked out beforehand. edge_factor is also called directly, for the case of a form without
 * coefficients.
 */
#include "render/render_plan.h"

#include <gtest/gtest.h>

#include <cmath>

#include "engine/lattice.h"

namespace ostrel {
namespace {

// Fields not set here stay zero, so rotation, gap, centre and output origin have no effect until a
// test sets them.
PlanInputs defaults() {
  PlanInputs in{};
  in.geometry = 1;
  in.anchor = 1;
  in.cell_size = 100;
  in.scale_u = 100;
  in.scale_v = 100;
  in.sample = 1;
  in.antialias = 1;
  in.downsample_num = 1;
  in.downsample_den = 1;
  return in;
}

// EXPECT rather than ASSERT, since a function that returns a value cannot use ASSERT; after a
// failed build the test goes on with whatever p holds.
RenderPlan build(const PlanInputs& in) {
  RenderPlan p{};
  EXPECT_EQ(build_render_plan(in, p), PF_Err_NONE);
  return p;
}

TEST(RenderPlan, CellSizeAndReciprocals) {
  const RenderPlan p = build(defaults());
  EXPECT_EQ(p.cell_w, 100.0);
  EXPECT_EQ(p.cell_h, 100.0);
  EXPECT_EQ(p.inv_cell_w, 0.01);
  EXPECT_EQ(p.cos_rot, 1.0);
  EXPECT_EQ(p.sin_rot, 0.0);
  EXPECT_EQ(p.antialias, 1u);
  EXPECT_EQ(p.cells, nullptr);
}

TEST(RenderPlan, OnlyTheHorizontalDownsampleScales) {
  PlanInputs in = defaults();
  in.downsample_num = 1;
  in.downsample_den = 2;
  in.gap_width = 10;
  const RenderPlan p = build(in);
  // 100 * 1/2 = 50 both ways; the gap shrinks alike and is then halved: 10 * 1/2 / 2 = 2.5.
  EXPECT_EQ(p.cell_w, 50.0);
  EXPECT_EQ(p.cell_h, 50.0);
  EXPECT_EQ(p.half_gap, 2.5);
}

TEST(RenderPlan, TinyCellsAreFlooredTwice) {
  PlanInputs in = defaults();
  in.cell_size = 0;
  in.scale_u = 50;
  RenderPlan p = build(in);
  // A floor applied only before the scale would leave 0.001 * 50% = 0.0005 here.
  EXPECT_EQ(p.cell_w, 0.001);
  EXPECT_EQ(p.cell_h, 0.001);
  in.cell_size = -5;
  p = build(in);
  EXPECT_EQ(p.cell_w, 0.001);

  in = defaults();
  in.scale_v = 0;
  p = build(in);
  EXPECT_EQ(p.cell_h, 0.001);
  // The floor also keeps the reciprocal finite when a scale is zero.
  EXPECT_EQ(p.inv_cell_h, 1.0 / 0.001);
  EXPECT_EQ(p.cell_w, 100.0);
}

struct AnchorCase {
  const char* name;
  std::int32_t geometry;
  std::int32_t anchor;
  double rotation_deg;
  double expect_x;
  double expect_y;
};

class AnchorTest : public testing::TestWithParam<AnchorCase> {};

// The face anchor moves the origin back by half a turned cell. Square at 90 degrees: (5, 5) turns
// into (-5, 5), so the origin is (100 + 5, 80 - 5) = (105, 75).
TEST_P(AnchorTest, OriginShift) {
  const AnchorCase& c = GetParam();
  PlanInputs in = defaults();
  in.geometry = c.geometry;
  in.anchor = c.anchor;
  in.cell_size = 10;
  in.center_x = 100 * 65536;
  in.center_y = 80 * 65536;
  in.rotation = static_cast<PF_Fixed>(c.rotation_deg * 65536);
  const RenderPlan p = build(in);
  EXPECT_NEAR(p.origin_x, c.expect_x, 1e-12);
  EXPECT_NEAR(p.origin_y, c.expect_y, 1e-12);
}

// Expected origins worked out by hand: centre (100, 80), 10-pixel cells.
INSTANTIATE_TEST_SUITE_P(
    Cases, AnchorTest,
    testing::Values(AnchorCase{"SquareFace", 1, 2, 0, 95, 75}, AnchorCase{"SquareFaceRot90", 1, 2, 90, 105, 75},
                    AnchorCase{"SquareVertexRot33", 1, 1, 33, 100, 80},
                    AnchorCase{"DiamondFace", 2, 2, 0, 100, 75},
                    AnchorCase{"TriangleFace", 3, 2, 0, 90, 80 - 10 / std::sqrt(3.0)},
                    AnchorCase{"HexFace", 4, 2, 0, 100, 80},
                    AnchorCase{"HexVertex", 4, 1, 0, 90, 80 - 10 / std::sqrt(3.0)}),
    [](const testing::TestParamInfo<AnchorCase>& i) { return std::string(i.param.name); });

TEST(RenderPlan, SquareFaceUnrotatedIsExact) {
  PlanInputs in = defaults();
  in.anchor = 2;
  in.cell_size = 10;
  in.center_x = 100 * 65536;
  in.center_y = 80 * 65536;
  const RenderPlan p = build(in);
  EXPECT_EQ(p.origin_x, 95.0);
  EXPECT_EQ(p.origin_y, 75.0);
}

TEST(RenderPlan, OutputOriginMovesTheLatticeOrigin) {
  PlanInputs in = defaults();
  in.center_x = 7 * 65536;
  in.center_y = 9 * 65536;
  in.output_origin_x = -20;
  in.output_origin_y = 30;
  const RenderPlan p = build(in);
  // The output origin is subtracted from the centre: 7 - (-20) = 27 and 9 - 30 = -21.
  EXPECT_EQ(p.origin_x, 27.0);
  EXPECT_EQ(p.origin_y, -21.0);
}

TEST(RenderPlan, EdgeScales) {
  PlanInputs in = defaults();
  in.cell_size = 10;
  in.geometry = 2;
  RenderPlan p = build(in);
  EXPECT_DOUBLE_EQ(p.edge_scale[0], 10 / std::sqrt(2.0));
  EXPECT_DOUBLE_EQ(p.edge_scale[1], 10 / std::sqrt(2.0));
  // Diamond has two edge directions; the unused third is set so far away that it cannot be the
  // nearest.
  EXPECT_EQ(p.edge_scale[2], 1e30);

  in.geometry = 4;
  p = build(in);
  for (double e : p.edge_scale) EXPECT_DOUBLE_EQ(e, 10.0);

  // 7 names no geometry and gets the same scales as 1 and 3.
  for (std::int32_t g : {1, 3, 7}) {
    in.geometry = g;
    p = build(in);
    for (double e : p.edge_scale) EXPECT_DOUBLE_EQ(e, 5 * std::sqrt(3.0));
  }
}

TEST(RenderPlan, EdgeFactorOfADegenerateFunctionIsFarAway) {
  // Both coefficients zero would otherwise divide by zero.
  EXPECT_EQ(edge_factor(10, 10, 0, 0), 1e30);
  EXPECT_EQ(edge_factor(4, 8, 1, 0), 4.0);
  EXPECT_EQ(edge_factor(4, 8, 0, 1), 8.0);
}

TEST(RenderPlan, CheckboxAndPassThroughValues) {
  PlanInputs in = defaults();
  in.antialias = 2;
  in.sample = 2;
  in.geometry = 3;
  RenderPlan p = build(in);
  // Any nonzero checkbox value becomes 1, while sample and geometry keep their numbers.
  EXPECT_EQ(p.antialias, 1u);
  EXPECT_EQ(p.sample_mode, 2u);
  EXPECT_EQ(p.geometry, 3u);
  in.antialias = 0;
  p = build(in);
  EXPECT_EQ(p.antialias, 0u);
}

}  // namespace
}  // namespace ostrel
