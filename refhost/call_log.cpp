/*
 * Records calls in a log that several threads may share, and lets a thread collect its own calls
 * on the side. CallLog::add hands each record first to the calling thread's innermost CallCapture,
 * if there is one, and then, under the mutex, to the log if it is enabled. Captures form a stack
 * per thread, linked through outer_, so they must end in reverse order on the thread that began
 * them.
 */
#include "refhost/call_log.h"

#include <algorithm>
#include <utility>

namespace ostrel::refhost {
namespace {

thread_local CallCapture* t_capture = nullptr;  // the innermost capture of this thread

}  // namespace

// There is no default case, so compilers can warn about an enumerator without a name; a value
// outside the enumeration yields "?".
const char* to_string(CallKind kind) noexcept {
  switch (kind) {
    case CallKind::Command:
      return "command";
    case CallKind::AddParam:
      return "add_param";
    case CallKind::CheckoutParam:
      return "checkout_param";
    case CallKind::CheckinParam:
      return "checkin_param";
    case CallKind::CheckoutLayer:
      return "checkout_layer";
    case CallKind::CheckoutLayerPixels:
      return "checkout_layer_pixels";
    case CallKind::CheckinLayerPixels:
      return "checkin_layer_pixels";
    case CallKind::CheckoutOutput:
      return "checkout_output";
    case CallKind::DeletePreRenderData:
      return "delete_pre_render_data";
    case CallKind::AcquireSuite:
      return "AcquireSuite";
    case CallKind::ReleaseSuite:
      return "ReleaseSuite";
    case CallKind::IterateGeneric:
      return "iterate_generic";
    case CallKind::Iterate:
      return "iterate";
    case CallKind::NewWorld:
      return "PF_NewWorld";
    case CallKind::DisposeWorld:
      return "PF_DisposeWorld";
    case CallKind::Abort:
      return "abort";
    case CallKind::Progress:
      return "progress";
  }
  return "?";
}

CallCapture::CallCapture() noexcept : outer_(t_capture) { t_capture = this; }

// With B opened inside A, ending B makes A current again. Ending A first would let B's destructor
// restore a pointer to the dead A.
CallCapture::~CallCapture() { t_capture = outer_; }

void CallLog::add(CallRecord record) {
  // Needs no lock, since the pointer is this thread's own, and ignores enabled_. It copies,
  // because the record is moved from below.
  if (t_capture != nullptr) t_capture->records_.push_back(record);
  std::lock_guard<std::mutex> lock(mutex_);
  if (enabled_) records_.push_back(std::move(record));
}

// Returns a copy, so later calls to add cannot disturb the caller's iteration.
std::vector<CallRecord> CallLog::records() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return records_;
}

std::vector<CallRecord> CallLog::of(CallKind kind) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<CallRecord> out;
  std::copy_if(records_.begin(), records_.end(), std::back_inserter(out),
               [kind](const CallRecord& r) { return r.kind == kind; });
  return out;
}

std::size_t CallLog::count(CallKind kind) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<std::size_t>(
      std::count_if(records_.begin(), records_.end(), [kind](const CallRecord& r) { return r.kind == kind; }));
}

// Empties the log only; records already held by captures stay.
void CallLog::clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  records_.clear();
}

void CallLog::set_enabled(bool enabled) {
  std::lock_guard<std::mutex> lock(mutex_);
  enabled_ = enabled;
}

}  // namespace ostrel::refhost
