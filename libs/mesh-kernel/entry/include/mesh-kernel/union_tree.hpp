#pragma once
// The union of many solids as a balanced tree of kernel Booleans whose independent subtrees run
// side by side on the work-stealing pool.
//
// union_tree::balanced_union(solids, engine, cancel):
//   no solid: the empty solid; one: a clone. Otherwise the range [lo, hi) splits at
//   lo + (hi - lo) / 2 and the union of the left half is P, of the right half Q, of one
//   Solid::boolean(P, Q, Union, engine, cancel) — the same Booleans on the same operands as the
//   serial recursion, so the result is the serial tree's, on any number of threads: a Boolean's
//   result is a function of its operands, and a result's relations keep P's ids before Q's
//   whenever its ids were drawn. Failures travel in the status as with Solid::boolean (a failed
//   operand's status is the result's, the left one first); cancel is seen by every Boolean. The
//   operands are only read (the shared self-intersection cell is safe to fill from two threads),
//   so one solid may appear more than once. An exception thrown by two Booleans at once reaches
//   the caller as one of them. With the Robust engine every operand's self-intersection answer
//   is searched first (side by side, cached in the operands) and each result carries its own
//   where clean_result::carry proves it, so no Boolean above the leaves runs the exact engine's
//   self-cut search on a clean result; the Automatic and Fast engines' results carry theirs
//   already.
//   The exact engine's inner results are only operands of the Boolean above them and are made
//   without vertex normals (robust/result_use.hpp); the root result has them, the serial
//   tree's bit for bit.

#include <span>

#include "mesh-kernel/cancel_flag.hpp"
#include "mesh-kernel/solid.hpp"

namespace ov::kernel::union_tree {

Solid balanced_union(std::span<const Solid* const> solids, BooleanEngine engine,
                     const CancelFlag* cancel);

}  // namespace ov::kernel::union_tree
