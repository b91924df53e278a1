// The fast Boolean engine's driver; see fast_engine.hpp.

#include "mesh-kernel/fast_engine.hpp"

#include "mesh-kernel/boolean3.hpp"
#include "mesh-kernel/boolean_result.hpp"
#include "mesh-kernel/concatenate.hpp"
#include "mesh-kernel/same_solid.hpp"

namespace ov::kernel::fast_engine {

Solid boolean(const Solid& a, const Solid& b, BooleanOp op, const CancelFlag* cancel) {
  if (is_cancelled(cancel)) return Solid::cancelled();
  if (a.soup || b.soup) return Solid::invalid(SolidStatus::NotManifold);
  // A failed operand is not an empty one: its failure is the result's.
  if (a.status != SolidStatus::NoError) return Solid::invalid(a.status);
  if (b.status != SolidStatus::NoError) return Solid::invalid(b.status);
  if (a.halfedge.size() < 3) return op == BooleanOp::Union ? b.clone() : Solid::empty();
  if (b.halfedge.size() < 3) return op == BooleanOp::Intersection ? Solid::empty() : a.clone();
  if (same_solid(a, b)) return op == BooleanOp::Difference ? Solid::empty() : a.clone();
  if (!boolean3::boxes_meet(a.bbox, b.bbox)) {
    if (op == BooleanOp::Union) return compose::concatenate({&a, &b});
    if (op == BooleanOp::Intersection) return Solid::empty();
  }
  const std::optional<Boolean3> record = boolean3::intersect_and_wind(a, b, op, cancel);
  if (!record) return Solid::cancelled();
  // Too many crossings to number: an empty result would silently lose the geometry.
  if (!record->valid) return Solid::invalid(SolidStatus::ResultTooLarge);
  return boolean_result::assemble_result(a, b, op, *record, cancel);
}

}  // namespace ov::kernel::fast_engine
