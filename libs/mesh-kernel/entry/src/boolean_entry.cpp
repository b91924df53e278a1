// The Boolean entry: the choice between the fast and the exact engine; see boolean_entry.hpp.

#include "mesh-kernel/boolean_entry.hpp"

#include "mesh-kernel/folds.hpp"
#include "mesh-kernel/robust/robust_boolean.hpp"
#include "mesh-kernel/same_solid.hpp"

namespace ov::kernel {

Solid Solid::boolean(const Solid& a, const Solid& b, BooleanOp op, BooleanEngine engine,
                     const CancelFlag* cancel) {
  Solid result;
  if (engine == BooleanEngine::Fast) {
    result = boolean_fast(a, b, op, cancel);
  } else if (engine == BooleanEngine::Robust || a.soup || b.soup || a.self_intersects(cancel) ||
             (!same_solid(a, b) && b.self_intersects(cancel))) {
    result = robust::boolean(a, b, op, robust::WindingRule::Positive, cancel, nullptr);
  } else {
    result = boolean_fast(a, b, op, cancel);
    // Faces coplanar to within the merge precision can leave the fast engine undecided; a
    // fold in its result shows it, and the exact engine answers instead.
    if (result.status == SolidStatus::NoError && folds::has_fold(result))
      result = robust::boolean(a, b, op, robust::WindingRule::Positive, cancel, nullptr);
  }
  result.face_source = a.face_source || b.face_source;
  return result;
}

}  // namespace ov::kernel
