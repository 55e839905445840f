// Randomized renders through the loaded module.
//
// Every case draws parameter values over the whole ranges the module declares,
// a geometry, sample mode and depth, a layer of odd size at a downsampling
// that may differ between x and y, a region inside, across or outside the
// layer, and the SmartFX or the legacy flow (see render_cases.h). Each render
// must keep the host's books balanced, answer the expected code, and produce
// pixels that obey rules any correct mosaic obeys, so no second mosaic
// implementation is needed to judge them:
// - Center sampling without gaps or antialiasing shows, in every pixel,
//   nothing or one source pixel's colour;
// - every colour shown lies within the colours of the visible source pixels,
//   because tiles average them with alpha weights and edges and gaps only
//   blend whole tile colours;
// - a region inside the layer from its top-left corner comes out the same
//   through both flows.
//
// The run is fixed: case numbers 0 .. N - 1 of one seed. OSTREL_FUZZ_RENDERS=N
// changes N and OSTREL_FUZZ_FIRST=K starts at case K (to rerun one case, give
// its number and N = 1).
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "refhost/effect.h"
#include "tests/support/render_cases.h"
#include "tests/support/test_worlds.h"

namespace ostrel {
namespace {

using refhost::CallKind;
using refhost::Depth;
using refhost::Effect;
using refhost::Host;
using refhost::Module;
using refhost::RenderResult;
using refhost::World;
using test::RenderCase;

constexpr std::uint64_t kSeed = 0x4F737472656C4D6Full;  // fixed: every run draws the same cases
constexpr std::uint64_t kDefaultRenders = 800;
constexpr int kReportedCases = 10;  // failing cases written out in full

std::optional<std::uint64_t> env_number(const char* name, std::uint64_t fallback) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return fallback;
  char* end = nullptr;
  const unsigned long long n = std::strtoull(v, &end, 10);
  if (end == v || *end != '\0') return std::nullopt;
  return n;
}

// --- What the source layer offers ----------------------------------------------

// One output pixel's four channels as the output world stores them, in the
// order alpha, red, green, blue.
using Channels = std::array<double, 4>;

template <typename Pixel>
Channels channels_of(const Pixel& p) {
  return {static_cast<double>(p.alpha), static_cast<double>(p.red), static_cast<double>(p.green),
          static_cast<double>(p.blue)};
}

// A channel as an output pixel can show it: 16-bit full scale is 32768, and
// anything above it comes out as 32768.
template <typename Pixel>
double shown(double raw) {
  if constexpr (std::is_same_v<Pixel, PF_Pixel16>) return std::min(raw, 32768.0);
  return raw;
}

// Bit-exact identity of a pixel's shown channels (zeros of either sign alike).
using Key = std::array<std::uint32_t, 4>;
struct KeyHash {
  std::size_t operator()(const Key& k) const noexcept {
    std::uint64_t h = 0;
    for (std::uint32_t v : k) h = (h ^ v) * 0x100000001B3ull;
    return static_cast<std::size_t>(h ^ (h >> 29));
  }
};

std::uint32_t key_part(double v, bool is_float) {
  if (!is_float) return static_cast<std::uint32_t>(v);
  const float f = v == 0.0 ? 0.0f : static_cast<float>(v);
  std::uint32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  return bits;
}

template <typename Pixel>
Key key_of(const Channels& c) {
  constexpr bool is_float = std::is_same_v<Pixel, PF_PixelFloat>;
  return {key_part(c[0], is_float), key_part(c[1], is_float), key_part(c[2], is_float), key_part(c[3], is_float)};
}

// The visible source pixels (alpha above 0): their shown values, and the
// range of each channel among them.
template <typename Pixel>
struct SourceFacts {
  std::unordered_set<Key, KeyHash> visible;
  bool any_visible = false;
  bool negative_alpha = false;
  Channels lo{};
  Channels hi{};
};

template <typename Pixel>
SourceFacts<Pixel> source_facts(const World& layer) {
  SourceFacts<Pixel> f;
  for (A_long y = 0; y < layer.height(); ++y) {
    for (A_long x = 0; x < layer.width(); ++x) {
      Channels c = channels_of(layer.at<Pixel>(x, y));
      if (c[0] < 0) f.negative_alpha = true;
      if (!(c[0] > 0)) continue;
      for (double& v : c) v = shown<Pixel>(v);
      f.visible.insert(key_of<Pixel>(c));
      for (std::size_t k = 0; k < 4; ++k) {
        f.lo[k] = f.any_visible ? std::min(f.lo[k], c[k]) : c[k];
        f.hi[k] = f.any_visible ? std::max(f.hi[k], c[k]) : c[k];
      }
      f.any_visible = true;
    }
  }
  return f;
}

bool all_zero(const Channels& c) { return c[0] == 0 && c[1] == 0 && c[2] == 0 && c[3] == 0; }

std::string pixel_text(const Channels& c) {
  char t[160];
  std::snprintf(t, sizeof t, "(a %.9g, r %.9g, g %.9g, b %.9g)", c[0], c[1], c[2], c[3]);
  return t;
}

// Collects the first offending pixel of a check and counts the others.
class PixelFaults {
 public:
  explicit PixelFaults(const char* rule) : rule_(rule) {}
  void add(A_long x, A_long y, const Channels& c) {
    if (count_++ == 0) first_ = "(" + std::to_string(x) + ", " + std::to_string(y) + ") = " + pixel_text(c);
  }
  void report(std::vector<std::string>& problems) const {
    if (count_ == 0) return;
    problems.push_back(std::string(rule_) + ": " + std::to_string(count_) + " pixels, the first at " + first_);
  }

