// Records as raw bytes: a block aligned like the host's records, and helpers
// that put and get one field at a byte offset through memcpy, so no field is
// ever read through a pointer of the wrong type or alignment.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>

#include "abicheck/layout.h"

namespace ostrel::abicheck {

// PF_LRect's four corners, as values.
struct Rect {
  std::int32_t left = 0, top = 0, right = 0, bottom = 0;
  bool operator==(const Rect&) const = default;
  std::int32_t width() const noexcept { return right - left; }
  std::int32_t height() const noexcept { return bottom - top; }
};

inline std::string to_string(const Rect& r) {
  return "(" + std::to_string(r.left) + ", " + std::to_string(r.top) + ", " + std::to_string(r.right) + ", " +
         std::to_string(r.bottom) + ")";
}

template <typename T>
concept Plain = std::is_trivially_copyable_v<T>;

// Writes `value` at byte `offset` of the record at `base`. Function pointers
// go in as they are: a slot of a callback table is 8 bytes of address.
template <Plain T>
void put(void* base, std::size_t offset, T value) noexcept {
  std::memcpy(static_cast<std::byte*>(base) + offset, &value, sizeof value);
}

template <Plain T>
T get(const void* base, std::size_t offset) noexcept {
  T value;
  std::memcpy(&value, static_cast<const std::byte*>(base) + offset, sizeof value);
  return value;
}

// A zero-terminated string of at most `size` bytes at `offset` (without the
// terminator; all `size` bytes when none is found).
inline void put_rect(void* base, std::size_t offset, const Rect& r) noexcept {
  put(base, offset + layout::rect::left, r.left);
  put(base, offset + layout::rect::top, r.top);
  put(base, offset + layout::rect::right, r.right);
  put(base, offset + layout::rect::bottom, r.bottom);
}

inline Rect get_rect(const void* base, std::size_t offset) noexcept {
  return {get<std::int32_t>(base, offset + layout::rect::left),
          get<std::int32_t>(base, offset + layout::rect::top),
          get<std::int32_t>(base, offset + layout::rect::right),
          get<std::int32_t>(base, offset + layout::rect::bottom)};
}

inline std::string get_text(const void* base, std::size_t offset, std::size_t size) {
  const char* text = static_cast<const char*>(base) + offset;
  std::size_t n = 0;
  while (n < size && text[n] != '\0') ++n;
  return std::string(text, n);
}

// The byte the pattern puts at position `i`: a sequence in which every value
// appears, so that a write of zeros or of any constant shows.
inline std::byte pattern_byte(std::size_t i) noexcept {
  return static_cast<std::byte>((0x5Au + 7u * static_cast<unsigned>(i)) & 0xFFu);
}

inline void fill_pattern(void* base, std::size_t size) noexcept {
  auto* bytes = static_cast<std::byte*>(base);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = pattern_byte(i);
}

// One record of `N` bytes, zero at first, aligned for any member it holds.
template <std::size_t N>
struct Record {
  static constexpr std::size_t size = N;
  alignas(16) std::array<std::byte, N> bytes{};

  bool operator==(const Record&) const = default;

  std::byte* data() noexcept { return bytes.data(); }
  const std::byte* data() const noexcept { return bytes.data(); }

  // Fields beyond the record are a fault of this program: stop at once.
  template <Plain T>
  void put(std::size_t offset, T value) noexcept {
    inside(offset, sizeof value);
    abicheck::put(data(), offset, value);
  }
  template <Plain T>
  T get(std::size_t offset) const noexcept {
    inside(offset, sizeof(T));
    return abicheck::get<T>(data(), offset);
  }
  void put_rect(std::size_t offset, const Rect& r) noexcept {
    inside(offset, layout::rect::size);
    abicheck::put_rect(data(), offset, r);
  }
  Rect get_rect(std::size_t offset) const noexcept {
    inside(offset, layout::rect::size);
    return abicheck::get_rect(data(), offset);
  }
  void fill_pattern() noexcept { abicheck::fill_pattern(data(), N); }

 private:
  static void inside(std::size_t offset, std::size_t size) noexcept {
    if (offset > N || size > N - offset) std::abort();
  }
};

}  // namespace ostrel::abicheck
