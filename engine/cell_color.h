// The colour of one tile as the cell table stores it.
#pragma once

namespace ostrel {

// Premultiplied colour: red x alpha, green x alpha, blue x alpha, alpha.
// All zero is transparent, and is the colour of a cell that received no sample.
struct CellColor {
  float r;
  float g;
  float b;
  float a;
};

inline constexpr CellColor kZeroCell{0.0f, 0.0f, 0.0f, 0.0f};

}  // namespace ostrel
