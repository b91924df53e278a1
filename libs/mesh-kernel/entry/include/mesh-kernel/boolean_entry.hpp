#pragma once
// The kernel's public Boolean of two solids (Solid::boolean, declared in solid.hpp; the fast
// engine's driver Solid::boolean_fast is in boolean_fast.hpp). P (a) is the first operand, Q (b)
// the second; a solid with fewer than 3 halfedges is empty. Failures are carried in the result's
// status; the result is always a new solid and the operands are only read.
//
// Solid::boolean(a, b, op, engine, cancel):
//   Fast: boolean_fast. Robust: the exact engine (robust/robust_boolean.hpp) under the
//   positive winding rule, without progress. Automatic (any other value): the exact engine
//   as soon as a is soup-flagged, b is, either holds a non-zero coordinate of magnitude below
//   1e-100 or above 1e100 (the fast engine's products would underflow or overflow), a
//   self-intersects or b does (tested in that order, stopping at the first; the test may fill the
//   operands' cache; b is not tested again when it is the same solid as a), else boolean_fast
//   (boolean_fast.hpp), whose result is replaced by the exact engine's when it is
//   SelfIntersectingResult (a fold of faces coplanar to within the merge precision that the fast
//   engine could not order, or a crossing that clean_result could not rule out). When both
//   operands' cached answers are "no", the result's is set to "no" where
//   clean_result::proven_clean holds (clean_result.hpp), so the next Boolean of a chain does not
//   search it; otherwise it stays unset. The result's face_source is then a's OR b's.

#include "mesh-kernel/boolean_fast.hpp"
#include "mesh-kernel/solid.hpp"
