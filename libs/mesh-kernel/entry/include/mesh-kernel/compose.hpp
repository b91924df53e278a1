#pragma once
// Composition: several solids put into one without any Boolean (Solid::compose and
// Solid::compose_vec, declared in solid.hpp). The result holds every face of every operand;
// the operands are expected not to overlap and are never changed.
//
// Solid::compose_vec(solids):
//   no operand: the empty solid; one operand: an exact clone (flags kept, ids unchanged).
//   No soup-flagged operand: concatenation (compose::concatenate, concatenate.hpp). Positions,
//   faces (indices shifted), property rows (widened with zeros to the largest num_prop; an operand
//   without properties gives one row of zeros per vertex), references (coplanar ids shifted by the
//   faces before) and relation maps (a later operand's entry wins on an equal key) are appended in
//   operand order; the halfedges are rebuilt, epsilon and tolerance become 1e-12 x the largest
//   coordinate magnitude, pinched vertices and duplicate edges are separated, short edges
//   collapsed, the solid is finished (Morton order), every relation gets a fresh mesh id (in
//   ascending order of the old keys) and normals are recomputed. original_id -1; face_source when
//   any operand has it; soup false. A result without a finite box is the empty solid (NoError).
//   Geometry is never compared. Some operand soup-flagged: the operands' triangle soups are joined,
//   corners interned by exact position and split into vertex fans where closed sheets share an
//   edge, and imported again through the soup-accepting import. When some operand also carries the
//   face-source flag, every triangle keeps its source's original mesh id through the import's runs;
//   that path needs geometry-only operands ("KZ discrete-source soup composition expects
//   geometry-only operands"), one TriRef per face ("KZ soup source relations must cover every
//   face", with both counts) and sources with an original id ("KZ robust assembly requires a
//   discrete source for every input face"), each an InternalError.
// Solid::compose(solids): compose_vec on clones of the operands.

#include "mesh-kernel/concatenate.hpp"
#include "mesh-kernel/solid.hpp"

namespace ov::kernel::compose {

// The soup paths of compose_vec (some operand soup-flagged): plain, or keeping every
// triangle's original mesh id when some operand has the face-source flag.
Solid soup_compose(const std::vector<const Solid*>& solids);

}  // namespace ov::kernel::compose
