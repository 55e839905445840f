// The tile engine end to end, without the render drivers: cell colours through
// compute_cell_colors and shading through the reference host's iteration, on
// small layers whose mosaic is known in advance.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "engine/cell_table.h"
#include "engine_host_support.h"
#include "refhost/host.h"
#include "refhost/world.h"
#include "render/render_plan.h"

namespace ostrel {
namespace {

using refhost::Depth;
using refhost::Host;
using refhost::World;

template <typename Pixel>
constexpr Depth kDepth = refhost::DepthOf<Pixel>::value;

struct Settings {
  GridGeometry geometry;
  double cell_w;
  double cell_h;
  double rotation;  // degrees
  double centre_x;  // layer pixels; the Vertex anchor puts a lattice corner (Hex: a vertex) there
  double centre_y;
  SampleMode sample;
  bool antialias;
  double gap;
};

// The plan as the drivers build it for an output region whose top-left is
// (left, top) in the layer, with the whole layer as source and clamp rectangle.
RenderPlan plan_for(const Settings& s, const World& layer, A_long left, A_long top) {
  PlanInputs in{};
  in.geometry = static_cast<std::int32_t>(s.geometry);
  in.anchor = static_cast<std::int32_t>(GridAnchor::Vertex);
  in.center_x = static_cast<PF_Fixed>(std::lround(s.centre_x * 65536));
  in.center_y = static_cast<PF_Fixed>(std::lround(s.centre_y * 65536));
  in.rotation = static_cast<PF_Fixed>(std::lround(s.rotation * 65536));
  in.cell_size = s.cell_w;
  in.scale_u = 100;
  in.scale_v = s.cell_h / s.cell_w * 100;
  in.sample = static_cast<std::int32_t>(s.sample);
  in.gap_width = s.gap;
  in.antialias = s.antialias ? 1 : 0;
  in.downsample_num = 1;
  in.downsample_den = 1;
  in.output_origin_x = left;
  in.output_origin_y = top;
  RenderPlan p{};
  build_render_plan(in, p);
  p.src_world = layer.get();
  p.src_offset_x = -left;
  p.src_offset_y = -top;
  p.src_width = layer.width();
  p.src_height = layer.height();
  p.clamp_left = -left;
  p.clamp_top = -top;
  p.clamp_right = layer.width() - left;
  p.clamp_bottom = layer.height() - top;
  return p;
}

// Mosaics the region (left, top, w, h) of `layer` on a host with `threads` workers.
template <typename Pixel>
World mosaic(const Settings& s, const World& layer, A_long left, A_long top, A_long w, A_long h, int threads) {
  Host host(threads);
  World out(kDepth<Pixel>, w, h, static_cast<A_long>((w + 1) * sizeof(Pixel)));
  RenderPlan plan = plan_for(s, layer, left, top);
  CellTable table;
  test::mosaic_through_host<Pixel>(host, plan, out, table);
  EXPECT_NE(plan.cells, nullptr);
  EXPECT_TRUE(host.suites_balanced());
  return out;
}

template <typename Pixel>
std::string show(const Pixel& p) {
  return "(" + std::to_string(+p.alpha) + ", " + std::to_string(+p.red) + ", " + std::to_string(+p.green) +
         ", " + std::to_string(+p.blue) + ")";
}

template <typename Pixel>
bool same(const Pixel& a, const Pixel& b) {
  return a.alpha == b.alpha && a.red == b.red && a.green == b.green && a.blue == b.blue;
}

// ---------------------------------------------------------------------------
// Square tiles on the pixel grid: every expected pixel is plain to see.

// Values of one depth for an 8 x 8 layer of four 4 x 4 blocks:
// A (top left): a checkerboard of opaque red at `hi` and at `lo`;
// B (top right): a checkerboard of opaque blue and transparent green;
// C (bottom left) and D (bottom right): uniform colours.
template <typename Pixel>
struct Blocks;

template <>
struct Blocks<PF_Pixel8> {
  static constexpr PF_Pixel8 red_hi{255, 255, 0, 0}, red_lo{255, 51, 0, 0}, blue{255, 0, 0, 255},
      clear_green{0, 0, 255, 0}, c{255, 10, 20, 30}, d{102, 255, 255, 255};
  // Average of A: red (255 + 51) / 2; of B: half alpha, blue.
  static constexpr PF_Pixel8 a_mean{255, 153, 0, 0}, b_mean{128, 0, 0, 255};
  // Half the alpha at the soft gap's edge: 255 -> 128, 0.5 -> 0.25 -> 64, 0.4 -> 0.2 -> 51.
  static constexpr PF_Pixel8 a_mean_half{128, 153, 0, 0}, a_hi_half{128, 255, 0, 0}, b_mean_half{64, 0, 0, 255},
      b_blue_half{128, 0, 0, 255}, c_half{128, 10, 20, 30}, d_half{51, 255, 255, 255};
};

template <>
struct Blocks<PF_Pixel16> {
  static constexpr PF_Pixel16 red_hi{32768, 32768, 0, 0}, red_lo{32768, 8192, 0, 0}, blue{32768, 0, 0, 32768},
      clear_green{0, 0, 32768, 0}, c{32768, 1000, 2000, 3000}, d{16384, 32768, 32768, 32768};
  static constexpr PF_Pixel16 a_mean{32768, 20480, 0, 0}, b_mean{16384, 0, 0, 32768};
  static constexpr PF_Pixel16 a_mean_half{16384, 20480, 0, 0}, a_hi_half{16384, 32768, 0, 0},
      b_mean_half{8192, 0, 0, 32768}, b_blue_half{16384, 0, 0, 32768}, c_half{16384, 1000, 2000, 3000},
      d_half{8192, 32768, 32768, 32768};
};

template <>
struct Blocks<PF_PixelFloat> {
  static constexpr PF_PixelFloat red_hi{1, 1, 0, 0}, red_lo{1, 0.25f, 0, 0}, blue{1, 0, 0, 1},
      clear_green{0, 0, 1, 0}, c{1, 0.1f, 0.2f, 0.3f}, d{0.5f, 1.5f, -0.25f, 2};
  static constexpr PF_PixelFloat a_mean{1, 0.625f, 0, 0}, b_mean{0.5f, 0, 0, 1};
  static constexpr PF_PixelFloat a_mean_half{0.5f, 0.625f, 0, 0}, a_hi_half{0.5f, 1, 0, 0},
      b_mean_half{0.25f, 0, 0, 1}, b_blue_half{0.5f, 0, 0, 1}, c_half{0.5f, 0.1f, 0.2f, 0.3f},
      d_half{0.25f, 1.5f, -0.25f, 2};
};

template <typename Pixel>
World block_layer() {
  using B = Blocks<Pixel>;
  World layer(kDepth<Pixel>, 8, 8, static_cast<A_long>(10 * sizeof(Pixel)));
  for (A_long y = 0; y < 8; ++y) {
    for (A_long x = 0; x < 8; ++x) {
      const bool even = (x + y) % 2 == 0;
      Pixel p;
      if (y < 4) {
        p = x < 4 ? (even ? B::red_hi : B::red_lo) : (even ? B::blue : B::clear_green);
      } else {
        p = x < 4 ? B::c : B::d;
      }
      layer.at<Pixel>(x, y) = p;
    }
  }
  return layer;
}

struct AlignedCase {
  const char* name;
  SampleMode sample;
  bool antialias;
  double gap;
};

class AlignedSquares : public testing::TestWithParam<AlignedCase> {
 protected:
  template <typename Pixel>
  void check() {
    using B = Blocks<Pixel>;
    const AlignedCase& c = GetParam();
    const World layer = block_layer<Pixel>();
    const Settings s{GridGeometry::Square, 4, 4, 0, 0, 0, c.sample, c.antialias, c.gap};
    const World out = mosaic<Pixel>(s, layer, 0, 0, 8, 8, 2);
    const bool center = c.sample == SampleMode::Center;
    for (A_long y = 0; y < 8; ++y) {
      for (A_long x = 0; x < 8; ++x) {
        // Pixel centres lie 0.5 or 1.5 pixels from the edges of their tile:
        // no blending; a gap of 1 (half gap 0.5) reaches the outer ring.
        const bool ring = x % 4 == 0 || x % 4 == 3 || y % 4 == 0 || y % 4 == 3;
        const bool cut = c.gap > 0 && ring;
        const bool soft = c.antialias;
        Pixel want;
        if (y < 4 && x < 4) {
          want = cut ? (center ? B::a_hi_half : B::a_mean_half) : (center ? B::red_hi : B::a_mean);
        } else if (y < 4) {
          want = cut ? (center ? B::b_blue_half : B::b_mean_half) : (center ? B::blue : B::b_mean);
        } else if (x < 4) {
          want = cut ? B::c_half : B::c;
        } else {
          want = cut ? B::d_half : B::d;
        }
        if (cut && !soft) want = Pixel{0, 0, 0, 0};
        const Pixel& got = out.at<Pixel>(x, y);
        EXPECT_TRUE(same(got, want)) << c.name << " depth " << static_cast<int>(kDepth<Pixel>) << " pixel " << x
                                     << "," << y << ": got " << show(got) << ", want " << show(want);
      }
    }
  }
};

TEST_P(AlignedSquares, EightBit) { check<PF_Pixel8>(); }
TEST_P(AlignedSquares, SixteenBit) { check<PF_Pixel16>(); }
TEST_P(AlignedSquares, Float) { check<PF_PixelFloat>(); }

INSTANTIATE_TEST_SUITE_P(
    Cases, AlignedSquares,
    testing::Values(AlignedCase{"Average", SampleMode::Average, false, 0},
                    AlignedCase{"AverageAntialiased", SampleMode::Average, true, 0},
                    AlignedCase{"AverageHardGap", SampleMode::Average, false, 1},
                    AlignedCase{"AverageSoftGap", SampleMode::Average, true, 1},
                    AlignedCase{"Center", SampleMode::Center, false, 0},
                    AlignedCase{"CenterAntialiased", SampleMode::Center, true, 0},
                    AlignedCase{"CenterHardGap", SampleMode::Center, false, 1},
                    AlignedCase{"CenterSoftGap", SampleMode::Center, true, 1}),
    [](const testing::TestParamInfo<AlignedCase>& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------------------
// A uniform layer: whatever the lattice, every tile has the layer's colour.

struct Placement {
  const char* name;
  GridGeometry geometry;
  double cell_w;
  double cell_h;
  double rotation;
  double centre_x;
  double centre_y;
};

constexpr Placement kPlacements[] = {
    {"Square", GridGeometry::Square, 6.3, 4.7, 17.3, 10.37, 7.61},
    {"SquareUpright", GridGeometry::Square, 5.5, 5.5, 0, 3.29, 2.83},
    {"Diamond", GridGeometry::Diamond, 7.1, 5.3, -31.7, 12.13, 9.71},
    {"Triangle", GridGeometry::Triangle, 6.7, 5.9, 103.9, 8.45, 11.21},
    {"TriangleUpright", GridGeometry::Triangle, 6.1, 6.1, 0, 5.17, 4.39},
    {"Hex", GridGeometry::Hex, 6.1, 6.1, 41.3, 9.83, 6.47},
    {"HexUpright", GridGeometry::Hex, 5.3, 5.3, 0, 4.61, 3.77},
};

Settings settings(const Placement& p, SampleMode sample, bool antialias, double gap) {
  return {p.geometry, p.cell_w, p.cell_h, p.rotation, p.centre_x, p.centre_y, sample, antialias, gap};
}

using UniformParam = std::tuple<Placement, SampleMode, bool>;

class UniformLayer : public testing::TestWithParam<UniformParam> {
 protected:
  // A 40 x 34 layer of one colour; the 20 x 14 region from (10, 10) is far
  // enough inside that every tile it shows, and every tile across their edges,
  // is filled from the layer alone.
  template <typename Pixel>
  void check(const Pixel& colour) {
    const auto& [place, sample, antialias] = GetParam();
    World layer(kDepth<Pixel>, 40, 34);
    for (A_long y = 0; y < 34; ++y) {
      for (A_long x = 0; x < 40; ++x) layer.at<Pixel>(x, y) = colour;
    }
    const World out = mosaic<Pixel>(settings(place, sample, antialias, 0), layer, 10, 10, 20, 14, 3);
    for (A_long y = 0; y < 14; ++y) {
      for (A_long x = 0; x < 20; ++x) {
        const Pixel& got = out.at<Pixel>(x, y);
        ASSERT_TRUE(same(got, colour)) << place.name << " pixel " << x << "," << y << ": got " << show(got);
      }
    }
  }
};

TEST_P(UniformLayer, EveryPixelKeepsTheLayerColour) {
  check<PF_Pixel8>({102, 255, 51, 0});
  check<PF_Pixel16>({8192, 32768, 16384, 77});
  check<PF_PixelFloat>({0.25f, 1.5f, -0.5f, 0.75f});
}

INSTANTIATE_TEST_SUITE_P(Lattices, UniformLayer,
                         testing::Combine(testing::ValuesIn(kPlacements),
                                          testing::Values(SampleMode::Average, SampleMode::Center),
                                          testing::Bool()),
                         [](const testing::TestParamInfo<UniformParam>& i) {
                           return std::string(std::get<0>(i.param).name) +
                                  (std::get<1>(i.param) == SampleMode::Center ? "Center" : "Average") +
                                  (std::get<2>(i.param) ? "Antialiased" : "Hard");
                         });

// ---------------------------------------------------------------------------
// Any lattice against a plain reference.
//
// The reference works in layer pixels and finds tiles as shapes: the tile's
// corners mapped into the layer, the pixel's distance to each side measured
// as the distance to a line. Cell colours are the alpha-weighted mean of the
// layer pixels whose centres lie in the tile (or the pixel under its centre),
// and shading follows the rules for blends, gaps and encoding.
namespace reference {

struct Vec {
  double x;
  double y;
};

struct Lattice {
  GridGeometry geometry;
  double ox, oy;  // layer position of the lattice origin
  double cw, ch, cos_r, sin_r;

  // Grid point to layer point and back, written from the rotation itself.
  Vec to_layer(double u, double v) const {
    const double a = u * cw, b = v * ch;
    return {ox + a * cos_r - b * sin_r, oy + a * sin_r + b * cos_r};
  }
  Vec to_grid(Vec p) const {
    const double dx = p.x - ox, dy = p.y - oy;
    return {(dx * cos_r + dy * sin_r) / cw, (dy * cos_r - dx * sin_r) / ch};
  }
};

struct TileId {
  int col, row, sub;
  bool operator<(const TileId& o) const { return std::tie(col, row, sub) < std::tie(o.col, o.row, o.sub); }
};

// One side of a tile: a line through two layer points, the tile across it,
// and for Square and Diamond which family and which end of the tile it is.
struct Side {
  Vec a, b;
  TileId across;
  int family;  // 0: s edges, 1: t edges, -1: Triangle and Hex
  int step;
};

const double kRootThree = std::sqrt(3.0);

Vec node(const Lattice& L, double c, double r) { return L.to_layer(c + r / 2, r * kRootThree / 2); }

double line_distance(Vec p, Vec a, Vec b) {
  const double ex = b.x - a.x, ey = b.y - a.y;
  return std::fabs(ex * (p.y - a.y) - ey * (p.x - a.x)) / std::hypot(ex, ey);
}

// Signed area test: positive when p is left of a -> b in grid orientation.
double side_of(Vec p, Vec a, Vec b) { return (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x); }

std::vector<Vec> triangle_nodes(const Lattice& L, const TileId& t) {
  if (t.sub == 0) return {node(L, t.col, t.row), node(L, t.col + 1, t.row), node(L, t.col, t.row + 1)};
  return {node(L, t.col + 1, t.row), node(L, t.col + 1, t.row + 1), node(L, t.col, t.row + 1)};
}

TileId tile_at(const Lattice& L, Vec p) {
  const Vec g = L.to_grid(p);
  switch (L.geometry) {
    case GridGeometry::Square:
      return {static_cast<int>(std::floor(g.x)), static_cast<int>(std::floor(g.y)), 0};
    case GridGeometry::Diamond:
      return {static_cast<int>(std::floor(g.x + g.y)), static_cast<int>(std::floor(g.y - g.x)), 0};
    case GridGeometry::Triangle: {
      // The triangle around the point: the one it is deepest inside.
      const double r0 = g.y / (kRootThree / 2), c0 = g.x - r0 / 2;
      TileId best{0, 0, 0};
      double best_depth = -1e300;
      for (int c = static_cast<int>(std::floor(c0)) - 1; c <= static_cast<int>(std::floor(c0)) + 1; ++c) {
        for (int r = static_cast<int>(std::floor(r0)) - 1; r <= static_cast<int>(std::floor(r0)) + 1; ++r) {
          for (int sub = 0; sub < 2; ++sub) {
            const std::vector<Vec> n = triangle_nodes(L, {c, r, sub});
            const double depth = std::min({side_of(p, n[0], n[1]), side_of(p, n[1], n[2]), side_of(p, n[2], n[0])});
            if (depth > best_depth) best_depth = depth, best = {c, r, sub};
          }
        }
      }
      return best;
    }
    case GridGeometry::Hex: {
      // The nearest node, measured in the grid.
      const double r0 = g.y / (kRootThree / 2), c0 = g.x - r0 / 2;
      TileId best{0, 0, 0};
      double best_d = 1e300;
      for (int c = static_cast<int>(std::floor(c0)) - 2; c <= static_cast<int>(std::floor(c0)) + 2; ++c) {
        for (int r = static_cast<int>(std::floor(r0)) - 2; r <= static_cast<int>(std::floor(r0)) + 2; ++r) {
          const double du = g.x - (c + r / 2.0), dv = g.y - r * kRootThree / 2;
          const double d = du * du + dv * dv;
          if (d < best_d) best_d = d, best = {c, r, 0};
        }
      }
      return best;
    }
  }
  return {0, 0, 0};
}

std::vector<Side> sides(const Lattice& L, const TileId& t) {
  const int c = t.col, r = t.row;
  switch (L.geometry) {
    case GridGeometry::Square: {
      const Vec p00 = L.to_layer(c, r), p10 = L.to_layer(c + 1, r), p11 = L.to_layer(c + 1, r + 1),
                p01 = L.to_layer(c, r + 1);
      return {{p00, p01, {c - 1, r, 0}, 0, -1},
              {p10, p11, {c + 1, r, 0}, 0, 1},
              {p00, p10, {c, r - 1, 0}, 1, -1},
              {p01, p11, {c, r + 1, 0}, 1, 1}};
    }
    case GridGeometry::Diamond: {
      // Corner at axis (s, t) is the grid point ((s - t) / 2, (s + t) / 2).
      const auto corner = [&](double s, double tt) { return L.to_layer((s - tt) / 2, (s + tt) / 2); };
      const Vec q00 = corner(c, r), q10 = corner(c + 1, r), q11 = corner(c + 1, r + 1), q01 = corner(c, r + 1);
      return {{q00, q01, {c - 1, r, 0}, 0, -1},
              {q10, q11, {c + 1, r, 0}, 0, 1},
              {q00, q10, {c, r - 1, 0}, 1, -1},
              {q01, q11, {c, r + 1, 0}, 1, 1}};
    }
    case GridGeometry::Triangle: {
      const std::vector<Vec> n = triangle_nodes(L, t);
      if (t.sub == 0) {
        return {{n[0], n[1], {c, r - 1, 1}, -1, 0}, {n[1], n[2], {c, r, 1}, -1, 0}, {n[2], n[0], {c - 1, r, 1}, -1, 0}};
      }
      return {{n[0], n[1], {c + 1, r, 0}, -1, 0}, {n[1], n[2], {c, r + 1, 0}, -1, 0}, {n[2], n[0], {c, r, 0}, -1, 0}};
    }
    case GridGeometry::Hex: {
      // Each side lies on the perpendicular bisector of two neighbouring nodes.
      std::vector<Side> out;
      const int around[6][2] = {{1, 0}, {0, 1}, {-1, 1}, {-1, 0}, {0, -1}, {1, -1}};
      for (const auto& d : around) {
        const double u0 = c + r / 2.0, v0 = r * kRootThree / 2;
        const double u1 = (c + d[0]) + (r + d[1]) / 2.0, v1 = (r + d[1]) * kRootThree / 2;
        const double mu = (u0 + u1) / 2, mv = (v0 + v1) / 2;
        const double pu = -(v1 - v0), pv = u1 - u0;  // along the bisector
        out.push_back({L.to_layer(mu, mv), L.to_layer(mu + pu, mv + pv), {c + d[0], r + d[1], 0}, -1, 0});
      }
      return out;
    }
  }
  return {};
}

Vec centre(const Lattice& L, const TileId& t) {
  switch (L.geometry) {
    case GridGeometry::Square:
      return L.to_layer(t.col + 0.5, t.row + 0.5);
    case GridGeometry::Diamond: {
      const std::vector<Side> s = sides(L, t);
      return {(s[0].a.x + s[1].a.x + s[1].b.x + s[0].b.x) / 4, (s[0].a.y + s[1].a.y + s[1].b.y + s[0].b.y) / 4};
    }
    case GridGeometry::Triangle: {
      const std::vector<Vec> n = triangle_nodes(L, t);
      return {(n[0].x + n[1].x + n[2].x) / 3, (n[0].y + n[1].y + n[2].y) / 3};
    }
    case GridGeometry::Hex:
      return node(L, t.col, t.row);
  }
  return {0, 0};
}

struct Colour {
  double r = 0, g = 0, b = 0, a = 0;  // premultiplied
};

template <typename Pixel>
struct Channel;
template <>
struct Channel<PF_Pixel8> {
  static double decode(A_u_char v) { return v / 255.0; }
  static A_u_char encode(double v) { return static_cast<A_u_char>(std::clamp(v, 0.0, 1.0) * 255 + 0.5); }
};
template <>
struct Channel<PF_Pixel16> {
  static double decode(A_u_short v) { return v / 32768.0; }
  static A_u_short encode(double v) { return static_cast<A_u_short>(std::clamp(v, 0.0, 1.0) * 32768 + 0.5); }
};

template <typename Pixel>
Colour premultiplied(const Pixel& p) {
  using C = Channel<Pixel>;
  const double a = C::decode(p.alpha);
  return {a * C::decode(p.red), a * C::decode(p.green), a * C::decode(p.blue), a};
}

// Cell colours as the table stores them, in single precision.
Colour stored(const Colour& c) {
  return {static_cast<float>(c.r), static_cast<float>(c.g), static_cast<float>(c.b), static_cast<float>(c.a)};
}

// The colour of every tile: in Center mode the pixel under its centre, clamped
// into the layer, also for tiles that hold no pixel; in Average mode the mean
// of the pixels it holds, and nothing for tiles that hold none.
template <typename Pixel>
class TileColours {
 public:
  TileColours(const Lattice& L, const World& layer, SampleMode sample) : L_(L), layer_(layer), sample_(sample) {
    std::map<TileId, Colour> sums;
    std::map<TileId, int> counts;
    for (A_long y = 0; y < layer.height(); ++y) {
      for (A_long x = 0; x < layer.width(); ++x) {
        const TileId t = tile_at(L, {x + 0.5, y + 0.5});
        const Colour c = premultiplied(layer.at<Pixel>(x, y));
        Colour& s = sums[t];
        s.r += c.r, s.g += c.g, s.b += c.b, s.a += c.a;
        counts[t] += 1;
      }
    }
    for (const auto& [t, s] : sums) {
      const double n = counts[t];
      means_[t] = stored({s.r / n, s.g / n, s.b / n, s.a / n});
    }
  }

  Colour operator()(const TileId& t) const {
    if (sample_ == SampleMode::Center) {
      const Vec m = centre(L_, t);
      const A_long px = std::clamp<A_long>(static_cast<A_long>(std::floor(m.x)), 0, layer_.width() - 1);
      const A_long py = std::clamp<A_long>(static_cast<A_long>(std::floor(m.y)), 0, layer_.height() - 1);
      return stored(premultiplied(layer_.at<Pixel>(px, py)));
    }
    const auto it = means_.find(t);
    return it != means_.end() ? it->second : Colour{};
  }

 private:
  const Lattice& L_;
  const World& layer_;
  SampleMode sample_;
  std::map<TileId, Colour> means_;
};

template <typename Pixel>
Pixel shade(const Lattice& L, const TileColours<Pixel>& colour_of, const Settings& s, Vec p) {
  const TileId t = tile_at(L, p);
  const Colour own = colour_of(t);
  const std::vector<Side> ss = sides(L, t);
  Colour c = own;
  double edge = 1e300;
  if (L.geometry == GridGeometry::Square || L.geometry == GridGeometry::Diamond) {
    double dist[2] = {1e300, 1e300};
    int step[2] = {0, 0};
    for (const Side& side : ss) {
      const double d = line_distance(p, side.a, side.b);
      if (d < dist[side.family]) dist[side.family] = d, step[side.family] = side.step;
    }
    edge = std::min(dist[0], dist[1]);
    const double wa = std::min(1.0, dist[0] + 0.5), wb = std::min(1.0, dist[1] + 0.5);
    if (s.antialias) {
      const Colour ns = colour_of({t.col + step[0], t.row, 0}), nt = colour_of({t.col, t.row + step[1], 0}),
                   nst = colour_of({t.col + step[0], t.row + step[1], 0});
      const auto mix = [&](double Colour::*ch) {
        return own.*ch * wa * wb + ns.*ch * (1 - wa) * wb + nt.*ch * wa * (1 - wb) + nst.*ch * (1 - wa) * (1 - wb);
      };
      c = {mix(&Colour::r), mix(&Colour::g), mix(&Colour::b), mix(&Colour::a)};
    }
  } else {
    TileId across = t;
    for (const Side& side : ss) {
      const double d = line_distance(p, side.a, side.b);
      if (d < edge) edge = d, across = side.across;
    }
    if (s.antialias && edge < 0.5) {
      const double w = edge + 0.5;
      const Colour n = colour_of(across);
      c = {own.r * w + n.r * (1 - w), own.g * w + n.g * (1 - w), own.b * w + n.b * (1 - w),
           own.a * w + n.a * (1 - w)};
    }
  }
  const double half_gap = s.gap / 2;
  if (half_gap > 0) {
    const double cover = s.antialias ? std::clamp(half_gap + 0.5 - edge, 0.0, 1.0) : (edge <= half_gap ? 1.0 : 0.0);
    c = {c.r * (1 - cover), c.g * (1 - cover), c.b * (1 - cover), c.a * (1 - cover)};
  }
  using C = Channel<Pixel>;
  if (c.a <= 1e-12) return Pixel{0, 0, 0, 0};
  return {C::encode(c.a), C::encode(c.r / c.a), C::encode(c.g / c.a), C::encode(c.b / c.a)};
}

}  // namespace reference

// A layer of random pixels, a fifth of them transparent.
template <typename Pixel>
World random_layer(A_long w, A_long h, std::uint32_t seed) {
  World layer(kDepth<Pixel>, w, h);
  std::mt19937 rng(seed);
  const int full = std::is_same_v<Pixel, PF_Pixel8> ? 255 : 32768;
  std::uniform_int_distribution<int> ch(0, full);
  using C = decltype(Pixel{}.alpha);
  for (A_long y = 0; y < h; ++y) {
    for (A_long x = 0; x < w; ++x) {
      const int a = ch(rng) < full / 5 ? 0 : ch(rng);
      layer.at<Pixel>(x, y) = {static_cast<C>(a), static_cast<C>(ch(rng)), static_cast<C>(ch(rng)),
                               static_cast<C>(ch(rng))};
    }
  }
  return layer;
}

using ReferenceParam = std::tuple<Placement, SampleMode, bool, double>;

class AgainstReference : public testing::TestWithParam<ReferenceParam> {
 protected:
  // The whole 26 x 21 layer, then a region inside it; one host thread and three.
  template <typename Pixel>
  void check() {
    const auto& [place, sample, antialias, gap] = GetParam();
    const Settings s = settings(place, sample, antialias, gap);
    const World layer = random_layer<Pixel>(26, 21, 2024);
    const RenderPlan plan = plan_for(s, layer, 0, 0);
    const reference::Lattice L{s.geometry, plan.origin_x, plan.origin_y, plan.cell_w,
                               plan.cell_h, plan.cos_rot, plan.sin_rot};
    const reference::TileColours<Pixel> colours(L, layer, sample);

    const A_long regions[2][4] = {{0, 0, 26, 21}, {5, 3, 13, 11}};
    for (const auto& r : regions) {
      const World out = mosaic<Pixel>(s, layer, r[0], r[1], r[2], r[3], 1);
      const World out3 = mosaic<Pixel>(s, layer, r[0], r[1], r[2], r[3], 3);
      EXPECT_TRUE(test::same_pixels(out, out3)) << "one thread and three differ";
      int mismatches = 0;
      for (A_long y = 0; y < r[3]; ++y) {
        for (A_long x = 0; x < r[2]; ++x) {
          const reference::Vec centre{x + r[0] + 0.5, y + r[1] + 0.5};
          const Pixel want = reference::shade<Pixel>(L, colours, s, centre);
          const Pixel& got = out.at<Pixel>(x, y);
          if (!same(got, want) && ++mismatches <= 5) {
            ADD_FAILURE() << place.name << " region at " << r[0] << "," << r[1] << " pixel " << x << "," << y
                          << ": got " << show(got) << ", want " << show(want);
          }
        }
      }
      EXPECT_EQ(mismatches, 0);
    }
  }
};

TEST_P(AgainstReference, EightBit) { check<PF_Pixel8>(); }
TEST_P(AgainstReference, SixteenBit) { check<PF_Pixel16>(); }

INSTANTIATE_TEST_SUITE_P(Lattices, AgainstReference,
                         testing::Combine(testing::ValuesIn(kPlacements),
                                          testing::Values(SampleMode::Average, SampleMode::Center),
                                          testing::Bool(), testing::Values(0.0, 1.6)),
                         [](const testing::TestParamInfo<ReferenceParam>& i) {
                           return std::string(std::get<0>(i.param).name) +
                                  (std::get<1>(i.param) == SampleMode::Center ? "Center" : "Average") +
                                  (std::get<2>(i.param) ? "Antialiased" : "Hard") +
                                  (std::get<3>(i.param) > 0 ? "Gap" : "");
                         });

}  // namespace
}  // namespace ostrel
