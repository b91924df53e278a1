// The fast Boolean with its result checked; see boolean_fast.hpp.

#include "mesh-kernel/boolean_fast.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_reduce.h>

#include <cstdint>
#include <vector>

#include "mesh-kernel/clean_result.hpp"
#include "mesh-kernel/folds.hpp"
#include "mesh-kernel/robust/exact/degenerate_triangle.hpp"
#include "mesh-kernel/robust/rounded_crossings.hpp"

namespace ov::kernel {
namespace {

// Whether two faces of `s` cross (their open interiors meet) or a face has no area; touching
// along edges and at corners, as operands that share a face or an edge leave, is neither.
bool has_defect(const Solid& s) {
  const std::vector<std::uint8_t> every(s.vert_pos.size(), 1);
  return !robust::rounded_crossings::defects_near(s, every).empty();
}

// Whether a live face of `s` has three collinear corners (exact). The clean-result proof says
// nothing about such faces (they meet nothing as a crossing counts it), so it is asked first,
// and having asked, the proof is told so and does not test the faces again.
bool has_zero_area_face(const Solid& s) {
  const std::size_t faces = s.halfedge.size() / 3;
  return tbb::parallel_reduce(
      tbb::blocked_range<std::size_t>(0, faces, 4096), false,
      [&](const tbb::blocked_range<std::size_t>& range, bool found) {
        for (std::size_t f = range.begin(); f != range.end() && !found; ++f) {
          if (s.halfedge[3 * f].start_vert < 0) continue;
          robust::Triangle9 t;
          for (std::size_t k = 0; k < 3; ++k) {
            const Vec3 p = s.vert_pos[static_cast<std::size_t>(s.halfedge[3 * f + k].start_vert)];
            t[3 * k] = p.x;
            t[3 * k + 1] = p.y;
            t[3 * k + 2] = p.z;
          }
          found = robust::graph_geom::triangle_is_degenerate(t);
        }
        return found;
      },
      [](bool l, bool r) { return l || r; });
}

}  // namespace

Solid Solid::boolean_fast(const Solid& a, const Solid& b, BooleanOp op, const CancelFlag* cancel) {
  Solid result = fast_engine::boolean(a, b, op, cancel);
  if (result.status != SolidStatus::NoError || result.halfedge.size() < 3) return result;
  if (folds::has_fold(result) || has_zero_area_face(result))
    return Solid::invalid(SolidStatus::SelfIntersectingResult);
  // The proof is quick but strict: faces that only touch in a segment fail it as well.
  if (!a.self_intersects(cancel) && !b.self_intersects(cancel)) {
    clean_result::carry(result, a, b, clean_result::Faces::NoneDegenerate);
    if (result.self_intersection.get() == false) return result;
  }
  if (is_cancelled(cancel)) return Solid::cancelled();
  if (has_defect(result)) return Solid::invalid(SolidStatus::SelfIntersectingResult);
  return result;
}

}  // namespace ov::kernel
