#pragma once
// The native mesh builder: sampled positions and index triangles (repeated positions,
// zero-area triangles, unused points allowed) become a clean SolidMesh. It neither checks
// closedness nor calls the kernel; callers pass the result to the solid checks.

#include <cstddef>
#include <expected>
#include <span>
#include <vector>

#include "ov-geometry/point.hpp"
#include "ov-solid/representation.hpp"

namespace ov::solid {

// Checks, drops and welds, in this order:
//   "原生采样坐标/索引无效或超过实体三角面容量": more triangles than `capacity`, more than
//     6 x capacity positions, a non-finite coordinate or an index beyond the positions;
//   per triangle in order: "原生采样法向溢出" when (p1 - p0) x (p2 - p0) has a non-finite
//     component; a zero normal drops the triangle; otherwise its corners are welded by the bit
//     patterns of x, y, z (-0 taken as +0), positions numbered in order of first use;
//   "原生采样没有非零面积三角面" when no triangle is left.
// Triangles keep their input order; unused positions do not appear.
std::expected<SolidMesh, SolidError> build_native_mesh(std::span<const Point3> positions,
                                                       std::span<const Triangle> triangles,
                                                       std::size_t capacity);

// The same mesh from single-precision positions, widened one at a time as the weld reads them
// rather than copied: the result is the one the widened copy would give.
std::expected<SolidMesh, SolidError> build_native_mesh(
    std::span<const geometry::Point3f> positions, std::span<const Triangle> triangles,
    std::size_t capacity);

// The same mesh again, its triangles written over the given ones where the weld runs side by
// side, so a large part's input and output triangles are not both held. The input is used up.
std::expected<SolidMesh, SolidError> build_native_mesh(
    std::span<const geometry::Point3f> positions, std::vector<Triangle>&& triangles,
    std::size_t capacity);

}  // namespace ov::solid
