#pragma once
// Removal of shells that enclose no volume: what is left of coplanar or nearly coplanar faces
// of two operands that cancel out (A − A, boxes touching on a face) when the fast Boolean
// cannot decide their order. A closed surface thinner than the merge precision is not a solid.

#include "mesh-kernel/solid.hpp"

namespace ov::kernel::flat_shells {

// Marks every face of each connected component (faces joined by paired halfedges) removed
// when |volume| <= area x thickness, with thickness = max(epsilon, 0): the component is flatter
// than the merge precision. Returns the number of components removed. Vertices are left for
// impl_mesh::mark_unused_verts_nan and sort::finish.
std::size_t remove(Solid& solid);

}  // namespace ov::kernel::flat_shells
