/*
 * Holds an image in memory surrounded by guard bytes, together with the layer record that
 * describes it to the module. The constructor lays down a known pattern, clears the pixels, fills
 * in the record and registers the first pixel's address, by which find() gets back to the object.
 * margins_intact() later compares the guard bytes with the same pattern, and packed() copies out
 * the pixels without them.
 */
#include "abicheck/world.h"

#include <map>

namespace ostrel::abicheck {

namespace {

// Guard pixels at the end of each row: 67 pixels at 4 bytes give rows of 276 bytes, 268 of them
// image.
constexpr std::int32_t kSlackPixels = 2;

// Holds plain pointers and owns nothing; each world removes its own entry when destroyed.
std::map<const void*, World*>& registry() {
  static std::map<const void*, World*> worlds;
  return worlds;
}

}  // namespace

World::World(Depth depth, std::int32_t width, std::int32_t height)
    : depth_(depth),
      width_(width),
      height_(height),
      rowbytes_(
          static_cast<std::int32_t>(static_cast<std::size_t>(width + kSlackPixels) * pixel_bytes(depth))),
      memory_(static_cast<std::size_t>(rowbytes_) * static_cast<std::size_t>(height + 2)) {
  // The pattern covers the whole block, including one spare row above and one below, so the pixels
  // must be cleared after it.
  fill_pattern(memory_.data(), memory_.size());
  const std::size_t row = static_cast<std::size_t>(width_) * pixel_bytes(depth_);
  for (std::int32_t y = 0; y < height_; ++y) std::memset(pixel(0, y), 0, row);

  namespace ld = layout::layer_def;
  // Only 16-bit worlds carry the flag; 8-bit and float both store 0.
  def_.put<std::int32_t>(ld::world_flags, depth == Depth::k16 ? layout::kWorldFlagDeep : 0);
  def_.put<void*>(ld::data, first_pixel());
  def_.put(ld::rowbytes, rowbytes_);
  def_.put(ld::width, width_);
  def_.put(ld::height, height_);
  def_.put_rect(ld::extent_hint, {0, 0, width_, height_});
  def_.put<std::int32_t>(ld::pix_aspect_ratio + layout::ratio::num, 1);
  def_.put<std::uint32_t>(ld::pix_aspect_ratio + layout::ratio::den, 1);
  registry()[first_pixel()] = this;
}

World::~World() { registry().erase(first_pixel()); }

std::byte* World::first_pixel() noexcept { return memory_.data() + rowbytes_; }
const std::byte* World::first_pixel() const noexcept { return memory_.data() + rowbytes_; }

std::byte* World::pixel(std::int32_t x, std::int32_t y) noexcept {
  return first_pixel() + static_cast<std::ptrdiff_t>(y) * rowbytes_ +
         static_cast<std::ptrdiff_t>(static_cast<std::size_t>(x) * pixel_bytes(depth_));
}

const std::byte* World::pixel(std::int32_t x, std::int32_t y) const noexcept {
  return first_pixel() + static_cast<std::ptrdiff_t>(y) * rowbytes_ +
         static_cast<std::ptrdiff_t>(static_cast<std::size_t>(x) * pixel_bytes(depth_));
}

// Pixel (0, 0) here receives layer pixel (left, top).
void World::fill_from_layer(std::int32_t left, std::int32_t top) noexcept {
  for (std::int32_t y = 0; y < height_; ++y) {
    for (std::int32_t x = 0; x < width_; ++x) layer_pixel(depth_, x + left, y + top, pixel(x, y));
  }
}

bool World::margins_intact() const noexcept {
  const std::size_t row = static_cast<std::size_t>(width_) * pixel_bytes(depth_);
  for (std::size_t i = 0; i < memory_.size(); ++i) {
    const std::size_t line = i / static_cast<std::size_t>(rowbytes_);
    // With 276-byte rows, byte 276 is the first pixel, while byte 544 has remainder 268 and is
    // already guard.
    const bool in_pixels = line >= 1 && line <= static_cast<std::size_t>(height_) &&
                           i % static_cast<std::size_t>(rowbytes_) < row;
    if (!in_pixels && memory_[i] != pattern_byte(i)) return false;
  }
  return true;
}

Pixels World::packed() const {
  Pixels p{width_, height_, depth_, {}};
  const std::size_t row = static_cast<std::size_t>(width_) * pixel_bytes(depth_);
  p.bytes.resize(row * static_cast<std::size_t>(height_));
  for (std::int32_t y = 0; y < height_; ++y) {
    std::memcpy(p.bytes.data() + row * static_cast<std::size_t>(y), pixel(0, y), row);
  }
  return p;
}

// Matches only the exact address of a first pixel; a pointer further into the image gives null.
World* World::find(const void* data) noexcept {
  const auto it = registry().find(data);
  return it == registry().end() ? nullptr : it->second;
}

}  // namespace ostrel::abicheck
