// PF_InData as the host builds it, and the interact callbacks on the
// parameter store behind effect_ref.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

#include "refhost/effect_context.h"

namespace ostrel::refhost {
namespace {

// Builds a PF_InData from a host, a parameter store and one frame, then calls the functions in it
// as a module would. effect_ref leads a callback to the context, which ties it to the store that
// holds the definitions and the host that logs the calls and returns staged errors. A new store
// holds just the layer at position 0, so a test must call declare_all before it sets or checks out
// positions 1 to 5.
PF_ParamDef named(PF_ParamType type, const char* name) {
  PF_ParamDef def{};
  def.param_type = type;
  std::strncpy(def.name, name, sizeof def.name - 1);
  return def;
}

class ParamCallbacks : public testing::Test {
 protected:
  // make_in_data reads context_, and context_ needs the host and the store, so the order in which
  // the members are declared below matters.
  ParamCallbacks() : context_(host_, store_, frame()), in_(make_in_data(context_)) {}

  // The two factors differ, so mixed-up axes show, and 40 at 1/3 does not come out even, which
  // exercises rounding.
  static Frame frame() {
    Frame f;
    f.width = 81;
    f.height = 40;
    f.downsample_x = {1, 2};
    f.downsample_y = {1, 3};
    f.output_origin_x = 7;
    f.output_origin_y = -2;
    return f;
  }

  PF_Err add(PF_ParamDef def) { return in_.inter.add_param(in_.effect_ref, -1, &def); }

  // Declares: 1 popup "Shape" (3 choices), 2 float "Size" [2, 8000], 3 checkbox
  // "Smooth", 4 point "Where", 5 angle "Turn".
  void declare_all() {
    std::string choices = "One|Two|Three";
    PF_ParamDef popup = named(PF_Param_POPUP, "Shape");
    popup.uu.id = 11;
    popup.u.pd.num_choices = 3;
    popup.u.pd.value = popup.u.pd.dephault = 1;
    popup.u.pd.u.namesptr = choices.c_str();
    ASSERT_EQ(add(popup), PF_Err_NONE);
    choices.assign("XXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX");  // the module's string is gone after the call

    PF_ParamDef size = named(PF_Param_FLOAT_SLIDER, "Size");
    size.u.fs_d.valid_min = 2;
    size.u.fs_d.valid_max = 8000;
    size.u.fs_d.value = 100;
    ASSERT_EQ(add(size), PF_Err_NONE);

    char label[] = "on";
    PF_ParamDef check = named(PF_Param_CHECKBOX, "Smooth");
    check.u.bd.value = 1;
    check.u.bd.u.nameptr = label;
    ASSERT_EQ(add(check), PF_Err_NONE);
    // A store that kept the pointer would now give "Xn" for the label instead of "on".
    label[0] = 'X';

    PF_ParamDef point = named(PF_Param_POINT, "Where");
    point.u.td.x_dephault = point.u.td.x_value = 50 << 16;  // percent of the layer
    point.u.td.y_dephault = point.u.td.y_value = 50 << 16;
    ASSERT_EQ(add(point), PF_Err_NONE);
    ASSERT_EQ(add(named(PF_Param_ANGLE, "Turn")), PF_Err_NONE);
  }

