#pragma once
// Welding of non-manifold input into a soup-flagged solid: import hands over a solid whose
// manifold check failed, and the weld accepts it when its triangles close up once equal
// positions count as one point (unindexed triangle soups, duplicated vertices, closed surfaces
// touching along edges). The result is a valid operand of the robust engine and of
// composition; the fast Boolean refuses it.

#include <span>

#include "mesh-kernel/impl_mesh.hpp"
#include "mesh-kernel/solid.hpp"
#include "mesh-kernel/solid_status.hpp"

namespace ov::kernel::soup {

// Welds `solid` in place, or refuses and leaves it for the caller to discard.
//
// `props` holds the triangles as property-vertex triples; `positions` the same triangles as
// position-vertex triples, or is empty (then `props` serves as positions too). Welded id of a
// vertex: the smallest vertex index whose three coordinates have the same bits after -0.0 is
// replaced by +0.0 (vertices weld exactly when their coordinates compare equal). A triangle is
// dropped when two corners weld together or its corners are exactly collinear (decided on
// exact rationals). Returns NotClosed when fewer than 4 triangles remain or some edge is
// not used equally often in both directions. Otherwise returns NoError and the solid has: one
// face per kept triangle in input order, halfedges on the input position vertex ids (not the
// welded ids) with the property corners as prop_vert, partners paired by welded edge (the i-th
// halfedge one way with the i-th the other way, in halfedge order), tri_ref copied per kept
// triangle (emptied when some kept triangle has none), unit f64 face normals ((0, 0, 0) when
// the f64 cross product is zero), no vertex normals, and the soup flag set. Positions,
// properties, tangents, relations, box, epsilon and tolerance are untouched.
// A corner beyond vert_pos, or a position list shorter than the property list needs, is an
// internal error (import checks both first).
SolidStatus weld_into_manifold(Solid& solid, std::span<const impl_mesh::TriangleVerts> props,
                               std::span<const impl_mesh::TriangleVerts> positions);

}  // namespace ov::kernel::soup
