// Merges exchange parts into one mesh, making vertices at exactly the same position one vertex,
// and checks on the way that the merged mesh can be a solid. Used to join the parts of a union
// that the solid kernel refused one by one.
#pragma once

#include <cstdint>
#include <expected>
#include <span>

#include "ov-session/session_error.hpp"
#include "ov-production/job/face_provenance.hpp"
#include "ov-solid/representation.hpp"

namespace ov::production {

inline constexpr std::uint64_t kMaxWeldTriangles = 8'000'000;
inline constexpr std::uint64_t kMaxWeldVertices = 48'000'000;

// The parts' meshes concatenated in order (indices offset per part), then welded by exact
// position (the sign of zero folded; a vertex keeps the coordinates first met). Triangles keep
// their order. Errors after "生产导出：", checked in this order: "成品网格超过实体容量" (more
// than 8,000,000 triangles or 48,000,000 vertices in all, before anything is allocated);
// "成品网格坐标非有限数"; per triangle "成品三角面索引越界" (an index not below the
// concatenated vertex count), "来源网格含退化三角面" (two corners welded into one),
// "来源网格含零面积三角面" (a cross product exactly zero). No parts: an empty mesh.
std::expected<solid::SolidMesh, session::SessionError> weld_exchange_parts(
    std::span<const ExchangePart> parts);

}  // namespace ov::production
