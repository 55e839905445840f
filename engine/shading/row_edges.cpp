// Unturned Hex edge squares within a node row, recoded as flat squares
// where every pixel they hold draws flat (see flatten_hex_row_edges).
//
// Prepare-time code in a file of its own, linked after the module's other
// code: in pass.cpp, which GCC emits last function first, its kilobyte
// went before every per-pixel function there and moved them all by 1 KiB
// (or, as a template there, reordered them), and per-pixel code moved
// with the same instructions has measured 5 to 24 % apart; here the Hex
// per-pixel functions keep their addresses (of the others, a few Square
// and Diamond corner functions of one size swap places). It measures with the per-pixel
// headers' own functions (gap_cut, hex_edge_distance), so that what it
// proves is what the pixels compute.
#include "engine/shading/row_edges.h"

#include <cmath>

#include "engine/lattice.h"
#include "engine/shading/colour_ops.h"
#include "engine/shading/edge_square_query.h"

namespace ostrel {

namespace {

// Whether draw_by_edge, given the query's edge distance `dist`, draws the
// tile's finished pixel: neither cut by the gap nor blended. A larger
// distance cuts no more and blends no more, so the set of distances that
// draw flat holds every distance above one of its members.
bool edge_draws_flat(const RenderPlan& p, double dist) {
  if (!std::isfinite(dist)) return false;
  if (p.half_gap > 0.0 && gap_cut(p, dist) != 0.0) return false;
  return !(p.antialias != 0 && dist < 0.5);
}

}  // namespace

// An unturned Hex pass whose edge squares toward a node of the same node
// row draw only flat pixels: those squares recoded as their tile's. Such an
// edge's bisector has the v half of its node row's own entry (dv a +0, v
// less mv finite), so the query's distance adds a zero to
// (u - mu) x du and is |(u - mu) x du| x scale; with sin_rot a zero, u is
// (cos_d + a zero) x inv_cell_w of the pixel's column alone (the zero's
// sign moves no distance). Every mu such a square measures (the rhombus' u
// plus mu_from_window) is a multiple of a half (window_u, a node's u and
// du / 2 all are). Rounding keeps order, so the rounded |u - mu|, and then
// its products with |du| and the scale, grow as mu moves away from u on
// either side: a column's distance to every such line is at least its
// distance to the nearest multiple of a half below u or to the one above
// (each measured here with the query's operations on the same values).
// Where both draw flat (edge_draws_flat) for every column, every pixel of
// those squares draws what a flat square draws: the finished pixel (or
// colour) of the same table entry. At 4K, lattices whose vertical edges
// lie half a pixel from the pixel centres (cells of 2, 4 or 8 pixels
// about a pixel corner; a cell of 6 rounds u, and some of its distances
// fall just below half a pixel) draw a seventh to a third more of their
// pixels flat.
void flatten_hex_row_edges(const RenderPlan& p, const EdgeSquare (&edges)[rhombus_code::kEdgeCount],
                           const HexEdgeSquare (&hex)[rhombus_code::kEdgeCount],
                           const std::vector<AxisTerms>& columns, std::vector<std::uint8_t>& codes) {
  if (!(p.sin_rot == 0.0)) return;
  bool row_edge[rhombus_code::kEdgeCount] = {};
  bool any = false;
  for (int n = 0; n < rhombus_code::kEdgeCount; ++n) {
    const EdgeSquare& e = edges[n];
    const HexEdgeSquare& h = hex[n];
    const double twice_mu = 2.0 * h.mu_from_window;
    row_edge[n] = e.straddle == Straddle::None && e.step.dr == 0 && e.step.dc != 0 &&
                  std::floor(twice_mu) == twice_mu && std::isfinite(h.scale) && std::isfinite(h.du);
    any = any || row_edge[n];
  }
  if (!any) return;
  for (const AxisTerms& column : columns) {
    const double u = grid_coords(p, column.products, kNoProducts).u;
    const double below = std::floor(2.0 * u) * 0.5;
    for (int n = 0; n < rhombus_code::kEdgeCount; ++n) {
      if (!row_edge[n]) continue;
      const HexEdgeSquare& h = hex[n];
      // The v half of a bisector within a node row, at a v on the line.
      const BisectorHalf level{0.0, 0.0};
      for (const double mu : {below, below + 0.5}) {
        if (!edge_draws_flat(p, hex_edge_distance(h.du, mu, level, h.scale, {u, 0.0}))) return;
      }
    }
  }
  for (std::uint8_t& code : codes) {
    const int n = static_cast<int>(code) - rhombus_code::kFirstEdge;
    if (n >= 0 && n < rhombus_code::kEdgeCount && row_edge[n]) {
      code = static_cast<std::uint8_t>(tile_code(edges[n].tile));
    }
  }
}

}  // namespace ostrel
