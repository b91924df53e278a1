#pragma once
// Whole-solid passes of mesh building shared by import, extrusion, composition, the Boolean
// result assembly and the robust engine.

#include <array>
#include <cstdint>
#include <vector>

#include "mesh-kernel/solid.hpp"

namespace ov::kernel::impl_mesh {

// Three vertex indices of one triangle.
using TriangleVerts = std::array<std::uint32_t, 3>;

// Builds solid.halfedge from n triangles and pairs opposite halfedges.
// `props` (list A) gives each corner's property vertex; `positions` (list B, at least n
// triangles, or null) gives the position vertices, which are list A when null. Halfedge
// 3f + k runs from corner k to corner k + 1 of triangle f. Halfedges are paired by one stable
// sort of 64-bit edge keys: the backward halfedges (start > end) pair position by position
// with the forward ones. Two faces with the same three vertices in opposite order are both
// removed (their halfedges become -1, -1, -1, prop 0). Non-manifold input leaves a
// mismatch that the manifold test finds; it is not an error here. The self-intersection cell
// is reset. A list B shorter than list A is an internal error.
void create_halfedges(Solid& solid, const std::vector<TriangleVerts>& props,
                      const std::vector<TriangleVerts>* positions = nullptr);

}  // namespace ov::kernel::impl_mesh
