/*
 * Finds the round outline of a point cloud and gives its diameter with the two axes of the plane
 * it lies in. measure_gem derives the principal axes from the scatter of the points, projects the
 * cloud along each in turn and keeps the first projection that round_outline_diameter accepts;
 * measure_round_outline applies the same rule straight to x and y. A GemGirdle from either can
 * then go through a matrix in placed_size, which rescales the diameter. Every refusal is a plain
 * nullopt, without a reason.
 */
#include "ov-geometry/gem_measurement.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

namespace ov::geometry {
namespace {

constexpr std::size_t kMinPoints = 8;
constexpr std::size_t kMaxPoints = 600'000;
constexpr int kMaxRotations = 64;
constexpr double kMaxRadiusDeviation = 0.015;
// Eight evenly spread vertices leave gaps of about 0.785 and pass; a gap of 2π/7, about 0.898, is
// refused.
constexpr double kMaxAngularGap = 0.8011061266653973;  // 1.02·π/4
constexpr double kTwoPi = 6.283185307179586;

struct Pair {
  double x;
  double y;
};

// A signed integer that orders doubles as the IEEE total order does (-0 before +0).
std::int64_t total_order_key(double d) {
  const auto i = std::bit_cast<std::int64_t>(d);
  // For a negative d the shift yields a mask of all bits but the sign, so larger magnitudes get
  // smaller keys. -0.0 maps to -1 and +0.0 to 0; non-negative values keep their bits.
  return i ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(i >> 63) >> 1);
}

bool total_less(double a, double b) { return total_order_key(a) < total_order_key(b); }

bool finite(const Point3f& p) {
  return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
}

// (b - a) x (p - a)
double cross(const Pair& a, const Pair& b, const Pair& p) {
  return (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x);
}

// Buffers reused by the three planes of one measurement.
struct Scratch {
  std::vector<Pair> points;
  std::vector<Pair> hull;
  std::vector<double> values;
};

// The outline rule on scratch.points (finite, at least 8); returns the diameter.
std::optional<double> round_outline_diameter(Scratch& s) {
  auto& pts = s.points;
  std::sort(pts.begin(), pts.end(), [](const Pair& a, const Pair& b) {
    const auto ax = total_order_key(a.x), bx = total_order_key(b.x);
    return ax != bx ? ax < bx : total_less(a.y, b.y);
  });
  // Duplicates must go before the count, or eight copies of one point would pass as eight points.
  pts.erase(std::unique(pts.begin(), pts.end(),
                        [](const Pair& a, const Pair& b) { return a.x == b.x && a.y == b.y; }),
            pts.end());
  if (pts.size() < kMinPoints) return std::nullopt;

  // Monotone chain: lower chain forward, upper chain backward; collinear points are dropped,
  // the hull runs counter-clockwise and ends with its first point again.
  auto& hull = s.hull;
  hull.clear();
  for (const Pair& p : pts) {
    while (hull.size() >= 2 && cross(hull[hull.size() - 2], hull.back(), p) <= 0) hull.pop_back();
    hull.push_back(p);
  }
  // The upper chain may pop only its own points: below this size the hull holds just the finished
  // lower chain, whose last point is the rightmost one.
  const std::size_t lower = hull.size() + 1;
  // Starts at the second-last point, since the last already ends the lower chain, and finishes by
  // pushing pts[0] again. That closing copy is why n is one less than the hull size.
  for (std::size_t i = pts.size() - 1; i-- > 0;) {
    while (hull.size() >= lower && cross(hull[hull.size() - 2], hull.back(), pts[i]) <= 0) {
      hull.pop_back();
    }
    hull.push_back(pts[i]);
  }
  const std::size_t n = hull.size() - 1;
  if (n < kMinPoints) return std::nullopt;

  double min_x = hull[0].x, max_x = hull[0].x, min_y = hull[0].y, max_y = hull[0].y;
  for (std::size_t i = 1; i < n; ++i) {
    min_x = std::min(min_x, hull[i].x);
    max_x = std::max(max_x, hull[i].x);
    min_y = std::min(min_y, hull[i].y);
    max_y = std::max(max_y, hull[i].y);
  }
  // The middle of the bounding box, unlike the mean of the vertices, is not pulled towards
  // stretches where vertices are dense.
  const double cx = (min_x + max_x) * 0.5;
  const double cy = (min_y + max_y) * 0.5;

  auto& radii = s.values;
  radii.resize(n);
  double sum = 0;
  for (std::size_t i = 0; i < n; ++i) {
    radii[i] = std::hypot(hull[i].x - cx, hull[i].y - cy);
    sum += radii[i];
  }
  const double r = sum / double(n);
  if (r <= 1e-8) return std::nullopt;
  for (double ri : radii) {
    if (std::fabs(ri - r) > kMaxRadiusDeviation * r) return std::nullopt;
  }

  // Shares storage with radii, so the radius test has to be finished before this loop overwrites
  // it.
  auto& angles = s.values;
  for (std::size_t i = 0; i < n; ++i) angles[i] = std::atan2(hull[i].y - cy, hull[i].x - cx);
  std::sort(angles.begin(), angles.end(), total_less);
  for (std::size_t i = 1; i < n; ++i) {
    if (angles[i] - angles[i - 1] > kMaxAngularGap) return std::nullopt;
  }
  // The gap across the ±π seam, which the loop above cannot see: for first and last angles of -3.0
  // and 3.0 it is about 0.283.
  if (angles[0] + kTwoPi - angles[n - 1] > kMaxAngularGap) return std::nullopt;
  return 2.0 * r;
}

struct Eigen {
  double a[3][3];  // diagonal: eigenvalues
  double v[3][3];  // columns: eigenvectors
};

// Cyclic-by-largest Jacobi on the symmetric 3x3 matrix, at most 64 rotations.
void jacobi(Eigen& e) {
  auto& a = e.a;
  auto& v = e.v;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) v[i][j] = i == j ? 1.0 : 0.0;
  }
  for (int rotation = 0; rotation < kMaxRotations; ++rotation) {
    const double a01 = std::fabs(a[0][1]), a02 = std::fabs(a[0][2]), a12 = std::fabs(a[1][2]);
    int p = 1, q = 2;
    if (a01 > a02 && a01 > a12) {
      p = 0, q = 1;
    } else if (a02 > a12) {
      p = 0, q = 2;
    }
    const double apq = a[p][q];
    // The limit is relative to the trace but never below 1e-14, so a zero apq stops here and the
    // division by it below cannot happen.
    if (std::max(std::fabs((a[0][0] + a[1][1]) + a[2][2]), 1.0) * 1e-14 >= std::fabs(apq)) break;
    const double theta = (a[q][q] - a[p][p]) / (2.0 * apq);
    const double sign = theta >= 0 ? 1.0 : -1.0;
    // Takes the smaller of the two possible rotations, at most 45 degrees. With both diagonal
    // entries 2 and apq 1, theta is 0 and t is 1, which gives the eigenvalues 1 and 3.
    const double t = sign / (std::fabs(theta) + std::sqrt(theta * theta + 1.0));
    const double c = 1.0 / std::sqrt(t * t + 1.0);
    const double s = t * c;
    a[p][p] = a[p][p] - t * apq;
    a[q][q] = a[q][q] + t * apq;
    a[p][q] = a[q][p] = 0.0;
    // The index that is neither p nor q; its two entries are saved first because each new value
    // needs both old ones.
    const int r = 3 - p - q;
    const double arp = a[r][p], arq = a[r][q];
    a[r][p] = a[p][r] = c * arp - s * arq;
    a[r][q] = a[q][r] = s * arp + c * arq;
    for (int k = 0; k < 3; ++k) {
      const double vkp = v[k][p], vkq = v[k][q];
      v[k][p] = c * vkp - s * vkq;
      v[k][q] = s * vkp + c * vkq;
    }
  }
}

}  // namespace

