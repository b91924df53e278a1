#pragma once
// Turns the polygonal faces of a Boolean result into triangles: triangles are written
// directly, quads split along the better diagonal, larger faces ear-clipped.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "mesh-kernel/cancel_flag.hpp"
#include "mesh-kernel/face_op.hpp"
#include "mesh-kernel/solid.hpp"

namespace ov::kernel::face_op_triangulate {

// The halfedge-form triangulation (polygon::triangulate_to_halfedges) of general face `face`,
// whose halfedges are face_edge[face] .. face_edge[face + 1] - 1; point indices in the result
// are old halfedge indices. Nothing for faces of fewer than five halfedges. Errors of the loop
// assembly propagate (internal error "non-manifold edge").
// `normal` is the face's normal, which picks the projection.
std::optional<std::pair<std::vector<Halfedge>, std::uint64_t>> triangulate_general_face(
    std::size_t face, const std::vector<std::uint32_t>& face_edge, Vec3 normal,
    std::span<const Halfedge> halfedges, const std::vector<Vec3>& vert_pos, double epsilon,
    bool allow_convex);

// True when the projected start vertices of halfedges x0, x1, x2 turn counter-clockwise or are
// flat within epsilon (polygon::ccw is not -1).
bool ccw_or_flat(std::span<const Halfedge> halfedges, const std::vector<Vec3>& vert_pos,
                 std::int32_t x0, std::int32_t x1, std::int32_t x2,
                 const face_op::Projection& projection, double epsilon);

// Replaces the solid's polygonal faces (face i owns halfedges face_edge[i] ..
// face_edge[i + 1] - 1, with face_normal[i]) by triangles: one face normal per triangle and,
// as its reference, halfedge_refs[face_edge[i]]. Pairs are carried across faces. Returns false
// when cancelled: a flag set on entry leaves the solid untouched; a flag seen later leaves the
// solid with no halfedges, to be discarded. Faces of 512 or more are triangulated in parallel
// with the same result. A face of one or two halfedges is the internal error "general face
// missing triangulation result"; open loops give "non-manifold edge".
bool triangulate_faces(Solid& solid, const std::vector<std::uint32_t>& face_edge,
                       std::span<const TriRef> halfedge_refs, bool allow_convex,
                       const CancelFlag* cancel);

// The normals of a Boolean result's polygons, read from the operands' faces instead of being
// copied into a list of their own: a polygon whose reference has mesh id 0 lies in face
// face_id of P and has its normal; any other lies in a face of Q and has its normal, reversed
// when invert_q.
struct OperandNormals {
  std::span<const Vec3> p;
  std::span<const Vec3> q;
  bool invert_q = false;

  Vec3 of(const TriRef& ref) const {
    if (ref.mesh_id == 0) return at(p, ref.face_id);
    const Vec3 n = at(q, ref.face_id);
    return invert_q ? Vec3{-n.x, -n.y, -n.z} : n;
  }
};

// triangulate_faces with the polygons given apart from the solid: face i owns halfedges
// face_edge[i] .. face_edge[i + 1] - 1 of `polygons`, with normal normals.of(face_refs[i]) and
// reference face_refs[i]; the triangles replace the solid's halfedges, face normals and
// references, over the solid's vertices. after_last_read, when given, is called once the
// polygons are no longer read (and the call still to return true), before the triangles'
// normals and references are made: a caller that owns the polygons frees them there.
bool triangulate_faces_by_face(Solid& solid, std::span<const Halfedge> polygons,
                               const OperandNormals& normals,
                               const std::vector<std::uint32_t>& face_edge,
                               std::span<const TriRef> face_refs, bool allow_convex,
                               const CancelFlag* cancel,
                               const std::function<void()>& after_last_read = {});

}  // namespace ov::kernel::face_op_triangulate
