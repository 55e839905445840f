// The threaded paths: the host's iteration services running the module's band
// jobs and its shading on several workers at once, and several frames
// rendered at the same time through one loaded module. The executable is also
// built under ThreadSanitizer, which reports any access that these threads
// make to the same memory without ordering; in every build the results must be
// the bytes of the same renders done on one thread, one after another.
#include <gtest/gtest.h>

#include <cstring>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "host/params.h"
#include "refhost/effect.h"
#include "tests/support/render_cases.h"
#include "tests/support/test_worlds.h"

namespace ostrel {
namespace {

using refhost::CallKind;
using refhost::Depth;
using refhost::Effect;
using refhost::Frame;
using refhost::Host;
using refhost::Module;
using refhost::RenderResult;
using refhost::World;
using test::same_pixels;

// --- Band jobs and shading on several workers -------------------------------------

struct Mosaic {
  const char* name;
  Depth depth;
  A_long geometry;
  A_long sample;
  double rotation;
  double cell;
  double gap;
  bool antialias;
  bool legacy;
  bool generic_fails;  // the host runs some bands, then reports a failure
};

void PrintTo(const Mosaic& m, std::ostream* os) { *os << m.name; }

constexpr int kWorkers = 4;

// One render on a Host of `threads` workers; `log` receives the host's records.
RenderResult render(const Module& module, int threads, const Mosaic& m, const World& layer, const Frame& f,
                    const PF_LRect& region, std::vector<refhost::CallRecord>* log = nullptr) {
  Host host(threads);
  if (m.generic_fails) {
    refhost::Faults faults;
    faults.iterate_generic = PF_Err_INTERNAL_STRUCT_DAMAGED;
    faults.iterate_generic_runs = 5;
    host.set_faults(faults);
  }
  Effect effect(module, host);
  EXPECT_EQ(effect.params_setup(), PF_Err_NONE);
  refhost::ParamStore& p = effect.params();
  p.set_popup(kParamGeometry, m.geometry);
  p.set_popup(kParamSample, m.sample);
  p.set_angle(kParamRotation, refhost::to_fixed(m.rotation));
  p.set_float(kParamCellSize, m.cell);
  p.set_float(kParamGap, m.gap);
  p.set_checkbox(kParamAntialias, m.antialias);
  p.set_point(kParamCenter, refhost::to_fixed(61.25), refhost::to_fixed(40.5));
  RenderResult r = m.legacy ? effect.legacy_render(layer, f, region) : effect.smart_render(layer, f, region);
  EXPECT_TRUE(host.suites_balanced());
  EXPECT_EQ(host.live_worlds(), 0);
  if (log != nullptr) *log = host.log().records();
  return r;
}

class SeveralWorkers : public testing::TestWithParam<Mosaic> {};

TEST_P(SeveralWorkers, GiveTheBytesOfOneWorker) {
  const Mosaic& m = GetParam();
  const Module module(OSTREL_MODULE_FILE);
  Frame f;
  f.width = 130;
  f.height = 90;
  const World layer = test::gradient(m.depth, f.width, f.height);
  const PF_LRect region{7, 5, 121, 86};

  const RenderResult one = render(module, 1, m, layer, f, region);
  std::vector<refhost::CallRecord> log;
  const RenderResult several = render(module, kWorkers, m, layer, f, region, &log);
  ASSERT_TRUE(one.ok()) << one.failure;
  ASSERT_TRUE(several.ok()) << several.failure;
  EXPECT_FALSE(test::all_zero(several.output));
  EXPECT_TRUE(same_pixels(one.output, several.output));
  EXPECT_EQ(several.open_param_checkouts, 0);
  EXPECT_EQ(several.open_layer_checkouts, 0);

  // Both passes went to the workers, with enough work to share: many bands,
  // and every output row.
  int generic = 0;
  int rows = 0;
  for (const auto& rec : log) {
    if (rec.kind == CallKind::IterateGeneric) {
      ++generic;
      EXPECT_EQ(rec.threads, kWorkers);
      EXPECT_GE(rec.count, 16);
    } else if (rec.kind == CallKind::Iterate) {
      ++rows;
      EXPECT_EQ(rec.threads, kWorkers);
      EXPECT_EQ(rec.count, several.output.height());
    }
  }
  EXPECT_EQ(generic, 1);
  EXPECT_EQ(rows, 1);
}

// Small cells, so that the window has many cell rows and the band jobs split
// it into many bands.
INSTANTIATE_TEST_SUITE_P(
    Mosaics, SeveralWorkers,
    testing::Values(Mosaic{"SquareAverage8", Depth::k8, 1, 1, 0, 3, 0, false, false, false},
                    Mosaic{"DiamondCenter16Legacy", Depth::k16, 2, 2, 33, 4, 0.5, true, true, false},
                    Mosaic{"TriangleAverageFloat", Depth::kFloat, 3, 1, -71, 2.5, 1, true, false, false},
                    Mosaic{"HexAverage8Legacy", Depth::k8, 4, 1, 200, 3.5, 0, true, true, false},
                    Mosaic{"HexCenterFloat", Depth::kFloat, 4, 2, 12, 2, 0, false, false, false},
                    // Bands already run on the workers are run again on the
                    // module's thread once the host has returned.
                    Mosaic{"SquareAverage16AfterAFailedRun", Depth::k16, 1, 1, 45, 3, 0, true, false, true}),
    [](const testing::TestParamInfo<Mosaic>& i) { return std::string(i.param.name); });

// --- Several frames at once ----------------------------------------------------------

constexpr int kFrameThreads = 4;
constexpr int kFramesPerThread = 3;
constexpr std::uint64_t kFrameSeed = 0x6672616D6573ull;

struct Outcome {
  RenderResult result;
  bool rendered = false;
};

Outcome render_case(const Module& module, Host& host, const test::RenderCase& c, const World& layer) {
  Effect effect(module, host);
  Outcome o;
  if (effect.params_setup() != PF_Err_NONE) return o;
  test::apply(c, effect.params());
  o.result = c.legacy ? effect.legacy_render(layer, c.frame, c.region) : effect.smart_render(layer, c.frame, c.region);
  o.rendered = true;
  return o;
}

// Whether the frames share one Host (and so its workers and its books) or
// each thread has a Host of its own; the module is loaded once either way.
class ConcurrentFrames : public testing::TestWithParam<bool> {};

TEST_P(ConcurrentFrames, EqualTheSameFramesRenderedOneAfterAnother) {
  const bool shared_host = GetParam();
  const Module module(OSTREL_MODULE_FILE);
  Host declaring_host;
  Effect declaring(module, declaring_host);
  ASSERT_EQ(declaring.params_setup(), PF_Err_NONE);

  // Different parameter sets, flows, depths and regions, on layers small
  // enough for the race detector's pace; only frames that draw something.
  test::CaseLimits limits;
  limits.largest_layer_side = 160;
  limits.max_threads = 1;
  constexpr int kFrames = kFrameThreads * kFramesPerThread;
  std::vector<test::RenderCase> cases;
  std::vector<World> layers;
  for (std::uint64_t n = 0; cases.size() < kFrames; ++n) {
    const test::RenderCase c = test::draw_case(kFrameSeed, n, declaring.params(), limits);
    const PF_LRect& r = c.region;
    const bool meets_layer = r.left < c.layer.width && r.right > 0 && r.top < c.layer.height && r.bottom > 0 &&
                             r.left < r.right && r.top < r.bottom;
    if (!meets_layer || c.style == test::SourceStyle::Transparent) continue;
    cases.push_back(c);
    layers.push_back(test::downsampled_layer(c));
  }

  std::vector<Outcome> serial;
  {
    Host host(1);
    for (int i = 0; i < kFrames; ++i) serial.push_back(render_case(module, host, cases[i], layers[i]));
  }

  std::vector<Outcome> concurrent(kFrames);
  Host shared(3);
  {
    std::latch start(kFrameThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kFrameThreads; ++t) {
      threads.emplace_back([&, t] {
        Host own(3);
        Host& host = shared_host ? shared : own;
        start.arrive_and_wait();
        for (int i = t; i < kFrames; i += kFrameThreads) concurrent[i] = render_case(module, host, cases[i], layers[i]);
      });
    }
    for (std::thread& th : threads) th.join();
  }
  EXPECT_TRUE(shared.suites_balanced());
  EXPECT_EQ(shared.live_worlds(), 0);

  int drawn = 0;
  for (int i = 0; i < kFrames; ++i) {
    SCOPED_TRACE(test::describe(cases[i], declaring.params()));
    const RenderResult& a = serial[i].result;
    const RenderResult& b = concurrent[i].result;
    ASSERT_TRUE(serial[i].rendered && concurrent[i].rendered);
    EXPECT_EQ(a.ok(), b.ok()) << a.failure << " / " << b.failure;
    EXPECT_EQ(a.result, b.result);
    EXPECT_EQ(std::memcmp(&a.result_rect, &b.result_rect, sizeof a.result_rect), 0);
    EXPECT_EQ(b.open_param_checkouts, 0);
    EXPECT_EQ(b.open_layer_checkouts, 0);
    if (a.output.valid() || b.output.valid()) {
      EXPECT_TRUE(same_pixels(a.output, b.output));
    }
    drawn += a.ok() && !test::all_zero(a.output);
  }
  // The draw holds real mosaics, not only empty or transparent frames.
  EXPECT_GE(drawn, kFrames / 2);
}

INSTANTIATE_TEST_SUITE_P(Hosts, ConcurrentFrames, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool>& i) {
                           return std::string(i.param ? "OneHost" : "HostPerThread");
                         });

}  // namespace
}  // namespace ostrel
