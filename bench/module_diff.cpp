// ostrel_module_diff: renders the same fixed random cases through two module
// files and compares what comes back byte for byte.
//
//   ostrel_module_diff OLD.so NEW.so [--cases N] [--first K] [--aimed] [--tally]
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
// without locating every pixel: see draw_aimed_case.
//
// Prints one summary line (and, for the first few differing cases, the case
// and the first difference); --tally also prints what the cases covered.
// Exit status: 0 when every case is identical, 1 when some differ, 2 when the
// arguments or a module file cannot be used.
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
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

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

// --- Cases aimed at the interior of tiles ------------------------------------------
//
// A fast path that fills whole stretches of a row from one tile must stop
// exactly where the exact per-pixel computation would give another tile, a
// partial weight or the gap. These cases put edges where that decision is
// closest: through pixel centres, at rotations one step of the host's 16.16
// angle away from a quarter turn, at the ends of the scale and cell ranges,
// with gaps wider than half a cell, regions that start inside a tile and 1/3
// downsampling. Each case starts from the plain mix of its own seed and then
// overrides what its focus is about, so every other parameter keeps varying.

constexpr std::uint64_t kAimedSeed = 0x61696d6564206373ull;  // its own stream: the plain cases stay as they were

enum class Focus { AxisAligned, NearAxis, ScaleExtremes, CellExtremes };
constexpr std::array<Focus, 4> kFocuses = {Focus::AxisAligned, Focus::NearAxis, Focus::ScaleExtremes,
                                           Focus::CellExtremes};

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

  // Layers large enough for long stretches inside one tile, often at 1/3.
  if (c.frame.width != kFullHdWidth) {
    c.frame.width = static_cast<A_long>(rng.between(24, kLargestWidth));
    c.frame.height = static_cast<A_long>(rng.between(24, kLargestHeight));
  }
  constexpr PF_RationalScale kThird{1, 3};
  if (rng.chance(0.35)) {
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
  c.center_default = false;
  const Focus focus = kFocuses[static_cast<std::size_t>(rng.between(0, kFocuses.size() - 1))];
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
  }
  if (focus == Focus::NearAxis) {
    // The host's angle holds steps of 1/65536 degree, the nearest a rotation
    // can come to a quarter turn without being one: one to three steps either
    // way (the closest 1e-6 degree that the angle can express is 0).
    const auto steps = static_cast<PF_Fixed>(rng.between(1, 3));
    c.rotation += rng.chance(0.5) ? steps : -steps;
  }
  // Gaps wider than half a cell in a fifth of the cases (the plain mix draws
  // some as well).
  if (rng.chance(0.2)) c.gap = clamp_to(c.cell * rng.uniform(0.5, 1.2), declared.get(kParamGap).u.fs_d);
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
               "  renders cases K .. K + N - 1 (default N %llu, K 0) of a fixed seed through both module files\n"
               "  and compares results and output bytes; exit 0 only when all are identical\n"
               "  --aimed: the cases of a second seed aimed at edges through pixel centres and range ends\n",
               problem, static_cast<unsigned long long>(kDefaultCases));
  return 2;
}

int run(int argc, char** argv) {
  std::optional<std::filesystem::path> old_path;
  std::optional<std::filesystem::path> new_path;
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
    } else if (arg == "--tally") {
      tally = true;
    } else if (arg == "--aimed") {
      aimed = true;
    } else if (arg.starts_with("-")) {
      return usage(("unknown option " + std::string(arg)).c_str());
    } else if (!old_path) {
      old_path = arg;
    } else if (!new_path) {
      new_path = arg;
    } else {
      return usage("more than two module files");
    }
  }
  if (!new_path) return usage("needs two module files");

  // Absolute paths: the platform then loads each file as given, never one
  // found on its library search path. Two copies of one build at two paths
  // load as two separate modules.
  std::optional<Module> old_module;
  std::optional<Module> new_module;
  try {
    old_module.emplace(std::filesystem::absolute(*old_path));
    new_module.emplace(std::filesystem::absolute(*new_path));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ostrel_module_diff: %s\n", e.what());
    return 2;
  }

  // The cases draw their values within the OLD module's declared ranges.
  Host declaring_host;
  Effect declaring(*old_module, declaring_host);
  if (const PF_Err e = declaring.params_setup(); e != PF_Err_NONE) {
    std::fprintf(stderr, "ostrel_module_diff: the old module's parameter set-up answered %d\n", e);
    return 2;
  }
  const refhost::ParamStore& declared = declaring.params();

  const std::uint64_t seed = aimed ? kAimedSeed : kSeed;
  const auto start = std::chrono::steady_clock::now();
  std::uint64_t identical = 0;
  std::uint64_t differing = 0;
  Tally covered;
  for (std::uint64_t n = first; n < first + cases; ++n) {
    const RenderCase c = aimed ? draw_aimed_case(n, declared) : draw_diff_case(kSeed, n, declared);
    const World layer = test::downsampled_layer(c);
    const Outcome a = run_case(*old_module, c, layer);
    const Outcome b = run_case(*new_module, c, layer);
    if (tally) covered.add(c, declared, a);
    const std::string d = difference(a, b);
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
  std::printf("module diff: %llu %scases (from case %llu of seed 0x%llx), %llu identical, %llu differing, %.1f s\n",
              static_cast<unsigned long long>(cases), aimed ? "aimed " : "", static_cast<unsigned long long>(first),
              static_cast<unsigned long long>(seed), static_cast<unsigned long long>(identical),
              static_cast<unsigned long long>(differing), seconds);
  return differing == 0 ? 0 : 1;
}

}  // namespace
}  // namespace ostrel

int main(int argc, char** argv) { return ostrel::run(argc, argv); }
