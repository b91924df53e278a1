// The canonical byte form of a facet mesh (the payload of a facet-mesh object in the raster
// snapshot and, hashed, the identity of a library mesh) and the texture mapping matrix every
// scene object carries.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "ov-geometry/transform.hpp"

namespace ov::scene {

using geometry::Mat4;
using geometry::Point3f;

// A facet mesh as it is hashed and drawn: points reduced to x, y, z, polygon sizes and the
// polygons' point indices, all in stored order. Nothing here checks that they agree.
struct FacetMesh {
  std::vector<Point3f> points;
  std::vector<std::uint32_t> polygon_sizes;
  std::vector<std::uint32_t> polygon_indices;

  bool operator==(const FacetMesh&) const = default;
};

// Little-endian, no counts, no padding: the points (three f32 each), the sizes, the indices.
std::vector<std::uint8_t> facet_mesh_bytes(const FacetMesh& mesh);

// The JCD type id of a Facet: only Facets take their local frame into the mapping.
inline constexpr std::uint32_t kFacetKind = 4;

// The texture mapping matrix: the inverse of placement (times the local frame for a Facet), or
// the identity when that is not invertible. The mapping-mode byte comes back unchanged.
std::pair<Mat4, std::uint8_t> placement_with_inverse(std::uint32_t kind, std::uint8_t mapping_mode,
                                                     const Mat4& local_frame,
                                                     const Mat4& placement);

}  // namespace ov::scene
