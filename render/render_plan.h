// The per-render description of the mosaic that the render drivers hand to the
// tile engine. The drivers fill it on their own thread (zero fill, then
// build_render_plan, then source placement and clamp rectangle, then the cell
// window and table); from then on the engine only reads it, from many threads.
#pragma once

#include <cstdint>

#include "engine/cell_color.h"
#include "platform/ae_effect_api.h"

namespace ostrel {

// Values of the three popup parameters, 1-based as the host delivers them.
enum class GridGeometry : std::uint32_t { Square = 1, Diamond = 2, Triangle = 3, Hex = 4 };
enum class GridAnchor : std::int32_t { Vertex = 1, Face = 2 };
enum class SampleMode : std::uint32_t { Average = 1, Center = 2 };

struct RenderPlan {
  std::uint32_t geometry;  // GridGeometry value
  double origin_x;         // output-buffer position of lattice point u = v = 0
  double origin_y;
  double cos_rot;
  double sin_rot;
  double cell_w;  // cell size in output pixels, at least 0.001
  double cell_h;
  std::uint32_t antialias;  // 1 = antialiased tile edges
  double inv_cell_w;
  double inv_cell_h;
  double edge_scale[3];       // output pixels per unit of each edge family's lattice quantity
  std::uint32_t sample_mode;  // SampleMode value
  double half_gap;            // half the gap between tiles, in output pixels
  const CellColor* cells;     // cell table; null means no table: the source is copied through
  // Every cell's finished pixel, finished_bytes to a pixel, when the cell
  // pass made them (else null), and whether every cell colour is tame
  // (finite, not negative): see ShadingPass. cells_tame holds the answer
  // where finished_cells is set or tame_known is not 0.
  const void* finished_cells;
  std::int32_t finished_bytes;
  std::int32_t cells_tame;
  std::int32_t tame_known;
  std::int32_t col_offset;    // lattice column and row of the window's first cell
  std::int32_t row_offset;
  std::int32_t cols;
  std::int32_t rows;
  std::int32_t subcells;  // 2 for Triangle, else 1
  std::int32_t clamp_left;  // half-open rectangle, output-buffer pixels, bounding sample positions
  std::int32_t clamp_top;
  std::int32_t clamp_right;
  std::int32_t clamp_bottom;
  const PF_EffectWorld* src_world;  // may be null
  std::int32_t src_offset_x;        // output-buffer position of source pixel (0, 0)
  std::int32_t src_offset_y;
  std::int32_t src_width;  // readable source columns and rows, never negative
  std::int32_t src_height;
};

// The effect's parameter values as plain numbers, with the host facts the plan needs.
struct PlanInputs {
  std::int32_t geometry;  // popup value 1..4
  PF_Fixed center_x;      // 16.16 pixels
  PF_Fixed center_y;
  std::int32_t anchor;  // popup value: Vertex 1, Face 2
  PF_Fixed rotation;    // 16.16 degrees
  double cell_size;     // pixels
  double scale_u;       // percent
  double scale_v;
  std::int32_t sample;  // popup value: Average 1, Center 2
  double gap_width;     // pixels
  std::int32_t antialias;  // checkbox, non-zero = on
  std::int32_t downsample_num;  // horizontal downsample factor
  std::uint32_t downsample_den;
  std::int32_t output_origin_x;
  std::int32_t output_origin_y;
};

// One edge_scale entry: output pixels spanned by one unit of a * u + b * v.
double edge_factor(double cell_w, double cell_h, double a, double b);

// Fills the plan's fields from geometry to half_gap; leaves the rest untouched.
// Pure: no host call. Always returns PF_Err_NONE.
PF_Err build_render_plan(const PlanInputs& in, RenderPlan& plan);

}  // namespace ostrel
