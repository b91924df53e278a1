#pragma once
// Removal of shells that enclose no volume: what is left of coplanar or nearly coplanar faces
// of two operands that cancel out (A − A, boxes touching on a face) when the fast Boolean
// cannot decide their order. A closed surface thinner than the merge precision is not a solid.

#include "mesh-kernel/solid.hpp"

namespace ov::kernel::flat_shells {

// Marks every face of each connected component (faces joined by paired halfedges) removed
// when the component is flat: its mean thickness 2 |volume| / area (a sheet's thickness) is
// at most max(epsilon, 0), thinner than the merge precision, and at most 1/16 of the diagonal
// of its box, thin in one direction: a small compact solid (a cube of side 2 x epsilon) stays.
// The mean thickness is exact for a sheet and up to 3 times too small for a cube or a rod, so
// a rod between 1 and 2 precisions thick may still go. Returns the number of components
// removed. Vertices are left for impl_mesh::mark_unused_verts_nan and sort::finish.
std::size_t remove(Solid& solid);

}  // namespace ov::kernel::flat_shells
