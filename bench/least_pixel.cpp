#include "bench/least_pixel.h"

#include <cmath>
#include <type_traits>

// The module's own colour tail (mix, cut, finish, with the 8-bit SSE2 twin),
// so that the least pixel mixes and finishes exactly as a module pixel does.
#include "engine/shading/colour_ops.h"

namespace ostrel::bench {

namespace {

const LeastSlot& slot_of(const LeastRefcon& r, A_long x) {
  return r.slots[static_cast<std::uint32_t>(x) & (kLeastSlots - 1)];
}

// The tile query's distance to the one edge, in pixels: the fewest
// operations by which the query measures an edge of each lattice.
template <GridGeometry G>
double edge_distance(const LeastRefcon& r, const LeastSlot& s, const GridPoint& g) {
  if constexpr (G == GridGeometry::Square) {
    const double a = (g.u - s.a) * r.cell_w;
    return r.cell_w - a > a ? a : r.cell_w - a;
  } else if constexpr (G == GridGeometry::Diamond) {
    const double fs = (g.u + g.v) - s.a;
    return (1.0 - fs > fs ? fs : 1.0 - fs) * r.scale;
  } else if constexpr (G == GridGeometry::Triangle) {
    return std::fabs((g.u - g.v * kInvSqrt3) - s.a) * r.scale;
  } else {
    return std::fabs((g.v - s.b) * s.d + (g.u - s.a) * s.c) * r.scale;
  }
}

template <typename Pixel>
PF_Err least_flat(void* refcon, A_long x, A_long, Pixel*, Pixel* out) noexcept {
  const auto& r = *static_cast<const LeastRefcon*>(refcon);
  *out = static_cast<const Pixel*>(r.finished)[slot_of(r, x).own];
  return PF_Err_NONE;
}

template <typename Pixel>
PF_Err least_cut(void*, A_long, A_long, Pixel*, Pixel* out) noexcept {
  *out = Pixel{};
  return PF_Err_NONE;
}

// The pixel's grid point from its column's and row's rotation products:
// grid_coords on the refcon's copies of the plan's fields.
GridPoint grid_point(const LeastRefcon& r, A_long x, A_long y) {
  const AxisProducts& c = r.columns[x];
  const AxisProducts& w = r.rows[y];
  return {(c.cos_d + w.sin_d) * r.inv_cell_w, (w.cos_d - c.sin_d) * r.inv_cell_h};
}

// The pixel's slot and its distance to the slot's edge.
struct SlotDistance {
  const LeastSlot& slot;
  double dist;
};
template <GridGeometry G>
SlotDistance slot_distance(const LeastRefcon& r, A_long x, A_long y) {
  const LeastSlot& s = slot_of(r, x);
  return {s, edge_distance<G>(r, s, grid_point(r, x, y))};
}

// The weight is held in [0.5, 1], where a blending pixel's lies, whatever
// the slot's edge: the colours' sums then stay in range, and opaque pairs
// keep an alpha of exactly 1 and skip the division, as they do in a module.
template <typename Pixel, GridGeometry G>
PF_Err least_blend(void* refcon, A_long x, A_long y, Pixel*, Pixel* out) noexcept {
  const auto& r = *static_cast<const LeastRefcon*>(refcon);
  const SlotDistance sd = slot_distance<G>(r, x, y);
  const double w = blend_weight(sd.dist);
  const auto c =
      mix_two(working<Pixel>(r.colours[sd.slot.nb]), 1.0 - w, working<Pixel>(r.colours[sd.slot.own]), w);
  cut_finish(c, false, 1.0, out);
  return PF_Err_NONE;
}

template <typename Pixel, GridGeometry G>
PF_Err least_part(void* refcon, A_long x, A_long y, Pixel*, Pixel* out) noexcept {
  const auto& r = *static_cast<const LeastRefcon*>(refcon);
  const SlotDistance sd = slot_distance<G>(r, x, y);
  // gap_cut's antialiased ramp, without the plan's tests of a gap and of
  // antialiasing, which a part pixel always has.
  const double g = (r.half_gap + 0.5) - sd.dist;
  const double m = g <= 0.0 ? 0.0 : (g < 1.0 ? g : 1.0);
  cut_finish(working<Pixel>(r.colours[sd.slot.own]), true, 1.0 - m, out);
  return PF_Err_NONE;
}

template <typename Pixel>
AnyPixelFn as_any(PF_Err (*fn)(void*, A_long, A_long, Pixel*, Pixel*) noexcept) {
  return reinterpret_cast<AnyPixelFn>(fn);
}

template <typename Pixel, GridGeometry G>
AnyPixelFn least_of(LeastKind kind) {
  switch (kind) {
    case LeastKind::Flat:
      return as_any<Pixel>(least_flat<Pixel>);
    case LeastKind::Cut:
      return as_any<Pixel>(least_cut<Pixel>);
    case LeastKind::Blend:
      return as_any<Pixel>(least_blend<Pixel, G>);
    case LeastKind::Part:
      return as_any<Pixel>(least_part<Pixel, G>);
  }
  return nullptr;
}

template <typename Pixel>
AnyPixelFn least_of(int geometry, LeastKind kind) {
  switch (geometry) {
    case static_cast<int>(GridGeometry::Square):
      return least_of<Pixel, GridGeometry::Square>(kind);
    case static_cast<int>(GridGeometry::Diamond):
      return least_of<Pixel, GridGeometry::Diamond>(kind);
    case static_cast<int>(GridGeometry::Triangle):
      return least_of<Pixel, GridGeometry::Triangle>(kind);
    case static_cast<int>(GridGeometry::Hex):
      return least_of<Pixel, GridGeometry::Hex>(kind);
    default:
      return nullptr;
  }
}

}  // namespace

}  // namespace ostrel::bench

extern "C" ostrel::bench::AnyPixelFn ostrel_least_pixel(int pixel_bytes, int geometry, int kind) {
  using namespace ostrel::bench;
  if (kind < 0 || kind > static_cast<int>(LeastKind::Part)) return nullptr;
  const auto k = static_cast<LeastKind>(kind);
  switch (pixel_bytes) {
    case sizeof(PF_Pixel8):
      return least_of<PF_Pixel8>(geometry, k);
    case sizeof(PF_Pixel16):
      return least_of<PF_Pixel16>(geometry, k);
    case sizeof(PF_PixelFloat):
      return least_of<PF_PixelFloat>(geometry, k);
    default:
      return nullptr;
  }
}
