#pragma once
// Whether a triangle soup's pieces are oriented like a solid: every edge-connected shell must
// face outward when it lies inside an even number of the other shells and inward (a cavity)
// when inside an odd number. Lets the Boolean driver skip the exact pipeline for disjoint
// operands that pass. Sequential; the soup is only read.

#include <span>

#include "mesh-kernel/robust/exact/predicates.hpp"

namespace ov::kernel::robust::repair {

// True when every shell (triangles joined through shared edges, corners welded by exact
// coordinates with −0.0 as +0.0) has a probe — among its first 16 triangles one whose two
// sides have shell winding numbers (0, 1) or (−1, 0) — and its sign matches the parity of the
// shells containing it. An empty soup gives true. A probe whose ray directions all degenerate
// counts as a failed shell (false), never as an error. A non-finite coordinate is InternalError.
bool shells_consistently_oriented(std::span<const Triangle9> soup);

}  // namespace ov::kernel::robust::repair
