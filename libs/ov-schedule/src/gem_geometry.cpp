/*
 * Matrix, centroid and index arithmetic for stone geometry, on 3×3 matrices stored row by row in
 * nine doubles; the functions share no state.
 */
#include "ov-schedule/gem_geometry.hpp"

#include <cmath>

#include "ov-core/stop.hpp"

namespace ov::schedule::stone_schedule {
namespace {

Mat3d multiply(const Mat3d& x, const Mat3d& y) {
  Mat3d out{};
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) {
      out[3 * r + c] = x[3 * r] * y[c] + x[3 * r + 1] * y[3 + c] + x[3 * r + 2] * y[6 + c];
    }
  }
  return out;
}

}  // namespace

// Returns a · V⁻¹ · b, where the three vectors of v are the rows of V. v_det must be the
// determinant of V and must not be zero, because it is divided by without a check.
Mat3d fit_linear_map(const Mat3d& a, const std::array<Vec3d, 3>& v, double v_det, const Mat3d& b) {
  // The inverse's element (i, j) is the cofactor (j, i) over the determinant.
  const auto& [p, q, r] = v;
  const Mat3d inverse = {
      (q[1] * r[2] - q[2] * r[1]) / v_det, (p[2] * r[1] - p[1] * r[2]) / v_det,
      (p[1] * q[2] - p[2] * q[1]) / v_det, (q[2] * r[0] - q[0] * r[2]) / v_det,
      (p[0] * r[2] - p[2] * r[0]) / v_det, (p[2] * q[0] - p[0] * q[2]) / v_det,
      (q[0] * r[1] - q[1] * r[0]) / v_det, (p[1] * r[0] - p[0] * r[1]) / v_det,
      (p[0] * q[1] - p[1] * q[0]) / v_det,
  };
  return multiply(multiply(a, inverse), b);
}

Vec3d matrix_axis_scales(const Mat3d& m) {
  Vec3d out{};
  for (int r = 0; r < 3; ++r) {
    out[r] =
        std::sqrt(m[3 * r] * m[3 * r] + m[3 * r + 1] * m[3 * r + 1] + m[3 * r + 2] * m[3 * r + 2]);
  }
  return out;
}

Vec3d corner_centroid(std::span<const Vec3d> points) {
  // Negative zero is the additive identity: a start at +0.0 would turn a sum of -0.0 values into
  // +0.0.
  Vec3d sum = {-0.0, -0.0, -0.0};
  for (const Vec3d& p : points) {
    for (int i = 0; i < 3; ++i) sum[i] += p[i];
  }
  // The factor is 1/8, so this is the mean for exactly eight points, whatever the length of the
  // span.
  return {sum[0] * 0.125, sum[1] * 0.125, sum[2] * 0.125};
}

void append_remapped_indices(std::span<const std::uint32_t> remap,
                             std::span<const std::uint32_t> indices,
                             std::vector<std::uint32_t>& out) {
  out.reserve(out.size() + indices.size());
  for (const std::uint32_t i : indices) {
    core::require(i < remap.size(), "remapped index outside its table");
    out.push_back(remap[i]);
  }
}

}  // namespace ov::schedule::stone_schedule
