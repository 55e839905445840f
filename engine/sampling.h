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
#include <vector>

#include "engine/cell_color.h"
#include "platform/ae_effect_api.h"
#include "render/render_plan.h"

namespace ostrel {

using CellTable = std::vector<CellColor>;

// What every band job reads (and never writes).
struct BandJob {
  const RenderPlan* plan;
  CellColor* cells;  // first cell of the table
  std::int32_t scan_x0;  // half-open scan rectangle, output-buffer pixels
  std::int32_t scan_y0;
  std::int32_t scan_x1;
  std::int32_t scan_y1;
  std::int32_t job_count;  // number of bands, min(rows, 64)
  double row_at_origin;    // t at output point (0, 0)
  double row_step_x;       // change of t per +1 in x
  double row_step_y;       // change of t per +1 in y
  // Optional: where band a also writes its cells' finished pixels (of the
  // band's pixel type, in cell-table order) and, at tame[a], whether its
  // colours are tame. Null when not wanted.
  void* finished;
  std::uint8_t* tame;
};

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

// Fills the cells of band `band` (0 <= band < job_count). Never throws: if its
// scratch memory cannot be had, the band's cells stay zero.
template <typename Pixel>
void sample_band(const BandJob& job, std::int32_t band) noexcept;

void sample_band_8(const BandJob& job, std::int32_t band) noexcept;
void sample_band_16(const BandJob& job, std::int32_t band) noexcept;
void sample_band_float(const BandJob& job, std::int32_t band) noexcept;

}  // namespace ostrel
