#pragma once
// Recognises a Boolean whose two operands are one and the same solid, so that A ∪ A, A ∩ A and
// A − A get their answer without the crossing machinery.

#include "mesh-kernel/solid.hpp"

namespace ov::kernel {

// True when a and b are the same object, or hold bit for bit the same positions, the same
// halfedges (corners and pairing) and the same property rows. Linear in the solid's size.
bool same_solid(const Solid& a, const Solid& b);

}  // namespace ov::kernel
