// The fixed renders of the raw host, which a test renders again through the
// reference host: the layer and its pixels, the frame, the region, the
// parameter values (encoded as a host delivers them), and the file in which
// the raw host leaves each rendered output.
//
// Nothing here depends on the effect API's declarations, so both sides build
// the identical layer from it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "abicheck/raw.h"

namespace ostrel::abicheck {

enum class Depth : std::int32_t { k8 = 8, k16 = 16, kFloat = 32 };
inline constexpr std::array<Depth, 3> kDepths{Depth::k8, Depth::k16, Depth::kFloat};

inline constexpr std::size_t pixel_bytes(Depth depth) noexcept {
  return depth == Depth::k8 ? 4 : depth == Depth::k16 ? 8 : 16;
}
inline constexpr int bits(Depth depth) noexcept { return static_cast<int>(depth); }

// The layer, at full resolution and without downsampling.
inline constexpr std::int32_t kLayerWidth = 67;
inline constexpr std::int32_t kLayerHeight = 45;

// The frame's time: frame 5 of a ten-second timeline at 24 frames per second.
// All four differ, so a time read from the wrong field shows at checkout.
inline constexpr std::int32_t kCurrentTime = 5;
inline constexpr std::int32_t kTimeStep = 1;
inline constexpr std::int32_t kTotalTime = 240;
inline constexpr std::uint32_t kTimeScale = 24;

// The output area, in layer pixels, for both flows: inside the layer, but far
// enough from its left edge that the input the module asks for starts inside.
inline constexpr Rect kRegion{20, 12, 61, 42};

// Positions in the parameter array of the values set below.
inline constexpr std::int32_t kPosGeometry = 2, kPosCenter = 3, kPosAnchor = 4, kPosRotation = 5,
                              kPosCellSize = 6, kPosScaleU = 7, kPosScaleV = 8, kPosSample = 11, kPosGap = 12,
                              kPosAntialias = 15;
inline constexpr std::int32_t kParamCount = 17;

inline constexpr std::int32_t fixed(double v) { return static_cast<std::int32_t>(v * 65536.0); }

// The parameter values, as the host delivers them: popups 1-based, the point
// in 16.16 layer pixels, the angle in 16.16 degrees, sliders as doubles,
// the checkbox 0 or 1. Each differs from the declared default.
struct Values {
  std::int32_t geometry = 4;            // Hex
  std::int32_t center_x = fixed(30.5);  // pixels, 16.16
  std::int32_t center_y = fixed(21.25);
  std::int32_t anchor = 2;              // Face
  std::int32_t rotation = fixed(20.0);  // degrees, 16.16
  double cell_size = 9.0;
  double scale_u = 120.0;  // percent
  double scale_v = 80.0;
  std::int32_t sample = 1;  // Average
  double gap = 1.0;
  std::int32_t antialias = 1;
};
inline constexpr Values kValues{};

// Pixel (x, y) of the layer, alpha, red, green, blue in memory order: colours
// varying with x and y, alpha from 0 (every ninth diagonal) to full; the float
// layer has colour below 0 and above 1.
inline void layer_pixel(Depth depth, std::int32_t x, std::int32_t y, std::byte* out) noexcept {
  std::uint32_t h = static_cast<std::uint32_t>(x) * 0x9E3779B1u ^ static_cast<std::uint32_t>(y) * 0x85EBCA77u;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  const std::uint32_t c[4] = {
      (x + y) % 9 == 0 ? 0u : 30u + h % 226u,
      (static_cast<std::uint32_t>(x) * 9u + (h >> 8) % 40u) % 256u,
      (static_cast<std::uint32_t>(y) * 11u + (h >> 16) % 40u) % 256u,
      h >> 24,
  };
  for (int k = 0; k < 4; ++k) {
    if (depth == Depth::k8) {
      const auto v = static_cast<std::uint8_t>(c[k]);
      std::memcpy(out + k, &v, 1);
    } else if (depth == Depth::k16) {
      const auto v = static_cast<std::uint16_t>(c[k] * 128u + (k == 0 ? c[k] / 2u : (h >> (4 * k)) % 128u));
      std::memcpy(out + 2 * k, &v, 2);
    } else {
      const float v =
          k == 0 ? static_cast<float>(c[k]) / 255.0f : (static_cast<float>(c[k]) - 20.0f) / 200.0f;
      std::memcpy(out + 4 * k, &v, 4);
    }
  }
}

// --- The rendered outputs ---------------------------------------------------

struct Scenario {
  bool legacy;
  Depth depth;
};

inline constexpr std::array<Scenario, 6> kScenarios{{{false, Depth::k8},
                                                     {false, Depth::k16},
                                                     {false, Depth::kFloat},
                                                     {true, Depth::k8},
                                                     {true, Depth::k16},
                                                     {true, Depth::kFloat}}};

// "smart8", "legacy16", "smart32", ...
inline std::string scenario_name(const Scenario& s) {
  return std::string(s.legacy ? "legacy" : "smart") + std::to_string(bits(s.depth));
}

// The pixels of one output world, rows packed top to bottom.
struct Pixels {
  std::int32_t width = 0;
  std::int32_t height = 0;
  Depth depth = Depth::k8;
  std::vector<std::byte> bytes;
};

// File layout: "OAPX", then width, height and bits per channel as 32-bit
// little-endian integers, then the packed rows.
inline constexpr char kPixelsMagic[4] = {'O', 'A', 'P', 'X'};

inline bool write_pixels(const std::string& path, const Pixels& p) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  const std::int32_t head[3] = {p.width, p.height, bits(p.depth)};
  out.write(kPixelsMagic, 4);
  out.write(reinterpret_cast<const char*>(head), sizeof head);
  out.write(reinterpret_cast<const char*>(p.bytes.data()), static_cast<std::streamsize>(p.bytes.size()));
  return static_cast<bool>(out.flush());
}

inline std::optional<Pixels> read_pixels(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  char magic[4] = {};
  std::int32_t head[3] = {};
  in.read(magic, 4);
  in.read(reinterpret_cast<char*>(head), sizeof head);
  if (!in || std::memcmp(magic, kPixelsMagic, 4) != 0) return std::nullopt;
  if (head[0] < 0 || head[1] < 0 || (head[2] != 8 && head[2] != 16 && head[2] != 32)) return std::nullopt;
  Pixels p{head[0], head[1], static_cast<Depth>(head[2]), {}};
  p.bytes.resize(static_cast<std::size_t>(p.width) * static_cast<std::size_t>(p.height) *
                 pixel_bytes(p.depth));
  in.read(reinterpret_cast<char*>(p.bytes.data()), static_cast<std::streamsize>(p.bytes.size()));
  if (!in || in.peek() != std::char_traits<char>::eof()) return std::nullopt;
  return p;
}

}  // namespace ostrel::abicheck
