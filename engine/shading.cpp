#include "engine/shading.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "engine/pixel_traits.h"

namespace ostrel {

namespace {

// Working colour: premultiplied r, g, b and alpha in double.
struct Rgba {
  double r;
  double g;
  double b;
  double a;
};

Rgba widen(const CellColor& c) { return {c.r, c.g, c.b, c.a}; }

template <typename Pixel>
void encode(double a, double r, double g, double b, Pixel* out) {
  using T = PixelTraits<Pixel>;
  if (!(a > 0.0)) a = r = g = b = 0.0;
  out->alpha = T::encode(a);
  out->red = T::encode(r);
  out->green = T::encode(g);
  out->blue = T::encode(b);
}

// Straight colour from the premultiplied working colour, then the pixel.
template <typename Pixel>
void finish(Rgba c, Pixel* out) {
  if (c.a <= 1e-12) {
    c = {0.0, 0.0, 0.0, 0.0};
  } else if (c.a != 1.0) {  // dividing by exactly 1 changes nothing: opaque tiles skip it
    c.r /= c.a;
    c.g /= c.a;
    c.b /= c.a;
  }
  encode(c.a, c.r, c.g, c.b, out);
}

constexpr CellColor kZeroColor{0.0f, 0.0f, 0.0f, 0.0f};

// Weight of the own tile along one edge family of a Square or Diamond tile.
inline double blend_weight(double dist) { return dist < 0.5 ? dist + 0.5 : 1.0; }

// The part of a pixel that the gap cuts away at edge distance `edge_dist`:
// 0 keeps the pixel whole.
inline double gap_cut(const RenderPlan& p, double edge_dist) {
  if (!(p.half_gap > 0.0)) return 0.0;
  if (p.antialias != 0) {
    const double g = (p.half_gap + 0.5) - edge_dist;
    return g <= 0.0 ? 0.0 : (g < 1.0 ? g : 1.0);
  }
  return edge_dist <= p.half_gap ? 1.0 : 0.0;
}

// Position of cell `a` in the table, or -1 outside the window.
inline std::int64_t cell_index(const RenderPlan& p, const CellAddress& a) {
  const std::int64_t i = static_cast<std::int64_t>(a.col) - p.col_offset;
  const std::int64_t d = static_cast<std::int64_t>(a.row) - p.row_offset;
  if (i < 0 || i >= p.cols || d < 0 || d >= p.rows) return -1;
  return (d * p.cols + i) * p.subcells + a.sub;
}

// The tile's colour, blended with its neighbours near an edge. `plain` tells
// whether it is the own tile's colour untouched.
template <GridGeometry G>
[[gnu::always_inline]] inline Rgba tile_colour(const RenderPlan& p, const TileHit& hit, const CellColor& own_cell,
                                               bool& plain) {
  const Rgba own = widen(own_cell);
  plain = true;
  if (p.antialias == 0) return own;

  if constexpr (G == GridGeometry::Square || G == GridGeometry::Diamond) {
    const double wa = blend_weight(hit.dist_s);
    const double wb = blend_weight(hit.dist_t);
    if (!(wa < 1.0 || wb < 1.0)) return own;
    plain = false;
    const CellAddress& c = hit.cell;
    const Rgba ns = widen(read_cell(p, {wrap_add(c.col, hit.step_s), c.row, 0}, own_cell));
    const Rgba nt = widen(read_cell(p, {c.col, wrap_add(c.row, hit.step_t), 0}, own_cell));
    const Rgba nst = widen(read_cell(p, {wrap_add(c.col, hit.step_s), wrap_add(c.row, hit.step_t), 0}, own_cell));
    const double k_ns = (1.0 - wa) * wb;
    const double k_own = wa * wb;
    const double k_nt = (1.0 - wb) * wa;
    const double k_nst = (1.0 - wa) * (1.0 - wb);
    const auto mix = [&](double Rgba::*ch) {
      return ns.*ch * k_ns + own.*ch * k_own + nt.*ch * k_nt + nst.*ch * k_nst;
    };
    return {mix(&Rgba::r), mix(&Rgba::g), mix(&Rgba::b), mix(&Rgba::a)};
  } else {
    if (!(hit.edge_dist < 0.5)) return own;
    plain = false;
    const double w = hit.edge_dist + 0.5;
    const Rgba n = widen(read_cell(p, hit.nb, own_cell));
    const double k_n = 1.0 - w;
    return {n.r * k_n + own.r * w, n.g * k_n + own.g * w, n.b * k_n + own.b * w, n.a * k_n + own.a * w};
  }
}

// The finished pixel of table entry k; outside the window (k < 0) the zero
// colour, which finishes as four zeros.
template <typename Pixel>
inline Pixel finished_pixel(const Pixel* cell_pixels, std::int64_t k) {
  return k >= 0 ? cell_pixels[k] : Pixel{};
}

// Shades a pixel whose tile query gave `hit`. With `cell_pixels` (every
// cell's finished pixel), a pixel that shows its own tile's colour unblended
// and uncut is copied from there instead of being finished again.
template <typename Pixel, GridGeometry G>
[[gnu::always_inline]] inline void shade_hit(const RenderPlan& p, const TileHit& hit, const Pixel* cell_pixels,
                                             Pixel* out) {
  const std::int64_t k = cell_index(p, hit.cell);
  const CellColor& own_cell = k >= 0 ? p.cells[k] : kZeroColor;
  bool plain;
  Rgba c = tile_colour<G>(p, hit, own_cell, plain);
  const double m = gap_cut(p, hit.edge_dist);
  if (plain && m == 0.0 && cell_pixels != nullptr) {
    *out = finished_pixel(cell_pixels, k);
    return;
  }
  if (p.half_gap > 0.0) {
    const double keep = 1.0 - m;
    c = {c.r * keep, c.g * keep, c.b * keep, c.a * keep};
  }
  finish(c, out);
}

// No cell table: the source pixel, decoded and encoded again, unpremultiplied.
template <typename Pixel>
void pass_through(const RenderPlan& p, A_long x, A_long y, Pixel* out) {
  const Sample s = source_sample<Pixel>(p, x, y);
  encode(s.a, s.r, s.g, s.b, out);
}

// Every pixel the callback below cannot prove flat. Kept out of line so that
// the flat path stays a leaf that saves no registers.
template <typename Pixel, GridGeometry G, bool Separable>
[[gnu::noinline]] void shade_prepared_tile(const ShadingPass<Pixel>& pass, const AxisTerms& col,
                                           const AxisTerms& row, Pixel* out) {
  const RenderPlan& p = *pass.plan;
  if constexpr (Separable) {
    // The tile query of a Square lattice splits into its u half (the column's)
    // and its v half (the row's).
    TileHit hit{};
    hit.cell = {col.cell, row.cell, 0};
    two_axis_edges(hit, col.dist, row.dist, col.step < 0, row.step < 0);
    shade_hit<Pixel, G>(p, hit, pass.cell_pixels.data(), out);
  } else {
    const GridPoint g = grid_coords(p, col.products, row.products);
    shade_hit<Pixel, G>(p, locate_tile_of<G>(p, g.u, g.v), pass.cell_pixels.data(), out);
  }
}

// The pixel reach of the antialiasing and the gap: a pixel whose tile query
// puts it at least this far (strictly, for a hard gap) from every edge shows
// its tile's finished pixel. 0 without either.
double flat_need(const RenderPlan& p) {
  double need = p.antialias != 0 ? 0.5 : 0.0;
  if (p.half_gap > 0.0) need = std::max(need, p.antialias != 0 ? p.half_gap + 0.5 : p.half_gap);
  return need;
}

// How far inside its tile's forms (tile_row_forms) a pixel must lie to be
// flat: per form, the pixel reach over the form's pixels per unit (enlarged
// by 2^-40 for the rounding of this division and of the tile query's own
// distances, and to make a hard gap's bound strict) plus the rounding slack of
// the summed axis coordinates (interior_slack). A pixel whose forms keep these
// distances from their bounds is, by its real coordinates, farther than the
// reach from every edge of its tile, so the exact tile query gives that tile
// at an edge distance of at least the reach: full weight, no gap. 2 (never)
// where no such distance exists.
void flat_reach(const RenderPlan& p, std::int32_t width, std::int32_t height, double (&reach)[3]) {
  for (double& r : reach) r = 2.0;
  const double slack = interior_slack(p, 0.0, 0.0, width, height);
  const double need = flat_need(p);
  if (!(slack > 0.0) || !std::isfinite(need)) return;
  double per_unit[3] = {p.edge_scale[0], p.edge_scale[1], p.edge_scale[2]};
  if (lattice_kind(p.geometry) == GridGeometry::Square) {
    per_unit[0] = p.cell_w;
    per_unit[1] = p.cell_h;
  }
  for (int j = 0; j < 3; ++j) {
    if (!(per_unit[j] > 0.0) || !std::isfinite(per_unit[j])) return;
  }
  for (int j = 0; j < 3; ++j) {
    const double r = need / per_unit[j] * (1.0 + 0x1p-40) + slack;
    reach[j] = r < 0.5 ? r : 2.0;
  }
}

// The table entry of a pixel whose axis coordinates relative to the window's
// first cell, (s, t), prove it flat, or -1: not proved flat, or outside the
// window. The bounds, from flat_reach's r: Square and Diamond
// |fs - 1/2| <= 1/2 - r; Triangle r itself, the least distance of fs, ft and
// fs + ft from their tile bounds; Hex |form| <= 1 - 2 r (a hexagon's form is
// 2 x its grid distance from the bisector, counted from 1).
void fill_flat_bounds(const RenderPlan& p, const double (&reach)[3], double (&bound)[3]) {
  for (int j = 0; j < 3; ++j) {
    switch (lattice_kind(p.geometry)) {
      case GridGeometry::Triangle:
        bound[j] = reach[j];
        break;
      case GridGeometry::Hex:
        bound[j] = 1.0 - 2.0 * reach[j];
        break;
      default:
        bound[j] = 0.5 - reach[j];
        break;
    }
  }
}

template <typename Pixel, GridGeometry G>
[[gnu::always_inline]] inline std::int64_t flat_cell(const ShadingPass<Pixel>& pass, double s, double t) {
  // Inside the window s and t are non-negative and below its size.
  if (!(s >= 0.0 && s < pass.window_cols && t >= 0.0 && t < pass.window_rows)) return -1;
  const double* bound = pass.flat_bound;
  const std::int32_t cols = pass.plan->cols;
  const std::int32_t i = floor_nonneg_i32(s);
  const std::int32_t d = floor_nonneg_i32(t);
  const double fs = s - static_cast<double>(i);
  const double ft = t - static_cast<double>(d);
  if constexpr (G == GridGeometry::Hex) {
    // The node of the rhombus corner nearest to the point, by the forms of
    // corner (0, 0), a = 2 fs + ft and b = fs + 2 ft: (0, 0) up to a, b <= 1,
    // (1, 1) from a, b >= 2, else (1, 0) or (0, 1) on the side of the
    // diagonal fs = ft. Whichever node this picks, only its own forms,
    // a - (2 dc + dr), b - (dc + 2 dr) and (ft - fs) - (dr - dc), decide
    // whether the pixel is flat in it.
    double f1 = 2.0 * fs + ft;
    double f2 = fs + 2.0 * ft;
    double f3 = ft - fs;
    std::int32_t dc = 0;
    std::int32_t dr = 0;
    if (f1 <= 1.0 && f2 <= 1.0) {
    } else if (f1 >= 2.0 && f2 >= 2.0) {
      dc = dr = 1;
      f1 -= 3.0;
      f2 -= 3.0;
    } else if (f1 >= f2) {
      dc = 1;
      f1 -= 2.0;
      f2 -= 1.0;
      f3 += 1.0;
    } else {
      dr = 1;
      f1 -= 1.0;
      f2 -= 2.0;
      f3 -= 1.0;
    }
    if (!(std::fabs(f1) <= bound[0] && std::fabs(f2) <= bound[1] && std::fabs(f3) <= bound[2])) return -1;
    const std::int32_t c = i + dc;
    const std::int32_t r = d + dr;
    if (c >= cols || r >= pass.plan->rows) return -1;  // a node past the window
    return static_cast<std::int64_t>(r) * cols + c;
  } else {
    std::int64_t sub = 0;
    if constexpr (G == GridGeometry::Triangle) {
      const double e = fs + ft - 1.0;
      if (e >= bound[2]) {
        if (!(1.0 - fs >= bound[0] && 1.0 - ft >= bound[1])) return -1;
        sub = 1;
      } else if (-e >= bound[2]) {
        if (!(fs >= bound[0] && ft >= bound[1])) return -1;
      } else {
        return -1;
      }
    } else {
      if (!(std::fabs(fs - 0.5) <= bound[0] && std::fabs(ft - 0.5) <= bound[1])) return -1;
    }
    return (static_cast<std::int64_t>(d) * cols + i) * pass.plan->subcells + sub;
  }
}

// The callback of a prepared pass, with the geometry fixed: a pixel that the
// per-column and per-row terms prove flat (for an unrotated Square lattice
// their tile facts, else flat_cell) is copied from its cell's finished pixel.
template <typename Pixel, GridGeometry G, bool Separable>
PF_Err shade_prepared(void* refcon, A_long x, A_long y, Pixel* in, Pixel* out) noexcept {
  const auto& pass = *static_cast<const ShadingPass<Pixel>*>(refcon);
  if (static_cast<std::uint32_t>(x) >= static_cast<std::uint32_t>(pass.width) ||
      static_cast<std::uint32_t>(y) >= static_cast<std::uint32_t>(pass.height)) [[unlikely]] {
    return shade_pixel<Pixel>(const_cast<RenderPlan*>(pass.plan), x, y, in, out);
  }
  const AxisTerms& col = pass.columns[x];
  const AxisTerms& row = pass.rows[y];
  if constexpr (Separable) {
    if (col.flat && row.flat) {
      *out = pass.cell_pixels[static_cast<std::size_t>(row.index + col.index)];
      return PF_Err_NONE;
    }
  } else {
    const std::int64_t k = flat_cell<Pixel, G>(pass, col.axis.s + row.axis.s, col.axis.t + row.axis.t);
    if (k >= 0) {
      *out = pass.cell_pixels[static_cast<std::size_t>(k)];
      return PF_Err_NONE;
    }
  }
  shade_prepared_tile<Pixel, G, Separable>(pass, col, row, out);
  return PF_Err_NONE;
}

// Per column and per row: the rotation products and, for a separable Square
// lattice, that axis' half of the tile query and whether it keeps the pixel
// flat.
void fill_axes(const RenderPlan& p, std::int32_t width, std::int32_t height, std::vector<AxisTerms>& columns,
               std::vector<AxisTerms>& rows) {
  columns.resize(static_cast<std::size_t>(width));
  rows.resize(static_cast<std::size_t>(height));
  const bool separable = separable_square(p);
  // The axis coordinates of (x, y) split into a part of x and a part of y.
  const auto column_axis = [&](double x) {
    const AxisProducts c = column_products(p, x);
    const AxisPoint a = axis_coords(p.geometry, c.cos_d * p.inv_cell_w, -c.sin_d * p.inv_cell_h);
    return AxisPoint{a.s - p.col_offset, a.t - p.row_offset};
  };
  const auto row_axis = [&](double y) {
    const AxisProducts r = row_products(p, y);
    return axis_coords(p.geometry, r.sin_d * p.inv_cell_w, r.cos_d * p.inv_cell_h);
  };
  const auto flat = [&](double dist) {
    return (p.antialias == 0 || !(blend_weight(dist) < 1.0)) && gap_cut(p, dist) == 0.0;
  };
  for (std::int32_t x = 0; x < width; ++x) {
    AxisTerms& t = columns[static_cast<std::size_t>(x)];
    t = {column_axis(x + 0.5), column_products(p, x + 0.5), 0, false, 0, 0, 0.0};
    if (separable) {
      const GridPoint g = grid_coords(p, t.products, kNoProducts);
      const TileHit h = locate_tile_of<GridGeometry::Square>(p, g.u, g.v);
      const std::int64_t i = static_cast<std::int64_t>(h.cell.col) - p.col_offset;
      t.index = i;
      t.flat = i >= 0 && i < p.cols && flat(h.dist_s);
      t.cell = h.cell.col;
      t.step = h.step_s;
      t.dist = h.dist_s;
    }
  }
  for (std::int32_t y = 0; y < height; ++y) {
    AxisTerms& t = rows[static_cast<std::size_t>(y)];
    t = {row_axis(y + 0.5), row_products(p, y + 0.5), 0, false, 0, 0, 0.0};
    if (separable) {
      const GridPoint g = grid_coords(p, kNoProducts, t.products);
      const TileHit h = locate_tile_of<GridGeometry::Square>(p, g.u, g.v);
      const std::int64_t d = static_cast<std::int64_t>(h.cell.row) - p.row_offset;
      t.index = d * p.cols;
      t.flat = d >= 0 && d < p.rows && flat(h.dist_t);
      t.cell = h.cell.row;
      t.step = h.step_t;
      t.dist = h.dist_t;
    }
  }
}

}  // namespace

template <typename Pixel>
PF_Err shade_pixel(void* refcon, A_long x, A_long y, Pixel* /*in*/, Pixel* out) noexcept {
  const auto* p = static_cast<const RenderPlan*>(refcon);
  if (p == nullptr) return PF_Err_NONE;
  if (p->cells == nullptr) {
    pass_through(*p, x, y, out);
    return PF_Err_NONE;
  }
  with_geometry(p->geometry, [&]<GridGeometry G>() {
    const GridPoint g = grid_coords(*p, x + 0.5, y + 0.5);
    shade_hit<Pixel, G>(*p, locate_tile_of<G>(*p, g.u, g.v), static_cast<const Pixel*>(nullptr), out);
  });
  return PF_Err_NONE;
}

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

template <typename Pixel>
bool ShadingPass<Pixel>::prepare(const RenderPlan& plan_in, std::int32_t out_width, std::int32_t out_height) noexcept {
  plan = &plan_in;
  callback_ = shade_pixel<Pixel>;
  refcon_ = const_cast<RenderPlan*>(&plan_in);
  if (plan_in.cells == nullptr || out_width <= 0 || out_height <= 0) return false;
  try {
    const std::size_t n = static_cast<std::size_t>(plan_in.cols) * static_cast<std::size_t>(plan_in.rows) *
                          static_cast<std::size_t>(plan_in.subcells);
    cell_pixels.resize(n);
    for (std::size_t k = 0; k < n; ++k) finish(widen(plan_in.cells[k]), &cell_pixels[k]);
    fill_axes(plan_in, out_width, out_height, columns, rows);
    width = out_width;
    height = out_height;
    double reach[3];
    flat_reach(plan_in, out_width, out_height, reach);
    fill_flat_bounds(plan_in, reach, flat_bound);
    window_cols = plan_in.cols;
    window_rows = plan_in.rows;
    const bool separable = separable_square(plan_in);
    with_geometry(plan_in.geometry, [&]<GridGeometry G>() {
      if constexpr (G == GridGeometry::Square) {
        callback_ = separable ? shade_prepared<Pixel, G, true> : shade_prepared<Pixel, G, false>;
      } else {
        callback_ = shade_prepared<Pixel, G, false>;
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
