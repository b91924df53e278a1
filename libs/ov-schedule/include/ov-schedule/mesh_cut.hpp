// Recognition of a faceted gem mesh as a placed copy of a library stone: same topology, and an
// affine map of the library stone's vertices onto the mesh's within 2e-5 of the mesh's size
// (at least 2e-6 mm). The best-fitting slot is weighed and named as a placed library stone.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>

#include "ov-schedule/placed_stone.hpp"

namespace ov::schedule::mesh_cut {

// Sum over i, j of ((A^T A)_ij / s - delta_ij)^2: 0 exactly when A is a rotation or reflection
// times a uniform scale (with s the mean squared singular value), growing with shear and uneven
// scale.
double similarity_deviation(const stone_schedule::Mat3d& a, double s);

// The library stone the mesh is a placed copy of, weighed under the recovered placement; absent
// when no facet slot has the mesh's topology (vertex, face and index counts, face sizes and
// indices equal) with non-coplanar anchors and every vertex within tolerance. Among fitting
// slots the one whose map is closest to a similarity wins, the earlier on equal scores. Meshes
// of 3 vertices or fewer never match. The only error is the cancellation, read before each slot
// and each vertex of the fit.
std::expected<std::optional<PlacedLibraryStone>, session::SessionError> match_library_stone(
    const LibraryStoneData& data, std::span<const geometry::Point3f> vertices,
    std::span<const std::uint32_t> face_sizes, std::span<const std::uint32_t> face_indices,
    const session::ProgressHandle& progress);

}  // namespace ov::schedule::mesh_cut
