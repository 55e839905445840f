// The record of everything a module asked of the host, for protocol tests.
//
// Each callback the module makes (parameter and layer checkouts, suite
// acquires, iterations, world allocations) and each command the host sends
// appends one CallRecord, in the order the calls arrive; calls made from
// several threads at once are recorded in some order. Per-pixel calls of the
// module's own functions are not recorded. Commands and iterations carry their
// wall time, for benchmarks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ae_effect_api.h"

namespace ostrel::refhost {

enum class CallKind {
  Command,              // index = selector, result = the module's answer
  AddParam,             // index = position asked for, def + text = the definition
  CheckoutParam,        // index, time fields, def = the value handed out (after 0)
  CheckinParam,         // index (-1 when the definition was never checked out)
  CheckoutLayer,        // index = parameter, checkout_id, request, rect = granted
  CheckoutLayerPixels,  // checkout_id, rect = the world's rectangle of the layer
  CheckinLayerPixels,   // checkout_id
  CheckoutOutput,       // rect = (0, 0, width, height) of the world handed out
  DeletePreRenderData,  // the host freeing the pre-render data
  AcquireSuite,         // name, version; result non-zero when refused
  ReleaseSuite,         // name, version
  IterateGeneric,       // count = iterations, threads = workers
  Iterate,              // count = rows, threads = workers, depth_bits
  NewWorld,             // rect = (0, 0, width, height), format
  DisposeWorld,
  Abort,
  Progress,
};

const char* to_string(CallKind kind) noexcept;

struct CallRecord {
  explicit CallRecord(CallKind k = CallKind::Command) noexcept : kind(k) {}

  CallKind kind;
  PF_Err result = PF_Err_NONE;
  A_long index = 0;
  A_long checkout_id = 0;
  std::string name;  // suite name, or parameter name of add_param / checkout_param
  A_long version = 0;
  A_long what_time = 0;
  A_long time_step = 0;
  A_u_long time_scale = 0;
  PF_ParamDef def{};    // add_param, checkout_param: the definition (its string pointers are not valid later)
  std::string text;     // add_param: popup choices or checkbox label
  PF_RenderRequest request{};
  PF_LRect rect{};
  A_long count = 0;
  int threads = 0;
  int depth_bits = 0;
  PF_PixelFormat format = 0;
  std::int64_t duration_ns = 0;  // Command, IterateGeneric, Iterate: wall time of the call (steady clock)
};

class CallLog {
 public:
  void add(CallRecord record);
  std::vector<CallRecord> records() const;
  // Records of one kind, in order.
  std::vector<CallRecord> of(CallKind kind) const;
  std::size_t count(CallKind kind) const;
  void clear();
  // Recording is on at first; turned off, add() drops records.
  void set_enabled(bool enabled);

 private:
  mutable std::mutex mutex_;
  std::vector<CallRecord> records_;
  bool enabled_ = true;
};

// While it lives, every record that any CallLog receives from the thread that
// made it is also kept here, whether that log records or not: the calls of one
// render when several renders share a host from different threads. A module
// makes its host calls from the thread of the command (the iterations are
// recorded there too, once their workers are done); calls from other threads
// are not kept. Captures nest: the innermost one keeps the records.
class CallCapture {
 public:
  CallCapture() noexcept;
  ~CallCapture();
  CallCapture(const CallCapture&) = delete;
  CallCapture& operator=(const CallCapture&) = delete;

  const std::vector<CallRecord>& records() const noexcept { return records_; }

 private:
  friend class CallLog;
  CallCapture* outer_;
  std::vector<CallRecord> records_;
};

}  // namespace ostrel::refhost
