#pragma once
// The closing pass of every operation that produces a Solid: vertices and faces go into Morton
// order, items marked removed are dropped, unused property rows are compacted and the face
// Collider is rebuilt. Single-threaded except where noted; works in place on a solid the
// caller owns. Any stored index out of range is an internal error, never an out-of-range read.

#include <cstdint>
#include <vector>

#include "mesh-kernel/solid.hpp"

namespace ov::kernel::sort {

// The whole pass. Precondition: solid.bbox encloses every live vertex (codes are quantised
// against it; it is never recomputed). A solid without halfedges, or whose faces are all
// removed (first halfedge paired < 0), ends with no halfedges and the empty Collider; its live
// vertices and its bbox stay.
void finish(Solid& solid);

// Stable-sorts vertices by Morton code of their position in bbox; vertices with NaN x (removed)
// are dropped and halfedges renumbered. vert_normal is permuted only when it has one entry per
// vertex.
void sort_verts(Solid& solid);

// Renumbers the vertices of every live halfedge (start >= 0) through the inverse of
// new_to_old[0..m) over old_count vertices; a vertex not listed becomes -1. Without properties
// prop_vert follows start_vert.
void reindex_verts(Solid& solid, const std::vector<std::int32_t>& new_to_old, std::size_t m,
                   std::size_t old_count);

struct FaceBoxes {
  std::vector<Box> boxes;
  std::vector<std::uint32_t> codes;
};

// One box and one code per face: NO_CODE and the empty box for a removed face (first halfedge
// paired < 0), else the box of its three corners and the code of its centroid
// (((0 + p0) + p1) + p2) / 3 in bbox.
FaceBoxes face_box_morton(const Solid& solid);

// sort_faces with the codes of face_box_morton, for a caller that needs no boxes: the same
// order and the same dropped faces, without making or moving the boxes.
void sort_faces_by_morton(Solid& solid);

// Stable-sorts faces by code, drops those with NO_CODE, and reorders boxes and codes to match.
void sort_faces(Solid& solid, std::vector<Box>& boxes, std::vector<std::uint32_t>& codes);

// Rebuilds the face-indexed data in the order new_to_old (its length is the new face count):
// halfedges (paired indices renumbered), tangents, and tri_ref / face_normal when they have one
// entry per old face.
void gather_faces(Solid& solid, const std::vector<std::uint64_t>& new_to_old);

// Drops property rows no halfedge uses and renumbers prop_vert; nothing when num_prop is 0.
void compact_props(Solid& solid);

}  // namespace ov::kernel::sort
