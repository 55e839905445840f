// ostrel-test-card: writes the project's own test card, the picture that
// scripts/demo.sh renders through every tile shape. 8-bit RGBA, made of
// integer arithmetic only, so the same file on every machine:
// - colour bars across the top (hard vertical edges);
// - diagonal stripes with a two-pixel checkerboard inside (where averaging
//   and centre sampling part ways);
// - a colour field with an opaque ring around a fully transparent hole;
// - a band along the bottom whose alpha rises from 0 at the left to 255.
// Usage: ostrel-test-card OUTPUT [WIDTH HEIGHT]   (default 320 x 240)
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "refhost/world.h"
#include "tools/image_files.h"
#include "tools/tool_error.h"

namespace {

using ostrel::refhost::Depth;
using ostrel::refhost::World;

constexpr A_long kDefaultWidth = 320;
constexpr A_long kDefaultHeight = 240;
constexpr A_long kMaxSide = 8192;

PF_Pixel8 rgba(int r, int g, int b, int a = 255) {
  return {static_cast<A_u_char>(a), static_cast<A_u_char>(r), static_cast<A_u_char>(g), static_cast<A_u_char>(b)};
}

// Proportions are in 1/240 of the height and 1/320 of the width, so the card
// keeps its look at any size.
PF_Pixel8 card_pixel(A_long x, A_long y, A_long w, A_long h) {
  const long sx = x * 320L / w;  // the card's own coordinates, 320 x 240
  const long sy = y * 240L / h;
  if (sy < 40) {
    static const PF_Pixel8 bars[8] = {rgba(235, 235, 235), rgba(235, 235, 16), rgba(16, 235, 235),
                                      rgba(16, 235, 16),   rgba(235, 16, 235), rgba(235, 16, 16),
                                      rgba(16, 16, 235),   rgba(16, 16, 16)};
    return bars[sx * 8 / 320];
  }
  if (sy >= 196) {  // alpha ramp under a hue sweep
    const int t = static_cast<int>(x * 255 / std::max<A_long>(1, w - 1));
    return rgba(255 - t, 64 + t / 2, t, t);
  }
  if (sx < 160) {
    if (sx >= 40 && sx < 120 && sy >= 78 && sy < 158) {  // two-pixel checkerboard
      return ((x / 2 + y / 2) % 2 == 0) ? rgba(250, 250, 250) : rgba(10, 10, 10);
    }
    return ((sx + sy) / 12) % 2 == 0 ? rgba(20, 130, 140) : rgba(245, 200, 60);
  }
  const long dx = sx - 240, dy = sy - 118;
  const long d2 = dx * dx + dy * dy;
  if (d2 < 26L * 26L) return rgba(0, 0, 0, 0);  // the hole
  if (d2 < 58L * 58L) return rgba(240, 110, 30);
  const int u = static_cast<int>((sx - 160) * 255 / 159);
  const int v = static_cast<int>((sy - 40) * 255 / 155);
  return rgba(60 + u / 3, 40 + v * 2 / 3, 200 - v / 2);
}

A_long side(const char* text, const char* what) {
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || v < 8 || v > kMaxSide) {
    throw ostrel::tool::usage_error(std::string(what) + " '" + text + "' is not a whole number from 8 to " +
                                    std::to_string(kMaxSide));
  }
  return static_cast<A_long>(v);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (argc != 2 && argc != 4) throw ostrel::tool::usage_error("usage: ostrel-test-card OUTPUT [WIDTH HEIGHT]");
    const A_long w = argc == 4 ? side(argv[2], "WIDTH") : kDefaultWidth;
    const A_long h = argc == 4 ? side(argv[3], "HEIGHT") : kDefaultHeight;
    World card(Depth::k8, w, h);
    for (A_long y = 0; y < h; ++y) {
      for (A_long x = 0; x < w; ++x) card.row<PF_Pixel8>(y)[x] = card_pixel(x, y, w, h);
    }
    ostrel::tool::write_image_file(argv[1], card);
    return 0;
  } catch (const ostrel::tool::ToolError& e) {
    std::fprintf(stderr, "ostrel-test-card: %s\n", e.what());
    return e.exit_status();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ostrel-test-card: %s\n", e.what());
    return 1;
  }
}