std::optional<double> GemGirdle::placed_size(const Mat4& m) const {
  for (float e : m.m) {
    if (!std::isfinite(e)) return std::nullopt;
  }
  if (m[11] != 0.0f) return std::nullopt;
  const auto map = [&m](const std::array<double, 3>& a) {
    std::array<double, 3> r;
    for (int c = 0; c < 3; ++c) {
      // Reads elements 0-2, 4-6 and 8-10 as the images of the three axes. Elements 12-14 are only
      // checked for being finite, so they do not affect the size.
      r[c] = (a[0] * double(m[c]) + a[1] * double(m[4 + c])) + a[2] * double(m[8 + c]);
    }
    return r;
  };
  const auto u = map(axis_u);
  const auto v = map(axis_v);
  const double lu = (u[0] * u[0] + u[1] * u[1]) + u[2] * u[2];
  const double lv = (v[0] * v[0] + v[1] * v[1]) + v[2] * v[2];
  const double g = (lu + lv) * 0.5;
  if (g <= 1e-16) return std::nullopt;
  const double h = 1e-4 * g;
  const double dot = (u[0] * v[0] + u[1] * v[1]) + u[2] * v[2];
  // The placed axes must stay equally long and perpendicular, or the circle would become an
  // ellipse. The limit on squared lengths allows the lengths to differ by about 0.005%. A uniform
  // scale of 2 gives lu = lv = 4, g = 4 and twice the diameter.
  if (std::fabs(lu - lv) > h || std::fabs(dot) > h) return std::nullopt;
  const double size = std::sqrt(g) * diameter;
  if (!(size > 0) || !std::isfinite(size)) return std::nullopt;
  return size;
}

