#pragma once
// Makes one constraint segment an edge of a triangulation: the triangles the segment crosses
// (its corridor) are removed, the two pseudo-polygons on either side of the segment are
// retriangulated by the Delaunay apex rule, relinked to their surroundings, and the segment is
// marked constrained. Work is proportional to the corridor.

#include <cstdint>
#include <span>
#include <vector>

#include "mesh-kernel/robust/cdt.hpp"

namespace ov::kernel::robust::cdt_constraints {

// Makes s–e a constrained edge of `cdt` (both ends must be vertices of it); an existing edge is
// only marked. Ends with a legalize of the new triangles; constrained edges never flip.
// InternalError, with these messages:
//   "vertex not in any live triangle"                          s is not a vertex
//   "segment leaves its start vertex through a crossed edge"   it leaves s through a vertex
//   "corridor walk revisited a triangle — triangulation corrupt"
//   "segment crossed the hull — point outside base triangle"
//   "vertex Z lies on constraint segment (S,E) — precondition violated"
//   "segment must exit the corridor triangle it entered"
//   "adjacency tables out of sync", "rotation left the vertex fan"
//   "pseudo-polygon apex must lie strictly left of its base"
//   "cavity boundary neighbor lost its edge", "cavity retriangulation left unmatched patch edges"
//   "constrained pinch edge (A,B) was not reproduced by the rebuild"   it crosses a constraint
//   "cavity retriangulation did not produce constraint edge (S,E)"
void insert_segment(Cdt& cdt, std::uint64_t s, std::uint64_t e);

// Appends to `out` the counter-clockwise triangles of the pseudo-polygon with base a → b and
// the further vertices `chain` (ordered from the a side to the b side, all strictly left of
// a → b): each level picks the chain vertex whose circle with a, b holds no later candidate
// (the earliest of cocircular ones), emits the left part, the right part, then (a, b, apex).
// Runs on an explicit work stack, so long chains need no deep call stack.
void retriangulate_pseudo_polygon(const Cdt& cdt, std::uint64_t a, std::uint64_t b,
                                  std::span<const std::uint64_t> chain,
                                  std::vector<CdtTriple>& out);

}  // namespace ov::kernel::robust::cdt_constraints
