#pragma once
// The rules of validate_solid_mesh under other size limits (the limit message stays the same).

#include <cstddef>
#include <expected>

#include "ov-solid/representation.hpp"

namespace ov::solid {

std::expected<void, SolidError> validate_mesh_within(const SolidMesh& mesh, bool allow_empty,
                                                     std::size_t max_vertices,
                                                     std::size_t max_triangles);

}  // namespace ov::solid
