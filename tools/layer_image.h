// Images in the layout of the host's worlds, and the downsampled layer.
//
// A LayerImage holds one ARGB pixel per position, rows top to bottom with no
// padding, in one of the three world depths: PF_Pixel8, PF_Pixel16 (full
// scale 32768) or PF_PixelFloat (straight colour, alpha unbounded).
#pragma once

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "platform/ae_effect_api.h"
#include "tools/value_parsers.h"

namespace ostrel::tool {

struct LayerImage {
  A_long width = 0;
  A_long height = 0;
  std::variant<std::vector<PF_Pixel8>, std::vector<PF_Pixel16>, std::vector<PF_PixelFloat>> pixels;

  // A zero-filled (transparent black) image.
  static LayerImage blank(WorldDepth depth, A_long width, A_long height);

  WorldDepth depth() const;
  std::size_t bytes_per_pixel() const;
};

// The layer's extent in one direction at a downsampling factor:
// trunc(full × num / den + 0.5), at least 1; nothing when it would not fit
// 32 bits.
std::optional<A_long> downsampled_extent(A_long full, Ratio factor);

// The full-resolution row or column that downsampled position `pos` shows:
// min(full - 1, floor((pos + 0.5) × den / num)).
A_long source_position(A_long pos, A_long full, Ratio factor);

// The layer at the given downsampling, `width` × `height` pixels (sizes from
// downsampled_extent), each the full-resolution pixel that source_position
// names. A factor of 1/1 in both directions gives an exact copy.
LayerImage downsample_layer(const LayerImage& full, Downsample factor, A_long width, A_long height);

}  // namespace ostrel::tool
