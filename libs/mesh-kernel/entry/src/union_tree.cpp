// The balanced union tree; see union_tree.hpp.

#include "mesh-kernel/union_tree.hpp"

#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>

#include "mesh-kernel/clean_result.hpp"

namespace ov::kernel::union_tree {
namespace {

// The union of two or more solids. A half of one solid is read in place: the Boolean only
// reads its operands, so a copy would change nothing but the time.
Solid unite(std::span<const Solid* const> solids, BooleanEngine engine, const CancelFlag* cancel) {
  const std::size_t mid = solids.size() / 2;
  const std::span<const Solid*const> lo = solids.first(mid), hi = solids.subspan(mid);
  Solid left, right;
  if (lo.size() > 1 && hi.size() > 1) {
    tbb::parallel_invoke([&] { left = unite(lo, engine, cancel); },
                         [&] { right = unite(hi, engine, cancel); });
  } else if (hi.size() > 1) {
    right = unite(hi, engine, cancel);
  }
  const Solid& p = lo.size() > 1 ? left : *lo.front();
  const Solid& q = hi.size() > 1 ? right : *hi.front();
  Solid result = Solid::boolean(p, q, BooleanOp::Union, engine, cancel);
  // The Automatic engine's results carry their proven answer already; the exact engine's get
  // it here, so that the Booleans above skip the self-cut search on them.
  if (engine == BooleanEngine::Robust) clean_result::carry(result, p, q);
  return result;
}

}  // namespace

Solid balanced_union(std::span<const Solid* const> solids, BooleanEngine engine,
                     const CancelFlag* cancel) {
  if (solids.empty()) return Solid::empty();
  if (solids.size() == 1) return solids.front()->clone();
  // The exact engine only reads cached answers; with every operand's answer known, each
  // result's can be proven from its operands' instead of searched for.
  if (engine == BooleanEngine::Robust)
    tbb::parallel_for(std::size_t{0}, solids.size(),
                      [&](std::size_t i) { solids[i]->self_intersects(cancel); });
  return unite(solids, engine, cancel);
}

}  // namespace ov::kernel::union_tree
