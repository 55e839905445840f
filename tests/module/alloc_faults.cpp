/*
 * Replaces the global operator new and delete with versions over malloc and free that can refuse
 * one chosen request. Each single-object new first asks should_fail, which compares form and exact
 * size with what arm() stored, and the array forms go through the single-object ones. The state is
 * shared by all threads of the process, so it is atomic.
 */
#include "alloc_faults.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace alloc_faults {
namespace {

std::atomic<int> armed_form{-1};
std::atomic<std::size_t> armed_size{0};
std::atomic<int> failed{0};

bool should_fail(Form form, std::size_t size) {
  if (armed_form.load() == static_cast<int>(form) && armed_size.load() == size) {
    failed.fetch_add(1);
    return true;
  }
  return false;
}

// malloc(0) may return null, which the callers would take for exhausted memory; one byte gives a
// zero-size new a real pointer.
void* allocate(std::size_t size) { return std::malloc(size == 0 ? 1 : size); }

}  // namespace

void arm(Form form, std::size_t size) {
  failed.store(0);
  armed_size.store(size);
  // Stored last: while disarmed, -1 matches no form, so nothing can fail before the size and the
  // count are in place.
  armed_form.store(static_cast<int>(form));
}

void disarm() { armed_form.store(-1); }

int failures() { return failed.load(); }

}  // namespace alloc_faults

using alloc_faults::Form;

void* operator new(std::size_t size) {
  if (alloc_faults::should_fail(Form::Throwing, size)) throw std::bad_alloc();
  if (void* p = alloc_faults::allocate(size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (alloc_faults::should_fail(Form::Nothrow, size)) return nullptr;
  return alloc_faults::allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return ::operator new(size, tag); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
