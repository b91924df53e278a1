#pragma once
// Whole-solid passes of mesh building shared by import, extrusion, composition, the Boolean
// result assembly and the robust engine.

#include <array>
#include <cstdint>
#include <vector>

#include "mesh-kernel/solid.hpp"

namespace ov::kernel::impl_mesh {

// Three vertex indices of one triangle.
using TriangleVerts = std::array<std::uint32_t, 3>;

// Builds solid.halfedge from n triangles and pairs opposite halfedges.
// `props` (list A) gives each corner's property vertex; `positions` (list B, at least n
// triangles, or null) gives the position vertices, which are list A when null. Halfedge
// 3f + k runs from corner k to corner k + 1 of triangle f. Halfedges are paired by one stable
// sort of 64-bit edge keys: the backward halfedges (start > end) pair position by position
// with the forward ones. Two faces with the same three vertices in opposite order are both
// removed (their halfedges become -1, -1, -1, prop 0). Non-manifold input leaves a
// mismatch that the manifold test finds; it is not an error here. The self-intersection cell
// is reset. A list B shorter than list A is an internal error.
void create_halfedges(Solid& solid, const std::vector<TriangleVerts>& props,
                      const std::vector<TriangleVerts>* positions = nullptr);

}  // namespace ov::kernel::impl_mesh

namespace ov::kernel::impl_mesh {

// True when every live halfedge (not all of start, end and pair -1) sits in a face whose other
// two halfedges are live, has a pair whose pair is itself, runs between two different
// vertices and is the reverse of its pair. True for no halfedges; false when the count is not
// a multiple of 3.
bool is_manifold(const Solid& solid);

// Merges property rows that are exactly equal across an edge inside one mesh id: for each
// paired halfedge i whose face shares its mesh_id with its pair's face, the property vertex of
// i and that of the halfedge after the pair are united when their num_prop values are all
// equal (NaN never equal; a row past the end never matches). Every prop_vert in range becomes
// the largest index of its set; rows are not compacted. Nothing when num_prop is 0.
void dedupe_prop_verts(Solid& solid);

// bbox := the box of the positions whose x is not NaN (NaN components ignored); when any of
// its six values is not finite (no live vertex, an infinite coordinate) the solid is reset to
// the empty solid with status NoError.
void calculate_bbox(Solid& solid);

// epsilon := max(min_epsilon, 1e-12 x largest |bbox coordinate|) (NaN ignored), -1 when not
// finite. tolerance := max(old tolerance, t), t = epsilon, or max(epsilon, scale x 2^-23) for
// Precision::Single (positions that went through floats). The tolerance never decreases.
enum class Precision { Double, Single };
void set_epsilon(Solid& solid, double min_epsilon, Precision precision);

// Makes the solid a new original mesh: one fresh mesh id m becomes original_id; tri_ref gets
// one entry per face (mesh m, original m, face id -1, coplanar id = face index); relations
// become {m: identity, original m, back_side false, fixed_normals = all old relations had it
// (false when there were none)}.
void initialize_original(Solid& solid);

// Every vertex that starts no live halfedge gets the position (NaN, NaN, NaN).
void mark_unused_verts_nan(Solid& solid);

}  // namespace ov::kernel::impl_mesh
