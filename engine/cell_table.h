// The cell table: one colour per tile that can influence the output.
//
// The cell window is the bounding box, in axis coordinates, of the output area
// widened by the window margin r = 1.2 x cell diagonal + 2 pixels, plus two
// cells on each side. Two limits refuse it: a span of more than 1e7 cells in
// either direction, or more cells than two per pixel of the scan rectangle plus
// 4096. A refused window leaves the plan's `cells` null and the render copies
// the source through instead of allocating and filling a table.
#pragma once

#include <cstdint>

#include "engine/sampling.h"
#include "platform/ae_effect_api.h"
#include "render/render_plan.h"

namespace ostrel {

inline constexpr double kMaxWindowSpan = 10000000.0;  // cells per lattice direction
inline constexpr double kCellTableSlack = 4096.0;     // cells allowed beyond 2 per pixel
inline constexpr std::int32_t kMaxBandJobs = 64;

// The window margin in output pixels around an area, for cells of w x h pixels.
double window_margin(double cell_w, double cell_h);

// Sizes the cell window and the table, and fills `job`. Returns false when
// there is to be no table (the plan's `cells` is null either way on return).
bool plan_cell_window(RenderPlan& plan, std::int32_t width, std::int32_t height, CellTable& cell_table,
                      BandJob& job);

// The host's generic-iteration callbacks: band `i` of the BandJob in `refcon`.
PF_Err band_job_callback_8(void* refcon, A_long thread_index, A_long i, A_long count) noexcept;
PF_Err band_job_callback_16(void* refcon, A_long thread_index, A_long i, A_long count) noexcept;
PF_Err band_job_callback_float(void* refcon, A_long thread_index, A_long i, A_long count) noexcept;

// Every cell's finished pixel at the output's depth (one of the three
// vectors), made by the band jobs beside the colours so that the shading
// pass need not make them on one thread, where the render keeps them
// (keeps_finished_cells), and per band whether its colours are tame.
struct FinishedCells {
  std::vector<PF_Pixel8, UnfilledAllocator<PF_Pixel8>> pixels8;
  std::vector<PF_Pixel16, UnfilledAllocator<PF_Pixel16>> pixels16;
  std::vector<PF_PixelFloat, UnfilledAllocator<PF_PixelFloat>> pixels_float;
  std::vector<std::uint8_t> tame;
};

// Fills the cell table for `output` and points the plan's `cells` at it, or
// leaves `cells` null when the window is refused. With `finished`, the band
// jobs also tell whether the colours are tame (the plan's cells_tame and
// tame_known) and, where the render keeps them, finish every cell's pixel
// into it (the plan's finished_cells points there). Raises the host error
// PF_Err_BAD_CALLBACK_PARAM when the iteration suite is missing; lets
// std::bad_alloc through when the table cannot be allocated.
void compute_cell_colors(PF_InData* in_data, RenderPlan& plan, const PF_EffectWorld& output,
                         CellTable& cell_table, FinishedCells* finished = nullptr);

}  // namespace ostrel
