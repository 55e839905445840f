/*
 * Allocates pixel images in one of three depths and shrinks a layer by picking single source
 * pixels, without averaging. The variant's active vector type is the only record of an image's
 * depth. A caller gets the sizes from downsampled_extent, then downsample_layer maps each output
 * position back through source_position.
 */
#include "tools/layer_image.h"

#include <algorithm>
#include <cmath>

namespace ostrel::tool {

LayerImage LayerImage::blank(WorldDepth depth, A_long width, A_long height) {
  LayerImage image;
  image.width = width;
  image.height = height;
  // Widened before multiplying: 65536 × 65536 does not fit 32 bits.
  const auto count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  switch (depth) {
    case WorldDepth::k8:
      image.pixels = std::vector<PF_Pixel8>(count, PF_Pixel8{});
      break;
    case WorldDepth::k16:
      image.pixels = std::vector<PF_Pixel16>(count, PF_Pixel16{});
      break;
    case WorldDepth::kFloat:
      image.pixels = std::vector<PF_PixelFloat>(count, PF_PixelFloat{});
      break;
  }
  return image;
}

WorldDepth LayerImage::depth() const {
  // Must stay in the order of the variant's alternatives in `pixels`.
  constexpr WorldDepth kByIndex[] = {WorldDepth::k8, WorldDepth::k16, WorldDepth::kFloat};
  return kByIndex[pixels.index()];
}

std::size_t LayerImage::bytes_per_pixel() const {
  return std::visit([](const auto& v) { return sizeof(typename std::decay_t<decltype(v)>::value_type); },
                    pixels);
}

std::optional<A_long> downsampled_extent(A_long full, Ratio factor) {
  const double scaled = std::trunc(static_cast<double>(full) * factor.num / factor.den + 0.5);
  // Tested before the cast, which is undefined for a double outside A_long's range; the negated
  // form also refuses NaN.
  if (!(scaled <= 2147483647.0)) return std::nullopt;
  return std::max<A_long>(1, static_cast<A_long>(scaled));
}

A_long source_position(A_long pos, A_long full, Ratio factor) {
  // pos is never negative, so only the far edge needs the clamp: rounding up
  // the extent can put the last pixel centre just past the layer.
  const double at = std::floor((pos + 0.5) * factor.den / factor.num);
  // At factor 1/2, a full extent of 5 gives 3 positions: 0 and 1 show 1 and 3, while 2 computes 5
  // and is held at 4.
  return at < static_cast<double>(full - 1) ? static_cast<A_long>(at) : full - 1;
}

LayerImage downsample_layer(const LayerImage& full, Downsample factor, A_long width, A_long height) {
  LayerImage out = LayerImage::blank(full.depth(), width, height);
  // Source columns are the same for every row, so they are worked out once.
  std::vector<std::size_t> columns(static_cast<std::size_t>(width));
  for (A_long x = 0; x < width; ++x) {
    columns[static_cast<std::size_t>(x)] = static_cast<std::size_t>(source_position(x, full.width, factor.x));
  }
  std::visit(
      [&](auto& dst) {
        // `out` was made at full.depth(), so both variants hold the same vector type and std::get
        // cannot throw.
        const auto& src = std::get<std::decay_t<decltype(dst)>>(full.pixels);
        const auto src_width = static_cast<std::size_t>(full.width);
        auto out_pixel = dst.begin();
        for (A_long y = 0; y < height; ++y) {
          const auto row = static_cast<std::size_t>(source_position(y, full.height, factor.y)) * src_width;
          for (const std::size_t column : columns) *out_pixel++ = src[row + column];
        }
      },
      out.pixels);
  return out;
}

}  // namespace ostrel::tool