  Host host_;
  ParamStore store_;
  EffectContext context_;
  PF_InData in_;
};

TEST_F(ParamCallbacks, InDataDescribesTheFrameAndThisHost) {
  EXPECT_EQ(in_.width, 81);
  EXPECT_EQ(in_.height, 40);
  EXPECT_EQ(in_.downsample_x.num, 1);
  EXPECT_EQ(in_.downsample_x.den, 2u);
  EXPECT_EQ(in_.downsample_y.den, 3u);
  EXPECT_EQ(in_.output_origin_x, 7);
  EXPECT_EQ(in_.output_origin_y, -2);
  EXPECT_EQ(in_.current_time, 0);
  EXPECT_EQ(in_.time_step, 1);
  EXPECT_EQ(in_.time_scale, 1u);
  EXPECT_EQ(in_.pica_basicP, host_.basic_suite());
  EXPECT_EQ(EffectContext::from(in_.effect_ref), &context_);
  PF_ParamDef def{};
  int not_a_context = 0;
  EXPECT_EQ(in_.inter.checkout_param(&not_a_context, 0, 0, 1, 1, &def), PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_EQ(in_.version.major, 13);
  EXPECT_EQ(in_.version.minor, 29);
  // A video effect is given a silent sound world, held in the record itself.
  EXPECT_EQ(in_.src_snd.num_samples, 0);
  EXPECT_EQ(in_.src_snd.dataP, nullptr);
}

// Every slot of the interaction callbacks holds a function, as in a real host;
// the ones this host does not offer stop the process with their name, so a
// module that calls one cannot pass a test unnoticed.
TEST_F(ParamCallbacks, SlotsNotOfferedStopTheProcessByName) {
  // Reads the callbacks as an array of pointers, which works only while every member, the reserved
  // slots included, has the size of a pointer.
  const void* const* slots = reinterpret_cast<const void* const*>(&in_.inter);
  for (std::size_t k = 0; k < sizeof in_.inter / sizeof(void*); ++k) EXPECT_NE(slots[k], nullptr) << "slot " << k;

  // The threadsafe style starts the test program afresh for each death check instead of continuing
  // from a bare fork, which matters if other threads are running.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(in_.inter.register_ui(in_.effect_ref, nullptr), "the module called register_ui, which this host");
  EXPECT_DEATH(in_.inter.checkin_layer_audio(in_.effect_ref, nullptr), "called checkin_layer_audio");
  using ReservedFn = PF_Err (*)();
  ReservedFn reserved = nullptr;
  std::memcpy(&reserved, &in_.inter.reserved[9], sizeof reserved);
  EXPECT_DEATH(reserved(), "called a reserved slot of PF_InteractCallbacks");
}

TEST_F(ParamCallbacks, DeclarationsKeepCopiesOfTheirStrings) {
  declare_all();
  ASSERT_EQ(store_.size(), 6);
  EXPECT_EQ(store_.get(0).param_type, PF_Param_LAYER);
  EXPECT_EQ(store_.choices(1), (std::vector<std::string>{"One", "Two", "Three"}));
  EXPECT_STREQ(store_.get(1).u.pd.u.namesptr, "One|Two|Three");
  EXPECT_EQ(store_.get(1).uu.id, 11);
  EXPECT_EQ(store_.label(3), "on");
  EXPECT_EQ(store_.find("Size"), 2);
  EXPECT_FALSE(store_.find("Nothing").has_value());

  const auto adds = host_.log().of(CallKind::AddParam);
  ASSERT_EQ(adds.size(), 5u);
  // The log keeps the index the module passed, not the position given. Its entries count from 0,
  // so adds[2] is the checkbox at position 3.
  EXPECT_EQ(adds[0].index, -1);
  EXPECT_EQ(adds[0].name, "Shape");
  EXPECT_EQ(adds[0].text, "One|Two|Three");
  EXPECT_EQ(adds[2].text, "on");

  PF_ParamDef def = named(PF_Param_POINT, "Late");
  // Neither an index past the end nor an unknown type may add anything, so the size stays 6.
  EXPECT_EQ(in_.inter.add_param(in_.effect_ref, 9, &def), PF_Err_INVALID_INDEX);
  EXPECT_EQ(add(named(99, "Odd")), PF_Err_UNRECOGNIZED_PARAM_TYPE);
  EXPECT_EQ(store_.size(), 6);
}

TEST_F(ParamCallbacks, RefusedDeclarationTakesNoPosition) {
  Faults f;
  // The fault hits the second add_param call, B. C then gets the position B would have had, so the
  // store holds the layer, A and C.
  f.add_param[2] = PF_Err_OUT_OF_MEMORY;
  host_.set_faults(f);
  EXPECT_EQ(add(named(PF_Param_GROUP_START, "A")), PF_Err_NONE);
  EXPECT_EQ(add(named(PF_Param_GROUP_START, "B")), PF_Err_OUT_OF_MEMORY);
  EXPECT_EQ(add(named(PF_Param_GROUP_START, "C")), PF_Err_NONE);
  EXPECT_EQ(store_.size(), 3);
  EXPECT_EQ(store_.name(2), "C");
  EXPECT_EQ(host_.log().of(CallKind::AddParam)[1].result, PF_Err_OUT_OF_MEMORY);
}

TEST_F(ParamCallbacks, CheckoutCopiesTheValuesSetAndCheckinBalances) {
  declare_all();
  store_.set_popup(1, 3);
  store_.set_float(2, 2.5);
  store_.set_checkbox(3, false);
  store_.set_point(4, to_fixed(40.5), to_fixed(-3.25));
  store_.set_angle(5, to_fixed(-90));

  PF_ParamDef p[6] = {};
  for (PF_ParamIndex i = 1; i <= 5; ++i) {
    ASSERT_EQ(in_.inter.checkout_param(in_.effect_ref, i, 0, 1, 1, &p[i]), PF_Err_NONE);
  }
  EXPECT_EQ(p[1].u.pd.value, 3);
  EXPECT_STREQ(p[1].u.pd.u.namesptr, "One|Two|Three");
  EXPECT_EQ(p[2].u.fs_d.value, 2.5);
  EXPECT_EQ(p[3].u.bd.value, 0);
  // 40.5 is 40 × 65536 + 32768 in 16.16. A point that was set comes back unscaled, although the
  // frame is downsampled.
  EXPECT_EQ(p[4].u.td.x_value, 40 * 65536 + 32768);
  EXPECT_EQ(p[4].u.td.y_value, -(3 * 65536 + 16384));
  EXPECT_EQ(p[5].u.ad.value, -90 * 65536);
  EXPECT_EQ(store_.outstanding(), 5);

  EXPECT_EQ(in_.inter.checkin_param(in_.effect_ref, &p[4]), PF_Err_NONE);
  // The first checkin closed this checkout, so the second finds nothing open and is logged with
  // index -1.
  EXPECT_EQ(in_.inter.checkin_param(in_.effect_ref, &p[4]), PF_Err_BAD_CALLBACK_PARAM);
  for (PF_ParamIndex i : {1, 2, 3, 5}) EXPECT_EQ(in_.inter.checkin_param(in_.effect_ref, &p[i]), PF_Err_NONE);
  EXPECT_EQ(store_.outstanding(), 0);

  const auto ins = host_.log().of(CallKind::CheckinParam);
  ASSERT_EQ(ins.size(), 6u);
  EXPECT_EQ(ins[0].index, 4);
  EXPECT_EQ(ins[1].index, -1);
  EXPECT_EQ(ins[1].result, PF_Err_BAD_CALLBACK_PARAM);
}

TEST_F(ParamCallbacks, AnUnsetPointArrivesInDownsampledLayerPixels) {
  declare_all();
  PF_ParamDef p{};
  ASSERT_EQ(in_.inter.checkout_param(in_.effect_ref, 4, 0, 1, 1, &p), PF_Err_NONE);
  // 50 % of 81 at 1/2 is 20.25; 50 % of 40 at 1/3 is 6.666..., rounded in 16.16.
  EXPECT_EQ(p.u.td.x_value, 1327104);
  // 20 / 3 × 65536 is about 436906.67, which rounds up.
  EXPECT_EQ(p.u.td.y_value, 436907);
  EXPECT_EQ(in_.inter.checkin_param(in_.effect_ref, &p), PF_Err_NONE);
  EXPECT_EQ(store_.get(4).u.td.x_value, 50 << 16);  // without a frame: as declared

  // Once set, the point is in pixels: 3 stays 3 and is not read as 3 % of the width.
  store_.set_point(4, to_fixed(3), to_fixed(4));
  ASSERT_EQ(in_.inter.checkout_param(in_.effect_ref, 4, 0, 1, 1, &p), PF_Err_NONE);
  EXPECT_EQ(p.u.td.x_value, 3 << 16);
  EXPECT_EQ(p.u.td.y_value, 4 << 16);
  EXPECT_EQ(in_.inter.checkin_param(in_.effect_ref, &p), PF_Err_NONE);
}

TEST_F(ParamCallbacks, StagedAndInvalidCheckoutsLeaveTheDefinitionAlone) {
  declare_all();
  Faults f;
  // The 2 is a parameter position here: the first checkout call asks for Size and is cancelled.
  f.checkout_param[2] = PF_Interrupt_CANCEL;
  host_.set_faults(f);
  PF_ParamDef def{};
  // A marker that both refused checkouts must leave in place.
  def.uu.id = 1234;
  EXPECT_EQ(in_.inter.checkout_param(in_.effect_ref, 2, 0, 1, 1, &def), PF_Interrupt_CANCEL);
  EXPECT_EQ(in_.inter.checkout_param(in_.effect_ref, 6, 0, 1, 1, &def), PF_Err_INVALID_INDEX);
  EXPECT_EQ(def.uu.id, 1234);
  EXPECT_EQ(store_.outstanding(), 0);
  // The step of 3 differs from the frame's 1 and must reach the log as passed.
  ASSERT_EQ(in_.inter.checkout_param(in_.effect_ref, 1, 0, 3, 1, &def), PF_Err_NONE);
  const auto outs = host_.log().of(CallKind::CheckoutParam);
  ASSERT_EQ(outs.size(), 3u);
  EXPECT_EQ(outs[0].name, "Size");
  EXPECT_EQ(outs[0].result, PF_Interrupt_CANCEL);
  EXPECT_EQ(outs[2].time_step, 3);
  EXPECT_EQ(in_.inter.checkin_param(in_.effect_ref, &def), PF_Err_NONE);
}

TEST_F(ParamCallbacks, SettersHoldToTheDeclaredTypesAndRanges) {
  declare_all();
  // Choices count from 1, so with three of them both 4 and 0 are refused.
  EXPECT_THROW(store_.set_popup(1, 4), std::out_of_range);
  EXPECT_THROW(store_.set_popup(1, 0), std::out_of_range);
  EXPECT_THROW(store_.set_float(2, 1.9999), std::out_of_range);
  EXPECT_THROW(store_.set_float(2, 8000.5), std::out_of_range);
  // NaN compares false with both limits, so a plain test for too low or too high would let it
  // through.
  EXPECT_THROW(store_.set_float(2, std::nan("")), std::out_of_range);
  // Position 1 is a popup: a wrong type gives invalid_argument, while a position that does not
  // exist gives out_of_range.
  EXPECT_THROW(store_.set_float(1, 3), std::invalid_argument);
  EXPECT_THROW(store_.set_checkbox(9, true), std::out_of_range);
  store_.set_float(2, 8000);
  store_.set_angle(5, to_fixed(1e4));  // no declared range: anything goes
  // EXPECT_THROW does not look at the message, so the exception is caught by hand; FAIL covers the
  // case where nothing is thrown.
  try {
    store_.set_float(2, 1);
    FAIL();
  } catch (const std::out_of_range& e) {
    EXPECT_EQ(std::string(e.what()), "Size: 1 is outside 2 to 8000");
  }
}

TEST(ToFixed, RoundsHalfAwayFromZero) {
  EXPECT_EQ(to_fixed(1.0), 65536);
  // Exactly 2.5 units become 3, where rounding half to even would give 2.
  EXPECT_EQ(to_fixed(2.5 / 65536), 3);
  EXPECT_EQ(to_fixed(-2.5 / 65536), -3);
  EXPECT_EQ(to_fixed(-0.4 / 65536), 0);
  EXPECT_EQ(to_fixed(-32768.0), INT32_MIN);
  // 32768 × 65536 is 2^31, one more than a signed 32-bit value holds, while -32768 just fits.
  EXPECT_THROW(to_fixed(32768.0), std::out_of_range);
}

}  // namespace
}  // namespace ostrel::refhost
