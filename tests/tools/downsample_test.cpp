#include "tools/layer_image.h"

#include <gtest/gtest.h>

namespace ostrel::tool {
namespace {

struct ExtentCase {
  A_long full;
  Ratio factor;
  std::optional<A_long> expected;
};

TEST(DownsampledExtent, RoundsHalfUpAndKeepsAtLeastOnePixel) {
  const ExtentCase cases[] = {
      {81, {1, 1}, 81},
      {81, {1, 2}, 41},   // 40.5 + 0.5
      {80, {1, 3}, 27},   // 26.67 + 0.5
      {7, {3, 4}, 5},     // 5.25 + 0.5
      {5, {1, 10}, 1},    // 0.5 + 0.5
      {1, {1, 4}, 1},     // 0.25 + 0.5 truncates to 0, raised to 1
      {3, {2, 1}, 6},     // upsampling
      {2147483647, {1, 1}, 2147483647},
      {2147483647, {2, 1}, std::nullopt},
  };
  for (const ExtentCase& c : cases) {
    EXPECT_EQ(downsampled_extent(c.full, c.factor), c.expected)
        << c.full << " at " << c.factor.num << "/" << c.factor.den;
  }
}

struct PositionCase {
  A_long pos;
  A_long full;
  Ratio factor;
  A_long expected;
};

TEST(SourcePosition, PixelCentreMapsBackAndStaysInsideTheLayer) {
  const PositionCase cases[] = {
      {0, 81, {1, 2}, 1},    // floor(0.5 × 2)
      {1, 81, {1, 2}, 3},    // floor(1.5 × 2)
      {40, 81, {1, 2}, 80},  // floor(40.5 × 2) = 81, the last column is 80
      {26, 80, {1, 3}, 79},  // floor(26.5 × 3)
      {0, 3, {2, 1}, 0},     // floor(0.25)
      {1, 3, {2, 1}, 0},     // floor(0.75)
      {2, 3, {2, 1}, 1},     // floor(1.25)
      {5, 3, {2, 1}, 2},     // floor(2.75)
      {1, 9, {2, 3}, 2},     // floor(1.5 × 3 / 2) = floor(2.25)
      {0, 1, {1, 4}, 0},     // floor(2) = 2, but a 1-pixel layer has only 0
  };
  for (const PositionCase& c : cases) {
    EXPECT_EQ(source_position(c.pos, c.full, c.factor), c.expected)
        << c.pos << " of " << c.full << " at " << c.factor.num << "/" << c.factor.den;
  }
}

// A 5 × 3 image whose pixel (x, y) has red = x and green = y.
template <typename Pixel>
LayerImage coordinate_image(WorldDepth depth) {
  LayerImage image = LayerImage::blank(depth, 5, 3);
  auto& px = std::get<std::vector<Pixel>>(image.pixels);
  for (A_long y = 0; y < 3; ++y) {
    for (A_long x = 0; x < 5; ++x) {
      Pixel& p = px[static_cast<std::size_t>(y * 5 + x)];
      p.alpha = 7;
      p.red = static_cast<decltype(p.red)>(x);
      p.green = static_cast<decltype(p.green)>(y);
      p.blue = static_cast<decltype(p.blue)>(10 * y + x);
    }
  }
  return image;
}

TEST(DownsampleLayer, PicksTheMappedFullResolutionPixels) {
  const LayerImage full = coordinate_image<PF_Pixel8>(WorldDepth::k8);
  // Horizontal 1/2: width trunc(2.5 + 0.5) = 3, columns floor(1), floor(3), min(4, floor(5)).
  // Vertical 2/1: height 6, rows floor(0.25), floor(0.75), floor(1.25), ... = 0 0 1 1 2 2.
  const LayerImage out = downsample_layer(full, {{1, 2}, {2, 1}}, 3, 6);
  ASSERT_EQ(out.depth(), WorldDepth::k8);
  ASSERT_EQ(out.width, 3);
  ASSERT_EQ(out.height, 6);
  const auto& px = std::get<std::vector<PF_Pixel8>>(out.pixels);
  const int columns[] = {1, 3, 4};
  const int rows[] = {0, 0, 1, 1, 2, 2};
  for (int y = 0; y < 6; ++y) {
    for (int x = 0; x < 3; ++x) {
      const PF_Pixel8& p = px[static_cast<std::size_t>(y * 3 + x)];
      EXPECT_EQ(p.red, columns[x]) << x << "," << y;
      EXPECT_EQ(p.green, rows[y]) << x << "," << y;
      EXPECT_EQ(p.blue, 10 * rows[y] + columns[x]) << x << "," << y;
      EXPECT_EQ(p.alpha, 7);
    }
  }
}

TEST(DownsampleLayer, KeepsFloatPixelsUntouched) {
  LayerImage full = coordinate_image<PF_PixelFloat>(WorldDepth::kFloat);
  std::get<std::vector<PF_PixelFloat>>(full.pixels)[4].red = 1.5f;  // (4, 0)
  std::get<std::vector<PF_PixelFloat>>(full.pixels)[4].alpha = -0.25f;
  // Column floor(0.5 × 4) = 2, row floor(0.5 × 3) = 1.
  const LayerImage out = downsample_layer(full, {{1, 4}, {1, 3}}, 1, 1);
  const auto& p = std::get<std::vector<PF_PixelFloat>>(out.pixels).at(0);
  EXPECT_EQ(p.red, 2.0f);
  EXPECT_EQ(p.green, 1.0f);
  // Column floor(0.5 × 8) = 4, row 0: the pixel holding the odd values.
  const LayerImage corner = downsample_layer(full, {{1, 8}, {1, 1}}, 1, 1);
  EXPECT_EQ(std::get<std::vector<PF_PixelFloat>>(corner.pixels).at(0).red, 1.5f);
  EXPECT_EQ(std::get<std::vector<PF_PixelFloat>>(corner.pixels).at(0).alpha, -0.25f);
}

}  // namespace
}  // namespace ostrel::tool
