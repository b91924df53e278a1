#pragma once
// Detection of folds: two faces across an edge that lie on the same side of it and within the
// merge precision of one plane, so they cover each other. The fast Boolean can leave such a
// fold where operand faces are coplanar to within the precision but not exactly; the Boolean
// entry then hands the operands to the exact engine.

#include "mesh-kernel/solid.hpp"

namespace ov::kernel::folds {

// True when some live edge joins faces f = (u, v, x) and g = (v, u, y) with y within
// max(epsilon, 0) of f's plane and on the same side of the line u v as x. Faces without area
// are skipped. Linear in the number of halfedges.
bool has_fold(const Solid& solid);

}  // namespace ov::kernel::folds
