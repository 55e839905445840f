// Timing one frame through the module, stage by stage, for --benchmark.
//
// The stages come from the host's call log of one render, whose commands and
// iterations carry their wall time:
// - pre-render: the SmartFX pre-render command (none in the legacy flow);
// - cell colours: the iterate_generic calls made during the render command;
// - shading: the per-pixel iterate calls made during the render command;
// - total: the pre-render and render commands together.
// The yardstick is a plain copy of a frame of the output's size and depth,
// spread over as many workers as the host's iterations, one row per task as
// the host spreads a per-pixel iteration.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "refhost/call_log.h"
#include "refhost/worker_pool.h"
#include "refhost/world.h"

namespace ostrel::tool {

// `value` with `decimals` digits after the point.
std::string fixed(double value, int decimals);

// "8-bit", "16-bit" or "32-bit float".
const char* depth_name(refhost::Depth depth);

// Milliseconds.
struct StageTimes {
  std::optional<double> pre_render;  // none in the legacy flow
  double cell_colours = 0;
  double shading = 0;
  double total = 0;
};

// The stages of one render from its call log, begun empty before the render.
// The render command is the last SMART_RENDER or RENDER command; its
// iterations are those logged between the command before it (the
// pre-render, if any) and it. Throws std::logic_error when the log holds no
// render command.
StageTimes stage_times(std::span<const refhost::CallRecord> records);

// The middle value of `values` (not empty); of an even count, the mean of the
// two middle ones.
double median(std::vector<double> values);

class FrameCopy {
 public:
  // Two frames of width x height pixels at `depth`, and `threads` workers.
  FrameCopy(refhost::Depth depth, A_long width, A_long height, int threads);
  // Copies the one frame into the other; returns the wall time in milliseconds.
  double run();

 private:
  refhost::World from_;
  refhost::World to_;
  refhost::WorkerPool pool_;
};

struct BenchmarkSummary {
  A_long width = 0;  // of the output frame
  A_long height = 0;
  refhost::Depth depth = refhost::Depth::k8;
  bool legacy = false;
  int threads = 1;
  A_long runs = 0;
  StageTimes median;  // of each stage over the runs
  double copy = 0;    // median milliseconds of the frame copy
};

// The table --benchmark prints: a heading line, one line per stage and the
// copy in milliseconds with three decimals, and the ratio of the total to
// the copy.
std::string benchmark_table(const BenchmarkSummary& summary);

}  // namespace ostrel::tool
