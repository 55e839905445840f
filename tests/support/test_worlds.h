// Worlds for tests that drive the module through the reference host: a layer
// with colour and alpha varying across it, and pixel comparisons.
#pragma once

#include <cstddef>
#include <cstring>

#include "refhost/world.h"

namespace ostrel::test {

// Alpha 40..255 and colour channels varying with x and y; the float layer
// carries a blue channel beyond full scale.
inline refhost::World gradient(refhost::Depth depth, A_long w, A_long h) {
  using refhost::Depth;
  refhost::World layer(depth, w, h);
  for (A_long y = 0; y < h; ++y) {
    for (A_long x = 0; x < w; ++x) {
      const int a = 40 + (x * 7 + y * 3) % 216;
      const int r = (x * 8) % 256;
      const int g = (y * 10) % 256;
      const int b = (x * y) % 256;
      if (depth == Depth::k8) {
        layer.at<PF_Pixel8>(x, y) = {A_u_char(a), A_u_char(r), A_u_char(g), A_u_char(b)};
      } else if (depth == Depth::k16) {
        layer.at<PF_Pixel16>(x, y) = {A_u_short(a * 128), A_u_short(r * 128), A_u_short(g * 128),
                                      A_u_short(b * 128)};
      } else {
        const auto c = [](int v) { return static_cast<float>(v) / 255.0f; };
        layer.at<PF_PixelFloat>(x, y) = {c(a), c(r), c(g), c(b) * 1.5f};
      }
    }
  }
  return layer;
}

inline bool same_pixels(const refhost::World& a, const refhost::World& b) {
  if (a.width() != b.width() || a.height() != b.height() || a.depth() != b.depth()) return false;
  const std::size_t row = static_cast<std::size_t>(a.width()) * refhost::pixel_bytes(a.depth());
  for (A_long y = 0; y < a.height(); ++y) {
    if (std::memcmp(a.row<std::byte>(y), b.row<std::byte>(y), row) != 0) return false;
  }
  return true;
}

inline bool all_zero(const refhost::World& w) {
  const std::size_t row = static_cast<std::size_t>(w.width()) * refhost::pixel_bytes(w.depth());
  for (A_long y = 0; y < w.height(); ++y) {
    const std::byte* p = w.row<std::byte>(y);
    for (std::size_t i = 0; i < row; ++i) {
      if (p[i] != std::byte{0}) return false;
    }
  }
  return true;
}

}  // namespace ostrel::test
