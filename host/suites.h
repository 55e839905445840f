// Access to the host's suites for the length of one call.
//
// Suites are reached through a SuiteScope built from the basic suite of
// PF_InData: a suite is acquired on first request and kept, and every held
// suite is released when the scope ends, by return or by a passing exception.
// A missing basic suite, or a suite the host refuses, raises the host error
// PF_Err_BAD_CALLBACK_PARAM as an integer exception; the entry point turns it
// back into the command's result.
#pragma once

#include <cstddef>

#include "platform/ae_effect_api.h"

namespace ostrel {

// Raises a host error code as the integer exception the entry point catches.
[[noreturn]] inline void throw_host_error(PF_Err err) { throw err; }

class SuiteScope {
 public:
  explicit SuiteScope(SPBasicSuite* basic);
  ~SuiteScope();
  SuiteScope(const SuiteScope&) = delete;
  SuiteScope& operator=(const SuiteScope&) = delete;

  // The suite `name` at `version`, acquired on first request.
  const void* acquire(const char* name, A_long version);

  template <typename Suite>
  const Suite& get(const char* name, A_long version) {
    return *static_cast<const Suite*>(acquire(name, version));
  }

 private:
  struct Held {
    const char* name;
    A_long version;
    const void* suite;
  };
  static constexpr std::size_t kMaxHeld = 8;

  SPBasicSuite* basic_;
  Held held_[kMaxHeld];
  std::size_t count_ = 0;
};

// The pixel format of a world, ARGB32 when the host cannot tell. Never fails.
PF_PixelFormat query_pixel_format(const PF_InData* in_data, const PF_EffectWorld* world);

}  // namespace ostrel
