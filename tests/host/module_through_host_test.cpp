// The built module, loaded and driven by the reference host: its identity,
// its declarations, and renders that must not depend on the flow or on the
// number of host threads.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "refhost/effect.h"
#include "tests/support/test_worlds.h"

namespace ostrel::refhost {
namespace {

using test::all_zero;
using test::gradient;
using test::same_pixels;

// Loads the built module into a host and checks what it reports, which parameters it declares, and
// that its smart and legacy renders give the same pixels. The effect is constructed from the
// module and the host, so both are declared before it and outlive it. The render test builds its
// own trio for each thread count, and there params_setup must run before set_mosaic, which writes
// to declared positions.
class RealModule : public testing::Test {
 protected:
  explicit RealModule(int threads = 1) : host_(threads), module_(OSTREL_MODULE_FILE), effect_(module_, host_) {}
  Host host_;
  Module module_;
  Effect effect_;
};

TEST_F(RealModule, RegistersAndIntroducesItself) {
  const Registration r = register_module(module_, host_, 3);
  EXPECT_EQ(r.result, 3);
  EXPECT_EQ(r.calls, 1);
  EXPECT_TRUE(r.same_pointer);
  EXPECT_EQ(r.name, "Ostrel Mosaic");
  EXPECT_EQ(r.match_name, "Ostrel_Mosaic");
  EXPECT_FALSE(r.category.empty());
  EXPECT_EQ(r.entry_point, "EffectMain");
  EXPECT_EQ(r.kind, ostrel::api::kEffectKind);
  EXPECT_EQ(r.api_version, 13);
  EXPECT_EQ(r.api_sub_version, 29);
  EXPECT_EQ(r.reserved_info, 8);
  EXPECT_EQ(r.support_url, "");

  const AboutResult about = effect_.about();
  EXPECT_EQ(about.result, PF_Err_NONE);
  // Searching backwards from position 0 can match only at the start, so this tests a prefix and
  // leaves the rest of the text open.
  EXPECT_EQ(about.text.rfind("Ostrel Mosaic v1.0.0 - ", 0), 0u) << about.text;
  EXPECT_NE(about.text.find("\rTurns the layer into"), std::string::npos);
  EXPECT_EQ(host_.suite_counts(kPFANSISuite, kPFANSISuiteVersion1).acquired, 1);
  EXPECT_TRUE(host_.suites_balanced());

  const GlobalSetupResult g = effect_.global_setup();
  EXPECT_EQ(g.result, PF_Err_NONE);
  EXPECT_EQ(g.my_version, 0x00080601u);
  EXPECT_EQ(g.out_flags, 0);
  EXPECT_EQ(g.out_flags2, 0x08001408);
}

TEST_F(RealModule, DeclaresItsParametersIntoTheStore) {
  ASSERT_EQ(effect_.params_setup(), PF_Err_NONE);
  // Position 0 is the input layer, which the module does not add, so 16 declarations make 17
  // parameters.
  EXPECT_EQ(effect_.num_params(), 17);
  ASSERT_EQ(effect_.params().size(), 17);
  const char* names[] = {"Grid", "Grid Geometry", "Grid Center", "Grid Anchor", "Grid Rotation", "Cell Size",
                         "Cell Scale U", "Cell Scale V", "", "Mosaic", "Sample", "Gap Width", "", "Rendering",
                         "Antialiasing", ""};
  // Ids do not follow positions: position 11 has id 29 and position 12 has id 28.
  const A_long ids[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 29, 28, 23, 24, 25, 27};
  for (PF_ParamIndex i = 1; i <= 16; ++i) {
    EXPECT_EQ(effect_.params().name(i), names[i - 1]) << i;
    EXPECT_EQ(effect_.params().get(i).uu.id, ids[i - 1]) << i;
  }
  EXPECT_EQ(effect_.params().choices(2), (std::vector<std::string>{"Square", "Diamond", "Triangle", "Hex"}));
  EXPECT_EQ(host_.log().count(CallKind::AddParam), 16u);
}

// The positions match the names checked above, such as 12 for Gap Width. A point that has been set
// is handed out as stored, so it is scaled here: at 1/2, 13.3 becomes 6.65. The horizontal factor
// serves both coordinates, so the frame must have equal factors.
void set_mosaic(Effect& e, const Frame& f) {
  ParamStore& p = e.params();
  p.set_popup(2, 4);  // Hex
  const double ds = static_cast<double>(f.downsample_x.num) / f.downsample_x.den;
  p.set_point(3, to_fixed(13.3 * ds), to_fixed(9.7 * ds));
  p.set_angle(5, to_fixed(20));
  p.set_float(6, 6);
  p.set_float(12, 1);
  p.set_checkbox(15, true);
}

class FlowsAgree : public testing::TestWithParam<Depth> {};

TEST_P(FlowsAgree, SmartAndLegacyGiveTheSameBytesWhateverTheThreads) {
  const Depth depth = GetParam();
  Frame f;
  f.width = 64;
  f.height = 48;
  f.downsample_x = f.downsample_y = {1, 2};
  const World layer = gradient(depth, 32, 24);
  const PF_LRect region{5, 3, 27, 20};

  std::vector<World> outputs;
  for (int threads : {1, 3}) {
    Host host(threads);
    const Module module(OSTREL_MODULE_FILE);
    Effect effect(module, host);
    ASSERT_EQ(effect.params_setup(), PF_Err_NONE);
    set_mosaic(effect, f);
    RenderResult smart = effect.smart_render(layer, f, region);
    ASSERT_TRUE(smart.ok()) << smart.failure;
    RenderResult legacy = effect.legacy_render(layer, f, region);
    ASSERT_TRUE(legacy.ok()) << legacy.failure;
    EXPECT_EQ(smart.open_param_checkouts, 0);
    EXPECT_EQ(smart.open_layer_checkouts, 0);
    // The host is new in each pass, so the count covers one smart and one legacy render together.
    EXPECT_EQ(host.log().count(CallKind::DeletePreRenderData), 1u);
    EXPECT_TRUE(host.suites_balanced());
    // Must be checked before the move below; blank outputs would also compare equal.
    EXPECT_FALSE(all_zero(smart.output));
    outputs.push_back(std::move(smart.output));
    outputs.push_back(std::move(legacy.output));
  }
  // Outputs alternate smart and legacy, one thread first, so a failing index of 2 means smart with
  // three threads.
  for (std::size_t i = 1; i < outputs.size(); ++i) EXPECT_TRUE(same_pixels(outputs[0], outputs[i])) << i;
}

INSTANTIATE_TEST_SUITE_P(Depths, FlowsAgree, testing::Values(Depth::k8, Depth::k16, Depth::kFloat));

}  // namespace
}  // namespace ostrel::refhost
