// The built module, loaded through its two exports and driven by the
// reference host: what each command changes, and that every checkout is
// balanced and every result code right when the host or memory fails.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "alloc_faults.h"
#include "engine/cell_table.h"
#include "host/params.h"
#include "refhost/effect.h"
#include "render/render_plan.h"
#include "tests/support/test_worlds.h"

namespace ostrel {
namespace {

using refhost::CallKind;
using refhost::Depth;
using refhost::Effect;
using refhost::Faults;
using refhost::Frame;
using refhost::Host;
using refhost::Module;
using refhost::RenderResult;
using refhost::World;
using test::all_zero;
using test::gradient;
using test::same_pixels;

constexpr PF_Err kHostRefusal = 4321;  // a code only the staged failure gives

// Each test gets a fresh host, module and effect. effect_ is built from the other two, and members
// are constructed in declaration order and destroyed in reverse, so it has to stay the last one
// declared.
class Loaded : public testing::Test {
 protected:
  Loaded() : module_(OSTREL_MODULE_FILE), effect_(module_, host_) {}

  // The effect with its parameters declared and a Hex mosaic dialled in.
  void declare_and_set() {
    ASSERT_EQ(effect_.params_setup(), PF_Err_NONE);
    refhost::ParamStore& p = effect_.params();
    // Popup values count from 1, so 4 is the last of Square, Diamond, Triangle and Hex.
    p.set_popup(kParamGeometry, 4);
    p.set_point(kParamCenter, refhost::to_fixed(13.3), refhost::to_fixed(9.7));
    p.set_angle(kParamRotation, refhost::to_fixed(20));
    p.set_float(kParamCellSize, 7);
    p.set_float(kParamGap, 1);
    p.set_checkbox(kParamAntialias, true);
  }

