// Mosaics whose pixel centres lie on tile edges at rotations under which the
// lattice maps onto itself (Hex at 120 and 300 degrees, Square at -135,
// Triangle at 420), through the loaded module. Which tile such a pixel shows
// is decided by the last bit of the rotation's cosine and sine, so the
// expected picture comes from this file's own plain reading of the lattice
// rules, fed with MPFR's correctly rounded cosine and sine: Center sampling
// without antialiasing or gap, on an opaque layer in which every pixel has
// its own colour, shows for every output pixel the layer pixel under its
// tile's centre.
#include <gtest/gtest.h>
#include <mpfr.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <ostream>
#include <string>

#include "host/params.h"
#include "refhost/effect.h"
#include "refhost/host.h"
#include "refhost/module.h"
#include "refhost/world.h"
#include "render/render_plan.h"
#include "render/rotation.h"

namespace ostrel {
namespace {

using refhost::Depth;
using refhost::World;

struct TieCase {
  const char* name;
  GridGeometry geometry;
  GridAnchor anchor;  // one that puts the lattice origin on the centre point
  double rotation;    // degrees
  double centre;      // x and y, on a pixel centre
  double cell;
};

void PrintTo(const TieCase& c, std::ostream* os) { *os << c.name; }

struct Cell {
  double col;
  double row;
  int sub;
};

// The lattice rules, written out for this test alone.
class Lattice {
 public:
  Lattice(const TieCase& c) : geometry_(c.geometry), origin_(c.centre), cell_(c.cell), inv_(1.0 / c.cell) {
    mpfr_t x, s, k;
    mpfr_inits2(53, x, s, k, static_cast<mpfr_ptr>(nullptr));
    mpfr_set_d(x, rotation_radians(static_cast<std::int32_t>(c.rotation * 65536)), MPFR_RNDN);
    mpfr_sin_cos(s, k, x, MPFR_RNDN);
    sin_ = mpfr_get_d(s, MPFR_RNDN);
    cos_ = mpfr_get_d(k, MPFR_RNDN);
    mpfr_clears(x, s, k, static_cast<mpfr_ptr>(nullptr));
  }

  // The layer pixel that output pixel (j, i) shows.
  std::pair<A_long, A_long> source_of(A_long j, A_long i, A_long w, A_long h) const {
    const double dx = (j + 0.5) - origin_;
    const double dy = (i + 0.5) - origin_;
    const double u = (cos_ * dx + sin_ * dy) * inv_;
    const double v = (cos_ * dy - sin_ * dx) * inv_;
    const auto [cu, cv] = centre(locate(u, v));
    const double U = cu * cell_;
    const double V = cv * cell_;
    const double x = (cos_ * U + origin_) - sin_ * V;
    const double y = (sin_ * U + origin_) + cos_ * V;
    const auto px = static_cast<A_long>(std::floor(x));
    const auto py = static_cast<A_long>(std::floor(y));
    return {std::clamp<A_long>(px, 0, w - 1), std::clamp<A_long>(py, 0, h - 1)};
  }

 private:
  static constexpr double kInvRoot3 = 0.5773502691896257;
  static constexpr double kTwoInvRoot3 = 1.1547005383792515;
  static constexpr double kHalfRoot3 = 0.8660254037844386;

  Cell locate(double u, double v) const {
    switch (geometry_) {
      case GridGeometry::Square:
        return {std::floor(u), std::floor(v), 0};
      case GridGeometry::Triangle: {
        const double s = u - v * kInvRoot3;
        const double t = v * kTwoInvRoot3;
        const double col = std::floor(s);
        const double row = std::floor(t);
        return {col, row, (s - col) + (t - row) >= 1 ? 1 : 0};
      }
      default: {  // Hex: the nearest of the three nodes of the point's triangle
        const double s = u - v * kInvRoot3;
        const double t = v * kTwoInvRoot3;
        const double S = std::floor(s);
        const double T = std::floor(t);
        const bool upper = (s - S) + (t - T) >= 1;
        const Cell cand[3] = {upper ? Cell{S + 1, T, 0} : Cell{S, T, 0}, upper ? Cell{S, T + 1, 0} : Cell{S + 1, T, 0},
                              upper ? Cell{S + 1, T + 1, 0} : Cell{S, T + 1, 0}};
        double d[3];
        for (int k = 0; k < 3; ++k) {
          const double uk = cand[k].col + cand[k].row * 0.5;
          const double vk = cand[k].row * kHalfRoot3;
          d[k] = (v - vk) * (v - vk) + (u - uk) * (u - uk);
        }
        int w = 0;
        if (d[0] > d[1]) w = 1;
        if (std::min(d[0], d[1]) > d[2]) w = 2;
        return cand[w];
      }
    }
  }

