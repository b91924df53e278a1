#pragma once
// The coplanar groups of a solid's faces: a greedy flood from each face in decreasing area.

#include <cstdint>
#include <vector>

#include "mesh-kernel/solid.hpp"

namespace ov::kernel::face_op {

// Visits the faces in the stable order of their `keys` (one per face; the smallest key, the
// largest area, first). A face no earlier flood claimed becomes a seed: it heads its own
// group and claims, across edges, each unclaimed face whose far corner lies within tolerance
// of the seed's plane, and on from there; a claimed face takes the seed's id and normal.
// Needs each face's own normal in face_normal and every coplanar_id at -1.
void flood_coplanar_groups(Solid& solid, const std::vector<std::uint64_t>& keys);

}  // namespace ov::kernel::face_op
