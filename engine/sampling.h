// Cell colour sampling: one band job gives every cell of one band of cell rows
// its colour from the source under the lattice.
//
// Center takes the pixel under the cell's centre, clamped into the plan's clamp
// rectangle. Average takes the alpha-weighted mean of every source pixel whose
// centre lies in the cell; positions that cannot be read count as empty samples
// (they lower the alpha, not the straight colour).
//
// The cell table holds cols x rows x subcells cells; cell (col, row, sub) lives
// at ((row - row_offset) x cols + (col - col_offset)) x subcells + sub, so one
// band of consecutive cell rows is one contiguous stretch that only its own job
// writes. Jobs may run in any order, on any thread, and any band again: a band
// always writes the same values to the same cells.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "engine/cell_color.h"
#include "engine/lattice.h"
#include "engine/shading.h"
#include "platform/ae_effect_api.h"
#include "render/render_plan.h"

namespace ostrel {

// An allocator that leaves the elements of a vector's resize as they come:
// the band jobs write every cell of the table (and every finished pixel),
// so filling the memory first would only cost one more pass over it.
template <typename T>
struct UnfilledAllocator : std::allocator<T> {
  UnfilledAllocator() = default;
  template <typename U>
  UnfilledAllocator(const UnfilledAllocator<U>&) noexcept {}
  template <typename U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

using CellTable = std::vector<CellColor, UnfilledAllocator<CellColor>>;

// One scanned column: its rotation products; for a separable Square
// lattice, the window column of its pixels' cells (held to [-1, cols]); and
// for an unturned Hex lattice whose bands gather, its row pair side, which
// of two nodes of one row its pixels near their bisector lie in (see
// row_pair_side in sampling.cpp), else kNoRowPairSide.
struct ScanColumn {
  AxisProducts products;
  std::int32_t col;
  std::uint8_t row_pair;
};

// The pixels [xa, xb) of one row that all fall in one cell: entry k of the
// band's sums (offset by the row's base).
struct CellRun {
  std::int64_t k;
  std::int64_t xa;
  std::int64_t xb;
};

// The scan rectangle's columns as every band reads them, the same for all
// bands: one ScanColumn per column from scan_x0, and for a separable Square
// lattice the runs every row shares, one per window column.
// For a lattice whose bands gather their pixels one by one, also each
// column's fixed-point part of the axis coordinates relative to the cell
// window (places_fit false where a part is too large for them, or where
// they are not formed), and whether every column's u lies on the
// fixed-point grid (see on_fixed_grid in sampling.cpp).
struct ScanColumns {
  std::vector<ScanColumn> columns;
  std::vector<CellRun> runs;
  std::vector<FixedAxis> places;
  bool places_fit = false;
  bool places_exact = false;
};

// What every band job reads (and never writes).
struct BandJob {
  const RenderPlan* plan;
  CellColor* cells;      // first cell of the table
  std::int32_t scan_x0;  // half-open scan rectangle, output-buffer pixels
  std::int32_t scan_y0;
  std::int32_t scan_x1;
  std::int32_t scan_y1;
  std::int32_t job_count;  // number of bands, min(rows, 64)
  double row_at_origin;    // t at output point (0, 0)
  double row_step_x;       // change of t per +1 in x
  double row_step_y;       // change of t per +1 in y
  // Optional: where band a also writes its cells' finished pixels (of the
  // band's pixel type, in cell-table order), and at tame[a] whether its
  // colours are tame. Either may be null when not wanted (finished only
  // with tame).
  void* finished;
  std::uint8_t* tame;
  // Optional: the columns formed once for all bands (form_scan_columns);
  // null, and each band forms its own.
  const ScanColumns* columns;
};

// Forms the scan columns of `job`; false when there is no memory for them.
bool form_scan_columns(const BandJob& job, ScanColumns& out) noexcept;

// The Average accumulator of one cell.
struct CellSum {
  double sum_ar;
  double sum_ag;
  double sum_ab;
  double sum_a;
  std::int32_t count;  // samples counted, empty ones included
};

// The cell rows [ra, rb) of the window that band a owns.
struct BandRows {
  std::int32_t ra;
  std::int32_t rb;
};
inline BandRows band_rows(std::int32_t rows, std::int32_t job_count, std::int32_t a) {
  const auto r = static_cast<std::int64_t>(rows);
  return {static_cast<std::int32_t>(r * a / job_count), static_cast<std::int32_t>(r * (a + 1) / job_count)};
}

// Fills every cell of band `band` (0 <= band < job_count). Never throws: if
// its scratch memory cannot be had, the band's cells are zero.
template <typename Pixel>
void sample_band(const BandJob& job, std::int32_t band) noexcept;

void sample_band_8(const BandJob& job, std::int32_t band) noexcept;
void sample_band_16(const BandJob& job, std::int32_t band) noexcept;
void sample_band_float(const BandJob& job, std::int32_t band) noexcept;

}  // namespace ostrel
