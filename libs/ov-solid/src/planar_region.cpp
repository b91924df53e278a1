/*
 * Turns an outer ring and its holes into one triangle mesh, or fails without returning a partial
 * one. Size and range checks come first, then the shared contour checks, which also set ring
 * directions, then the hole placement test. The points are flattened in ring order for the kernel
 * triangulator, and the area of its triangles must match the outer area less the holes.
 */
#include "ov-solid/planar_region.hpp"

#include <cmath>

#include "mesh-kernel/polygon.hpp"

namespace ov::solid {
namespace {

constexpr std::size_t kMaxRings = 128;
constexpr std::size_t kMaxPoints = 8192;
constexpr double kMaxCoordinate = 1e12;

bool within_limits(const std::vector<Ring>& rings) {
  if (rings.empty() || rings.size() > kMaxRings) return false;
  std::size_t points = 0;
  for (const Ring& r : rings) points += r.size();
  if (points > kMaxPoints) return false;
  // Later steps read the first point of each ring, so empty rings must be refused before them.
  for (const Ring& r : rings) {
    if (r.size() < 3) return false;
  }
  for (const Ring& r : rings) {
    for (const Point2& p : r) {
      if (!std::isfinite(p.u) || !std::isfinite(p.v) || std::fabs(p.u) > kMaxCoordinate ||
          std::fabs(p.v) > kMaxCoordinate) {
        return false;
      }
    }
  }
  return true;
}

}  // namespace

std::expected<TrimRegionMesh, SolidError> repair_planar_region(const std::vector<Ring>& input) {
  if (!within_limits(input)) {
    return solid_failure(
        "planar region requires finite simple rings, <=128 rings and <=8192 points");
  }
  // A copy, because the contour check may reverse rings in place.
  std::vector<Ring> rings = input;
  if (auto ok = validate_profile_contours(rings); !ok) return solid_failure(ok.error());
  // Contours are known not to cross or touch here, so one point decides for a whole hole. The
  // contour check accepts a ring nested inside a hole as an island; this loop refuses it.
  for (std::size_t h = 1; h < rings.size(); ++h) {
    const Point2& p = rings[h][0];
    bool in_other_hole = false;
    for (std::size_t o = 1; o < rings.size() && !in_other_hole; ++o) {
      in_other_hole = o != h && ring_contains(rings[o], p);
    }
    if (!ring_contains(rings[0], p) || in_other_hole) {
      return solid_failure("inner trim rings must be disjoint holes inside the outer ring");
    }
  }

  TrimRegionMesh out;
  ov::kernel::IndexedPolygons indexed;
  indexed.reserve(rings.size());
  for (const Ring& r : rings) {
    auto& ring = indexed.emplace_back();
    for (const Point2& p : r) {
      ring.push_back({p.u, p.v, static_cast<std::int32_t>(out.points.size())});
      out.points.push_back(p);
    }
  }
  const auto triangles = ov::kernel::polygon::triangulate_polygons(indexed, 0.0, true);
  const auto count = static_cast<std::int64_t>(out.points.size());
  out.triangles.reserve(triangles.size());
  for (const auto& t : triangles) {
    // Checked while still signed: a negative index cast to unsigned would become a huge one, and
    // the area sum below would read outside the points.
    for (const std::int32_t i : t) {
      if (i < 0 || i >= count) return solid_failure("trim triangulation returned invalid indices");
    }
    out.triangles.push_back({static_cast<std::uint32_t>(t[0]), static_cast<std::uint32_t>(t[1]),
                             static_cast<std::uint32_t>(t[2])});
  }

  double region = std::fabs(ring_signed_area(rings[0]));
  for (std::size_t h = 1; h < rings.size(); ++h) region -= std::fabs(ring_signed_area(rings[h]));
  double covered = 0.0;
  for (const auto& t : out.triangles) {
    const Point2& a = out.points[t[0]];
    const Point2& b = out.points[t[1]];
    const Point2& c = out.points[t[2]];
    // Kept signed, so a flipped triangle lowers the sum and makes the comparison fail.
    covered += ((b.u - a.u) * (c.v - a.v) - (b.v - a.v) * (c.u - a.u)) / 2.0;
  }
  // For a 10 by 10 square with a 2 by 2 hole, region is 96 and the sum may be off by at most
  // 9.6e-9.
  if (out.triangles.empty() || !(region > 0.0) || std::fabs(covered - region) > region * 1e-10) {
    return solid_failure("trim region triangulation failed area/coverage check");
  }
  return out;
}

}  // namespace ov::solid
