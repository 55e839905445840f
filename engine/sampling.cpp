#include "engine/sampling.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>
#include <type_traits>

#include "engine/lattice.h"
#include "engine/numeric.h"
#include "engine/pixel_traits.h"
#include "engine/shading.h"

namespace ostrel {

namespace {

// Whether t does not change along a row of pixels, so that every row of a
// band scans the whole width.
bool scan_rows_along_x(const BandJob& job) { return std::fabs(job.row_step_x) < 1e-12; }

// A separable lattice has t = v, a function of y alone, so row_step_x is
// exactly zero: every row has the same runs, one per window column.
bool separable_scan(const BandJob& job) { return separable_square(*job.plan) && scan_rows_along_x(job); }

CellColor premultiplied(const Sample& s) {
  return {static_cast<float>(s.a * s.r), static_cast<float>(s.a * s.g), static_cast<float>(s.a * s.b),
          static_cast<float>(s.a)};
}

template <typename Pixel, GridGeometry G>
void sample_center(const BandJob& job, const RenderPlan& p, BandRows band, CellColor* out) {
  if (p.clamp_right <= p.clamp_left || p.clamp_bottom <= p.clamp_top) return;
  for (std::int32_t d = band.ra; d < band.rb; ++d) {
    for (std::int32_t i = 0; i < p.cols; ++i) {
      for (std::int32_t sub = 0; sub < p.subcells; ++sub) {
        const CellAddress cell{wrap_add(p.col_offset, i), wrap_add(p.row_offset, d), sub};
        const GridPoint c = cell_centre_of<G>(cell);
        const BufferPoint b = grid_to_buffer(p, c.u, c.v);
        std::int32_t px = floor_i32(b.x);
        std::int32_t py = floor_i32(b.y);
        px = std::max(p.clamp_left, std::min(px, p.clamp_right - 1));
        py = std::max(p.clamp_top, std::min(py, p.clamp_bottom - 1));
        *out++ = premultiplied(source_sample<Pixel>(p, px, py));
      }
    }
  }
  (void)job;
}

// One row's readable source pixels, as source_sample finds them: outside
// [x0, x1) a sample is empty.
template <typename Pixel>
struct SourceRow {
  const Pixel* row;  // pixel x0, or null when the row has none
  std::int64_t x0;
  std::int64_t x1;
};

// The readable pixels of a run: `n` of them from `first`.
template <typename Pixel>
struct RunPixels {
  const Pixel* first;
  std::int64_t n;
};

template <typename Pixel>
RunPixels<Pixel> readable(const SourceRow<Pixel>& src, std::int64_t xa, std::int64_t xb) {
  const std::int64_t ra = std::min(std::max(xa, src.x0), xb);
  const std::int64_t rb = std::max(std::min(xb, src.x1), ra);
  if (rb <= ra) return {nullptr, 0};  // only now is there a source row
  return {src.row + (ra - src.x0), rb - ra};
}

// Asks ahead for the readable pixels [xa, xb) of a row. A slanted band reads
// a short stretch of each row, a row's stride on from the last: nearly every
// row starts on another page, and the hardware's prefetchers follow neither
// the stride nor the page. A software prefetch that misses the address
// translation is dropped, so the stretch's first and last bytes are read
// (which translates its pages) and its cache lines prefetched.
template <typename Pixel>
void ask_ahead(const SourceRow<Pixel>& src, std::int64_t xa, std::int64_t xb) {
  const RunPixels<Pixel> px = readable(src, xa, xb);
  if (px.n <= 0) return;
  constexpr std::uintptr_t kLine = 64;
  const auto* first = reinterpret_cast<const volatile unsigned char*>(px.first);
  const auto* last = reinterpret_cast<const volatile unsigned char*>(px.first + px.n) - 1;
  (void)*first;
  (void)*last;
  const auto a0 = reinterpret_cast<std::uintptr_t>(px.first) & ~(kLine - 1);
  const auto a1 = reinterpret_cast<std::uintptr_t>(last);
  for (std::uintptr_t a = a0; a <= a1; a += kLine) __builtin_prefetch(reinterpret_cast<const void*>(a));
}

template <typename Pixel>
inline void take(CellSum& acc, const Pixel& px) {
  const Sample s = decode_pixel(px);
  acc.sum_ar += s.a * s.r;
  acc.sum_ag += s.a * s.g;
  acc.sum_ab += s.a * s.b;
  acc.sum_a += s.a;
}

// Adds the samples of one run to its cell's sums, one by one in scan order,
// as a walk over the row's pixels would add them.
//
// An empty sample (a pixel that cannot be read) adds zero terms: a sum starts
// at +0 and a sum of +0 and anything is never -0, so adding +0 leaves it as
// it is, NaN and infinities included. Such pixels only count.
template <typename Pixel>
void add_run(CellSum& sum, std::int64_t xa, std::int64_t xb, const SourceRow<Pixel>& src) {
  CellSum acc = sum;
  const RunPixels<Pixel> px = readable(src, xa, xb);
  for (std::int64_t n = 0; n < px.n; ++n) take(acc, px.first[n]);
  acc.count += static_cast<std::int32_t>(xb - xa);
  sum = acc;
}

// Adds four runs of one row, each in a cell of its own, side by side: every
// cell still takes its samples one by one in scan order, so its sums come
// out bit for bit as add_run makes them. A cell's sums are chains of
// additions that each wait for the one before; one run at a time, the pass
// waits on them, while four cells' chains run at once.
template <typename Pixel>
void add_four_runs(CellSum* sums, const CellRun* r, const SourceRow<Pixel>& src) {
  CellSum acc0 = sums[r[0].k];
  CellSum acc1 = sums[r[1].k];
  CellSum acc2 = sums[r[2].k];
  CellSum acc3 = sums[r[3].k];
  const RunPixels<Pixel> px0 = readable(src, r[0].xa, r[0].xb);
  const RunPixels<Pixel> px1 = readable(src, r[1].xa, r[1].xb);
  const RunPixels<Pixel> px2 = readable(src, r[2].xa, r[2].xb);
  const RunPixels<Pixel> px3 = readable(src, r[3].xa, r[3].xb);
  const std::int64_t all = std::min(std::min(px0.n, px1.n), std::min(px2.n, px3.n));
  for (std::int64_t n = 0; n < all; ++n) {
    take(acc0, px0.first[n]);
    take(acc1, px1.first[n]);
    take(acc2, px2.first[n]);
    take(acc3, px3.first[n]);
  }
  for (std::int64_t n = all; n < px0.n; ++n) take(acc0, px0.first[n]);
  for (std::int64_t n = all; n < px1.n; ++n) take(acc1, px1.first[n]);
  for (std::int64_t n = all; n < px2.n; ++n) take(acc2, px2.first[n]);
  for (std::int64_t n = all; n < px3.n; ++n) take(acc3, px3.first[n]);
  acc0.count += static_cast<std::int32_t>(r[0].xb - r[0].xa);
  acc1.count += static_cast<std::int32_t>(r[1].xb - r[1].xa);
  acc2.count += static_cast<std::int32_t>(r[2].xb - r[2].xa);
  acc3.count += static_cast<std::int32_t>(r[3].xb - r[3].xa);
  sums[r[0].k] = acc0;
  sums[r[1].k] = acc1;
  sums[r[2].k] = acc2;
  sums[r[3].k] = acc3;
}

// Adds the runs of one row to the sums at their entries, where no two runs
// share an entry: four at a time side by side, except for float pixels. Their
// decoding is a plain conversion that the one-run loop does two channels at a
// time; side by side, with four cells' sums held at once, it measured slower.
template <typename Pixel>
void add_row_runs(CellSum* sums, const CellRun* runs, std::int64_t count, const SourceRow<Pixel>& src) {
  std::int64_t j = 0;
  if constexpr (!std::is_same_v<Pixel, PF_PixelFloat>) {
    for (; j + 3 < count; j += 4) add_four_runs(sums, runs + j, src);
  }
  for (; j < count; ++j) add_run(sums[runs[j].k], runs[j].xa, runs[j].xb, src);
}

template <typename Pixel, GridGeometry G>
void sample_average(const BandJob& job, const RenderPlan& p, BandRows band, CellColor* out) {
  const std::int64_t per_row = static_cast<std::int64_t>(p.cols) * p.subcells;
  const std::int64_t n = (band.rb - band.ra) * per_row;
  std::unique_ptr<CellSum[]> sums(new (std::nothrow) CellSum[static_cast<std::size_t>(n)]());
  if (!sums) return;  // no scratch memory: the band's cells stay zero
  const bool rows_along_x = scan_rows_along_x(job);
  const bool separable = G == GridGeometry::Square && separable_scan(job);
  ScanColumns own_columns;
  const ScanColumns* scan = job.columns;
  if (scan == nullptr) {
    if (!form_scan_columns(job, own_columns)) return;
    scan = &own_columns;
  }
  const ScanColumn* columns = scan->columns.data();
  const CellRun* column_runs = scan->runs.data();
  const auto column_run_count = static_cast<std::int64_t>(scan->runs.size());

  // The t interval that holds every pixel of the band: a pixel's row is
  // floor(t), or for Hex floor(t) or floor(t) + 1. A hexagon reaches 2/3 of a
  // row above and below its node (its vertices), so a Hex band reaches
  // kHexReach beyond its first and its last row; the margin beyond 2/3,
  // 2^-16 of a row, dwarfs any rounding of t (and of the nearest-node test
  // near a vertex, far below 2^-30 of a cell wherever a table exists).
  // Everything outside is a pixel of another band, so leaving it out changes
  // no sum and no summation order.
  constexpr double kHexReach = 2.0 / 3.0 + 0x1p-16;
  const double first_row = static_cast<double>(static_cast<std::int64_t>(p.row_offset) + band.ra);
  const double end_row = static_cast<double>(static_cast<std::int64_t>(p.row_offset) + band.rb);
  const double lowT = G == GridGeometry::Hex ? first_row - kHexReach : first_row;
  const double highT = G == GridGeometry::Hex ? end_row - 1.0 + kHexReach : end_row;
  // h below follows t along a row with other rounding than the pixel's own
  // grid coordinates; one pixel step of t on each side absorbs that, as the
  // one-pixel column margin does for slanted rows.
  const double row_slack = std::fabs(job.row_step_y);
  // Runs of pixels in one tile (the non-separable lattices).
  const double slack = interior_slack(p, job.scan_x0, job.scan_y0, job.scan_x1, job.scan_y1);
  const AxisPoint step = axis_step_x<G>(p);
  const FormStepReciprocals inv_steps = form_step_reciprocals<G>(step);

  // The pixels [x0, x1) of row y that may lie in the band.
  struct RowExtent {
    std::int64_t x0;
    std::int64_t x1;
  };
  // Inlined by force: with two callers GCC would keep it out of line, and it
  // runs for every row of every band.
  const auto extent = [&](std::int32_t y) __attribute__((always_inline)) -> RowExtent {
    const double h = (y + 0.5) * job.row_step_y + job.row_at_origin;
    if (rows_along_x) {
      if (!(lowT - row_slack <= h && h < highT + row_slack)) return {job.scan_x0, job.scan_x0};
      return {job.scan_x0, job.scan_x1};
    }
    double pl = (lowT - h) / job.row_step_x;
    double ql = (highT - h) / job.row_step_x;
    if (pl > ql) std::swap(pl, ql);
    const double lo = static_cast<double>(job.scan_x0) - 1.0;
    const double hi = static_cast<double>(job.scan_x1) + 1.0;
    pl = std::min(std::max(pl, lo), hi);
    ql = std::min(std::max(ql, lo), hi);
    return {std::max<std::int64_t>(job.scan_x0, static_cast<std::int64_t>(floor_i32(pl)) - 1),
            std::min<std::int64_t>(job.scan_x1, static_cast<std::int64_t>(ceil_i32(ql)) + 1)};
  };
  // Slanted rows: both ends of the extent move monotonically with y, the same
  // way (every step from h to them rounds monotonically), so the rows with
  // pixels form one interval: the rows before it have their extent beyond the
  // side of the scan rectangle that the extent moves away from. Its first row
  // is found by bisection, and the scan stops after its last.
  std::int32_t y_first = job.scan_y0;
  if (!rows_along_x && job.row_step_y != 0.0) {
    const bool moves_right = (job.row_step_y > 0.0) != (job.row_step_x > 0.0);
    const auto before = [&](std::int32_t y) {
      const RowExtent e = extent(y);
      return moves_right ? e.x1 <= job.scan_x0 : e.x0 >= job.scan_x1;
    };
    std::int32_t lo = job.scan_y0;
    std::int32_t hi = job.scan_y1;
    while (lo < hi) {
      const std::int32_t mid = lo + (hi - lo) / 2;
      if (before(mid)) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    y_first = lo;
  }
  // The readable part of source row y.
  const auto source_row = [&](std::int32_t y) {
    const std::int64_t Y = static_cast<std::int64_t>(y) - p.src_offset_y;
    if (p.src_world == nullptr || Y < 0 || Y >= p.src_height) return SourceRow<Pixel>{nullptr, 0, 0};
    return SourceRow<Pixel>{world_pixel<Pixel>(*p.src_world, 0, Y), p.src_offset_x, p.src_offset_x + p.src_width};
  };
  // How far ahead a slanted band asks for its rows: a row takes longer to
  // add up than a page walk and a line fetch take.
  constexpr std::int32_t kRowsAhead = 4;
  // The extents formed when asking ahead, kept until their rows come (slot
  // y mod kRowsAhead), so that no row's extent is formed twice.
  struct AheadExtent {
    std::int64_t y;
    RowExtent e;
  };
  AheadExtent ahead[kRowsAhead];
  for (AheadExtent& a : ahead) a = {static_cast<std::int64_t>(y_first) - 1, {0, 0}};
  const auto slot = [](std::int32_t y) { return static_cast<std::uint32_t>(y) % kRowsAhead; };
  bool seen = false;  // a row of the band had pixels
  for (std::int32_t y = y_first; y < job.scan_y1; ++y) {
    const AheadExtent& kept = ahead[slot(y)];
    const RowExtent e = !rows_along_x && kept.y == y ? kept.e : extent(y);
    std::int64_t x0 = e.x0;
    std::int64_t x1 = e.x1;
    if (x1 <= x0) {
      if (seen && !rows_along_x) break;
      continue;
    }
    seen = true;
    const AxisProducts row = row_products(p, y + 0.5);
    const SourceRow<Pixel> src = source_row(y);
    if (!rows_along_x && y + kRowsAhead < job.scan_y1) {
      const std::int32_t next = y + kRowsAhead;
      AheadExtent& a = ahead[slot(next)];
      a = {next, extent(next)};
      ask_ahead(source_row(next), a.e.x0, a.e.x1);
    }

    if (separable) {
      const std::int64_t d = static_cast<std::int64_t>(floor_i32(grid_coords(p, kNoProducts, row).v)) - p.row_offset;
      if (d < band.ra || d >= band.rb) continue;
      CellSum* row_sums = sums.get() + (d - band.ra) * per_row;
      // One run per window column: no two runs of a row share a cell.
      add_row_runs(row_sums, column_runs, column_run_count, src);
      continue;
    }

    const auto pixel_coords = [&](std::int64_t x) {
      return grid_coords(p, columns[x - job.scan_x0].products, row);
    };
    // A slanted row's extent reaches a few pixels past the band for the
    // rounding of h: the pixels at its ends whose own t lies outside
    // [lowT, highT) are in another band's rows, and are left out here rather
    // than walked through.
    if (!rows_along_x) {
      const auto outside = [&](std::int64_t x) {
        const GridPoint g = pixel_coords(x);
        const double t = axis_coords_of<G>(g.u, g.v).t;
        return t < lowT || t >= highT;
      };
      while (x0 < x1 && outside(x0)) ++x0;
      while (x1 > x0 && outside(x1 - 1)) --x1;
      if (x1 <= x0) continue;
    }

    // The run that waits to be added: a run that goes on in the same cell
    // joins it.
    CellRun pending{-1, 0, 0};
    const auto emit = [&](const CellAddress& c, std::int64_t xa, std::int64_t xb) {
      const std::int64_t d = static_cast<std::int64_t>(c.row) - p.row_offset;
      const std::int64_t i = static_cast<std::int64_t>(c.col) - p.col_offset;
      if (d < band.ra || d >= band.rb || i < 0 || i >= p.cols) return;
      const std::int64_t k = (d - band.ra) * per_row + i * p.subcells + c.sub;
      if (k == pending.k && xa == pending.xb) {
        pending.xb = xb;
        return;
      }
      if (pending.k >= 0) add_run(sums[static_cast<std::size_t>(pending.k)], pending.xa, pending.xb, src);
      pending = {k, xa, xb};
    };

    if (slack > 0.0) {
      // Along the row every tile's forms are affine in the step n from x0:
      // the span of steps that they prove to lie in the tile (see
      // interior_slack) comes from the forms at x0 alone. A run starts at a
      // pixel whose tile is known, located or proven by the span of the tile
      // across the edge that the run before it left by, and takes the proven
      // pixels after it without locating them. A pixel that no span proves
      // is located.
      const GridPoint g0 = pixel_coords(x0);
      const AxisPoint a0 = axis_coords_of<G>(g0.u, g0.v);
      const std::int64_t last_step = x1 - 1 - x0;
      const auto span_of = [&](const CellAddress& c) {
        RowForm forms[3];
        const int count = tile_row_forms<G>(c, a0, step, slack, forms);
        return form_span(forms, inv_steps, count);
      };
      CellAddress c = locate_cell_of<G>(g0.u, g0.v);
      FormSpan span = span_of(c);
      for (std::int64_t s = 0;;) {
        // Pixel s lies in c.
        std::int64_t end = s;
        const double after = static_cast<double>(s + 1);
        if (span.first <= after && span.last >= after) {
          end = floor_nonneg_i32(std::min(span.last, static_cast<double>(last_step)));
        }
        emit(c, x0 + s, x0 + end + 1);
        s = end + 1;
        if (s > last_step) break;
        if (span.exit >= 0) {
          const CellAddress across = tile_across<G>(c, span.exit, inv_steps.inv_k[span.exit] > 0.0);
          const FormSpan next_span = span_of(across);
          const double at = static_cast<double>(s);
          if (next_span.first <= at && next_span.last >= at) {
            c = across;
            span = next_span;
            continue;
          }
          // Mostly a pixel on the edge itself, and in `across` after all.
          const GridPoint g = pixel_coords(x0 + s);
          c = locate_cell_of<G>(g.u, g.v);
          span = c == across ? next_span : span_of(c);
          continue;
        }
        const GridPoint g = pixel_coords(x0 + s);
        c = locate_cell_of<G>(g.u, g.v);
        span = span_of(c);
      }
    } else {
      for (std::int64_t x = x0; x < x1; ++x) {
        const GridPoint g = pixel_coords(x);
        emit(locate_cell_of<G>(g.u, g.v), x, x + 1);
      }
    }
    if (pending.k >= 0) add_run(sums[static_cast<std::size_t>(pending.k)], pending.xa, pending.xb, src);
  }

  for (std::int64_t k = 0; k < n; ++k) {
    const CellSum& cs = sums[static_cast<std::size_t>(k)];
    if (cs.count == 0) continue;
    const double f = 1.0 / cs.count;
    out[k] = {static_cast<float>(f * cs.sum_ar), static_cast<float>(f * cs.sum_ag),
              static_cast<float>(f * cs.sum_ab), static_cast<float>(f * cs.sum_a)};
  }
}

}  // namespace

bool form_scan_columns(const BandJob& job, ScanColumns& out) noexcept {
  const RenderPlan& p = *job.plan;
  const std::int64_t scan_w = std::max<std::int64_t>(0, static_cast<std::int64_t>(job.scan_x1) - job.scan_x0);
  const bool separable = separable_scan(job);
  try {
    out.columns.resize(static_cast<std::size_t>(scan_w));
    out.runs.clear();
    if (separable) out.runs.reserve(static_cast<std::size_t>(scan_w));
  } catch (const std::bad_alloc&) {
    return false;
  }
  for (std::int64_t k = 0; k < scan_w; ++k) {
    ScanColumn& col = out.columns[static_cast<std::size_t>(k)];
    col.products = column_products(p, static_cast<double>(job.scan_x0 + k) + 0.5);
    col.col = separable ? static_cast<std::int64_t>(floor_i32(grid_coords(p, col.products, kNoProducts).u)) - p.col_offset
                        : 0;
  }
  // Separable: every row has the same runs, one per window column; the
  // columns run from scan_x0 with col.col never decreasing.
  if (separable) {
    for (std::int64_t k = 0; k < scan_w;) {
      const std::int64_t col = out.columns[static_cast<std::size_t>(k)].col;
      std::int64_t end = k + 1;
      while (end < scan_w && out.columns[static_cast<std::size_t>(end)].col == col) ++end;
      if (col >= 0 && col < p.cols) out.runs.push_back({col, job.scan_x0 + k, job.scan_x0 + end});  // reserved
      k = end;
    }
  }
  return true;
}

template <typename Pixel>
void sample_band(const BandJob& job, std::int32_t band) noexcept {
  const RenderPlan& p = *job.plan;
  const BandRows rows = band_rows(p.rows, job.job_count, band);
  if (rows.rb <= rows.ra) return;
  CellColor* out = job.cells + static_cast<std::int64_t>(rows.ra) * p.cols * p.subcells;
  const bool center = p.sample_mode == static_cast<std::uint32_t>(SampleMode::Center);
  with_geometry(p.geometry, [&]<GridGeometry G>() {
    if (center) {
      sample_center<Pixel, G>(job, p, rows, out);
    } else {
      sample_average<Pixel, G>(job, p, rows, out);
    }
  });
  if (job.finished != nullptr) {
    const std::int64_t first = out - job.cells;
    const auto n = static_cast<std::size_t>((rows.rb - rows.ra) * static_cast<std::int64_t>(p.cols) * p.subcells);
    job.tame[band] = finish_cells(out, n, static_cast<Pixel*>(job.finished) + first) ? 1 : 0;
  }
}

template void sample_band<PF_Pixel8>(const BandJob&, std::int32_t) noexcept;
template void sample_band<PF_Pixel16>(const BandJob&, std::int32_t) noexcept;
template void sample_band<PF_PixelFloat>(const BandJob&, std::int32_t) noexcept;

void sample_band_8(const BandJob& job, std::int32_t band) noexcept { sample_band<PF_Pixel8>(job, band); }
void sample_band_16(const BandJob& job, std::int32_t band) noexcept { sample_band<PF_Pixel16>(job, band); }
void sample_band_float(const BandJob& job, std::int32_t band) noexcept {
  sample_band<PF_PixelFloat>(job, band);
}

}  // namespace ostrel
