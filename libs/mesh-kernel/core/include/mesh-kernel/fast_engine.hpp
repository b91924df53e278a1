#pragma once
// The fast floating-point Boolean engine's driver. P (a) is the first operand, Q (b) the
// second; a solid with fewer than 3 halfedges is empty. Failures are carried in the result's
// status; the result is always a new solid and the operands are only read. Its result is not
// checked: Solid::boolean_fast (boolean_fast.hpp) is the fast Boolean callers use.
//
// fast_engine::boolean(a, b, op, cancel), the first rule that applies:
//   1. cancel set: Cancelled (also for empty operands).
//   2. a or b soup-flagged: NotManifold.
//   3. a failed (status not NoError): a's status; then b failed: b's status (an empty solid
//      with that status, never a result built as if the failed operand were empty).
//   4. a empty: Union gives a clone of b (b's flags kept); otherwise the empty solid.
//   5. b empty: Intersection gives the empty solid; otherwise a clone of a.
//   6. a and b the same solid (same_solid.hpp): Difference gives the empty solid; Union and
//      Intersection a clone of a.
//   7. Boxes that do not meet (closed test; touching boxes meet; NaN never meets): Union
//      composes a and b (concatenate.hpp: neither is soup-flagged here); Intersection gives the
//      empty solid; Difference goes on.
//   8. Crossings and winding numbers (boolean3.hpp), then the result assembly
//      (boolean_result.hpp). Cancelled when either stage sees the flag; more than 2^31 - 1
//      crossings in one direction gives the empty solid with status ResultTooLarge.
//   The operands must carry current vertex and face normals and their face Collider (every
//   finished solid does).

#include "mesh-kernel/cancel_flag.hpp"
#include "mesh-kernel/solid.hpp"

namespace ov::kernel::fast_engine {

Solid boolean(const Solid& a, const Solid& b, BooleanOp op, const CancelFlag* cancel);

}  // namespace ov::kernel::fast_engine