namespace gem_measurement {

// Here z only has to be finite and is then ignored, and there is no upper limit on the number of
// points.
std::optional<GemGirdle> measure_round_outline(std::span<const Point3f> points) {
  if (points.size() < kMinPoints || !std::all_of(points.begin(), points.end(), finite)) {
    return std::nullopt;
  }
  Scratch s;
  s.points.reserve(points.size());
  for (const Point3f& p : points) s.points.push_back({p.x, p.y});
  const auto diameter = round_outline_diameter(s);
  if (!diameter) return std::nullopt;
  return GemGirdle{{1, 0, 0}, {0, 1, 0}, *diameter};
}

std::optional<GemGirdle> measure_gem(std::span<const Point3f> points) {
  const std::size_t n = points.size();
  if (n < kMinPoints || n > kMaxPoints || !std::all_of(points.begin(), points.end(), finite)) {
    return std::nullopt;
  }
  double sx = 0, sy = 0, sz = 0;
  for (const Point3f& p : points) {
    sx += p.x;
    sy += p.y;
    sz += p.z;
  }
  const double cx = sx / double(n), cy = sy / double(n), cz = sz / double(n);

  double xx = 0, xy = 0, xz = 0, yy = 0, yz = 0, zz = 0;
  for (const Point3f& p : points) {
    const double dx = p.x - cx, dy = p.y - cy, dz = p.z - cz;
    xx += dx * dx;
    xy += dx * dy;
    xz += dx * dz;
    yy += dy * dy;
    yz += dy * dz;
    zz += dz * dz;
  }
  Eigen e{{{xx, xy, xz}, {xy, yy, yz}, {xz, yz, zz}}, {}};
  jacobi(e);

  int order[3] = {0, 1, 2};
  // Smallest spread first, so the first try looks along the direction in which the cloud is
  // thinnest; equal eigenvalues keep their index order.
  std::stable_sort(order, order + 3,
                   [&e](int i, int j) { return total_less(e.a[i][i], e.a[j][j]); });

  Scratch s;
  s.points.reserve(n);
  for (int excluded : order) {
    const auto column = [&e](int c) {
      return std::array<double, 3>{e.v[0][c], e.v[1][c], e.v[2][c]};
    };
    // The two remaining columns in cyclic order: excluding 2 leaves 0 and 1. They have unit
    // length, so the diameter stays in the units of the input.
    const auto au = column((excluded + 1) % 3);
    const auto av = column((excluded + 2) % 3);
    s.points.clear();
    bool all_finite = true;
    for (const Point3f& p : points) {
      const double dx = p.x - cx, dy = p.y - cy, dz = p.z - cz;
      const double u = (au[0] * dx + au[1] * dy) + au[2] * dz;
      const double v = (av[0] * dx + av[1] * dy) + av[2] * dz;
      // The outline works on the projection as single-precision points.
      const float fu = float(u), fv = float(v);
      all_finite = all_finite && std::isfinite(fu) && std::isfinite(fv);
      s.points.push_back({fu, fv});
    }
    if (!all_finite) continue;  // the outline refuses a non-finite projection
    if (const auto diameter = round_outline_diameter(s)) return GemGirdle{au, av, *diameter};
  }
  return std::nullopt;
}

}  // namespace gem_measurement
}  // namespace ov::geometry
