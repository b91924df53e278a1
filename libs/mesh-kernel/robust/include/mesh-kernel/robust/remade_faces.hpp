#pragma once
// The faces an import's clean-up passes made. The exact result is free of crossings; its
// rounding moves only rounded points, and the passes (collapses and swaps) move or re-fan
// vertices by the merge precision and can fold a face over or through another one. A crossing
// after the passes therefore touches a rounded point or a face the passes made, and the test
// for crossings needs to look only there.

#include <cstdint>
#include <span>
#include <vector>

#include "mesh-kernel/solid.hpp"

namespace ov::kernel::robust::remade_faces {

// One key per live face of `s`, from its three corner positions in any order (0.0 and -0.0
// alike), sorted. Equal corners give equal keys; different corners give different keys but
// for a 64-bit hash collision. On the pool; the same on any number of threads.
std::vector<std::uint64_t> face_keys(const Solid& s);

// One entry per vertex of `after`: 1 when the vertex is a corner of a live face whose key is
// not among `before` (face_keys of the solid before the passes), else 0.
std::vector<std::uint8_t> corners_of_new_faces(const Solid& after,
                                               std::span<const std::uint64_t> before);

}  // namespace ov::kernel::robust::remade_faces
