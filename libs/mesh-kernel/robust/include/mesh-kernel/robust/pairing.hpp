#pragma once
// Vertex fans of an indexed triangle list whose closed surfaces meet along shared edges.
// Where four, six or more faces share an edge, the exact radial order of their half-planes
// decides which faces belong to one sheet; from the resulting halfedge pairs each triangle
// corner gets the number of its vertex fan, so a vertex met by k sheets can be split into k.
//
// Sequential, on the calling thread; keeps nothing between calls.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "mesh-kernel/robust/exact/predicates.hpp"
#include "mesh-kernel/robust/exact/rational.hpp"

namespace ov::kernel::robust::pairing {

using PointTriple = std::array<std::uint32_t, 3>;

// One fan number per triangle corner (corner 3t + c is corner c of triangle t): corners joined
// across paired halfedges share a fan, and the fans of one vertex are numbered 0, 1, ... in
// order of their lowest corner. Halfedge 3t + c runs from corner c to corner c + 1 (mod 3).
//
// Answers nothing (callers then split no vertex) when a triangle repeats a point id, an edge
// has an odd number of faces, the two faces of a two-face edge run it the same way, no edge has
// four or more faces, the radial order of such an edge is missing or ambiguous (a face on the
// edge's line, two faces in one half-plane), its faces cannot be paired in alternating
// direction, or four attempts (each flipping the pairing direction of unresolved edges) do not
// end in a list where every split edge is run once each way.
//
// `exact` and `doubles` hold the points by id; an id outside either list is InternalError.
std::optional<std::vector<std::uint32_t>> pair_halfedges(std::span<const PointTriple> triangles,
                                                         std::span<const ExactPoint3> exact,
                                                         std::span<const Point3d> doubles);

}  // namespace ov::kernel::robust::pairing
