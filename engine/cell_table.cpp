/*
 * Sizes the table of tile colours for a render and fills it in bands, through the host's iteration
 * suite or, if that reports an error, on the calling thread. plan_cell_window runs first: it fixes
 * the window, the scan rectangle and the table size, and leaves them in the plan and in a BandJob
 * that the bands share. compute_cell_colors then attaches the optional outputs to that job, runs
 * it, and publishes the results in the plan. Until the bands are done the plan's `cells` stays
 * null, so a refusal or an exception leaves no half-filled table behind it.
 */
#include "engine/cell_table.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/lattice.h"
#include "engine/numeric.h"
#include "engine/shading.h"
#include "host/effect_api_support.h"
#include "host/suites.h"

namespace ostrel {

namespace {

// Window numbers are formed as floor - 2 and floor + 3 and span sizes are
// their differences; bounds this far inside the 32-bit range keep all of them
// representable.
constexpr double kWindowCoordLimit = 1073741824.0;  // 2^30

bool window_coord_ok(double floor_value) {
  return floor_value >= -kWindowCoordLimit && floor_value <= kWindowCoordLimit;
}

using SampleBandFn = void (*)(const BandJob&, std::int32_t) noexcept;

// Adapts a band sampler to the host's callback signature. The sampler is a template argument, so
// `refcon` is free to carry the BandJob. It returns nothing and cannot throw, so success is the
// only result to report.
template <SampleBandFn Fn>
PF_Err band_job(void* refcon, A_long /*thread_index*/, A_long i, A_long /*count*/) noexcept {
  Fn(*static_cast<const BandJob*>(refcon), i);
  return PF_Err_NONE;
}

}  // namespace

// Cells of 3 x 4 pixels have a diagonal of 5, which gives a margin of 1.2 x 5 + 2 = 8 pixels.
double window_margin(double cell_w, double cell_h) {
  return 1.2 * std::sqrt(cell_w * cell_w + cell_h * cell_h) + 2.0;
}

// The clamp rectangle, cell size and grid transform must already be in the plan. A refusal can
// come after the offsets and counts are written, so only the return value or `cells` tells whether
// they may be used.
bool plan_cell_window(RenderPlan& plan, std::int32_t width, std::int32_t height, CellTable& cell_table,
                      BandJob& job) {
  plan.cells = nullptr;
  plan.finished_cells = nullptr;
  plan.tame_known = 0;
  const double r = window_margin(plan.cell_w, plan.cell_h);
  const double corners[4][2] = {{-r, -r}, {width + r, -r}, {-r, height + r}, {width + r, height + r}};
  // std::min and std::max keep their first argument when the second is NaN. If no corner gives a
  // number, these seeds survive and the coordinate test below refuses them.
  double s_min = 1e300, s_max = -1e300, t_min = 1e300, t_max = -1e300;
  for (const auto& c : corners) {
    const GridPoint g = grid_coords(plan, c[0], c[1]);
    const AxisPoint a = axis_coords(plan.geometry, g.u, g.v);
    s_min = std::min(s_min, a.s);
    s_max = std::max(s_max, a.s);
    t_min = std::min(t_min, a.t);
    t_max = std::max(t_max, a.t);
  }
  if (s_max - s_min > kMaxWindowSpan || t_max - t_min > kMaxWindowSpan) return false;

  // Refuse what 32-bit cell numbers cannot hold (and NaN, which fails every test).
  const double fs_min = std::floor(s_min), fs_max = std::floor(s_max);
  const double ft_min = std::floor(t_min), ft_max = std::floor(t_max);
  if (!window_coord_ok(fs_min) || !window_coord_ok(fs_max) || !window_coord_ok(ft_min) ||
      !window_coord_ok(ft_max)) {
    return false;
  }
  // With s from 0.4 to 9.7 the floors are 0 and 9, so the offset is -2 and the count 9 + 2 + 3 =
  // 14: columns -2 to 11, two spare on each side.
  plan.col_offset = static_cast<std::int32_t>(fs_min) - 2;
  plan.row_offset = static_cast<std::int32_t>(ft_min) - 2;
  plan.cols = static_cast<std::int32_t>(fs_max) - plan.col_offset + 3;
  plan.rows = static_cast<std::int32_t>(ft_max) - plan.row_offset + 3;
  plan.subcells = subcell_count(plan.geometry);

  const double lo = std::floor(-r);
  const double hi_x = std::ceil(width + r);
  const double hi_y = std::ceil(height + r);
  // Tested before the casts, because converting an out-of-range double to an integer is undefined.
  if (!fits_i32(lo) || !fits_i32(hi_x) || !fits_i32(hi_y)) return false;
  job.scan_x0 = std::max(plan.clamp_left, static_cast<std::int32_t>(lo));
  job.scan_y0 = std::max(plan.clamp_top, static_cast<std::int32_t>(lo));
  job.scan_x1 = std::min(plan.clamp_right, static_cast<std::int32_t>(hi_x));
  job.scan_y1 = std::min(plan.clamp_bottom, static_cast<std::int32_t>(hi_y));

  // An empty scan rectangle keeps area 0, so that two negative extents cannot multiply into a
  // positive one; the slack alone then limits the table.
  double area = 0.0;
  if (job.scan_x1 > job.scan_x0 && job.scan_y1 > job.scan_y0) {
    area = static_cast<double>(static_cast<std::int64_t>(job.scan_y1) - job.scan_y0) *
           static_cast<double>(static_cast<std::int64_t>(job.scan_x1) - job.scan_x0);
  }
  // Multiplied as doubles, since the product of three 32-bit counts could overflow. A scan
  // rectangle of 100 x 50 allows 2 x 5000 + 4096 = 14096 cells.
  const double need =
      static_cast<double>(plan.rows) * static_cast<double>(plan.cols) * static_cast<double>(plan.subcells);
  if (need > 2.0 * area + kCellTableSlack) return false;
  // Cell indices are 32-bit: a table beyond that range could not be addressed.
  if (need > static_cast<double>(std::numeric_limits<std::int32_t>::max())) return false;

  // Every band job writes all of its cells.
  cell_table.resize(static_cast<std::size_t>(need));

  const auto t_at = [&](double x, double y) {
    const GridPoint g = grid_coords(plan, x, y);
    return axis_coords(plan.geometry, g.u, g.v).t;
  };
  // The row coordinate t is affine in x and y, so its value at the origin and two unit differences
  // describe it everywhere: t = origin + x * step_x + y * step_y.
  job.row_at_origin = t_at(0.0, 0.0);
  job.row_step_x = t_at(1.0, 0.0) - job.row_at_origin;
  job.row_step_y = t_at(0.0, 1.0) - job.row_at_origin;
  job.plan = &plan;
  // The job borrows the plan and the table's storage; resizing the table before the bands finish
  // would leave this pointer dangling.
  job.cells = cell_table.data();
  job.job_count = std::min(plan.rows, kMaxBandJobs);
  return true;
}

PF_Err band_job_callback_8(void* refcon, A_long thread_index, A_long i, A_long count) noexcept {
  return band_job<sample_band_8>(refcon, thread_index, i, count);
}
PF_Err band_job_callback_16(void* refcon, A_long thread_index, A_long i, A_long count) noexcept {
  return band_job<sample_band_16>(refcon, thread_index, i, count);
}
PF_Err band_job_callback_float(void* refcon, A_long thread_index, A_long i, A_long count) noexcept {
  return band_job<sample_band_float>(refcon, thread_index, i, count);
}

void compute_cell_colors(PF_InData* in_data, RenderPlan& plan, const PF_EffectWorld& output,
                         CellTable& cell_table, FinishedCells* finished) {
  plan.finished_cells = nullptr;
  plan.tame_known = 0;
  const PF_PixelFormat format = query_pixel_format(in_data, &output);
  // `sample` and `callback` must name the same depth, as the fallback loop calls `sample`
  // directly. Any format other than the two tested below is handled as 8-bit.
  SampleBandFn sample = sample_band_8;
  api::GenericIterationFn callback = band_job_callback_8;
  if (format == PF_PixelFormat_ARGB128) {
    sample = sample_band_float;
    callback = band_job_callback_float;
  } else if (format == PF_PixelFormat_ARGB64) {
    sample = sample_band_16;
    callback = band_job_callback_16;
  }

  BandJob job{};
  if (!plan_cell_window(plan, output.width, output.height, cell_table, job)) return;
  std::int32_t finished_bytes = 0;
  const std::size_t n = cell_table.size();
  if (finished != nullptr) {
    // Needs job_count, so it follows the planning. One byte per band, rather than a packed bit,
    // lets bands on different threads write their flags without touching each other's.
    finished->tame.assign(static_cast<std::size_t>(job.job_count), 1);
    job.tame = finished->tame.data();
  }
  // Widened before multiplying, so large outputs do not overflow 32 bits.
  const std::int64_t pixels = static_cast<std::int64_t>(output.width) * output.height;
  if (finished != nullptr && keeps_finished_cells(plan, n, pixels)) {
    // Every band job finishes all of its cells.
    if (format == PF_PixelFormat_ARGB128) {
      finished->pixels_float.resize(n);
      job.finished = finished->pixels_float.data();
      finished_bytes = sizeof(PF_PixelFloat);
    } else if (format == PF_PixelFormat_ARGB64) {
      finished->pixels16.resize(n);
      job.finished = finished->pixels16.data();
      finished_bytes = sizeof(PF_Pixel16);
    } else {
      finished->pixels8.resize(n);
      job.finished = finished->pixels8.data();
      finished_bytes = sizeof(PF_Pixel8);
    }
  }

  // Formed here once instead of by every band; without the memory each band
  // forms its own.
  ScanColumns columns;
  // The job points at this local object, which therefore has to outlive both the host's iteration
  // and the fallback loop.
  if (form_scan_columns(job, columns)) job.columns = &columns;

  SuiteScope scope(in_data->pica_basicP);
  const auto& iter = scope.get<PF_Iterate8Suite2>(kPFIterate8Suite, kPFIterate8SuiteVersion2);
  if (iter.iterate_generic(job.job_count, &job, callback) != PF_Err_NONE) {
    // The host declined or failed: run every band here. A band writes the
    // same values whenever it runs, so bands already done are simply redone.
    for (std::int32_t a = 0; a < job.job_count; ++a) sample(job, a);
  }
  plan.cells = cell_table.data();
  if (job.tame != nullptr) {
    // One band that is not tame makes the whole table not tame. The flags are combined only after
    // all bands have run, and tame_known marks cells_tame as valid.
    plan.cells_tame =
        std::all_of(finished->tame.begin(), finished->tame.end(), [](std::uint8_t t) { return t != 0; });
    plan.tame_known = 1;
  }
  if (job.finished != nullptr) {
    // The pointer is the same for all three depths, so the pixel size is stored with it.
    plan.finished_cells = job.finished;
    plan.finished_bytes = finished_bytes;
  }
}

}  // namespace ostrel
