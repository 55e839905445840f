#include "engine/sampling.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// Whether the n cell colours of a band from Pixel samples are tame, as
// tame_cells tells. An 8 or 16-bit channel decodes to a finite value not
// below +0, and so is every product, sum and average of such values and
// every float rounded from one; none is -0 (a sum starts at +0, and +0 is
// what a product or a sum of values not below +0 gives at least), nor is a
// cell without samples. Only float pixels can make a colour wild.
template <typename Pixel>
bool colours_tame(const CellColor* cells, std::size_t n) {
  if constexpr (std::is_same_v<Pixel, PF_PixelFloat>) {
    return tame_cells(cells, n);
  } else {
    (void)cells;
    (void)n;
    return true;
  }
}

// The finished pixels of n cell colours from Pixel samples (finish_cells),
// and whether the colours are tame (colours_tame): only float colours are
// read again to tell it.
template <typename Pixel>
bool finish_band_cells(const CellColor* cells, std::size_t n, Pixel* out) {
  finish_cell_pixels(cells, n, out);
  return colours_tame<Pixel>(cells, n);
}

// The band's cells, all zero: what a band leaves when it has nothing to
// sample or no scratch memory to sample with.
void zero_band(const RenderPlan& p, BandRows band, CellColor* out) {
  std::fill_n(out, (band.rb - band.ra) * static_cast<std::int64_t>(p.cols) * p.subcells, kZeroCell);
}

