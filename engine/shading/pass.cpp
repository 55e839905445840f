// The shading pass: ShadingPass::prepare, which builds every per-render
// table once, and the prepared callbacks that the host calls per pixel,
// which copy what the tables prove flat and hand every other pixel to a
// tier or to the exact shader. The public entry points of engine/shading.h
// are defined and instantiated here.
//
// This is the one file that includes the per-pixel headers of
// engine/shading/ (their rules are in colour_ops.h): every callback is
// instantiated here with all it calls in sight.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <type_traits>
#include <utility>

#include "engine/pixel_traits.h"
#include "engine/shading.h"
#include "engine/shading/colour_ops.h"
#include "engine/shading/exact_shader.h"
#include "engine/shading/rhombus_edges.h"
#include "engine/shading/rhombus_tables.h"
#include "engine/shading/row_edges.h"
#include "engine/shading/separable_square.h"

namespace ostrel {

namespace {

// Every pixel the callback below cannot prove flat. Kept out of line, and
// reached by a tail call, so that the flat path stays a leaf that saves no
// registers. InWindow: every tile the exact query can give, and its
// neighbours, lie in the window (all_tiles_inside). O: how the pass
// finishes an opaque colour (divides_opaque).
template <typename Pixel, GridGeometry G, bool Separable, bool InWindow = false,
          OpaqueAlpha O = OpaqueAlpha::kSkipsDivision>
[[gnu::noinline]] PF_Err shade_prepared_tile(const ShadingPass<Pixel>& pass, A_long x, A_long y,
                                             Pixel* out) noexcept {
  const RenderPlan& p = *pass.plan;
  const AxisTerms& col = pass.columns[static_cast<std::size_t>(x)];
  const AxisTerms& row = pass.rows[static_cast<std::size_t>(y)];
  if constexpr (Separable) {
    // The tile query of a Square lattice splits into its u half (the column's)
    // and its v half (the row's).
    TileHit hit{};
    hit.cell = {col.cell, row.cell, 0};
    two_axis_edges(hit, col.dist, row.dist, col.step < 0, row.step < 0);
    shade_hit<Pixel, G>(p, hit, pass.finished, pass.tame, out);
  } else {
    const GridPoint g = grid_coords(p, col.products, row.products);
    shade_hit<Pixel, G, InWindow, O>(p, locate_tile_of<G>(p, g.u, g.v), pass.finished, pass.tame, out);
  }
  return PF_Err_NONE;
}

// An unrotated Square pixel: flat where both its column's and its row's key
// say so (the two add up to its tile's entry), drawn ahead where its
// column (row) blends and its row (column) is flat, else blended by the
// column's and row's terms.
template <typename Pixel, bool Inside, SquarePass S>
[[gnu::always_inline]] inline PF_Err shade_separable(const ShadingPass<Pixel>& pass, A_long x, A_long y,
                                                     Pixel* out) noexcept {
  const std::int32_t ck = pass.column_keys[static_cast<std::size_t>(x)];
  const std::int32_t rk = pass.row_keys[static_cast<std::size_t>(y)];
  // Laid out as the fall-through, the flat path runs from the entry to the
  // return without a taken branch wherever the function lands: as a branch
  // target it measured 11 % slower at 4K, cell 20, once unrelated code
  // before it moved it by 16 bytes (its few instructions then straddled a
  // cache line).
  if ((ck | rk) >= 0) [[likely]] {
    *out = pass.finished[static_cast<std::size_t>(ck + rk)];
    return PF_Err_NONE;
  }
  if (rk >= 0) {
    if constexpr (S.ahead) {
      const std::int32_t eb = pass.blend_column_base[static_cast<std::size_t>(x)];
      if (eb >= 0) {
        *out = pass.blend_pixels[static_cast<std::size_t>(eb + pass.row_cells[static_cast<std::size_t>(y)])];
        return PF_Err_NONE;
      }
    }
    const AxisBlend& e = pass.column_blends[static_cast<std::size_t>(x)];
    if (e.base >= 0) return shade_axis_blend<Pixel, S>(pass, static_cast<std::int64_t>(rk) + e.base, e, out);
  } else if (ck >= 0) {
    if constexpr (S.ahead) {
      const std::int32_t eb = pass.blend_row_base[static_cast<std::size_t>(y)];
      if (eb >= 0) {
        *out = pass.blend_pixels[static_cast<std::size_t>(eb + ck)];
        return PF_Err_NONE;
      }
    }
    const AxisBlend& e = pass.row_blends[static_cast<std::size_t>(y)];
    if (e.base >= 0) return shade_axis_blend<Pixel, S>(pass, static_cast<std::int64_t>(ck) + e.base, e, out);
  } else {
    const AxisBlend& ec = pass.column_blends[static_cast<std::size_t>(x)];
    const AxisBlend& er = pass.row_blends[static_cast<std::size_t>(y)];
    if ((ec.base | er.base) >= 0) return shade_two_axis_blend<Pixel, S>(pass, ec, er, out);
  }
  return shade_prepared_tile<Pixel, GridGeometry::Square, true, Inside>(pass, x, y, out);
}

// How many pixels ahead along a row the rhombus tier fetches a tiny cell's
// table entries (see shade_rhombus): 32 and 64 measured alike at 4K and
// 1080p, 6 no faster than none, 128 slower. The fetch goes by a fixed step
// from the pixel's own rhombus (ShadingPass::fetch_ahead), the rhombus
// that many pixels on, within a cell, which costs less per pixel than
// looking up that pixel's place.
inline constexpr A_long kFetchAhead = 32;
// A row that keeps to one table row for this many pixels or more is left to
// the processor's own fetching, which follows a walk along a table row: at
// cell 2 a Triangle or Hex lattice turned by 1 to 3 degrees (30 pixels and
// more to a table row) measured slower with the fetch, 5 and 6 degrees (20
// and 17 pixels) a little faster, 10 degrees and more much faster. The
// walks of unturned Triangle and Hex lattices along a table row, and of a
// Square turned by a right angle down a table column, measured no faster or
// slower; a Diamond turned by 37 degrees, mostly down a column but off it
// every 10 pixels, measured faster with it, and so did walks along a
// diagonal of the table, a new table row every pixel by a fixed stride: at
// 4K, cell 2, a Square turned by 45 degrees and a Diamond turned by 90
// degrees a quarter faster; an unturned Diamond no faster or slower while
// one function drew all its edge squares' pixels. Spread over several
// (edge_shader), whose loads the processor follows each on its own, it
// measured twice as slow without the fetch, and as fast as before with it.
inline constexpr double kFetchRowRun = 24.0;

// Whether a row's walk through the cell table leaves the processor's own
// fetching behind (kFetchRowRun): it changes table row every few pixels,
// and does not keep to one table column. `step` is the change of the axis
// coordinates per pixel along a row.
inline bool outruns_fetching(const AxisPoint& step) {
  const double ds = std::fabs(step.s);
  const double dt = std::fabs(step.t);
  constexpr double kFixedStride = 1e-9;  // relative: a right angle's cosine is not always a zero
  return std::isfinite(ds) && std::isfinite(dt) && dt * kFetchRowRun >= 1.0 && ds > kFixedStride * dt;
}

// Where the pass keeps finished pixels, the share of the rhombus' squares
// whose pixels read the cell table (neither a tile's finished pixel nor cut
// whole) at and above which the fetch pays: at 4K, 37 degrees, measured
// faster with it at 0.76 to 0.9 (Hex cells 3 and 4 and a Square of 3 with a
// 1-pixel gap), no faster at 0.70 (a Triangle of 4), slower at 0.46 to 0.57
// (Hex cells 3 and 4 without a gap, 8 with one, 3 with a 2-pixel gap),
// where a cell's finished pixel serves most of its pixels. Without
// finished pixels (tables of more than half a cell per pixel) every pixel
// reads the table.
inline constexpr double kFetchReadingSquares = 0.75;

template <typename Pixel>
bool fetch_pays(const ShadingPass<Pixel>& pass, bool outruns) {
  if (!outruns) return false;
  if (pass.finished == nullptr) return true;
  const auto reading = std::count_if(
      pass.rhombus_codes.begin(), pass.rhombus_codes.end(),
      [](std::uint8_t c) { return c >= rhombus_code::kTileEnd && c != rhombus_code::kCutWhole; });
  return static_cast<double>(reading) >=
         kFetchReadingSquares * static_cast<double>(pass.rhombus_codes.size());
}

// The functions of ShadingPass::square_shaders. Each takes the arguments
// of an edge shader (the number it ignores), so that the callback sets
// them up once for either jump, before it knows which, and its edge path
// is three moves shorter. One jump through the table takes the place of a
// test of each code range in turn: at 4K, turned by 37 degrees, that
// measured 3 to 5 % faster on Diamond and Square cells of 2 and 3 % on a
// Diamond of 3, and alike on Hex and Triangle cells; a winner, corner or
// tie function reached directly from the table, without the extra jump
// but with its own arguments, measured no faster on those and 3 % slower
// on a Hex of 2.
template <typename Pixel>
PF_Err shade_cut_square(const ShadingPass<Pixel>&, A_long, A_long, std::uint32_t, std::uint64_t,
                        Pixel* out) noexcept {
  *out = Pixel{};  // as shade_hit draws a pixel cut whole
  return PF_Err_NONE;
}

template <typename Pixel, GridGeometry G, OpaqueAlpha O>
PF_Err shade_unproven_square(const ShadingPass<Pixel>& pass, A_long x, A_long y, std::uint32_t, std::uint64_t,
                             Pixel* out) noexcept {
  return shade_prepared_tile<Pixel, G, false, true, O>(pass, x, y, out);
}

// Square I of the winner, corner or tie squares whose functions Fns holds.
template <typename Pixel, const auto& Fns, std::size_t I>
PF_Err shade_by_number(const ShadingPass<Pixel>& pass, A_long x, A_long y, std::uint32_t, std::uint64_t cell,
                       Pixel* out) noexcept {
  return Fns[I](pass, x, y, cell, out);
}

template <typename Pixel, const auto& Fns, std::size_t... I>
constexpr void place_by_number(EdgeShader<Pixel>* at, std::index_sequence<I...>) {
  ((at[I] = shade_by_number<Pixel, Fns, I>), ...);
}

// What ShadingPass::square_shaders holds for lattice G and finish O; the
// codes of flat and edge squares, which never reach it, go to the exact
// query as the unproven one does.
template <typename Pixel, GridGeometry G, OpaqueAlpha O>
constexpr auto kSquareShaders = [] {
  std::array<EdgeShader<Pixel>, rhombus_code::kCodeCount> fns{};
  for (EdgeShader<Pixel>& f : fns) f = shade_unproven_square<Pixel, G, O>;
  fns[rhombus_code::kCutWhole] = shade_cut_square<Pixel>;
  if constexpr (G == GridGeometry::Hex) {
    constexpr auto& squares = kWinnerShaders<Pixel, O>;
    place_by_number<Pixel, squares>(&fns[rhombus_code::kFirstWinner],
                                    std::make_index_sequence<squares.size()>{});
  } else if constexpr (G == GridGeometry::Triangle) {
    constexpr auto& squares = kTieShaders<Pixel, O>;
    place_by_number<Pixel, squares>(&fns[rhombus_code::kFirstTie],
                                    std::make_index_sequence<squares.size()>{});
  } else {
    constexpr auto& squares = kCornerShaders<Pixel, G, O>;
    place_by_number<Pixel, squares>(&fns[rhombus_code::kFirstCorner],
                                    std::make_index_sequence<squares.size()>{});
  }
  return fns;
}();

// Where the share of the rhombus' squares that are flat reaches this, the
// callback lays out its flat path as the one it falls through (the whole
// path from the entry then takes two cache lines), else as a branch it
// takes, the jumps to the other squares' functions coming first
// (flat_first). At 4K, turned by 37 degrees, against the other layout the
// flat path first measured 3 to 7 % faster on cells of 20 and on Hex and
// Diamond cells of 8 (0.66 to 0.88 of the squares flat), alike on Hex and
// Square cells of 4 (0.54), and 2 to 6 % slower on cells of 2 and 3 and
// a Triangle of 8 (0.17 to 0.58). Passes that fetch ahead read the table
// on most squares and never lay out the flat path first.
inline constexpr double kFlatFirstSquares = 0.6;

template <typename Pixel>
bool flat_first(const ShadingPass<Pixel>& pass) {
  const auto flat = std::count_if(pass.rhombus_codes.begin(), pass.rhombus_codes.end(),
                                  [](std::uint8_t c) { return c < rhombus_code::kTileEnd; });
  return static_cast<double>(flat) >= kFlatFirstSquares * static_cast<double>(pass.rhombus_codes.size());
}

template <typename Pixel, GridGeometry G, bool Inside, bool Finished, bool Fetch, bool FlatFirst,
          OpaqueAlpha O>
[[gnu::always_inline]] inline PF_Err shade_rhombus(const ShadingPass<Pixel>& pass, A_long x, A_long y,
                                                   Pixel* out) noexcept {
  const FixedAxis& fc = pass.fixed_columns[static_cast<std::size_t>(x)];
  const FixedAxis& fr = pass.fixed_rows[static_cast<std::size_t>(y)];
  const std::int64_t s = fc.s + fr.s;
  const std::int64_t t = fc.t + fr.t;
  const std::int64_t i = s >> kFixedBits;
  const std::int64_t d = t >> kFixedBits;
  if constexpr (Fetch) {
    // Inside, most pixels reading the cell table (fetches_ahead), and a row
    // that outruns the processor's fetching: every pixel or two reaches a
    // new cell, whose entry lies in another table row, often out of every
    // cache. The entries (the rhombus' row and the one above, which hold its
    // tiles) about kFetchAhead pixels further along the row are fetched
    // ahead; the host walks a row from left to right. The address is only
    // fetched, never read, and may lie past the table near a row's end, so
    // it is formed as a number.
    static_assert(Inside);
    const auto at =
        reinterpret_cast<std::uintptr_t>(pass.plan->cells) +
        static_cast<std::uintptr_t>((d * pass.row_stride + i * LatticeOf<G>::kSubcells + pass.fetch_ahead) *
                                    static_cast<std::int64_t>(sizeof(CellColor)));
    __builtin_prefetch(reinterpret_cast<const void*>(at));
    __builtin_prefetch(
        reinterpret_cast<const void*>(at + static_cast<std::uintptr_t>(pass.row_stride) * sizeof(CellColor)));
  }
  if (Inside || (static_cast<std::uint64_t>(i) < pass.rhombus_cols &&
                 static_cast<std::uint64_t>(d) < pass.rhombus_rows)) {
    constexpr int shift = kFixedBits - kSquareBits;
    const std::uint32_t qs = static_cast<std::uint32_t>(s) >> shift;
    const std::uint32_t qt = static_cast<std::uint32_t>(t) >> shift;
    const std::uint8_t code = pass.rhombus_codes[(static_cast<std::size_t>(qt) << kSquareBits) | qs];
    const auto draw_flat = [&] {
      constexpr std::int64_t subcells = LatticeOf<G>::kSubcells;
      // A Square or Diamond rhombus is its one tile: code 0, offset 0.
      constexpr bool one_tile = std::size(LatticeOf<G>::kTiles) == 1;
      const std::int64_t offset = one_tile ? 0 : pass.code_offset[code];
      const auto k = static_cast<std::size_t>(d * pass.row_stride + i * subcells + offset);
      if constexpr (Finished) {
        *out = pass.finished[k];
      } else {
        finish<Pixel, O>(working<Pixel>(pass.plan->cells[k]), out);
      }
      return PF_Err_NONE;
    };
    if constexpr (FlatFirst) {
      if (code < rhombus_code::kTileEnd) [[likely]]
        return draw_flat();
    } else {
      if (code < rhombus_code::kTileEnd) return draw_flat();
    }
    if constexpr (Inside) {
      const std::uint64_t cell = static_cast<std::uint64_t>(i) << 32 | static_cast<std::uint32_t>(d);
      const auto e = static_cast<std::uint32_t>(code) - rhombus_code::kFirstEdge;
      if (e < rhombus_code::kEdgeCount) [[likely]]
        return pass.edge_shaders[e](pass, x, y, e, cell, out);
      return pass.square_shaders[code](pass, x, y, e, cell, out);
    }
    if (code == rhombus_code::kCutWhole) {
      *out = Pixel{};  // as shade_hit draws a pixel cut whole
      return PF_Err_NONE;
    }
  }
  return shade_prepared_tile<Pixel, G, false, Inside, O>(pass, x, y, out);
}

// The callback of a prepared pass, with the geometry and the tier fixed: a
// pixel that the per-column and per-row terms prove flat is copied from its
// cell's finished pixel, and every other pixel goes to the tier's path.
// Inside: every pixel's rhombus, and every tile and neighbour its exact
// tile query can give, is known to lie in the window (all_tiles_inside), so
// the per-pixel tests are left out. Finished: the pass holds every cell's
// finished pixel (see keeps_finished_cells). Opaque: how the rhombus tier
// finishes an opaque colour (divides_opaque); only the pixels the callback
// finishes itself, flat ones without finished pixels and those it hands to
// the tile query outside the window, depend on it (the edge and square
// functions it jumps to are the pass' own choice).
// Aligned to a cache line: the callbacks run once per pixel and their flat
// paths are a few instructions, which unrelated code before them could move
// across a line (the unrotated Square's measured 5 to 9 % slower at 4K, cell
// 20, so placed, with the same instructions).
template <typename Pixel, GridGeometry G, bool Separable, bool Inside = false, bool Finished = true,
          bool Fetch = false, bool FlatFirst = false, SquarePass Square = SquarePass{},
          OpaqueAlpha Opaque = OpaqueAlpha::kSkipsDivision>
[[gnu::aligned(64)]] PF_Err shade_prepared(void* refcon, A_long x, A_long y, Pixel* in, Pixel* out) noexcept {
  const auto& pass = *static_cast<const ShadingPass<Pixel>*>(refcon);
  if (static_cast<std::uint32_t>(x) >= static_cast<std::uint32_t>(pass.width) ||
      static_cast<std::uint32_t>(y) >= static_cast<std::uint32_t>(pass.height)) [[unlikely]] {
    return shade_pixel<Pixel>(const_cast<RenderPlan*>(pass.plan), x, y, in, out);
  }
  if constexpr (Separable) {
    return shade_separable<Pixel, Inside, Square>(pass, x, y, out);
  } else {
    return shade_rhombus<Pixel, G, Inside, Finished, Fetch, FlatFirst, Opaque>(pass, x, y, out);
  }
}

// The callback of an unrotated Square pass, as SquarePass describes it. With
// a gap it divides every colour: the cut leaves most blend pixels short of
// alpha 1 and the others, which it keeps whole, opaque where their tiles
// are, and at 4K, cells of 2 to 8 with a 1-pixel gap, dividing measured 4 to
// 7 % faster even on a test card whose cells are nearly all opaque.
template <typename Pixel, SquarePass S>
api::PixelIterationFn<Pixel> square_callback_drawing(bool ahead) {
  constexpr SquarePass kAhead{S.opaque, S.cuts, true};
  constexpr SquarePass kNotAhead{S.opaque, S.cuts, false};
  return ahead ? shade_prepared<Pixel, GridGeometry::Square, true, false, true, false, false, kAhead>
               : shade_prepared<Pixel, GridGeometry::Square, true, false, true, false, false, kNotAhead>;
}

template <typename Pixel>
api::PixelIterationFn<Pixel> square_callback(const ShadingPass<Pixel>& pass) {
  const bool ahead = !pass.blend_pixels.empty();
  if (pass.plan->half_gap > 0.0)
    return square_callback_drawing<Pixel, SquarePass{OpaqueAlpha::kDivides, true}>(ahead);
  return divides_opaque(*pass.plan)
             ? square_callback_drawing<Pixel, SquarePass{OpaqueAlpha::kDivides, false}>(ahead)
             : square_callback_drawing<Pixel, SquarePass{OpaqueAlpha::kSkipsDivision, false}>(ahead);
}

// Whether, for every pixel, its fixed-point rhombus may be looked up in the
// flat squares and every tile that the exact tile query can give it, with
// the neighbours that the query names, lies in the window. The rhombi of all
// pixels lie within the least and the largest sum of a column's and a row's
// part, in s and in t. A pixel's exact axis coordinates differ from those
// sums by less than the rounding slack (interior_slack, which must be
// usable) plus 2^-31, far below a cell, so its exact cell column is its
// rhombus' or one beside it; its tile is that cell or, for Hex, the node one
// further up, and a neighbour one step further still. Two cells of margin
// on each side hold them all.
template <typename Pixel>
bool all_tiles_inside(const ShadingPass<Pixel>& pass, double slack) {
  constexpr std::int64_t kMargin = 2;
  if (pass.fixed_columns.empty() || pass.fixed_rows.empty()) return false;
  if (!(slack > 0.0)) return false;
  const auto range = [](const std::vector<FixedAxis>& v, std::int64_t FixedAxis::*m, std::int64_t& lo,
                        std::int64_t& hi) {
    lo = hi = v.front().*m;
    for (const FixedAxis& f : v) {
      lo = std::min(lo, f.*m);
      hi = std::max(hi, f.*m);
    }
  };
  // rhombus_cols and rhombus_rows are the window's cells less one along each axis.
  const auto inside = [&](std::int64_t FixedAxis::*m, std::int64_t flat) {
    std::int64_t c_lo, c_hi, r_lo, r_hi;
    range(pass.fixed_columns, m, c_lo, c_hi);
    range(pass.fixed_rows, m, r_lo, r_hi);
    return ((c_lo + r_lo) >> kFixedBits) >= kMargin && ((c_hi + r_hi) >> kFixedBits) + kMargin <= flat;
  };
  return inside(&FixedAxis::s, pass.rhombus_cols) && inside(&FixedAxis::t, pass.rhombus_rows);
}

// One axis of an unrotated Square lattice, for a column (or a row) whose
// pixels lie in window cell `cell` along it, at distance `dist` from the
// nearer edge on side `step`: its key (the cell's entry part, cell x
// stride, where the axis keeps its pixels flat, else -1) and, where it does
// not, its blend terms (for tame colours and a cell in the window; `count`
// the window's cells along the axis).
struct SeparableAxis {
  std::int32_t key;
  AxisBlend blend;
};

SeparableAxis separable_axis(const RenderPlan& p, bool tame, std::int64_t cell, std::int32_t count,
                             std::int32_t stride, std::int32_t step, double dist) {
  constexpr AxisBlend kNoBlend{-1, 0, 0.0, 0.0, 0.0};
  const bool inside = cell >= 0 && cell < count;
  // The entry part fits 32 bits: it is a table entry.
  const auto index = static_cast<std::int32_t>(cell * stride);
  const bool flat = (p.antialias == 0 || !(blend_weight(dist) < 1.0)) && gap_cut(p, dist) == 0.0;
  if (inside && flat) return {index, kNoBlend};
  if (!tame || !inside) return {-1, kNoBlend};
  const std::int64_t next = cell + step;
  const double own_w = p.antialias != 0 ? blend_weight(dist) : 1.0;
  return {-1, AxisBlend{index, next >= 0 && next < count ? step * stride : 0, own_w, (1.0 - own_w),
                        p.half_gap > 0.0 ? 1.0 - gap_cut(p, dist) : 1.0}};
}

// Per column and per row of an unrotated Square lattice: that axis' half of
// the tile query (AxisTerms), its key and its blend terms.
template <typename Pixel>
void fill_separable_axes(const RenderPlan& p, bool tame, ShadingPass<Pixel>& pass) {
  const std::size_t w = pass.columns.size();
  const std::size_t h = pass.rows.size();
  pass.column_keys.resize(w);
  pass.row_keys.resize(h);
  pass.column_blends.resize(w);
  pass.row_blends.resize(h);
  for (std::size_t x = 0; x < w; ++x) {
    AxisTerms& t = pass.columns[x];
    const GridPoint g = grid_coords(p, t.products, kNoProducts);
    const TileHit hit = locate_tile_of<GridGeometry::Square>(p, g.u, g.v);
    const SeparableAxis a = separable_axis(p, tame, static_cast<std::int64_t>(hit.cell.col) - p.col_offset,
                                           p.cols, 1, hit.step_s, hit.dist_s);
    pass.column_keys[x] = a.key;
    pass.column_blends[x] = a.blend;
    t.cell = hit.cell.col;
    t.step = hit.step_s;
    t.dist = hit.dist_s;
  }
  for (std::size_t y = 0; y < h; ++y) {
    AxisTerms& t = pass.rows[y];
    const GridPoint g = grid_coords(p, kNoProducts, t.products);
    const TileHit hit = locate_tile_of<GridGeometry::Square>(p, g.u, g.v);
    const SeparableAxis a = separable_axis(p, tame, static_cast<std::int64_t>(hit.cell.row) - p.row_offset,
                                           p.rows, p.cols, hit.step_t, hit.dist_t);
    pass.row_keys[y] = a.key;
    pass.row_blends[y] = a.blend;
    t.cell = hit.cell.row;
    t.step = hit.step_t;
    t.dist = hit.dist_t;
  }
}

// Per column and per row of every other lattice: the fixed-point parts of
// the axis coordinates relative to the window (false where a part is too
// large for them).
template <typename Pixel>
bool fill_fixed_axes(const RenderPlan& p, ShadingPass<Pixel>& pass) {
  bool fixed_ok = true;
  const auto fixed = [&](const AxisPoint& a) {
    FixedAxis f{0, 0};
    fixed_ok = fixed_ok && fixed_floor_i64(a.s, kFixedBits, f.s) && fixed_floor_i64(a.t, kFixedBits, f.t);
    return f;
  };
  pass.fixed_columns.resize(pass.columns.size());
  pass.fixed_rows.resize(pass.rows.size());
  for (std::size_t x = 0; x < pass.columns.size(); ++x) {
    const AxisProducts& c = pass.columns[x].products;
    // The column's part of the axis coordinates, less the window's first cell.
    const AxisPoint a = axis_coords(p.geometry, c.cos_d * p.inv_cell_w, -c.sin_d * p.inv_cell_h);
    pass.fixed_columns[x] = fixed({a.s - p.col_offset, a.t - p.row_offset});
  }
  for (std::size_t y = 0; y < pass.rows.size(); ++y) {
    const AxisProducts& r = pass.rows[y].products;
    pass.fixed_rows[y] = fixed(axis_coords(p.geometry, r.sin_d * p.inv_cell_w, r.cos_d * p.inv_cell_h));
  }
  return fixed_ok;
}

// Per column and per row: the rotation products, then the tier's terms.
// False where the fixed-point parts do not fit.
template <typename Pixel>
bool fill_axes(const RenderPlan& p, std::int32_t width, std::int32_t height, bool tame,
               ShadingPass<Pixel>& pass) {
  pass.columns.resize(static_cast<std::size_t>(width));
  pass.rows.resize(static_cast<std::size_t>(height));
  for (std::size_t x = 0; x < pass.columns.size(); ++x) {
    pass.columns[x] = {column_products(p, static_cast<double>(x) + 0.5), 0, 0, 0.0};
  }
  for (std::size_t y = 0; y < pass.rows.size(); ++y) {
    pass.rows[y] = {row_products(p, static_cast<double>(y) + 0.5), 0, 0, 0.0};
  }
  if (separable_square(p)) {
    fill_separable_axes(p, tame, pass);
    return true;
  }
  return fill_fixed_axes(p, pass);
}

// A Hex pass' edge-square terms (HexEdgeSquare), from its edge squares'
// nodes and the window's first node, and the v halves of the bisectors of
// every node row of the window, formed as bisector_distance forms them.
template <typename Pixel>
void fill_hex_edge_terms(ShadingPass<Pixel>& pass) {
  const RenderPlan& p = *pass.plan;
  pass.window_u = lattice_point(p.col_offset, p.row_offset).u;
  for (int n = 0; n < rhombus_code::kEdgeCount; ++n) {
    const EdgeSquare& e = pass.edge_squares[n];
    const HexEdgeTerms h = hex_edge_terms(e.tile, e.step);
    const auto node_row = [](int dr) { return static_cast<std::int16_t>(dr * kBisectorSteps + 1); };
    pass.hex_edges[n] = {h.du,
                         pass.window_u + h.mu_from_rhombus,
                         e.scale,
                         h.bisector_row,
                         e.tile_entry,
                         e.neighbour,
                         {node_row(e.tile.dr), node_row(e.tile.dr + e.step.dr)}};
  }
  pass.bisector_rows.resize(static_cast<std::size_t>(p.rows) * kBisectorSteps);
  for (std::int32_t j = 0; j < p.rows; ++j) {
    const std::int32_t row = wrap_add(p.row_offset, j);
    for (int step = -1; step <= 1; ++step) {
      pass.bisector_rows[static_cast<std::size_t>(j) * kBisectorSteps + static_cast<std::size_t>(step + 1)] =
          bisector_half(lattice_point(0, row).v, lattice_point(0, wrap_add(row, step)).v);
    }
  }
}

// Calls f.template operator()<O>() with the OpaqueAlpha that `divides`
// names, as with_geometry does for a lattice.
template <typename F>
decltype(auto) with_opaque(bool divides, F&& f) {
  return divides ? f.template operator()<OpaqueAlpha::kDivides>()
                 : f.template operator()<OpaqueAlpha::kSkipsDivision>();
}

// The rhombus tier of every lattice but the unrotated Square: the entry
// offsets of the tile codes, the rhombi that may be looked up, and the
// rhombus tables, with edge squares where every tile a pixel can reach lies
// in the window and the colours are tame.
template <typename Pixel>
void prepare_rhombus_tier(ShadingPass<Pixel>& pass, bool fixed_ok, std::int32_t width, std::int32_t height) {
  const RenderPlan& p = *pass.plan;
  const std::int64_t subcells = subcell_count(p.geometry);
  for (int c = 0; c < rhombus_code::kTileEnd; ++c) {
    const TileStep tile{c & 1, (c >> 1) & 1, c >> 2};
    pass.code_offset[c] = static_cast<std::int32_t>(entry_offset(tile, p.cols, subcells));
  }
  pass.row_stride = static_cast<std::int64_t>(p.cols) * subcells;
  // Every corner node of a looked-up rhombus lies in the window.
  pass.rhombus_cols = fixed_ok && p.cols > 1 ? static_cast<std::uint32_t>(p.cols - 1) : 0;
  pass.rhombus_rows = fixed_ok && p.rows > 1 ? static_cast<std::uint32_t>(p.rows - 1) : 0;
  const TableMargins margins = table_margins(p, width, height);
  const bool inside = all_tiles_inside(pass, margins.slack);
  const bool with_edges = inside && pass.tame;
  pass.edge_squares_blend_only = with_edges && p.antialias != 0 && !(p.half_gap > 0.0);
  RhombusTables tables;
  with_geometry(p.geometry, [&]<GridGeometry G>() {
    build_rhombus_tables<LatticeOf<G>>(p, margins, with_edges, tables);
  });
  pass.rhombus_codes = std::move(tables.codes);
  std::copy(std::begin(tables.edges), std::end(tables.edges), std::begin(pass.edge_squares));
  if (with_edges && lattice_kind(p.geometry) == GridGeometry::Hex) {
    fill_hex_edge_terms(pass);
    flatten_hex_row_edges(p, pass.edge_squares, pass.hex_edges, pass.columns, pass.rhombus_codes);
  }
  // An unturned lattice's rows repeat their edge squares (edge_shader).
  const bool by_shape = p.sin_rot == 0.0;
  pass.divides = divides_opaque(p);
  with_opaque(pass.divides, [&]<OpaqueAlpha O>() {
    with_geometry(p.geometry, [&]<GridGeometry G>() {
      for (int n = 0; n < rhombus_code::kEdgeCount; ++n) {
        const EdgeSquare& e = pass.edge_squares[n];
        pass.edge_shaders[n] = pass.edge_squares_blend_only ? edge_shader<Pixel, G, true, O>(e, by_shape)
                                                            : edge_shader<Pixel, G, false, O>(e, by_shape);
      }
      std::copy(kSquareShaders<Pixel, G, O>.begin(), kSquareShaders<Pixel, G, O>.end(),
                std::begin(pass.square_shaders));
    });
  });
  pass.tier = inside ? ShadingTier::RhombusInWindow : ShadingTier::Rhombus;
  const AxisPoint step = with_geometry(p.geometry, [&]<GridGeometry G>() { return axis_step_x<G>(p); });
  pass.fetches_ahead = inside && fetch_pays(pass, outruns_fetching(step));
  if (pass.fetches_ahead) {
    // The rhombus kFetchAhead pixels further along a row, within a cell
    // either way.
    pass.fetch_ahead =
        std::llround(step.t * kFetchAhead) * pass.row_stride + std::llround(step.s * kFetchAhead) * subcells;
  }
}

}  // namespace

template PF_Err shade_pixel<PF_Pixel8>(void*, A_long, A_long, PF_Pixel8*, PF_Pixel8*) noexcept;
template PF_Err shade_pixel<PF_Pixel16>(void*, A_long, A_long, PF_Pixel16*, PF_Pixel16*) noexcept;
template PF_Err shade_pixel<PF_PixelFloat>(void*, A_long, A_long, PF_PixelFloat*, PF_PixelFloat*) noexcept;

PF_Err shade_pixel8(void* refcon, A_long x, A_long y, PF_Pixel8* in, PF_Pixel8* out) noexcept {
  return shade_pixel<PF_Pixel8>(refcon, x, y, in, out);
}
PF_Err shade_pixel16(void* refcon, A_long x, A_long y, PF_Pixel16* in, PF_Pixel16* out) noexcept {
  return shade_pixel<PF_Pixel16>(refcon, x, y, in, out);
}
PF_Err shade_pixel_float(void* refcon, A_long x, A_long y, PF_PixelFloat* in, PF_PixelFloat* out) noexcept {
  return shade_pixel<PF_PixelFloat>(refcon, x, y, in, out);
}

// Every channel of every cell colour finite and not negative (no -0
// either): then a product with a zero weight is +0 and adds nothing. Such a
// float's bits, read as an unsigned integer, are at most the largest
// float's: the sign clear (which -0 and every value below 0 have set) and
// the exponent not all ones (infinities and NaNs); the four channels of a
// cell are tested at once in the lanes of an SSE2 register, unsigned by
// the bias, and the cells' verdicts gathered to the end (one branch per
// cell measured 2 % of a float render's samples at cell 3).
bool tame_cells(const CellColor* cells, std::size_t n) noexcept {
  constexpr std::uint32_t kLargest = std::bit_cast<std::uint32_t>(std::numeric_limits<float>::max());
  static_assert(sizeof(CellColor) == 4 * sizeof(std::uint32_t), "a cell is four floats");
#if defined(__SSE2__)
  const __m128i bias = _mm_set1_epi32(std::numeric_limits<std::int32_t>::min());
  const __m128i largest = _mm_xor_si128(_mm_set1_epi32(static_cast<std::int32_t>(kLargest)), bias);
  __m128i wild = _mm_setzero_si128();
  for (std::size_t k = 0; k < n; ++k) {
    const __m128i bits = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&cells[k]));
    wild = _mm_or_si128(wild, _mm_cmpgt_epi32(_mm_xor_si128(bits, bias), largest));
  }
  return _mm_movemask_epi8(wild) == 0;
