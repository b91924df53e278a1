// Small geometric helpers shared by the stone recognisers: the affine fit of a library stone
// onto a mesh, the axis scales of a placement, the centre of a girdle's corners and index
// remapping. All pure; row-major matrices, row-vector points.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace ov::schedule::stone_schedule {

using Vec3d = std::array<double, 3>;
// Row-major 3x3: element (r, c) at 3r + c.
using Mat3d = std::array<double, 9>;

inline constexpr Mat3d kIdentity3 = {1, 0, 0, 0, 1, 0, 0, 0, 1};

// a . V^-1 . b, with V the matrix of rows v[0..2] and V^-1 its cofactors divided by `v_det`
// (the caller's determinant of V). With a = identity this is the linear map that carries each
// row of V onto the matching row of b (row vectors). Nothing is checked: a zero or wrong
// determinant gives non-finite or wrong entries.
Mat3d fit_linear_map(const Mat3d& a, const std::array<Vec3d, 3>& v, double v_det, const Mat3d& b);

// The lengths of the three rows of m: the scale of each axis of a row-vector placement.
Vec3d matrix_axis_scales(const Mat3d& m);

// The per-axis sum of the points times 0.125: the centroid of eight corners. An empty list
// gives (-0.0, -0.0, -0.0).
Vec3d corner_centroid(std::span<const Vec3d> points);

// Appends remap[i] for every i of `indices`, in order. Every index must lie within `remap`.
void append_remapped_indices(std::span<const std::uint32_t> remap,
                             std::span<const std::uint32_t> indices,
                             std::vector<std::uint32_t>& out);

}  // namespace ov::schedule::stone_schedule
