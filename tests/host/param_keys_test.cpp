// Animated parameters in the host's store: the value a checkout gets at the
// time it asks for, found on the frame's timeline.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "refhost/effect_context.h"

namespace ostrel::refhost {
namespace {

// Checks how ParamStore works out a keyed value. set_keys stores values by frame number; a
// checkout turns its time into a position in frames, using the frame's time step and allowing for
// differing scales, and interpolates linearly between the neighbouring keys. The fixture's at()
// closes the checkout it opens, so it leaves nothing outstanding. The last test takes the same
// path through the PF_InData callbacks and then reads the values back from the host's log.
PF_ParamDef declared(PF_ParamType type) {
  PF_ParamDef def{};
  def.param_type = type;
  std::strncpy(def.name, "P", sizeof def.name - 1);
  return def;
}

PF_ParamDef slider(float low, float high) {
  PF_ParamDef def = declared(PF_Param_FLOAT_SLIDER);
  def.u.fs_d.valid_min = low;
  def.u.fs_d.valid_max = high;
  return def;
}

// Positions 1 float slider [2, 8000], 2 angle, 3 point, 4 popup.
class Keys : public testing::Test {
 protected:
  Keys() {
    const PF_ParamDef defs[] = {slider(2, 8000), declared(PF_Param_ANGLE), declared(PF_Param_POINT),
                                declared(PF_Param_POPUP)};
    for (const PF_ParamDef& d : defs) {
      PF_ParamDef def = d;
      def.u.pd.u.namesptr = d.param_type == PF_Param_POPUP ? "A|B" : def.u.pd.u.namesptr;
      def.u.pd.num_choices = d.param_type == PF_Param_POPUP ? 2 : def.u.pd.num_choices;
      // ASSERT macros return from the function, which a constructor does not allow, so this uses
      // EXPECT.
      EXPECT_EQ(store_.add(ParamStore::kAppend, &def), PF_Err_NONE);
    }
  }

  // The definition checked out at `time`, placed in `frame`.
  PF_ParamDef at(PF_ParamIndex index, const Frame& frame, Time time) {
    PF_ParamDef def{};
    EXPECT_EQ(store_.checkout(index, &def, &frame, time), PF_Err_NONE);
    EXPECT_EQ(store_.checkin(&def, nullptr), PF_Err_NONE);
    return def;
  }

