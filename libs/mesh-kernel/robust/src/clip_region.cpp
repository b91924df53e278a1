#include "mesh-kernel/robust/clip_region.hpp"

#include <algorithm>

#include "clip_region_detail.hpp"
#include "mesh-kernel/internal_error.hpp"
#include "mesh-kernel/robust/graph_geom.hpp"
#include "mesh-kernel/robust/internal_error.hpp"

namespace ov::kernel::robust {
namespace clip_region_detail {

std::vector<ExactPoint2> project_counter_clockwise(std::span<const ExactPoint3> polygon, int axis) {
  std::vector<ExactPoint2> projected;
  projected.reserve(polygon.size());
  for (const ExactPoint3& v : polygon) projected.push_back(rational::project_point(v, axis));
  if (graph_geom::orient2d_exact(projected[0], projected[1], projected[2]) == Sign::Negative)
    std::reverse(projected.begin(), projected.end());
  return projected;
}

std::optional<std::pair<ExactPoint3, ExactPoint3>> clip_projected(
    std::span<const ExactPoint2> ccw, std::span<const std::array<Rational, 2>> edges, int axis,
    const ExactPoint3& a, const ExactPoint3& b) {
  const ExactPoint2 pa = rational::project_point(a, axis);
  const ExactPoint2 pb = rational::project_point(b, axis);
  const Rational du = pb.x - pa.x;
  const Rational dv = pb.y - pa.y;
  Rational t0;
  Rational t1(1L);
  const std::size_t n = ccw.size();
  for (std::size_t i = 0; i < n; ++i) {
    const ExactPoint2& v = ccw[i];
    Rational eu, ev;
    if (edges.empty()) {
      const ExactPoint2& w = ccw[(i + 1) % n];
      eu = w.x - v.x;
      ev = w.y - v.y;
    } else {
      eu = edges[i][0];
      ev = edges[i][1];
    }
    // num: the side of a against edge i (positive inside); den: its change along a→b.
    const Rational num = eu * (pa.y - v.y) - ev * (pa.x - v.x);
    const Rational den = eu * dv - ev * du;
    if (den.is_zero()) {
      if (num.sign() < 0) return std::nullopt;
      continue;
    }
    const Rational t = -num / den;
    if (den.sign() > 0) {
      if (t > t0) t0 = t;
    } else if (t < t1) {
      t1 = t;
    }
    if (!(t0 < t1)) return std::nullopt;
  }
  if (!(t0 < t1)) return std::nullopt;
  return std::pair{graph_geom::lerp_point(a, b, t0), graph_geom::lerp_point(a, b, t1)};
}

}  // namespace clip_region_detail

ClipRegion ClipRegion::prepare(std::span<const ExactPoint3> polygon) {
  const std::size_t n = polygon.size();
  if (n < 3) internal_error(message::k_index_out_of_range);
  ClipRegion region;
  const IntTriple normal = graph_geom::integer_normal(polygon[0], polygon[1], polygon[2]);
  const mpz_class ax = abs(normal[0]), ay = abs(normal[1]), az = abs(normal[2]);
  region.axis = (az >= ax && az >= ay) ? 2 : (ay >= ax ? 1 : 0);
  region.projected = clip_region_detail::project_counter_clockwise(polygon, region.axis);
  region.edge_vectors.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const ExactPoint2& v = region.projected[i];
    const ExactPoint2& w = region.projected[(i + 1) % n];
    region.edge_vectors.push_back({w.x - v.x, w.y - v.y});
  }
  region.homogeneous = rational::points2_to_homogeneous(region.projected);
  if (n <= k_max_edge_lines) {
    region.edge_lines.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
      const HomogeneousPoint2& p = region.homogeneous[i];
      const HomogeneousPoint2& q = region.homogeneous[(i + 1) % n];
      region.edge_lines.push_back(
          {p.Y * q.W - p.W * q.Y, p.W * q.X - p.X * q.W, p.X * q.Y - p.Y * q.X});
    }
  }
  region.vertices.assign(polygon.begin(), polygon.end());
  return region;
}

std::optional<std::pair<ExactPoint3, ExactPoint3>> ClipRegion::clip_segment(
    const ExactPoint3& a, const ExactPoint3& b) const {
  // A chord between two corners of a convex polygon lies in it.
  const auto is_vertex = [&](const ExactPoint3& p) {
    return std::find(vertices.begin(), vertices.end(), p) != vertices.end();
  };
  if (is_vertex(a) && is_vertex(b)) return std::pair{a, b};
  return clip_region_detail::clip_projected(projected, edge_vectors, axis, a, b);
}

bool ClipRegion::contains(const ExactPoint3& p) const {
  const HomogeneousPoint2 q = rational::point2_to_homogeneous(rational::project_point(p, axis));
  const std::size_t n = homogeneous.size();
  for (std::size_t i = 0; i < n; ++i)
    if (predicates::orient2d_homogeneous(homogeneous[i], homogeneous[(i + 1) % n], q) ==
        Sign::Negative)
      return false;
  return true;
}

}  // namespace ov::kernel::robust
