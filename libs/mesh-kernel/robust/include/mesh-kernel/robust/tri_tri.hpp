#pragma once
// Exact intersection of two triangles: the result record, the coplanar case (a cheap
// separating-edge test in doubles, then exact clipping in the first triangle's plane), and the
// exact pieces of the crossing case (features of each triangle along the line where the two
// planes meet, their exact order, and their exact 3-D points).
//
// Triangles are nine doubles (corners a, b, c; each x, y, z). Callers pass finite coordinates
// and non-degenerate triangles. All functions are pure and may run concurrently.

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "mesh-kernel/robust/exact/predicates.hpp"
#include "mesh-kernel/robust/exact/rational.hpp"

namespace ov::kernel::robust {

// The exact intersection of a triangle pair: nothing, a point, a segment, or a coplanar
// overlap polygon. Also the pair processing's result for crossing pairs.
struct TriTriIntersection {
  enum class Kind : std::uint8_t { Empty = 0, Point = 1, Segment = 2, Coplanar = 3 };

  Kind kind = Kind::Empty;
  // Point: one entry. Segment: start then end (distinct). Coplanar: the corners of the
  // convex overlap polygon, three or more, in order.
  std::vector<ExactPoint3> points;
  // Coplanar only: true when the two triangles' normals point the same way.
  bool same_orientation = false;

  static TriTriIntersection empty() { return {}; }
  static TriTriIntersection point(ExactPoint3 p);
  static TriTriIntersection segment(ExactPoint3 start, ExactPoint3 end);
  static TriTriIntersection coplanar(std::vector<ExactPoint3> polygon, bool same_orientation);

  friend bool operator==(const TriTriIntersection&, const TriTriIntersection&) = default;
};
// The intersection graph's name for the same record.
using PairIntersection = TriTriIntersection;

// A feature of one triangle of a pair that meets the other triangle's plane.
struct TriangleFeature {
  std::uint8_t kind = 0;   // 0 a corner on the plane, 1 an edge crossing it
  std::uint8_t side = 0;   // 0 the pair's first triangle, 1 its second
  std::uint8_t index = 0;  // the corner, or the edge from corner index to (index + 1) mod 3
  friend bool operator==(const TriangleFeature&, const TriangleFeature&) = default;
};
// The intersection graph's name for the same record.
using PointSource = TriangleFeature;

// The position of a feature's point along the line where the two planes meet, as an
// unreduced fraction numerator / denominator (denominator > 0; 1 for a corner). Only the
// position takes part in comparisons; the feature says how to build the point.
struct LineParameter {
  mpz_class numerator;
  mpz_class denominator = 1;
  TriangleFeature feature;
};

// One triangle projected to 2-D: three points of two doubles.
using Triangle2 = std::array<Point2d, 3>;

namespace tri_tri {

// True when one of the edges first_edge .. end_edge−1 of `a` separates `b` from `a`: the edge
// has a's third corner strictly on one side and all three corners of b strictly on the other.
// A Zero orientation rules an edge out, so touching triangles are never separated. Filtered
// 2-D orientation with exact fallback. An edge index of 3 or more: InternalError (index out of
// range).
bool coplanar_edge_separates(std::size_t first_edge, std::size_t end_edge, const Triangle2& a,
                             const Triangle2& b);

// The exact intersection of two coplanar triangles: Empty exactly when the closed triangles do
// not meet; every result point lies exactly on the first triangle's plane and on both closed
// triangles. The region is clipped in the projection dropping the dominant axis k of the first
// triangle's normal; a polygon's corners run counter-clockwise in that projection.
// `same_orientation` tells whether the normals point the same way.
// Internal errors that valid input never raises: "strictly crossing edge is not parallel to
// clip line", "at least two distinct points", "internal error: entered unreachable code:
// coplanar triangles have parallel normals". A degenerate first triangle or non-coplanar
// triangles give an unspecified result (callers never pass them).
TriTriIntersection intersect_coplanar(const Triangle9& first, const Triangle9& second);

// The exact order of x and y by their positions: x.num·y.den against y.num·x.den.
std::strong_ordering cmp_parameter(const LineParameter& x, const LineParameter& y);

// Copies of the smallest and largest entries (by cmp_parameter; among equal positions the
// earliest entry wins). An empty list: InternalError (index out of range).
std::pair<LineParameter, LineParameter> parameter_range(std::vector<LineParameter> list);

// The exact point of a feature: a corner (kind 0) is the exact corner of its own triangle
// (side 0: first, 1: second); an edge (kind 1) is the exact crossing of that edge's line with
// the plane of the other triangle. An index of 3 or more: InternalError (index out of range);
// an edge parallel to the plane: InternalError "strictly straddling edge cannot be parallel to
// the plane".
ExactPoint3 edge_plane_point(const TriangleFeature& feature, const Triangle9& first,
                             const Triangle9& second);

}  // namespace tri_tri
}  // namespace ov::kernel::robust
