#pragma once
// The exact degenerate-triangle test, shared by the weld of import and the intersection graph.

#include "mesh-kernel/robust/exact/predicates.hpp"

namespace ov::kernel::robust::graph_geom {

// True exactly when the three corners are collinear (repeated corners included). A floating
// filter answers false for clearly non-degenerate triangles (a cross-product component beyond
// 2^-49 times the products of the absolute coordinate sums); the rest is decided exactly.
// Non-finite coordinates that reach the exact test: InternalError "robust engine: coordinate
// must be finite".
bool triangle_is_degenerate(const Triangle9& t);

}  // namespace ov::kernel::robust::graph_geom