template <typename Pixel, GridGeometry G>
void sample_center(const BandJob& job, const RenderPlan& p, BandRows band, CellColor* out) {
  if (p.clamp_right <= p.clamp_left || p.clamp_bottom <= p.clamp_top) {
    zero_band(p, band, out);
    return;
  }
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
//
// Aligned to a cache line: where the linker happens to place it, its loop of
// float pixels (one chain of additions per channel, a pixel per turn) has
// measured 1.6 times slower at some offsets than at others, moved by edits
// of unrelated code elsewhere in the module.
template <typename Pixel>
[[gnu::aligned(64)]] void add_run(CellSum& sum, std::int64_t xa, std::int64_t xb,
                                  const SourceRow<Pixel>& src) {
  CellSum acc = sum;
  const RunPixels<Pixel> px = readable(src, xa, xb);
  for (std::int64_t n = 0; n < px.n; ++n) take(acc, px.first[n]);
  acc.count += static_cast<std::int32_t>(xb - xa);
  sum = acc;
}

// Adds four runs of one row, each in a cell of its own, side by side, from
// their readable pixels px: every cell still takes its samples one by one
// in scan order, so its sums come out bit for bit as add_run makes them. A
// cell's sums are chains of additions that each wait for the one before;
// one run at a time, the pass waits on them, while four cells' chains run
// at once.
template <typename Pixel>
[[gnu::always_inline]] inline void add_four_runs(CellSum* sums, const CellRun* r, const RunPixels<Pixel>& px0,
                                                 const RunPixels<Pixel>& px1, const RunPixels<Pixel>& px2,
                                                 const RunPixels<Pixel>& px3) {
  CellSum acc0 = sums[r[0].k];
  CellSum acc1 = sums[r[1].k];
  CellSum acc2 = sums[r[2].k];
  CellSum acc3 = sums[r[3].k];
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

// The runs [lo, hi) of a separable row that lie wholly inside the source's
// readable columns, [x0, x1) of every row that has them (source_row): their
// readable pixels are all of theirs, told without clipping them row by row.
// The runs are in scan order, so those before lo start before x0 and those
// from hi on end after x1 (or follow one that does).
struct ReadableRuns {
  std::int64_t lo;
  std::int64_t hi;
};
ReadableRuns readable_runs(const RenderPlan& p, const CellRun* runs, std::int64_t count) {
  const std::int64_t x0 = p.src_offset_x;
  const std::int64_t x1 = x0 + p.src_width;
  std::int64_t lo = 0;
  while (lo < count && runs[lo].xa < x0) ++lo;
  std::int64_t hi = lo;
  while (hi < count && runs[hi].xb <= x1) ++hi;
  return {lo, hi};
}

// Adds the runs of one row to the sums at their entries, where no two runs
// share an entry: four at a time side by side, except for float pixels. Their
// decoding is a plain conversion that the one-run loop does two channels at a
// time; side by side, with four cells' sums held at once, it measured slower.
// The runs in `inside` (readable_runs) find their pixels without clipping.
template <typename Pixel>
void add_row_runs(CellSum* sums, const CellRun* runs, std::int64_t count, ReadableRuns inside,
                  const SourceRow<Pixel>& src) {
  if (src.row == nullptr) inside = {count, count};  // no pixel is readable
  // Four runs wholly inside take all their pixels, others those readable.
  // One loop for both: with a loop of its own for each, the file's other
  // gathers and walkers lost inlined calls (the unturned Diamond's cell 20
  // took 3.5 % longer at 4K).
  const auto pixels = [&](std::int64_t j, bool whole) {
    return whole ? RunPixels<Pixel>{src.row + (runs[j].xa - src.x0), runs[j].xb - runs[j].xa}
                 : readable(src, runs[j].xa, runs[j].xb);
  };
  std::int64_t j = 0;
  if constexpr (!std::is_same_v<Pixel, PF_PixelFloat>) {
    for (; j + 3 < count; j += 4) {
      const bool whole = (j >= inside.lo) & (j + 4 <= inside.hi);
      add_four_runs(sums, runs + j, pixels(j, whole), pixels(j + 1, whole), pixels(j + 2, whole),
                    pixels(j + 3, whole));
    }
  }
  (void)pixels;
  for (; j < count; ++j) add_run(sums[runs[j].k], runs[j].xa, runs[j].xb, src);
}

// The Average pass of one band, in three parts: the band's rows (which pixels
// of the scan rectangle may lie in the band), the look-ahead ring (a slanted
// band asks for its rows before it adds them up) and the run walker (the
// pixels of a row, gathered into runs in one cell each). sample_average ties
// them together.
//
// The parts of the pass are inlined by force (the small source_row aside,
// which GCC inlines anyway). This file alone fills GCC's inline budget
// (inline-unit-growth); helpers left to GCC compete for what is left with
// locate_cell_of, and which calls stay out of line then shifts with any edit
// of the file. Forced, no call of the pass reaches the limit, and
// locate_cell_of, interior_slack and TriangleLattice::cell are inlined everywhere:
// measured in instructions (callgrind, the 1080p Average renders) that took
// 0.4 to 1.9 % fewer than the pass as one function with lambdas, while the
// same parts left to GCC took up to 3 % more (Diamond, with locate_cell_of
// called out of line in the span walk).

// ---- The band's rows: which pixels of the scan rectangle may lie in the band.

// The pixels [x0, x1) of row y that may lie in the band.
struct RowExtent {
  std::int64_t x0;
  std::int64_t x1;
};

// The stretch of t [lowT, highT) that holds every pixel of a band, and how
// each row of the scan rectangle meets it.
template <GridGeometry G>
struct BandScan {
  const BandJob& job;
  double lowT;
  double highT;
  // extent() follows t along a row with other rounding than the pixel's own
  // grid coordinates; one pixel step of t on each side absorbs that, as the
  // one-pixel column margin does for slanted rows.
  double row_slack;
  bool rows_along_x;

  // The pixels of row y that may lie in the band. Inlined by force: with
  // several callers GCC would keep it out of line, and it runs for every row
  // of every band.
  [[gnu::always_inline]] RowExtent extent(std::int32_t y) const {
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
  }

  // Whether a pixel at t lies in another band's rows.
  [[gnu::always_inline]] bool outside(double t) const { return t < lowT || t >= highT; }
};

// A pixel's row is floor(t), or for Hex floor(t) or floor(t) + 1; a Hex band
// reaches kHexBandReach (engine/rounding_margins.h) beyond its first and its
// last row. Everything outside is a pixel of another band, so leaving it out
// changes no sum and no summation order.
template <GridGeometry G>
[[gnu::always_inline]] inline BandScan<G> band_scan(const BandJob& job, const RenderPlan& p, BandRows band,
                                                    bool rows_along_x) {
  const double first_row = static_cast<double>(static_cast<std::int64_t>(p.row_offset) + band.ra);
  const double end_row = static_cast<double>(static_cast<std::int64_t>(p.row_offset) + band.rb);
  const double lowT = G == GridGeometry::Hex ? first_row - kHexBandReach : first_row;
  const double highT = G == GridGeometry::Hex ? end_row - 1.0 + kHexBandReach : end_row;
  return {job, lowT, highT, std::fabs(job.row_step_y), rows_along_x};
}

// The first row of the scan rectangle that may have pixels in the band.
// Slanted rows: both ends of the extent move monotonically with y, the same
// way (every step from h to them rounds monotonically), so the rows with
// pixels form one interval: the rows before it have their extent beyond the
// side of the scan rectangle that the extent moves away from. Its first row
// is found by bisection, and the scan stops after its last.
template <GridGeometry G>
[[gnu::always_inline]] inline std::int32_t first_band_row(const BandScan<G>& rows) {
  const BandJob& job = rows.job;
  if (rows.rows_along_x || job.row_step_y == 0.0) return job.scan_y0;
  const bool moves_right = (job.row_step_y > 0.0) != (job.row_step_x > 0.0);
  std::int32_t lo = job.scan_y0;
  std::int32_t hi = job.scan_y1;
  while (lo < hi) {
    const std::int32_t mid = lo + (hi - lo) / 2;
    const RowExtent e = rows.extent(mid);
    const bool before = moves_right ? e.x1 <= job.scan_x0 : e.x0 >= job.scan_x1;
    if (before) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

// The readable part of source row y.
template <typename Pixel>
inline SourceRow<Pixel> source_row(const RenderPlan& p, std::int32_t y) {
  const std::int64_t Y = static_cast<std::int64_t>(y) - p.src_offset_y;
  if (p.src_world == nullptr || Y < 0 || Y >= p.src_height) return SourceRow<Pixel>{nullptr, 0, 0};
  return SourceRow<Pixel>{world_pixel<Pixel>(*p.src_world, 0, Y), p.src_offset_x,
                          p.src_offset_x + p.src_width};
}

// ---- The look-ahead ring: a slanted band asks for its rows before it adds them.

// The extents of the rows a slanted band has asked ahead for (see ask_ahead),
// kept until their rows come (slot y mod kRowsAhead), so that no row's extent
// is formed twice. A band whose rows run along x reads whole rows one after
// the other, and neither asks nor keeps.
class LookAheadRing {
 public:
  // How far ahead a slanted band asks for its rows: a row takes longer to
  // add up than a page walk and a line fetch take.
  static constexpr std::int32_t kRowsAhead = 4;

  [[gnu::always_inline]] explicit LookAheadRing(std::int32_t y_first) {
    for (Kept& k : kept_) k = {static_cast<std::int64_t>(y_first) - 1, {0, 0}};
  }

  // Row y's extent, as kept when it was asked for, or formed now.
  template <GridGeometry G>
  [[gnu::always_inline]] RowExtent extent(const BandScan<G>& rows, std::int32_t y) const {
    const Kept& kept = kept_[slot(y)];
    return !rows.rows_along_x && kept.y == y ? kept.e : rows.extent(y);
  }

  // Asks for the pixels of the row kRowsAhead after y, and keeps its extent.
  template <typename Pixel, GridGeometry G>
  [[gnu::always_inline]] void ask_ahead_of(const BandScan<G>& rows, const RenderPlan& p, std::int32_t y) {
    if (rows.rows_along_x || y + kRowsAhead >= rows.job.scan_y1) return;
    const std::int32_t next = y + kRowsAhead;
    Kept& k = kept_[slot(next)];
    k = {next, rows.extent(next)};
    ask_ahead(source_row<Pixel>(p, next), k.e.x0, k.e.x1);
  }

 private:
  struct Kept {
    std::int64_t y;
    RowExtent e;
  };
  [[gnu::always_inline]] static std::uint32_t slot(std::int32_t y) {
    return static_cast<std::uint32_t>(y) % kRowsAhead;
  }

  Kept kept_[kRowsAhead];
};

// ---- The run walker: the pixels of a row, gathered into runs in one cell each.

// A band's Average sums: entry k for cell k of the band's stretch of the
// cell table (see sampling.h).
struct BandSums {
  CellSum* sums;
  const RenderPlan& p;
  BandRows band;
  std::int64_t per_row;  // cells per cell row

  // The entry of cell c, or -1 when c is not one of the band's cells.
  [[gnu::always_inline]] std::int64_t entry(const CellAddress& c) const {
    const std::int64_t d = static_cast<std::int64_t>(c.row) - p.row_offset;
    const std::int64_t i = static_cast<std::int64_t>(c.col) - p.col_offset;
    if (d < band.ra || d >= band.rb || i < 0 || i >= p.cols) return -1;
    return (d - band.ra) * per_row + i * p.subcells + c.sub;
  }
};

// What the run walker needs of a band whose lattice is not separable: its
// rows, its sums, the scan columns and the lattice's forms along a row.
template <GridGeometry G>
struct TileBand {
  const RenderPlan& p;
  const BandScan<G>& rows;
  const BandSums& sums;
  const ScanColumn* columns;  // from scan_x0
  std::int32_t scan_x0;
  double slack;  // of interior_slack; not above zero: every pixel is located
  const AxisPoint& step;
  const FormStepReciprocals& inv_steps;
};

// Walks the pixels of one row of a band in scan order, gathers them into runs
// of pixels in one cell and adds each run to its cell's sums. A run that goes
// on in the same cell joins the one that waits, so a cell's samples are added
// in as few calls as the row allows, and still in scan order.
template <typename Pixel, GridGeometry G>
class RowRunWalker {
 public:
  RowRunWalker(const TileBand<G>& band, const AxisProducts& row, const SourceRow<Pixel>& src)
      : band_(band), row_(row), src_(src) {}

  // Adds the pixels [e.x0, e.x1) of the row to their cells' sums.
  [[gnu::always_inline]] void add(RowExtent e) {
    // A slanted row's extent reaches a few pixels past the band for the
    // rounding of h: the pixels at its ends whose own t lies outside
    // [lowT, highT) are in another band's rows, and are left out here rather
    // than walked through.
    if (!band_.rows.rows_along_x) {
      while (e.x0 < e.x1 && outside(e.x0)) ++e.x0;
      while (e.x1 > e.x0 && outside(e.x1 - 1)) --e.x1;
      if (e.x1 <= e.x0) return;
    }
    if (band_.slack > 0.0) {
      walk_spans(e);
    } else {
      for (std::int64_t x = e.x0; x < e.x1; ++x) {
        const GridPoint g = pixel_coords(x);
        offer(locate_cell_of<G>(g.u, g.v), x, x + 1);
      }
    }
    flush();
  }

 private:
  [[gnu::always_inline]] GridPoint pixel_coords(std::int64_t x) const {
    return grid_coords(band_.p, band_.columns[x - band_.scan_x0].products, row_);
  }
  [[gnu::always_inline]] bool outside(std::int64_t x) const {
    const GridPoint g = pixel_coords(x);
    return band_.rows.outside(axis_coords_of<G>(g.u, g.v).t);
  }
  // The steps from the row's first pixel (at axis point a0) that the forms
  // of tile c prove to lie in c.
  [[gnu::always_inline]] FormSpan span_of(const CellAddress& c, const AxisPoint& a0) const {
    RowForm forms[3];
    const int count = tile_row_forms<G>(c, a0, band_.step, band_.slack, forms);
    return form_span(forms, band_.inv_steps, count);
  }

  // The pixels [xa, xb), all in cell c; pixels of other bands' cells are
  // left to those bands.
  [[gnu::always_inline]] void offer(const CellAddress& c, std::int64_t xa, std::int64_t xb) {
    const std::int64_t k = band_.sums.entry(c);
    if (k < 0) return;
    if (k == pending_.k && xa == pending_.xb) {
      pending_.xb = xb;
      return;
    }
    flush();
    pending_ = {k, xa, xb};
  }
  [[gnu::always_inline]] void flush() {
    if (pending_.k >= 0) {
      add_run(band_.sums.sums[static_cast<std::size_t>(pending_.k)], pending_.xa, pending_.xb, src_);
    }
  }

  [[gnu::always_inline]] void walk_spans(RowExtent e);

  const TileBand<G>& band_;
  const AxisProducts& row_;
  const SourceRow<Pixel>& src_;
  CellRun pending_{-1, 0, 0};  // the run that waits to be added
};

// Along the row every tile's forms are affine in the step n from x0: the span
// of steps that they prove to lie in the tile (see interior_slack) comes from
// the forms at x0 alone. A run starts at a pixel whose tile is known, located
// or proven by the span of the tile across the edge that the run before it
// left by, and takes the proven pixels after it without locating them. A
// pixel that no span proves is located.
template <typename Pixel, GridGeometry G>
[[gnu::always_inline]] inline void RowRunWalker<Pixel, G>::walk_spans(RowExtent e) {
  const std::int64_t x0 = e.x0;
  const GridPoint g0 = pixel_coords(x0);
  const AxisPoint a0 = axis_coords_of<G>(g0.u, g0.v);
  const std::int64_t last_step = e.x1 - 1 - x0;
  CellAddress c = locate_cell_of<G>(g0.u, g0.v);
  FormSpan span = span_of(c, a0);
  for (std::int64_t s = 0;;) {
    // Pixel s lies in c.
    std::int64_t end = s;
    const double after = static_cast<double>(s + 1);
    if (span.first <= after && span.last >= after) {
      end = floor_nonneg_i32(std::min(span.last, static_cast<double>(last_step)));
    }
    offer(c, x0 + s, x0 + end + 1);
    s = end + 1;
    if (s > last_step) break;
    if (span.exit >= 0) {
      const CellAddress across = tile_across<G>(c, span.exit, band_.inv_steps.inv_k[span.exit] > 0.0);
      const FormSpan next_span = span_of(across, a0);
      const double at = static_cast<double>(s);
      if (next_span.first <= at && next_span.last >= at) {
        c = across;
        span = next_span;
        continue;
      }
      // Mostly a pixel on the edge itself, and in `across` after all. On an
      // unturned Diamond lattice pixel centres lie on the edges, and the
      // query puts those of one edge family in the tile a row leaves: such
      // a pixel joins c's run, the pixel after it is most likely across's,
      // and c's span, formed again, would come out the same. Only Diamond
      // takes these tests: on Triangle and Hex rows they took 10 to 12 % more
      // instructions in the walk (callgrind) and 6 to 7 % more time.
      const GridPoint g = pixel_coords(x0 + s);
      const CellAddress at_edge = locate_cell_of<G>(g.u, g.v);
      if constexpr (G == GridGeometry::Diamond) {
        if (at_edge == c) {
          const double beyond = static_cast<double>(s + 1);
          if (s < last_step && next_span.first <= beyond && next_span.last >= beyond) {
            offer(c, x0 + s, x0 + s + 1);
            ++s;
            c = across;
            span = next_span;
          }
          continue;
        }
      }
      c = at_edge;
      span = c == across ? next_span : span_of(c, a0);
      continue;
    }
    const GridPoint g = pixel_coords(x0 + s);
    c = locate_cell_of<G>(g.u, g.v);
    span = span_of(c, a0);
  }
}

// ---- The pixel gather: tiny cells, every pixel located.

// Whether a row's runs are so short that its pixels are better located one by
// one (gather_row) than walked in runs (RowRunWalker). A row meets a tile
// edge on form j every 1 / |k_j| pixels (k_j, the form's change per pixel):
// Square, Diamond and Triangle tiles have edges on every whole value of each
// form; a Hex row, whose forms span two units across a hexagon with edges on
// a third of the lines, meets about a quarter as many. Below a mean run of
// kLongestRun pixels the gather took less time than the walker on 4K frames
// (alternate runs of both, many cell sizes and angles); its instructions
// retire more slowly than the walker's, so it wins later than their counts
// say, and for Hex, whose pixels take the most to locate, latest.
//
// Located from fixed-point places (`places`), its pixels take so few
// operations that it wins up to runs of kLongestPlacedRun, measured at 8,
// 16-bit and float on 4K frames against the walk, cells 5 to 20 at 0, 15 and
// 37 degrees: Square won at 5.7 (-5 %), not at 6.5 (+1.5 %); Diamond at 7.5
// (-13 %), not at 8.3 (+3.5 %); Triangle at 6.1 (-12 %), not at 7.2 (-0.7
// %) and 7 (+0.8 %); Hex at 5.4 (-1.5 %), not at 6.2 (+6.6 %). Rows along
// the lattice (`aligned`: Hex and Triangle rows along its rows, Diamond rows
// across both edge families at the same angle) cross tiles the same way row
// after row, edges often on the pixel centres, which the walk locates one by
// one and the gather places exactly: there the longest run is
// kLongestAlignedRun. Hex won at 7 (-27 %), not at 8 (+9 %); Triangle at 6
// (-3 %), not at 7 (+7.5 %); Diamond at 5 (-10 %), not at 6 (+4 %). Float
// pixels (`floats`), which the walk adds two channels at a time, gather only
// up to kLongestAlignedFloatRun on rows along a Triangle lattice: there the
// gather won at 4 (-12 %), not at 5, 5.5 and 6 (+2, +12.5 and +19.5 %). A
// scan's places follow the limits without it (form_scan_columns), so that
// one scan serves every depth.
template <GridGeometry G>
bool gather_pixels(const AxisPoint& step, bool places, bool floats = false) {
  constexpr double kLongestRun = G == GridGeometry::Triangle ? 3.75 : (G == GridGeometry::Hex ? 2.5 : 3.25);
  constexpr double kLongestPlacedRun = G == GridGeometry::Triangle  ? 6.75
                                       : G == GridGeometry::Hex     ? 5.5
                                       : G == GridGeometry::Diamond ? 8.0
                                                                    : 6.0;
  constexpr double kLongestAlignedRun = G == GridGeometry::Triangle  ? 6.5
                                        : G == GridGeometry::Hex     ? 7.5
                                        : G == GridGeometry::Diamond ? 5.5
                                                                     : kLongestPlacedRun;
  constexpr double kLongestAlignedFloatRun = G == GridGeometry::Triangle ? 4.5 : kLongestAlignedRun;
  RowForm forms[3];
  const int count = tile_row_forms<G>(CellAddress{0, 0, 0}, AxisPoint{0.0, 0.0}, step, 0.0, forms);
  double edges = 0.0;
  for (int j = 0; j < count; ++j) edges += std::fabs(forms[j].k);
  if (G == GridGeometry::Hex) edges *= 0.25;
  const bool aligned = G == GridGeometry::Diamond ? std::fabs(step.s) == std::fabs(step.t) : step.t == 0.0;
  const double longest = !places    ? kLongestRun
                         : !aligned ? kLongestPlacedRun
                         : floats   ? kLongestAlignedFloatRun
                                    : kLongestAlignedRun;
  return edges * longest > 1.0;
}

// Two doubles side by side (GCC's vector extension): one SSE2 register, or
// two scalars where there is none; each lane rounds as a scalar does.
using Doubles2 = double __attribute__((vector_size(16)));
using Masks2 = std::int64_t __attribute__((vector_size(16)));

// Lane by lane, a where m is set, else b.
[[gnu::always_inline]] inline Doubles2 select(Masks2 m, Doubles2 a, Doubles2 b) {
  return reinterpret_cast<Doubles2>((reinterpret_cast<Masks2>(a) & m) | (reinterpret_cast<Masks2>(b) & ~m));
}

// Lane by lane, a and b, and a or b, of masks. On SSE2 in its own operations:
// GCC otherwise takes compared lanes apart into integer registers and back.
[[gnu::always_inline]] inline Masks2 lanes_and(Masks2 a, Masks2 b) {
#if defined(__SSE2__)
  return reinterpret_cast<Masks2>(_mm_and_pd(reinterpret_cast<__m128d>(a), reinterpret_cast<__m128d>(b)));
#else
  return a & b;
#endif
}
[[gnu::always_inline]] inline Masks2 lanes_or(Masks2 a, Masks2 b) {
#if defined(__SSE2__)
  return reinterpret_cast<Masks2>(_mm_or_pd(reinterpret_cast<__m128d>(a), reinterpret_cast<__m128d>(b)));
#else
  return a | b;
#endif
}

// Whether m is set in both lanes.
[[gnu::always_inline]] inline bool both_lanes(Masks2 m) {
#if defined(__SSE2__)
  return _mm_movemask_pd(reinterpret_cast<__m128d>(m)) == 3;
#else
  return (m[0] & m[1]) != 0;
#endif
}

// floor of both lanes as whole doubles: each rounded to a whole number by
// adding and taking away 1.5 x 2^52 (exact for |x| < 2^51), less one where
// that lies above it, without a branch. Wherever floor_i32(x) lies inside a
// cell window (within 2^31 of zero, its ends excluded) this is the same
// number; anything else (beyond 2^31, infinite, NaN) gives a value outside
// every window, or NaN, and finds no cell either way.
[[gnu::always_inline]] inline Doubles2 floor_whole(Doubles2 x) {
  constexpr Doubles2 kRound = {0x1.8p52, 0x1.8p52};
  const Doubles2 r = (x + kRound) - kRound;
  return r - select(r > x, Doubles2{1.0, 1.0}, Doubles2{0.0, 0.0});
}

// Two pixels' cells, lane by lane: column, row and sub as whole doubles.
struct WholeCells {
  Doubles2 col;
  Doubles2 row;
  Doubles2 sub;
};

// The Hex gather's bounds on the rhombus forms of a place (see
// hex_cells_by_forms): the winner margin in form units, and the level 1 of
// a corner node's bisectors less and plus it. Without a slack the margin is
// infinite: no form is clear, and every pixel is located by its distances.
struct HexFormBounds {
  Doubles2 margin;
  Doubles2 minus_margin;
  Doubles2 below;  // 1 - margin
  Doubles2 above;  // 1 + margin

  static HexFormBounds of(double slack) {
    const double m = slack > 0.0 ? kHexWinnerSlacks * slack : std::numeric_limits<double>::infinity();
    return {Doubles2{m, m}, Doubles2{-m, -m}, Doubles2{1.0 - m, 1.0 - m}, Doubles2{1.0 + m, 1.0 + m}};
  }
};

// HexLattice::candidates, lane by lane: the nearest of the half's three
// nodes by squared distance, ties to the first. (S, T) is the rhombus, u, v
// the place and `upper` its half. Kept out of line: a pixel a hair from a
// bisector is rare, and inlined into every gather loop this would crowd out
// what the pass inlines (see above).
[[gnu::noinline, gnu::cold]] WholeCells hex_cells_by_distances(Doubles2 u, Doubles2 v, Doubles2 S, Doubles2 T,
                                                               Masks2 upper) {
  // Node 0 is (c0, T), node 1 (c1, r1), node 2 (c0, T + 1), with c0 = S + 1
  // in the upper half (else S), c1 the other of S and S + 1, and r1 = T + 1
  // in the upper half (else T).
  constexpr Doubles2 kZero = {0.0, 0.0};
  constexpr Doubles2 kOne = {1.0, 1.0};
  const Doubles2 S1 = S + 1.0;
  const Doubles2 T1 = T + 1.0;
  const Doubles2 c0 = select(upper, S1, S);
  const Doubles2 c1 = select(upper, S, S1);
  const Doubles2 half_T = T * 0.5;
  const Doubles2 half_T1 = T1 * 0.5;
  const Doubles2 nv0 = T * kHalfSqrt3;
  const Doubles2 nv2 = T1 * kHalfSqrt3;
  const auto distance = [&](Doubles2 nu, Doubles2 nv) { return (v - nv) * (v - nv) + (u - nu) * (u - nu); };
  Doubles2 D0 = distance(c0 + half_T, nv0);
  const Doubles2 D1 = distance(c1 + select(upper, half_T1, half_T), select(upper, nv2, nv0));
  const Doubles2 D2 = distance(c0 + half_T1, nv2);
  D0 = D0 < kFarAway ? D0 : Doubles2{kFarAway, kFarAway};  // NaN too
  const Masks2 one = D0 > D1;
  const Masks2 two = (D1 < D0 ? D1 : D0) > D2;
  // The winner's column is c1 for node 1, else c0; its row T + 1 for
  // node 2 and for node 1 of the upper half.
  const Masks2 node1 = one & ~two;
  return {S + select(upper ^ node1, kOne, kZero), T + select(two | (upper & node1), kOne, kZero), kZero};
}

// The same cells from the rhombus forms of the place, where they are clear
// of the bisectors; hex_cells_by_distances for a pair with a lane that is not.
//
// Seen from the half's corner node (node 0 of the lower half, node 2 of the
// upper one, about which the upper half is the lower one turned half a
// turn), the place is (x, y) = (fs, ft), or (1 - fs, 1 - ft), and the half's
// other two nodes lie at (1, 0) and (0, 1). The squared distances' exact
// differences are forms of (x, y): the corner's less the one at (1, 0) is
// P - 1 with P = 2x + y, less the one at (0, 1) Q - 1 with Q = x + 2y, and
// the one at (1, 0) less the one at (0, 1) is R = y - x. A node wins clearly
// when both its differences keep the winner margin (kHexWinnerSlacks):
// the corner when P and Q lie below 1 - margin, the node at (1, 0) when P
// lies above 1 + margin and R below -margin, the one at (0, 1) when Q lies
// above 1 + margin and R above the margin. The query's comparisons of the
// clear winner's distance with the other two then come out as the forms
// say, and so does its pick (a tie-break decides only between near-equal
// distances). A form, or a place, that is not a number is clear of nothing.
[[gnu::always_inline]] inline WholeCells hex_cells_by_forms(Doubles2 u, Doubles2 v, Doubles2 S, Doubles2 T,
                                                            Doubles2 fs, Doubles2 ft, Masks2 upper,
                                                            const HexFormBounds& b) {
  constexpr Doubles2 kZero = {0.0, 0.0};
  constexpr Doubles2 kOne = {1.0, 1.0};
  constexpr Masks2 kSign = {std::numeric_limits<std::int64_t>::min(),
                            std::numeric_limits<std::int64_t>::min()};
  // -fs + 1 is 1 - fs as the subtraction rounds it; fs + 0 is fs.
  const Masks2 flip = upper & kSign;
  const Doubles2 shift = select(upper, kOne, kZero);
  const Doubles2 x = reinterpret_cast<Doubles2>(reinterpret_cast<Masks2>(fs) ^ flip) + shift;
  const Doubles2 y = reinterpret_cast<Doubles2>(reinterpret_cast<Masks2>(ft) ^ flip) + shift;
  const Doubles2 P = (x + x) + y;
  const Doubles2 Q = x + (y + y);
  const Doubles2 R = y - x;
  const Masks2 p_below = P < b.below;
  const Masks2 q_below = Q < b.below;
  const Masks2 p_above = P > b.above;
  const Masks2 q_above = Q > b.above;
  const Masks2 r_below = R < b.minus_margin;
  const Masks2 r_above = R > b.margin;
  const Masks2 corner = lanes_and(p_below, q_below);
  const Masks2 across_s = lanes_and(p_above, r_below);
  const Masks2 across_t = lanes_and(q_above, r_above);
  const Masks2 clear = lanes_or(lanes_or(corner, across_s), across_t);
  if (!both_lanes(clear)) [[unlikely]] {
    return hex_cells_by_distances(u, v, S, T, upper);
  }
  // The node at (1, 0) is (S + 1, T) in the lower half, (S, T + 1) in the
  // upper; the one at (0, 1) (S, T + 1) and (S + 1, T); the corner (S, T)
  // and (S + 1, T + 1).
  return {S + select(across_s ^ upper, kOne, kZero), T + select(across_t ^ upper, kOne, kZero), kZero};
}

// The cells of two pixels of a row, from their columns' rotation products:
// lane by lane the operations of grid_coords, axis_coords_of<G> and
// locate_cell_of<G>, with the floors of floor_whole, so the same cells
// wherever they lie inside the window (whole_cells_hold). A Hex cell comes
// from the forms of its place where they are clear (hex_cells_by_forms).
template <GridGeometry G>
[[gnu::always_inline]] inline WholeCells whole_cells(const AxisProducts& column0, const AxisProducts& column1,
                                                     const AxisProducts& row, Doubles2 inv_cell_w,
                                                     Doubles2 inv_cell_h, const HexFormBounds& hex) {
  const Doubles2 u = (Doubles2{column0.cos_d, column1.cos_d} + row.sin_d) * inv_cell_w;
  const Doubles2 v = (row.cos_d - Doubles2{column0.sin_d, column1.sin_d}) * inv_cell_h;
  Doubles2 s = u;
  Doubles2 t = v;
  if constexpr (G == GridGeometry::Diamond) {
    s = u + v;
    t = v - u;
  } else if constexpr (G == GridGeometry::Triangle || G == GridGeometry::Hex) {
    s = u - v * kInvSqrt3;
    t = v * kTwoInvSqrt3;
  }
  const Doubles2 S = floor_whole(s);
  const Doubles2 T = floor_whole(t);
  constexpr Doubles2 kZero = {0.0, 0.0};
  constexpr Doubles2 kOne = {1.0, 1.0};
  if constexpr (G == GridGeometry::Triangle) {
    // in_upper_triangle of the place in the rhombus.
    return {S, T, select((s - S) + (t - T) >= 1.0, kOne, kZero)};
  } else if constexpr (G == GridGeometry::Hex) {
    const Doubles2 fs = s - S;
    const Doubles2 ft = t - T;
    return hex_cells_by_forms(u, v, S, T, fs, ft, fs + ft >= 1.0, hex);
  } else {
    (void)hex;
    return {S, T, kZero};
  }
}

// Whether whole_cells finds the cells of locate_cell_of in the plan's
// window: its ends keep clear of the values to which floor_i32 saturates
// (and a Hex candidate wraps).
bool whole_cells_hold(const RenderPlan& p) {
  const auto inside = [](std::int64_t first, std::int64_t count) {
    return first > std::numeric_limits<std::int32_t>::min() &&
           first + count < std::numeric_limits<std::int32_t>::max();
  };
  return inside(p.col_offset, p.cols) && inside(p.row_offset, p.rows);
}

// take, two sums at a time: (ar, ag) += (a, a) x (r, g) and (ab, a) +=
// (a, 1) x (b, a), each lane the scalar operation (a x 1 is a).
template <typename Pixel>
[[gnu::always_inline]] inline void take_pairs(CellSum& acc, const Pixel& px) {
  const Sample s = decode_pixel(px);
  Doubles2 rg;
  Doubles2 ba;
  std::memcpy(&rg, &acc.sum_ar, sizeof rg);
  std::memcpy(&ba, &acc.sum_ab, sizeof ba);
  rg += Doubles2{s.a, s.a} * Doubles2{s.r, s.g};
  ba += Doubles2{s.a, 1.0} * Doubles2{s.b, s.a};
  std::memcpy(&acc.sum_ar, &rg, sizeof rg);
  std::memcpy(&acc.sum_ab, &ba, sizeof ba);
}

// The gather's sums of a band, one entry per cell of the band's stretch of
// the cell table. A cell's sums are zeroed shortly before the scan first
// comes near it, a stretch of window columns of all the band's cell rows at
// a time (reach), so that they are at hand in the cache when its pixels come
// (zeroed all at once up front, most of a band's sums at cell 2 had left the
// cache again by then), and the cells that no pixel of the scan comes near
// are neither zeroed nor read back. The columns zeroed so far, [lo, hi), are
// tested for every pixel by one range test; what comes near is told a row
// of pixels at a time (the pixels' own test of a stretch of each cell row
// measured 1 to 1.5 ms slower at cell 2 on 4K frames).
class GatherSums {
 public:
  GatherSums(const RenderPlan& p, BandRows band, CellSum* sums)
      : sums_(sums),
        row0_(static_cast<double>(static_cast<std::int64_t>(p.row_offset) + band.ra)),
        col0_(p.col_offset),
        rows_(band.rb - band.ra),
        cols_(p.cols),
        subcells_(p.subcells),
        per_row_(static_cast<std::int64_t>(p.cols) * p.subcells),
        band_row0_(band.ra) {}

  // Zeroes the columns [a, b) of the window (held to it) and kAhead more on
  // the side they grow, for every cell row of the band, where not yet done.
  template <typename Span>
  [[gnu::always_inline]] void reach(const Span& span) {
    reach(span.a, span.b);
  }
  void reach(std::int64_t a, std::int64_t b) {
    a = std::max<std::int64_t>(a, 0);
    b = std::min<std::int64_t>(b, cols_);
    if (b <= a) return;
    if (hi_ <= lo_) {
      lo_ = std::max<std::int64_t>(0, a - kAhead);
      hi_ = std::min<std::int64_t>(cols_, b + kAhead);
      zero(lo_, hi_);
      return;
    }
    if (a < lo_) {
      const std::int64_t to = std::max<std::int64_t>(0, a - kAhead);
      zero(to, lo_);
      lo_ = to;
    }
    if (b > hi_) {
      const std::int64_t to = std::min<std::int64_t>(cols_, b + kAhead);
      zero(hi_, to);
      hi_ = to;
    }
  }

  // What the gather's loop reads of the band, as values of its own that no
  // store to the sums can change (so they stay in registers). Lane by lane
  // it turns two pixels' cells into their places in the band.
  struct Frame {
    CellSum* sums;         // of column lo of the band's first cell row
    std::int64_t per_row;  // entries per cell row
    std::int64_t lo;       // the columns zeroed, [lo, lo + span) of the window
    std::int64_t span;
    Doubles2 row0;
    Doubles2 col0;  // the window's column lo
    Doubles2 rows;
    Doubles2 span2;
    std::int64_t band_row0;  // the band's first cell row in the window
    std::int64_t band_rows;  // and how many it has

    // Cell row d of the band, held to [-1, rows] (NaN to -1), and column i
    // from lo, held to [-1, span] (NaN to -1): whole doubles.
    struct Places {
      Doubles2 d;
      Doubles2 i;
      Doubles2 sub;
    };
    [[gnu::always_inline]] Places places(const WholeCells& c) const {
      constexpr Doubles2 kBefore = {-1.0, -1.0};
      Doubles2 d = c.row - row0;
      d = kBefore < d ? d : kBefore;
      d = d < rows ? d : rows;
      Doubles2 i = c.col - col0;
      i = kBefore < i ? i : kBefore;
      i = i < span2 ? i : span2;
      return {d, i, c.sub};
    }

    // Whether the cell in row d of the band and column i from lo is one of
    // the band's, among the columns zeroed: both tested unsigned.
    [[gnu::always_inline]] bool holds(std::int64_t d, std::int64_t i) const {
      return (static_cast<std::uint64_t>(d) < static_cast<std::uint64_t>(band_rows)) &
             (static_cast<std::uint64_t>(i) < static_cast<std::uint64_t>(span));
    }
    // The sums of sub `sub` of that cell, of kSubcells a cell.
    template <std::int64_t kSubcells>
    [[gnu::always_inline]] CellSum& at(std::int64_t d, std::int64_t i, std::int64_t sub) const {
      return sums[d * per_row + i * kSubcells + sub];
    }
  };
  Frame frame() const {
    const double lo = col0_ + static_cast<double>(lo_);
    const double span = static_cast<double>(hi_ - lo_);
    return {sums_ + lo_ * subcells_,
            per_row_,
            lo_,
            hi_ - lo_,
            Doubles2{row0_, row0_},
            Doubles2{lo, lo},
            Doubles2{static_cast<double>(rows_), static_cast<double>(rows_)},
            Doubles2{span, span},
            band_row0_,
            rows_};
  }

  // Each reached cell's colour from its sums (zero for a cell without
  // samples), and for `finished` the finished pixels (finish_cells), a cell
  // row at a time while its colours are at hand; the cells not reached are
  // zero, and so are their finished pixels. Returns whether the colours are
  // tame.
  template <typename Pixel>
  bool write_averages(CellColor* out, Pixel* finished) const;

 private:
  // How many columns beyond those asked for are zeroed with them: a row of
  // pixels moves on through its columns, and the next rows move on from
  // there.
  static constexpr std::int64_t kAhead = 16;

  void zero(std::int64_t a, std::int64_t b) const {
    for (std::int64_t d = 0; d < rows_; ++d) {
      std::memset(static_cast<void*>(sums_ + d * per_row_ + a * subcells_), 0,
                  static_cast<std::size_t>((b - a) * subcells_) * sizeof(CellSum));
    }
  }

  CellSum* sums_;
  double row0_;  // the band's first cell row, and the window's first column
  double col0_;
  std::int64_t rows_;  // the band's cell rows, and the window's columns
  std::int64_t cols_;
  std::int64_t subcells_;
  std::int64_t per_row_;    // entries per cell row
  std::int64_t band_row0_;  // the band's first cell row in the window
  std::int64_t lo_ = 0;     // the columns zeroed so far, [lo_, hi_)
  std::int64_t hi_ = 0;
};

// Adds pixels [na, nb) of a row (columns[0] is the row's first pixel's) to
// their cells' sums, each located by whole_cells, two at a time: when kRead,
// pixel n is read at read[n - na], else it is an empty sample that only
// counts.
template <typename Pixel, GridGeometry G, bool kRead>
[[gnu::always_inline]] inline void gather_pixels(const GatherSums& band, const RenderPlan& p,
                                                 const ScanColumn* columns, const AxisProducts& row,
                                                 const HexFormBounds& hex, const Pixel* read, std::int64_t na,
                                                 std::int64_t nb) {
  const GatherSums::Frame f = band.frame();
  const AxisProducts r = row;
  const Doubles2 inv_cell_w = {p.inv_cell_w, p.inv_cell_w};
  const Doubles2 inv_cell_h = {p.inv_cell_h, p.inv_cell_h};
  constexpr std::int64_t kSubcells = LatticeOf<G>::kSubcells;
  // Pixel n, in lane j of q.
  const auto add = [&](const GatherSums::Frame::Places& q, int j, std::int64_t n) {
    const auto d = static_cast<std::int64_t>(q.d[j]);
    const auto i = static_cast<std::int64_t>(q.i[j]);
    if (!f.holds(d, i)) [[unlikely]]
      return;
    CellSum& cs = f.at<kSubcells>(d, i, static_cast<std::int64_t>(q.sub[j]));
    if constexpr (kRead) take_pairs(cs, read[n - na]);
    cs.count += 1;
  };
  // The places of pixels m and m + 1.
  const auto pair_at = [&](std::int64_t m) {
    return f.places(
        whole_cells<G>(columns[m].products, columns[m + 1].products, r, inv_cell_w, inv_cell_h, hex));
  };
  std::int64_t n = na;
  // Each pair is located a pair ahead of its sums, so that locating the next
  // pair (a long chain of dependent operations, but for Square) overlaps
  // this pair's loads and stores rather than queueing behind them. Square's
  // pairs take few operations, and located ahead they measured slower.
  // Pixels that only count are few (those outside the source), and take
  // the plain loop: one copy less of the location in every gather.
  if constexpr (G == GridGeometry::Square || !kRead) {
    for (; n + 1 < nb; n += 2) {
      const GatherSums::Frame::Places q = pair_at(n);
      add(q, 0, n);
      add(q, 1, n + 1);
    }
  } else if (n + 1 < nb) {
    GatherSums::Frame::Places q = pair_at(n);
    for (; n + 3 < nb; n += 2) {
      const GatherSums::Frame::Places next = pair_at(n + 2);
      add(q, 0, n);
      add(q, 1, n + 1);
      q = next;
    }
    add(q, 0, n);
    add(q, 1, n + 1);
    n += 2;
  }
  if (n < nb) {
    add(f.places(whole_cells<G>(columns[n].products, columns[n].products, r, inv_cell_w, inv_cell_h, hex)), 0,
        n);
  }
}

// A column's part of a pixel's axis coordinates relative to the cell window,
// and a row's part, in fixed point (FixedAxis): false where a part is too
// large for it.
bool column_place(const RenderPlan& p, const AxisProducts& c, FixedAxis& out) {
  const AxisPoint a = axis_coords(p.geometry, c.cos_d * p.inv_cell_w, -c.sin_d * p.inv_cell_h);
  return fixed_floor_i64(a.s - p.col_offset, kFixedBits, out.s) &&
         fixed_floor_i64(a.t - p.row_offset, kFixedBits, out.t);
}
bool row_place(const RenderPlan& p, const AxisProducts& r, FixedAxis& out) {
  const AxisPoint a = axis_coords(p.geometry, r.sin_d * p.inv_cell_w, r.cos_d * p.inv_cell_h);
  return fixed_floor_i64(a.s, kFixedBits, out.s) && fixed_floor_i64(a.t, kFixedBits, out.t);
}

// Places that are the query's own s and t exactly, so that they need no
// margin. An unturned Diamond lattice (sine 0, cosine 1) has u = dx x
// inv_cell_w for a column and v = dy x inv_cell_h for a row, each one
// rounding, and the same u and v in the parts of a place: the column's part
// is (u, -u), the row's (v, v), each part less the window's first cell. Where
// u and v are whole multiples of 2^-32 below 2^20 in size, and so are the
// window's first cell and row, every sum and difference of them (below 2^21,
// on the same grid) is exact: the query's s = u + v and t = v - u, the
// parts less the window's first cell and their fixed-point conversions, so
// the place's floors are the query's, on an edge too. Which is where pixel
// centres lie when cells are a power of two pixels across and the lattice
// sits on a pixel centre or corner.
bool on_fixed_grid(double v) {
  const double x = v * static_cast<double>(std::int64_t{1} << kFixedBits);  // exact: a power of two
  return std::fabs(v) < 0x1p20 && x == std::floor(x);
}
template <GridGeometry G>
bool exact_places_possible(const RenderPlan& p) {
  return G == GridGeometry::Diamond && p.sin_rot == 0.0 && p.cos_rot == 1.0 &&
         on_fixed_grid(static_cast<double>(p.col_offset)) && on_fixed_grid(static_cast<double>(p.row_offset));
}

// How far a fixed-point place keeps from the lines where the query could
// locate it otherwise, in units of 2^-kFixedBits (see kGatherPlaceSlacks):
// `place` from whole values of s and t, twice that from fs + ft = 1, and
// `hex` for the winner forms of a Hex place.
struct FixedMargins {
  static constexpr std::int64_t kOne = std::int64_t{1} << kFixedBits;

  std::uint32_t place;
  std::uint64_t inside;     // 2^32 - 2 place
  std::int64_t sum_low;     // kOne - 2 place
  std::uint64_t sum_width;  // 4 place
  std::int64_t hex;
  std::int64_t minus_hex;
  std::int64_t hex_below;  // kOne - hex
  std::int64_t hex_above;  // kOne + hex

  // The margins for a slack below kSlackLimit, in whole units rounded up.
  static constexpr FixedMargins of(double slack) {
    const auto units = [](double v) {
      const double x = v * static_cast<double>(kOne);  // exact: a power of two
      const auto whole = static_cast<std::int64_t>(x);
      return static_cast<double>(whole) < x ? whole + 1 : whole;
    };
    const double place = kGatherPlaceSlacks * (slack + kSquareMargin);
    const double hex = kHexWinnerSlacks * slack + 3.0 * place;
    const auto m = static_cast<std::uint32_t>(units(place));
    const std::int64_t h = units(hex);
    return {m,
            static_cast<std::uint64_t>(kOne) - 2 * std::uint64_t{m},
            kOne - 2 * std::int64_t{m},
            4 * std::uint64_t{m},
            h,
            -h,
            kOne - h,
            kOne + h};
  }
  // No margin at all, for places that are the query's own (on_fixed_grid).
  static const FixedMargins kNone;
};
inline constexpr FixedMargins FixedMargins::kNone{
    0, static_cast<std::uint64_t>(kOne), kOne, 0, 0, 0, kOne, kOne};

// The cell of a fixed-point place (window column and row, and sub), and
// whether it keeps the margins clear of every line on which the query could
// locate it otherwise.
struct FixedCell {
  std::int64_t col;
  std::int64_t row;
  std::int64_t sub;
  bool clear;
};
// Which of the two nodes of one row in a Hex rhombus' half the query picks
// for a pixel near the bisector between them, where the half's third node is
// clearly farther: the left one (the lesser column), the right one, or not
// told (kNoRowPairSide). See row_pair_side.
inline constexpr std::uint8_t kLeftNode = 0;
inline constexpr std::uint8_t kRightNode = 1;
inline constexpr std::uint8_t kNoRowPairSide = 2;

// The row pair side of the pixels of a column whose query u is `u`, for a
// lattice that is unturned (sine 0, cosine 1): there a pixel's u is its
// column's alone (the row's part adds a zero) and its v its row's. Two nodes
// of one row lie at nu = m -+ 1/2 for a multiple m of 1/2 (nu = c + r / 2),
// their bisector at u = m, and for a point in their half of a rhombus the
// query compares D = V + (u - nu)^2 of the two, V = (v - nv)^2 the same for
// both (the same row): the left one wins unless its D exceeds the other's,
// ties to it (it is the lesser candidate index in both halves). Its square
// aL <= aR gives D_left <= D_right (a sum rounds monotonically). aL > aR:
// both D lie below 1/2 where the pixel is near the bisector and the third
// node clearly farther (u within 1/16 of m: a below 81/256; the place within
// 3/8 of a row of the pair's nodes: V below 1/8), so each is rounded by at
// most 2^-55, and a difference beyond kRowPairRoom (twice their 2^-54)
// keeps D_left > D_right. Anything else is not told. Within 1/16 of m the
// squares lie within a factor 2 of each other, so aL - aR is exact; m is
// the multiple of 1/2 nearest u, which is the pair's midpoint for any place
// near their bisector.
std::uint8_t row_pair_side(double u) {
  const double m = std::floor(u * 2.0 + 0.5) * 0.5;
  if (!(std::fabs(u - m) <= 0.0625)) return kNoRowPairSide;
  const double dl = u - (m - 0.5);
  const double dr = u - (m + 0.5);
  const double al = dl * dl;
  const double ar = dr * dr;
  if (al <= ar) return kLeftNode;
  return al - ar > kRowPairRoom ? kRightNode : kNoRowPairSide;
}

// Whether the pixels of an unturned Hex lattice can be told their columns'
// row pair sides.
bool row_pairs_possible(const RenderPlan& p) {
  return lattice_kind(p.geometry) == GridGeometry::Hex && p.sin_rot == 0.0 && p.cos_rot == 1.0;
}

// The winner forms of a Hex place (hex_cells_by_forms in fixed point): the
// fractions of the place seen from its half's corner node, (x, y), and the
// forms P = 2x + y, Q = x + 2y and R = y - x.
struct HexForms {
  std::int64_t P;
  std::int64_t Q;
  std::int64_t R;
};
[[gnu::always_inline]] constexpr HexForms hex_forms(std::uint32_t fs, std::uint32_t ft, bool upper) {
  constexpr std::int64_t kOne = FixedMargins::kOne;
  const std::int64_t x = upper ? kOne - fs : std::int64_t{fs};
  const std::int64_t y = upper ? kOne - ft : std::int64_t{ft};
  return {2 * x + y, x + 2 * y, y - x};
}

template <GridGeometry G>
[[gnu::always_inline]] constexpr FixedCell fixed_cell(std::int64_t s, std::int64_t t, const FixedMargins& m,
                                                      std::uint8_t row_pair = kNoRowPairSide) {
  static_assert(kFixedBits == 32, "the fractions are the low 32 bits");
  constexpr std::int64_t kOne = FixedMargins::kOne;
  const auto fs = static_cast<std::uint32_t>(s);
  const auto ft = static_cast<std::uint32_t>(t);
  const std::int64_t S = s >> kFixedBits;
  const std::int64_t T = t >> kFixedBits;
  // f lies in [margin, 2^32 - margin) exactly when f - margin, wrapped,
  // lies below 2^32 - 2 margin.
  bool clear = (std::uint64_t{static_cast<std::uint32_t>(fs - m.place)} < m.inside) &
               (std::uint64_t{static_cast<std::uint32_t>(ft - m.place)} < m.inside);
  if constexpr (G == GridGeometry::Triangle || G == GridGeometry::Hex) {
    // fs + ft, in [0, 2^33): the upper half from 2^32 on, clear when it
    // keeps twice the margin from 2^32.
    const std::int64_t sum = std::int64_t{fs} + ft;
    const bool upper = sum >= kOne;
    clear = clear & (static_cast<std::uint64_t>(sum - m.sum_low) >= m.sum_width);
    if constexpr (G == GridGeometry::Triangle) {
      return {S, T, upper ? 1 : 0, clear};
    } else {
      // hex_cells_by_forms in fixed point: the place's forms and the node
      // that wins clearly.
      const auto [P, Q, R] = hex_forms(fs, ft, upper);
      const bool corner = (P < m.hex_below) & (Q < m.hex_below);
      const bool across_s = (P > m.hex_above) & (R < m.minus_hex);
      const bool across_t = (Q > m.hex_above) & (R > m.hex);
      // P near 1: the place lies on the bisector of the corner and the node
      // at (1, 0), the half's two nodes in one row, and where the node at
      // (0, 1) is clearly farther (Q and R keep their margins) the query
      // picks one of the two by `row_pair`: the left one is the corner of
      // the lower half, (S, T), and the node at (1, 0) of the upper one,
      // (S, T + 1); the right one (S + 1, T) and (S + 1, T + 1).
      const bool pair =
          (row_pair != kNoRowPairSide) & !corner & !across_s & (Q < m.hex_below) & (R < m.minus_hex);
      clear = clear & (corner | across_s | across_t | pair);
      if (pair) return {S + (row_pair == kRightNode ? 1 : 0), T + (upper ? 1 : 0), 0, clear};
      return {S + ((across_s != upper) ? 1 : 0), T + ((across_t != upper) ? 1 : 0), 0, clear};
    }
  } else {
    return {S, T, 0, clear};
  }
}

// The Hex cells of fixed-point places by the squares of the unit rhombus
// that their fractions fall in (kSquareBits of each fraction): the offset of
// the cell from the rhombus' corner (S, T), column in bit 0 and row in bit 1,
// for a square whose four corners fixed_cell finds clear, in the same half
// of the rhombus and in the same cell, with the margins of the largest slack
// (kSlackLimit); kUnknown for any other square. Each of fixed_cell's tests
// is a bound on a form that is affine in the fractions over a half of the
// rhombus, and the tests of one cell and one half carve a convex region, so
// every place in such a square is clear with that cell; under a smaller
// slack every margin is smaller, and such a place is clear all the more.
//
// A square that is not known whose corners all lie in one half, inside the
// rhombus' lines by the margins, with the half's node at (0, 1) clearly
// farther than its two nodes of one row (Q and R keep their margins) and
// within 1/8 of their bisector's P = 1 is a row pair square (kRowPairSquare,
// the half in bit 1): every place in it lies in one of those two nodes, the
// left one (S, T), or (S, T + 1) in the upper half, or the one to its
// right, as its column's row pair side tells where there is one
// (row_pair_side: within 1/8 of P = 1, u lies within 1/16 of their
// bisector's, and the place within 3/8 of a row of theirs).
struct HexPlaceSquares {
  static constexpr int kSquareBits = 7;
  static constexpr int kSide = 1 << kSquareBits;
  static constexpr std::uint8_t kRowPairSquare = 0x40;
  static constexpr std::uint8_t kUnknown = 0x80;
  std::uint8_t code[kSide * kSide]{};

  constexpr HexPlaceSquares() {
    constexpr FixedMargins m = FixedMargins::of(kSlackLimit);
    constexpr int kShift = kFixedBits - kSquareBits;
    constexpr std::int64_t kOne = FixedMargins::kOne;
    for (int qs = 0; qs < kSide; ++qs) {
      for (int qt = 0; qt < kSide; ++qt) {
        const std::int64_t s[2] = {std::int64_t{qs} << kShift, ((std::int64_t{qs} + 1) << kShift) - 1};
        const std::int64_t t[2] = {std::int64_t{qt} << kShift, ((std::int64_t{qt} + 1) << kShift) - 1};
        const FixedCell first = fixed_cell<GridGeometry::Hex>(s[0], t[0], m);
        const bool upper = s[0] + t[0] >= kOne;
        const auto same_half = [&](std::int64_t cs, std::int64_t ct) { return (cs + ct >= kOne) == upper; };
        bool known = true;
        for (int corner = 0; corner < 4 && known; ++corner) {
          const std::int64_t cs = s[corner & 1];
          const std::int64_t ct = t[corner >> 1];
          const FixedCell c = fixed_cell<GridGeometry::Hex>(cs, ct, m);
          known = c.clear && c.col == first.col && c.row == first.row && same_half(cs, ct);
        }
        bool row_pair = !known;
        for (int corner = 0; corner < 4 && row_pair; ++corner) {
          const std::int64_t cs = s[corner & 1];
          const std::int64_t ct = t[corner >> 1];
          // The rhombus' lines as the Triangle place keeps clear of them.
          const bool inside = fixed_cell<GridGeometry::Triangle>(cs, ct, m).clear;
          const HexForms f = hex_forms(static_cast<std::uint32_t>(cs), static_cast<std::uint32_t>(ct), upper);
          const std::int64_t off = f.P - kOne;
          row_pair = inside && same_half(cs, ct) && f.Q < m.hex_below && f.R < m.minus_hex &&
                     off <= kOne / 8 && -off <= kOne / 8;
        }
        code[qs * kSide + qt] = known      ? static_cast<std::uint8_t>(first.col | (first.row << 1))
                                : row_pair ? static_cast<std::uint8_t>(kRowPairSquare | (upper ? 2 : 0))
                                           : kUnknown;
      }
    }
  }

  // The cell of the place (s, t), from its square where that is known, else
  // from fixed_cell; `row_pair` is the place's column's row pair side (see
  // row_pair_side), which tells a row pair square and, where fixed_cell
  // finds the place unclear, it once more.
  [[gnu::always_inline]] FixedCell cell(std::int64_t s, std::int64_t t, const FixedMargins& m,
                                        const std::uint8_t& row_pair) const {
    constexpr int kShift = kFixedBits - kSquareBits;
    const auto fs = static_cast<std::uint32_t>(s);
    const auto ft = static_cast<std::uint32_t>(t);
    const std::uint8_t c = code[((fs >> kShift) << kSquareBits) | (ft >> kShift)];
    if (c >= kRowPairSquare) [[unlikely]] {
      const std::uint8_t side = row_pair;
      if (c != kUnknown && side != kNoRowPairSide) {
        return {(s >> kFixedBits) + side, (t >> kFixedBits) + ((c >> 1) & 1), 0, true};
      }
      const FixedCell f = fixed_cell<GridGeometry::Hex>(s, t, m);
      return f.clear || side == kNoRowPairSide ? f : fixed_cell<GridGeometry::Hex>(s, t, m, side);
    }
    return {(s >> kFixedBits) + (c & 1), (t >> kFixedBits) + (c >> 1), 0, true};
  }
};
// Not constexpr: built under the sanitizers, the table takes more steps than
// the compiler's limit for a constant expression. An optimised build still
// fills it at compile time; a sanitized one fills it as the module loads.
const HexPlaceSquares kHexPlaceSquares{};

// The place in the band (row d, window column i and sub, as Frame::places
// holds them) of a pixel whose fixed-point place is not clear, from
// whole_cells. Kept out of line: such places are rare, and inlined the
// location of whole_cells would crowd the gather's loop.
template <GridGeometry G>
[[gnu::noinline, gnu::cold]] FixedCell place_of_unclear(const GatherSums::Frame& f,
                                                        const AxisProducts& column, const AxisProducts& row,
                                                        Doubles2 inv_cell_w, Doubles2 inv_cell_h,
                                                        const HexFormBounds& hex) {
  const GatherSums::Frame::Places q =
      f.places(whole_cells<G>(column, column, row, inv_cell_w, inv_cell_h, hex));
  return {static_cast<std::int64_t>(q.i[0]), static_cast<std::int64_t>(q.d[0]),
          static_cast<std::int64_t>(q.sub[0]), false};
}

#if defined(__SSE2__)
// Whether two consecutive pixels of a Square, Diamond or Triangle row are
// both clear as fixed_cell tells and both have their cells among the band's
// zeroed columns (Frame::holds), tested at once in the lanes of SSE2
// registers: such a pair needs neither test on its own, and nearly every
// pair is one. The cells themselves are formed from the places one by one
// (fixed_cell's whole parts, and for Triangle its half): a cell's sums are
// a chain of loads and stores where consecutive pixels share it, and
// addresses formed in the vector lanes (through multiplications and moves
// to integer registers) came so late to it that the pass took up to 45 %
// longer.
//
// Every test is fixed_cell's, on the 32-bit halves of a place: its low half
// is the fraction (fs or ft), its high half the whole part (S or T) exactly,
// a place having 32 fraction bits in 64. A fraction f is clear when f - m,
// wrapped, is not above 2^32 - 2m - 1 (fixed_cell's "below 2^32 - 2m", also
// for m = 0). Whole parts hold when below the band's rows and the columns
// zeroed, tested unsigned as Frame::holds does (both limits are below 2^31).
// A whole part differs from its high half only below -2^31: a place is the
// sum of two parts below 2^30 in size (fixed_floor_i64), less the band's
// first row or first zeroed column, a window number n at or above 0, so
// such a half reads above 2^31 - n, past the limit still, since the band's
// rows and the columns zeroed end inside the window.
// A Triangle place keeps its distance from fs + ft = 1 when that sum plus
// 2m, wrapped, is not below 4m: with both fractions in [m, 2^32 - m) the
// sum lies in [2m, 2^33 - 2m), where this is fixed_cell's test of the whole
// sum (4m lies far below 2^32: the margins are below 2^-12).
class FixedPairTest {
 public:
  FixedPairTest(const GatherSums::Frame& f, const FixedAxis& rp, const FixedMargins& m) {
    const auto dword = [](std::uint64_t v) { return static_cast<int>(static_cast<std::uint32_t>(v)); };
    const int bias = std::numeric_limits<std::int32_t>::min();
    row_ = _mm_set_epi64x(rp.t, rp.s);
    margin_ = _mm_set1_epi32(dword(m.place));
    inside_ = _mm_set1_epi32(dword(m.inside - 1) ^ bias);
    sum_shift_ = _mm_set1_epi32(dword(2 * std::uint64_t{m.place}));
    sum_near_ = _mm_set1_epi32(dword(m.sum_width) ^ bias);
    // Lanes [S0, T0, S1, T1]: the columns zeroed, and the band's rows.
    const int cols = dword(static_cast<std::uint64_t>(f.span)) ^ bias;
    const int rows = dword(static_cast<std::uint64_t>(f.band_rows)) ^ bias;
    limits_ = _mm_set_epi32(rows, cols, rows, cols);
  }

  // For the pixels at places a and b (the column parts; the row's is added
  // here).
  template <GridGeometry G>
  [[gnu::always_inline]] bool passes(const FixedAxis& a, const FixedAxis& b) const {
    static_assert(G != GridGeometry::Hex, "Hex places are told by their squares");
    static_assert(sizeof(FixedAxis) == 16 && kFixedBits == 32,
                  "a place is two 64-bit halves of 32 bits each");
    const __m128i bias = _mm_set1_epi32(std::numeric_limits<std::int32_t>::min());
    const __m128i pa = _mm_add_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&a)), row_);
    const __m128i pb = _mm_add_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&b)), row_);
    // [fs0, ft0, fs1, ft1] and [S0, T0, S1, T1].
    const __m128i f =
        _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(pa), _mm_castsi128_ps(pb), _MM_SHUFFLE(2, 0, 2, 0)));
    const __m128i w =
        _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(pa), _mm_castsi128_ps(pb), _MM_SHUFFLE(3, 1, 3, 1)));
    __m128i bad = _mm_cmpgt_epi32(_mm_xor_si128(_mm_sub_epi32(f, margin_), bias), inside_);
    if constexpr (G == GridGeometry::Triangle) {
      // [fs0 + ft0, the same, fs1 + ft1, the same], wrapped.
      const __m128i sum = _mm_add_epi32(f, _mm_shuffle_epi32(f, _MM_SHUFFLE(2, 3, 0, 1)));
      bad =
          _mm_or_si128(bad, _mm_cmpgt_epi32(sum_near_, _mm_xor_si128(_mm_add_epi32(sum, sum_shift_), bias)));
    }
    const __m128i held = _mm_cmpgt_epi32(limits_, _mm_xor_si128(w, bias));
    return _mm_movemask_ps(_mm_castsi128_ps(_mm_andnot_si128(bad, held))) == 15;
  }

 private:
  __m128i row_;        // the row's part of a place
  __m128i margin_;     // m
  __m128i inside_;     // 2^32 - 2m - 1, biased for signed compares
  __m128i sum_shift_;  // 2m
  __m128i sum_near_;   // 4m, biased
  __m128i limits_;     // biased
};
#endif

