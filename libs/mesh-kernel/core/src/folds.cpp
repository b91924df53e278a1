#include "mesh-kernel/folds.hpp"

#include <algorithm>
#include <cmath>

#include "mesh-kernel/internal_error.hpp"

namespace ov::kernel::folds {

bool has_fold(const Solid& solid) {
  const double eps = std::max(solid.epsilon, 0.0);
  const std::size_t n = solid.halfedge.size();
  const auto pos = [&](std::int32_t v) { return at(solid.vert_pos, v); };
  for (std::size_t h = 0; h < n; ++h) {
    const Halfedge& e = solid.halfedge[h];
    if (e.start_vert < 0 || e.paired_halfedge < 0 ||
        static_cast<std::size_t>(e.paired_halfedge) < h)
      continue;
    const auto hi = static_cast<std::int32_t>(h);
    const Vec3 u = pos(e.start_vert), v = pos(e.end_vert);
    const Vec3 x = pos(at(solid.halfedge, next_halfedge(hi)).end_vert);
    const Vec3 y = pos(at(solid.halfedge, next_halfedge(e.paired_halfedge)).end_vert);
    const Vec3 nf = cross(v - u, x - u), ng = cross(v - u, y - u);
    const double lf = length2(nf);
    if (lf == 0.0 || length2(ng) == 0.0) continue;
    const double distance = std::fabs(dot(nf, y - u)) / std::sqrt(lf);
    if (distance <= eps && dot(nf, ng) > 0.0) return true;
  }
  return false;
}

}  // namespace ov::kernel::folds
