// Each lattice describes its tiles in small integers (engine/lattices/), and
// everything the fast paths know of the lattice comes from that description:
// the row walk's forms and tiles across, and the rhombus tables, which
// promise square by square what the tile query gives every pixel whose
// fixed-point place falls there. A tile's code promises the tile, unblended
// and uncut; an edge code promises that edge_square_hit finds the query's
// tile and, wherever the edge blends or cuts, the query's own distance and
// neighbour; a Square or Diamond corner code, the query's cell and its
// nearer edges; kCutWhole promises that the gap cuts the pixel whole. These
// tests hold the description and every promise against the query itself,
// so that a broken proof fails here even where no picture changes yet; and
// the cell pass's reach beyond a band of Hex rows against a pixel on a
// hexagon's vertex.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "engine/cell_table.h"
#include "engine/pixel_traits.h"
#include "engine/sampling.h"
#include "engine/shading.h"
#include "engine/shading/edge_square_query.h"
#include "engine_test_support.h"

namespace ostrel {
namespace {

constexpr GridGeometry kSquare = GridGeometry::Square;
constexpr GridGeometry kDiamond = GridGeometry::Diamond;
constexpr GridGeometry kTriangle = GridGeometry::Triangle;
constexpr GridGeometry kHex = GridGeometry::Hex;
constexpr GridGeometry kAllGeometries[] = {kSquare, kDiamond, kTriangle, kHex};

std::string geometry_name(GridGeometry g) {
  switch (g) {
    case kSquare:
      return "Square";
    case kDiamond:
      return "Diamond";
    case kTriangle:
      return "Triangle";
    case kHex:
      return "Hex";
  }
  return "?";
}

// ---- The description against the query and the row walk --------------------

// The grid point of axis point a: the inverse of axis_coords_of, for points
// that the tests place by their axis coordinates.
template <GridGeometry G>
GridPoint grid_of_axis(const AxisPoint& a) {
  if constexpr (G == kSquare) {
    return {a.s, a.t};
  } else if constexpr (G == kDiamond) {
    return {(a.s - a.t) * 0.5, (a.s + a.t) * 0.5};
  } else {
    return {a.s + a.t * 0.5, a.t * kHalfSqrt3};
  }
}

template <GridGeometry G>
AxisPoint axis_centre(const CellAddress& c) {
  const GridPoint g = LatticeOf<G>::centre(c);
  return axis_coords_of<G>(g.u, g.v);
}

// For every tile of the description and every one of its edges: a point just
// inside the edge, halfway between the tile's centre and the centre of the
// tile across (on the edge's middle for every one of these lattices), lies in
// the tile by the query, which names the tile across as the edge's
// neighbour, and a point just outside it lies in that tile; the row walk
// leaves the tile by that edge's form into the same tile, and its forms
// take the edge's value there. A side of a form on which the tile has no
// edge leaves the row walk in the tile.
template <GridGeometry G>
void expect_description_matches_query_and_row_walk() {
  using L = LatticeOf<G>;
  const RenderPlan p = test::built_plan(G, 10, 13);
  const CellAddress base{12, -7, 0};
  for (const TileShape& shape : L::kTiles) {
    const CellAddress tile{base.col + shape.tile.dc, base.row + shape.tile.dr, shape.tile.sub};
    SCOPED_TRACE(testing::Message() << "tile (" << shape.tile.dc << ", " << shape.tile.dr << ", "
                                    << shape.tile.sub << ")");
    const AxisPoint own = axis_centre<G>(tile);
    // The tile's forms at a dyadic place, so that every value is exact.
    constexpr double kPlaceS = 0.375;
    constexpr double kPlaceT = 0.25;
    const AxisPoint step{0.0625, -0.1875};
    RowForm forms[3];
    const int count = tile_row_forms<G>(tile, {tile.col + kPlaceS, tile.row + kPlaceT}, step, 0.0, forms);
    ASSERT_EQ(count, static_cast<int>(std::size(L::kForms)));
    const double ds = kPlaceS - (shape.origin_col - shape.tile.dc);
    const double dt = kPlaceT - (shape.origin_row - shape.tile.dr);
    for (int j = 0; j < count; ++j) {
      const Form f = L::kForms[j];
      EXPECT_EQ(forms[j].f, f.cs * ds + f.ct * dt) << "form " << j;
      EXPECT_EQ(forms[j].k, f.cs * step.s + f.ct * step.t) << "form " << j;
      for (const bool up : {false, true}) {
        const Side side = up ? Side::AtMost : Side::AtLeast;
        const TileEdge* edge = nullptr;
        for (int k = 0; k < shape.edge_count; ++k) {
          if (shape.edges[k].form == j && shape.edges[k].side == side) edge = &shape.edges[k];
        }
        const CellAddress across = tile_across<G>(tile, j, up);
        if (edge == nullptr) {
          EXPECT_EQ(across, tile) << "form " << j << (up ? ", upper side" : ", lower side");
          continue;
        }
        const CellAddress named{tile.col + edge->across.dc, tile.row + edge->across.dr, edge->across.sub};
        EXPECT_EQ(across, named) << "form " << j << (up ? ", upper side" : ", lower side");
        EXPECT_EQ(up ? forms[j].hi : forms[j].lo, edge->value) << "form " << j;
        // A step of 1e-6 along the form's gradient (away from the tile on the
        // upper side) from the edge's middle, either way.
        const AxisPoint other = axis_centre<G>(named);
        const AxisPoint mid{(own.s + other.s) * 0.5, (own.t + other.t) * 0.5};
        const double norm = std::sqrt(static_cast<double>(f.cs * f.cs + f.ct * f.ct));
        const double out = (up ? 1e-6 : -1e-6) / norm;
        const AxisPoint beyond{mid.s + f.cs * out, mid.t + f.ct * out};
        const AxisPoint before{mid.s - f.cs * out, mid.t - f.ct * out};
        const GridPoint gin = grid_of_axis<G>(before);
        const GridPoint gout = grid_of_axis<G>(beyond);
        const TileHit hit = locate_tile_of<G>(p, gin.u, gin.v);
        EXPECT_EQ(hit.cell, tile) << "form " << j << ": inside the edge";
        if constexpr (G == kSquare || G == kDiamond) {
          const CellAddress stepped = j == 0 ? CellAddress{tile.col + hit.step_s, tile.row, 0}
                                             : CellAddress{tile.col, tile.row + hit.step_t, 0};
          EXPECT_EQ(stepped, named) << "form " << j << ": the query's step across";
        } else {
          EXPECT_EQ(hit.nb, named) << "form " << j << ": the query's neighbour";
        }
        EXPECT_EQ(locate_cell_of<G>(gout.u, gout.v), named) << "form " << j << ": across the edge";
      }
    }
  }
}

TEST(LatticeDescriptions, EdgesSeparateTheTilesTheQueryFindsAndTheRowWalkCrosses) {
  for (const GridGeometry g : kAllGeometries) {
    SCOPED_TRACE(geometry_name(g));
    with_geometry(static_cast<std::uint32_t>(g),
                  [&]<GridGeometry G>() { expect_description_matches_query_and_row_walk<G>(); });
  }
}

// ---- The rhombus tables' promises, pixel by pixel ---------------------------

// What the exact shader does at edge distance d: whether the edge blends or
// cuts there at all (the antialiasing's half pixel, the gap), and whether
// the gap cuts the pixel whole.
bool edge_reaches(const RenderPlan& p, double d) {
  if (p.antialias != 0 && d < 0.5) return true;
  if (!(p.half_gap > 0.0)) return false;
  return p.antialias != 0 ? (p.half_gap + 0.5) - d > 0.0 : d <= p.half_gap;
}

bool cut_whole(const RenderPlan& p, double d) {
  if (!(p.half_gap > 0.0)) return false;
  return p.antialias != 0 ? (p.half_gap + 0.5) - d >= 1.0 : d <= p.half_gap;
}

std::uint64_t bits(double d) { return std::bit_cast<std::uint64_t>(d); }

std::int64_t entry_of(const RenderPlan& p, const CellAddress& a) {
  return ((static_cast<std::int64_t>(a.row) - p.row_offset) * p.cols +
          (static_cast<std::int64_t>(a.col) - p.col_offset)) *
             p.subcells +
         a.sub;
}

// The edge codes lattice L's tables can hold: its edges (Hex: ordered node
// pairs), then its straddled lines.
template <typename L>
constexpr int used_edge_codes() {
  int n = static_cast<int>(std::size(L::kStraddles));
  if constexpr (L::kGeometry == kHex) {
    n += static_cast<int>(std::size(L::kPairs));
  } else {
    for (const TileShape& t : L::kTiles) n += t.edge_count;
  }
  return n;
}

// How many pixels met each kind of square; for a straddling edge square, how
// many the query put on the far side of its line.
struct CodeTally {
  long tiles = 0;
  long cuts = 0;
  long edges[rhombus_code::kEdgeCount] = {};
  long far_side[rhombus_code::kEdgeCount] = {};
  long winners[rhombus_code::kWinnerCount] = {};
  long corners[rhombus_code::kCornerCount] = {};
  long ties[rhombus_code::kTieCount] = {};
};

struct PromiseCase {
  const char* name;
  double cell;
  double scale_u;  // percent
  double scale_v;
  std::int32_t rotation;  // 16.16 degrees
  double centre_x;        // pixels
  double centre_y;
  GridAnchor anchor;
  bool antialias;
  double gap;  // pixels
};

constexpr std::int32_t kDegree = 65536;
constexpr std::int32_t kWidth = 128;
constexpr std::int32_t kHeight = 96;
constexpr double kUnit = 0x1p-32;  // the fixed-point places' resolution, in axis units

RenderPlan plan_of(GridGeometry g, const PromiseCase& c) {
  PlanInputs in{};
  in.geometry = static_cast<std::int32_t>(g);
  in.center_x = static_cast<PF_Fixed>(std::lround(c.centre_x * 65536));
  in.center_y = static_cast<PF_Fixed>(std::lround(c.centre_y * 65536));
  in.anchor = static_cast<std::int32_t>(c.anchor);
  in.rotation = c.rotation;
  in.cell_size = c.cell;
  in.scale_u = c.scale_u;
  in.scale_v = c.scale_v;
  in.sample = static_cast<std::int32_t>(SampleMode::Average);
  in.gap_width = c.gap;
  in.antialias = c.antialias ? 1 : 0;
  in.downsample_num = 1;
  in.downsample_den = 1;
  RenderPlan p{};
  build_render_plan(in, p);
  return p;
}

// Holds every pixel of the prepared plan to its square's promise.
template <GridGeometry G>
void expect_squares_keep_their_promises(const RenderPlan& p, std::int32_t width, std::int32_t height,
                                        CodeTally& tally) {
  ShadingPass<PF_Pixel8> pass;
  ASSERT_TRUE(pass.prepare(p, width, height));
  ASSERT_EQ(pass.tier, ShadingTier::RhombusInWindow);
  constexpr int kToSquare = kFixedBits - kSquareBits;
  for (std::int32_t y = 0; y < height; ++y) {
    for (std::int32_t x = 0; x < width; ++x) {
      const FixedAxis& fc = pass.fixed_columns[static_cast<std::size_t>(x)];
      const FixedAxis& fr = pass.fixed_rows[static_cast<std::size_t>(y)];
      const std::int64_t s = fc.s + fr.s;
      const std::int64_t t = fc.t + fr.t;
      const std::int64_t qs = (s >> kToSquare) & (kSquaresPerSide - 1);
      const std::int64_t qt = (t >> kToSquare) & (kSquaresPerSide - 1);
      const std::uint8_t code = pass.rhombus_codes[static_cast<std::size_t>(qt * kSquaresPerSide + qs)];
      // The rhombus' cell numbers.
      const auto col = static_cast<std::int32_t>((s >> kFixedBits) + p.col_offset);
      const auto row = static_cast<std::int32_t>((t >> kFixedBits) + p.row_offset);
      const GridPoint g = grid_coords(p, x + 0.5, y + 0.5);
      const TileHit hit = locate_tile_of<G>(p, g.u, g.v);
      SCOPED_TRACE(testing::Message() << "pixel (" << x << ", " << y << "), square (" << qs << ", " << qt
                                      << "), code " << +code);
      if (code < rhombus_code::kTileEnd) {
        ++tally.tiles;
        const CellAddress tile{col + (code & 1), row + ((code >> 1) & 1), code >> 2};
        ASSERT_EQ(hit.cell, tile);
        ASSERT_FALSE(edge_reaches(p, hit.edge_dist)) << "edge distance " << hit.edge_dist;
      } else if (code == rhombus_code::kCutWhole) {
        ++tally.cuts;
        ASSERT_TRUE(cut_whole(p, hit.edge_dist)) << "edge distance " << hit.edge_dist;
      } else if (code >= rhombus_code::kFirstEdge &&
                 code < rhombus_code::kFirstEdge + rhombus_code::kEdgeCount) {
        const int e = code - rhombus_code::kFirstEdge;
        ++tally.edges[e];
        const EdgeSquareHit got = edge_square_hit<G>(pass, static_cast<std::uint32_t>(e), g, col, row);
        ASSERT_EQ(got.entry, entry_of(p, hit.cell)) << "the square's tile";
        const EdgeSquare& square = pass.edge_squares[e];
        if (square.straddle != Straddle::None) {
          const std::int64_t near = (static_cast<std::int64_t>(row) - p.row_offset) * pass.row_stride +
                                    (static_cast<std::int64_t>(col) - p.col_offset) * p.subcells +
                                    square.tile_entry;
          tally.far_side[e] += got.entry != near;
        }
        double own = hit.edge_dist;
        CellAddress across = hit.nb;
        if constexpr (G == kSquare || G == kDiamond) {
          // The square measures one family; the query's other family must
          // keep full weight for the pixel to blend with one tile, and
          // where the gap reaches it, lie no nearer than the square's edge,
          // so that the query's edge distance is the square's.
          const bool along_s = square.form == 0;
          own = along_s ? hit.dist_s : hit.dist_t;
          const double other = along_s ? hit.dist_t : hit.dist_s;
          ASSERT_FALSE(p.antialias != 0 && other < 0.5) << "the other family blends: " << other;
          if (edge_reaches(p, other)) {
            ASSERT_EQ(bits(hit.edge_dist), bits(own)) << "the other family's edge is nearer: " << other;
          }
          across = along_s ? CellAddress{hit.cell.col + hit.step_s, hit.cell.row, 0}
                           : CellAddress{hit.cell.col, hit.cell.row + hit.step_t, 0};
        }
        ASSERT_EQ(edge_reaches(p, got.dist), edge_reaches(p, own)) << got.dist << " against " << own;
        if (edge_reaches(p, own)) {
          ASSERT_EQ(bits(got.dist), bits(own)) << got.dist << " against " << own;
          ASSERT_EQ(got.entry + got.neighbour, entry_of(p, across)) << "the tile across";
        }
      } else if (code >= rhombus_code::kFirstCorner &&
                 code < rhombus_code::kFirstCorner + rhombus_code::kCornerCount) {
        // The query's cell is the rhombus, and its nearer edges on each
        // form those the square names (a step toward the upper edge +1).
        ASSERT_TRUE(G == kSquare || G == kDiamond) << "only Square and Diamond have corner squares";
        const int c = code - rhombus_code::kFirstCorner;
        ++tally.corners[c];
        ASSERT_EQ(hit.cell, (CellAddress{col, row, 0}));
        ASSERT_EQ(hit.step_s, (c & 1) != 0 ? 1 : -1);
        ASSERT_EQ(hit.step_t, (c & 2) != 0 ? 1 : -1);
      } else if (code >= rhombus_code::kFirstTie && code < rhombus_code::kFirstTie + rhombus_code::kTieCount) {
        // The query's tile is the square's triangle and, wherever its edge
        // distance reaches, the edge it measures is not the one the square
        // leaves out.
        ASSERT_EQ(G, kTriangle) << "only Triangle has tie squares";
        const int w = code - rhombus_code::kFirstTie;
        ++tally.ties[w];
        const int tile = w / rhombus_code::kTriangleEdges;
        ASSERT_EQ(hit.cell, (CellAddress{col, row, tile}));
        const TileStep left_out = LatticeOf<G>::kTiles[tile].edges[w % rhombus_code::kTriangleEdges].across;
        if (edge_reaches(p, hit.edge_dist)) {
          ASSERT_NE(hit.nb, (CellAddress{col + left_out.dc, row + left_out.dr, left_out.sub}))
              << "the edge left out is the nearest, at " << hit.edge_dist;
        }
      } else if (code >= rhombus_code::kFirstWinner &&
                 code < rhombus_code::kFirstWinner + rhombus_code::kWinnerCount) {
        ASSERT_EQ(G, kHex) << "only Hex has winner squares";
        if constexpr (G == kHex) {
          // The query's candidates are the square's half's, and its winner the square's.
          const int w = code - rhombus_code::kFirstWinner;
          ++tally.winners[w];
          const HexCandidates want = HexLattice::candidates(g.u, g.v);
          for (int k = 0; k < 3; ++k) {
            const int node = HexLattice::kHalfNodes[w / 3][k];
            ASSERT_EQ(want.c[k], col + (node & 1)) << "candidate " << k;
            ASSERT_EQ(want.r[k], row + (node >> 1)) << "candidate " << k;
          }
          ASSERT_EQ(want.winner, w % 3);
        }
      }
    }
  }
}

// Every lattice at right angles, a hair off them and at 45 degrees; edges
// and Hex ties through pixel centres; stretched, squashed and small cells;
// a lattice 1e5 pixels off; soft, hard and wide gaps.
constexpr PromiseCase kNamedCases[] = {
    {"Turned", 24, 100, 100, 17 * kDegree, 64.3, 47.7, GridAnchor::Vertex, true, 0},
    {"RightAngleEdgesOnCentres", 16, 100, 100, 90 * kDegree, 64.5, 48.5, GridAnchor::Vertex, true, 0},
    {"HairPastAHalfTurnSoftGap", 12, 100, 100, 180 * kDegree + 1, 64.5, 48, GridAnchor::Vertex, true, 4},
    {"HairShortOfARightAngle", 14, 100, 100, 270 * kDegree - 1, 64, 48.5, GridAnchor::Face, true, 0},
    {"FortyFiveHardGap", 20, 100, 100, 45 * kDegree, 64, 48, GridAnchor::Vertex, false, 3},
    {"TiesOnCentres", 10, 100, 100, 90 * kDegree, 64.5, 48.5, GridAnchor::Face, true, 0},
    {"Stretched", 10, 400, 30, 10 * kDegree, 64, 48, GridAnchor::Vertex, true, 0},
    {"SquashedSoftGap", 10, 30, 400, -80 * kDegree, 64, 48.5, GridAnchor::Face, true, 1.5},
    {"SmallCells", 3, 100, 100, 33 * kDegree, 64.25, 48, GridAnchor::Vertex, true, 0},
    {"FarOff", 16, 100, 100, -21 * kDegree, 100000.5, -100000.25, GridAnchor::Vertex, true, 2},
    {"WideHardGap", 24, 100, 100, 63 * kDegree, 64, 48, GridAnchor::Vertex, false, 11},
    {"WideSoftGap", 18, 100, 100, 120 * kDegree, 64.5, 48, GridAnchor::Face, true, 9},
};

// Moves the plan's origin so that the centre of pixel (x, y) lies at axis
// point a.
template <GridGeometry G>
void place_pixel(RenderPlan& p, std::int32_t x, std::int32_t y, const AxisPoint& a) {
  const GridPoint g = grid_of_axis<G>(a);
  const double U = g.u * p.cell_w;
  const double V = g.v * p.cell_h;
  p.origin_x = (x + 0.5) - (p.cos_rot * U - p.sin_rot * V);
  p.origin_y = (y + 0.5) - (p.sin_rot * U + p.cos_rot * V);
}

// The plan with its cell window, and tame colours (as the edge squares need).
bool windowed(RenderPlan& p, std::int32_t width, std::int32_t height, std::vector<CellColor>& cells) {
  test::set_clamp(p, -300, -300, width + 300, height + 300);
  CellTable table;
  BandJob job{};
  if (!plan_cell_window(p, width, height, table, job)) return false;
  cells.resize(static_cast<std::size_t>(p.cols) * static_cast<std::size_t>(p.rows) *
               static_cast<std::size_t>(p.subcells));
  for (std::size_t k = 0; k < cells.size(); ++k) {
    cells[k] = test::opaque(0.25f, 0.5f, static_cast<float>(k % 7) / 7.0f);
  }
  p.cells = cells.data();
  return true;
}

// Whether a pixel can reach the far side of a straddled line. A pixel's
// fixed-point place is a sum of two places rounded down, so it lies above
// its exact place only by the rounding of its coordinates: a square at the
// rhombus' lower side s = col (t = row) meets the far side only where a
// pixel centre lies on the line itself and that rounding goes the other
// way. The upper sides, the Triangle's diagonal and the Hex bisectors are
// met from both sides.
template <typename L>
bool far_side_reachable(const StraddleLine& line) {
  if (line.kind != Straddle::AlongS && line.kind != Straddle::AlongT) return true;
  int e = line.primary;
  for (const TileShape& t : L::kTiles) {
    if (e < t.edge_count) return t.edges[e].side == Side::AtMost;
    e -= t.edge_count;
  }
  return true;
}

class TablePromises : public testing::TestWithParam<GridGeometry> {};

// Named and random plans of one lattice, and small outputs whose middle
// pixel lies a fraction of 2^-32 past the upper side of a rhombus (where its
// fixed-point place may fall short of the side): every pixel's square keeps
// its promise, and together the plans put pixels in flat, cut and every kind
// of edge square, and on both sides of every straddled line a pixel can
// reach both sides of.
TEST_P(TablePromises, EverySquareGivesWhatTheTileQueryGives) {
  const GridGeometry geometry = GetParam();
  std::vector<PromiseCase> cases(std::begin(kNamedCases), std::end(kNamedCases));
  std::mt19937 rng(77001u + static_cast<std::uint32_t>(geometry));
  const auto uniform = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng); };
  for (int n = 0; n < 12; ++n) {
    PromiseCase c{"random", 0, 100, 100, 0, 0, 0, GridAnchor::Vertex, true, 0};
    c.cell = std::exp(uniform(std::log(4.0), std::log(60.0)));
    if (n % 3 == 0) c.scale_u = std::exp(uniform(std::log(25.0), std::log(400.0)));
    c.rotation = static_cast<std::int32_t>(uniform(-360.0, 360.0) * kDegree);
    c.centre_x = uniform(-200.0, 300.0);
    c.centre_y = uniform(-200.0, 300.0);
    c.anchor = n % 2 == 0 ? GridAnchor::Vertex : GridAnchor::Face;
    c.antialias = n % 4 != 3;
    c.gap = n % 3 == 1 ? uniform(0.5, 0.6 * c.cell) : 0.0;
    cases.push_back(c);
  }
  CodeTally tally;
  with_geometry(static_cast<std::uint32_t>(geometry), [&]<GridGeometry G>() {
    using L = LatticeOf<G>;
    for (const PromiseCase& c : cases) {
      SCOPED_TRACE(testing::Message()
                   << c.name << ": cell " << c.cell << ", rotation " << c.rotation / 65536.0 << ", centre "
                   << c.centre_x << ", " << c.centre_y);
      RenderPlan p = plan_of(G, c);
      std::vector<CellColor> cells;
      ASSERT_TRUE(windowed(p, kWidth, kHeight, cells));
      expect_squares_keep_their_promises<G>(p, kWidth, kHeight, tally);
      if (HasFatalFailure()) return;
    }
    for (int n = 0; n < 24; ++n) {
      const double past = (0.25 + 0.25 * (n % 3)) * kUnit;
      const AxisPoint a =
          n % 2 == 0 ? AxisPoint{1.0 + past, 0.5 + 1.0 / 256} : AxisPoint{0.5 + 1.0 / 256, 1.0 + past};
      const double rotation = 17.0 + 47.0 * n;
      SCOPED_TRACE(testing::Message() << (n % 2 == 0 ? "s" : "t") << " = 1 + " << past / kUnit
                                      << " x 2^-32, rotation " << rotation);
      RenderPlan p = test::built_plan(G, 20, 20 + n % 4, rotation);
      place_pixel<G>(p, 8, 8, a);
      std::vector<CellColor> cells;
      ASSERT_TRUE(windowed(p, 16, 16, cells));
      expect_squares_keep_their_promises<G>(p, 16, 16, tally);
      if (HasFatalFailure()) return;
    }
    EXPECT_GT(tally.tiles, 0);
    EXPECT_GT(tally.cuts, 0);
    if constexpr (G == kHex) {
      for (int w = 0; w < rhombus_code::kWinnerCount; ++w)
        EXPECT_GT(tally.winners[w], 0) << "winner square " << w;
    }
    if constexpr (G == kSquare || G == kDiamond) {
      for (int c = 0; c < rhombus_code::kCornerCount; ++c)
        EXPECT_GT(tally.corners[c], 0) << "corner square " << c;
    }
    if constexpr (G == kTriangle) {
      for (int w = 0; w < rhombus_code::kTieCount; ++w) EXPECT_GT(tally.ties[w], 0) << "tie square " << w;
    }
    constexpr int straddles = static_cast<int>(std::size(L::kStraddles));
    constexpr int first_straddle = used_edge_codes<L>() - straddles;
    for (int e = 0; e < used_edge_codes<L>(); ++e) {
      EXPECT_GT(tally.edges[e], 0) << "edge code " << e;
      if (e < first_straddle) continue;
      EXPECT_LT(tally.far_side[e], tally.edges[e]) << "straddle code " << e << ": no pixel on the near side";
      if (far_side_reachable<L>(L::kStraddles[e - first_straddle])) {
        EXPECT_GT(tally.far_side[e], 0) << "straddle code " << e << ": no pixel on the far side";
      }
    }
  });
}

