// ostrel_module_diff: renders the same fixed random cases through two module
// files and compares what comes back byte for byte.
//
//   ostrel_module_diff OLD.so NEW.so [--cases N] [--first K] [--aimed] [--tally]
//   ostrel_module_diff --record FILE MODULE.so [--cases N] [--first K] [--aimed] [--tally]
//   ostrel_module_diff --against FILE MODULE.so [--cases N] [--first K] [--aimed] [--tally]
//
// For a change that must not move a single output bit (a faster loop, a
// reshuffled pass): build the module before the change, then run this against
// the module after it. Every case goes through both modules the same way (same
// host thread count, same layer, same parameter values, same flow), each in a
// fresh Host and Effect, and the two outcomes must agree in every result code,
// every rectangle the host reports and every byte of the output world. Float
// outputs are compared as bytes too, so -0 against +0 or another NaN counts.
//
// The cases are case numbers K .. K + N - 1 of one fixed seed: a run with the
// same arguments draws the same cases, and `--first K --cases 1` reruns case K
// alone. The draws lean on what a faster path tends to get wrong: every
// geometry and sample mode, antialiasing on and off, no gap, thin gaps and gaps
// that cut most of a tile away, rotations of exactly 0, 90, 180, 270 and -90
// degrees as well as arbitrary ones, cells of 2 to ~150 pixels (a few larger),
// unequal cell scales, integer, half and arbitrary centres, all three depths
// with varied colour and alpha (transparent and partial alpha; in float values
// above 1 and below 0), layers from 1x1 to 400x300 and a few 1920x1080 frames
// for long rows, downsampling of 1/1, 1/2 and 1/3 per direction, smart renders
// of the whole frame and of regions, legacy renders, and 1 to 3 host threads.
//
// --aimed draws from a second fixed stream instead (its own seed, so the plain
// cases above never change), aimed at the code that fills the inside of tiles
// without locating every pixel and at cells of 2 to 8 pixels, turned by any
// angle, where a frame holds the most tiles: see draw_aimed_case.
//
// --record and --against split the comparison in two, for a change that moves
// the binary layout of the host's records: a module built before it cannot run
// in the host built after it, so the two never meet in one process. --record
// renders the cases through one module and writes a digest of each outcome to
// FILE; --against, built from the other tree, renders the same cases through
// its module and checks each outcome against FILE. See "Recording outcomes".
//
// Prints one summary line (and, for the first few differing cases, the case
// and the first difference); --tally also prints what the cases covered.
// Exit status: 0 when every case is identical (or the record is written), 1
// when some differ, 2 when the arguments, a module file or the record cannot
// be used.
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "refhost/effect.h"
#include "refhost/host.h"
#include "refhost/module.h"
#include "refhost/params.h"
#include "refhost/world.h"
#include "tests/support/render_cases.h"

