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
#include <vector>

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

// The part of one output column or row in its pixel centres' axis
// coordinates (a pixel's are the sum of its column's and its row's, up to
// rounding), the rotation products of its pixel centre's offset from the
// origin (cos_rot x d, sin_rot x d), and for an unrotated
// Square lattice the tile facts of that axis: the cell's window column (or its
// row times the window width), whether the axis keeps the pixel's tile colour
// flat (inside the window, unblended, uncut by the gap), and that axis' half of
// the tile query: cell column or row, side of the nearer edge, its distance.
struct AxisTerms {
  AxisPoint axis;  // this column's or row's part of the axis coordinates (the column's less the window's first cell)
  AxisProducts products;
  std::int64_t index;
  bool flat;
  std::int32_t cell;
  std::int32_t step;
  double dist;
};

// One render's shading pass, prepared once before the host iterates: every
// cell's finished pixel, the geometry fixed in the callback, and the per-axis
// terms above. It draws exactly the pixels shade_pixel draws; a pixel that
// shows its tile's colour unblended and uncut is copied from the cell's
// finished pixel. Read-only while the host iterates.
template <typename Pixel>
struct ShadingPass {
  // Builds the tables for an output of width x height pixels. Without a cell
  // table, or without the memory, the pass falls back to shade_pixel with the
  // plan as refcon (and returns false). Never throws.
  bool prepare(const RenderPlan& plan, std::int32_t width, std::int32_t height) noexcept;

  // What to hand to the host's per-pixel iteration.
  PF_IteratePixelFunc<Pixel> callback() const { return callback_; }
  void* refcon() const { return refcon_; }

  const RenderPlan* plan = nullptr;
  std::vector<Pixel> cell_pixels;  // in cell-table order
  std::vector<AxisTerms> columns;  // one per output column
  std::vector<AxisTerms> rows;     // one per output row
  // The sizes of columns and rows, for the callback's bound test (a vector's
  // size costs a division by the entry size on every pixel).
  std::int32_t width = 0;
  std::int32_t height = 0;
  // The bounds within which a pixel's summed axis coordinates, relative to
  // the cell window, prove it flat: its tile's finished pixel, unblended and
  // uncut (see flat_cell in shading.cpp), and the window's size.
  double flat_bound[3] = {-1.0, -1.0, 2.0};
  double window_cols = 0.0;
  double window_rows = 0.0;

 private:
  PF_IteratePixelFunc<Pixel> callback_ = nullptr;
  void* refcon_ = nullptr;
};

}  // namespace ostrel
