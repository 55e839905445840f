// Pixel worlds the raw host owns, each described to the effect by a
// PF_LayerDef record of its own.
//
// Rows lie `rowbytes` apart with two pixels of slack after each, and a guard
// row lies above the first row and below the last; slack and guards hold the
// pattern of raw.h, so a write outside the pixels shows. The pixels start at
// zero. Worlds are found again by their pixel address, which a copy of the
// record keeps, so the World Suite and the iteration services recognise a
// world whatever record the effect hands them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "abicheck/layout.h"
#include "abicheck/raw.h"
#include "abicheck/scenario.h"

namespace ostrel::abicheck {

class World {
 public:
  World(Depth depth, std::int32_t width, std::int32_t height);
  ~World();
  World(const World&) = delete;
  World& operator=(const World&) = delete;

  Depth depth() const noexcept { return depth_; }
  std::int32_t width() const noexcept { return width_; }
  std::int32_t height() const noexcept { return height_; }
  std::int32_t rowbytes() const noexcept { return rowbytes_; }

  // The PF_LayerDef that describes this world.
  std::byte* def() noexcept { return def_.data(); }
  const Record<layout::layer_def::size>& record() const noexcept { return def_; }

  std::byte* pixel(std::int32_t x, std::int32_t y) noexcept;
  const std::byte* pixel(std::int32_t x, std::int32_t y) const noexcept;

  // Fills the pixels with the layer's, pixel (x, y) of the world being layer
  // pixel (x + left, y + top).
  void fill_from_layer(std::int32_t left, std::int32_t top) noexcept;
  // True when slack and guard rows still hold the pattern.
  bool margins_intact() const noexcept;
  Pixels packed() const;

  // The world whose first pixel is at `data`, or null.
  static World* find(const void* data) noexcept;

 private:
  std::byte* first_pixel() noexcept;
  const std::byte* first_pixel() const noexcept;

  Depth depth_;
  std::int32_t width_;
  std::int32_t height_;
  std::int32_t rowbytes_;
  std::vector<std::byte> memory_;  // guard row, rows, guard row
  Record<layout::layer_def::size> def_;
};

}  // namespace ostrel::abicheck
