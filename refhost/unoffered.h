// The slots of the host's records and suites that this host fills but does not
// offer: the further interaction callbacks, the reserved callback slots and the
// iteration functions no module of this project needs (iterate_lut,
// iterate_origin_non_clip_src). A real host has a function in every one of
// them, so the records here have one too; calling it is a fault of the module,
// reported on stderr with the slot's name, and the process stops at once so
// that no test can pass over it.
#pragma once

#include <algorithm>
#include <cstddef>

#include "platform/ae_effect_api.h"

namespace ostrel::refhost {

// Writes "reference host: the module called WHAT, which this host does not
// offer" to stderr and aborts.
[[noreturn]] void unoffered_call(const char* what) noexcept;

// A slot's name as a template argument.
template <std::size_t N>
struct SlotName {
  constexpr SlotName(const char (&s)[N]) { std::copy_n(s, N, text); }  // NOLINT: implicit on purpose
  char text[N];
};

// A function of type Fn that reports the slot `Name` and aborts when called.
template <typename Fn, SlotName Name>
struct Unoffered;

template <typename R, typename... Args, SlotName Name>
struct Unoffered<R (*)(Args...), Name> {
  static R call(Args...) { unoffered_call(Name.text); }
};

// Fills the untyped reserved slots of the interaction callbacks with a
// function that reports a call to them.
void fill_reserved_slots(PF_InteractCallbacks& inter) noexcept;

}  // namespace ostrel::refhost
