#pragma once
// Face passes of the kernel: face and vertex normals with coplanar face groups, the 2-D
// projection of a face along its dominant normal axis, loop assembly of polygonal faces and
// the canonical rotation of triangles. All work in place on a solid the caller owns.

#include <cstdint>
#include <span>
#include <vector>

#include "mesh-kernel/polygon.hpp"
#include "mesh-kernel/solid.hpp"

namespace ov::kernel::face_op {

// Two rows of three f64; a 3-D point p maps to (row0 . p, row1 . p).
struct Projection {
  Vec3 row0;
  Vec3 row1;
  Vec2 apply(Vec3 p) const { return {dot(row0, p), dot(row1, p)}; }
  friend bool operator==(const Projection&, const Projection&) = default;
};

// Gives every face its unit normal ((0, 0, 1) for a zero or non-finite cross product), groups
// edge-connected coplanar triangles and then computes the vertex normals. Triangles are seeded
// in order of decreasing area (stable; a NaN area counts as the smallest); a seed f takes
// coplanar_id f, and a neighbour across an edge joins when its far corner lies within the
// solid's tolerance of f's plane (tested against the seed's plane, so groups do not depend on
// the exploration order); a joining face takes f's id and f's normal. A negative (unset)
// tolerance makes every triangle its own group. face_normal ends with one entry per face
// (extra entries dropped, missing ones (0, 0, 1)); only existing TriRefs are touched.
void calculate_normals(Solid& solid);

// calculate_normals without the vertex normals, for a caller that computes them afresh after
// its own passes (calculate_vert_normals writes every vertex's normal, whatever was there).
void calculate_face_normals(Solid& solid);

// One normal per vertex: the sum over the faces around the vertex of the corner angle times
// the face normal, normalised ((0, 0, 0) when it sums to zero or the vertex starts no
// halfedge). The fan is walked from the vertex's lowest outgoing halfedge and stops at a
// halfedge without a pair. Corners with zero-length or non-finite edges, out-of-range
// vertices or no face normal contribute nothing. Runs in parallel from 10000 vertices on;
// the result is the same for every thread count. A fan whose pairing never closes is an
// internal error.
void calculate_vert_normals(Solid& solid);

// Projection along the dominant axis of normal n, keeping counter-clockwise turns
// counter-clockwise: z dominant -> (s x, y), else y -> (s z, x), else x -> (s y, z), s = -1 for
// a negative dominant component. Ties go to x before y before z.
Projection axis_aligned_projection(Vec3 n);

// The closed loops of one polygonal face whose `count` halfedges start at solid index `first`
// (halfedges[first .. first + count)). Each loop starts with the earliest halfedge at the
// smallest unused start vertex and follows, at each end vertex, the earliest unused halfedge
// leaving it. Entries are solid halfedge indices. A halfedge whose end vertex starts no unused
// halfedge is the internal error "non-manifold edge".
std::vector<std::vector<std::int32_t>> assemble_loops(std::span<const Halfedge> halfedges,
                                                      std::size_t count, std::size_t first);

// Each loop becomes one ring: the projected start vertex of each halfedge, indexed by the
// halfedge index.
IndexedPolygons project_loops(const std::vector<std::vector<std::int32_t>>& loops,
                              std::span<const Halfedge> halfedges,
                              const std::vector<Vec3>& vert_pos, const Projection& projection);

// Rotates each live triangle's halfedges so the one with the smallest start vertex comes first
// (the earlier on ties), then re-points every pair at the halfedge of the paired triangle that
// ends where it starts (-1 when that triangle has none). Nothing for fewer than 3 halfedges.
void reorder_halfedges(Solid& solid);

}  // namespace ov::kernel::face_op