  ParamStore store_;
};

TEST_F(Keys, SliderIsHeldOutsideTheKeysAndLinearBetween) {
  store_.set_keys(1, {{0, 100}, {48, 4}, {64, 8}});
  const Frame f;  // one frame per time unit
  struct Case {
    A_long frame;
    double value;
  };
  // Before the first key and after the last, the nearest key's value holds. Frame 12 is 12/48 of
  // the way from 100 to 4, so 100 - 96 × 1/4 = 76. The fractions are exact in binary, so EXPECT_EQ
  // can compare them.
  const Case cases[] = {
      {-7, 100}, {0, 100}, {6, 88},  // 100 - 96 × 1/8
      {12, 76},  {24, 52}, {36, 28}, {48, 4}, {52, 5},  // 4 + 4 × 1/4
      {64, 8},   {1000, 8},
  };
  for (const Case& c : cases) EXPECT_EQ(at(1, f, {c.frame, 1}).u.fs_d.value, c.value) << c.frame;
}

TEST_F(Keys, CheckoutTimeIsPlacedOnTheFramesTimeline) {
  store_.set_keys(1, {{0, 2}, {64, 130}});  // 2 units a frame
  Frame f;
  f.time_scale = 30000;  // 29.97 frames a second: frame k at k × 1001
  f.time_step = 1001;
  f.current_time = 16 * 1001;
  EXPECT_EQ(at(1, f, {16 * 1001, 30000}).u.fs_d.value, 34.0);
  EXPECT_EQ(at(1, f, {32 * 1001, 60000}).u.fs_d.value, 34.0) << "the same time at another scale";
  // At scale 15000 this time is 17016/1001 frames, a little short of 17, and the value is a little
  // under 36: the position is not cut to a whole frame.
  EXPECT_EQ(at(1, f, {8 * 1001 + 500, 30000 / 2}).u.fs_d.value, 2 + 2 * (8 * 1001 + 500) * 2 / 1001.0)
      << "between two frames";

  // Without a time, the frame's own; a snapshot gives the same.
  PF_ParamDef def{};
  ASSERT_EQ(store_.checkout(1, &def, &f), PF_Err_NONE);
  EXPECT_EQ(def.u.fs_d.value, 34.0);
  EXPECT_EQ(store_.snapshot(&f)[1].u.fs_d.value, 34.0);

  EXPECT_EQ(store_.checkout(1, &def, &f, Time{0, 0}), PF_Err_BAD_CALLBACK_PARAM) << "scale 0 names no time";
  // Only the direct checkout above is still open: at() checks in its own, and neither the snapshot
  // nor the refused checkout counts.
  EXPECT_EQ(store_.outstanding(), 1);
}

TEST_F(Keys, AngleRoundsHalfAwayFromZeroAfterInterpolating) {
  const Frame f;
  // One 16.16 unit is 1/65536, so frame 1 of 2 falls on exactly half a unit, which must become 1,
  // and -1 with the sign turned.
  store_.set_keys(2, {{0, 0}, {2, 1.0 / 65536}});
  EXPECT_EQ(at(2, f, {1, 1}).u.ad.value, 1);  // half a unit
  store_.set_keys(2, {{0, 0}, {2, -1.0 / 65536}});
  EXPECT_EQ(at(2, f, {1, 1}).u.ad.value, -1);
  store_.set_keys(2, {{0, 0}, {96, 360}});
  EXPECT_EQ(at(2, f, {12, 1}).u.ad.value, 45 << 16);
}

TEST_F(Keys, PointMovesPerCoordinateInLayerPixelsThenTakesTheDownsampling) {
  store_.set_keys(3, {{0, 10, 20}, {4, 30, 0}});
  Frame f;
  f.downsample_x = {1, 2};
  // A quarter of the way, x is 10 + 20/4 = 15 and y is 20 - 20/4 = 15; only x is halved by the
  // downsampling.
  const PF_ParamDef def = at(3, f, {1, 1});
  EXPECT_EQ(def.u.td.x_value, 491520);  // 15 / 2 = 7.5
  EXPECT_EQ(def.u.td.y_value, 983040);  // 15
  f.downsample_x = {4, 1};  // 15 × 4 × 65536 fits, 10000 × 4 × 65536 would not
  // 10000 fits 16.16, so the keys are accepted; the factor of 4 makes it 40000, past the limit of
  // 32768, which shows only when the value is asked for. checkout returns an error code, snapshot
  // throws.
  store_.set_keys(3, {{0, 10, 0}, {4, 10000, 0}});
  EXPECT_EQ(at(3, f, {0, 1}).u.td.x_value, 40 << 16);
  PF_ParamDef beyond{};
  EXPECT_EQ(store_.checkout(3, &beyond, &f, Time{4, 1}), PF_Err_BAD_CALLBACK_PARAM);
  f.current_time = 4;
  EXPECT_THROW(store_.snapshot(&f), std::out_of_range);
}

TEST_F(Keys, ValuesBetweenKeysStayBetweenThem) {
  const Frame f;
  // Sevenths are never exact, so the rounding of every step is exercised.
  const double values[] = {2.1, 2.3, 4.0, 7999.999, 8000};
  for (double v0 : values) {
    for (double v1 : values) {
      // Keys seven frames apart put frames 4 to 9 at 1/7 to 6/7. When v0 equals v1 both bounds are
      // the same, so the result must match it exactly.
      store_.set_keys(1, {{3, v0}, {10, v1}});
      EXPECT_EQ(at(1, f, {3, 1}).u.fs_d.value, v0);
      EXPECT_EQ(at(1, f, {10, 1}).u.fs_d.value, v1);
      for (A_long k = 4; k < 10; ++k) {
        const double v = at(1, f, {k, 1}).u.fs_d.value;
        EXPECT_GE(v, std::min(v0, v1)) << v0 << " to " << v1 << " at " << k;
        EXPECT_LE(v, std::max(v0, v1)) << v0 << " to " << v1 << " at " << k;
      }
    }
  }
}

TEST_F(Keys, KeysAreCheckedAndAPlainValueEndsThem) {
  EXPECT_THROW(store_.set_keys(1, {}), std::invalid_argument);
  EXPECT_THROW(store_.set_keys(1, {{5, 10}, {5, 20}}), std::invalid_argument);
  EXPECT_THROW(store_.set_keys(1, {{5, 10}, {4, 20}}), std::invalid_argument);
  EXPECT_THROW(store_.set_keys(1, {{0, 10}, {4, 1.5}}), std::out_of_range);
  EXPECT_THROW(store_.set_keys(2, {{0, 32768}}), std::out_of_range);  // beyond 16.16
  EXPECT_THROW(store_.set_keys(4, {{0, 1}}), std::invalid_argument);  // popups hold
  // A refused list leaves no keys behind, even when its first key was valid.
  EXPECT_FALSE(store_.animated(1));

  store_.set_keys(1, {{0, 10}, {4, 20}});
  EXPECT_TRUE(store_.animated(1));
  // The keys would give 15 at frame 2; the plain value replaces them.
  store_.set_float(1, 3);
  EXPECT_FALSE(store_.animated(1));
  EXPECT_EQ(at(1, Frame{}, {2, 1}).u.fs_d.value, 3.0);
}

TEST(KeysThroughCallbacks, CheckoutParamIsRecordedWithTheValueHandedOut) {
  Host host;
  ParamStore store;
  PF_ParamDef def = slider(2, 8000);
  ASSERT_EQ(store.add(ParamStore::kAppend, &def), PF_Err_NONE);
  store.set_keys(1, {{0, 10}, {8, 30}});
  Frame f;
  f.time_scale = 25;
  f.time_step = 2;  // 12.5 frames a second
  f.current_time = 6;
  EffectContext context(host, store, f);
  const PF_InData in = make_in_data(context);
  EXPECT_EQ(in.current_time, 6);
  EXPECT_EQ(in.time_step, 2);
  EXPECT_EQ(in.local_time_step, 2);
  EXPECT_EQ(in.time_scale, 25u);

  PF_ParamDef a{};
  PF_ParamDef b{};
  ASSERT_EQ(in.inter.checkout_param(in.effect_ref, 1, in.current_time, in.time_step, in.time_scale, &a), 0);
  // Time 10 at step 2 is frame 5, so 10 + 20 × 5/8 = 22.5. The time passed in decides, not the
  // frame's current time of 6.
  ASSERT_EQ(in.inter.checkout_param(in.effect_ref, 1, 10, 2, 25, &b), 0);
  EXPECT_EQ(a.u.fs_d.value, 17.5);  // frame 3: 10 + 20 × 3/8
  EXPECT_EQ(b.u.fs_d.value, 22.5);  // frame 5
  // Open checkouts are counted by owner, here the address of the context.
  EXPECT_EQ(store.outstanding(&context), 2);
  EXPECT_EQ(store.outstanding(&host), 0);
  in.inter.checkin_param(in.effect_ref, &a);
  in.inter.checkin_param(in.effect_ref, &b);

  const auto records = host.log().of(CallKind::CheckoutParam);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].what_time, 6);
  EXPECT_EQ(records[0].time_scale, 25u);
  EXPECT_EQ(records[0].def.u.fs_d.value, 17.5);
  EXPECT_EQ(records[1].what_time, 10);
  EXPECT_EQ(records[1].def.u.fs_d.value, 22.5);
}

}  // namespace
}  // namespace ostrel::refhost
