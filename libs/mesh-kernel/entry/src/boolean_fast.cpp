// The fast Boolean with its result checked; see boolean_fast.hpp.

#include "mesh-kernel/boolean_fast.hpp"

#include <cstdint>
#include <vector>

#include "mesh-kernel/clean_result.hpp"
#include "mesh-kernel/folds.hpp"
#include "mesh-kernel/robust/rounded_crossings.hpp"

namespace ov::kernel {
namespace {

// Whether two faces of `s` cross (their open interiors meet) or a face has no area; touching
// along edges and at corners, as operands that share a face or an edge leave, is neither.
bool has_defect(const Solid& s) {
  const std::vector<std::uint8_t> every(s.vert_pos.size(), 1);
  return !robust::rounded_crossings::defects_near(s, every).empty();
}

}  // namespace

Solid Solid::boolean_fast(const Solid& a, const Solid& b, BooleanOp op, const CancelFlag* cancel) {
  Solid result = fast_engine::boolean(a, b, op, cancel);
  if (result.status != SolidStatus::NoError || result.halfedge.size() < 3) return result;
  if (folds::has_fold(result)) return Solid::invalid(SolidStatus::SelfIntersectingResult);
  // The proof is quick but strict: faces that only touch in a segment fail it as well.
  if (!a.self_intersects(cancel) && !b.self_intersects(cancel)) {
    clean_result::carry(result, a, b);
    if (result.self_intersection.get() == false) return result;
  }
  if (is_cancelled(cancel)) return Solid::cancelled();
  if (has_defect(result)) return Solid::invalid(SolidStatus::SelfIntersectingResult);
  return result;
}

}  // namespace ov::kernel
