// Tile shading: the per-pixel pass that draws the finished mosaic.
//
// For one output pixel: find its tile, read the tile's colour from the cell
// table, soften the edges by blending with the tiles across them, cut the gap,
// turn the premultiplied colour into straight colour and encode it. Without a
// cell table the source is copied through instead.
//
// A tile outside the cell window reads as transparent; a neighbour outside it
// reads as the tile itself, so the window border never fades.
//
// This is the header the rest of the module includes. The code behind it
// lies in engine/shading/: colour_ops.h (mixing, gap cut, finishing a
// pixel), exact_shader.h (the tile query's path, shade_pixel),
// separable_square.h (the unrotated-Square tier), rhombus_edges.h (the edge
// squares of every other lattice), rhombus_tables.h (the prepare-time table
// builders) and pass.cpp (ShadingPass::prepare and the prepared callbacks,
// the one file that includes the headers beside it).
#pragma once

#include <cstdint>
#include <vector>

#include "engine/cell_color.h"
#include "engine/lattice.h"
#include "host/effect_api_support.h"
#include "render/render_plan.h"

namespace ostrel {

// The colour of cell `a`, or `fallback` when it lies outside the cell window.
[[gnu::always_inline]] inline CellColor read_cell(const RenderPlan& p, const CellAddress& a, const CellColor& fallback) {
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

// Writes the finished pixel of each of the n cells (what a pixel showing
// that cell's colour unblended and uncut draws) to out; returns whether
// every colour is tame: each channel finite and not negative (-0 neither).
template <typename Pixel>
bool finish_cells(const CellColor* cells, std::size_t n, Pixel* out) noexcept;

// The rotation products of one output column's or row's pixel centre offset
// from the origin (cos_rot x d, sin_rot x d), from which the exact tile query
// forms a pixel's grid point, and for an unrotated Square lattice that axis'
// half of the tile query: cell column or row, side of the nearer edge, its
// distance.
struct AxisTerms {
  AxisProducts products;
  std::int32_t cell;
  std::int32_t step;
  double dist;
};

// Unrotated Square: an output column (or row) whose pixels in a flat row
// (column) blend with one neighbouring tile or lose part to the gap, by
// that axis alone: the window column (row x window width) of its cells,
// the step to the neighbour's entry (0 where the neighbour lies outside the
// window and the tile stands in for it), the own tile's weight, the
// neighbour's (1 - weight) and the part the gap keeps. base is -1 where
// this does not apply.
struct EdgeTerms {
  std::int32_t base;
  std::int32_t nb;
  double own_weight;
  double nb_weight;
  double keep;
};

// A pixel centre's axis coordinates relative to the cell window, as the sum
// of its column's and its row's part, in fixed point: kFixedBits bits of
// fraction, so that the cell column or row is the sum shifted right and the
// place inside the cell its low bits. Integer sums are exact, and the
// conversion of each part is off by less than 2^-kFixedBits.
inline constexpr int kFixedBits = 32;
struct FixedAxis {
  std::int64_t s;
  std::int64_t t;
};

// The unit rhombus of the axis coordinates (one cell of the s, t lattice) is
// cut into kFlatGrid x kFlatGrid squares. flat_codes holds, per square, the
// code of the tile near that rhombus (a corner node or a sub triangle, see
// below) that contains the whole square with full weight and no gap,
// kCutWhole where the gap cuts every point of the square whole, or kNotFlat.
inline constexpr int kFlatGridBits = 7;
inline constexpr int kFlatGrid = 1 << kFlatGridBits;
inline constexpr std::uint8_t kNotFlat = 0xFF;
inline constexpr std::uint8_t kCutWhole = 0xFE;  // below it, only tile codes
// A code is dc | dr << 1 | sub << 2: the tile (col + dc, row + dr, sub) of the
// rhombus at (col, row).
inline constexpr int kFlatCodes = 8;
// Edge squares (fill_edge_codes): kEdgeCodeBase + e, where edge_squares[e]
// tells the square's tile and the one edge it may blend across.
inline constexpr std::uint8_t kEdgeCodeBase = 0x10;
inline constexpr int kEdgeCodes = 16;
static_assert(kFlatCodes <= kEdgeCodeBase && kEdgeCodeBase + kEdgeCodes <= kCutWhole,
              "tile codes, then edge codes, lie below the two marks");

// A tile near one of its edges and far from the others. For Square, Diamond
// and Triangle the tile query's distance to that edge, from the place
// (fs, ft) in the tile's cell, is |f x scale + c| for Square and
// |f + c| x scale otherwise, with f = fs x cs + ft x ct: cs and ct pick fs,
// ft or their sum (each times 1 or 0, which changes no bit of the terms the
// query adds), c is 0 or minus the bound that the query subtracts, and the
// absolute value turns a difference the query forms the other way round
// into its own (a rounded difference only changes sign when its operands
// swap). For Hex the tile is the node (col + node_col, row + node_row) of
// rhombus (col, row), the edge its bisector with the node step_col, step_row
// further, and scale that edge's edge_scale. `tile` is the table entry of
// the tile less the rhombus' entry, `nb` that of the tile across the edge
// less the tile's own. A square that straddles a bound holds pixels of two
// tiles, and edge square `other` describes the second. `straddle` says which
// bound and how the query picks the tile: 0 or 1, the rhombus' bound along s
// or t, where the pixel's floor along that axis not being the rhombus' puts
// it in the cell beside; 2, a Triangle's diagonal, where fs + ft >= 1 puts it
// in the upper triangle; 3, a Hex bisector, where the node across being
// strictly nearer puts it there; -1, none.
struct EdgeSquare {
  double cs;
  double ct;
  double c;
  double scale;
  std::int32_t nb;
  std::int32_t tile;
  std::int32_t node_col;
  std::int32_t node_row;
  std::int32_t step_col;
  std::int32_t step_row;
  std::int32_t straddle;
  std::int32_t other;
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
  api::PixelIterationFn<Pixel> callback() const { return callback_; }
  void* refcon() const { return refcon_; }

  const RenderPlan* plan = nullptr;
  // Every cell's finished pixel, in cell-table order: the plan's
  // finished_cells when the cell pass made them, else cell_pixels.
  const Pixel* finished = nullptr;
  std::vector<Pixel> cell_pixels;
  std::vector<AxisTerms> columns;  // one per output column
  std::vector<AxisTerms> rows;     // one per output row
  // The sizes of columns and rows, for the callback's bound test (a vector's
  // size costs a division by the entry size on every pixel).
  std::int32_t width = 0;
  std::int32_t height = 0;
  // Unrotated Square: per column the window column of its pixels' cells, per
  // row the window row times the window width, or -1 where that axis keeps
  // no pixel flat (so the two add up to the table entry of a flat pixel).
  std::vector<std::int32_t> column_keys;
  std::vector<std::int32_t> row_keys;
  std::vector<EdgeTerms> column_edges;
  std::vector<EdgeTerms> row_edges;
  // The pixels such edge columns draw in each window row, and edge rows in
  // each window column, where their table stays small (fill_edge_pixels): per
  // column the entry of its pixel in window row 0, per row that of window
  // column 0, else -1; and per flat row its window row.
  std::vector<Pixel> edge_pixels;
  std::vector<std::int32_t> edge_column_base;
  std::vector<std::int32_t> edge_row_base;
  std::vector<std::int32_t> row_cells;
  // Every cell colour finite and not negative (see tame_colours).
  bool tame = false;
  // Every other lattice: the fixed-point parts of the axis coordinates and
  // the flat squares of the rhombus. Rhombi (col, row) with
  // col < flat_cols and row < flat_rows have all four corner nodes in the
  // window; no other rhombus is looked up.
  std::vector<FixedAxis> fixed_columns;
  std::vector<FixedAxis> fixed_rows;
  std::vector<std::uint8_t> flat_codes;
  std::int32_t code_offset[kFlatCodes] = {};  // table entry of a code's tile less its rhombus' entry
  EdgeSquare edge_squares[kEdgeCodes] = {};
  bool edges_blend_only = false;  // antialiased without a gap
  std::uint32_t flat_cols = 0;
  std::uint32_t flat_rows = 0;
  std::int64_t row_stride = 0;  // table entries per window row

 private:
  api::PixelIterationFn<Pixel> callback_ = nullptr;
  void* refcon_ = nullptr;
};

}  // namespace ostrel
