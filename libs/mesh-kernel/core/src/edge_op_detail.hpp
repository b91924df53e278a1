#pragma once
// Shared helpers of the edge passes and primitives (private to the library).

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "mesh-kernel/face_op.hpp"
#include "mesh-kernel/internal_error.hpp"
#include "mesh-kernel/polygon.hpp"
#include "mesh-kernel/robust/exact/degenerate_triangle.hpp"
#include "mesh-kernel/solid.hpp"

namespace ov::kernel::edge_op::detail {

inline Halfedge& half(Solid& s, std::int32_t h) { return at(s.halfedge, h); }
inline const Halfedge& half(const Solid& s, std::int32_t h) { return at(s.halfedge, h); }
inline std::int32_t pair_of(const Solid& s, std::int32_t h) { return half(s, h).paired_halfedge; }

// Each of a and b names the other; a negative side is left alone.
inline void pair_up(std::vector<Halfedge>& he, std::int32_t a, std::int32_t b) {
  if (a >= 0) at(he, a).paired_halfedge = b;
  if (b >= 0) at(he, b).paired_halfedge = a;
}

inline bool same_face(const TriRef& a, const TriRef& b) {
  return a.mesh_id == b.mesh_id && a.face_id == b.face_id && a.coplanar_id == b.coplanar_id;
}

inline Vec3 position(const Solid& s, std::int32_t v) { return at(s.vert_pos, v); }

inline void delete_vert(Solid& s, std::int32_t v) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  at(s.vert_pos, v) = {nan, nan, nan};
}

inline std::int32_t append_vert(Solid& s, Vec3 p) {
  if (s.vert_pos.size() >= static_cast<std::size_t>(INT32_MAX))
    internal_error("too many vertices for 32-bit indices");
  s.vert_pos.push_back(p);
  return static_cast<std::int32_t>(s.vert_pos.size() - 1);
}

inline face_op::Projection projection_of(const Solid& s, std::int32_t face) {
  return face_op::axis_aligned_projection(at(s.face_normal, face));
}

// Edge 0-1 is strictly the longest of the triangle v0, v1, v2.
inline bool longest_first(Vec2 v0, Vec2 v1, Vec2 v2) {
  const double l01 = length2(v1 - v0);
  return l01 > length2(v2 - v1) && l01 > length2(v0 - v2);
}

// True when a→b is the triangle's longest edge in space and the apex c lies within `epsilon`
// of the line through it: swapping that edge keeps the surface within epsilon.
inline bool sliver_of_edge(Vec3 a, Vec3 b, Vec3 c, double epsilon) {
  const double ab = length2(b - a);
  if (!(ab >= length2(c - b) && ab >= length2(a - c)) || ab == 0.0) return false;
  const Vec3 n = cross(b - a, c - a);
  return length2(n) <= epsilon * epsilon * ab;
}

// The halfedge of face f's longest edge when f is a sliver the collinear-face swaps take away
// (its apex within `tolerance` of that edge's line, or its corners exactly collinear), else -1.
inline std::int32_t sliver_edge(const Solid& s, std::int32_t f, double tolerance) {
  if (half(s, 3 * f).start_vert < 0) return -1;
  const auto point = [&](std::int32_t h) { return position(s, half(s, h).start_vert); };
  const Vec3 a = point(3 * f), b = point(3 * f + 1), c = point(3 * f + 2);
  if (a == b || b == c || c == a) return -1;
  std::int32_t e = 3 * f;
  double longest = -1.0;
  for (std::int32_t k = 0; k < 3; ++k) {
    const std::int32_t h = 3 * f + k;
    const double l = length2(point(next_halfedge(h)) - point(h));
    if (l > longest) {
      longest = l;
      e = h;
    }
  }
  const bool flat =
      (tolerance > 0.0 &&
       sliver_of_edge(point(e), point(next_halfedge(e)), point(prev_halfedge(e)), tolerance)) ||
      robust::graph_geom::triangle_is_degenerate({a.x, a.y, a.z, b.x, b.y, b.z, c.x, c.y, c.z});
  return flat ? e : -1;
}

}  // namespace ov::kernel::edge_op::detail
