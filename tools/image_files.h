// Image files to and from world-layout images, through OpenImageIO.
//
// Reading gives straight (unpremultiplied) colour in the world's depth:
// - 8-bit files at depth 8 and 16-bit files at depth 16 keep their stored
//   values (16-bit rescaled to full scale 32768); PNG colour is never
//   multiplied by alpha on the way in;
// - files whose alpha is associated (EXR, associated TIFF) are divided by
//   alpha in single precision where alpha is not 0;
// - grey becomes R = G = B, a missing alpha is opaque;
// - the layer is the file's display window; pixels of it outside the data
//   window are transparent.
// Writing takes the file type from the extension. EXR gets 32-bit float,
// colour multiplied by alpha; PNG 8 or 16 bits, straight as in the world;
// formats without alpha get colour multiplied by alpha (over black). The
// file is written beside its final name and renamed into place only when
// complete, and carries no time stamp, so equal images give equal bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "tools/layer_image.h"

namespace ostrel::tool {

// 8192 × 8192; --max-pixels raises it.
inline constexpr std::uint64_t kDefaultMaxPixels = std::uint64_t{1} << 26;

// Reads `path` into a world of the given depth, or of the file's own depth
// (8-bit files 8, 16-bit files 16, anything else float) when none is given.
// An image of more than `max_pixels` pixels is refused from its header,
// before any pixel is read. Failures end the program (exit status 1).
LayerImage read_image_file(const std::string& path, std::optional<WorldDepth> depth, std::uint64_t max_pixels);

// Fails (exit status 1) when `path` cannot take an image: no known file type
// for its extension, a folder, or a folder that does not exist.
void check_output_path(const std::string& path);

// Writes `image` to `path`, all or nothing. Failures end the program (exit
// status 1) and leave no file behind.
void write_image_file(const std::string& path, const LayerImage& image);

// 16-bit channel conversions between files (full scale 65535) and worlds
// (full scale 32768). Every world value survives a trip through the file;
// world values above full scale are written as full scale.
constexpr A_u_short png16_to_world(std::uint16_t v) {
  return static_cast<A_u_short>((std::uint32_t{v} * 32768u + 32767u) / 65535u);
}
constexpr std::uint16_t world_to_png16(A_u_short v) {
  const std::uint32_t w = v < PF_MAX_CHAN16 ? v : PF_MAX_CHAN16;
  return static_cast<std::uint16_t>((w * 65535u + 16384u) / 32768u);
}

}  // namespace ostrel::tool
