// The Boolean entry: the choice between the fast and the exact engine; see boolean_entry.hpp.

#include "mesh-kernel/boolean_entry.hpp"

#include <cmath>

#include "mesh-kernel/clean_result.hpp"
#include "mesh-kernel/robust/robust_boolean.hpp"
#include "mesh-kernel/same_solid.hpp"

namespace ov::kernel {
namespace {

// True when every coordinate is zero or of a magnitude whose products of three stay normal
// doubles: the fast engine's floating-point decisions underflow or overflow beyond that.
bool within_fast_range(const Solid& s) {
  constexpr double k_smallest = 1e-100, k_largest = 1e100;
  for (const Vec3& p : s.vert_pos) {
    for (const double v : {p.x, p.y, p.z}) {
      const double m = std::fabs(v);
      if (m != 0.0 && (m < k_smallest || m > k_largest)) return false;  // NaN marks pass
    }
  }
  return true;
}

}  // namespace

Solid Solid::boolean(const Solid& a, const Solid& b, BooleanOp op, BooleanEngine engine,
                     const CancelFlag* cancel) {
  Solid result;
  const bool same =
      engine != BooleanEngine::Fast && engine != BooleanEngine::Robust && same_solid(a, b);
  if (engine == BooleanEngine::Fast) {
    result = boolean_fast(a, b, op, cancel);
  } else if (engine == BooleanEngine::Robust || a.soup || b.soup || !within_fast_range(a) ||
             !within_fast_range(b) || a.self_intersects(cancel) ||
             (!same && b.self_intersects(cancel))) {
    result = robust::boolean(a, b, op, robust::WindingRule::Positive, cancel, nullptr);
  } else {
    result = boolean_fast(a, b, op, cancel);
    // Faces coplanar to within the merge precision can leave the fast engine undecided (a
    // fold), and a sliver far out can pass through a face; the fast result then carries that
    // status instead, and the exact engine answers.
    if (result.status == SolidStatus::SelfIntersectingResult)
      result = robust::boolean(a, b, op, robust::WindingRule::Positive, cancel, nullptr);
  }
  // The next Boolean in a chain would search this result for self-intersections; a proof from
  // the operands' answers costs a fraction of that search.
  if (engine != BooleanEngine::Fast && engine != BooleanEngine::Robust)
    clean_result::carry(result, a, b);
  result.face_source = a.face_source || b.face_source;
  return result;
}

}  // namespace ov::kernel
