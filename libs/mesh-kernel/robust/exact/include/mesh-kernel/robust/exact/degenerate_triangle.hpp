#pragma once
// The exact degenerate-triangle test, shared by the weld of import and the intersection graph.

#include <array>

#include "mesh-kernel/robust/exact/predicates.hpp"

namespace ov::kernel::robust::graph_geom {

// The floating normal (c1 − c0) × (c2 − c0) of a triangle and, per component, a bound on its
// distance from the exact normal's: 2^-49·S_i·S_j, with S_i and S_j the sums of the corners'
// absolute coordinates on the other two axes (not finite, or below the smallest normal double,
// where the products overflow or underflow).
struct FloatNormal {
  std::array<double, 3> value;
  std::array<double, 3> error;
};
FloatNormal float_normal(const Triangle9& t);

// True exactly when the three corners are collinear (repeated corners included). A floating
// filter answers false for clearly non-degenerate triangles (a cross-product component beyond
// 2^-49 times the products of the absolute coordinate sums); the rest is decided exactly.
// Non-finite coordinates that reach the exact test: InternalError "robust engine: coordinate
// must be finite".
bool triangle_is_degenerate(const Triangle9& t);

}  // namespace ov::kernel::robust::graph_geom
