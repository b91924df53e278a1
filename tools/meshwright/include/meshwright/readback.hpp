#pragma once
// The exact comparison of a built mesh with the mesh read back from the written file:
// single-precision positions and faces byte for byte, double-precision positions by value,
// vertex normals bit for bit.

#include "ov-3dm/mesh.hpp"

namespace ov::meshwright {

// Throws the first difference's message. `readback_valid` is the library's validity of the
// read-back mesh; `readback.dv` holds its double-precision vertices when
// `readback.double_vertices` is set.
void compare_mesh_readback(const threedm::MeshArrays& built, const threedm::MeshArrays& readback,
                           bool readback_valid);

}  // namespace ov::meshwright
