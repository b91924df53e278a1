#pragma once
// Per-triangle tests of the intersection graph: the exact degenerate-triangle test (declared
// with the exact predicates, since import's weld needs it too) and the Morton key that orders
// triangles before their box hierarchy is built. Pure functions.

#include <cstdint>
#include <span>

#include "mesh-kernel/robust/exact/degenerate_triangle.hpp"
#include "mesh-kernel/robust/exact/predicates.hpp"
#include "mesh-kernel/robust/graph_types.hpp"

namespace ov::kernel::robust::graph_geom {

// The 30-bit Morton key of the centre of boxes[index] within `bounds` (x to bits 3j + 2, y to
// 3j + 1, z to 3j). A NaN centre x gives 0xFFFFFFFF; a NaN y or z, or a flat bounds axis, codes
// that coordinate 1023; centres outside the bounds clamp to 0 or 1023. Index out of range:
// InternalError.
std::uint32_t morton_key(std::span<const TriangleBox> boxes, const TriangleBox& bounds,
                         std::size_t index);

}  // namespace ov::kernel::robust::graph_geom
