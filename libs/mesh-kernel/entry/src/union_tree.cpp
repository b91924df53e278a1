// The balanced union tree; see union_tree.hpp.

#include "mesh-kernel/union_tree.hpp"

#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>

#include "mesh-kernel/clean_result.hpp"
#include "mesh-kernel/robust/robust_boolean.hpp"

namespace ov::kernel::union_tree {
namespace {

using robust::ResultUse;

// A Boolean's result as the caller gets it. An operand-only result of the exact engine lacks
// its vertex normals, and so does a copy of one.
bool finished(const Solid& s) { return s.vert_normal.size() == s.vert_pos.size(); }

// A union and, for the exact engine, the face hashes its clean-result proof made, which prove
// the Boolean above it without hashing its faces again.
struct United {
  Solid solid;
  clean_result::FaceHashes hashes;
};

// The union of two or more solids. A half of one solid is read in place: the Boolean only
// reads its operands, so a copy would change nothing but the time. The exact engine's inner
// results are only ever operands of the Boolean above them (ResultUse::Operand); the engine
// copies an operand as its result in some cases (an empty or repeated operand), so a root
// result copied from an operand-only half is made again from that half made whole, which is
// the same Boolean on the same triangles.
United unite(std::span<const Solid* const> solids, BooleanEngine engine, const CancelFlag* cancel,
             ResultUse use) {
  const std::size_t mid = solids.size() / 2;
  const std::span<const Solid*const> lo = solids.first(mid), hi = solids.subspan(mid);
  const ResultUse inner = engine == BooleanEngine::Robust ? ResultUse::Operand : use;
  United left, right;
  if (lo.size() > 1 && hi.size() > 1) {
    tbb::parallel_invoke([&] { left = unite(lo, engine, cancel, inner); },
                         [&] { right = unite(hi, engine, cancel, inner); });
  } else if (hi.size() > 1) {
    right = unite(hi, engine, cancel, inner);
  }
  const auto united = [&]() -> United {
    const Solid& p = lo.size() > 1 ? left.solid : *lo.front();
    const Solid& q = hi.size() > 1 ? right.solid : *hi.front();
    if (engine != BooleanEngine::Robust)
      return {Solid::boolean(p, q, BooleanOp::Union, engine, cancel), {}};
    // Solid::boolean's exact path, with the result's use passed on.
    United out{robust::boolean(p, q, BooleanOp::Union, robust::WindingRule::Positive, cancel,
                               nullptr, use),
               {}};
    out.solid.face_source = p.face_source || q.face_source;
    // The exact engine's results get their proven clean answer here, so that the Booleans
    // above them skip the self-cut search on them; the Automatic engine's carry theirs already.
    out.hashes =
        clean_result::carry_keeping_hashes(out.solid, p, lo.size() > 1 ? &left.hashes : nullptr, q,
                                           hi.size() > 1 ? &right.hashes : nullptr);
    return out;
  };
  United result = united();
  if (use == ResultUse::Finished && inner == ResultUse::Operand && !finished(result.solid)) {
    const bool remade_left = lo.size() > 1 && !finished(left.solid);
    const bool remade_right = hi.size() > 1 && !finished(right.solid);
    if (remade_left) left = unite(lo, engine, cancel, use);
    if (remade_right) right = unite(hi, engine, cancel, use);
    if (remade_left || remade_right) result = united();
  }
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
  return unite(solids, engine, cancel, ResultUse::Finished).solid;
}

}  // namespace ov::kernel::union_tree
