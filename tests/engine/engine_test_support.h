// Small fixtures shared by the tile-engine tests: hand-made plans, source
// worlds with padded rows, and exact grid points.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <type_traits>
#include <vector>

#include "engine/cell_color.h"
#include "engine/lattice.h"
#include "engine/sampling.h"
#include "platform/ae_effect_api.h"
#include "render/render_plan.h"

namespace ostrel::test {

// A plan built the way the drivers build it, anchored so that the lattice
// origin is the given point (a corner, or for Hex a tile's middle). Cells are
// cell_w x cell_h pixels.
inline RenderPlan built_plan(GridGeometry g, double cell_w, double cell_h, double rotation_deg = 0,
                             double origin_x = 0, double origin_y = 0) {
  PlanInputs in{};
  in.geometry = static_cast<std::int32_t>(g);
  in.anchor = static_cast<std::int32_t>(g == GridGeometry::Hex ? GridAnchor::Face : GridAnchor::Vertex);
  in.center_x = static_cast<PF_Fixed>(std::lround(origin_x * 65536));
  in.center_y = static_cast<PF_Fixed>(std::lround(origin_y * 65536));
  in.rotation = static_cast<PF_Fixed>(std::lround(rotation_deg * 65536));
  in.cell_size = 1;
  in.scale_u = cell_w * 100;
  in.scale_v = cell_h * 100;
  in.sample = static_cast<std::int32_t>(SampleMode::Average);
  in.antialias = 0;
  in.downsample_num = 1;
  in.downsample_den = 1;
  RenderPlan p{};
  build_render_plan(in, p);
  return p;
}

// An unrotated plan with the given geometry and cell size whose origin is set
// directly; edge factors as the drivers compute them.
inline RenderPlan plain_plan(GridGeometry g, double cell_w, double cell_h, double origin_x = 0,
                             double origin_y = 0) {
  RenderPlan p = built_plan(g, cell_w, cell_h);
  p.origin_x = origin_x;
  p.origin_y = origin_y;
  return p;
}

// A source or output world of w x h pixels whose rows carry `pad` extra
// pixels of garbage, so a reader that ignores rowbytes shows up.
template <typename Pixel>
class TestWorld {
 public:
  TestWorld(int w, int h, int pad = 3)
      : stride_(w + pad), storage_(static_cast<std::size_t>(stride_) * static_cast<std::size_t>(h)) {
    std::memset(static_cast<void*>(storage_.data()), 0xA5, storage_.size() * sizeof(Pixel));
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) at(x, y) = Pixel{};
    }
    world.data = reinterpret_cast<PF_PixelPtr>(storage_.data());
    world.rowbytes = static_cast<A_long>(static_cast<std::size_t>(stride_) * sizeof(Pixel));
    world.width = w;
    world.height = h;
    world.world_flags = PF_WorldFlag_WRITEABLE;
  }
  TestWorld(const TestWorld&) = delete;
  TestWorld& operator=(const TestWorld&) = delete;

  Pixel& at(int x, int y) { return storage_[static_cast<std::size_t>(y * stride_ + x)]; }
  const Pixel& at(int x, int y) const { return storage_[static_cast<std::size_t>(y * stride_ + x)]; }
  void fill(const Pixel& p) {
    for (int y = 0; y < world.height; ++y) {
      for (int x = 0; x < world.width; ++x) at(x, y) = p;
    }
  }

  PF_EffectWorld world{};

 private:
  int stride_;
  std::vector<Pixel> storage_;
};

// Places `world` as the plan's source with its pixel (0, 0) at output pixel (ox, oy).
inline void set_source(RenderPlan& p, const PF_EffectWorld* world, std::int32_t ox = 0, std::int32_t oy = 0) {
  p.src_world = world;
  p.src_offset_x = ox;
  p.src_offset_y = oy;
  p.src_width = world != nullptr ? world->width : 0;
  p.src_height = world != nullptr ? world->height : 0;
}

inline void set_clamp(RenderPlan& p, std::int32_t l, std::int32_t t, std::int32_t r, std::int32_t b) {
  p.clamp_left = l;
  p.clamp_top = t;
  p.clamp_right = r;
  p.clamp_bottom = b;
}

inline bool same_bits(const CellColor& a, const CellColor& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Two tables of cell colours (a CellTable or a plain vector), bit for bit.
template <typename A, typename B>
bool same_bits(const std::vector<CellColor, A>& a, const std::vector<CellColor, B>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(CellColor)) == 0;
}

