#pragma once
// Composition: several solids put into one without any Boolean (Solid::compose and
// Solid::compose_vec, declared in solid.hpp). The result holds every face of every operand;
// the operands are expected not to overlap and are never changed.
//
// Solid::compose_vec(solids):
//   no operand: the empty solid; one operand: an exact clone (flags kept, ids unchanged).
//   No soup-flagged operand: concatenation. Positions, faces (indices shifted), property rows
//   (widened with zeros to the largest num_prop; an operand without properties gives one row
//   of zeros per vertex), references (coplanar ids shifted by the faces before) and relation
//   maps (a later operand's entry wins on an equal key) are appended in operand order; the
//   halfedges are rebuilt, epsilon and tolerance become 1e-12 x the largest coordinate
//   magnitude, pinched vertices and duplicate edges are separated, short edges collapsed, the
//   solid is finished (Morton order), every relation gets a fresh mesh id (in ascending order
//   of the old keys) and normals are recomputed. original_id -1; face_source when any operand
//   has it; soup false. A result without a finite box is the empty solid (NoError). Geometry
//   is never compared.
//   Some operand soup-flagged: rebuilt from the triangle soups by the robust engine
//   (robust_seam.hpp).
// Solid::compose(solids): compose_vec on clones of the operands.

#include "mesh-kernel/solid.hpp"

namespace ov::kernel::compose {

// The concatenation path of compose_vec for two or more operands without the soup flag.
Solid concatenate(const std::vector<const Solid*>& solids);

}  // namespace ov::kernel::compose