  Host host_{2};
  Module module_;
  Effect effect_;
};

// Fills a record with a byte pattern so that any field a command writes shows.
template <typename T>
T patterned() {
  T t;
  // memset covers padding as well, because the tests compare whole records with memcmp. The bytes
  // are not zero, so a field wrongly cleared shows too.
  std::memset(&t, 0xA5, sizeof t);
  return t;
}

TEST_F(Loaded, CommandsOutsideTheSwitchChangeNothing) {
  refhost::EffectContext context(host_, effect_.params());
  PF_InData in = refhost::make_in_data(context);
  // From 0 to 26 only 0, 1, 4, 11, 23 and 24 are left out. The rest, with large and negative
  // numbers added, must answer no error and leave the record byte for byte as it was.
  for (PF_Cmd cmd : {2, 3, 5, 6, 7, 8, 9, 10, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 25, 26, 100, 1 << 30, -1,
                     -1000}) {
    PF_OutData out = patterned<PF_OutData>();
    const PF_OutData before = out;
    EXPECT_EQ(effect_.call(cmd, in, out, nullptr, nullptr, nullptr), PF_Err_NONE) << cmd;
    EXPECT_EQ(std::memcmp(&out, &before, sizeof out), 0) << cmd;
  }
  EXPECT_EQ(host_.log().count(CallKind::AcquireSuite), 0u);
}

TEST_F(Loaded, SetUpCommandsWriteOnlyTheirFields) {
  refhost::EffectContext context(host_, effect_.params());
  PF_InData in = refhost::make_in_data(context);

  PF_OutData out = patterned<PF_OutData>();
  // Only the fields a command is meant to set are changed in expected, and memcmp then covers the
  // whole record. Each command starts again from the pattern, so one cannot hide another's write.
  PF_OutData expected = out;
  ASSERT_EQ(effect_.call(PF_Cmd_GLOBAL_SETUP, in, out, nullptr, nullptr, nullptr), PF_Err_NONE);
  // The version and both flag words also stand in the PiPL record that pipl_test.cpp expects.
  // After Effects compares the two, so a change here needs the same change there.
  expected.my_version = 0x00080601;
  expected.out_flags = 0;
  expected.out_flags2 = 0x08001408;
  EXPECT_EQ(std::memcmp(&out, &expected, sizeof out), 0);

  out = patterned<PF_OutData>();
  expected = out;
  ASSERT_EQ(effect_.call(PF_Cmd_PARAMS_SETUP, in, out, nullptr, nullptr, nullptr), PF_Err_NONE);
  expected.num_params = 17;
  EXPECT_EQ(std::memcmp(&out, &expected, sizeof out), 0);

  out = patterned<PF_OutData>();
  expected = out;
  ASSERT_EQ(effect_.call(PF_Cmd_ABOUT, in, out, nullptr, nullptr, nullptr), PF_Err_NONE);
  const std::string text = out.return_msg;
  EXPECT_EQ(text.rfind("Ostrel Mosaic v1.0.0 - https://", 0), 0u) << text;
  EXPECT_NE(text.find("\rTurns the layer into Square / Diamond / Triangle / Hex tiles, each the colour of what it "
                      "covers."),
            std::string::npos);
  // The text was judged above by its start and one sentence. Copying the whole buffer takes it out
  // of the comparison, which then shows that nothing beside return_msg was written.
  std::memcpy(expected.return_msg, out.return_msg, sizeof out.return_msg);
  EXPECT_EQ(std::memcmp(&out, &expected, sizeof out), 0);
  EXPECT_TRUE(host_.suites_balanced());
}

TEST_F(Loaded, AboutWithoutItsSuiteFailsAndLeavesTheMessage) {
  refhost::EffectContext context(host_, effect_.params());
  PF_InData in = refhost::make_in_data(context);
  PF_OutData out = patterned<PF_OutData>();
  const PF_OutData before = out;

  // Without the basic suite pointer no suite can be acquired at all. The second half restores the
  // record and has the host refuse just the ANSI suite; both must end in the same code.
  in.pica_basicP = nullptr;
  EXPECT_EQ(effect_.call(PF_Cmd_ABOUT, in, out, nullptr, nullptr, nullptr), PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_EQ(std::memcmp(&out, &before, sizeof out), 0);

  in = refhost::make_in_data(context);
  Faults f;
  f.refused_suites = {{kPFANSISuite, kPFANSISuiteVersion1}};
  host_.set_faults(f);
  EXPECT_EQ(effect_.call(PF_Cmd_ABOUT, in, out, nullptr, nullptr, nullptr), PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_EQ(std::memcmp(&out, &before, sizeof out), 0);
  EXPECT_TRUE(host_.suites_balanced());
}

// A smart render of a region equals that area cut from a whole-layer render:
// tiles reaching in from outside the region find their pixels through the
// input margin.
struct RegionCase {
  const char* name;
  std::int32_t geometry;
  std::int32_t sample;
  double rotation;
  double cell;
  PF_LRect region;
};

class RegionRender : public testing::TestWithParam<RegionCase> {};

TEST_P(RegionRender, EqualsTheSameAreaOfTheWholeLayer) {
  const RegionCase& c = GetParam();
  Host host(2);
  const Module module(OSTREL_MODULE_FILE);
  Effect effect(module, host);
  ASSERT_EQ(effect.params_setup(), PF_Err_NONE);
  refhost::ParamStore& p = effect.params();
  p.set_popup(kParamGeometry, c.geometry);
  p.set_popup(kParamSample, c.sample);
  p.set_angle(kParamRotation, refhost::to_fixed(c.rotation));
  p.set_float(kParamCellSize, c.cell);
  // With V at 140 and U left at its default of 100, tiles differ in extent along the two axes, so
  // a margin taken from the wrong axis can show.
  p.set_float(kParamScaleV, 140);
  p.set_float(kParamGap, 1.5);
  p.set_point(kParamCenter, refhost::to_fixed(31.5), refhost::to_fixed(20.25));

  Frame f;
  f.width = 96;
  f.height = 64;
  const World layer = gradient(Depth::k8, 96, 64);
  RenderResult whole = effect.smart_render(layer, f, {0, 0, 96, 64});
  ASSERT_TRUE(whole.ok()) << whole.failure;
  RenderResult part = effect.smart_render(layer, f, c.region);
  ASSERT_TRUE(part.ok()) << part.failure;
  // The granted input is smaller than the layer, or the test shows nothing.
  const PF_LRect g = part.granted;
  EXPECT_TRUE(g.left > 0 || g.top > 0 || g.right < 96 || g.bottom < 64);
  // The whole render starts at the layer's corner (0, 0), so a rectangle in layer coordinates cuts
  // its output without any shift.
  const World cut = whole.output.copy_rect(part.result_rect);
  EXPECT_TRUE(same_pixels(cut, part.output));
  // Two fully transparent images would also compare equal.
  EXPECT_FALSE(all_zero(part.output));
}

INSTANTIATE_TEST_SUITE_P(Cases, RegionRender,
                         testing::Values(RegionCase{"SquareAverage", 1, 1, 0, 9, {40, 30, 70, 50}},
                                         RegionCase{"DiamondCenter", 2, 2, 17, 8, {50, 10, 80, 40}},
                                         RegionCase{"TriangleAverage", 3, 1, -33, 7, {60, 35, 90, 60}},
                                         RegionCase{"HexCenter", 4, 2, 95, 6, {45, 20, 85, 55}}),
                         [](const testing::TestParamInfo<RegionCase>& i) { return std::string(i.param.name); });

// One failure at a time during a smart render: the result code, whether
// anything was drawn, and that every checkout and suite is balanced.
struct FailureCase {
  std::string name;
  // Null for the allocation cases, which leave the host intact.
  std::function<void(Faults&)> stage;  // host failures
  alloc_faults::Form alloc_form;
  std::size_t alloc_size;  // 0: no allocation failure
  PF_Err expected;
  enum class Output { Mosaic, Transparent, Untouched } output;
  bool pre_render_data;  // the host frees pre-render data afterwards
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name; otherwise it
// would dump the bytes of the struct.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

std::vector<FailureCase> failure_cases() {
  using O = FailureCase::Output;
  using alloc_faults::Form;
  std::vector<FailureCase> cases;
  // Each position after 0, the input layer, is refused in turn, groups included. The lambda copies
  // i because it runs after the loop has ended.
  for (PF_ParamIndex i = 1; i <= 16; ++i) {
    cases.push_back({"checkout_param_" + std::to_string(i),
                     [i](Faults& f) { f.checkout_param[i] = kHostRefusal; }, Form::Nothrow, 0, kHostRefusal,
                     O::Untouched, true});
  }
  // Failing to get the input is not reported as an error: the render answers success and the frame
  // is transparent. Failing to get the output, below, passes the host's code on.
  cases.push_back({"checkout_layer", [](Faults& f) { f.checkout_layer = kHostRefusal; }, Form::Nothrow, 0,
                   PF_Err_NONE, O::Transparent, true});
  cases.push_back({"checkout_layer_pixels", [](Faults& f) { f.checkout_layer_pixels = kHostRefusal; },
                   Form::Nothrow, 0, PF_Err_NONE, O::Transparent, true});
  cases.push_back({"checkout_output", [](Faults& f) { f.checkout_output = kHostRefusal; }, Form::Nothrow, 0,
                   kHostRefusal, O::Untouched, true});
  cases.push_back({"null_output", [](Faults& f) { f.null_output = true; }, Form::Nothrow, 0, PF_Err_NONE,
                   O::Untouched, true});
  cases.push_back({"no_iterate8_suite",
                   [](Faults& f) { f.refused_suites = {{kPFIterate8Suite, kPFIterate8SuiteVersion2}}; },
                   Form::Nothrow, 0, PF_Err_BAD_CALLBACK_PARAM, O::Untouched, true});
  // A failed iterate_generic must not show in the result: the test demands no error and the same
  // pixels as the normal render.
  cases.push_back({"iterate_generic_fails",
                   [](Faults& f) {
                     f.iterate_generic = kHostRefusal;
                     f.iterate_generic_runs = 3;
                   },
                   Form::Nothrow, 0, PF_Err_NONE, O::Mosaic, true});
  cases.push_back({"no_world_suite", [](Faults& f) { f.refused_suites = {{kPFWorldSuite, kPFWorldSuiteVersion2}}; },
                   Form::Nothrow, 0, PF_Err_NONE, O::Mosaic, true});
  // The size picks the target: a nothrow request for exactly sizeof(PF_LRect) bytes is refused.
  // Pre-render itself still answers success, and with no record made there is nothing for the host
  // to delete, hence the false.
  cases.push_back({"no_memory_for_pre_render_data", nullptr, Form::Nothrow, sizeof(PF_LRect), PF_Err_NONE,
                   O::Transparent, false});
  cases.push_back({"no_memory_for_the_plan", nullptr, Form::Nothrow, sizeof(RenderPlan),
                   PF_Err_INTERNAL_STRUCT_DAMAGED, O::Untouched, true});
  return cases;
}

class SmartFailure : public Loaded, public testing::WithParamInterface<FailureCase> {};

TEST_P(SmartFailure, BalancedWithTheRightCode) {
  const FailureCase& c = GetParam();
  declare_and_set();
  Frame f;
  f.width = 40;
  f.height = 30;
  const World layer = gradient(Depth::k8, 40, 30);
  const PF_LRect region{4, 3, 36, 27};

  // A render without faults gives the pixels the Mosaic cases are compared with. It must come
  // before the faults are set, and the log is cleared after it so that the counts below belong to
  // the failing render alone.
  RenderResult normal = effect_.smart_render(layer, f, region);
  ASSERT_TRUE(normal.ok()) << normal.failure;
  host_.log().clear();

  Faults faults;
  if (c.stage) c.stage(faults);
  host_.set_faults(faults);
  RenderResult r;
  if (c.alloc_size != 0) {
    // The fault is armed just around the render and its check, and ends with the scope. The
    // failure count survives disarm() and is reset by the next arm().
    const alloc_faults::Scope fail(c.alloc_form, c.alloc_size);
    r = effect_.smart_render(layer, f, region);
    EXPECT_GE(alloc_faults::failures(), 1);
  } else {
    r = effect_.smart_render(layer, f, region);
  }
  host_.clear_faults();

  EXPECT_EQ(r.pre_render_result, PF_Err_NONE);
  EXPECT_EQ(r.result, c.expected);
  EXPECT_EQ(r.open_param_checkouts, 0);
  EXPECT_EQ(r.open_layer_checkouts, 0);
  EXPECT_TRUE(host_.suites_balanced());
  EXPECT_EQ(host_.log().count(CallKind::DeletePreRenderData), c.pre_render_data ? 1u : 0u);
  std::size_t param_checkouts = 0;
  // A refused checkout is logged too but needs no check-in: with four granted and a fifth refused,
  // four check-ins are expected.
  for (const auto& rec : host_.log().of(CallKind::CheckoutParam)) param_checkouts += rec.result == PF_Err_NONE;
  EXPECT_EQ(host_.log().count(CallKind::CheckinParam), param_checkouts);
  // The input is checked in exactly when its checkout succeeded.
  std::size_t pixel_checkouts = 0;
  for (const auto& rec : host_.log().of(CallKind::CheckoutLayerPixels)) pixel_checkouts += rec.result == PF_Err_NONE;
  EXPECT_EQ(host_.log().count(CallKind::CheckinLayerPixels), pixel_checkouts);

  switch (c.output) {
    case FailureCase::Output::Mosaic:
      EXPECT_TRUE(same_pixels(r.output, normal.output));
      break;
    case FailureCase::Output::Transparent:
    case FailureCase::Output::Untouched:
      // The host hands out a zero-filled output: untouched and transparent look alike.
      if (r.output.valid()) {
        EXPECT_TRUE(all_zero(r.output));
      }
      break;
  }
}

// The case names become test names, so they must be unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(OneAtATime, SmartFailure, testing::ValuesIn(failure_cases()),
                         [](const testing::TestParamInfo<FailureCase>& i) { return i.param.name; });

TEST_F(Loaded, NoMemoryForTheCellTableEndsTheSmartRenderWith512) {
  declare_and_set();
  Frame f;
  f.width = 40;
  f.height = 30;
  const World layer = gradient(Depth::k8, 40, 30);
  const PF_LRect region{0, 0, 40, 30};

  // The table's size, from the same plan the render builds.
  const std::vector<PF_ParamDef> defs = effect_.params().snapshot(&f);
  std::vector<PF_ParamDef*> ptrs;
  // ptrs points into defs, which must therefore outlive it and keep its size. The cast is there
  // because plan_inputs takes pointers to non-const definitions.
  for (const PF_ParamDef& d : defs) ptrs.push_back(const_cast<PF_ParamDef*>(&d));
  PF_InData in{};
  // plan_inputs takes the ratio from x alone, and a zeroed one would have a zero denominator. The
  // origins stay 0 because the region starts at the layer's corner.
  in.downsample_x = {1, 1};
  RenderPlan plan{};
  build_render_plan(plan_inputs(ptrs.data(), in), plan);
  plan.clamp_right = 40;
  plan.clamp_bottom = 30;
  CellTable table;
  BandJob job{};
  ASSERT_TRUE(plan_cell_window(plan, 40, 30, table, job));

  RenderResult r;
  {
    // The match is on the exact byte count, so the plan above must come out like the one the
    // module builds; otherwise the fault could miss the table, which the failures() check is there
    // to notice.
    const alloc_faults::Scope fail(alloc_faults::Form::Throwing, table.size() * sizeof(CellColor));
    r = effect_.smart_render(layer, f, region);
    EXPECT_GE(alloc_faults::failures(), 1);
  }
  EXPECT_EQ(r.result, PF_Err_INTERNAL_STRUCT_DAMAGED);
  EXPECT_EQ(r.open_param_checkouts, 0);
  EXPECT_EQ(r.open_layer_checkouts, 0);
  EXPECT_TRUE(host_.suites_balanced());
  EXPECT_TRUE(all_zero(r.output));

  // The legacy render reports the same shortage as out of memory.
  {
    const alloc_faults::Scope fail(alloc_faults::Form::Throwing, table.size() * sizeof(CellColor));
    r = effect_.legacy_render(layer, f, region);
  }
  EXPECT_EQ(r.result, PF_Err_OUT_OF_MEMORY);
  EXPECT_TRUE(host_.suites_balanced());
}

}  // namespace
}  // namespace ostrel