namespace ostrel {
namespace {

using refhost::Depth;
using refhost::Effect;
using refhost::Host;
using refhost::Module;
using refhost::RenderResult;
using refhost::World;
using test::RegionKind;
using test::RenderCase;
using test::Rng;
using test::SourceStyle;

constexpr std::uint64_t kSeed = 0x6469666620637373ull;  // fixed: every run draws the same cases
constexpr std::uint64_t kDefaultCases = 2000;
constexpr int kReportedCases = 5;  // differing cases written out in full

// Layer sizes: up to this many pixels wide and high, and now and then a full
// HD frame so that long rows are covered.
constexpr A_long kLargestWidth = 400;
constexpr A_long kLargestHeight = 300;
constexpr A_long kFullHdWidth = 1920;
constexpr A_long kFullHdHeight = 1080;
constexpr double kFullHdShare = 0.012;

// Cell sizes mostly up to this many pixels.
constexpr double kCommonLargestCell = 150;
constexpr int kMaxThreads = 3;
constexpr double kDefaultScale = 100;  // percent: the cell as wide as its size

// --- The cases ------------------------------------------------------------------

PF_RationalScale pick_downsample(Rng& rng) {
  constexpr std::array<A_u_long, 3> kDenominators = {1, 2, 3};
  return {1, kDenominators[static_cast<std::size_t>(rng.between(0, 2))]};
}

A_long pick_side(Rng& rng, A_long largest) {
  const double u = rng.unit();
  if (u < 0.06) return 1;
  if (u < 0.16) return static_cast<A_long>(rng.between(2, 8));
  if (u < 0.40) return static_cast<A_long>(rng.between(9, 64));
  return static_cast<A_long>(rng.between(65, largest));
}

// A centre coordinate in downsampled layer pixels: on a whole pixel, on a
// half, anywhere in the layer, or outside it.
double pick_centre(Rng& rng, A_long size) {
  const double u = rng.unit();
  if (u < 0.30) return static_cast<double>(rng.between(0, size));
  if (u < 0.45) return static_cast<double>(rng.between(0, size - 1)) + 0.5;
  if (u < 0.85) return rng.uniform(0, size);
  return rng.uniform(-1.0 * size - 100, 2.0 * size + 100);
}

double pick_rotation(Rng& rng) {
  constexpr std::array<double, 5> kExact = {0, 90, 180, 270, -90};
  const double u = rng.unit();
  if (u < 0.45) return kExact[static_cast<std::size_t>(rng.between(0, kExact.size() - 1))];
  if (u < 0.55) return 45.0 * static_cast<double>(rng.between(-8, 8));
  if (u < 0.95) return rng.uniform(-360, 360);
  return rng.uniform(-5000, 5000);
}

double clamp_to(double v, const PF_FloatSliderDef& d) { return std::clamp<double>(v, d.valid_min, d.valid_max); }

double pick_cell(Rng& rng, const PF_FloatSliderDef& d) {
  const double lo = std::max<double>(d.valid_min, 1.0);
  const double hi = std::min<double>(d.valid_max, kCommonLargestCell);
  const double u = rng.unit();
  if (u < 0.08) return lo;
  if (u < 0.20) return static_cast<double>(rng.between(static_cast<std::int64_t>(std::ceil(lo)),
                                                       static_cast<std::int64_t>(hi)));
  if (u < 0.97) return rng.log_uniform(lo, hi);
  return clamp_to(rng.log_uniform(hi, 8 * hi), d);
}

double pick_scale(Rng& rng, const PF_FloatSliderDef& d) {
  const double u = rng.unit();
  if (u < 0.35) return clamp_to(kDefaultScale, d);
  if (u < 0.42) return d.valid_min;
  if (u < 0.47) return d.valid_max;
  return clamp_to(rng.log_uniform(25, 400), d);
}

// No gap, a thin one, one that cuts much of the tile away, or one wider than
// the tile itself.
double pick_gap(Rng& rng, const PF_FloatSliderDef& d, double cell) {
  const double u = rng.unit();
  if (u < 0.35) return d.valid_min;
  if (u < 0.60) return clamp_to(rng.uniform(0, 3), d);
  if (u < 0.85) return clamp_to(cell * rng.uniform(0.2, 0.9), d);
  if (u < 0.95) return clamp_to(cell * rng.uniform(0.9, 2.0), d);
  return clamp_to(rng.uniform(d.slider_min, d.slider_max), d);
}

RegionKind pick_region_kind(Rng& rng) {
  const double u = rng.unit();
  if (u < 0.60) return RegionKind::Inside;
  if (u < 0.85) return RegionKind::Across;
  if (u < 0.95) return RegionKind::Whole;
  return RegionKind::Outside;
}

// Case `number` of the stream that `seed` starts; `declared` holds the OLD
// module's declarations.
RenderCase draw_diff_case(std::uint64_t seed, std::uint64_t number, const refhost::ParamStore& declared) {
  Rng rng(seed ^ (number * 0xD1B54A32D192ED03ull));
  RenderCase c;
  c.number = number;
  constexpr std::array<Depth, 3> kDepths = {Depth::k8, Depth::k16, Depth::kFloat};
  c.depth = kDepths[static_cast<std::size_t>(rng.between(0, 2))];
  c.legacy = rng.chance(0.35);
  c.threads = static_cast<int>(rng.between(1, kMaxThreads));

  const bool full_hd = rng.chance(kFullHdShare);
  c.frame.width = full_hd ? kFullHdWidth : pick_side(rng, kLargestWidth);
  c.frame.height = full_hd ? kFullHdHeight : pick_side(rng, kLargestHeight);
  c.frame.downsample_x = full_hd && rng.chance(0.6) ? PF_RationalScale{1, 1} : pick_downsample(rng);
  c.frame.downsample_y = rng.chance(0.5) ? c.frame.downsample_x : pick_downsample(rng);
  c.layer = refhost::downsampled_size(c.frame.width, c.frame.height, c.frame.downsample_x, c.frame.downsample_y);

  // The whole frame, or sides drawn apart (inside, across an edge, whole or
  // outside). No empty regions: the legacy host refuses them, and a smart
  // render of one never reaches the module's pixel code.
  if (rng.chance(0.4)) {
    c.region = {0, 0, c.layer.width, c.layer.height};
  } else {
    test::draw_span(rng, pick_region_kind(rng), c.layer.width, c.region.left, c.region.right);
    test::draw_span(rng, pick_region_kind(rng), c.layer.height, c.region.top, c.region.bottom);
  }

  const double s = rng.unit();
  c.style = s < 0.50 ? SourceStyle::Mixed
            : s < 0.70 ? SourceStyle::Opaque
            : s < 0.85 ? SourceStyle::Blocks
            : s < 0.97 ? SourceStyle::Sparse
                       : SourceStyle::Transparent;
  c.source_seed = rng.next();

  c.geometry = test::draw_popup(rng, declared.get(kParamGeometry));
  c.anchor = test::draw_popup(rng, declared.get(kParamAnchor));
  c.sample = test::draw_popup(rng, declared.get(kParamSample));
  c.center_default = rng.chance(0.08);
  c.center_x = refhost::to_fixed(pick_centre(rng, c.layer.width));
  c.center_y = refhost::to_fixed(pick_centre(rng, c.layer.height));
  c.rotation = refhost::to_fixed(pick_rotation(rng));
  c.cell = pick_cell(rng, declared.get(kParamCellSize).u.fs_d);
  c.scale_u = pick_scale(rng, declared.get(kParamScaleU).u.fs_d);
  c.scale_v = rng.chance(0.3) ? c.scale_u : pick_scale(rng, declared.get(kParamScaleV).u.fs_d);
  c.gap = pick_gap(rng, declared.get(kParamGap).u.fs_d, c.cell);
  c.antialias = rng.chance(0.5);
  return c;
}

// --- Cases aimed at the interior of tiles and at small cells ----------------------
//
// A fast path that fills whole stretches of a row from one tile must stop
// exactly where the exact per-pixel computation would give another tile, a
// partial weight or the gap. These cases put edges where that decision is
// closest: through pixel centres, at rotations one step of the host's 16.16
// angle away from a quarter turn, at the ends of the scale and cell ranges,
// with gaps wider than half a cell, regions that start inside a tile and 1/3
// downsampling. A third of them take cells of 2 to 8 pixels instead, where
// stretches are a few pixels long, a tile's edges, corners and gap crowd
// together and the cell table is largest: any lattice, unturned, turned 37
// degrees or near it, or by any angle, with no gap, a one-pixel one or any up
// to two pixels, mostly at full resolution. Each case starts from the plain mix
// of its own seed and then overrides what its focus is about, so every other
// parameter (the lattice among them) keeps varying.

constexpr std::uint64_t kAimedSeed = 0x61696d6564206373ull;  // its own stream: the plain cases stay as they were

enum class Focus { AxisAligned, NearAxis, ScaleExtremes, CellExtremes, SmallCells };
constexpr std::array<Focus, 4> kEdgeFocuses = {Focus::AxisAligned, Focus::NearAxis, Focus::ScaleExtremes,
                                               Focus::CellExtremes};
constexpr double kSmallCellShare = 1.0 / 3;  // the rest share the edge focuses evenly

// A whole quarter turn, from -1 to 4 turns' worth of them, in 16.16 degrees.
PF_Fixed quarter_turn(Rng& rng) { return refhost::to_fixed(90.0 * static_cast<double>(rng.between(-4, 16))); }

// A centre coordinate on a pixel centre or on a pixel corner (whole or half
// layer pixel), in or near the layer.
double pixel_centre_or_corner(Rng& rng, A_long size) {
  return static_cast<double>(rng.between(-2, size + 2)) + (rng.chance(0.5) ? 0.5 : 0.0);
}

RenderCase draw_aimed_case(std::uint64_t number, const refhost::ParamStore& declared) {
  RenderCase c = draw_diff_case(kAimedSeed, number, declared);
  Rng rng(kAimedSeed ^ ~(number * 0x9E3779B97F4A7C15ull));
  const Focus focus = rng.chance(kSmallCellShare)
                          ? Focus::SmallCells
                          : kEdgeFocuses[static_cast<std::size_t>(rng.between(0, kEdgeFocuses.size() - 1))];

  // Layers large enough for long stretches inside one tile, often at 1/3.
  // Small cells mostly at full resolution: at 1/3, a 2-pixel cell is under a
  // layer pixel.
  if (c.frame.width != kFullHdWidth) {
    c.frame.width = static_cast<A_long>(rng.between(24, kLargestWidth));
    c.frame.height = static_cast<A_long>(rng.between(24, kLargestHeight));
  }
  constexpr PF_RationalScale kThird{1, 3};
  constexpr PF_RationalScale kFull{1, 1};
  if (focus == Focus::SmallCells && rng.chance(0.6)) {
    c.frame.downsample_x = kFull;
    c.frame.downsample_y = kFull;
  } else if (rng.chance(0.35)) {
    c.frame.downsample_x = kThird;
    c.frame.downsample_y = rng.chance(0.6) ? kThird : pick_downsample(rng);
  }
  c.layer = refhost::downsampled_size(c.frame.width, c.frame.height, c.frame.downsample_x, c.frame.downsample_y);

  // The whole frame, or a region whose sides start inside the layer (and so,
  // with cells of more than a pixel, mostly inside a tile).
  const auto inside_start = [&](A_long size, A_long& lo, A_long& hi) {
    lo = size > 1 ? static_cast<A_long>(rng.between(1, size - 1)) : 0;
    hi = static_cast<A_long>(rng.between(lo + 1, size));
  };
  if (rng.chance(0.4)) {
    c.region = {0, 0, c.layer.width, c.layer.height};
  } else {
    inside_start(c.layer.width, c.region.left, c.region.right);
    inside_start(c.layer.height, c.region.top, c.region.bottom);
  }

  const PF_FloatSliderDef& cell = declared.get(kParamCellSize).u.fs_d;
  const PF_FloatSliderDef& scale_u = declared.get(kParamScaleU).u.fs_d;
  const PF_FloatSliderDef& scale_v = declared.get(kParamScaleV).u.fs_d;
  const auto whole_cell = [&] {
    return clamp_to(static_cast<double>(rng.between(static_cast<std::int64_t>(std::ceil(cell.valid_min)), 64)), cell);
  };
  const PF_FloatSliderDef& gap = declared.get(kParamGap).u.fs_d;
  c.center_default = false;
  switch (focus) {
    case Focus::NearAxis:
    case Focus::AxisAligned: {
      // Whole cells at 100 % (or doubled, or halved) from a centre on a pixel
      // centre or corner: with either anchor, tile edges run exactly through
      // pixel centres or exactly between pixels.
      c.cell = whole_cell();
      const double scales[] = {kDefaultScale, kDefaultScale, 2 * kDefaultScale, kDefaultScale / 2};
      c.scale_u = clamp_to(scales[rng.between(0, 3)], scale_u);
      c.scale_v = rng.chance(0.5) ? c.scale_u : clamp_to(scales[rng.between(0, 3)], scale_v);
      c.center_x = refhost::to_fixed(pixel_centre_or_corner(rng, c.layer.width));
      c.center_y = refhost::to_fixed(pixel_centre_or_corner(rng, c.layer.height));
      c.rotation = quarter_turn(rng);
      break;
    }
    case Focus::ScaleExtremes: {
      const bool wide_u = rng.chance(0.5);
      c.scale_u = wide_u ? scale_u.valid_max : scale_u.valid_min;
      c.scale_v = wide_u ? scale_v.valid_min : scale_v.valid_max;
      break;
    }
    case Focus::CellExtremes:
      c.cell = rng.chance(0.5) ? cell.valid_min : cell.valid_max;
      break;
    case Focus::SmallCells: {
      // Whole sizes mostly, a fraction now and then; at 100 % or stretched
      // up to twice either way, so tiles stay 1 to 16 pixels across.
      c.cell = clamp_to(rng.chance(0.75) ? static_cast<double>(rng.between(2, 8)) : rng.uniform(2, 8), cell);
      const auto stretch = [&] { return rng.log_uniform(kDefaultScale / 2, 2 * kDefaultScale); };
      if (rng.chance(0.75)) {
        c.scale_u = clamp_to(kDefaultScale, scale_u);
        c.scale_v = clamp_to(kDefaultScale, scale_v);
      } else {
        c.scale_u = clamp_to(stretch(), scale_u);
        c.scale_v = rng.chance(0.5) ? c.scale_u : clamp_to(stretch(), scale_v);
      }
      // Unturned, turned 37 degrees (as the benchmarks' hard settings) or
      // within a degree of it, or by any angle of a full turn.
      const double turn = rng.unit();
      const double degrees = turn < 0.3    ? 0.0
                             : turn < 0.45 ? 37.0
                             : turn < 0.55 ? 37.0 + rng.uniform(-1, 1)
                                           : rng.uniform(0, 360);
      c.rotation = refhost::to_fixed(degrees);
      const double g = rng.unit();
      c.gap = clamp_to(g < 0.4 ? 0.0 : g < 0.7 ? 1.0 : rng.uniform(0, 2), gap);
      break;
    }
  }
  if (focus == Focus::NearAxis) {
    // The host's angle holds steps of 1/65536 degree, the nearest a rotation
    // can come to a quarter turn without being one: one to three steps either
    // way (the closest 1e-6 degree that the angle can express is 0).
    const auto steps = static_cast<PF_Fixed>(rng.between(1, 3));
    c.rotation += rng.chance(0.5) ? steps : -steps;
  }
  // Gaps wider than half a cell in a fifth of the edge cases (the plain mix
  // draws some as well); small cells keep their thin ones.
  if (focus != Focus::SmallCells && rng.chance(0.2)) c.gap = clamp_to(c.cell * rng.uniform(0.5, 1.2), gap);
  return c;
}

// --- One module's outcome -----------------------------------------------------

struct Outcome {
  std::string error;  // what the host threw, if it could not go on
  PF_Err setup = PF_Err_NONE;
  RenderResult render;
};

Outcome run_case(const Module& module, const RenderCase& c, const World& layer) {
  Outcome o;
  try {
    Host host(c.threads);
    Effect effect(module, host);
    o.setup = effect.params_setup();
    if (o.setup != PF_Err_NONE) return o;
    test::apply(c, effect.params());
    o.render = c.legacy ? effect.legacy_render(layer, c.frame, c.region)
                        : effect.smart_render(layer, c.frame, c.region);
  } catch (const std::exception& e) {
    o.error = e.what();
  }
  return o;
}

// --- Comparing two outcomes ---------------------------------------------------

std::string bytes_text(const std::byte* p, std::size_t n) {
  std::string s;
  char hex[4];
  for (std::size_t i = 0; i < n; ++i) {
    std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned>(p[i]));
    s += hex;
  }
  return s;
}

template <typename Pixel>
std::string channels_text(const std::byte* p) {
  Pixel px;
  std::memcpy(&px, p, sizeof px);
  char t[160];
  std::snprintf(t, sizeof t, "a %.9g r %.9g g %.9g b %.9g", static_cast<double>(px.alpha),
                static_cast<double>(px.red), static_cast<double>(px.green), static_cast<double>(px.blue));
  return t;
}

std::string pixel_text(Depth depth, const std::byte* p) {
  const std::size_t n = refhost::pixel_bytes(depth);
  const std::string values = depth == Depth::k8    ? channels_text<PF_Pixel8>(p)
                             : depth == Depth::k16 ? channels_text<PF_Pixel16>(p)
                                                   : channels_text<PF_PixelFloat>(p);
  return bytes_text(p, n) + " (" + values + ")";
}

// The first pixel that differs between two worlds of one size and depth, in
// row order, with the count of differing pixels; empty when all are equal.
// `origin` is the output's top-left corner in layer pixels.
std::string pixel_difference(const World& a, const World& b, A_long origin_x, A_long origin_y) {
  const std::size_t px = refhost::pixel_bytes(a.depth());
  const std::size_t row = static_cast<std::size_t>(a.width()) * px;
  std::string first;
  std::uint64_t differing = 0;
  for (A_long y = 0; y < a.height(); ++y) {
    const std::byte* ra = a.row<std::byte>(y);
    const std::byte* rb = b.row<std::byte>(y);
    if (std::memcmp(ra, rb, row) == 0) continue;
    for (A_long x = 0; x < a.width(); ++x) {
      const std::size_t at = static_cast<std::size_t>(x) * px;
      if (std::memcmp(ra + at, rb + at, px) == 0) continue;
      if (differing++ == 0) {
        first = "(" + std::to_string(x) + ", " + std::to_string(y) + ") of the output, layer pixel (" +
                std::to_string(origin_x + x) + ", " + std::to_string(origin_y + y) + "): old " +
                pixel_text(a.depth(), ra + at) + ", new " + pixel_text(b.depth(), rb + at);
      }
    }
  }
  if (differing == 0) return {};
  return std::to_string(differing) + " of " + std::to_string(static_cast<std::uint64_t>(a.width()) *
                                                                static_cast<std::uint64_t>(a.height())) +
         " pixels differ, the first at " + first;
}

std::string rect_text(const PF_LRect& r) { return test::rect_text(r); }
bool same(const PF_LRect& a, const PF_LRect& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// What differs between the two outcomes, the first thing found; empty when
// they agree in every code, rectangle and byte.
std::string difference(const Outcome& a, const Outcome& b) {
  const auto codes = [](const char* what, long x, long y) {
    return x == y ? std::string() : std::string(what) + ": old " + std::to_string(x) + ", new " + std::to_string(y);
  };
  if (a.error != b.error) return "host error: old \"" + a.error + "\", new \"" + b.error + "\"";
  if (auto d = codes("parameter set-up", a.setup, b.setup); !d.empty()) return d;
  const RenderResult& ra = a.render;
  const RenderResult& rb = b.render;
  if (auto d = codes("pre-render result", ra.pre_render_result, rb.pre_render_result); !d.empty()) return d;
  if (auto d = codes("render result", ra.result, rb.result); !d.empty()) return d;
  if (ra.failure != rb.failure) return "host failure: old \"" + ra.failure + "\", new \"" + rb.failure + "\"";
  const std::pair<const char*, std::pair<PF_LRect, PF_LRect>> rects[] = {
      {"result rectangle", {ra.result_rect, rb.result_rect}},
      {"largest result rectangle", {ra.max_result_rect, rb.max_result_rect}},
      {"granted input", {ra.granted, rb.granted}},
  };
  for (const auto& [what, r] : rects) {
    if (!same(r.first, r.second)) {
      return std::string(what) + ": old " + rect_text(r.first) + ", new " + rect_text(r.second);
    }
  }
  if (auto d = codes("open parameter checkouts", ra.open_param_checkouts, rb.open_param_checkouts); !d.empty()) {
    return d;
  }
  if (auto d = codes("open layer checkouts", ra.open_layer_checkouts, rb.open_layer_checkouts); !d.empty()) return d;
  if (ra.output.valid() != rb.output.valid()) {
    return std::string("output world: old ") + (ra.output.valid() ? "present" : "none") + ", new " +
           (rb.output.valid() ? "present" : "none");
  }
  if (!ra.output.valid()) return {};
  if (ra.output.width() != rb.output.width() || ra.output.height() != rb.output.height() ||
      ra.output.depth() != rb.output.depth()) {
    return "output world: old " + std::to_string(ra.output.width()) + "x" + std::to_string(ra.output.height()) +
           " at " + std::to_string(static_cast<int>(ra.output.depth())) + " bits, new " +
           std::to_string(rb.output.width()) + "x" + std::to_string(rb.output.height()) + " at " +
           std::to_string(static_cast<int>(rb.output.depth())) + " bits";
  }
  return pixel_difference(ra.output, rb.output, ra.result_rect.left, ra.result_rect.top);
}

// --- Recording outcomes ---------------------------------------------------------------
//
// A record holds, per case, a digest of everything difference() compares: the
// host's error, the set-up code, every result code, message and rectangle of
// the render, the open checkouts, and the output world's size, rowbytes, depth
// and the bytes of its pixels (the rows' padding, if any, is not output). Each
// number goes in as eight bytes, least significant first, whatever its type's
// width in this tree, and each text as its length and then its bytes, so the
// old and the new tree's tools digest one outcome alike even where the change
// between them gives the host's integers another width.

// 128-bit FNV-1a: each byte is xored into the low end of the state, which is
// then multiplied by the prime 2^88 + 0x13B modulo 2^128. The state is kept as
// two 64-bit halves, and the product is worked out from them: the low half
// times 0x13B, whose upper 64 bits carry into the high half, plus the low half
// moved up by 88 bits, which lands in the high half alone. A one-byte change
// always changes the digest (each step is a bijection of the state), and two
// different outcomes sharing a digest by chance is out of reach at 128 bits.
class Digest {
 public:
  constexpr void bytes(const std::byte* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
      lo_ ^= std::to_integer<std::uint64_t>(p[i]);
      multiply();
    }
  }
  constexpr void number(std::int64_t v) {
    const auto u = static_cast<std::uint64_t>(v);
    std::array<std::byte, 8> b{};
    for (std::size_t k = 0; k < b.size(); ++k) b[k] = static_cast<std::byte>((u >> (8 * k)) & 0xFF);
    bytes(b.data(), b.size());
  }
  constexpr void text(std::string_view s) {
    number(static_cast<std::int64_t>(s.size()));
    for (const char ch : s) {
      const auto b = static_cast<std::byte>(static_cast<unsigned char>(ch));
      bytes(&b, 1);
    }
  }
  constexpr std::uint64_t high() const { return hi_; }
  constexpr std::uint64_t low() const { return lo_; }
  std::string hex() const {
    char t[33];
    std::snprintf(t, sizeof t, "%016llx%016llx", static_cast<unsigned long long>(hi_),
                  static_cast<unsigned long long>(lo_));
    return t;
  }

 private:
  constexpr void multiply() {
    constexpr std::uint64_t kPrimeLow = 0x13B;
    const std::uint64_t carry = ((lo_ >> 32) * kPrimeLow + (((lo_ & 0xFFFFFFFFull) * kPrimeLow) >> 32)) >> 32;
    hi_ = hi_ * kPrimeLow + carry + (lo_ << 24);
    lo_ *= kPrimeLow;
  }
  std::uint64_t hi_ = 0x6c62272e07bb0142ull;  // the 128-bit FNV offset basis
  std::uint64_t lo_ = 0x62b821756295c58dull;
};

// The published 128-bit FNV-1a values of "a" and "foobar".
constexpr Digest digest_of(std::string_view s) {
  Digest d;
  for (const char ch : s) {
    const auto b = static_cast<std::byte>(static_cast<unsigned char>(ch));
    d.bytes(&b, 1);
  }
  return d;
}
static_assert(digest_of("a").high() == 0xd228cb696f1a8cafull && digest_of("a").low() == 0x78912b704e4a8964ull);
static_assert(digest_of("foobar").high() == 0x343e1662793c64bfull &&
              digest_of("foobar").low() == 0x6f0d3597ba446f18ull);

// One case's entry in a record: the digest, and the codes, rectangles and
// output size in words, which say what changed when a digest does not match.
struct Entry {
  std::string digest;
  std::string summary;
};

Entry entry(const Outcome& o) {
  Digest d;
  const RenderResult& r = o.render;
  d.text(o.error);
  d.number(o.setup);
  d.number(r.pre_render_result);
  d.number(r.result);
  d.text(r.failure);
  for (const PF_LRect& rect : {r.result_rect, r.max_result_rect, r.granted}) {
    for (const A_long side : {rect.left, rect.top, rect.right, rect.bottom}) d.number(side);
  }
  d.number(r.open_param_checkouts);
  d.number(r.open_layer_checkouts);
  d.number(r.output.valid() ? 1 : 0);
  std::string output = "none";
  if (r.output.valid()) {
    const World& w = r.output;
    d.number(w.width());
    d.number(w.height());
    d.number(w.rowbytes());
    d.number(static_cast<int>(w.depth()));
    const std::size_t row = static_cast<std::size_t>(w.width()) * refhost::pixel_bytes(w.depth());
    for (A_long y = 0; y < w.height(); ++y) d.bytes(w.row<std::byte>(y), row);
    output = std::to_string(w.width()) + "x" + std::to_string(w.height()) + " at " +
             std::to_string(static_cast<int>(w.depth())) + " bits, rowbytes " + std::to_string(w.rowbytes());
  }
  std::string summary = "set-up " + std::to_string(o.setup) + ", pre-render " +
                        std::to_string(r.pre_render_result) + ", render " + std::to_string(r.result) + ", result " +
                        rect_text(r.result_rect) + ", largest " + rect_text(r.max_result_rect) + ", granted " +
                        rect_text(r.granted) + ", open checkouts " + std::to_string(r.open_param_checkouts) + "/" +
                        std::to_string(r.open_layer_checkouts) + ", output " + output;
  if (!o.error.empty()) summary += ", host error";
  if (!r.failure.empty()) summary += ", render not completed";
  return {d.hex(), summary};
}

// The first line of a record: the cases it holds. A check with other
// arguments draws other cases, so it is refused.
std::string record_header(std::uint64_t seed, bool aimed, std::uint64_t first, std::uint64_t cases) {
  char t[200];
  std::snprintf(t, sizeof t, "ostrel_module_diff record 1, fnv1a-128, seed 0x%llx, %s cases, first %llu, count %llu",
                static_cast<unsigned long long>(seed), aimed ? "aimed" : "plain",
                static_cast<unsigned long long>(first), static_cast<unsigned long long>(cases));
  return t;
}
constexpr std::string_view kRecordEnd = "end of record";  // a record cut short has no last line

// Reads the entries of cases first .. first + cases - 1 from a record made
// with `header`; the problem in words when the file cannot be used.
std::string read_record(const std::filesystem::path& path, const std::string& header, std::uint64_t first,
                        std::uint64_t cases, std::vector<Entry>& entries) {
  std::ifstream in(path);
  if (!in) return "cannot read the record " + path.string();
  std::string line;
  if (!std::getline(in, line)) return "the record " + path.string() + " is empty";
  if (line != header) {
    return "the record " + path.string() + " holds other cases:\n  record: " + line + "\n  asked:  " + header;
  }
  for (std::uint64_t n = first; n < first + cases; ++n) {
    const std::string where = "the record " + path.string() + ", case " + std::to_string(n);
    if (!std::getline(in, line)) return where + ": the record ends before it (was the recording cut short?)";
    const std::size_t number_end = line.find(' ');
    const std::size_t digest_end = number_end == std::string::npos ? number_end : line.find(' ', number_end + 1);
    if (digest_end == std::string::npos || line.compare(0, number_end, std::to_string(n)) != 0 ||
        digest_end - number_end - 1 != 32) {
      return where + ": expected \"" + std::to_string(n) + " DIGEST SUMMARY\", found \"" + line + "\"";
    }
    entries.push_back({line.substr(number_end + 1, 32), line.substr(digest_end + 1)});
  }
  if (!std::getline(in, line) || line != kRecordEnd) {
    return "the record " + path.string() + " does not end after its last case";
  }
  return {};
}

// --- What the cases covered (--tally) --------------------------------------------

class Tally {
 public:
  void add(const RenderCase& c, const refhost::ParamStore& p, const Outcome& o) {
    const auto& ds = c.frame;
    count("geometry " + test::choice_name(p, kParamGeometry, c.geometry));
    count("sample " + test::choice_name(p, kParamSample, c.sample));
    count("anchor " + test::choice_name(p, kParamAnchor, c.anchor));
    count(c.depth == Depth::k8 ? "depth 8-bit" : c.depth == Depth::k16 ? "depth 16-bit" : "depth float");
    count(c.antialias ? "antialias on" : "antialias off");
    count("threads " + std::to_string(c.threads));
    const bool whole = c.region.left == 0 && c.region.top == 0 && c.region.right == c.layer.width &&
                       c.region.bottom == c.layer.height;
    count(std::string(c.legacy ? "legacy" : "smart") +
          (whole                                    ? " whole frame"
           : c.region.left > 0 && c.region.top > 0 && c.region.right <= c.layer.width &&
                   c.region.bottom <= c.layer.height ? " region starting inside"
                                                     : " region"));
    count("downsample " + std::to_string(ds.downsample_x.num) + "/" + std::to_string(ds.downsample_x.den) + " x " +
          std::to_string(ds.downsample_y.num) + "/" + std::to_string(ds.downsample_y.den));
    const double degrees = c.rotation / 65536.0;
    constexpr PF_Fixed kQuarter = 90 * 65536;
    const PF_Fixed off_quarter = std::abs(c.rotation - static_cast<PF_Fixed>(std::lround(degrees / 90)) * kQuarter);
    if (degrees == 0 || degrees == 90 || degrees == 180 || degrees == 270 || degrees == -90) {
      count("rotation exactly " + std::to_string(static_cast<int>(degrees)));
    } else if (off_quarter == 0) {
      count("rotation other quarter turn");
    } else if (off_quarter <= 3) {
      count("rotation 1..3 steps of 1/65536 degree off a quarter turn");
    } else {
      count("rotation other");
    }
    const PF_FloatSliderDef& cell = p.get(kParamCellSize).u.fs_d;
    if (c.cell >= 2 && c.cell <= 8) count("cell 2..8");
    count(c.cell == cell.valid_min   ? "cell smallest"
          : c.cell == cell.valid_max ? "cell largest"
          : c.cell < 4               ? "cell < 4"
          : c.cell < 20              ? "cell 4..20"
          : c.cell <= 150            ? "cell 20..150"
                                     : "cell > 150");
    count(c.gap == 0               ? "gap 0"
          : c.gap < c.cell * 0.2   ? "gap thin"
          : c.gap <= c.cell * 0.5 ? "gap 0.2..0.5 cell"
                                   : "gap > 0.5 cell");
    const PF_FloatSliderDef& su = p.get(kParamScaleU).u.fs_d;
    const PF_FloatSliderDef& sv = p.get(kParamScaleV).u.fs_d;
    if ((c.scale_u == su.valid_min && c.scale_v == sv.valid_max) ||
        (c.scale_u == su.valid_max && c.scale_v == sv.valid_min)) {
      count("scale smallest against largest");
    }
    count(c.scale_u == kDefaultScale && c.scale_v == kDefaultScale ? "scale both 100 %" : "scale not 100 %");
    count(c.scale_u != c.scale_v ? "scale u != v" : "scale u == v");
    const auto whole_px = [](PF_Fixed v) { return v % 65536 == 0; };
    const auto half_px = [](PF_Fixed v) { return v % 32768 == 0; };
    count(c.center_default                               ? "centre default"
          : whole_px(c.center_x) && whole_px(c.center_y) ? "centre on whole pixels"
          : half_px(c.center_x) && half_px(c.center_y)   ? "centre on whole and half pixels"
                                                         : "centre fractional");
    count(c.frame.width == kFullHdWidth && c.frame.height == kFullHdHeight ? "layer full HD"
          : c.layer.width == 1 && c.layer.height == 1                      ? "layer 1x1"
          : c.layer.width * c.layer.height < 1000                          ? "layer < 1000 px"
                                                                           : "layer >= 1000 px");
    count(std::string("source ") + test::to_string(c.style));
    count(!o.error.empty() ? "host error" : o.render.ok() ? "rendered" : "render not completed");
  }
  void print() const {
    for (const auto& [what, n] : counts_) {
      std::printf("  %s: %llu\n", what.c_str(), static_cast<unsigned long long>(n));
    }
  }

