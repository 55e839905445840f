// The downsampled layer that ostrel-render hands the module, as the host
// library builds it.
#include <gtest/gtest.h>

#include <stdexcept>

#include "refhost/world.h"

namespace ostrel::tool {
namespace {

using refhost::Depth;
using refhost::World;

struct ExtentCase {
  A_long full;
  PF_RationalScale factor;
  A_long expected;
};

TEST(DownsampledSize, RoundsHalfUpAndKeepsAtLeastOnePixel) {
  const ExtentCase cases[] = {
      {81, {1, 1}, 81},
      {81, {1, 2}, 41},  // 40.5 + 0.5
      {80, {1, 3}, 27},  // 26.67 + 0.5
      {7, {3, 4}, 5},    // 5.25 + 0.5
      {5, {1, 10}, 1},   // 0.5 + 0.5
      {1, {1, 4}, 1},    // 0.25 + 0.5 truncates to 0, raised to 1
      {3, {2, 1}, 6},    // upsampling
      {2147483647, {1, 1}, 2147483647},
  };
  for (const ExtentCase& c : cases) {
    const auto size = refhost::downsampled_size(c.full, 9, c.factor, {1, 3});
    EXPECT_EQ(size.width, c.expected) << c.full << " at " << c.factor.num << "/" << c.factor.den;
    EXPECT_EQ(size.height, 3);  // each direction its own factor
  }
  EXPECT_THROW(refhost::downsampled_size(2147483647, 1, {2, 1}, {1, 1}), std::invalid_argument);
}

// A 5 × 3 image whose pixel (x, y) has red = x, green = y and blue = 10 y + x.
template <typename Pixel>
World coordinate_image(Depth depth) {
  World image(depth, 5, 3);
  for (A_long y = 0; y < 3; ++y) {
    for (A_long x = 0; x < 5; ++x) {
      Pixel& p = image.at<Pixel>(x, y);
      p.alpha = 7;
      p.red = static_cast<decltype(p.red)>(x);
      p.green = static_cast<decltype(p.green)>(y);
      p.blue = static_cast<decltype(p.blue)>(10 * y + x);
    }
  }
  return image;
}

TEST(Downsample, PicksTheMappedFullResolutionPixels) {
  const World full = coordinate_image<PF_Pixel8>(Depth::k8);
  // Horizontal 1/2: width trunc(2.5 + 0.5) = 3, columns floor(0.5 × 2) = 1,
  // floor(1.5 × 2) = 3 and min(4, floor(2.5 × 2) = 5) = 4.
  // Vertical 2/1: height 6, rows floor(0.25), floor(0.75), floor(1.25), ... = 0 0 1 1 2 2.
  const World out = refhost::downsample(full, {1, 2}, {2, 1});
  ASSERT_EQ(out.depth(), Depth::k8);
  ASSERT_EQ(out.width(), 3);
  ASSERT_EQ(out.height(), 6);
  const int columns[] = {1, 3, 4};
  const int rows[] = {0, 0, 1, 1, 2, 2};
  for (A_long y = 0; y < 6; ++y) {
    for (A_long x = 0; x < 3; ++x) {
      const PF_Pixel8& p = out.at<PF_Pixel8>(x, y);
      EXPECT_EQ(p.red, columns[x]) << x << "," << y;
      EXPECT_EQ(p.green, rows[y]) << x << "," << y;
      EXPECT_EQ(p.blue, 10 * rows[y] + columns[x]) << x << "," << y;
      EXPECT_EQ(p.alpha, 7);
    }
  }
}

TEST(Downsample, ThirdsAndTwoThirdsFollowTheDoubleFormula) {
  const World full = coordinate_image<PF_Pixel16>(Depth::k16);
  // 2/3 across 5 columns: width trunc(3.33 + 0.5) = 3, columns floor(0.75) = 0,
  // floor(2.25) = 2, floor(3.75) = 3. 1/3 down 3 rows: height 1, row floor(1.5) = 1.
  const World out = refhost::downsample(full, {2, 3}, {1, 3});
  ASSERT_EQ(out.width(), 3);
  ASSERT_EQ(out.height(), 1);
  EXPECT_EQ(out.at<PF_Pixel16>(0, 0).blue, 10);
  EXPECT_EQ(out.at<PF_Pixel16>(1, 0).blue, 12);
  EXPECT_EQ(out.at<PF_Pixel16>(2, 0).blue, 13);
}

TEST(Downsample, KeepsFloatPixelsUntouched) {
  World full = coordinate_image<PF_PixelFloat>(Depth::kFloat);
  full.at<PF_PixelFloat>(4, 0).red = 1.5f;
  full.at<PF_PixelFloat>(4, 0).alpha = -0.25f;
  // 1/8 across: width trunc(0.625 + 0.5) = 1, column floor(0.5 × 8) = 4; row 0.
  const World corner = refhost::downsample(full, {1, 8}, {1, 1});
  ASSERT_EQ(corner.width(), 1);
  EXPECT_EQ(corner.at<PF_PixelFloat>(0, 0).red, 1.5f);
  EXPECT_EQ(corner.at<PF_PixelFloat>(0, 0).alpha, -0.25f);
}

}  // namespace
}  // namespace ostrel::tool