// The sums of the pixel in column `column` at place `place` (the column's
// part; rp the row's, less the band's first row and first zeroed column),
// or null where its cell is not one of the band's zeroed ones: the cell of
// a clear place (fixed_cell, or for Hex its place squares), else the one
// whole_cells finds, counted in `unclear`.
template <GridGeometry G>
[[gnu::always_inline]] inline CellSum* located_sums(const GatherSums::Frame& f, const ScanColumn& column,
                                                    const FixedAxis& place, const FixedAxis& rp,
                                                    const AxisProducts& r, const FixedMargins& m,
                                                    const Doubles2& inv_cell_w, const Doubles2& inv_cell_h,
                                                    const HexFormBounds& hex, std::int64_t& unclear) {
  FixedCell c;
  if constexpr (G == GridGeometry::Hex) {
    c = kHexPlaceSquares.cell(place.s + rp.s, place.t + rp.t, m, column.row_pair);
  } else {
    c = fixed_cell<G>(place.s + rp.s, place.t + rp.t, m);
  }
  std::int64_t d;
  std::int64_t i;
  std::int64_t sub;
  if (c.clear) [[likely]] {
    d = c.row;  // a row outside the band fails holds as it is
    i = c.col;
    sub = c.sub;
  } else {
    ++unclear;
    const FixedCell e = place_of_unclear<G>(f, column.products, r, inv_cell_w, inv_cell_h, hex);
    d = e.row;
    i = e.col;
    sub = e.sub;
  }
  if (!f.holds(d, i)) [[unlikely]]
    return nullptr;
  return &f.at<LatticeOf<G>::kSubcells>(d, i, sub);
}

