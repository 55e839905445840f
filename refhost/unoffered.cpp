#include "refhost/unoffered.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace ostrel::refhost {
namespace {

PF_Err reserved_slot() { unoffered_call("a reserved slot of PF_InteractCallbacks"); }

}  // namespace

void unoffered_call(const char* what) noexcept {
  std::fprintf(stderr, "reference host: the module called %s, which this host does not offer\n", what);
  std::fflush(stderr);
  std::abort();
}

void fill_reserved_slots(PF_InteractCallbacks& inter) noexcept {
  // The slots are declared as data pointers; the function goes in as its bytes.
  const auto fn = &reserved_slot;
  static_assert(sizeof fn == sizeof(void*));
  for (void*& slot : inter.reserved_str) std::memcpy(&slot, &fn, sizeof slot);
  for (void*& slot : inter.reserved) std::memcpy(&slot, &fn, sizeof slot);
}

}  // namespace ostrel::refhost
