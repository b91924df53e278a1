// The balanced union tree; see union_tree.hpp.

#include "mesh-kernel/union_tree.hpp"

#include <tbb/parallel_invoke.h>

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
  return Solid::boolean(lo.size() > 1 ? left : *lo.front(), hi.size() > 1 ? right : *hi.front(),
                        BooleanOp::Union, engine, cancel);
}

}  // namespace

Solid balanced_union(std::span<const Solid* const> solids, BooleanEngine engine,
                     const CancelFlag* cancel) {
  if (solids.empty()) return Solid::empty();
  if (solids.size() == 1) return solids.front()->clone();
  return unite(solids, engine, cancel);
}

}  // namespace ov::kernel::union_tree