// gather_fixed_pixels of 8 and 16-bit Hex pixels that are read: each pixel
// is located a pixel ahead of its sums. Its cell comes from a table load,
// and its sums' address after it; located ahead, the next address is at
// hand when this pixel's loads and stores go (2 to 10 % less time in the
// pass at 4K; 16-bit as fast as before). Float pixels, whose decoding is a
// plain conversion, keep the plain loop: ahead they took 30 % longer. The
// loop is kept apart from gather_fixed_pixels' (both locate a pixel by
// located_sums, which is always inlined), whose other gathers then compile
// as they did: in one loop with this one, the float Diamond gather at cell
// 3 turned 37 degrees took 47 % longer. The few terms each sets up for its
// row are written out in both on purpose: gathered in one object, they
// changed what the compiler inlines across the cell pass, and the 16-bit
// unturned Diamond of cell 3 took 4 % longer at 4K.
template <typename Pixel>
[[gnu::always_inline]] inline void gather_hex_ahead(const GatherSums& band, const RenderPlan& p,
                                                    const ScanColumn* columns, const FixedAxis* places,
                                                    const AxisProducts& row, const FixedAxis& row_place,
                                                    const FixedMargins& margin, const HexFormBounds& hex,
                                                    const Pixel* read, std::int64_t na, std::int64_t nb,
                                                    std::int64_t& unclear) {
  constexpr GridGeometry G = GridGeometry::Hex;
  const GatherSums::Frame f = band.frame();
  const AxisProducts r = row;
  const FixedAxis rp{row_place.s - (f.lo << kFixedBits), row_place.t - (f.band_row0 << kFixedBits)};
  const FixedMargins m = margin;
  const Doubles2 inv_cell_w = {p.inv_cell_w, p.inv_cell_w};
  const Doubles2 inv_cell_h = {p.inv_cell_h, p.inv_cell_h};
  const auto sums_of = [&](std::int64_t n) {
    return located_sums<G>(f, columns[n], places[n], rp, r, m, inv_cell_w, inv_cell_h, hex, unclear);
  };
  if (nb <= na) return;
  CellSum* cs = sums_of(na);
  for (std::int64_t n = na;; ++n) {
    CellSum* const next = n + 1 < nb ? sums_of(n + 1) : nullptr;
    if (cs != nullptr) [[likely]] {
      take_pairs(*cs, read[n - na]);
      cs->count += 1;
    }
    if (n + 1 >= nb) break;
    cs = next;
  }
}

