#pragma once
// B-rep solids as triangle meshes the kernel accepts: every face's trimmed parameter region
// triangulated and mapped onto its surface, the faces welded into one checked mesh.

#include <expected>

#include "ov-geometry/brep.hpp"
#include "ov-solid/representation.hpp"

namespace ov::solid {

inline constexpr std::size_t kMaxBrepTriangles = 200'000;

// brep::check_shell, then per face repair_planar_region of its trim loops (outer, then
// holes), "B-rep exceeds triangle budget" before a face that would pass 200,000 triangles is
// evaluated, the surface evaluated at every region point (a reversed face swaps its
// triangles' second and third corners), build_native_mesh (capacity 200,000) and
// check_backend_solid. Every inner error is returned unchanged.
std::expected<SolidMesh, SolidError> brep_solid_mesh(const ov::geometry::Brep& brep);

// brep_solid_mesh with every coordinate rounded to f32 (ties to even): refused when
// `storage_error` (mm) is not finite within 0.0001..0.1 ("B-rep storage error must be
// 0.0001..0.1 mm", before any tessellation) or when rounding moves a vertex farther than it
// ("B-rep exceeds chosen f32 storage error"); the rounded mesh is checked again.
std::expected<SolidMesh, SolidError> brep_solid_mesh_checked(const ov::geometry::Brep& brep,
                                                             double storage_error);

}  // namespace ov::solid
