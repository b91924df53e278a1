/*
 * Answers two planar questions with orientation signs: whether a point lies in a triangle seen
 * along one axis, and whether two closed 2D rings touch. The triangle test moves the point to the
 * origin and projects on the axes s and f; the ring test takes edge pairs until one meets.
 * Coordinates are widened to double before the triangle products are taken.
 */
#include "ov-geometry/tri.hpp"

#include <cmath>
#include <cstddef>

namespace ov::geometry::tri {
namespace {

constexpr float kVertexNear = 0.0001f;

bool near(Point3f a, Point3f b) {
  return std::fabs(a.x - b.x) < kVertexNear && std::fabs(a.y - b.y) < kVertexNear &&
         std::fabs(a.z - b.z) < kVertexNear;
}

Point3f minus(Point3f a, Point3f b) { return Point3f{a.x - b.x, a.y - b.y, a.z - b.z}; }

double area(Point3f a, Point3f b, int s, int f) {
  return static_cast<double>(a[f]) * static_cast<double>(b[s]) -
         static_cast<double>(a[s]) * static_cast<double>(b[f]);
}

double cross(Point2d origin, Point2d to, Point2d w) {
  const double du = to.u - origin.u;
  const double dv = to.v - origin.v;
  return du * (w.v - origin.v) - dv * (w.u - origin.u);
}

bool in_box(Point2d p, Point2d a, Point2d b) {
  return std::fmin(a.u, b.u) <= p.u && p.u <= std::fmax(a.u, b.u) && std::fmin(a.v, b.v) <= p.v &&
         p.v <= std::fmax(a.v, b.v);
}

bool opposite(double x, double y) { return (x > 0 && y < 0) || (x < 0 && y > 0); }

bool edges_meet(Point2d p, Point2d q, Point2d r, Point2d s) {
  const double o1 = cross(p, q, r);
  const double o2 = cross(p, q, s);
  const double o3 = cross(r, s, p);
  const double o4 = cross(r, s, q);
  // Strict sign changes on both lines mean a proper crossing. A zero orientation is left to the
  // box tests below, because a point on the carrying line may still lie beyond the segment.
  if (opposite(o1, o2) && opposite(o3, o4)) return true;
  return (o3 == 0 && in_box(p, r, s)) || (o4 == 0 && in_box(q, r, s)) ||
         (o1 == 0 && in_box(r, p, q)) || (o2 == 0 && in_box(s, p, q));
}

}  // namespace

bool point_in_triangle(Point3f corner, Point3f successor, Point3f predecessor, Point3f p, int s,
                       int f) {
  if (near(p, corner) || near(p, successor) || near(p, predecessor)) return false;
  const Point3f a = minus(corner, p);
  const Point3f b = minus(successor, p);
  const Point3f c = minus(predecessor, p);
  const double areas[3] = {area(a, b, s, f), area(b, c, s, f), area(c, a, s, f)};
  int positive = 0;
  int negative = 0;
  int zero = 0;
  for (double value : areas) {
    positive += value > 0;
    negative += value < 0;
    zero += value == 0;
  }
  // One zero area with two equal signs is a point on an edge, which counts as inside. Two zeros or
  // a NaN area give false.
  return positive == 3 || negative == 3 || (zero == 1 && (positive == 2 || negative == 2));
}

// Touching counts as meeting, but a ring lying wholly inside the other without contact gives
// false.
bool rings_intersect(std::span<const Point2d> a, std::span<const Point2d> b) {
  if (a.empty() || b.empty()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const Point2d p = a[i];
    const Point2d q = a[i + 1 == a.size() ? 0 : i + 1];
    for (std::size_t j = 0; j < b.size(); ++j) {
      if (edges_meet(p, q, b[j], b[j + 1 == b.size() ? 0 : j + 1])) return true;
    }
  }
  return false;
}

}  // namespace ov::geometry::tri
