#pragma once
// The exact Boolean engine's single entry. Settles cancellation, failed operands (their status
// is the result's, a's first), empty operands, one solid given twice (A − A is empty; A ∪ A and
// A ∩ A of a clean A are a clone of A) and operands
// with disjoint boxes itself (a union of clean operands by plain assembly, a difference with a
// clean first operand by a copy, an intersection as the empty solid; clean = not
// self-intersecting and shells consistently oriented), and otherwise runs the exact pipeline:
// intersection graph, cell complex, winding numbers, face selection, assembly and import.
//
// Runs on the caller's thread; the graph build uses the kernel's pool. The result is the same
// for any number of threads. Progress stages kPairNarrowPhase to kFaceSelectionAndAssembly
// (progress.hpp) when a reporter is given. With OV_KERNEL_TIMING set, the full pipeline writes the
// timing lines "robust: cell complex", "robust: winding propagation" and "robust: assemble+import"
// besides those of its stages.

#include "mesh-kernel/cancel_flag.hpp"
#include "mesh-kernel/progress.hpp"
#include "mesh-kernel/robust/result_use.hpp"
#include "mesh-kernel/robust/winding_rule.hpp"
#include "mesh-kernel/solid.hpp"

namespace ov::kernel::robust {

// a op b. `rule` says when a cell is inside an operand (winding_rule.hpp). Status: NoError,
// Cancelled (an empty solid; never a partial result), the copied operand's status on the copy
// paths, the import's status of the assembled mesh, or SelfIntersectingResult when rounding the
// exact result to doubles made crossings that merging near-duplicate vertices did not clear
// (assemble.hpp). The face-source flag is set only when
// assembly kept face sources; callers set it themselves. Broken invariants of the exact stages are
// InternalError. With ResultUse::Operand an assembled result has no vertex normals
// (result_use.hpp); a copied operand is copied as it is.
Solid boolean(const Solid& a, const Solid& b, BooleanOp op, WindingRule rule,
              const CancelFlag* cancel, ProgressReporter* progress,
              ResultUse use = ResultUse::Finished);

}  // namespace ov::kernel::robust
