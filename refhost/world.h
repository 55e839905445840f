// Pixel worlds as the reference host makes them.
//
// A World owns the pixels of one PF_EffectWorld: alpha, red, green, blue per
// pixel, rows top to bottom, each row `rowbytes` apart (at least the packed
// width, more when the caller asks for padding), all bytes zero at first. The
// world's depth is written into the PF_EffectWorld itself (PF_WorldFlag_DEEP for
// 16 bits, and a format tag in a field the module never reads), so the World
// Suite can tell the format of any world this library made, also of a copy of
// its PF_EffectWorld. A 0 x 0 (or 0-wide, 0-high) world has no pixel memory.
//
// Rectangles are half-open: (left, top) is inside, (right, bottom) is not.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>

#include "platform/ae_effect_api.h"

namespace ostrel::refhost {

enum class Depth { k8 = 8, k16 = 16, kFloat = 32 };

std::size_t pixel_bytes(Depth depth) noexcept;
PF_PixelFormat pixel_format(Depth depth) noexcept;
std::optional<Depth> depth_from_format(PF_PixelFormat format) noexcept;

// Keeps freed frame-sized blocks for the next frame instead of returning them
// to the system: a program that renders frame after frame then pays the
// kernel's page faults on frame memory once, not per frame. Worlds' pixels
// come from a cache of this library's own (blocks of 1 MiB and more, up to
// 512 MiB kept in all), which works whatever the C library does; the GNU C
// library is also told to keep such blocks in its heap, for the module's own
// allocations. Call it once at start-up, before any frame is allocated.
void reuse_frame_memory() noexcept;

// Gives a world's pixel block back: to the frame cache when reuse is on and the
// block is frame-sized, otherwise to the heap.
struct PixelRelease {
  std::size_t bytes = 0;
  void operator()(std::byte* pixels) const noexcept;
};

// The depth of a world: the tag of a world this library made, otherwise
// 16-bit when PF_WorldFlag_DEEP is set and 8-bit when not.
Depth depth_of(const PF_EffectWorld& world) noexcept;

template <typename Pixel>
struct DepthOf;
template <>
struct DepthOf<PF_Pixel8> {
  static constexpr Depth value = Depth::k8;
};
template <>
struct DepthOf<PF_Pixel16> {
  static constexpr Depth value = Depth::k16;
};
template <>
struct DepthOf<PF_PixelFloat> {
  static constexpr Depth value = Depth::kFloat;
};

// Writes the fields of an empty-handed PF_EffectWorld for pixels at `data`.
void describe_world(PF_EffectWorld& world, Depth depth, A_long width, A_long height, A_long rowbytes,
                    void* data) noexcept;

class World {
 public:
  World() = default;  // no world at all: get() is null
  // rowbytes 0 means packed rows; any other value must hold a row and keep
  // pixels aligned. Throws std::invalid_argument on bad sizes.
  World(Depth depth, A_long width, A_long height, A_long rowbytes = 0);
  World(World&& other) noexcept;
  World& operator=(World&& other) noexcept;
  World(const World&) = delete;
  World& operator=(const World&) = delete;
  ~World() = default;

  bool valid() const noexcept { return valid_; }
  PF_EffectWorld* get() noexcept { return valid_ ? &def_ : nullptr; }
  const PF_EffectWorld* get() const noexcept { return valid_ ? &def_ : nullptr; }
  Depth depth() const noexcept { return depth_; }
  A_long width() const noexcept { return def_.width; }
  A_long height() const noexcept { return def_.height; }
  A_long rowbytes() const noexcept { return def_.rowbytes; }

  template <typename Pixel>
  Pixel* row(A_long y) noexcept {
    return reinterpret_cast<Pixel*>(reinterpret_cast<std::byte*>(def_.data) + static_cast<std::ptrdiff_t>(y) * def_.rowbytes);
  }
  template <typename Pixel>
  const Pixel* row(A_long y) const noexcept {
    return reinterpret_cast<const Pixel*>(reinterpret_cast<const std::byte*>(def_.data) +
                                          static_cast<std::ptrdiff_t>(y) * def_.rowbytes);
  }
  template <typename Pixel>
  Pixel& at(A_long x, A_long y) noexcept {
    return row<Pixel>(y)[x];
  }
  template <typename Pixel>
  const Pixel& at(A_long x, A_long y) const noexcept {
    return row<Pixel>(y)[x];
  }

  // Byte-wise copy of the pixels of `rect`, which must lie inside this world.
  World copy_rect(const PF_LRect& rect) const;
  // A read-only world that shows the pixels of `rect` in place: no copy, this
  // world's rowbytes. It owns nothing and must not outlive this world.
  World view_rect(const PF_LRect& rect) const;

 private:
  void check_inside(const PF_LRect& rect, const char* what) const;

  std::unique_ptr<std::byte[], PixelRelease> pixels_;
  PF_EffectWorld def_{};
  Depth depth_ = Depth::k8;
  bool valid_ = false;
};

// Layer size at a downsampling: trunc(size x num / den + 0.5) per direction in
// double precision, at least 1 (a denominator of 0 counts as 1).
struct Size {
  A_long width;
  A_long height;
};
Size downsampled_size(A_long width, A_long height, PF_RationalScale downsample_x,
                      PF_RationalScale downsample_y);

// The downsampled layer: pixel (X, Y) is the full-resolution pixel
// (min(width - 1, floor((X + 0.5) x den / num)), likewise for Y).
World downsample(const World& full, PF_RationalScale downsample_x, PF_RationalScale downsample_y);

}  // namespace ostrel::refhost
