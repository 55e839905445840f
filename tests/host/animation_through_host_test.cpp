// Keyed parameters through the built module: what its checkouts receive at
// each frame's time, and that a frame of an animation is the still render of
// the values at that frame.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "refhost/effect.h"
#include "tests/support/test_worlds.h"

namespace ostrel::refhost {
namespace {

using test::gradient;
using test::same_pixels;

// These indexes follow the built module's own parameter order. set_keys and set_plain write
// through them, and the first test sorts logged checkouts by them, so they must change together
// with the module's declarations.
constexpr PF_ParamIndex kCenter = 3;
constexpr PF_ParamIndex kRotation = 5;
constexpr PF_ParamIndex kCellSize = 6;
constexpr PF_ParamIndex kGap = 12;

// 29.97 frames a second: frame k starts at k × 1001 / 30000 s.
Frame frame_at(A_long k) {
  Frame f;
  f.width = 64;
  f.height = 48;
  f.time_scale = 30000;
  f.time_step = 1001;
  // Times count units of 1/30000 s, so frame starts are whole numbers: frame 5 is at 5005, with no
  // rounding between the request and a checkout.
  f.current_time = k * 1001;
  f.total_time = 12 * 1001;
  return f;
}

// The keys, and their values worked out by hand at a few frames.
void set_keys(Effect& e) {
  ParamStore& p = e.params();
  p.set_popup(2, 4);  // Hex
  // The first number of a key is its frame. Cell size falls from 40 to 8 over eight frames, 4 a
  // frame, so frame 2 has 32.
  p.set_keys(kCellSize, {{0, 40}, {8, 8}});
  p.set_keys(kRotation, {{0, 0}, {8, 90}});
  p.set_keys(kCenter, {{0, 10, 20}, {8, 50, 4}});
  // The gap's keys end at frame 4, before the others, so frame 5 shows one held value beside three
  // that still move.
  p.set_keys(kGap, {{0, 0}, {4, 2}});
}

// The fractions in the rows, such as 22.5 and 56.25, are exact in binary, so the tests can compare
// with plain equality even after conversion to 16.16 fixed point.
struct Expected {
  A_long frame;
  double cell_size;
  double degrees;
  double x;
  double y;
  double gap;
};

const Expected kExpected[] = {
    {0, 40, 0, 10, 20, 0},
    {2, 32, 22.5, 20, 16, 1},     // a quarter of the way; the gap half way
    {5, 20, 56.25, 35, 10, 2},    // five eighths; the gap held after its last key
    {8, 8, 90, 50, 4, 2},
    {11, 8, 90, 50, 4, 2},        // held after the last key
};

// The plain values of one row, as a still render takes them.
void set_plain(Effect& e, const Expected& x) {
  ParamStore& p = e.params();
  // Must be the choice set_keys makes; otherwise keyed and still renders would differ for a reason
  // other than the animation.
  p.set_popup(2, 4);
  p.set_float(kCellSize, x.cell_size);
  p.set_angle(kRotation, to_fixed(x.degrees));
  p.set_point(kCenter, to_fixed(x.x), to_fixed(x.y));
  p.set_float(kGap, x.gap);
}

class Animated : public testing::Test {
 protected:
  Animated() : host_(2), module_(OSTREL_MODULE_FILE) {}
  Effect effect() {
    Effect e(module_, host_);
    // EXPECT, not ASSERT: a fatal gtest assertion returns without a value, which a function
    // returning an Effect cannot do.
    EXPECT_EQ(e.params_setup(), PF_Err_NONE);
    return e;
  }

