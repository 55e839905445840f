// Loading a module file and driving it through the SmartFX and legacy flows,
// with a small copying module (fake_module.cpp) whose output shows exactly
// which layer pixels the host delivered where.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "refhost/effect.h"

namespace ostrel::refhost {
namespace {

// The module's parameters.
constexpr PF_ParamIndex kMode = 1;
constexpr PF_ParamIndex kGrow = 2;

// Turns the outcome of loading into text: the ModuleError message, or "loaded", so that an
// unexpected success shows up readably in a failed comparison.
std::string module_error(const std::filesystem::path& path) {
  try {
    Module m(path);
  } catch (const ModuleError& e) {
    return e.what();
  }
  return "loaded";
}

TEST(Module, NamesTheFileAndTheProblem) {
  const std::filesystem::path dir = testing::TempDir();
  const std::filesystem::path missing = dir / "no_such_module.so";
  EXPECT_EQ(module_error(missing), "module file not found: " + missing.string());

  const std::filesystem::path text = dir / "not_a_library.so";
  // The temporary stream is destroyed at the end of this statement, so the text is flushed and the
  // file closed before module_error opens it.
  std::ofstream(text) << "plain text\n";
  // rfind with position 0 tests for a prefix. The rest of the message is left open and printed if
  // the check fails.
  EXPECT_EQ(module_error(text).rfind("not a loadable library: " + text.string(), 0), 0u) << module_error(text);

  EXPECT_EQ(module_error(OSTREL_NO_EXPORTS_MODULE),
            std::string("module ") + OSTREL_NO_EXPORTS_MODULE + " does not export EffectMain");
}

TEST(Module, RegistrationRecordsWhatTheModuleSaysAndAnswersTheChosenCode) {
  Host host;
  const Module module(OSTREL_FAKE_MODULE);
  // The module returns whatever the registration callback answers, so both a success and an error
  // code must come back unchanged in r.result.
  for (PF_Err answer : {PF_Err_NONE, PF_Err_OUT_OF_MEMORY}) {
    const Registration r = register_module(module, host, answer);
    EXPECT_EQ(r.result, answer);
    EXPECT_EQ(r.calls, 1);
    EXPECT_TRUE(r.same_pointer);
    EXPECT_EQ(r.name, "Fake Copy");
    EXPECT_EQ(r.match_name, "Fake_Copy");
    EXPECT_EQ(r.category, "Tests");
    EXPECT_EQ(r.entry_point, "EffectMain");
    EXPECT_EQ(r.kind, ostrel::api::kEffectKind);
    EXPECT_EQ(r.api_version, 13);
    EXPECT_EQ(r.api_sub_version, 29);
    EXPECT_EQ(r.reserved_info, 8);
    EXPECT_EQ(r.support_url, "https://example.invalid/fake");
  }
}

// A layer whose every pixel names its own position.
template <typename Pixel>
void fill_positions(World& w) {
  using C = decltype(Pixel{}.alpha);
  for (A_long y = 0; y < w.height(); ++y) {
    // Alpha is 1 and red and green start at 1, so no pixel of the layer is all zero, not even (0,
    // 0), and a copied pixel cannot pass for an untouched one. Pixel (3, 2) is {1, 4, 3, 5}. On
    // the 20 x 12 layers the largest value is 30, which fits 8 bits.
    for (A_long x = 0; x < w.width(); ++x) w.at<Pixel>(x, y) = {C(1), C(x + 1), C(y + 1), C(x + y)};
  }
}

World positions_layer(Depth depth, A_long width, A_long height) {
  World w(depth, width, height);
  switch (depth) {
    case Depth::k8:
      fill_positions<PF_Pixel8>(w);
      break;
    case Depth::k16:
      fill_positions<PF_Pixel16>(w);
      break;
    case Depth::kFloat:
      fill_positions<PF_PixelFloat>(w);
      break;
  }
  return w;
}

// Output pixel (x, y) must be layer pixel (left + x, top + y), or zero where
// that lies outside the layer.
void expect_layer_window(const World& out, const World& layer, A_long left, A_long top) {
  // Comparing raw bytes lets one function serve the three depths. A failed ASSERT in here leaves
  // only this helper, and the calling test runs on.
  const std::size_t px = pixel_bytes(layer.depth());
  const std::vector<std::byte> zero(px);
  for (A_long y = 0; y < out.height(); ++y) {
    for (A_long x = 0; x < out.width(); ++x) {
      const A_long lx = left + x;
      const A_long ly = top + y;
      const bool inside = lx >= 0 && ly >= 0 && lx < layer.width() && ly < layer.height();
      // The offset is formed only for a point inside the layer, so it is never negative. With left
      // 15 on a 20 wide layer, output column 4 is layer column 19 and column 5 is already compared
      // with zero.
      const std::byte* want = inside ? layer.row<std::byte>(ly) + lx * px : zero.data();
      ASSERT_EQ(std::memcmp(out.row<std::byte>(y) + x * px, want, px), 0) << "output " << x << "," << y;
    }
  }
}

bool same_rect(const PF_LRect& a, const PF_LRect& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// A macro, so that a failure reports the caller's line and the text of the expression. The
// argument is expanded several times and should have no side effects.
#define EXPECT_RECT(actual, l, t, r, b) EXPECT_TRUE(same_rect((actual), PF_LRect{l, t, r, b})) \
  << #actual << " = (" << (actual).left << ", " << (actual).top << ", " << (actual).right << ", " << (actual).bottom << ")"

class FakeEffect : public testing::Test {
 protected:
  // effect_ is built from the module and the host, so it must stay declared after them: members
  // are constructed in declaration order and destroyed in reverse.
  explicit FakeEffect(int threads = 1) : host_(threads), module_(OSTREL_FAKE_MODULE), effect_(module_, host_) {}

  // Setup runs here and not in the constructor because a fatal assertion cannot be used in a
  // constructor, while in SetUp it keeps the test body from running.
  void SetUp() override { ASSERT_EQ(effect_.params_setup(), PF_Err_NONE); }

  static Frame frame(A_long width, A_long height, PF_RationalScale ds = {1, 1}) {
    Frame f;
    f.width = width;
    f.height = height;
    f.downsample_x = f.downsample_y = ds;
    return f;
  }

  Host host_;
  Module module_;
  Effect effect_;
};

TEST_F(FakeEffect, ParamsSetupKeepsTheDeclarations) {
  // Four parameters from three add_param calls: the input layer at index 0 counts too, though the
  // module does not declare it.
  EXPECT_EQ(effect_.num_params(), 4);
  ASSERT_EQ(effect_.params().size(), 4);
  EXPECT_EQ(effect_.params().name(kMode), "Mode");
  EXPECT_EQ(effect_.params().choices(kMode), (std::vector<std::string>{"Copy", "Fail"}));  // copied in time
  EXPECT_EQ(effect_.params().get(kGrow).param_type, PF_Param_FLOAT_SLIDER);
  EXPECT_EQ(effect_.params().get(3).uu.id, 3);
  EXPECT_EQ(host_.log().count(CallKind::AddParam), 3u);

  // Declaring again starts from a fresh store; a refused declaration ends it.
  Faults f;
  // Refuses the parameter at index 2, "Grow". The module returns at the first refusal and never
  // declares "Spot", which leaves the layer and "Mode" in the new store.
  f.add_param[2] = PF_Err_OUT_OF_MEMORY;
  host_.set_faults(f);
  EXPECT_EQ(effect_.params_setup(), PF_Err_OUT_OF_MEMORY);
  EXPECT_EQ(effect_.params().size(), 2);
}

// The rectangles are in pixels of the downsampled layer, which is 20 x 12 in each case; the full
// frame size is worked back from the downsampling.
struct SmartCase {
  const char* name;
  Depth depth;
  int threads;
  PF_RationalScale downsample;
  PF_LRect region;
  double grow;
  PF_LRect result;   // expected result_rect
  PF_LRect request;  // the input the module asks for
  PF_LRect granted;  // that, cut to the 20 x 12 layer
};

class SmartFlow : public testing::TestWithParam<SmartCase> {};

TEST_P(SmartFlow, DeliversTheGrantedRectangleAndAnOutputOfTheResultSize) {
  const SmartCase c = GetParam();
  Host host(c.threads);
  const Module module(OSTREL_FAKE_MODULE);
  Effect effect(module, host);
  ASSERT_EQ(effect.params_setup(), PF_Err_NONE);
  effect.params().set_float(kGrow, c.grow);
  Frame f;
  // The frame carries the full size while the layer is already downsampled: at 1/2 the frame is 40
  // x 24 for the same 20 x 12 layer.
  f.width = 20 * c.downsample.den / c.downsample.num;
  f.height = 12 * c.downsample.den / c.downsample.num;
  f.downsample_x = f.downsample_y = c.downsample;
  const World layer = positions_layer(c.depth, 20, 12);

  RenderResult r = effect.smart_render(layer, f, c.region);
  ASSERT_TRUE(r.ok()) << r.failure;
  EXPECT_RECT(r.result_rect, c.result.left, c.result.top, c.result.right, c.result.bottom);
  EXPECT_RECT(r.granted, c.granted.left, c.granted.top, c.granted.right, c.granted.bottom);
  ASSERT_EQ(r.output.width(), c.result.right - c.result.left);
  ASSERT_EQ(r.output.height(), c.result.bottom - c.result.top);
  EXPECT_EQ(r.output.depth(), c.depth);
  // The output's first pixel stands for the corner of the result rectangle, not of the requested
  // region. In PastEveryEdge the region starts at (-4, -3) but the output at (0, 0).
  expect_layer_window(r.output, layer, c.result.left, c.result.top);

  const auto asked = host.log().of(CallKind::CheckoutLayer);
  ASSERT_EQ(asked.size(), 1u);
  // The log holds both sides of the exchange: request.rect is what the module asked for, before
  // cutting, and rect is what the host granted.
  EXPECT_RECT(asked[0].request.rect, c.request.left, c.request.top, c.request.right, c.request.bottom);
  EXPECT_RECT(asked[0].rect, c.granted.left, c.granted.top, c.granted.right, c.granted.bottom);
  const auto pixels = host.log().of(CallKind::CheckoutLayerPixels);
  ASSERT_EQ(pixels.size(), 1u);
  EXPECT_RECT(pixels[0].rect, c.granted.left, c.granted.top, c.granted.right, c.granted.bottom);
  EXPECT_EQ(host.log().count(CallKind::CheckinLayerPixels), 1u);
  EXPECT_EQ(host.log().count(CallKind::DeletePreRenderData), 1u);
  const auto copies = host.log().of(CallKind::IterateGeneric);
  ASSERT_EQ(copies.size(), 1u);
  // The module copies through one iterate_generic call, so the thread count in its record shows
  // that the host ran it with the threads it was built with.
  EXPECT_EQ(copies[0].threads, c.threads);

  const auto commands = host.log().of(CallKind::Command);
  // Command 0 is the parameter setup from above; the render adds one pre-render and one smart
  // render.
  ASSERT_EQ(commands.size(), 3u);
  EXPECT_EQ(commands[1].index, PF_Cmd_SMART_PRE_RENDER);
  EXPECT_EQ(commands[2].index, PF_Cmd_SMART_RENDER);
  EXPECT_TRUE(host.suites_balanced());
  EXPECT_EQ(r.open_param_checkouts, 0);
  EXPECT_EQ(r.open_layer_checkouts, 0);
}

// In PastEveryEdge the margin 4.5 is rounded up to 5. The result {0, 0, 20, 6} then grows to the
// request {-5, -5, 25, 11}, and the layer cuts that to {0, 0, 20, 11}. The case names become part
// of the test names, so they must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Cases, SmartFlow,
    testing::Values(
        SmartCase{"Inside", Depth::k8, 1, {1, 1}, {3, 2, 11, 9}, 2, {3, 2, 11, 9}, {1, 0, 13, 11}, {1, 0, 13, 11}},
        SmartCase{"PastEveryEdge", Depth::k8, 2, {1, 1}, {-4, -3, 25, 6}, 4.5, {0, 0, 20, 6}, {-5, -5, 25, 11},
                  {0, 0, 20, 11}},
        SmartCase{"Deep", Depth::k16, 3, {1, 2}, {5, 5, 20, 12}, 0, {5, 5, 20, 12}, {5, 5, 20, 12}, {5, 5, 20, 12}},
        SmartCase{"FloatWhole", Depth::kFloat, 2, {1, 1}, {0, 0, 20, 12}, 1, {0, 0, 20, 12}, {-1, -1, 21, 13},
                  {0, 0, 20, 12}}),
    [](const testing::TestParamInfo<SmartCase>& p) { return std::string(p.param.name); });

TEST_F(FakeEffect, LegacyRenderPlacesTheRegionThroughTheOutputOrigin) {
  const World layer = positions_layer(Depth::k8, 20, 12);
  // Half of 40 x 24 matches the 20 x 12 layer. The output is 7 x 7, and its pixel (0, 0) must be
  // layer pixel (2, 3).
  RenderResult r = effect_.legacy_render(layer, frame(40, 24, {1, 2}), {2, 3, 9, 10});
  ASSERT_TRUE(r.ok()) << r.failure;
  ASSERT_EQ(r.output.width(), 7);
  ASSERT_EQ(r.output.height(), 7);
  expect_layer_window(r.output, layer, 2, 3);

  // Past the layer's corner the output stays zero.
  r = effect_.legacy_render(layer, frame(40, 24, {1, 2}), {15, 8, 25, 14});
  ASSERT_TRUE(r.ok()) << r.failure;
  expect_layer_window(r.output, layer, 15, 8);
  // The legacy flow hands the layer over as parameter 0, so the module has nothing to check out.
  EXPECT_EQ(host_.log().count(CallKind::CheckoutLayer), 0u);
  EXPECT_TRUE(host_.suites_balanced());
}

TEST_F(FakeEffect, FailuresSayWhatWentWrongAndStillFreeThePreRenderData) {
  const World layer = positions_layer(Depth::k8, 20, 12);
  // The region starts where the 20 wide layer ends. Cutting gives left 20 and right 20, an empty
  // result, but the module has allocated its pre-render data by then, so the host still has to
  // free it.
  RenderResult r = effect_.smart_render(layer, frame(20, 12), {20, 0, 30, 5});
  EXPECT_EQ(r.failure, "the module's result rectangle (20, 0, 20, 5) for the region (20, 0, 30, 5) is empty");
  EXPECT_EQ(host_.log().count(CallKind::DeletePreRenderData), 1u);

  // Choice 2 is "Fail". The pre-render does not look at it and succeeds, so only the smart render
  // fails and the data is freed a second time.
  effect_.params().set_popup(kMode, 2);
  r = effect_.smart_render(layer, frame(20, 12), {0, 0, 4, 4});
  EXPECT_EQ(r.result, 77);
  EXPECT_EQ(r.failure, "the module's smart render failed with error 77");
  EXPECT_EQ(host_.log().count(CallKind::DeletePreRenderData), 2u);
  r = effect_.legacy_render(layer, frame(20, 12), {0, 0, 4, 4});
  EXPECT_EQ(r.failure, "the module's render failed with error 77");

  r = effect_.legacy_render(layer, frame(20, 12), {4, 4, 4, 9});
  EXPECT_EQ(r.failure, "the region (4, 4, 4, 9) is empty");
  // 41 at 1/2 is 20.5, which rounds up to 21, one column more than the layer has.
  r = effect_.smart_render(layer, frame(41, 24, {1, 2}), {0, 0, 4, 4});
  EXPECT_EQ(r.failure,
            "the downsampled layer is 20 x 12 pixels, but a 41 x 24 layer at this downsampling has 21 x 12");
  // Params setup, two pre-renders, a smart and a legacy render: nothing for the rejected ones.
  EXPECT_EQ(host_.log().count(CallKind::Command), 5u);
}

struct FaultCase {
  const char* name;
  Faults faults;
  PF_Err result;
  std::size_t checkins;  // checkin_layer_pixels calls
};

class SmartFaults : public testing::TestWithParam<FaultCase> {};

TEST_P(SmartFaults, ReachTheModuleAsStaged) {
  const FaultCase c = GetParam();
  Host host(2);
  const Module module(OSTREL_FAKE_MODULE);
  Effect effect(module, host);
  ASSERT_EQ(effect.params_setup(), PF_Err_NONE);
  // Staged after the parameter setup, so the faults meet only the render.
  host.set_faults(c.faults);
  const World layer = positions_layer(Depth::k8, 6, 5);
  Frame f;
  f.width = 6;
  f.height = 5;
  RenderResult r = effect.smart_render(layer, f, {1, 1, 5, 4});
  EXPECT_EQ(r.result, c.result);
  EXPECT_EQ(host.log().count(CallKind::CheckinLayerPixels), c.checkins);
  if (c.result == PF_Err_NONE) {  // no layer pixels reached the output
    ASSERT_EQ(r.output.width(), 4);
    // A zero layer serves as the expected picture. The source has no all-zero pixel, so a single
    // copied one would show.
    const World zero(Depth::k8, 4, 3);
    expect_layer_window(r.output, zero, 0, 0);
  }
  EXPECT_EQ(r.open_layer_checkouts, 0);
  EXPECT_TRUE(host.suites_balanced());
}

// checkout_output succeeds but yields no world. The module then skips the copy and answers no
// error, yet still checks its input back in.
Faults null_output() {
  Faults f;
  f.null_output = true;
  return f;
}
Faults failed_output() {
  Faults f;
  // The module passes this code on unchanged, so the render's result must be 9.
  f.checkout_output = 9;
  return f;
}
Faults failed_pixels() {
  Faults f;
  // The module does not report this error. It copies from no source, leaves the output zero, and
  // has no pixels to check in.
  f.checkout_layer_pixels = 5;
  return f;
}
Faults failed_layer() {
  Faults f;
  // Fails in the pre-render, where the module goes on; the effect shows up in the smart render as
  // pixels it cannot get.
  f.checkout_layer = 6;
  return f;
}
Faults refused_iteration() {
  Faults f;
  // The module cannot acquire the suite under any version and answers PF_Err_BAD_CALLBACK_PARAM
  // from its copy step, after which it still checks in the input.
  f.refused_suites.push_back({kPFIterate8Suite, kAnyVersion});
  return f;
}
Faults cancelled_iteration() {
  Faults f;
  f.iterate_generic = PF_Interrupt_CANCEL;
  return f;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SmartFaults,
    testing::Values(FaultCase{"NullOutput", null_output(), PF_Err_NONE, 1},
                    FaultCase{"FailedOutput", failed_output(), 9, 1},
                    FaultCase{"FailedPixels", failed_pixels(), PF_Err_NONE, 0},
                    // No grant in pre-render: the pixels cannot be checked out.
                    FaultCase{"FailedLayer", failed_layer(), PF_Err_NONE, 0},
                    FaultCase{"RefusedIteration", refused_iteration(), PF_Err_BAD_CALLBACK_PARAM, 1},
                    FaultCase{"CancelledIteration", cancelled_iteration(), PF_Interrupt_CANCEL, 1}),
    [](const testing::TestParamInfo<FaultCase>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace ostrel::refhost
