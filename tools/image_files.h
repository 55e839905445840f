// Image files to and from the host's worlds: PNG, OpenEXR, TIFF and JPEG,
// each through its own library (image_formats.h).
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
// TIFF 8, 16 or 32-bit float, straight; JPEG, which has no alpha, gets colour
// multiplied by alpha (the image over black, as image tools flatten it). The
// file is written beside its final name and renamed into place only when
// complete, and carries no time stamp, so equal images give equal bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "refhost/world.h"
#include "tools/value_parsers.h"

namespace ostrel::tool {

// 8192 × 8192; --max-pixels raises it.
inline constexpr std::uint64_t kDefaultMaxPixels = std::uint64_t{1} << 26;

// Reads `path` into a world of the given depth, or of the file's own depth
// (8-bit files 8, 16-bit files 16, anything else float) when none is given.
// The file type follows the extension (.png, .exr, .tif, .tiff, .jpg, .jpeg,
// in any case); no other reader is tried. An image of
// more than `max_pixels` pixels is refused from its header, before any pixel
// is read. Failures end the program (exit status 1).
refhost::World read_image_file(const std::string& path, std::optional<Depth> depth, std::uint64_t max_pixels);

// Fails (exit status 1) when `path` cannot take an image: no known file type
// for its extension, a folder, or a folder that does not exist.
void check_output_path(const std::string& path);

// How files are written where the format leaves a choice.
struct WriteOptions {
  bool exr_half = false;  // EXR channels in half float instead of float
};

// Writes `image` to `path`, all or nothing. Failures end the program (exit
// status 1) and leave no file behind.
void write_image_file(const std::string& path, const refhost::World& image, const WriteOptions& options = {});

// Full scales of integer channels: in files 255 and 65535, in worlds 255 and
// PF_MAX_CHAN16 (32768).
inline constexpr std::uint32_t kFull8 = 255;
inline constexpr std::uint32_t kFileFull16 = 65535;
inline constexpr std::uint32_t kWorldFull16 = PF_MAX_CHAN16;

// An integer channel value from one full scale to another, rounded half up:
// (v × to + from / 2) / from in integers. Values above `from` count as `from`.
constexpr std::uint32_t rescale_channel(std::uint32_t v, std::uint32_t from, std::uint32_t to) {
  return ((v < from ? v : from) * to + from / 2) / from;
}

// 16-bit channels between files and worlds. Every world value survives a trip
// through the file.
constexpr A_u_short png16_to_world(std::uint16_t v) {
  return static_cast<A_u_short>(rescale_channel(v, kFileFull16, kWorldFull16));
}
constexpr std::uint16_t world_to_png16(A_u_short v) {
  return static_cast<std::uint16_t>(rescale_channel(v, kWorldFull16, kFileFull16));
}

}  // namespace ostrel::tool