#else
  for (std::size_t k = 0; k < n; ++k) {
    for (const float v : {cells[k].r, cells[k].g, cells[k].b, cells[k].a}) {
      if (std::bit_cast<std::uint32_t>(v) > kLargest) return false;
    }
  }
  return true;
#endif
}

// The cells finish_cell_pixels reads to choose how it finishes a call's
// colours (divides_at). At 4K, unturned Square, the cell pass took 17 % less
// time at cell 2 and 9 % less at 3 on a layer of one pixel in 9 at random
// alpha with every colour divided, and alike on a test card whose cells are
// nearly all opaque with the test for alpha 1.
inline constexpr std::size_t kFinishSampleCells = 128;

template <typename Pixel>
void finish_cell_pixels(const CellColor* cells, std::size_t n, Pixel* out) noexcept {
  const std::size_t sample = std::min(n, kFinishSampleCells);
  OpaqueChanges o;
  add_opaque_changes(cells, sample, o);
  if (divides_at(o)) {
    for (std::size_t k = 0; k < n; ++k)
      finish<Pixel, OpaqueAlpha::kDivides>(working<Pixel>(cells[k]), &out[k]);
  } else {
    for (std::size_t k = 0; k < n; ++k) finish(working<Pixel>(cells[k]), &out[k]);
  }
}

