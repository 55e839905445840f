// Allocation failures on demand, for the tests that show how the module
// behaves without memory. The test executable replaces the global allocation
// functions (the module, loaded into the same process, uses them too); an
// armed fault fails every allocation of exactly the named size, so a test can
// aim at one structure of the module.
#pragma once

#include <cstddef>

namespace alloc_faults {

enum class Form { Nothrow, Throwing };

// Fails allocations of `size` bytes made with the given form until disarmed.
void arm(Form form, std::size_t size);
void disarm();
// Allocations failed since the last arm().
int failures();

// Arms for the length of a scope.
class Scope {
 public:
  Scope(Form form, std::size_t size) { arm(form, size); }
  ~Scope() { disarm(); }
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;
};

}  // namespace alloc_faults
