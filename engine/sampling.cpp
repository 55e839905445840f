#include "engine/sampling.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>

#include "engine/lattice.h"
#include "engine/numeric.h"
#include "engine/pixel_traits.h"

namespace ostrel {

namespace {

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

// One scanned column: its rotation products and, for a separable Square
// lattice, the window column of its pixels' cells.
struct ScanColumn {
  AxisProducts products;
  std::int64_t col;
  std::int64_t run_end;  // separable: the first scanned column (from scan_x0) of another window column
};

template <typename Pixel, GridGeometry G>
void sample_average(const BandJob& job, const RenderPlan& p, BandRows band, CellColor* out) {
  const std::int64_t per_row = static_cast<std::int64_t>(p.cols) * p.subcells;
  const std::int64_t n = (band.rb - band.ra) * per_row;
  std::unique_ptr<CellSum[]> sums(new (std::nothrow) CellSum[static_cast<std::size_t>(n)]());
  if (!sums) return;  // no scratch memory: the band's cells stay zero
  const std::int64_t scan_w = std::max<std::int64_t>(0, static_cast<std::int64_t>(job.scan_x1) - job.scan_x0);
  // Along a row the column products repeat for every row and the row
  // products are fixed: a band forms each once.
  std::unique_ptr<ScanColumn[]> columns(new (std::nothrow) ScanColumn[static_cast<std::size_t>(scan_w)]);
  if (!columns) return;
  const bool separable = G == GridGeometry::Square && separable_square(p);
  for (std::int64_t k = 0; k < scan_w; ++k) {
    ScanColumn& col = columns[static_cast<std::size_t>(k)];
    col.products = column_products(p, static_cast<double>(job.scan_x0 + k) + 0.5);
    col.col = separable ? static_cast<std::int64_t>(floor_i32(grid_coords(p, col.products, kNoProducts).u)) - p.col_offset
                        : 0;
  }
  for (std::int64_t k = scan_w; k-- > 0;) {
    ScanColumn& col = columns[static_cast<std::size_t>(k)];
    const bool last = k + 1 == scan_w || columns[static_cast<std::size_t>(k + 1)].col != col.col;
    col.run_end = last ? k + 1 : columns[static_cast<std::size_t>(k + 1)].run_end;
  }

  // The t interval that holds every pixel of the band: a pixel's row is
  // floor(t), or for Hex floor(t) or floor(t) + 1. A hexagon reaches 2/3 of a
  // row below its node (its lower vertex), so a Hex band starts kHexReach
  // below its first row; the margin beyond 2/3 dwarfs any rounding of t.
  // Everything outside is a pixel of another band, so leaving it out changes
  // no sum and no summation order.
  constexpr double kHexReach = 0.7;
  const double first_row = static_cast<double>(static_cast<std::int64_t>(p.row_offset) + band.ra);
  const double end_row = static_cast<double>(static_cast<std::int64_t>(p.row_offset) + band.rb);
  const double lowT = G == GridGeometry::Hex ? first_row - kHexReach : first_row;
  const double highT = end_row;
  const bool rows_along_x = std::fabs(job.row_step_x) < 1e-12;
  // h below follows t along a row with other rounding than the pixel's own
  // grid coordinates; one pixel step of t on each side absorbs that, as the
  // one-pixel column margin does for slanted rows.
  const double row_slack = std::fabs(job.row_step_y);
  // Runs of pixels in one tile (the non-separable lattices).
  const double slack = interior_slack(p, job.scan_x0, job.scan_y0, job.scan_x1, job.scan_y1);
  const AxisPoint step = axis_step_x<G>(p);

  for (std::int32_t y = job.scan_y0; y < job.scan_y1; ++y) {
    const double h = (y + 0.5) * job.row_step_y + job.row_at_origin;
    std::int64_t x0;
    std::int64_t x1;
    if (rows_along_x) {
      if (!(lowT - row_slack <= h && h < highT + row_slack)) continue;
      x0 = job.scan_x0;
      x1 = job.scan_x1;
    } else {
      double pl = (lowT - h) / job.row_step_x;
      double ql = (highT - h) / job.row_step_x;
      if (pl > ql) std::swap(pl, ql);
      const double lo = static_cast<double>(job.scan_x0) - 1.0;
      const double hi = static_cast<double>(job.scan_x1) + 1.0;
      pl = std::min(std::max(pl, lo), hi);
      ql = std::min(std::max(ql, lo), hi);
      x0 = std::max<std::int64_t>(job.scan_x0, static_cast<std::int64_t>(floor_i32(pl)) - 1);
      x1 = std::min<std::int64_t>(job.scan_x1, static_cast<std::int64_t>(ceil_i32(ql)) + 1);
    }
    const AxisProducts row = row_products(p, y + 0.5);

    // Neighbouring pixels mostly share a cell: its running sums stay in
    // registers until the row moves to another cell. Each cell still receives
    // its samples one by one in scan order.
    // The readable source pixels of this row, as source_sample finds them:
    // outside [read_x0, read_x1) a sample is empty.
    const std::int64_t Y = static_cast<std::int64_t>(y) - p.src_offset_y;
    const bool row_readable = p.src_world != nullptr && Y >= 0 && Y < p.src_height;
    const Pixel* src_row = row_readable ? world_pixel<Pixel>(*p.src_world, 0, Y) : nullptr;
    const std::int64_t read_x0 = row_readable ? p.src_offset_x : 0;
    const std::int64_t read_x1 = row_readable ? read_x0 + p.src_width : 0;

    std::int64_t current = -1;
    CellSum acc{};
    const auto take = [&](const Sample& s) {
      acc.sum_ar += s.a * s.r;
      acc.sum_ag += s.a * s.g;
      acc.sum_ab += s.a * s.b;
      acc.sum_a += s.a;
      acc.count += 1;
    };
    // Adds the samples of pixels [xa, xb) to entry k, one by one in scan
    // order: the unreadable ones before and after the readable stretch as
    // empty samples, the same four zero terms that source_sample would give.
    const auto add_run = [&](std::int64_t k, std::int64_t xa, std::int64_t xb) {
      if (k != current) {
        if (current >= 0) sums[static_cast<std::size_t>(current)] = acc;
        current = k;
        acc = sums[static_cast<std::size_t>(k)];
      }
      const std::int64_t ra = std::min(std::max(xa, read_x0), xb);
      const std::int64_t rb = std::max(std::min(xb, read_x1), ra);
      std::int64_t x = xa;
      for (; x < ra; ++x) take(Sample{0, 0, 0, 0});
      if (x < rb) {  // only then is there a source row
        for (const Pixel* px = src_row + (x - read_x0); x < rb; ++x, ++px) take(decode_pixel(*px));
      }
      for (; x < xb; ++x) take(Sample{0, 0, 0, 0});
    };
    if (separable) {
      const std::int64_t d = static_cast<std::int64_t>(floor_i32(grid_coords(p, kNoProducts, row).v)) - p.row_offset;
      if (d < band.ra || d >= band.rb) continue;
      const std::int64_t base = (d - band.ra) * per_row;
      for (std::int64_t x = x0; x < x1;) {
        const ScanColumn& col = columns[static_cast<std::size_t>(x - job.scan_x0)];
        const std::int64_t end = std::min<std::int64_t>(x1, job.scan_x0 + col.run_end);
        if (col.col >= 0 && col.col < p.cols) add_run(base + col.col, x, end);
        x = end;
      }
    } else {
      // Each located pixel starts a run: the pixels after it whose tile the
      // tile's forms prove to be the same (see interior_slack) join its sums
      // one by one, in scan order, without being located; the first pixel
      // past the run is located again.
      for (std::int64_t x = x0; x < x1;) {
        const GridPoint g = grid_coords(p, columns[static_cast<std::size_t>(x - job.scan_x0)].products, row);
        const CellAddress c = locate_cell_of<G>(g.u, g.v);
        const std::int64_t d = static_cast<std::int64_t>(c.row) - p.row_offset;
        const std::int64_t i = static_cast<std::int64_t>(c.col) - p.col_offset;
        std::int64_t end = x + 1;
        if (slack > 0.0 && end < x1) {
          RowForm forms[3];
          const int count = tile_row_forms<G>(c, axis_coords_of<G>(g.u, g.v), step, slack, forms);
          end += run_steps(forms, count, x1 - end);
        }
        if (d >= band.ra && d < band.rb && i >= 0 && i < p.cols) {
          add_run((d - band.ra) * per_row + i * p.subcells + c.sub, x, end);
        }
        x = end;
      }
    }
    if (current >= 0) sums[static_cast<std::size_t>(current)] = acc;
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