// A grid point whose Triangle/Hex axis coordinates come out exactly (s, t),
// found among the doubles next to the exact solution. Lets a test put a point
// precisely on an edge or a diagonal.
inline GridPoint grid_point_at_axis(double s, double t) {
  const auto step = [](double x, int n) {
    for (int k = 0; k < (n < 0 ? -n : n); ++k) x = std::nextafter(x, n < 0 ? -1e300 : 1e300);
    return x;
  };
  for (int i = -40; i <= 40; ++i) {
    const double v = step(t / kTwoInvSqrt3, i);
    if (axis_coords(static_cast<std::uint32_t>(GridGeometry::Triangle), 0, v).t != t) continue;
    for (int j = -40; j <= 40; ++j) {
      const double u = step(s + v * kInvSqrt3, j);
      const AxisPoint a = axis_coords(static_cast<std::uint32_t>(GridGeometry::Triangle), u, v);
      if (a.s == s && a.t == t) return {u, v};
    }
  }
  ADD_FAILURE() << "no grid point with axis coordinates exactly (" << s << ", " << t << ")";
  return {0, 0};
}

inline CellColor opaque(float r, float g, float b) { return {r, g, b, 1.0f}; }

// A source of random 8-bit pixels, some transparent.
inline void fill_random(TestWorld<PF_Pixel8>& w, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> ch(0, 255);
  for (int y = 0; y < w.world.height; ++y) {
    for (int x = 0; x < w.world.width; ++x) {
      const int a = ch(rng) < 40 ? 0 : ch(rng);
      w.at(x, y) = {static_cast<A_u_char>(a), static_cast<A_u_char>(ch(rng)), static_cast<A_u_char>(ch(rng)),
                    static_cast<A_u_char>(ch(rng))};
    }
  }
}

// One cell's samples summed in scan order, as the Average pass sums them,
// and the cell colour those sums give.
struct AverageSum {
  double ar = 0, ag = 0, ab = 0, a = 0;
  std::int32_t n = 0;

  void add(double sa, double sr, double sg, double sb) {
    ar += sa * sr, ag += sa * sg, ab += sa * sb, a += sa, n += 1;
  }
  CellColor colour() const {
    if (n == 0) return {0, 0, 0, 0};
    const double f = 1.0 / n;
    return {static_cast<float>(f * ar), static_cast<float>(f * ag), static_cast<float>(f * ab),
            static_cast<float>(f * a)};
  }
};

// Equal bits, except that any two NaNs match: which sign a NaN carries
// depends on the order in which the compiler placed an operation's
// operands, which two copies of the same code need not share.
template <typename Pixel>
bool same_pixel(const Pixel& a, const Pixel& b) {
  if constexpr (std::is_same_v<Pixel, PF_PixelFloat>) {
    const auto same = [](float u, float v) {
      return (std::isnan(u) && std::isnan(v)) || std::memcmp(&u, &v, sizeof u) == 0;
    };
    return same(a.alpha, b.alpha) && same(a.red, b.red) && same(a.green, b.green) && same(a.blue, b.blue);
  } else {
    return std::memcmp(&a, &b, sizeof a) == 0;
  }
}

// Shrinks the plan's cell window to the cells of the tiles of a width x
// height output's pixels, so that tiles across their outer edges lie
// outside it.
inline void tighten_window(RenderPlan& p, std::int32_t width, std::int32_t height) {
  std::int64_t i_lo = INT64_MAX, i_hi = INT64_MIN, d_lo = INT64_MAX, d_hi = INT64_MIN;
  for (std::int32_t y = 0; y < height; ++y) {
    for (std::int32_t x = 0; x < width; ++x) {
      const GridPoint g = grid_coords(p, x + 0.5, y + 0.5);
      const CellAddress a = locate_cell(p, g.u, g.v);
      i_lo = std::min<std::int64_t>(i_lo, a.col);
      i_hi = std::max<std::int64_t>(i_hi, a.col);
      d_lo = std::min<std::int64_t>(d_lo, a.row);
      d_hi = std::max<std::int64_t>(d_hi, a.row);
    }
  }
  p.col_offset = static_cast<std::int32_t>(i_lo);
  p.row_offset = static_cast<std::int32_t>(d_lo);
  p.cols = static_cast<std::int32_t>(i_hi - i_lo + 1);
  p.rows = static_cast<std::int32_t>(d_hi - d_lo + 1);
}

}  // namespace ostrel::test
