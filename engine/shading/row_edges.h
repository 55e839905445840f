// Unturned Hex: edge squares whose every pixel draws flat, found once per
// render from the pixel columns and recoded as flat squares
// (engine/shading/row_edges.cpp).
#pragma once

#include <cstdint>
#include <vector>

#include "engine/shading.h"

namespace ostrel {

// With a lattice turned by no angle (sin_rot a zero) and edge squares
// `edges` (their terms `hex`), every code of `codes` that names an edge
// square within a node row becomes its tile's code where, for every output
// column of `columns`, that edge's pixels neither blend nor lose to the gap.
void flatten_hex_row_edges(const RenderPlan& p, const EdgeSquare (&edges)[rhombus_code::kEdgeCount],
                           const HexEdgeSquare (&hex)[rhombus_code::kEdgeCount],
                           const std::vector<AxisTerms>& columns, std::vector<std::uint8_t>& codes);

}  // namespace ostrel
