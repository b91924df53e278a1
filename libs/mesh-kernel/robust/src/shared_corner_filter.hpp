#pragma once
// apart_beside_shared_corner: the floating-point look at a candidate pair of the
// self-intersection search that shares exactly one corner (bit for bit, 0.0 equal to -0.0),
// the apex, and whose planes did not settle it: neighbours around one vertex of a flat or
// saddle-shaped region, whose free corners lie on or across the other's plane. Two triangles
// that meet only at the apex are kept apart, but for the apex, by a plane through it: a
// direction d with d·p > d·apex for the two free corners of one and d·q < d·apex for those of
// the other proves it (every other point of a triangle is a positive combination of its free
// corners' offsets from the apex). The directions tried lie across the gaps between the two
// fans: the common normal crossed with the bisector of a free-corner ray of each.
//
// d is taken as it was rounded (any direction that separates proves the pair apart), so only
// the projections are bounded, as apart_by_edge_directions bounds them: each within k_relative
// times the sum of the products' magnitudes over all five points plus k_absolute, and a gap is
// taken only above three bounds. True only when that proves that the closed triangles have the
// apex alone in common; false settles nothing (another corner shared, a contact beyond the
// apex, a crossing, a gap too thin, non-finite input).

#include <cmath>

#include "mesh-kernel/robust/edge_direction_filter.hpp"

namespace ov::kernel::robust {

namespace shared_corner_detail {

struct Vec {
  double x, y, z;
};
[[gnu::always_inline]] inline Vec sub(const double* p, const double* q) {
  return {p[0] - q[0], p[1] - q[1], p[2] - q[2]};
}
[[gnu::always_inline]] inline Vec cross(const Vec& a, const Vec& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
[[gnu::always_inline]] inline double dot(const Vec& a, const Vec& b) {
  return (a.x * b.x + a.y * b.y) + a.z * b.z;
}
[[gnu::always_inline]] inline Vec unit(const Vec& a) {
  const double l = std::sqrt(dot(a, a));
  return {a.x / l, a.y / l, a.z / l};
}
[[gnu::always_inline]] inline bool same_point(const double* p, const double* q) {
  return p[0] == q[0] && p[1] == q[1] && p[2] == q[2];
}

}  // namespace shared_corner_detail

[[gnu::always_inline]] inline bool apart_beside_shared_corner(const Triangle9& a,
                                                              const Triangle9& b) {
  using namespace shared_corner_detail;
  // The apex: the one corner of a that is a corner of b; and the free corners of each.
  int apex_a = -1, apex_b = -1;
  for (int i = 0; i < 9; i += 3)
    for (int j = 0; j < 9; j += 3)
      if (same_point(&a[i], &b[j])) {
        if (apex_a >= 0) return false;
        apex_a = i;
        apex_b = j;
      }
  if (apex_a < 0) return false;
  const double* s = &a[apex_a];
  const double* p[2] = {&a[(apex_a + 3) % 9], &a[(apex_a + 6) % 9]};
  const double* q[2] = {&b[(apex_b + 3) % 9], &b[(apex_b + 6) % 9]};
  const Vec u[2] = {unit(sub(p[0], s)), unit(sub(p[1], s))};
  const Vec w[2] = {unit(sub(q[0], s)), unit(sub(q[1], s))};
  const Vec na = unit(cross(u[0], u[1])), nb0 = unit(cross(w[0], w[1]));
  const Vec nb = dot(na, nb0) < 0 ? Vec{-nb0.x, -nb0.y, -nb0.z} : nb0;
  const Vec normal{na.x + nb.x, na.y + nb.y, na.z + nb.z};
  const double* points[5] = {s, p[0], p[1], q[0], q[1]};
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 2; ++j) {
      const Vec d =
          cross(normal, Vec{u[i].x + w[j].x, u[i].y + w[j].y, u[i].z + w[j].z});
      double proj[5], magnitude = 0;
      for (int k = 0; k < 5; ++k) {
        const double x = d.x * points[k][0], y = d.y * points[k][1], z = d.z * points[k][2];
        proj[k] = (x + y) + z;
        magnitude += (std::fabs(x) + std::fabs(y)) + std::fabs(z);
      }
      const double bound = edge_direction_detail::k_relative * magnitude +
                           edge_direction_detail::k_absolute;
      // Written so that NaN or an overflow anywhere settles nothing.
      if (!(bound <= DBL_MAX)) continue;
      const double gap = 3 * bound;
      if ((proj[1] - proj[0] > gap && proj[2] - proj[0] > gap && proj[0] - proj[3] > gap &&
           proj[0] - proj[4] > gap) ||
          (proj[0] - proj[1] > gap && proj[0] - proj[2] > gap && proj[3] - proj[0] > gap &&
           proj[4] - proj[0] > gap))
        return true;
    }
  return false;
}

}  // namespace ov::kernel::robust