  std::pair<double, double> centre(const Cell& c) const {
    switch (geometry_) {
      case GridGeometry::Square:
        return {c.col + 0.5, c.row + 0.5};
      case GridGeometry::Triangle: {
        const double o = c.sub == 1 ? 0.6666666666666666 : 0.3333333333333333;
        const double col = c.col + o;
        const double row = c.row + o;
        return {row * 0.5 + col, row * kHalfRoot3};
      }
      default:
        return {c.row * 0.5 + c.col, c.row * kHalfRoot3};
    }
  }

  GridGeometry geometry_;
  double origin_;
  double cell_;
  double inv_;
  double cos_ = 1;
  double sin_ = 0;
};

// Every pixel its own opaque colour.
PF_Pixel8 colour_of(A_long x, A_long y) {
  return {255, static_cast<A_u_char>(x * 5), static_cast<A_u_char>(y * 5), static_cast<A_u_char>((x + y) % 7)};
}

class TiePointRender : public testing::TestWithParam<TieCase> {};

TEST_P(TiePointRender, ShowsTheTileOfTheCorrectlyRoundedRotation) {
  const TieCase& c = GetParam();
  constexpr A_long kSize = 48;
  World layer(Depth::k8, kSize, kSize);
  for (A_long y = 0; y < kSize; ++y) {
    for (A_long x = 0; x < kSize; ++x) layer.at<PF_Pixel8>(x, y) = colour_of(x, y);
  }

  refhost::Host host(2);
  const refhost::Module module(OSTREL_MODULE_FILE);
  refhost::Effect effect(module, host);
  ASSERT_EQ(effect.params_setup(), PF_Err_NONE);
  refhost::ParamStore& p = effect.params();
  p.set_popup(kParamGeometry, static_cast<A_long>(c.geometry));
  p.set_popup(kParamAnchor, static_cast<A_long>(c.anchor));
  p.set_point(kParamCenter, refhost::to_fixed(c.centre), refhost::to_fixed(c.centre));
  p.set_angle(kParamRotation, refhost::to_fixed(c.rotation));
  p.set_float(kParamCellSize, c.cell);
  p.set_popup(kParamSample, static_cast<A_long>(SampleMode::Center));
  p.set_float(kParamGap, 0);
  p.set_checkbox(kParamAntialias, false);
  refhost::Frame f;
  f.width = kSize;
  f.height = kSize;
  const refhost::RenderResult r = effect.smart_render(layer, f, {0, 0, kSize, kSize});
  ASSERT_TRUE(r.ok()) << r.failure;
  ASSERT_EQ(r.result_rect.left, 0);
  ASSERT_EQ(r.result_rect.top, 0);
  ASSERT_EQ(r.output.width(), kSize);
  ASSERT_EQ(r.output.height(), kSize);

  const Lattice lattice(c);
  int differing = 0;
  for (A_long i = 0; i < kSize; ++i) {
    for (A_long j = 0; j < kSize; ++j) {
      const auto [sx, sy] = lattice.source_of(j, i, kSize, kSize);
      const PF_Pixel8 want = colour_of(sx, sy);
      const PF_Pixel8 got = r.output.at<PF_Pixel8>(j, i);
      if (got.alpha != want.alpha || got.red != want.red || got.green != want.green || got.blue != want.blue) {
        if (++differing <= 5) {
          ADD_FAILURE() << c.name << ": pixel (" << j << ", " << i << ") shows layer pixel (" << got.red / 5 << ", "
                        << got.green / 5 << "), expected (" << sx << ", " << sy << ")";
        }
      }
    }
  }
  EXPECT_EQ(differing, 0) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Angles, TiePointRender,
    testing::Values(TieCase{"Hex120", GridGeometry::Hex, GridAnchor::Face, 120, 20.5, 8},
                    TieCase{"Hex300", GridGeometry::Hex, GridAnchor::Face, 300, 20.5, 8},
                    TieCase{"SquareMinus135", GridGeometry::Square, GridAnchor::Vertex, -135, 24.5, 8},
                    TieCase{"Triangle420", GridGeometry::Triangle, GridAnchor::Vertex, 420, 24.5, 8}),
    [](const testing::TestParamInfo<TieCase>& c) { return std::string(c.param.name); });

}  // namespace
}  // namespace ostrel