// Adds pixels [na, nb) of a row (columns[0] and places[0] are the row's
// first pixel's) to their cells' sums as gather_pixels does, each located
// from its fixed-point place (the column's part plus `row_place`); a place
// that is not clear (fixed_cell) is located by whole_cells, and counted in
// `unclear`. A Hex place is told its column's row pair side.
template <typename Pixel, GridGeometry G, bool kRead>
[[gnu::always_inline]] inline void gather_fixed_pixels(const GatherSums& band, const RenderPlan& p,
                                                       const ScanColumn* columns, const FixedAxis* places,
                                                       const AxisProducts& row, const FixedAxis& row_place,
                                                       const FixedMargins& margin, const HexFormBounds& hex,
                                                       const Pixel* read, std::int64_t na, std::int64_t nb,
                                                       std::int64_t& unclear) {
  if constexpr (G == GridGeometry::Hex && kRead && !std::is_same_v<Pixel, PF_PixelFloat>) {
    gather_hex_ahead<Pixel>(band, p, columns, places, row, row_place, margin, hex, read, na, nb, unclear);
    return;
  }
  const GatherSums::Frame f = band.frame();
  const AxisProducts r = row;
  // The row's part less the band's first row and the first column zeroed: a
  // place's whole parts are then its row in the band and its column from
  // there (the fractions, which decide the cell, are the same).
  const FixedAxis rp{row_place.s - (f.lo << kFixedBits), row_place.t - (f.band_row0 << kFixedBits)};
  const FixedMargins m = margin;
  constexpr std::int64_t kSubcells = LatticeOf<G>::kSubcells;
  const Doubles2 inv_cell_w = {p.inv_cell_w, p.inv_cell_w};
  const Doubles2 inv_cell_h = {p.inv_cell_h, p.inv_cell_h};
  // Pixel n, located on its own.
  const auto add = [&](std::int64_t n) {
    CellSum* const cs =
        located_sums<G>(f, columns[n], places[n], rp, r, m, inv_cell_w, inv_cell_h, hex, unclear);
    if (cs == nullptr) [[unlikely]]
      return;
    if constexpr (kRead) take_pairs(*cs, read[n - na]);
    cs->count += 1;
  };
  std::int64_t n = na;
#if defined(__SSE2__)
  if constexpr (G != GridGeometry::Hex && kRead) {
    const FixedPairTest pairs(f, rp, m);
    // Pixel n of a pair that passes: its cell is fixed_cell's.
    const auto add_clear = [&](std::int64_t j) {
      const std::int64_t ps = places[j].s + rp.s;
      const std::int64_t pt = places[j].t + rp.t;
      std::int64_t sub = 0;
      if constexpr (G == GridGeometry::Triangle) {
        constexpr std::int64_t kFraction = FixedMargins::kOne - 1;
        sub = ((ps & kFraction) + (pt & kFraction)) >> kFixedBits;
      }
      CellSum& cs = f.at<kSubcells>(pt >> kFixedBits, ps >> kFixedBits, sub);
      take_pairs(cs, read[j - na]);
      cs.count += 1;
    };
    for (; n + 1 < nb; n += 2) {
      if (pairs.passes<G>(places[n], places[n + 1])) [[likely]] {
        add_clear(n);
        add_clear(n + 1);
      } else {
        add(n);
        add(n + 1);
      }
    }
  }
#endif
  for (; n < nb; ++n) add(n);
}

