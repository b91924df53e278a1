// Fills closed planar contours (an outer ring with holes, or separate rings) with triangles by
// sweep-ordered ear clipping, within fixed work limits.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "ov-core/cancel.hpp"
#include "ov-geometry/geometry_error.hpp"
#include "ov-geometry/point.hpp"

namespace ov::geometry {

// Three corners in order; the order carries the winding.
struct Triangle3f {
  Point3f a;
  Point3f b;
  Point3f c;
  bool operator==(const Triangle3f&) const = default;
};

// The triangles that fill the contours, in the order they were cut, and the coordinate axis the
// projection left out: 0 (x), 1 (y) or 2 (z).
struct ContourTriangulation {
  std::vector<Triangle3f> triangles;
  std::uint64_t dropped_axis = 2;
};

namespace contour_triangulation {

// Triangulates closed contours (each implicitly closed, first point not repeated) seen in the
// coordinate plane that drops the largest component of the normal of the first contour's first
// three points (ties: z before x, x or z before y; a zero normal drops z). The first kept axis
// is (d + 1) mod 3, the second, along which points are swept, (d + 2) mod 3.
//
// Every triangle is (corner, ring successor, ring predecessor) with the input coordinates, and
// keeps the sense of the ring it was cut from. Senses are neither checked nor changed: a hole
// must run opposite to the ring around it, otherwise it is filled and covered twice. Repeated
// points are not merged; flat corners are cut at once as zero-area triangles. A valid outer ring
// with h holes and n points in all gives n + 2h - 2 triangles.
//
// `cancel`, when given, is only read: on entry, once per iteration and every 1,024 point
// searches. Errors (no partial result):
//   "contour triangulation cancelled"                      flag set (checked before the input)
//   "each contour requires at least three finite points"   a contour with < 3 points or a NaN/inf
//   "contour point limit exceeded"                         more than 1,000,000 points in all
//   "contour projection normal overflow"                   the normal is not finite in f32
//   "contour split/join exceeded the bounded work limit"   > 8 x points iterations or > 3,000,000
//   nodes "contour surgery produced a ring with fewer than three nodes" "contour ear projection
//   overflow"                      a corner cross product is not finite "contour point-search
//   budget exceeded"                 > 100,000,000 point tests in the call "contour node limit
//   exceeded"                          a diagonal would pass 3,000,000 nodes "contour triangle
//   limit exceeded"                      a 2,000,001st triangle
// No contours gives no triangles and dropped axis 2.
std::expected<ContourTriangulation, GeometryError> triangulate_contours(
    std::span<const std::vector<Point3f>> contours, const core::CancelFlag* cancel = nullptr);

}  // namespace contour_triangulation
}  // namespace ov::geometry
