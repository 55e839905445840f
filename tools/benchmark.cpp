/*
 * Derives stage times by walking a call log backwards, takes medians, times a threaded row copy
 * and lays the results out as a fixed-width table. The functions share no state: benchmark_table
 * only formats the summary it is handed, whose medians must already be filled in. Times stay
 * doubles in milliseconds until fixed turns them into text.
 */
#include "tools/benchmark.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace ostrel::tool {
namespace {

double milliseconds(std::int64_t nanoseconds) { return static_cast<double>(nanoseconds) / 1e6; }

bool is_command(const refhost::CallRecord& r, PF_Cmd cmd) {
  return r.kind == refhost::CallKind::Command && r.index == cmd;
}

// Indent, columns and newline make 36 characters for texts that fit their columns; snprintf cuts
// anything beyond the buffer instead of overrunning it.
std::string line(const char* name, const std::string& value) {
  char text[80];
  std::snprintf(text, sizeof text, "  %-20s %12s\n", name, value.c_str());
  return text;
}

}  // namespace

std::string fixed(double value, int decimals) {
  char text[40];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

const char* depth_name(refhost::Depth depth) {
  switch (depth) {
    case refhost::Depth::k8:
      return "8-bit";
    case refhost::Depth::k16:
      return "16-bit";
    case refhost::Depth::kFloat:
      return "32-bit float";
  }
  return "?";
}

StageTimes stage_times(std::span<const refhost::CallRecord> records) {
  // Searching from the back picks the last render when the log holds several.
  const auto render = std::find_if(records.rbegin(), records.rend(), [](const refhost::CallRecord& r) {
    return is_command(r, PF_Cmd_SMART_RENDER) || is_command(r, PF_Cmd_RENDER);
  });
  if (render == records.rend()) throw std::logic_error("the call log holds no render command");
  const auto before = std::find_if(std::next(render), records.rend(), [](const refhost::CallRecord& r) {
    return r.kind == refhost::CallKind::Command;
  });
  StageTimes t;
  t.total = milliseconds(render->duration_ns);
  // If another command or none precedes the render, pre_render stays empty and the total is the
  // render command alone.
  if (before != records.rend() && is_command(*before, PF_Cmd_SMART_PRE_RENDER)) {
    t.pre_render = milliseconds(before->duration_ns);
    t.total += *t.pre_render;
  }
  // This relies on a command being logged after the iterations made during it. With pre-render,
  // iterate_generic, iterate, render in the log, the walk starts at iterate and stops at the
  // pre-render, so both iterations are counted.
  for (auto r = std::next(render); r != before; ++r) {
    if (r->kind == refhost::CallKind::IterateGeneric) t.cell_colours += milliseconds(r->duration_ns);
    if (r->kind == refhost::CallKind::Iterate) t.shading += milliseconds(r->duration_ns);
  }
  return t;
}

double median(std::vector<double> values) {
  const std::size_t mid = values.size() / 2;
  // For {4, 1, 3, 2} mid is 2: nth_element puts 3 there and leaves 1 and 2 in front in some order.
  // The largest of that front part, 2, is the other middle value, and the result is 2.5.
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(mid), values.end());
  const double upper = values[mid];
  if (values.size() % 2 != 0) return upper;
  const double lower = *std::max_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(mid));
  return (lower + upper) / 2;
}

FrameCopy::FrameCopy(refhost::Depth depth, A_long width, A_long height, int threads)
    : from_(depth, width, height), to_(depth, width, height), pool_(threads) {}

double FrameCopy::run() {
  // Only the pixels of a row are copied, not any padding up to the next row.
  const std::size_t row_bytes = static_cast<std::size_t>(from_.width()) * refhost::pixel_bytes(from_.depth());
  auto copy_row = [&](int, A_long y) {
    std::memcpy(to_.row<std::byte>(y), from_.row<std::byte>(y), row_bytes);
  };
  const auto start = std::chrono::steady_clock::now();
  pool_.for_each(from_.height(), copy_row);
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

std::string benchmark_table(const BenchmarkSummary& s) {
  const StageTimes& m = s.median;
  std::string text = "ostrel-render benchmark: " + std::to_string(s.width) + " x " +
                     std::to_string(s.height) + " " + depth_name(s.depth) + " frame, " +
                     (s.legacy ? "legacy" : "SmartFX") + " render, " + std::to_string(s.threads) +
                     (s.threads == 1 ? " thread" : " threads") + ", median of " + std::to_string(s.runs) +
                     (s.runs == 1 ? " run" : " runs") + "\n";
  text += line("stage", "ms");
  text += line("pre-render", m.pre_render ? fixed(*m.pre_render, 3) : "n/a");
  text += line("cell colours", fixed(m.cell_colours, 3));
  text += line("shading", fixed(m.shading, 3));
  text += line("total", fixed(m.total, 3));
  text += line("frame copy", fixed(s.copy, 3));
  // A copy time of 0 prints n/a instead of dividing by zero; a total of 12 ms over a copy of 3 ms
  // prints 4.00.
  text += line("ratio total/copy", s.copy > 0 ? fixed(m.total / s.copy, 2) : "n/a");
  return text;
}

}  // namespace ostrel::tool
