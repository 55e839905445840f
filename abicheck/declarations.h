// The sixteen parameters the module must declare, in order, and what a
// declaration the host received got wrong.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "abicheck/host.h"

namespace ostrel::abicheck {

// One declaration as the module must make it; its defaults and flags are
// what saved projects and the host's controls rely on.
struct ExpectedParam {
  std::int32_t id;
  std::int32_t type;
  const char* name;
  std::int32_t flags;
  const char* choices = nullptr;                                                     // popup
  float valid_min = 0, valid_max = 0, slider_min = 0, slider_max = 0, dephault = 0;  // float slider
  std::int16_t display_flags = 0;
};

inline constexpr std::size_t kDeclaredCount = 16;
extern const ExpectedParam kExpectedParams[kDeclaredCount];

// Each field of `got` that differs from `want`, as "field (+offset) is X
// instead of Y", joined; empty when the declaration is right.
std::string declaration_mismatches(const Declared& got, const ExpectedParam& want);

// The rendered values (scenario.h) that lie outside the ranges the module
// declared; empty when all fit. Needs all sixteen declarations.
std::string values_outside_ranges(const std::vector<Declared>& declared);

}  // namespace ostrel::abicheck
