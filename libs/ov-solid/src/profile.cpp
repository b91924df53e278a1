/*
 * Checks and orients planar contours, and extrudes rings into a solid. The contour check builds on
 * the small predicates: a tolerant orientation sign feeds the edge intersection test, while signed
 * area and point containment settle each ring's direction. Extrusion does not use that check; it
 * tests sizes and finiteness itself and then leaves overlaps to the kernel's polygon union.
 * Callers of the contour check must expect their rings to be reversed in place.
 */
#include "ov-solid/profile.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "mesh-kernel/constructors.hpp"
#include "ov-solid/backend.hpp"
#include "ov-solid/panic_guard.hpp"

namespace ov::solid {
namespace {

// Relative tolerance of the orientation tests: a cross product within 16 ulp-units of the
// magnitude of its two products counts as zero.
constexpr double kOrientTolerance = 16.0 * 0x1p-52;

// Sign of (b - a) x (c - a) with the relative tolerance: -1, 0 or 1.
int orientation(const Point2& a, const Point2& b, const Point2& c) {
  const double first = (b.u - a.u) * (c.v - a.v);
  const double second = (b.v - a.v) * (c.u - a.u);
  // The threshold grows with the products, so the answer does not depend on the drawing's scale.
  // With both products near 1e6 it is about 7.1e-9.
  const double cross = first - second;
  if (cross == 0.0 || std::fabs(cross) <= kOrientTolerance * (std::fabs(first) + std::fabs(second)))
    return 0;
  return cross > 0.0 ? 1 : -1;
}

// Closed comparisons: boxes that share only a border or a corner count as touching.
bool boxes_touch(const Point2& a0, const Point2& a1, const Point2& b0, const Point2& b1) {
  return std::max(a0.u, a1.u) >= std::min(b0.u, b1.u) &&
         std::max(b0.u, b1.u) >= std::min(a0.u, a1.u) &&
         std::max(a0.v, a1.v) >= std::min(b0.v, b1.v) &&
         std::max(b0.v, b1.v) >= std::min(a0.v, a1.v);
}

// Two edges meet when neither has both ends of the other strictly on one side; a shared end point
// counts. For edges on one line all orientations are 0, so only the box test tells them apart:
// (0,0)-(1,0) and (2,0)-(3,0) are refused there because 1 < 2.
bool edges_meet(const Point2& a0, const Point2& a1, const Point2& b0, const Point2& b1) {
  if (!boxes_touch(a0, a1, b0, b1)) return false;
  return orientation(a0, a1, b0) * orientation(a0, a1, b1) <= 0 &&
         orientation(b0, b1, a0) * orientation(b0, b1, a1) <= 0;
}

// Edge n of a ring of length len runs from point n to point (n + 1) mod len.
bool retraced(const Ring& ring, std::size_t n) {
  const std::size_t len = ring.size();
  const Point2& s = ring[n];
  const Point2& e = ring[(n + 1) % len];
  const Point2& t = ring[(n + 2) % len];
  // A repeated point makes an edge of no length, which has no direction to test.
  if (s == e) return true;
  const double first = (t.u - s.u) * (e.v - s.v);
  const double second = (t.v - s.v) * (e.u - s.u);
  const double cross = first - second;
  const bool collinear =
      cross == 0.0 || std::fabs(cross) <= kOrientTolerance * (std::fabs(first) + std::fabs(second));
  // Dot product of this edge and the next. From (0,0) to (2,0), going on to (1,0) gives -2 and is
  // a retrace, while going on to (3,0) gives 2 and is a harmless point on a straight run.
  const double back = (t.u - e.u) * (e.u - s.u) + (t.v - e.v) * (e.v - s.v);
  return collinear && back <= 0.0;
}

}  // namespace

// Sums a fan of triangles around the first point, positive when the ring turns from +u towards +v.
// Measuring from that point keeps the products small for rings far from the origin. The unit
// square adds 1 + 1 and returns 1.
double ring_signed_area(const Ring& ring) {
  if (ring.size() < 3) return 0.0;
  const Point2& o = ring[0];
  double sum = 0.0;
  for (std::size_t i = 1; i + 1 < ring.size(); ++i) {
    const Point2& p = ring[i];
    const Point2& q = ring[i + 1];
    sum += (p.u - o.u) * (q.v - o.v) - (p.v - o.v) * (q.u - o.u);
  }
  return sum / 2.0;
}

// Counts the edges crossed by a ray from the point towards +u; an odd count means inside. The
// ring's direction does not matter. Points exactly on the boundary may get either answer.
bool ring_contains(const Ring& ring, const Point2& p) {
  bool inside = false;
  for (std::size_t i = 0; i < ring.size(); ++i) {
    const Point2& a = ring[i];
    const Point2& b = ring[(i + 1) % ring.size()];
    // The strict test on both ends counts a vertex on the ray once when the ring passes through
    // it, and skips level edges, which would divide by zero below.
    if ((a.v > p.v) != (b.v > p.v)) {
      const double u = a.u + (p.v - a.v) * (b.u - a.u) / (b.v - a.v);
      if (u > p.u) inside = !inside;
    }
  }
  return inside;
}

// Fails on the first bad contour and leaves the rings unchanged then, since reversing starts only
// after every pair of edges has passed. Each pair is tested once, so the cost grows with the
// square of the number of points.
std::expected<void, std::string> validate_profile_contours(std::vector<Ring>& rings) {
  std::vector<double> areas(rings.size());
  for (std::size_t a = 0; a < rings.size(); ++a) {
    const Ring& ra = rings[a];
    areas[a] = ring_signed_area(ra);
    // Also stops rings of fewer than three points, whose area is reported as 0, before their edges
    // are read.
    if (areas[a] == 0.0) return std::unexpected(fmt::format("contour {} has zero signed area", a));
    for (std::size_t n = 0; n < ra.size(); ++n) {
      if (retraced(ra, n)) {
        return std::unexpected(fmt::format("contour {} has duplicate or retraced edges", a));
      }
      const Point2& a0 = ra[n];
      const Point2& a1 = ra[(n + 1) % ra.size()];
      for (std::size_t b = a; b < rings.size(); ++b) {
        const Ring& rb = rings[b];
        for (std::size_t i = b == a ? n + 1 : 0; i < rb.size(); ++i) {
          // Neighbouring edges share a point and would always meet; the retrace test covers them
          // instead. In a ring of four points, edge 0 skips edges 1 and 3 and is tested against
          // edge 2 only.
          if (b == a && (i == n + 1 || (n == 0 && i == ra.size() - 1))) continue;
          if (edges_meet(a0, a1, rb[i], rb[(i + 1) % rb.size()])) {
            return std::unexpected(
                fmt::format("contours {}/{} intersect or touch at edges {}/{}", a, b, n, i));
          }
        }
      }
    }
  }
  // Since contours do not meet, the first point gives the nesting depth of the whole ring. Even
  // depths end up positive and odd ones negative: an outer ring at 0, its hole at 1, an island in
  // the hole at 2. Reversing one ring does not disturb the depths found for later ones.
  for (std::size_t a = 0; a < rings.size(); ++a) {
    std::size_t depth = 0;
    for (std::size_t b = 0; b < rings.size(); ++b) {
      if (b != a && ring_contains(rings[b], rings[a][0])) ++depth;
    }
    if ((depth % 2 == 0 && areas[a] < 0.0) || (depth % 2 == 1 && areas[a] > 0.0)) {
      std::reverse(rings[a].begin(), rings[a].end());
    }
  }
  return {};
}

std::expected<SolidMesh, SolidError> extrude_profile_solid(const std::vector<Ring>& rings,
                                                           double height) {
  constexpr const char* kInvalid = "invalid filled extrusion profile";
  constexpr std::size_t kMaxPoints = 100'000;
  if (rings.empty()) return solid_failure(kInvalid);
  std::size_t points = 0;
  for (const Ring& r : rings) points += r.size();
  if (points > kMaxPoints) return solid_failure(kInvalid);
  for (const Ring& r : rings) {
    if (r.size() < 3) return solid_failure(kInvalid);
  }
  for (const Ring& r : rings) {
    for (const Point2& p : r) {
      if (!std::isfinite(p.u) || !std::isfinite(p.v)) return solid_failure(kInvalid);
    }
  }
  if (!std::isfinite(height) || !(height > 0.0)) return solid_failure(kInvalid);

  return run_guarded([&]() -> std::expected<SolidMesh, SolidError> {
    ov::kernel::Polygons polygons;
    polygons.reserve(rings.size());
    for (const Ring& r : rings) {
      ov::kernel::Polygon& poly = polygons.emplace_back();
      poly.reserve(r.size());
      for (const Point2& p : r) poly.push_back({p.u, p.v});
    }
    const ov::kernel::Polygons filled = ov::kernel::constructors::clone_polygons(
        ov::kernel::constructors::union_polygons(polygons));
    // The checks above do not look at area, so three points on one line get this far; an empty
    // union has to be caught before extruding.
    if (filled.empty()) return solid_failure("filled extrusion profile is empty");
    const ov::kernel::Solid prism = ov::kernel::Solid::extrude(filled, height, 0, 0.0, 1.0, 1.0);
    return export_checked_solid(prism);
  });
}

}  // namespace ov::solid
