#pragma once
// The fast floating-point Boolean (Solid::boolean_fast, declared in solid.hpp): the fast
// engine's result (fast_engine.hpp) when it is a whole solid, otherwise a status. The fast
// engine decides in floating point; where operand faces are coplanar or nearly so, or a
// sliver runs far out, its result can fold over or pass through itself, and a caller would
// take that for an answer.
//
// Solid::boolean_fast(a, b, op, cancel): fast_engine::boolean's result, except that a result
// with status NoError and at least one face
//   - with a fold (folds.hpp: faces within the merge precision of one plane folded over their
//     shared edge) or a face of zero area (three collinear corners, exact: the engine's
//     rounding can flatten a sliver it cut between pinched vertices) gives the empty solid
//     with status SelfIntersectingResult;
//   - otherwise is kept, carrying the answer "no", when neither operand self-intersects
//     (Solid::self_intersects, whose answers the operands cache) and clean_result proves it
//     clean (the proof tests the faces the Boolean made against the faces they may meet, a
//     fraction of a whole search);
//   - otherwise is kept when no two of its faces cross (robust::rounded_crossings::faces_cross
//     over every pair of faces whose boxes overlap: faces that only touch along edges or at
//     corners, as boxes sharing an edge leave them, do not cross; the proof counts those too)
//     and none has zero area, else gives SelfIntersectingResult.
// A cancel flag seen during these checks gives Cancelled. The answer is the same on any
// number of threads; a kept result is the engine's, bit for bit.

#include "mesh-kernel/fast_engine.hpp"
#include "mesh-kernel/solid.hpp"
