/*
 * Cuts one polygon into triangles that keep the polygon's own vertex indices and winding. A
 * triangle passes straight through. A larger polygon gets a normal from its edges; if flat, it is
 * projected along the normal's dominant axis, triangulated as a planar region and mapped back to
 * indices by coordinates. A polygon that is not flat goes to the facet triangulation on the source
 * points instead.
 */
#include "ov-production/evaluation/exchange_polygon.hpp"

#include <bit>
#include <cmath>
#include <limits>
#include <map>
#include <utility>

#include "ov-production/errors.hpp"
#include "ov-scene/viewport_mesh/facet_triangulation.hpp"
#include "ov-solid/planar_region.hpp"

namespace ov::production {
namespace {

using Vec = std::array<double, 3>;
using PointKey = std::pair<std::uint64_t, std::uint64_t>;

Vec vec(const solid::Point3& p) { return {p.x, p.y, p.z}; }

// Exact bit patterns with −0 folded into +0, so equal projected points meet.
PointKey key_of(double u, double v) {
  // Adding +0.0 turns −0 into +0 and leaves other numbers unchanged.
  return {std::bit_cast<std::uint64_t>(u + 0.0), std::bit_cast<std::uint64_t>(v + 0.0)};
}

// Reads the single-precision source points under the same indices as the polygon, so both point
// lists must be numbered alike. The facet triangulation takes signed indices, hence the range
// check.
std::expected<std::vector<IndexTriangle32>, session::SessionError> fallback(
    std::span<const std::uint32_t> polygon, std::span<const geometry::Point3f> source_points) {
  std::vector<std::int32_t> corners;
  corners.reserve(polygon.size());
  for (const std::uint32_t i : polygon) {
    if (i > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()))
      return std::unexpected(production_export_error("多边形顶点索引越界"));
    corners.push_back(static_cast<std::int32_t>(i));
  }
  std::vector<scene::IndexTriangle> triangles;
  if (auto done = scene::triangulate_facet_polygon(source_points, corners, triangles); !done)
    return std::unexpected(production_export_error(done.error()));
  std::vector<IndexTriangle32> out;
  out.reserve(triangles.size());
  for (const auto& t : triangles)
    out.push_back({static_cast<std::uint32_t>(t[0]), static_cast<std::uint32_t>(t[1]),
                   static_cast<std::uint32_t>(t[2])});
  return out;
}

}  // namespace

std::expected<std::vector<IndexTriangle32>, session::SessionError> triangulate_exchange_polygon(
    std::span<const solid::Point3> positions, std::span<const std::uint32_t> polygon,
    std::span<const geometry::Point3f> source_points) {
  for (const std::uint32_t i : polygon)
    if (i >= positions.size())
      return std::unexpected(production_export_error("多边形顶点索引越界"));
  if (polygon.size() == 3)
    return std::vector<IndexTriangle32>{{polygon[0], polygon[1], polygon[2]}};

  std::vector<Vec> points;
  points.reserve(polygon.size());
  for (const std::uint32_t i : polygon) points.push_back(vec(positions[i]));

  // Sums the edges into a normal whose length is twice the enclosed area. A unit square running
  // counter-clockwise in the xy plane gives (0, 0, 2), clockwise (0, 0, -2).
  Vec n{0, 0, 0};
  for (std::size_t k = 0; k < points.size(); ++k) {
    const Vec& p = points[k];
    const Vec& q = points[(k + 1) % points.size()];
    n[0] += (p[2] + q[2]) * (p[1] - q[1]);
    n[1] += (p[0] + q[0]) * (p[2] - q[2]);
    n[2] += (p[1] + q[1]) * (p[0] - q[0]);
  }
  const double n2 = n[0] * n[0] + n[1] * n[1] + n[2] * n[2];
  // With finite coordinates, polygons of fewer than three corners also end here, since their edge
  // terms cancel.
  if (n2 == 0.0) return std::unexpected(production_export_error("多边形没有有效平面"));

  // Dropping the largest normal component keeps the projection from collapsing. Ties prefer axis
  // 2, then axis 1.
  std::size_t axis = 2;
  if (std::fabs(n[2]) < std::max(std::fabs(n[0]), std::fabs(n[1])))
    axis = std::fabs(n[0]) <= std::fabs(n[1]) ? 1 : 0;

  const double length = std::sqrt(n2);
  bool planar = true;
  for (const Vec& p : points) {
    const double d =
        (p[0] - points[0][0]) * n[0] + (p[1] - points[0][1]) * n[1] + (p[2] - points[0][2]) * n[2];
    // Dividing by the normal's length gives the distance from the plane through the first corner.
    // The negated test makes a NaN count as not planar.
    if (!(std::fabs(d) / length <= kPolygonPlanarity)) {
      planar = false;
      break;
    }
  }
  if (!planar) return fallback(polygon, source_points);

  // The cyclic order keeps orientation: axis 1 projects to (2, 0), not (0, 2), so a positive
  // normal component means a counter-clockwise ring.
  const std::size_t a1 = (axis + 1) % 3;
  const std::size_t a2 = (axis + 2) % 3;
  solid::Ring ring;
  ring.reserve(points.size());
  std::map<PointKey, std::uint32_t> index_of;
  for (std::size_t k = 0; k < points.size(); ++k) {
    ring.push_back({points[k][a1], points[k][a2]});
    // When corners project to the same place, the last one's index is kept.
    index_of.insert_or_assign(key_of(points[k][a1], points[k][a2]), polygon[k]);
  }
  auto region = solid::repair_planar_region({ring});
  if (!region) return std::unexpected(production_export_error(region.error().message));

  // A negative component means the ring runs clockwise in projection, so the last two corners of
  // each triangle are swapped to restore the polygon's winding.
  const bool reversed = n[axis] < 0;
  std::vector<IndexTriangle32> out;
  out.reserve(region->triangles.size());
  for (const auto& t : region->triangles) {
    IndexTriangle32 mapped{};
    for (std::size_t c = 0; c < 3; ++c) {
      const auto found = t[c] < region->points.size()
                             ? index_of.find(key_of(region->points[t[c]].u, region->points[t[c]].v))
                             : index_of.end();
      // A point that the region repair put where no corner lies has no vertex index, so the
      // polygon is refused.
      if (found == index_of.end())
        return std::unexpected(production_export_error("多边形三角化产生了未知顶点"));
      mapped[c] = found->second;
    }
    out.push_back(reversed ? IndexTriangle32{mapped[0], mapped[2], mapped[1]} : mapped);
  }
  return out;
}

}  // namespace ov::production