// Adds the pixels [e.x0, e.x1) of a row to their cells' sums, each located
// by whole_cells: the walker's spans prove runs of pixels without locating
// them, but where tiles are a few pixels across its runs are one or two
// pixels long and proving them costs far more than locating their pixels.
// Every pixel is taken into its cell's sums in scan order, as the walker's
// runs take them. The pixels at the extent's ends that lie in other bands'
// rows find no sums, as do those of other bands' cells.
template <typename Pixel, GridGeometry G>
[[gnu::always_inline]] inline void gather_row(const GatherSums& sums, const RenderPlan& p,
                                              const ScanColumn* columns, const AxisProducts& row,
                                              const HexFormBounds& hex, const SourceRow<Pixel>& src,
                                              RowExtent e) {
  const std::int64_t width = e.x1 - e.x0;
  const RunPixels<Pixel> px = readable(src, e.x0, e.x1);
  if (px.n <= 0) {
    gather_pixels<Pixel, G, false>(sums, p, columns, row, hex, px.first, 0, width);
    return;
  }
  // Pixels that cannot be read only count.
  const std::int64_t na = src.x0 + (px.first - src.row) - e.x0;
  gather_pixels<Pixel, G, false>(sums, p, columns, row, hex, px.first, 0, na);
  gather_pixels<Pixel, G, true>(sums, p, columns, row, hex, px.first, na, na + px.n);
  gather_pixels<Pixel, G, false>(sums, p, columns, row, hex, px.first, na + px.n, width);
}

