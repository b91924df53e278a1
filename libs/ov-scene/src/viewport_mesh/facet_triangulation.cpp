/*
 * Splits a polygon face into triangles that index the original points and keep the face's winding.
 * Triangles pass straight through, convex faces become a fan, and concave ones go through the
 * planar region repair once they prove flat enough. The convexity test and the repair both work in
 * 2D, on the plane of the two axes left after dropping the normal's dominant one.
 */
#include "ov-scene/viewport_mesh/facet_triangulation.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <map>

#include "ov-solid/planar_region.hpp"

namespace ov::scene {
namespace {

struct Newell {
  double n[3] = {0, 0, 0};
  int dominant = 2;
};

// Sums over the edges, including the closing one, which gives a normal even when some corners are
// collinear. Its length is twice the area of a flat polygon: a counter-clockwise unit square in xy
// yields (0, 0, 2).
Newell newell_normal(std::span<const geometry::Point3f> points,
                     std::span<const std::int32_t> polygon) {
  Newell out;
  const std::size_t count = polygon.size();
  for (std::size_t i = 0; i < count; ++i) {
    const auto& p = points[static_cast<std::size_t>(polygon[i])];
    const auto& q = points[static_cast<std::size_t>(polygon[(i + 1) % count])];
    const double xi = p.x, yi = p.y, zi = p.z, xj = q.x, yj = q.y, zj = q.z;
    out.n[0] += (yi - yj) * (zi + zj);
    out.n[1] += (zi - zj) * (xi + xj);
    out.n[2] += (xi - xj) * (yi + yj);
  }
  const double ax = std::fabs(out.n[0]), ay = std::fabs(out.n[1]), az = std::fabs(out.n[2]);
  // Dropping the axis with the largest component keeps the projection from collapsing to a line.
  // Ties go to z, then y.
  out.dominant = az >= std::max(ax, ay) ? 2 : (ay >= ax ? 1 : 0);
  return out;
}

// (u, v) in cyclic order after the dominant axis: a counter-clockwise turn matches a positive
// normal component.
std::pair<double, double> project(const geometry::Point3f& p, int dominant) {
  switch (dominant) {
    case 0:
      return {p.y, p.z};
    case 1:
      return {p.z, p.x};
    default:
      return {p.x, p.y};
  }
}

}  // namespace

std::expected<void, std::string> triangulate_facet_polygon(
    std::span<const geometry::Point3f> points, std::span<const std::int32_t> polygon,
    std::vector<IndexTriangle>& out) {
  const std::size_t n = polygon.size();
  if (n < 3)
    return std::unexpected("GPU viewport requires polygon faces of at least three vertices");
  for (std::int32_t index : polygon) {
    if (index < 0 || static_cast<std::uint64_t>(index) >= points.size()) {
      return std::unexpected("facet index out of range");
    }
  }
  auto at = [&](std::size_t k) { return static_cast<std::uint64_t>(polygon[k]); };
  if (n == 3) {
    out.push_back({at(0), at(1), at(2)});
    return {};
  }
  const Newell normal = newell_normal(points, polygon);
  // The sign tells which way the polygon runs in uv: positive is counter-clockwise, negative
  // clockwise.
  const double nd = normal.n[normal.dominant];
  std::vector<std::pair<double, double>> uv(n);
  for (std::size_t k = 0; k < n; ++k) {
    uv[k] = project(points[static_cast<std::size_t>(polygon[k])], normal.dominant);
  }
  bool concave = false;
  // Tests the turn at each corner, with q taken modulo n so that corner 0 comes last. A turn
  // against the normal's sign means concave; collinear corners give zero and do not count.
  for (std::size_t q = 1; q <= n && !concave; ++q) {
    const auto& a = uv[q - 1];
    const auto& b = uv[q % n];
    const auto& c = uv[(q + 1) % n];
    const double cross =
        (b.first - a.first) * (c.second - a.second) - (b.second - a.second) * (c.first - a.first);
    concave = cross * nd < 0;
  }
  if (!concave) {
    // Fans out from corner 0: five corners give (0,1,2), (0,2,3) and (0,3,4).
    for (std::size_t r = 1; r + 1 < n; ++r) out.push_back({at(0), at(r), at(r + 1)});
    return {};
  }

  // Concave: it must lie in one plane within single-precision noise of its size.
  float largest = 1.0f;
  for (std::size_t k = 0; k < n; ++k) {
    const auto& p = points[static_cast<std::size_t>(polygon[k])];
    largest = std::max({largest, std::fabs(p.x), std::fabs(p.y), std::fabs(p.z)});
  }
  const double length =
      std::sqrt(normal.n[0] * normal.n[0] + normal.n[1] * normal.n[1] + normal.n[2] * normal.n[2]);
  // Scales with the largest coordinate, which is at least 1, plus a fixed floor. At a coordinate
  // of 100 this comes to about 0.000105.
  const double tolerance = static_cast<double>(largest * 1.1920929e-7f) * 8 + 0.00001;
  const auto& p0 = points[static_cast<std::size_t>(polygon[0])];
  // A zero or non-finite normal defines no plane and would spoil the division by length below.
  bool planar = std::isfinite(length) && length > 0;
  for (std::size_t k = 0; k < n && planar; ++k) {
    const auto& p = points[static_cast<std::size_t>(polygon[k])];
    // Widening to double before subtracting keeps the small offsets from p0 that single precision
    // could round away.
    const double d = normal.n[0] * (static_cast<double>(p.x) - p0.x) +
                     normal.n[1] * (static_cast<double>(p.y) - p0.y) +
                     normal.n[2] * (static_cast<double>(p.z) - p0.z);
    planar = std::fabs(d) / length <= tolerance;
  }
  if (!planar) return std::unexpected("nonplanar concave facet uses CPU contour rendering");

  auto key = [](double u, double v) {
    // Adding 0.0 turns -0.0 into +0.0, so the two compare equal by bits as they do by value.
    return std::pair{std::bit_cast<std::uint64_t>(u + 0.0), std::bit_cast<std::uint64_t>(v + 0.0)};
  };
  std::map<std::pair<std::uint64_t, std::uint64_t>, std::uint64_t> vertex_of;
  solid::Ring ring;
  ring.reserve(n);
  for (std::size_t k = 0; k < n; ++k) {
    // When two corners project to the same position, the later one supplies the index.
    vertex_of[key(uv[k].first, uv[k].second)] = at(k);
    ring.push_back({uv[k].first, uv[k].second});
  }
  auto mesh = solid::repair_planar_region({ring});
  if (!mesh) return std::unexpected("concave facet triangulation: " + mesh.error().message);
  for (const auto& tri : mesh->triangles) {
    std::uint64_t mapped[3];
    for (int c = 0; c < 3; ++c) {
      const auto& p = mesh->points[tri[static_cast<std::size_t>(c)]];
      const auto found = vertex_of.find(key(p.u, p.v));
      // The output may refer to existing points alone, so a corner at a position absent from the
      // ring cannot be expressed.
      if (found == vertex_of.end()) {
        return std::unexpected("concave triangulation inserted an unmapped vertex");
      }
      mapped[c] = found->second;
    }
    // Swapping two corners reverses the winding for a polygon that runs clockwise in uv. This
    // relies on the repaired mesh being counter-clockwise there.
    if (nd < 0) {
      out.push_back({mapped[0], mapped[2], mapped[1]});
    } else {
      out.push_back({mapped[0], mapped[1], mapped[2]});
    }
  }
  return {};
}

}  // namespace ov::scene
