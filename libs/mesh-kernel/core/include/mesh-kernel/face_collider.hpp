#pragma once
// Queries of a solid's face Collider. A finished solid's Collider keeps no leaf boxes (they
// are cheap to recompute and would double its size): face j's box is recomputed from its
// three corners exactly as sort::finish built it, so queries find the same faces.

#include <cstdint>
#include <utility>

#include "mesh-kernel/solid.hpp"

namespace ov::kernel {

// The box of face f's corners, united in corner order; the empty box for a removed face
// (first halfedge paired < 0). An index out of range is an internal error.
inline Box face_box(const Solid& solid, std::size_t f) {
  Box box;
  const Halfedge& h0 = at(solid.halfedge, static_cast<std::int64_t>(3 * f));
  if (h0.paired_halfedge < 0) return box;
  box.unite(at(solid.vert_pos, h0.start_vert));
  box.unite(
      at(solid.vert_pos, at(solid.halfedge, static_cast<std::int64_t>(3 * f + 1)).start_vert));
  box.unite(
      at(solid.vert_pos, at(solid.halfedge, static_cast<std::int64_t>(3 * f + 2)).start_vert));
  return box;
}

// Collider::query_box on solid.collider with the faces' boxes: visit(f) for every face whose
// box overlaps q, in increasing face index.
template <class Visitor>
void query_faces(const Solid& solid, const Box& q, Visitor&& visit) {
  solid.collider.query_box(
      q, [&solid](std::uint32_t f) { return face_box(solid, f); }, std::forward<Visitor>(visit));
}

}  // namespace ov::kernel