// gather_row, each pixel located from its fixed-point place. Returns how
// many places were not clear. Aligned to a cache line: where the linker
// placed them after the Hex row pairs came in, the Diamond and Triangle
// gathers at cell 2 took 5 to 11 % longer with the same instructions, and
// at 32 bytes the float Diamond gather at cell 3 a fifth longer.
template <typename Pixel, GridGeometry G>
[[gnu::noinline, gnu::aligned(64)]] std::int64_t gather_fixed_row(
    const GatherSums& sums, const RenderPlan& p, const ScanColumn* columns, const FixedAxis* places,
    const AxisProducts& row, const FixedAxis& row_place, const FixedMargins& margin, const HexFormBounds& hex,
    const SourceRow<Pixel>& src, RowExtent e) {
  const std::int64_t width = e.x1 - e.x0;
  const RunPixels<Pixel> px = readable(src, e.x0, e.x1);
  std::int64_t unclear = 0;
  if (px.n <= 0) {
    gather_fixed_pixels<Pixel, G, false>(sums, p, columns, places, row, row_place, margin, hex, px.first, 0,
                                         width, unclear);
    return unclear;
  }
  const std::int64_t na = src.x0 + (px.first - src.row) - e.x0;
  gather_fixed_pixels<Pixel, G, false>(sums, p, columns, places, row, row_place, margin, hex, px.first, 0, na,
                                       unclear);
  gather_fixed_pixels<Pixel, G, true>(sums, p, columns, places, row, row_place, margin, hex, px.first, na,
                                      na + px.n, unclear);
  gather_fixed_pixels<Pixel, G, false>(sums, p, columns, places, row, row_place, margin, hex, px.first,
                                       na + px.n, width, unclear);
  return unclear;
}

// A separable lattice's row lies in one cell row and has the runs every row
// shares, one per window column: no two runs of a row share a cell.
template <typename Pixel>
[[gnu::always_inline]] inline void add_separable_row(const BandSums& sums, const AxisProducts& row,
                                                     const CellRun* runs, std::int64_t run_count,
                                                     ReadableRuns inside, const SourceRow<Pixel>& src) {
  const RenderPlan& p = sums.p;
  const std::int64_t d =
      static_cast<std::int64_t>(floor_i32(grid_coords(p, kNoProducts, row).v)) - p.row_offset;
  if (d < sums.band.ra || d >= sums.band.rb) return;
  add_row_runs(sums.sums + (d - sums.band.ra) * sums.per_row, runs, run_count, inside, src);
}

// 1 / n for the sample counts of small cells, each as the division rounds it
// (constant folding rounds as the processor does): where cells hold a few
// pixels each (the gather's), a load in place of a division per cell.
struct SmallReciprocals {
  static constexpr std::int32_t kCount = 64;
  double of[kCount]{};
  constexpr SmallReciprocals() {
    for (std::int32_t n = 1; n < kCount; ++n) of[n] = 1.0 / n;
  }
};
inline constexpr SmallReciprocals kSmallReciprocals{};

// Each cell's colour from its sums; a cell without samples is zero. kSmall:
// the cells are the gather's, of a few samples each.
template <bool kSmall>
[[gnu::always_inline]] inline void write_averages(const CellSum* sums, std::int64_t n, CellColor* out) {
  for (std::int64_t k = 0; k < n; ++k) {
    const CellSum& cs = sums[static_cast<std::size_t>(k)];
    if (cs.count == 0) {
      out[k] = kZeroCell;
      continue;
    }
    double f;
    if constexpr (kSmall) {
      const auto c = static_cast<std::uint32_t>(cs.count);
      f = c < SmallReciprocals::kCount ? kSmallReciprocals.of[c] : 1.0 / cs.count;
    } else {
      f = 1.0 / cs.count;
    }
    out[k] = {static_cast<float>(f * cs.sum_ar), static_cast<float>(f * cs.sum_ag),
              static_cast<float>(f * cs.sum_ab), static_cast<float>(f * cs.sum_a)};
  }
}
template <typename Pixel>
bool GatherSums::write_averages(CellColor* out, Pixel* finished) const {
  bool tame = true;
  // Cells [a, b) of the band that the scan did not reach: zero, and so
  // their finished pixels (what a zero colour finishes as).
  // kZeroCell and Pixel{} are all zero bytes, which memset writes in its
  // widest stores (a loop of std::fill stores one cell at a time).
  const auto zero_cells = [&](std::int64_t a, std::int64_t b) {
    if (b <= a) return;
    const auto cells = static_cast<std::size_t>(b - a);
    std::memset(static_cast<void*>(out + a), 0, cells * sizeof(CellColor));
    if (finished != nullptr) std::memset(static_cast<void*>(finished + a), 0, cells * sizeof(Pixel));
  };
  if (hi_ <= lo_) {
    zero_cells(0, rows_ * per_row_);
    return tame;
  }
  const std::int64_t n = (hi_ - lo_) * subcells_;
  for (std::int64_t d = 0; d < rows_; ++d) {
    const std::int64_t row_first = d * per_row_;
    const std::int64_t k = row_first + lo_ * subcells_;
    zero_cells(row_first, k);
    ostrel::write_averages<true>(sums_ + k, n, out + k);
    tame = (finished != nullptr ? finish_band_cells(out + k, static_cast<std::size_t>(n), finished + k)
                                : colours_tame<Pixel>(out + k, static_cast<std::size_t>(n))) &&
           tame;
    zero_cells(k + n, row_first + per_row_);
  }
  return tame;
}