  Host host_;
  Module module_;
  const World layer_ = gradient(Depth::k8, 64, 48);
  const PF_LRect whole_{0, 0, 64, 48};
};

TEST_F(Animated, EveryCheckoutOfAFrameGetsTheValuesAtItsTime) {
  Effect e = effect();
  set_keys(e);
  for (const Expected& x : kExpected) {
    // Clearing for each frame makes the count below cover a single render.
    host_.log().clear();
    const RenderResult r = e.smart_render(layer_, frame_at(x.frame), whole_);
    ASSERT_TRUE(r.ok()) << r.failure;
    const auto checkouts = host_.log().of(CallKind::CheckoutParam);
    ASSERT_EQ(checkouts.size(), 3u + 16u) << "pre-render and smart render";
    for (const CallRecord& c : checkouts) {
      // Stops at a failed checkout, before the values in its def are compared.
      ASSERT_EQ(c.result, PF_Err_NONE);
      EXPECT_EQ(c.what_time, x.frame * 1001) << c.index;
      EXPECT_EQ(c.time_scale, 30000u);
      switch (c.index) {
        case kCellSize:
          EXPECT_EQ(c.def.u.fs_d.value, x.cell_size) << x.frame;
          break;
        case kRotation:
          EXPECT_EQ(c.def.u.ad.value, static_cast<PF_Fixed>(x.degrees * 65536)) << x.frame;
          break;
        case kCenter:
          EXPECT_EQ(c.def.u.td.x_value, static_cast<PF_Fixed>(x.x * 65536)) << x.frame;
          EXPECT_EQ(c.def.u.td.y_value, static_cast<PF_Fixed>(x.y * 65536)) << x.frame;
          break;
        case kGap:
          EXPECT_EQ(c.def.u.fs_d.value, x.gap) << x.frame;
          break;
        default:
          break;
      }
    }
  }
}

TEST_F(Animated, FrameOfASequenceIsTheStillRenderOfItsValues) {
  Effect keyed = effect();
  set_keys(keyed);
  for (const Expected& x : kExpected) {
    // A fresh effect for each row, so no value carries over from the row before.
    Effect still = effect();
    set_plain(still, x);
    for (bool legacy : {false, true}) {
      const Frame at_zero = frame_at(0);
      RenderResult a = legacy ? keyed.legacy_render(layer_, frame_at(x.frame), whole_)
                              : keyed.smart_render(layer_, frame_at(x.frame), whole_);
      RenderResult b = legacy ? still.legacy_render(layer_, at_zero, whole_) : still.smart_render(layer_, at_zero, whole_);
      ASSERT_TRUE(a.ok() && b.ok()) << a.failure << b.failure;
      EXPECT_TRUE(same_pixels(a.output, b.output)) << "frame " << x.frame << (legacy ? ", legacy" : ", smart");
    }
  }
}

TEST_F(Animated, FramesRenderedAtOnceOnOneEffectEqualSerialRenders) {
  Effect e = effect();
  set_keys(e);
  constexpr A_long kFrames = 6;
  std::vector<World> serial;
  for (A_long k = 0; k < kFrames; ++k) {
    RenderResult r = e.smart_render(layer_, frame_at(k), whole_);
    ASSERT_TRUE(r.ok()) << r.failure;
    serial.push_back(std::move(r.output));
  }
  // Sized up front: each thread writes its own elements, and the vector never reallocates under
  // them.
  std::vector<RenderResult> parallel(kFrames);
  std::vector<std::thread> threads;
  for (A_long t = 0; t < 3; ++t) {
    // t is copied because the loop goes on changing it. Thread 0 takes frames 0 and 3, thread 1
    // takes 1 and 4, thread 2 takes 2 and 5.
    threads.emplace_back([&, t] {
      for (A_long k = t; k < kFrames; k += 3) {
        // Even frames take the smart flow and odd ones the legacy flow, so both run at once on one
        // effect, and frames 1, 3 and 5 also compare legacy output with serial smart output.
        parallel[static_cast<std::size_t>(k)] = k % 2 == 0 ? e.smart_render(layer_, frame_at(k), whole_)
                                                           : e.legacy_render(layer_, frame_at(k), whole_);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (A_long k = 0; k < kFrames; ++k) {
    const RenderResult& r = parallel[static_cast<std::size_t>(k)];
    ASSERT_TRUE(r.ok()) << r.failure;
    EXPECT_EQ(r.open_param_checkouts, 0) << k;
    EXPECT_TRUE(same_pixels(r.output, serial[static_cast<std::size_t>(k)])) << "frame " << k;
  }
  EXPECT_EQ(e.params().outstanding(), 0);
}

}  // namespace
}  // namespace ostrel::refhost
