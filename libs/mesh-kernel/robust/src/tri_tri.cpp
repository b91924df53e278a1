// Coplanar triangle pairs: the separating-edge test and the exact clipping of the second
// triangle by the first in the projection that drops the first triangle's dominant axis.

#include "mesh-kernel/robust/tri_tri.hpp"

#include <cfloat>
#include <cmath>
#include <optional>

#include "mesh-kernel/internal_error.hpp"
#include "mesh-kernel/robust/internal_error.hpp"

namespace ov::kernel::robust {

TriTriIntersection TriTriIntersection::point(ExactPoint3 p) {
  TriTriIntersection r;
  r.kind = Kind::Point;
  r.points.push_back(std::move(p));
  return r;
}

TriTriIntersection TriTriIntersection::segment(ExactPoint3 start, ExactPoint3 end) {
  TriTriIntersection r;
  r.kind = Kind::Segment;
  r.points.reserve(2);
  r.points.push_back(std::move(start));
  r.points.push_back(std::move(end));
  return r;
}

TriTriIntersection TriTriIntersection::coplanar(std::vector<ExactPoint3> polygon,
                                                bool same_orientation) {
  TriTriIntersection r;
  r.kind = Kind::Coplanar;
  r.points = std::move(polygon);
  r.same_orientation = same_orientation;
  return r;
}

namespace tri_tri {
namespace {

// One vertex of the 2-D clipping: f64 shadows of the exact coordinates for the filter, the
// exact point, and its homogeneous form once an exact test has needed it.
struct ClipVertex {
  double x = 0.0;
  double y = 0.0;
  std::optional<HomogeneousPoint2> homogeneous;
  ExactPoint2 exact;
};

// 2^-49: eight units of 2^-52 on the product of the two coordinate sums.
constexpr double k_clip_bound = 0x1p-49;

const HomogeneousPoint2& homogeneous_of(ClipVertex& v) {
  if (!v.homogeneous) v.homogeneous = rational::point2_to_homogeneous(v.exact);
  return *v.homogeneous;
}

// Orientation of three clip vertices: a floating filter on the shadows, else exact on the
// homogeneous forms (computed once and kept in the vertices). A bound below the smallest
// normal double cannot vouch for products that underflowed, so it defers too.
Sign clip_orientation(ClipVertex& a, ClipVertex& b, ClipVertex& c) {
  const double det = (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
  const double sx = (std::fabs(a.x) + std::fabs(b.x)) + std::fabs(c.x);
  const double sy = (std::fabs(a.y) + std::fabs(b.y)) + std::fabs(c.y);
  const double bound = (k_clip_bound * sx) * sy;
  if (std::fabs(det) <= DBL_MAX && bound <= DBL_MAX && bound >= DBL_MIN) {
    if (det > bound) return Sign::Positive;
    if (det < -bound) return Sign::Negative;
  }
  return predicates::orient2d_homogeneous(homogeneous_of(a), homogeneous_of(b), homogeneous_of(c));
}

ClipVertex vertex_from_exact(ExactPoint2 exact) {
  ClipVertex v;
  v.x = rational::to_f64(exact.x);
  v.y = rational::to_f64(exact.y);
  v.exact = std::move(exact);
  return v;
}

// The projected corner i of t, keeping the corner's own doubles as shadows.
ClipVertex corner_vertex(const Triangle9& t, int i, const ExactPoint3& exact, int axis) {
  static constexpr int k_kept[3][2] = {{1, 2}, {2, 0}, {0, 1}};
  ClipVertex v;
  v.x = t[3 * i + k_kept[axis][0]];
  v.y = t[3 * i + k_kept[axis][1]];
  v.exact = rational::project_point(exact, axis);
  return v;
}

void make_counter_clockwise(std::array<ClipVertex, 3>& t) {
  if (clip_orientation(t[0], t[1], t[2]) == Sign::Negative) std::swap(t[1], t[2]);
}

// Clips the polygon by the closed half-plane left of A→B (points on the line are inside).
std::vector<ClipVertex> clip_by_edge(std::vector<ClipVertex>& poly, ClipVertex& a, ClipVertex& b) {
  const std::size_t m = poly.size();
  std::vector<std::uint8_t> inside(m);
  for (std::size_t i = 0; i < m; ++i) inside[i] = clip_orientation(a, b, poly[i]) != Sign::Negative;
  auto crossing = [&](const ClipVertex& prev, const ClipVertex& cur) {
    std::optional<ExactPoint2> x =
        predicates::segment_intersection_2d(a.exact, b.exact, prev.exact, cur.exact);
    if (!x) internal_error("strictly crossing edge is not parallel to clip line");
    return vertex_from_exact(std::move(*x));
  };
  // Crossings are built first, while every old vertex is intact; then each kept old vertex
  // (appended at most once, as `cur` of its own pair) is moved into place.
  std::vector<ClipVertex> crossings;
  for (std::size_t i = 0; i < m; ++i) {
    const std::size_t j = (i + 1) % m;
    if (inside[i] != inside[j]) crossings.push_back(crossing(poly[i], poly[j]));
  }
  std::vector<ClipVertex> next;
  next.reserve(m + 2);
  std::size_t c = 0;
  for (std::size_t i = 0; i < m; ++i) {
    const std::size_t j = (i + 1) % m;
    if (inside[i] != inside[j]) next.push_back(std::move(crossings[c++]));
    if (inside[j]) next.push_back(std::move(poly[j]));
  }
  return next;
}

// Drops each vertex equal to the last one kept, then trailing vertices equal to the first.
std::vector<ClipVertex> remove_repeats(std::vector<ClipVertex>&& poly) {
  std::vector<ClipVertex> kept;
  kept.reserve(poly.size());
  for (ClipVertex& v : poly)
    if (kept.empty() || !(v.exact == kept.back().exact)) kept.push_back(std::move(v));
  while (kept.size() >= 2 && kept.front().exact == kept.back().exact) kept.pop_back();
  return kept;
}

// The corners of the cleaned polygon: the vertices whose cyclic neighbours (in the cleaned
// list) do not make them collinear. Requires at least three vertices.
std::vector<ClipVertex> corner_vertices(std::vector<ClipVertex>& poly) {
  const std::size_t m = poly.size();
  std::vector<std::uint8_t> keep(m);
  for (std::size_t i = 0; i < m; ++i)
    keep[i] = clip_orientation(poly[(i + m - 1) % m], poly[i], poly[(i + 1) % m]) != Sign::Zero;
  std::vector<ClipVertex> corners;
  corners.reserve(m);
  for (std::size_t i = 0; i < m; ++i)
    if (keep[i]) corners.push_back(std::move(poly[i]));
  return corners;
}

// The two extreme points of a collinear polygon along its first direction (ties keep the
// earlier index); one point when they coincide.
std::vector<ClipVertex> extreme_points(const std::vector<ClipVertex>& poly) {
  const ExactPoint2& v0 = poly[0].exact;
  std::size_t k = 1;
  while (k < poly.size() && poly[k].exact == v0) ++k;
  if (k == poly.size()) internal_error("at least two distinct points");
  const Rational dx = poly[k].exact.x - v0.x;
  const Rational dy = poly[k].exact.y - v0.y;
  std::size_t lo = 0, hi = 0;
  Rational s_lo, s_hi;  // s_0 = 0
  for (std::size_t i = 1; i < poly.size(); ++i) {
    const Rational s = (poly[i].exact.x - v0.x) * dx + (poly[i].exact.y - v0.y) * dy;
    if (s < s_lo) {
      s_lo = s;
      lo = i;
    }
    if (s > s_hi) {
      s_hi = s;
      hi = i;
    }
  }
  if (poly[lo].exact == poly[hi].exact) return {poly[lo]};
  return {poly[lo], poly[hi]};
}

bool has_turn(std::vector<ClipVertex>& poly) {
  const std::size_t m = poly.size();
  for (std::size_t i = 0; i < m; ++i)
    if (clip_orientation(poly[i], poly[(i + 1) % m], poly[(i + 2) % m]) != Sign::Zero) return true;
  return false;
}

}  // namespace

bool coplanar_edge_separates(std::size_t first_edge, std::size_t end_edge, const Triangle2& a,
                             const Triangle2& b) {
  for (std::size_t e = first_edge; e < end_edge; ++e) {
    if (e >= 3) internal_error(message::k_index_out_of_range);
    const Point2d& p = a[e];
    const Point2d& q = a[(e + 1) % 3];
    const Sign s = predicates::orient2d_filtered(p, q, a[(e + 2) % 3]);
    if (s == Sign::Zero) continue;
    bool separates = true;
    for (const Point2d& corner : b) {
      const Sign t = predicates::orient2d_filtered(p, q, corner);
      if (t == Sign::Zero || t == s) {
        separates = false;
        break;
      }
    }
    if (separates) return true;
  }
  return false;
}

TriTriIntersection intersect_coplanar(const Triangle9& first, const Triangle9& second) {
  const std::array<ExactPoint3, 3> p{rational::point3_from_f64(first[0], first[1], first[2]),
                                     rational::point3_from_f64(first[3], first[4], first[5]),
                                     rational::point3_from_f64(first[6], first[7], first[8])};
  const std::array<ExactPoint3, 3> q{rational::point3_from_f64(second[0], second[1], second[2]),
                                     rational::point3_from_f64(second[3], second[4], second[5]),
                                     rational::point3_from_f64(second[6], second[7], second[8])};
  const auto corner = [](const Triangle9& t, int k) -> Point3d {
    return {t[3 * k], t[3 * k + 1], t[3 * k + 2]};
  };
  const ExactPoint3 np =
      predicates::triangle_normal_f64(corner(first, 0), corner(first, 1), corner(first, 2));
  const int axis = predicates::dominant_axis(np);

  std::array<ClipVertex, 3> clip{corner_vertex(first, 0, p[0], axis),
                                 corner_vertex(first, 1, p[1], axis),
                                 corner_vertex(first, 2, p[2], axis)};
  std::array<ClipVertex, 3> subject{corner_vertex(second, 0, q[0], axis),
                                    corner_vertex(second, 1, q[1], axis),
                                    corner_vertex(second, 2, q[2], axis)};
  make_counter_clockwise(clip);
  make_counter_clockwise(subject);

  std::vector<ClipVertex> poly(std::make_move_iterator(subject.begin()),
                               std::make_move_iterator(subject.end()));
  for (int e = 0; e < 3; ++e) {
    if (poly.empty()) return TriTriIntersection::empty();
    poly = clip_by_edge(poly, clip[e], clip[(e + 1) % 3]);
  }
  poly = remove_repeats(std::move(poly));

  std::vector<ClipVertex> result;
  if (poly.size() >= 3) {
    result = has_turn(poly) ? corner_vertices(poly) : extreme_points(poly);
  } else {
    result = std::move(poly);
  }

  std::vector<ExactPoint3> lifted;
  lifted.reserve(result.size());
  for (const ClipVertex& v : result)
    lifted.push_back(predicates::lift_to_plane(v.exact, axis, p[0], np));
  switch (lifted.size()) {
    case 0:
      return TriTriIntersection::empty();
    case 1:
      return TriTriIntersection::point(std::move(lifted[0]));
    case 2:
      return TriTriIntersection::segment(std::move(lifted[0]), std::move(lifted[1]));
    default:
      break;
  }
  const ExactPoint3 nq =
      predicates::triangle_normal_f64(corner(second, 0), corner(second, 1), corner(second, 2));
  const int facing = predicates::dot(np, nq).sign();
  if (facing == 0)
    internal_error(
        "internal error: entered unreachable code: coplanar triangles have parallel normals");
  return TriTriIntersection::coplanar(std::move(lifted), facing > 0);
}

}  // namespace tri_tri
}  // namespace ov::kernel::robust
