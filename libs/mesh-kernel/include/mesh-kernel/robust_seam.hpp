#pragma once
// The kernel's calls into the exact robust engine, kept behind two small functions so the
// engine can be connected in one place. Until it is, each throws the internal error "robust
// engine not available": a call that needs the exact engine fails loudly and never returns a
// silent result.

#include <vector>

#include "mesh-kernel/cancel_flag.hpp"
#include "mesh-kernel/solid.hpp"

namespace ov::kernel {

// The exact Boolean of a and b under the positive winding rule, without progress reporting.
Solid robust_boolean_seam(const Solid& a, const Solid& b, BooleanOp op, const CancelFlag* cancel);

// Composition of operands of which at least one is soup-flagged (rebuilt from their triangle
// soups through the soup-accepting import).
Solid robust_soup_compose_seam(const std::vector<const Solid*>& solids);

}  // namespace ov::kernel
