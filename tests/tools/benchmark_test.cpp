/*
 * Feeds hand-built call logs to stage_times and small unsorted lists to median, and compares the
 * results in milliseconds. Log order carries meaning: a command's record follows the records of
 * the iterations made during it.
 */
#include "tools/benchmark.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace ostrel::tool {
namespace {

using refhost::CallKind;
using refhost::CallRecord;

// cmd matters for Command records alone; the other kinds leave index at 0.
CallRecord record(CallKind kind, std::int64_t ns, PF_Cmd cmd = 0) {
  CallRecord r{kind};
  r.index = cmd;
  r.duration_ns = ns;
  return r;
}

CallRecord command(PF_Cmd cmd, std::int64_t ns) { return record(CallKind::Command, ns, cmd); }

// Durations in binary fractions of a millisecond, so that sums are exact.
TEST(StageTimes, CountOnlyTheIterationsInsideTheRenderCommand) {
  const std::vector<CallRecord> smart = {
      record(CallKind::IterateGeneric, 8000000),  // during the pre-render
      command(PF_Cmd_SMART_PRE_RENDER, 1250000),
      record(CallKind::CheckoutLayerPixels, 0),
      record(CallKind::IterateGeneric, 250000),
      record(CallKind::Iterate, 500000),
      record(CallKind::IterateGeneric, 125000),
      record(CallKind::Iterate, 2000000),
      command(PF_Cmd_SMART_RENDER, 4000000),
      record(CallKind::DeletePreRenderData, 0),
      record(CallKind::Iterate, 16000000),  // after the render
  };
  const StageTimes s = stage_times(smart);
  ASSERT_TRUE(s.pre_render);
  EXPECT_EQ(*s.pre_render, 1.25);
  // IterateGeneric calls between the two commands: 0.25 + 0.125. Iterate gives shading the same
  // way, 0.5 + 2.0.
  EXPECT_EQ(s.cell_colours, 0.375);
  EXPECT_EQ(s.shading, 2.5);
  // Sum of the two commands' own durations, 1.25 + 4.0, not of the stages inside them.
  EXPECT_EQ(s.total, 5.25);

  // The legacy render: no pre-render; an earlier command bounds the window.
  const std::vector<CallRecord> legacy = {
      command(PF_Cmd_GLOBAL_SETUP, 64000000),
      record(CallKind::Iterate, 32000000),
      command(PF_Cmd_PARAMS_SETUP, 64000000),
      record(CallKind::IterateGeneric, 500000),
      record(CallKind::Iterate, 250000),
      command(PF_Cmd_RENDER, 3000000),
  };
  const StageTimes l = stage_times(legacy);
  EXPECT_FALSE(l.pre_render);
  EXPECT_EQ(l.cell_colours, 0.5);
  // The 32 ms Iterate precedes PARAMS_SETUP, so it stays out.
  EXPECT_EQ(l.shading, 0.25);
  EXPECT_EQ(l.total, 3.0);

  const std::vector<CallRecord> no_render = {command(PF_Cmd_SMART_PRE_RENDER, 1000000)};
  EXPECT_THROW(stage_times(no_render), std::logic_error);
}

TEST(Median, MiddleValueOrMeanOfTheTwoMiddleOnes) {
  EXPECT_EQ(median({7.0}), 7.0);
  EXPECT_EQ(median({3.0, 9.0, 1.0}), 3.0);
  // Sorted 1, 2, 4, 8, so (2 + 4) / 2.
  EXPECT_EQ(median({4.0, 1.0, 8.0, 2.0}), 3.0);
  // Duplicates count separately; merged, 1 and 5 would give 3.
  EXPECT_EQ(median({5.0, 5.0, 1.0, 5.0}), 5.0);
}

}  // namespace
}  // namespace ostrel::tool