INSTANTIATE_TEST_SUITE_P(AllGeometries, TablePromises, testing::ValuesIn(kAllGeometries),
                         [](const testing::TestParamInfo<GridGeometry>& i) {
                           return geometry_name(i.param);
                         });

// ---- The Hex bands' reach ----------------------------------------------------

// The cell pass sums each band's pixels only within kHexBandReach of its
// rows, as a hexagon reaches 2/3 of a row above and below its node; along a
// slanted row the pixels past that reach are left to the next band. With
// the Vertex anchor on a pixel centre and cells of powers of two, that pixel
// lies on grid point (1, kInvSqrt3) once the origin is nudged by some ulps:
// the top vertex of hexagon (1, 0), where the query's tie rule keeps it in
// (1, 0) and its t rounds to 2/3 itself, the farthest a pixel of row 0 can
// lie. Turned by a quarter, pixel rows run across the lattice rows, and
// every band of these windows holds one row: the band of row 0 must sum
// the pixel though it lies right on the band's reach.
TEST(HexBandReach, APixelOnAHexagonsTopVertexIsSummedIntoItsHexagon) {
  constexpr std::int32_t kW = 24;
  constexpr std::int32_t kH = 20;
  struct VertexCase {
    double cell_w;
    double cell_h;
    std::int32_t rotation;
  };
  constexpr VertexCase kCases[] = {
      {32, 32, 90 * kDegree}, {8, 8, -90 * kDegree}, {16, 16, -90 * kDegree}, {32, 32, -90 * kDegree}};
  const auto nudge = [](double x, int n) {
    for (int k = 0; k < (n < 0 ? -n : n); ++k) x = std::nextafter(x, n < 0 ? -1e300 : 1e300);
    return x;
  };
  for (const VertexCase& c : kCases) {
    SCOPED_TRACE(testing::Message() << "cells " << c.cell_w << " x " << c.cell_h << ", rotation "
                                    << c.rotation / kDegree);
    RenderPlan p = plan_of(kHex, {"vertex", 1, c.cell_w * 100, c.cell_h * 100, c.rotation, 12.5, 10.5,
                                  GridAnchor::Vertex, false, 0});
    const double ox = p.origin_x;
    const double oy = p.origin_y;
    bool on_vertex = false;
    for (int i = -64; i <= 64 && !on_vertex; ++i) {
      for (int j = -64; j <= 64 && !on_vertex; ++j) {
        p.origin_x = nudge(ox, i);
        p.origin_y = nudge(oy, j);
        const GridPoint g = grid_coords(p, 12.5, 10.5);
        on_vertex = g.u == 1.0 && g.v == kInvSqrt3;
      }
    }
    ASSERT_TRUE(on_vertex);
    const GridPoint g = grid_coords(p, 12.5, 10.5);
    ASSERT_EQ(locate_cell(p, g.u, g.v), (CellAddress{1, 0, 0}));
    ASSERT_EQ(axis_coords(p.geometry, g.u, g.v).t, 2.0 / 3.0);

    test::TestWorld<PF_Pixel8> src(kW, kH);
    test::fill_random(src, 99);
    test::set_source(p, &src.world);
    test::set_clamp(p, 0, 0, kW, kH);
    CellTable table;
    BandJob job{};
    ASSERT_TRUE(plan_cell_window(p, kW, kH, table, job));
    ASSERT_EQ(job.job_count, p.rows) << "one row to a band";
    for (std::int32_t a = 0; a < job.job_count; ++a) sample_band<PF_Pixel8>(job, a);

    std::vector<test::AverageSum> sums(table.size());
    for (std::int32_t y = job.scan_y0; y < job.scan_y1; ++y) {
      for (std::int32_t x = job.scan_x0; x < job.scan_x1; ++x) {
        const GridPoint at = grid_coords(p, x + 0.5, y + 0.5);
        const std::int64_t k = entry_of(p, locate_cell(p, at.u, at.v));
        const Sample smp = source_sample<PF_Pixel8>(p, x, y);
        sums[static_cast<std::size_t>(k)].add(smp.a, smp.r, smp.g, smp.b);
      }
    }
    for (std::size_t k = 0; k < sums.size(); ++k) {
      ASSERT_TRUE(test::same_bits(table[k], sums[k].colour()))
          << "cell index " << k << ", " << sums[k].n << " samples";
    }
  }
}

}  // namespace
}  // namespace ostrel
