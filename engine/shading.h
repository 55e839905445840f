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
[[gnu::always_inline]] inline CellColor read_cell(const RenderPlan& p, const CellAddress& a,
                                                  const CellColor& fallback) {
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

// finish_cells without telling whether the colours are tame: for the cell
// pass, which knows it of colours from 8 and 16-bit pixels without reading
// them again.
template <typename Pixel>
void finish_cell_pixels(const CellColor* cells, std::size_t n, Pixel* out) noexcept;

// Whether every colour of the n cells is tame, as finish_cells tells.
bool tame_cells(const CellColor* cells, std::size_t n) noexcept;

// Whether a render keeps every cell's finished pixel beside the table (a
// pixel per cell, which a flat pixel copies): while the table holds at most
// half a cell per output pixel, that costs at most half an output world.
// Tinier cells show few pixels flat, and the pass finishes those from the
// table instead. The unrotated Square's tier reads them for every pixel and
// always keeps them.
inline constexpr double kFinishedCellsPerPixel = 0.5;
inline bool keeps_finished_cells(const RenderPlan& p, std::size_t cells, std::int64_t pixels) {
  return separable_square(p) ||
         static_cast<double>(cells) <= kFinishedCellsPerPixel * static_cast<double>(pixels);
}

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
struct AxisBlend {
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

// The rhombus tables: the unit rhombus of the axis coordinates (one cell of
// the s, t lattice) is cut into kSquaresPerSide x kSquaresPerSide squares,
// and rhombus_codes holds one code per square, built once per render from
// the lattice's description (engine/shading/rhombus_tables.h). The codes:
namespace rhombus_code {
// Below kTileEnd, a tile of the rhombus (tile_code of its TileStep:
// dc | dr << 1 | sub << 2) holds the whole square with full weight and no
// gap: every pixel there shows that tile's finished pixel.
inline constexpr std::uint8_t kTileEnd = 8;
// From kFirstEdge, edge square number code - kFirstEdge (edge_squares): one
// tile, and one of its edges that may blend or cut.
inline constexpr std::uint8_t kFirstEdge = 0x10;
inline constexpr int kEdgeCount = 16;
// Hex, from kFirstWinner: winner square number code - kFirstWinner
// (half x 3 + the winner's place among the half's candidates): the square
// lies in one half of the rhombus and one candidate wins the tile query
// there, so the query's other steps (the two edges it measures, and which
// is nearer) run from those alone.
inline constexpr std::uint8_t kFirstWinner = kFirstEdge + kEdgeCount;
inline constexpr int kWinnerCount = 6;
// Square and Diamond, from kFirstCorner: corner square number code -
// kFirstCorner (s_high | t_high << 1): the square lies in the rhombus' one
// tile, nearer its upper edge along s where s_high (else its lower), and
// likewise along t, so the query's floors and its picks of the nearer edges
// are known; it measures both distances from there.
inline constexpr std::uint8_t kFirstCorner = kFirstWinner + kWinnerCount;
inline constexpr int kCornerCount = 4;
// Triangle, from kFirstTie: tie square number code - kFirstTie (tile x
// kTriangleEdges + the edge left out): the square lies in the rhombus'
// triangle `tile`,
// and of its three edges the query's nearest is one of the other two (the
// edge left out keeps its flat margin or lies farther than both), so the
// pixel measures those two and picks between them as the query does.
inline constexpr std::uint8_t kFirstTie = kFirstCorner + kCornerCount;
inline constexpr int kTriangleEdges = 3;  // of each of the rhombus' two triangles
inline constexpr int kTieCount = 2 * kTriangleEdges;
// The gap cuts every pixel of the square whole.
inline constexpr std::uint8_t kCutWhole = 0xFE;
// Nothing is proven: the exact tile query decides.
inline constexpr std::uint8_t kUnproven = 0xFF;
// Every value a code can take (a code is a byte).
inline constexpr int kCodeCount = 1 << 8;
static_assert(kUnproven < kCodeCount);
static_assert(kTileEnd <= kFirstEdge && kFirstTie + kTieCount <= kCutWhole,
              "tile codes, then edge, winner, corner and tie codes, lie below the two marks");
}  // namespace rhombus_code
inline constexpr int kSquareBits = 7;
inline constexpr int kSquaresPerSide = 1 << kSquareBits;

// The table entry of tile t of a cell less the cell's own entry, in a table
// of `cols` cells per row and `subcells` tiles per cell: the one place where
// a tile step turns into an entry step.
constexpr std::int64_t entry_offset(const TileStep& t, std::int64_t cols, std::int64_t subcells) {
  return (t.dr * cols + t.dc) * subcells + t.sub;
}

// An edge square: a square of the rhombus whose pixels all lie in one tile,
// near one of its edges, and its other edges beyond the reach of the
// antialiasing and the gap or proven farther, so that the tile query's
// edge distance is the distance to that edge, measured here with the
// query's own operations:
// - Square and Diamond: from the place (fs, ft) in the tile's cell, f = fs
//   or ft by the edge's form, then |f x scale + offset| (Square) or
//   |f + offset| x scale (Diamond), offset 0 or minus the bound the query
//   subtracts (the absolute value turns a difference the query forms the
//   other way round into its own: a rounded difference only changes sign
//   when its operands swap);
// - Triangle: triangle_offsets of the place in triangle tile.sub, the
//   offset of form `form`, times scale;
// - Hex: bisector_distance between node `tile` (dc, dr of the rhombus) and
//   the node `step` further, times scale, from halves formed once per
//   render (HexEdgeSquare).
// A square that straddles a line between two tiles holds pixels of both:
// `straddle` says how the query tells the side (the floor of s or of t, the
// Triangle diagonal's test, the nearer Hex node), and edge square `other`
// describes the pixels on the far side.
struct EdgeSquare {
  double offset;
  double scale;             // output pixels per unit of the edge's form
  std::int32_t neighbour;   // table entry of the tile across, less the tile's
  std::int32_t tile_entry;  // table entry of the tile, less the rhombus'
  TileStep tile;            // the tile in its rhombus
  TileStep step;            // Hex: the node across, from the tile's
  std::int32_t form;        // the edge's form (its family)
  Straddle straddle;
  std::int32_t other;
};

// The terms of a Hex bisector that a pixel measures beside its grid point,
// laid out for the pixel: the u half of the bisector, its midpoint as the
// rhombus' u (col + row / 2) plus mu_from_rhombus, and where the v half
// lies among the pass' bisector_rows: the rhombus' window row times
// kBisectorSteps plus bisector_row. Every u here, and the pass' window_u
// (that of the window's first node), is a multiple of a quarter far below
// 2^50, so every sum of them is exact and gives the query's midpoint
// whichever way it is summed: a rhombus' u is its window column plus half
// its window row plus window_u.
struct HexEdgeTerms {
  double du;
  double mu_from_rhombus;
  std::int32_t bisector_row;
};
// A Hex edge square as its pixels read it: its edge's terms, the midpoint's
// u from the window's first node (window_u + mu_from_rhombus), and its
// record's scale, tile_entry and neighbour (EdgeSquare), in one place; and,
// for a square that straddles its bisector, where the own entries (dv 0,
// mv the node's v) of its node's row and of the row of the node across lie
// among bisector_rows, counted as bisector_row is.
struct HexEdgeSquare {
  double du;
  double mu_from_window;
  double scale;
  std::int32_t bisector_row;
  std::int32_t tile_entry;
  std::int32_t neighbour;
  std::int16_t node_rows[2];
};
// Per node row, the v halves of the bisectors with the node a row below,
// the node's own row (dv 0, mv the node's v) and a row above.
inline constexpr int kBisectorSteps = 3;

// The terms of the bisector between node `tile` of a rhombus and the node
// `step` further on, as bisector_distance forms its u half.
constexpr HexEdgeTerms hex_edge_terms(const TileStep& tile, const TileStep& step) {
  const BisectorHalf hu =
      bisector_half(lattice_point(tile.dc, tile.dr).u, lattice_point(tile.dc + step.dc, tile.dr + step.dr).u);
  return {hu.d, hu.m, tile.dr * kBisectorSteps + step.dr + 1};
}

// Which per-pixel path a prepared pass runs, chosen once per render.
enum class ShadingTier : std::uint8_t {
  // Every pixel by the exact tile query (shade_pixel on the plan).
  Exact,
  // Unrotated Square: per-column and per-row terms (separable_square.h).
  Separable,
  // Every other lattice: the rhombus tables' flat and cut squares, the
  // window tested per pixel.
  Rhombus,
  // The rhombus tables with their edge squares too, every tile a pixel can
  // reach known to lie in the window.
  RhombusInWindow,
};

template <typename Pixel>
struct ShadingPass;

// The function that draws the pixels of one edge square: the pass, the
// pixel, the edge square's number and the rhombus (its window column in the
// high 32 bits, its window row in the low), and the output pixel.
template <typename Pixel>
using EdgeShader = PF_Err (*)(const ShadingPass<Pixel>&, A_long, A_long, std::uint32_t, std::uint64_t,
                              Pixel*) noexcept;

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
  std::vector<AxisBlend> column_blends;
  std::vector<AxisBlend> row_blends;
  // The pixels such blend columns draw in each window row, and blend rows in
  // each window column, where their table stays small (fill_blend_pixels): per
  // column the entry of its pixel in window row 0, per row that of window
  // column 0, else -1; and per flat row its window row.
  std::vector<Pixel> blend_pixels;
  std::vector<std::int32_t> blend_column_base;
  std::vector<std::int32_t> blend_row_base;
  std::vector<std::int32_t> row_cells;
  // Every cell colour finite and not negative (see tame_colours).
  bool tame = false;
  ShadingTier tier = ShadingTier::Exact;
  // Every other lattice: the fixed-point parts of the axis coordinates and
  // the rhombus tables. Rhombi (col, row) with
  // col < rhombus_cols and row < rhombus_rows have all four corner nodes in the
  // window; no other rhombus is looked up.
  std::vector<FixedAxis> fixed_columns;
  std::vector<FixedAxis> fixed_rows;
  std::vector<std::uint8_t> rhombus_codes;
  std::int32_t code_offset[rhombus_code::kTileEnd] = {};  // entry_offset of a tile code's tile
  EdgeSquare edge_squares[rhombus_code::kEdgeCount] = {};
  bool edge_squares_blend_only = false;  // antialiased without a gap
  // By edge square number, the function the callback hands its pixels to.
  EdgeShader<Pixel> edge_shaders[rhombus_code::kEdgeCount] = {};
  std::uint32_t rhombus_cols = 0;
  std::uint32_t rhombus_rows = 0;
  std::int64_t row_stride = 0;  // table entries per window row
  // Whether the callback fetches cell table entries ahead along a row, and
  // the entries from a pixel's rhombus to that of the pixel kFetchAhead
  // further on (engine/shading/pass.cpp).
  bool fetches_ahead = false;
  std::int64_t fetch_ahead = 0;
  // Hex with edge squares: their terms, by edge square number, per window
  // node row the v halves of its bisectors, and the u of the window's first
  // node (HexEdgeSquare, HexEdgeTerms).
  HexEdgeSquare hex_edges[rhombus_code::kEdgeCount] = {};
  std::vector<BisectorHalf> bisector_rows;
  double window_u = 0.0;
  // In the window, by square code, the function the callback hands a
  // pixel to that lies in neither a flat nor an edge square (winner,
  // corner, tie, cut whole, unproven), each taking its arguments as an edge
  // shader does (engine/shading/pass.cpp).
  EdgeShader<Pixel> square_shaders[rhombus_code::kCodeCount] = {};
  // Rhombus tier: whether the pixels it finishes one by one divide every
  // colour, opaque ones too, instead of testing for alpha 1: where opaque
  // and other cells alternate along the table rows (divides_opaque in
  // engine/shading/colour_ops.h). Either draws the same bits.
  bool divides = false;

 private:
  api::PixelIterationFn<Pixel> callback_ = nullptr;
  void* refcon_ = nullptr;
};

}  // namespace ostrel
