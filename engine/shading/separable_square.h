// The unrotated-Square (separable) tier: there the tile query splits into a
// column's half and a row's half, so the pass keeps per-axis terms
// (AxisTerms, AxisBlend), draws a pixel that one axis blends or cuts with
// shade_axis_blend, one that both do with shade_two_axis_blend, and draws ahead what blend
// columns and rows show in every window row and column (fill_blend_pixels,
// at prepare time).
//
// Per-pixel code: see the rules in colour_ops.h.
#pragma once

#include <cstdint>

#include "engine/shading.h"
#include "engine/shading/colour_ops.h"

namespace ostrel {

namespace {

// What the callback of an unrotated Square pass is built for (each choice
// is a template argument, so that it costs no test per pixel): how its
// blend pixels finish an opaque colour, whether the pass has a gap (cuts),
// and whether it draws ahead (fill_blend_pixels). Without a gap every keep
// is exactly 1, and the pixels leave the product with it out.
struct SquarePass {
  OpaqueAlpha opaque = OpaqueAlpha::kSkipsDivision;
  bool cuts = true;
  bool ahead = true;
};

// An unrotated Square pixel that one axis keeps flat and the other blends
// with the neighbouring tile across it, or cuts: k is the own tile's entry.
// The general path mixes four tiles, own x wa x wb + ns x (1 - wa) x wb +
// nt x (1 - wb) x wa + nst x (1 - wa) x (1 - wb); along a flat axis its
// weight is exactly 1, so two of the terms are products with +0, and with
// every cell colour finite and not negative (the pass checks this) adding
// them changes no bit. The gap cuts by the nearer edge, and a flat axis'
// edge never cuts, so the blending axis' cut is the pixel's.
template <typename Pixel, SquarePass S = SquarePass{}>
[[gnu::noinline]] PF_Err shade_axis_blend(const ShadingPass<Pixel>& pass, std::int64_t k, const AxisBlend& e,
                                          Pixel* out) noexcept {
  const CellColor* cells = pass.plan->cells;
  // With a gap the keep multiplies even where it is 1, which changes no bit.
  cut_finish<S.opaque>(
      mix_two(working<Pixel>(cells[k]), e.own_weight, working<Pixel>(cells[k + e.nb]), e.nb_weight), S.cuts,
      e.keep, out);
  return PF_Err_NONE;
}

// An unrotated Square pixel that both axes blend or cut, with the tile and
// both its neighbours' steps in the window terms of its column (ec) and row
// (er), which exist only for tame colours. The mix is the general one term
// by term: own x wa x wb, ns x (1 - wa) x wb, nt x (1 - wb) x wa and
// nst x (1 - wa) x (1 - wb), summed in that order from ns; where one axis
// keeps weight 1 the two terms with a zero weight add nothing to tame
// colours, as in shade_axis_blend. A neighbour outside the window reads as the
// tile, and the diagonal one lies outside when either step does. The gap
// cuts by the nearer edge: the smaller keep.
template <typename Pixel, SquarePass S>
[[gnu::noinline]] PF_Err shade_two_axis_blend(const ShadingPass<Pixel>& pass, const AxisBlend& ec,
                                              const AxisBlend& er, Pixel* out) noexcept {
  const RenderPlan& p = *pass.plan;
  const double keep = !S.cuts ? 1.0 : er.keep < ec.keep ? er.keep : ec.keep;
  if (S.cuts && keep == 0.0) {  // cut whole
    *out = Pixel{};
    return PF_Err_NONE;
  }
  const std::int64_t k = static_cast<std::int64_t>(ec.base) + er.base;
  const auto own = working<Pixel>(p.cells[k]);
  const double wa = ec.own_weight;
  const double wb = er.own_weight;
  auto c = own;
  if (wa < 1.0 && wb < 1.0) {
    const auto ns = working<Pixel>(p.cells[k + ec.nb]);
    const auto nt = working<Pixel>(p.cells[k + er.nb]);
    const auto nst = working<Pixel>(p.cells[ec.nb != 0 && er.nb != 0 ? k + ec.nb + er.nb : k]);
    c = mix_four(ns, own, nt, nst, wa, wb);
  } else if (wa < 1.0 || wb < 1.0) {
    const bool along_s = wa < 1.0;
    const auto n = working<Pixel>(p.cells[k + (along_s ? ec.nb : er.nb)]);
    c = mix_two(n, one_neighbour_weight(along_s, wa, wb), own, wa * wb);
  } else if (keep == 1.0) {
    *out = pass.finished[k];
    return PF_Err_NONE;
  }
  cut_finish<S.opaque>(c, S.cuts, keep, out);
  return PF_Err_NONE;
}

// Unrotated Square: draws ahead what every blend column shows in every window
// row and every blend row in every window column, with shade_axis_blend itself, when
// that table takes at most 1/40 of the output's pixels.
template <typename Pixel>
void fill_blend_pixels(ShadingPass<Pixel>& pass, std::int32_t width, std::int32_t height) {
  const RenderPlan& p = *pass.plan;
  pass.blend_column_base.assign(pass.column_blends.size(), -1);
  pass.blend_row_base.assign(pass.row_blends.size(), -1);
  pass.row_cells.assign(pass.row_keys.size(), 0);
  std::int64_t entries = 0;
  for (const AxisBlend& e : pass.column_blends) entries += e.base >= 0 ? p.rows : 0;
  for (const AxisBlend& e : pass.row_blends) entries += e.base >= 0 ? p.cols : 0;
  if (entries == 0 || entries > static_cast<std::int64_t>(width) * height / 40) return;
  pass.blend_pixels.resize(static_cast<std::size_t>(entries));
  std::int64_t next = 0;
  for (std::size_t x = 0; x < pass.column_blends.size(); ++x) {
    const AxisBlend& e = pass.column_blends[x];
    if (e.base < 0) continue;
    pass.blend_column_base[x] = static_cast<std::int32_t>(next);
    for (std::int32_t d = 0; d < p.rows; ++d) {
      shade_axis_blend(pass, static_cast<std::int64_t>(d) * p.cols + e.base, e,
                       &pass.blend_pixels[static_cast<std::size_t>(next++)]);
    }
  }
  for (std::size_t y = 0; y < pass.row_blends.size(); ++y) {
    const AxisBlend& e = pass.row_blends[y];
    if (e.base < 0) continue;
    pass.blend_row_base[y] = static_cast<std::int32_t>(next);
    for (std::int32_t i = 0; i < p.cols; ++i) {
      shade_axis_blend(pass, static_cast<std::int64_t>(i) + e.base, e,
                       &pass.blend_pixels[static_cast<std::size_t>(next++)]);
    }
  }
  for (std::size_t y = 0; y < pass.row_keys.size(); ++y) {
    if (pass.row_keys[y] >= 0) pass.row_cells[y] = pass.row_keys[y] / p.cols;
  }
}

}  // namespace

}  // namespace ostrel
