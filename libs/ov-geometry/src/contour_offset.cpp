/*
 * Shifts a polyline sideways by a distance, at right angles to its direction of travel and to an
 * axis taken from the basis. Runs of near-equal points first collapse to one control with a count.
 * Each control then takes its side direction from the sum of its two unit edges and a stretch
 * factor from the turn between them. It is written out once per point of its run, so the result
 * has as many points as the input.
 */
#include "ov-geometry/contour_offset.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace ov::geometry::contour_offset {
namespace {

constexpr std::size_t kMaxPoints = 1'000'000;
constexpr double kNear = static_cast<double>(0.0001f);
constexpr float kTiny = 0.0001f;
constexpr float kParallel = 0.001f;
// Lower bound on the cosine of a turn, which keeps the divisors of the stretch factors away from
// zero: the corner factor stops at sqrt(2 / 0.134), about 3.86, and the smooth one at 3 / 1.134,
// about 2.65.
constexpr double kSharpestTurn = static_cast<double>(-0.866f);

bool finite(Point3f p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

bool near(Point3f a, Point3f b) {
  return std::fabs(static_cast<double>(a.x) - static_cast<double>(b.x)) < kNear &&
         std::fabs(static_cast<double>(a.y) - static_cast<double>(b.y)) < kNear &&
         std::fabs(static_cast<double>(a.z) - static_cast<double>(b.z)) < kNear;
}

bool all_below(Point3f v, float limit) {
  return std::fabs(v.x) < limit && std::fabs(v.y) < limit && std::fabs(v.z) < limit;
}

Point3f minus(Point3f a, Point3f b) { return Point3f{a.x - b.x, a.y - b.y, a.z - b.z}; }

// Unit length when the squared length (f64) is above 1e-10; shorter vectors stay as they are.
Point3f normalised(Point3f v) {
  const double x = v.x;
  const double y = v.y;
  const double z = v.z;
  const double squared = (x * x + y * y) + z * z;
  if (!(squared > 1e-10)) return v;
  const double length = std::sqrt(squared);
  return Point3f{static_cast<float>(x / length), static_cast<float>(y / length),
                 static_cast<float>(z / length)};
}

Point3f cross(Point3f a, Point3f b) {
  const auto term = [](float p, float q, float r, float s) {
    return static_cast<float>(static_cast<double>(p) * static_cast<double>(q) -
                              static_cast<double>(r) * static_cast<double>(s));
  };
  return Point3f{term(a.y, b.z, a.z, b.y), term(a.z, b.x, a.x, b.z), term(a.x, b.y, a.y, b.x)};
}

double dot(Point3f a, Point3f b) {
  return (static_cast<double>(a.x) * b.x + static_cast<double>(a.y) * b.y) +
         static_cast<double>(a.z) * b.z;
}

}  // namespace

std::expected<std::vector<Point3f>, GeometryError> offset_contour(std::span<const Point3f> points,
                                                                  float distance, Closure closure,
                                                                  const Mat4& basis) {
  const bool closed = closure == Closure::Closed;
  if (points.size() < 2 || points.size() > kMaxPoints)
    return fail("offset contour requires 2..=1,000,000 points");
  if (!std::isfinite(distance) || !std::all_of(points.begin(), points.end(), finite) ||
      !std::all_of(basis.m.begin(), basis.m.end(), [](float v) { return std::isfinite(v); })) {
    return fail("offset contour requires finite coordinates and reference basis");
  }

  // Runs of near points become one control each; a point is compared with its run's first point.
  std::vector<Point3f> controls;
  std::vector<std::uint32_t> multiplicity;
  // With x at 0, 0.00008 and 0.00016, the second point joins the first but the third starts a new
  // control, so slow drift cannot swallow a long stretch.
  for (const Point3f& p : points) {
    if (!controls.empty() && near(p, controls.back())) {
      ++multiplicity.back();
    } else {
      controls.push_back(p);
      multiplicity.push_back(1);
    }
  }
  const std::size_t runs = controls.size();
  // A closed square given as five points, the last repeating the first, has five runs and keeps n
  // = 4. The output points lost with the dropped run are made up at the end by copies of the first
  // one.
  const bool drop_closing_run = closed && near(points.front(), points.back());
  if (drop_closing_run ? runs < 3 : runs < 2) {
    return fail("offset contour collapses to fewer than two distinct controls");
  }
  const std::size_t n = drop_closing_run ? runs - 1 : runs;
  const auto& U = controls;

  // Edge k is the incoming edge of control k, edge k + 1 its outgoing edge.
  std::vector<Point3f> edges(n + 1);
  for (std::size_t i = 1; i < n; ++i) edges[i] = minus(U[i], U[i - 1]);
  if (closed) {
    edges[0] = edges[n] = minus(U[0], U[n - 1]);
  } else {
    edges[0] = edges[1];
    edges[n] = edges[n - 1];
  }
  // When the end controls of a closed contour nearly coincide, the closing edge has no usable
  // direction, so the seam borrows the last and first real edges.
  if (all_below(edges[0], kTiny)) edges[0] = edges[n - 1];
  if (all_below(edges[n], kTiny)) edges[n] = edges[1];
  const bool spline_ends = !closed || !near(U[0], U[n - 1]);

  const Point3f z{basis[8], basis[9], basis[10]};
  const Point3f minus_x{-basis[0], -basis[1], -basis[2]};
  const double d = distance;
  std::vector<Point3f> out;
  out.reserve(points.size());
  for (std::size_t k = 0; k < n; ++k) {
    const Point3f in = normalised(edges[k]);
    const Point3f next = normalised(edges[k + 1]);
    const double c = std::max(dot(in, next), kSharpestTurn);
    // A point given once takes the spline factor, a repeated one the mitre factor, as do both ends
    // when they coincide. Straight travel gives 1 either way; a right angle, c = 0, gives 1.5 and
    // about 1.41.
    const bool smooth = multiplicity[k] == 1 && (spline_ends || (0 < k && k + 1 < n));
    const float factor = static_cast<float>(smooth ? 3.0 / (c + 2.0) : std::sqrt(2.0 / (c + 1.0)));
    const Point3f tangent = normalised(Point3f{in.x + next.x, in.y + next.y, in.z + next.z});
    // Travel along +x with z as the axis gives (0, -1, 0), so a positive distance shifts to the
    // right. Travel along z itself leaves no cross product, hence the second axis.
    Point3f side = normalised(cross(tangent, z));
    if (all_below(side, kParallel)) side = normalised(cross(tangent, minus_x));
    const Point3f p{
        static_cast<float>(static_cast<double>(U[k].x) + d * static_cast<double>(factor * side.x)),
        static_cast<float>(static_cast<double>(U[k].y) + d * static_cast<double>(factor * side.y)),
        static_cast<float>(static_cast<double>(U[k].z) + d * static_cast<double>(factor * side.z))};
    // Finite input can still overflow float in an edge difference or in the shift.
    if (!finite(p)) return fail("contour offset produced non-finite coordinates");
    out.insert(out.end(), multiplicity[k], p);
  }
  while (out.size() < points.size()) out.push_back(out.front());
  return out;
}

}  // namespace ov::geometry::contour_offset