 private:
  const char* rule_;
  long count_ = 0;
  std::string first_;
};

// --- Output rules ---------------------------------------------------------------

// Center sampling with neither gaps nor antialiasing: each tile holds one
// source pixel's colour, so every output pixel is transparent (all four
// channels 0) or one visible source pixel as the output depth shows it.
//
// A tile stores that pixel premultiplied in single precision, (f32(a r), ...,
// f32(a)), and the shading divides by the alpha again in double. At 8 and 16
// bits the quotient is within a few 1e-7 of the channel value, and rounding to
// the nearest step makes it exact. In float the alpha comes back exactly (it
// is stored unchanged), but a colour channel c becomes f32(f32(a c) / a):
// f32(a c) is off by at most half a step of a c, so the quotient lies within
// one step of c and may round to c's neighbour. So in float the alpha must be
// equal and each colour channel equal or next to the source's.
template <typename Pixel>
void check_center_colours(const World& out, const SourceFacts<Pixel>& s, std::vector<std::string>& problems) {
  constexpr bool is_float = std::is_same_v<Pixel, PF_PixelFloat>;
  PixelFaults faults("Center without gaps or antialiasing shows a colour no visible source pixel has");
  for (A_long y = 0; y < out.height(); ++y) {
    for (A_long x = 0; x < out.width(); ++x) {
      const Channels c = channels_of(out.at<Pixel>(x, y));
      if (all_zero(c) || s.visible.count(key_of<Pixel>(c)) != 0) continue;
      bool found = false;
      if constexpr (is_float) {
        const auto near = [](double v) {
          const float f = static_cast<float>(v);
          return std::array<double, 3>{f, std::nextafter(f, HUGE_VALF), std::nextafter(f, -HUGE_VALF)};
        };
        const auto r = near(c[1]);
        const auto g = near(c[2]);
        const auto b = near(c[3]);
        for (std::size_t i = 0; i < 27 && !found; ++i) {
          found = s.visible.count(key_of<Pixel>({c[0], r[i % 3], g[i / 3 % 3], b[i / 9]})) != 0;
        }
      }
      if (!found) faults.add(x, y, c);
    }
  }
  faults.report(problems);
}

// Every shown colour lies within the colours of the visible source pixels,
// and every alpha is at most the largest source alpha. A tile's colour is the
// alpha-weighted mean of visible pixels (empty samples and fully transparent
// pixels weigh nothing) or one such pixel; antialiasing mixes tile colours
// with weights that sum to one, and gaps scale colour and alpha together. A
// pixel whose alpha comes out as nothing is written as four zeros. With no
// table the source is copied through, which stays in range as well.
//
// At 8 and 16 bits the rounding to the output's steps absorbs the single
// precision of the tile colours, so the bounds are exact. In float the stored
// sums and the quotient each keep about 24 bits, so a value may pass a bound
// by a few parts in 1e7 of the largest magnitude; the bound allows 1e-5 of it.
// A float source with negative alpha has no such bound (its weights are not
// all positive), and is only checked for finite output.
template <typename Pixel>
void check_colour_range(const World& out, const SourceFacts<Pixel>& s, std::vector<std::string>& problems) {
  constexpr bool is_float = std::is_same_v<Pixel, PF_PixelFloat>;
  if (is_float) {
    PixelFaults faults("float output that is not finite");
    for (A_long y = 0; y < out.height(); ++y) {
      for (A_long x = 0; x < out.width(); ++x) {
        const Channels c = channels_of(out.at<Pixel>(x, y));
        if (!(std::isfinite(c[0]) && std::isfinite(c[1]) && std::isfinite(c[2]) && std::isfinite(c[3]))) {
          faults.add(x, y, c);
        }
      }
    }
    faults.report(problems);
    if (s.negative_alpha) return;
  }
  double slack = 0;
  if (is_float && s.any_visible) {
    for (std::size_t k = 1; k < 4; ++k) slack = std::max({slack, std::abs(s.lo[k]), std::abs(s.hi[k])});
    slack *= 1e-5;
  }
  const double alpha_slack = is_float ? s.hi[0] * 1e-5 : 0.0;
  PixelFaults faults("a colour outside the visible source colours, or an alpha above the largest");
  for (A_long y = 0; y < out.height(); ++y) {
    for (A_long x = 0; x < out.width(); ++x) {
      const Channels c = channels_of(out.at<Pixel>(x, y));
      if (all_zero(c)) continue;
      bool ok = s.any_visible && c[0] >= 0 && c[0] <= s.hi[0] + alpha_slack;
      for (std::size_t k = 1; k < 4 && ok; ++k) ok = c[k] >= s.lo[k] - slack && c[k] <= s.hi[k] + slack;
      if (!ok) faults.add(x, y, c);
    }
  }
  faults.report(problems);
}

template <typename Pixel>
bool first_difference(const World& a, const World& b, std::string& where) {
  for (A_long y = 0; y < a.height(); ++y) {
    for (A_long x = 0; x < a.width(); ++x) {
      if (std::memcmp(&a.at<Pixel>(x, y), &b.at<Pixel>(x, y), sizeof(Pixel)) != 0) {
        where = "(" + std::to_string(x) + ", " + std::to_string(y) + "): " +
                pixel_text(channels_of(a.at<Pixel>(x, y))) + " against " + pixel_text(channels_of(b.at<Pixel>(x, y)));
        return true;
      }
    }
  }
  return false;
}

// Checks the output's pixels; true when any of them is not transparent.
template <typename Pixel>
bool check_pixels(const World& layer, const World& out, bool exact_center, std::vector<std::string>& problems) {
  const SourceFacts<Pixel> s = source_facts<Pixel>(layer);
  if (exact_center) check_center_colours<Pixel>(out, s, problems);
  check_colour_range<Pixel>(out, s, problems);
  for (A_long y = 0; y < out.height(); ++y) {
    for (A_long x = 0; x < out.width(); ++x) {
      if (!all_zero(channels_of(out.at<Pixel>(x, y)))) return true;
    }
  }
  return false;
}

// --- The host's books -------------------------------------------------------------

PF_LRect cut_to_layer(const PF_LRect& r, const refhost::Size& layer) {
  return {std::max<A_long>(r.left, 0), std::max<A_long>(r.top, 0), std::min(r.right, layer.width),
          std::min(r.bottom, layer.height)};
}
bool empty(const PF_LRect& r) { return r.right <= r.left || r.bottom <= r.top; }
bool same(const PF_LRect& a, const PF_LRect& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

std::size_t successes(const Host& host, CallKind kind) {
  std::size_t n = 0;
  for (const auto& rec : host.log().of(kind)) n += rec.result == PF_Err_NONE;
  return n;
}

// The result code, the output's size and every checkout, suite and world
// balanced. A smart render of a region that misses the layer gets an empty
// result rectangle, which the host answers by not rendering at all.
void check_protocol(const RenderCase& c, const Host& host, const RenderResult& r, std::vector<std::string>& problems) {
  const auto expect = [&](bool ok, const std::string& what) {
    if (!ok) problems.push_back(what);
  };
  PF_LRect rect = c.region;
  if (!c.legacy) {
    rect = cut_to_layer(c.region, c.layer);
    expect(r.pre_render_result == PF_Err_NONE, "pre-render answered " + std::to_string(r.pre_render_result));
    expect(same(r.result_rect, rect) || (empty(rect) && empty(r.result_rect)),
           "result rectangle " + test::rect_text(r.result_rect) + ", the region cut to the layer is " +
               test::rect_text(rect));
    expect(host.log().count(CallKind::DeletePreRenderData) == 1, "the pre-render data was not freed once");
  }
  if (!c.legacy && empty(rect)) {
    expect(!r.ok() && !r.output.valid(), "an empty result rectangle did not end the frame");
    for (const auto& rec : host.log().of(CallKind::Command)) {
      expect(rec.index != PF_Cmd_SMART_RENDER, "a smart render was sent for an empty result rectangle");
    }
  } else {
    expect(r.ok() && r.result == PF_Err_NONE, "the render failed: " + r.failure);
    expect(r.output.width() == rect.right - rect.left && r.output.height() == rect.bottom - rect.top,
           "output of " + std::to_string(r.output.width()) + "x" + std::to_string(r.output.height()));
  }
  expect(r.open_param_checkouts == 0, std::to_string(r.open_param_checkouts) + " parameters left checked out");
  expect(r.open_layer_checkouts == 0, std::to_string(r.open_layer_checkouts) + " layer checkouts left open");
  expect(host.log().count(CallKind::CheckinParam) == successes(host, CallKind::CheckoutParam),
         "parameter check-ins do not match the checkouts");
  expect(host.log().count(CallKind::CheckinLayerPixels) == successes(host, CallKind::CheckoutLayerPixels),
         "layer check-ins do not match the checkouts");
  expect(host.suites_balanced(), "a suite was not released as often as it was acquired");
  expect(host.live_worlds() == 0, "worlds made by the module are still alive");
}

// --- Counting what was tried ------------------------------------------------------

struct Tally {
  std::uint64_t cases = 0;
  std::uint64_t failed = 0;
  std::map<A_long, std::uint64_t> geometry;
  std::map<A_long, std::uint64_t> sample;
  std::map<int, std::uint64_t> depth;
  std::uint64_t smart = 0;
  std::uint64_t smart_empty = 0;
  std::uint64_t legacy = 0;
  std::uint64_t beyond_layer = 0;  // regions reaching outside the layer
  std::uint64_t downsampled = 0;
  std::uint64_t antialias = 0;
  std::uint64_t gap = 0;
  std::uint64_t visible = 0;       // renders with some pixel not transparent
  std::uint64_t exact_center = 0;  // of those, the ones checked for exact Center colours
  std::uint64_t flows_compared = 0;
};

std::string counts(const std::map<A_long, std::uint64_t>& m, const refhost::ParamStore& p, PF_ParamIndex index) {
  std::string s;
  for (const auto& [value, n] : m) s += (s.empty() ? "" : ", ") + test::choice_name(p, index, value) + " " + std::to_string(n);
  return s;
}

void print(const Tally& t, std::uint64_t first, const refhost::ParamStore& p) {
  std::printf("random renders: %llu cases from case %llu of seed 0x%llx, %llu failed\n",
              static_cast<unsigned long long>(t.cases), static_cast<unsigned long long>(first),
              static_cast<unsigned long long>(kSeed), static_cast<unsigned long long>(t.failed));
  std::printf("  geometry: %s\n", counts(t.geometry, p, kParamGeometry).c_str());
  std::printf("  sample: %s\n", counts(t.sample, p, kParamSample).c_str());
  std::string depths;
  for (const auto& [bits, n] : t.depth) {
    depths += (depths.empty() ? "" : ", ") + (bits == 32 ? std::string("float") : std::to_string(bits) + "-bit") +
              " " + std::to_string(n);
  }
  std::printf("  depth: %s\n", depths.c_str());
  std::printf("  flow: smart %llu (%llu with an empty result rectangle), legacy %llu\n",
              static_cast<unsigned long long>(t.smart), static_cast<unsigned long long>(t.smart_empty),
              static_cast<unsigned long long>(t.legacy));
  std::printf("  regions reaching outside the layer %llu, downsampled %llu, antialiased %llu, with gaps %llu\n",
              static_cast<unsigned long long>(t.beyond_layer), static_cast<unsigned long long>(t.downsampled),
              static_cast<unsigned long long>(t.antialias), static_cast<unsigned long long>(t.gap));
  std::printf("  outputs with visible pixels %llu, of them checked for exact Center colours %llu; smart and "
              "legacy compared %llu\n",
              static_cast<unsigned long long>(t.visible), static_cast<unsigned long long>(t.exact_center),
              static_cast<unsigned long long>(t.flows_compared));
  std::fflush(stdout);
}

// --- The run ------------------------------------------------------------------------

RenderResult render(Effect& effect, const RenderCase& c, const World& layer, bool legacy) {
  return legacy ? effect.legacy_render(layer, c.frame, c.region) : effect.smart_render(layer, c.frame, c.region);
}

TEST(RandomRenders, KeepTheHostBalancedAndThePixelsPlausible) {
  const std::optional<std::uint64_t> renders = env_number("OSTREL_FUZZ_RENDERS", kDefaultRenders);
  const std::optional<std::uint64_t> first = env_number("OSTREL_FUZZ_FIRST", 0);
  ASSERT_TRUE(renders && first) << "OSTREL_FUZZ_RENDERS and OSTREL_FUZZ_FIRST take a whole number";

  const Module module(OSTREL_MODULE_FILE);
  Host declaring_host;
  Effect declaring(module, declaring_host);
  ASSERT_EQ(declaring.params_setup(), PF_Err_NONE);
  const refhost::ParamStore& declared = declaring.params();

  Tally t;
  for (std::uint64_t n = *first; n < *first + *renders; ++n) {
    const RenderCase c = test::draw_case(kSeed, n, declared);
    const World layer = test::downsampled_layer(c);
    Host host(c.threads);
    Effect effect(module, host);
    std::vector<std::string> problems;
    if (const PF_Err e = effect.params_setup(); e != PF_Err_NONE) {
      problems.push_back("parameter set-up answered " + std::to_string(e));
    } else {
      test::apply(c, effect.params());
      const RenderResult r = render(effect, c, layer, c.legacy);
      check_protocol(c, host, r, problems);

      const bool exact_center =
          c.sample == static_cast<A_long>(SampleMode::Center) && !c.antialias && c.gap == 0;
      if (r.ok() && problems.empty()) {
        bool visible = false;
        switch (c.depth) {
          case Depth::k8: visible = check_pixels<PF_Pixel8>(layer, r.output, exact_center, problems); break;
          case Depth::k16: visible = check_pixels<PF_Pixel16>(layer, r.output, exact_center, problems); break;
          case Depth::kFloat: visible = check_pixels<PF_PixelFloat>(layer, r.output, exact_center, problems); break;
        }
        t.visible += visible;
        t.exact_center += exact_center && visible;
      }

      // A region inside the layer from its top-left corner gives both flows
      // the same plan and the same pixels (the smart input reaches beyond
      // every tile that shows), so they agree to the bit. Elsewhere the flows
      // take the region's corner off the lattice origin at different points
      // of its arithmetic (the legacy flow before the anchor shift, the smart
      // flow after it), which may move the origin by a rounding step; a pixel
      // centre lying exactly on a tile edge or corner (the default centre of
      // an odd-sized layer with a Vertex anchor, say) may then fall to the
      // other side, and an edge weight may round the other way.
      const bool from_corner = c.region.left == 0 && c.region.top == 0 && c.region.right <= c.layer.width &&
                               c.region.bottom <= c.layer.height && !empty(c.region);
      if (from_corner && r.ok()) {
        const RenderResult other = render(effect, c, layer, !c.legacy);
        std::string where;
        if (!other.ok()) {
          problems.push_back("the other flow failed: " + other.failure);
        } else if (other.output.width() != r.output.width() || other.output.height() != r.output.height()) {
          problems.push_back("the other flow's output has another size");
        } else {
          const bool differ = c.depth == Depth::k8      ? first_difference<PF_Pixel8>(r.output, other.output, where)
                              : c.depth == Depth::k16 ? first_difference<PF_Pixel16>(r.output, other.output, where)
                                                      : first_difference<PF_PixelFloat>(r.output, other.output, where);
          if (differ) problems.push_back("smart and legacy differ at " + where);
        }
        ++t.flows_compared;
      }
    }

    ++t.cases;
    ++t.geometry[c.geometry];
    ++t.sample[c.sample];
    ++t.depth[static_cast<int>(c.depth)];
    if (c.legacy) {
      ++t.legacy;
    } else {
      ++t.smart;
      t.smart_empty += empty(cut_to_layer(c.region, c.layer));
    }
    t.beyond_layer += c.region.left < 0 || c.region.top < 0 || c.region.right > c.layer.width ||
                      c.region.bottom > c.layer.height;
    t.downsampled += c.frame.downsample_x.num != static_cast<A_long>(c.frame.downsample_x.den) ||
                     c.frame.downsample_y.num != static_cast<A_long>(c.frame.downsample_y.den);
    t.antialias += c.antialias;
    t.gap += c.gap > 0;
    if (!problems.empty()) {
      if (t.failed++ < kReportedCases) {
        std::string text = test::describe(c, declared);
        for (const std::string& p : problems) text += "\n  " + p;
        ADD_FAILURE() << text;
      }
    }
  }
  print(t, *first, declared);
  EXPECT_EQ(t.failed, 0u);
}

}  // namespace
}  // namespace ostrel
