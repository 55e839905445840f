// Tile shading: the per-pixel pass that draws the finished mosaic.
//
// For one output pixel: find its tile, read the tile's colour from the cell
// table, soften the edges by blending with the tiles across them, cut the gap,
// turn the premultiplied colour into straight colour and encode it. Without a
// cell table the source is copied through instead.
//
// A tile outside the cell window reads as transparent; a neighbour outside it
// reads as the tile itself, so the window border never fades.
#pragma once

#include <cstdint>

#include "engine/cell_color.h"
#include "engine/lattice.h"
#include "platform/ae_effect_api.h"
#include "render/render_plan.h"

namespace ostrel {

// The colour of cell `a`, or `fallback` when it lies outside the cell window.
inline CellColor read_cell(const RenderPlan& p, const CellAddress& a, const CellColor& fallback) {
  const std::int64_t i = static_cast<std::int64_t>(a.col) - p.col_offset;
  const std::int64_t d = static_cast<std::int64_t>(a.row) - p.row_offset;
  if (i < 0 || i >= p.cols || d < 0 || d >= p.rows) return fallback;
  return p.cells[(d * p.cols + i) * p.subcells + a.sub];
}

// The host's per-pixel iteration callbacks. refcon is the RenderPlan; the input
// pixel is not read. Always return PF_Err_NONE.
PF_Err shade_pixel8(void* refcon, A_long x, A_long y, PF_Pixel8* in, PF_Pixel8* out) noexcept;
PF_Err shade_pixel16(void* refcon, A_long x, A_long y, PF_Pixel16* in, PF_Pixel16* out) noexcept;
PF_Err shade_pixel_float(void* refcon, A_long x, A_long y, PF_PixelFloat* in, PF_PixelFloat* out) noexcept;

template <typename Pixel>
PF_Err shade_pixel(void* refcon, A_long x, A_long y, Pixel* in, Pixel* out) noexcept;

}  // namespace ostrel