template <typename Pixel>
bool finish_cells(const CellColor* cells, std::size_t n, Pixel* out) noexcept {
  finish_cell_pixels(cells, n, out);
  return tame_cells(cells, n);
}

template void finish_cell_pixels<PF_Pixel8>(const CellColor*, std::size_t, PF_Pixel8*) noexcept;
template void finish_cell_pixels<PF_Pixel16>(const CellColor*, std::size_t, PF_Pixel16*) noexcept;
template void finish_cell_pixels<PF_PixelFloat>(const CellColor*, std::size_t, PF_PixelFloat*) noexcept;

template bool finish_cells<PF_Pixel8>(const CellColor*, std::size_t, PF_Pixel8*) noexcept;
template bool finish_cells<PF_Pixel16>(const CellColor*, std::size_t, PF_Pixel16*) noexcept;
template bool finish_cells<PF_PixelFloat>(const CellColor*, std::size_t, PF_PixelFloat*) noexcept;

template <typename Pixel>
bool ShadingPass<Pixel>::prepare(const RenderPlan& plan_in, std::int32_t out_width,
                                 std::int32_t out_height) noexcept {
  plan = &plan_in;
  callback_ = shade_pixel<Pixel>;
  refcon_ = const_cast<RenderPlan*>(&plan_in);
  if (plan_in.cells == nullptr || out_width <= 0 || out_height <= 0) return false;
  try {
    const std::size_t n = static_cast<std::size_t>(plan_in.cols) * static_cast<std::size_t>(plan_in.rows) *
                          static_cast<std::size_t>(plan_in.subcells);
    if (plan_in.finished_cells != nullptr &&
        plan_in.finished_bytes == static_cast<std::int32_t>(sizeof(Pixel))) {
      finished = static_cast<const Pixel*>(plan_in.finished_cells);
      tame = plan_in.cells_tame != 0;
    } else if (keeps_finished_cells(plan_in, n, static_cast<std::int64_t>(out_width) * out_height)) {
      cell_pixels.resize(n);
      tame = finish_cells(plan_in.cells, n, cell_pixels.data());
      finished = cell_pixels.data();
    } else {
      finished = nullptr;
      tame = plan_in.tame_known != 0 ? plan_in.cells_tame != 0 : tame_cells(plan_in.cells, n);
    }
    const bool fixed_ok = fill_axes(plan_in, out_width, out_height, tame, *this);
    width = out_width;
    height = out_height;
    const bool separable = separable_square(plan_in);
    if (separable) {
      fill_blend_pixels(*this, out_width, out_height);
      tier = ShadingTier::Separable;
    } else {
      prepare_rhombus_tier(*this, fixed_ok, out_width, out_height);
    }
    const bool inside = tier == ShadingTier::RhombusInWindow;
    const bool copies = finished != nullptr;
    with_geometry(plan_in.geometry, [&]<GridGeometry G>() {
      if constexpr (G == GridGeometry::Square) {
        if (separable) {
          callback_ = square_callback(*this);
          return;
        }
      }
      // With finished pixels a callback inside the window finishes nothing
      // itself: one for both choices of divides.
      constexpr SquarePass kNo{};  // not an unturned Square
      constexpr OpaqueAlpha kTests = OpaqueAlpha::kSkipsDivision;
      constexpr OpaqueAlpha kDivides = OpaqueAlpha::kDivides;
      if (inside) {
        if (fetches_ahead) {  // this pass's, set by prepare_rhombus_tier
          callback_ = copies    ? shade_prepared<Pixel, G, false, true, true, true>
                      : divides ? shade_prepared<Pixel, G, false, true, false, true, false, kNo, kDivides>
                                : shade_prepared<Pixel, G, false, true, false, true, false, kNo, kTests>;
        } else if (flat_first(*this)) {
          callback_ = copies    ? shade_prepared<Pixel, G, false, true, true, false, true>
                      : divides ? shade_prepared<Pixel, G, false, true, false, false, true, kNo, kDivides>
                                : shade_prepared<Pixel, G, false, true, false, false, true, kNo, kTests>;
        } else {
          callback_ = copies    ? shade_prepared<Pixel, G, false, true, true>
                      : divides ? shade_prepared<Pixel, G, false, true, false, false, false, kNo, kDivides>
                                : shade_prepared<Pixel, G, false, true, false, false, false, kNo, kTests>;
        }
      } else if (divides) {
        callback_ = copies ? shade_prepared<Pixel, G, false, false, true, false, false, kNo, kDivides>
                           : shade_prepared<Pixel, G, false, false, false, false, false, kNo, kDivides>;
      } else {
        callback_ = copies ? shade_prepared<Pixel, G, false, false, true>
                           : shade_prepared<Pixel, G, false, false, false>;
      }
    });
    refcon_ = this;
    return true;
  } catch (const std::bad_alloc&) {
    return false;  // the plain per-pixel function draws the same pixels
  }
}

template struct ShadingPass<PF_Pixel8>;
template struct ShadingPass<PF_Pixel16>;
template struct ShadingPass<PF_PixelFloat>;

}  // namespace ostrel
