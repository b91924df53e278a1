#pragma once
// How solids enter and leave the kernel as exchange meshes (KernelMesh). The functions are
// members of Solid (solid.hpp); this header is their manual.
//
// Solid::from_kernel_mesh(mesh, soup, swaps) -> Solid
//   V = values / num_prop (0 when num_prop is 0), T = tri_verts length, F = T / 3. The first
//   rule that applies refuses the mesh with an empty solid of that status:
//    1. V = 0 and T < 3: the empty solid, NoError.
//    2. V < 4 or T < 12: NotClosed with SoupPolicy::Weld, else NotManifold.
//    3. num_prop < 3: MissingPositionProperties.
//    4. merge vectors of different lengths: MergeVectorsDifferentLengths.
//    5. run_transform neither empty nor 12 per run: TransformWrongLength.
//    6. run_original_id and run_index both given and run_index neither one per run nor one
//       more: RunIndexWrongLength.
//    7. face_id neither empty nor one per triangle: FaceIdWrongLength.
//    8. any vertex value (extra properties and a trailing partial row included) NaN or
//       infinite: NonFiniteVertex.
//    9. a non-finite run transform value, 10. a non-finite tangent value, or a non-finite
//       tolerance: InvalidConstruction.
//       A tangent list that is not empty but holds fewer than one tangent (four values) per
//       halfedge: InvalidTangents (it would be read past its end).
//   11. a merge index >= V, or V beyond the signed 32-bit range: MergeIndexOutOfBounds /
//       VertexOutOfBounds (indices are compared in full 64 bits, never cut to 32).
//   12. a triangle index >= V, or more than 2^31 - 1 triangle indices: VertexOutOfBounds.
//   Otherwise: merge pairs map source to target (chains are not followed; a later pair for the
//   same source wins); each run gets a fresh mesh id, a relation (transform, original id,
//   flags: bit 0 back side, bit 1 fixed normals when there are 3 or more extra properties) and
//   its triangles' references (face id from face_id or -1, coplanar id = triangle index);
//   triangles with two equal corners after merging vanish with their reference, and so do
//   two faces with the same corners in opposite order. A manifold result is finished:
//   property rows equal across an edge merged, box, epsilon = max(tolerance, 1e-12 x largest
//   |coordinate|), normals and coplanar groups, edge clean-up (pinched vertices, duplicate
//   edges, short edges, and with SwapPolicy::Swap the sliver swaps), unused vertices dropped,
//   Morton order. Non-manifold input is NotManifold, or with SoupPolicy::Weld welded
//   (robust/weld.hpp) into a soup-flagged solid, or NotClosed when it does not close up.
//
// Solid::to_kernel_mesh(normal_channel) -> KernelMesh
//   num_prop = the solid's + 3, tolerance = the solid's. Faces keep their order in an original
//   mesh; otherwise they are stably grouped by (original id, mesh id). Each change of mesh id
//   starts a run with its relation's original id (negative written as 0), flags and (only for
//   a non-original solid) transform; relations no face uses follow as empty runs at 3F;
//   run_index ends with 3F. face_id is the reference's face id, or its coplanar id when
//   negative. Without extra properties there is one vertex row per vertex; with them one row
//   per distinct (vertex, property row) in order of first use, and every further row of a
//   vertex is a merge pair (that row -> the vertex's first row). With normal_channel >= 0 (or
//   < 0 while every relation has fixed normals, then 0) and enough properties, the three
//   values at 3 + normal_channel of each row are a normal: transformed by the inverse
//   transpose of the run's matrix and negated for a back-side run (non-original solids, runs
//   without fixed normals), then normalised ((0, 0, 0) when the length is 0 or not finite).
//   Never fails; a failed solid writes the empty mesh with run_index [0].

#include "mesh-kernel/solid.hpp"

namespace ov::kernel {

// Solid::from_kernel_mesh(mesh, soup, SwapPolicy::Skip) for a caller that runs edge passes of
// its own on the result and then closes with face_op::calculate_vert_normals and sort::finish
// (robust::assemble::finish_import): a manifold result is in Morton order, its removed items
// dropped and its properties compacted as there, but its collider is left empty and, when it
// has halfedges, its vertex normals are not computed, since that closing work rebuilds both.
// Every other result is the same.
Solid import_before_passes(const KernelMesh& mesh, SoupPolicy soup);

}  // namespace ov::kernel
