#pragma once

#include <expected>

#include "mesh-kernel/types_kernel_mesh.hpp"
#include "ov-solid/backend.hpp"

namespace ov::solid {

// simplify_solid_mesh with the kernel's simplified mesh handed to `adjust` (when given) before
// it is converted and checked again, so that a result the kernel should never give can be
// exercised.
using SimplifiedMeshAdjust = void (*)(ov::kernel::KernelMesh&);

std::expected<SolidMesh, SolidError> simplify_solid_mesh_adjusted(const SolidMesh& mesh,
                                                                  double tolerance,
                                                                  SimplifiedMeshAdjust adjust);

}  // namespace ov::solid