 private:
  void count(const std::string& what) { ++counts_[what]; }
  std::map<std::string, std::uint64_t> counts_;
};

// --- The command line ---------------------------------------------------------------

std::optional<std::uint64_t> whole_number(const char* text) {
  if (text == nullptr || *text < '0' || *text > '9') return std::nullopt;
  char* end = nullptr;
  const unsigned long long n = std::strtoull(text, &end, 10);
  if (*end != '\0') return std::nullopt;
  return n;
}

int usage(const char* problem) {
  std::fprintf(stderr,
               "ostrel_module_diff: %s\n"
               "usage: ostrel_module_diff OLD.so NEW.so [--cases N] [--first K] [--aimed] [--tally]\n"
               "       ostrel_module_diff --record FILE MODULE.so [--cases N] [--first K] [--aimed] [--tally]\n"
               "       ostrel_module_diff --against FILE MODULE.so [--cases N] [--first K] [--aimed] [--tally]\n"
               "  renders cases K .. K + N - 1 (default N %llu, K 0) of a fixed seed through both module files\n"
               "  and compares results and output bytes; exit 0 only when all are identical\n"
               "  --record: writes a digest of each case's outcome through MODULE to FILE\n"
               "  --against: checks each case's outcome through MODULE against the digests in FILE,\n"
               "             which must have been recorded with the same --cases, --first and --aimed\n"
               "  --aimed: a second seed's cases, aimed at edges on pixel centres, range ends, small cells\n",
               problem, static_cast<unsigned long long>(kDefaultCases));
  return 2;
}

enum class Mode { Compare, Record, Against };

int run(int argc, char** argv) {
  Mode mode = Mode::Compare;
  std::filesystem::path record_path;
  std::vector<std::filesystem::path> module_paths;
  std::uint64_t cases = kDefaultCases;
  std::uint64_t first = 0;
  bool tally = false;
  bool aimed = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--cases" || arg == "--first") {
      const std::optional<std::uint64_t> n = i + 1 < argc ? whole_number(argv[i + 1]) : std::nullopt;
      if (!n) return usage((std::string(arg) + " takes a whole number").c_str());
      (arg == "--cases" ? cases : first) = *n;
      ++i;
    } else if (arg == "--record" || arg == "--against") {
      if (mode != Mode::Compare) return usage("--record and --against go alone, once");
      if (i + 1 >= argc) return usage((std::string(arg) + " takes a file").c_str());
      mode = arg == "--record" ? Mode::Record : Mode::Against;
      record_path = argv[++i];
    } else if (arg == "--tally") {
      tally = true;
    } else if (arg == "--aimed") {
      aimed = true;
    } else if (arg.starts_with("-")) {
      return usage(("unknown option " + std::string(arg)).c_str());
    } else {
      module_paths.emplace_back(arg);
    }
  }
  const std::size_t wanted = mode == Mode::Compare ? 2 : 1;
  if (module_paths.size() != wanted) {
    return usage(mode == Mode::Compare ? "needs two module files" : "--record and --against take one module file");
  }
  if (first + cases < first) return usage("--first and --cases run past the last case number");

  const std::uint64_t seed = aimed ? kAimedSeed : kSeed;
  const std::string header = record_header(seed, aimed, first, cases);
  std::vector<Entry> recorded;
  if (mode == Mode::Against) {
    if (const std::string problem = read_record(record_path, header, first, cases, recorded); !problem.empty()) {
      std::fprintf(stderr, "ostrel_module_diff: %s\n", problem.c_str());
      return 2;
    }
  }

  // Absolute paths: the platform then loads each file as given, never one
  // found on its library search path. Two copies of one build at two paths
  // load as two separate modules.
  std::vector<Module> modules;
  modules.reserve(module_paths.size());
  try {
    for (const auto& path : module_paths) modules.emplace_back(std::filesystem::absolute(path));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ostrel_module_diff: %s\n", e.what());
    return 2;
  }

  // The cases draw their values within the OLD module's declared ranges (the
  // one module's, when recording or checking a record: a change that keeps
  // the output also keeps the declarations, so both sides draw alike).
  Host declaring_host;
  Effect declaring(modules.front(), declaring_host);
  if (const PF_Err e = declaring.params_setup(); e != PF_Err_NONE) {
    std::fprintf(stderr, "ostrel_module_diff: the %smodule's parameter set-up answered %d\n",
                 mode == Mode::Compare ? "old " : "", e);
    return 2;
  }
  const refhost::ParamStore& declared = declaring.params();

  std::FILE* record = nullptr;
  if (mode == Mode::Record) {
    record = std::fopen(record_path.c_str(), "w");
    if (record == nullptr) {
      std::fprintf(stderr, "ostrel_module_diff: cannot write the record %s\n", record_path.c_str());
      return 2;
    }
    std::fprintf(record, "%s\n", header.c_str());
  }

  const auto start = std::chrono::steady_clock::now();
  std::uint64_t identical = 0;
  std::uint64_t differing = 0;
  Tally covered;
  for (std::uint64_t n = first; n < first + cases; ++n) {
    const RenderCase c = aimed ? draw_aimed_case(n, declared) : draw_diff_case(kSeed, n, declared);
    const World layer = test::downsampled_layer(c);
    const Outcome a = run_case(modules.front(), c, layer);
    if (tally) covered.add(c, declared, a);
    std::string d;
    switch (mode) {
      case Mode::Compare:
        d = difference(a, run_case(modules.back(), c, layer));
        break;
      case Mode::Record: {
        const Entry e = entry(a);
        // Flushed per case: the file shows how far a long recording has come.
        std::fprintf(record, "%llu %s %s\n", static_cast<unsigned long long>(n), e.digest.c_str(), e.summary.c_str());
        std::fflush(record);
        continue;
      }
      case Mode::Against: {
        const Entry now = entry(a);
        const Entry& then = recorded[n - first];
        if (now.digest != then.digest) {
          d = "recorded: " + then.summary + "\n  now:      " + now.summary +
              (now.summary == then.summary ? "\n  (so the output bytes or a message differ)" : "");
        }
        break;
      }
    }
    if (d.empty()) {
      ++identical;
      continue;
    }
    if (differing++ < kReportedCases) {
      std::printf("DIFFERS %s\n  %s\n", test::describe(c, declared).c_str(), d.c_str());
      std::fflush(stdout);
    }
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (tally) covered.print();
  if (mode == Mode::Record) {
    std::fprintf(record, "%s\n", std::string(kRecordEnd).c_str());
    if (std::ferror(record) != 0 || std::fclose(record) != 0) {
      std::fprintf(stderr, "ostrel_module_diff: writing the record %s failed\n", record_path.c_str());
      return 2;
    }
    std::printf("module record: %llu %scases (from case %llu of seed 0x%llx) written to %s, %.1f s\n",
                static_cast<unsigned long long>(cases), aimed ? "aimed " : "", static_cast<unsigned long long>(first),
                static_cast<unsigned long long>(seed), record_path.c_str(), seconds);
    return 0;
  }
  std::printf("module diff: %llu %scases (from case %llu of seed 0x%llx), %llu identical, %llu differing, %.1f s\n",
              static_cast<unsigned long long>(cases), aimed ? "aimed " : "", static_cast<unsigned long long>(first),
              static_cast<unsigned long long>(seed), static_cast<unsigned long long>(identical),
              static_cast<unsigned long long>(differing), seconds);
  return differing == 0 ? 0 : 1;
}

}  // namespace
}  // namespace ostrel

int main(int argc, char** argv) { return ostrel::run(argc, argv); }
