// The least a per-pixel function must do for a pixel of each kind, for the
// benchmarks' bound rows (bound/...): what no shading of the mosaic can
// skip and still draw the module's bits, with everything that is not
// arithmetic on the pixel itself given for free.
//
// A pixel of the mosaic is one of four kinds (found by the exact tile query):
// - flat: its tile's colour, unblended and uncut: at least a copy of the
//   tile's finished pixel;
// - cut: cut whole by the gap: at least a store of the zero pixel;
// - blend: within half a pixel of an edge with antialiasing: at least its
//   grid point, the distance to that one edge (the bits of the weight come
//   from it, so it cannot be stepped along a row), the mix of two colours
//   and the finish (straight colour, encode);
// - part: partly cut by a soft gap, not blended: its grid point, the
//   distance, the kept part and the finish.
// Free here, and not in any real shading: which kind a pixel is, its tile and
// the tile across (taken from a slot of 64, chosen by the column), the one
// edge that matters, and the colours, which sit in 128 entries that stay in
// the first-level cache however large the real cell table is.
//
// The functions live in a shared object of their own, as the floor's, so the
// host's iteration calls them across objects, as it calls a module's.
#pragma once

#include <cstdint>

#include "engine/cell_color.h"
#include "engine/lattices/geometry.h"
#include "platform/ae_effect_api.h"

namespace ostrel::bench {

inline constexpr int kLeastSlots = 64;

// What a pixel is given for free: its tile's and the tile across's colours
// (entries of LeastRefcon::colours and ::finished) and the place of its one
// edge. Square, Diamond, Triangle: `a` is the cell column the distance is
// measured from; Hex: (a, b) is the midpoint of the two nodes and (c, d)
// their difference, as the bisector's distance takes them.
struct LeastSlot {
  std::int32_t own;
  std::int32_t nb;
  double a;
  double b;
  double c;
  double d;
};

struct LeastRefcon {
  const AxisProducts* columns;  // per output column, as the module keeps them
  const AxisProducts* rows;     // per output row
  double inv_cell_w;
  double inv_cell_h;
  double cell_w;
  double scale;     // the edge's pixels per unit of its form
  double half_gap;  // for the part kind
  LeastSlot slots[kLeastSlots];
  CellColor colours[2 * kLeastSlots];
  const void* finished;  // 2 x kLeastSlots finished pixels of the output's depth
};

enum class LeastKind : int { Flat = 0, Cut = 1, Blend = 2, Part = 3 };

// A per-pixel function of the host's iteration, of any depth.
using AnyPixelFn = void (*)();

}  // namespace ostrel::bench

extern "C" {
// The least function for pixels of `kind` (LeastKind) of a `geometry`
// (GridGeometry value) lattice at the depth whose pixels take `pixel_bytes`
// (4, 8 or 16); null for anything else. Cast it to the iteration function
// type of that depth.
ostrel::bench::AnyPixelFn ostrel_least_pixel(int pixel_bytes, int geometry, int kind);
}
