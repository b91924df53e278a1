#pragma once
// Edge passes of the kernel: they remove degenerate and redundant geometry from a solid
// without moving its surface beyond a tolerance (pinched vertices split, duplicate edges
// separated, short and flat-face edges collapsed, sliver triangles swapped), and the
// single-edge primitives those passes apply. Everything works in place on a solid the caller
// owns, on the calling thread, and only marks removals: a removed halfedge gets -1 in start,
// end and pair (collapse_tri keeps prop_vert; remove_if_folded sets it to -1 as well), a
// removed vertex the position (NaN, NaN, NaN); vertices, triangles and property rows are only
// appended. sort::finish compacts afterwards.
//
// Conventions: Next(h) / Prev(h) are the neighbours of h in its triangle; the fan of the start
// vertex of h is h, Next(paired(h)), ... and stops at a halfedge without pair. Two TriRefs
// lie on the same face when mesh_id, face_id and coplanar_id are equal. Orientation tests
// project a triangle with face_op::axis_aligned_projection of its face normal and use
// polygon::ccw. first_new_vert: vertices at or above it are new (made by the Boolean) and
// only those are collapsed freely; 0 makes every vertex new. Every stored index that is
// followed is checked against its array (InternalError when broken); the passes bound every
// walk by the halfedge count.

#include <cstdint>
#include <vector>

#include "mesh-kernel/solid.hpp"

namespace ov::kernel::edge_op {

// ---- Passes ------------------------------------------------------------------------------

// split_pinched_verts, dedupe_edges, collapse_short_edges, collapse_same_face_edges,
// swap_degenerates (each with first_new_vert), then face_op::calculate_vert_normals. Nothing
// without halfedges.
void simplify_topology(Solid& solid, std::int32_t first_new_vert);

// simplify_topology without the same-face pass.
void simplify_topology_basic(Solid& solid, std::int32_t first_new_vert);

// split_pinched_verts and dedupe_edges; neither runs when a check of every vertex's fan shows
// that both would change nothing. Nothing without halfedges.
void cleanup_topology(Solid& solid);

// A vertex whose outgoing halfedges form several fans keeps the fan met first in halfedge
// order; every further fan gets a new vertex at the same position.
void split_pinched_verts(Solid& solid);

// Rounds of: find every halfedge whose fan holds an earlier halfedge with the same end vertex
// (an edge present twice) and separate it with dedupe_edge; stops when a round finds none, or
// after as many rounds as there were halfedges.
void dedupe_edges(Solid& solid);

// Collapses every edge with at least one new end that is shorter (strictly) than its
// threshold: `tolerance` for an edge from a new to an old vertex when first_new_vert > 0,
// otherwise `epsilon`. Edges are flagged once, at the start.
void collapse_short_edges(Solid& solid, std::int32_t first_new_vert);

// Rounds of collapsing new vertices (index >= max(first_new_vert, 0)) whose triangles lie on at
// most two faces: inside one face, or on a straight edge between two. Stops after a round in
// which no collapse succeeded.
void collapse_same_face_edges(Solid& solid, std::int32_t first_new_vert);

// Swaps the longest edge of every flat triangle (flat within `tolerance` in its projection)
// that touches a new vertex, against a proper neighbour or one whose own longest edge it is,
// recursing to the edges the swap exposes. Nothing without face normals.
void swap_degenerates(Solid& solid, std::int32_t first_new_vert);

// Swaps away every face whose corners are exactly collinear (decided on exact rationals), or
// whose third corner lies within `tolerance` (> 0) of its longest edge: that edge is swapped
// with the neighbouring face's, which splits the neighbour at the third corner. The surface
// stays where it was (within `tolerance`). Faces a swap makes are checked again; at most two
// swaps per face. Returns the number of swaps. Needs face normals (the neighbour's carries
// over).
std::size_t swap_collinear_faces(Solid& solid, double tolerance);

// ---- Primitives --------------------------------------------------------------------------

// Removes the start vertex S of e and moves its edges to the end vertex E; returns whether it
// collapsed. Refuses (changing nothing) when e or Next(paired(e)) has no pair, or, for an
// edge not shorter than its threshold (epsilon when E >= first_new_vert, else the override
// when >= 0, else epsilon), when a triangle around S would turn over or the faces around S
// change where S is not on a straight line between its neighbours. `buffer` is scratch,
// emptied by the caller before each call.
bool collapse_edge(Solid& solid, std::int32_t e, std::vector<std::int32_t>& buffer,
                   double tolerance_override, std::int32_t first_new_vert);

// Removes triangle (t0, t1, t2), pairing the outer neighbours of t1 and t2 with each other.
// Nothing when t1 has no pair. prop_vert is kept.
void collapse_tri(std::vector<Halfedge>& halfedge, std::int32_t t0, std::int32_t t1,
                  std::int32_t t2);

// Deletes the two triangles on either side of e when they are folded onto each other (their
// third corners coincide and at least one other edge pair is shared), pairing their outer
// neighbours and deleting the vertices that are left without faces.
void remove_if_folded(Solid& solid, std::int32_t e);

// current and end start at the same vertex and end at the same vertex (an edge that would
// exist twice): splits both end vertices by appending two vertices, so the two halfedges
// become one edge pair and the surface stays manifold; then removes a fold at end.
void form_loop(Solid& solid, std::int32_t current, std::int32_t end);

// Renames the vertex between consecutive fan halfedges from start up to (not including) end:
// end_vert of each and start_vert of its successor become v.
void update_vert(Solid& solid, std::int32_t v, std::int32_t start, std::int32_t end);

// Separates the edge of e from its twin (another halfedge from the same start to the same
// end), splitting the end vertex and, when pinched, the start vertex.
void dedupe_edge(Solid& solid, std::int32_t e);

// The swap step on one flagged edge and the edges it exposes; state owned by swap_degenerates.
void recursive_edge_swap(Solid& solid, std::int32_t e, std::int32_t& tag,
                         std::vector<std::int32_t>& visited, std::vector<std::int32_t>& stack,
                         std::vector<std::int32_t>& buffer);

// Replaces the diagonal shared by triangles (e, e1, e2) and (p, p1, p2); v0, v1, v2 are the
// start vertices of e, e1, e2 in p's projection (they set the interpolation weight of the
// new property row).
void swap_edge(Solid& solid, std::int32_t e, Vec2 v0, Vec2 v1, Vec2 v2);

}  // namespace ov::kernel::edge_op