// How s, the axis coordinate that numbers window columns, runs over the
// output, as the job's row fields follow t.
struct ColumnRun {
  double at_origin;  // s at output point (0, 0)
  double step_x;     // change of s per +1 in x
  double step_y;     // change of s per +1 in y
};
ColumnRun column_run(const RenderPlan& p) {
  const auto s_at = [&](double x, double y) {
    const GridPoint g = grid_coords(p, x, y);
    return axis_coords(p.geometry, g.u, g.v).s;
  };
  const double at_origin = s_at(0.0, 0.0);
  return {at_origin, s_at(1.0, 0.0) - at_origin, s_at(0.0, 1.0) - at_origin};
}

// Whether the window columns of a row's pixels can be told from the
// ColumnRun (see kGatherColumnReach): the window's cell numbers and the
// scan rectangle's sides stay below kGatherWindowLimit in size.
bool columns_by_rows(const BandJob& job, const RenderPlan& p) {
  const auto small = [](std::int64_t first, std::int64_t count) {
    return std::max(std::abs(first), std::abs(first + count)) < kGatherWindowLimit;
  };
  return small(p.col_offset, p.cols) && small(p.row_offset, p.rows) &&
         static_cast<std::int64_t>(job.scan_x1) - job.scan_x0 < kGatherWindowLimit &&
         static_cast<std::int64_t>(job.scan_y1) - job.scan_y0 < kGatherWindowLimit;
}

// The window columns [a, b) that hold the cells of the pixels [e.x0, e.x1)
// of row y, from the ColumnRun at the row's first and last pixel centre
// widened by kGatherColumnReach, or every column where that is no number.
struct ColumnSpan {
  std::int64_t a;
  std::int64_t b;
};
[[gnu::always_inline]] inline ColumnSpan row_columns(const RenderPlan& p, const ColumnRun& s, std::int32_t y,
                                                     RowExtent e) {
  const double h = (y + 0.5) * s.step_y + s.at_origin;
  const double first = h + (static_cast<double>(e.x0) + 0.5) * s.step_x;
  const double last = h + (static_cast<double>(e.x1) - 0.5) * s.step_x;
  const double col0 = static_cast<double>(p.col_offset);
  const double lo = std::min(first, last) - kGatherColumnReach - col0;
  const double hi = std::max(first, last) + kGatherColumnReach - col0;
  const double cols = static_cast<double>(p.cols);
  if (!(lo <= hi)) return {0, p.cols};  // NaN
  return {static_cast<std::int64_t>(std::floor(std::min(std::max(lo, -1.0), cols))),
          static_cast<std::int64_t>(std::floor(std::min(std::max(hi, -1.0), cols))) + 1};
}

// Average: walks the band's rows in scan order, each row's pixels from left
// to right, adding every pixel to its cell's sums. The gather finishes the
// band's cells (finished: their pixels, or null) and says whether their
// colours are tame; otherwise the caller finishes the band's cells.
struct AverageDone {
  bool finished;
  bool tame;
};

template <typename Pixel, GridGeometry G>
[[gnu::aligned(64)]] AverageDone sample_average(const BandJob& job, const RenderPlan& p, BandRows band,
                                                CellColor* out, Pixel* finished) {
  constexpr AverageDone kNotFinished{false, false};
  const std::int64_t per_row = static_cast<std::int64_t>(p.cols) * p.subcells;
  const std::int64_t n = (band.rb - band.ra) * per_row;
  const bool rows_along_x = scan_rows_along_x(job);
  const bool separable = G == GridGeometry::Square && separable_scan(job);
  const AxisPoint step = axis_step_x<G>(p);
  // No scratch memory: the band's cells are zero.
  const auto none = [&] {
    zero_band(p, band, out);
    return kNotFinished;
  };
  ScanColumns own_columns;
  const ScanColumns* scan = job.columns;
  if (scan == nullptr) {
    if (!form_scan_columns(job, own_columns)) return none();
    scan = &own_columns;
  }
  const double slack = interior_slack(p, job.scan_x0, job.scan_y0, job.scan_x1, job.scan_y1);
  // The gather locates pixels from their fixed-point places where the slack
  // and every column's place allow it. Pixel centres that lie on tile edges
  // (an unturned lattice whose edges fall on the pixel grid) are never
  // clear: a row in which more than one place in kMostUnclear was not
  // leaves the rest of the band to the gather of whole_cells.
  constexpr std::int64_t kMostUnclear = 64;
  const bool places = slack > 0.0 && scan->places_fit;
  const bool gather = !separable && gather_pixels<G>(step, places, std::is_same_v<Pixel, PF_PixelFloat>) &&
                      whole_cells_hold(p);
  bool fixed = gather && places;
  const FixedMargins margin = FixedMargins::of(slack);
  const bool exact_places = exact_places_possible<G>(p) && scan->places_exact;
  // The gather zeroes its sums as its rows come near them (GatherSums).
  std::unique_ptr<CellSum[]> sums(gather ? new (std::nothrow) CellSum[static_cast<std::size_t>(n)]
                                         : new (std::nothrow) CellSum[static_cast<std::size_t>(n)]());
  if (!sums) return none();
  GatherSums gather_sums(p, band, sums.get());
  const bool by_rows = gather && columns_by_rows(job, p);
  const ColumnRun s_run = by_rows ? column_run(p) : ColumnRun{0.0, 0.0, 0.0};
  if (gather && !by_rows) gather_sums.reach(0, p.cols);
  const CellRun* column_runs = scan->runs.data();
  const auto column_run_count = static_cast<std::int64_t>(scan->runs.size());
  const ReadableRuns inside_runs =
      separable ? readable_runs(p, column_runs, column_run_count) : ReadableRuns{0, 0};
  const BandScan<G> rows = band_scan<G>(job, p, band, rows_along_x);
  // Runs of pixels in one tile (the non-separable lattices).
  const FormStepReciprocals inv_steps = form_step_reciprocals<G>(step);
  const HexFormBounds hex_bounds = HexFormBounds::of(slack);
  const BandSums band_sums{sums.get(), p, band, per_row};
  const TileBand<G> tiles{p, rows, band_sums, scan->columns.data(), job.scan_x0, slack, step, inv_steps};

  const std::int32_t y_first = first_band_row(rows);
  LookAheadRing ring(y_first);
  bool seen = false;  // a row of the band had pixels
  for (std::int32_t y = y_first; y < job.scan_y1; ++y) {
    const RowExtent e = ring.extent(rows, y);
    if (e.x1 <= e.x0) {
      if (seen && !rows_along_x) break;
      continue;
    }
    seen = true;
    const AxisProducts row = row_products(p, y + 0.5);
    const SourceRow<Pixel> src = source_row<Pixel>(p, y);
    ring.ask_ahead_of<Pixel>(rows, p, y);
    if (separable) {
      add_separable_row(band_sums, row, column_runs, column_run_count, inside_runs, src);
    } else if (gather) {
      if (by_rows) gather_sums.reach(row_columns(p, s_run, y, e));
      const std::int64_t c0 = e.x0 - job.scan_x0;
      FixedAxis place{0, 0};
      if (fixed && row_place(p, row, place)) {
        const bool exact = exact_places && on_fixed_grid(row.cos_d * p.inv_cell_h);
        const std::int64_t unclear =
            gather_fixed_row<Pixel, G>(gather_sums, p, scan->columns.data() + c0, scan->places.data() + c0,
                                       row, place, exact ? FixedMargins::kNone : margin, hex_bounds, src, e);
        fixed = unclear * kMostUnclear <= e.x1 - e.x0;
      } else {
        gather_row<Pixel, G>(gather_sums, p, scan->columns.data() + c0, row, hex_bounds, src, e);
      }
    } else {
      RowRunWalker<Pixel, G>(tiles, row, src).add(e);
    }
  }
  if (gather) return {true, gather_sums.write_averages(out, finished)};
  write_averages<false>(sums.get(), n, out);
  return kNotFinished;
}

}  // namespace

bool form_scan_columns(const BandJob& job, ScanColumns& out) noexcept {
  const RenderPlan& p = *job.plan;
  const std::int64_t scan_w = std::max<std::int64_t>(0, static_cast<std::int64_t>(job.scan_x1) - job.scan_x0);
  const bool separable = separable_scan(job);
  // The places only for a lattice whose bands gather, given them.
  const bool places = !separable && with_geometry(p.geometry, [&]<GridGeometry G>() {
    return gather_pixels<G>(axis_step_x<G>(p), true);
  });
  const bool row_pairs = places && row_pairs_possible(p);
  try {
    out.columns.resize(static_cast<std::size_t>(scan_w));
    out.runs.clear();
    if (separable) out.runs.reserve(static_cast<std::size_t>(scan_w));
    out.places.resize(places ? static_cast<std::size_t>(scan_w) : 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  out.places_fit = places;
  out.places_exact = places;
  for (std::int64_t k = 0; k < scan_w; ++k) {
    ScanColumn& col = out.columns[static_cast<std::size_t>(k)];
    col.products = column_products(p, static_cast<double>(job.scan_x0 + k) + 0.5);
    // Held to [-1, cols]: a column outside the window is one of no run.
    col.col = separable
                  ? static_cast<std::int32_t>(std::clamp<std::int64_t>(
                        static_cast<std::int64_t>(floor_i32(grid_coords(p, col.products, kNoProducts).u)) -
                            p.col_offset,
                        -1, p.cols))
                  : 0;
    if (places) {
      out.places_fit =
          column_place(p, col.products, out.places[static_cast<std::size_t>(k)]) && out.places_fit;
      out.places_exact = on_fixed_grid(col.products.cos_d * p.inv_cell_w) && out.places_exact;
    }
    col.row_pair = row_pairs ? row_pair_side(col.products.cos_d * p.inv_cell_w) : kNoRowPairSide;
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
  const std::int64_t first = out - job.cells;
  Pixel* finished = job.finished != nullptr ? static_cast<Pixel*>(job.finished) + first : nullptr;
  const bool center = p.sample_mode == static_cast<std::uint32_t>(SampleMode::Center);
  AverageDone done{false, false};
  with_geometry(p.geometry, [&]<GridGeometry G>() {
    if (center) {
      sample_center<Pixel, G>(job, p, rows, out);
    } else {
      done = sample_average<Pixel, G>(job, p, rows, out, finished);
    }
  });
  if (job.tame == nullptr) return;
  if (!done.finished) {
    const auto n =
        static_cast<std::size_t>((rows.rb - rows.ra) * static_cast<std::int64_t>(p.cols) * p.subcells);
    done.tame = finished != nullptr ? finish_band_cells(out, n, finished) : colours_tame<Pixel>(out, n);
  }
  job.tame[band] = done.tame ? 1 : 0;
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
