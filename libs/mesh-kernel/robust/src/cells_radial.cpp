// The radial order of the faces around one edge, with the error-bounded double arithmetic of
// its filters.

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include "mesh-kernel/internal_error.hpp"
#include "mesh-kernel/robust/cells.hpp"
#include "mesh-kernel/robust/internal_error.hpp"
#include "mesh-kernel/robust/ray_shoot.hpp"

namespace ov::kernel::robust::cells {
namespace {

constexpr double k_eps = 2.220446049250313e-16;     // 2^-52
constexpr double k_orient = 3.552713678800501e-15;  // 16 eps

// A double with a bound on its error.
struct Bounded {
  double v = 0;
  double e = 0;
};

Bounded difference(double q, double p) {
  const double d = q - p;
  return {d, k_eps * std::fabs(d) + k_eps * std::fabs(q) + k_eps * std::fabs(p)};
}
Bounded product(Bounded x, Bounded y) {
  const double v = x.v * y.v;
  return {v, k_eps * std::fabs(v) + std::fabs(x.v) * y.e + x.e * std::fabs(y.v) + x.e * y.e};
}
Bounded sum(Bounded x, Bounded y) {
  const double s = x.v + y.v;
  return {s, k_eps * std::fabs(s) + x.e + y.e};
}
Bounded minus(Bounded x, Bounded y) {
  const double s = x.v - y.v;
  return {s, k_eps * std::fabs(s) + x.e + y.e};
}
bool certain(Bounded x) { return std::fabs(x.v) > x.e; }

enum Class : std::uint8_t { k_same = 0, k_positive = 1, k_opposite = 2, k_negative = 3 };

const char* const k_zero_dot =
    "internal error: entered unreachable code: parallel nonzero radial rays have nonzero dot";

struct Context {
  std::uint32_t a, b;
  const ExactPointsView& exact;
  std::span<const Point3d> doubles;
  Sign orient(std::uint32_t x, std::uint32_t y) const {
    return orient3d_ids(a, b, x, y, exact, doubles);
  }
};

// The dot of two bounded normals, with its bound.
Bounded bounded_dot(const BoundedVector& nu, const BoundedVector& nh) {
  Bounded terms[3];
  for (int k = 0; k < 3; ++k)
    terms[k] = product({nu.value[k], nu.error[k]}, {nh.value[k], nh.error[k]});
  return sum(sum(terms[0], terms[1]), terms[2]);
}

// True when some component of the normal is certainly non-zero: the face is not degenerate.
bool certainly_nonzero(const BoundedVector& n) {
  for (int k = 0; k < 3; ++k)
    if (std::fabs(n.value[k]) > n.error[k]) return true;
  return false;
}

// Coplanar faces on the edge: the reference's half-plane (same normal direction) or the
// opposite one.
Class coplanar_class(const Context& c, std::uint32_t u, std::uint32_t h) {
  const BoundedVector nu = float_face_normal(c.a, c.b, u, c.doubles);
  const BoundedVector nh = float_face_normal(c.a, c.b, h, c.doubles);
  const Bounded dot = bounded_dot(nu, nh);
  if (certain(dot)) return dot.v > 0 ? k_same : k_opposite;
  const int s = predicates::dot(exact_face_normal(c.a, c.b, u, c.exact),
                                exact_face_normal(c.a, c.b, h, c.exact))
                    .sign();
  if (s == 0) internal_error(k_zero_dot);
  return s > 0 ? k_same : k_opposite;
}

}  // namespace

BoundedVector float_face_normal(std::uint32_t p, std::uint32_t q, std::uint32_t r,
                                std::span<const Point3d> points) {
  const Point3d& pp = at(points, p);
  const Point3d& qq = at(points, q);
  const Point3d& rr = at(points, r);
  Bounded u[3], v[3];
  for (int k = 0; k < 3; ++k) {
    u[k] = difference(qq[k], pp[k]);
    v[k] = difference(rr[k], pp[k]);
  }
  BoundedVector n;
  for (int k = 0; k < 3; ++k) {
    const int i = (k + 1) % 3, j = (k + 2) % 3;
    const Bounded c = minus(product(u[i], v[j]), product(u[j], v[i]));
    n.value[k] = c.v;
    n.error[k] = c.e;
  }
  return n;
}

ExactPoint3 exact_face_normal(std::uint32_t p, std::uint32_t q, std::uint32_t r,
                              const ExactPointsView& points) {
  return predicates::triangle_normal(points.at(p).get(), points.at(q).get(), points.at(r).get());
}

Sign orient3d_ids(std::uint32_t p, std::uint32_t q, std::uint32_t r, std::uint32_t s,
                  const ExactPointsView& exact, std::span<const Point3d> doubles) {
  const Point3d& P = at(doubles, p);
  const Point3d& Q = at(doubles, q);
  const Point3d& R = at(doubles, r);
  const Point3d& S = at(doubles, s);
  const double qx = Q[0] - P[0], qy = Q[1] - P[1], qz = Q[2] - P[2];
  const double rx = R[0] - P[0], ry = R[1] - P[1], rz = R[2] - P[2];
  const double dx = S[0] - P[0], dy = S[1] - P[1], dz = S[2] - P[2];
  const double det = dx * (qy * rz - qz * ry) + dy * (qz * rx - qx * rz) + dz * (qx * ry - qy * rx);
  double sum_abs[3];
  for (int k = 0; k < 3; ++k)
    sum_abs[k] = std::fabs(P[k]) + std::fabs(Q[k]) + std::fabs(R[k]) + std::fabs(S[k]);
  const double bound = ((sum_abs[1] * sum_abs[2]) * sum_abs[0]) * k_orient;
  // A subnormal bound no longer covers the products' absolute rounding error: decide exactly.
  if (std::isfinite(det) && std::isfinite(bound) && bound >= std::numeric_limits<double>::min()) {
    if (det > bound) return Sign::Positive;
    if (det < -bound) return Sign::Negative;
  }
  // Points whose doubles are their exact values (input corners, mostly) take the exact
  // double predicate, which gives the same sign without rational arithmetic.
  if (exact.doubles_are_exact(p, P) && exact.doubles_are_exact(q, Q) &&
      exact.doubles_are_exact(r, R) && exact.doubles_are_exact(s, S))
    return predicates::orient3d_f64(P, Q, R, S);
  return ray_shoot::orient3d_exact(exact.at(p).get(), exact.at(q).get(), exact.at(r).get(),
                                   exact.at(s).get());
}

std::optional<std::pair<RadialEntry, std::size_t>> next_nondegenerate(
    std::span<const EdgeIncidence> group, std::size_t position, std::uint32_t a, std::uint32_t b,
    const ExactPointsView& exact, std::span<const Point3d> doubles) {
  for (std::size_t i = position; i < group.size(); ++i) {
    const EdgeIncidence& inc = group[i];
    bool taken = certainly_nonzero(float_face_normal(a, b, inc.opposite, doubles));
    if (!taken) {
      const ExactPoint3 e = exact_face_normal(a, b, inc.opposite, exact);
      taken = !e.x.is_zero() || !e.y.is_zero() || !e.z.is_zero();
    }
    if (taken) return std::make_pair(RadialEntry{inc.face, inc.opposite, inc.forward}, i + 1);
  }
  return std::nullopt;
}

std::optional<bool> two_faces_coincide(std::uint32_t a, std::uint32_t b, const EdgeIncidence& x,
                                       const EdgeIncidence& y, const ExactPointsView& exact,
                                       std::span<const Point3d> doubles) {
  const std::array<EdgeIncidence, 2> pair = {x, y};
  const std::span<const EdgeIncidence> group(pair);
  const auto first = next_nondegenerate(group, 0, a, b, exact, doubles);
  if (!first || first->second != 1) return std::nullopt;
  const auto second = next_nondegenerate(group, 1, a, b, exact, doubles);
  if (!second) return std::nullopt;
  // As radial_order classes y's opposite point against x's: one run when it is the same
  // point or in x's half-plane, two otherwise.
  const std::uint32_t u = x.opposite, h = y.opposite;
  if (h == u) return true;
  const Context c{a, b, exact, doubles};
  if (c.orient(u, h) != Sign::Zero) return false;
  return coplanar_class(c, u, h) == k_same;
}

std::optional<bool> two_faces_coincide_filtered(std::uint32_t a, std::uint32_t b, std::uint32_t u,
                                                std::uint32_t h, std::span<const Point3d> doubles) {
  const BoundedVector nu = float_face_normal(a, b, u, doubles);
  if (!certainly_nonzero(nu)) return std::nullopt;
  const BoundedVector nh = float_face_normal(a, b, h, doubles);
  if (!certainly_nonzero(nh)) return std::nullopt;
  if (h == u) return true;
  // Normals certainly turned apart: whether or not the faces are coplanar, their half-planes
  // differ (coplanar_class would find them opposite from this same dot).
  const Bounded dot = bounded_dot(nu, nh);
  if (certain(dot) && dot.v < 0) return false;
  return std::nullopt;
}

std::optional<RadialOrder> radial_order(std::uint32_t a, std::uint32_t b,
                                        std::span<const EdgeIncidence> group,
                                        const ExactPointsView& exact,
                                        std::span<const Point3d> doubles,
                                        std::span<const std::uint64_t> planes) {
  if (!planes.empty() && planes.size() != group.size())
    internal_error("cell complex: plane keys and edge incidences differ in number");
  // The non-degenerate faces, each with its plane key.
  struct Tagged {
    RadialEntry entry;
    std::uint64_t plane = k_unknown_plane;
  };
  std::vector<Tagged> tagged;
  for (std::size_t pos = 0;;) {
    auto next = next_nondegenerate(group, pos, a, b, exact, doubles);
    if (!next) break;
    pos = next->second;
    tagged.push_back({next->first, planes.empty() ? k_unknown_plane : planes[pos - 1]});
  }
  if (tagged.empty()) return std::nullopt;

  const Context c{a, b, exact, doubles};
  const auto in_one_plane = [](std::uint64_t x, std::uint64_t y) {
    return x == y && x != k_unknown_plane;
  };
  // The orientation of y's opposite point against x's face; zero without arithmetic for two
  // faces in one known plane.
  const auto orient = [&](const Tagged& x, const Tagged& y) {
    if (in_one_plane(x.plane, y.plane)) return Sign::Zero;
    return c.orient(x.entry.opposite, y.entry.opposite);
  };
  const Tagged& reference = tagged.front();
  const std::uint32_t u = reference.entry.opposite;
  // The class of each distinct opposite point, as a sorted flat table; a point opposite a face
  // in the reference's plane is coplanar with it.
  std::vector<std::uint32_t> keys, coplanar;
  keys.reserve(tagged.size());
  for (const Tagged& t : tagged) {
    keys.push_back(t.entry.opposite);
    if (in_one_plane(t.plane, reference.plane)) coplanar.push_back(t.entry.opposite);
  }
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  std::sort(coplanar.begin(), coplanar.end());
  std::vector<Class> classes(keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const std::uint32_t h = keys[i];
    if (h == u) {
      classes[i] = k_same;
      continue;
    }
    const Sign o =
        std::binary_search(coplanar.begin(), coplanar.end(), h) ? Sign::Zero : c.orient(u, h);
    classes[i] = o == Sign::Positive ? k_positive
                                     : (o == Sign::Negative ? k_negative : coplanar_class(c, u, h));
  }
  auto class_of = [&](std::uint32_t h) {
    const auto it = std::lower_bound(keys.begin(), keys.end(), h);
    if (it == keys.end() || *it != h) internal_error("no entry found for key");
    return classes[static_cast<std::size_t>(it - keys.begin())];
  };
  // Same half-plane: faces by index.
  auto less = [&](const Tagged& x, const Tagged& y) {
    const Class cx = class_of(x.entry.opposite), cy = class_of(y.entry.opposite);
    if (cx != cy) return cx < cy;
    if ((cx == k_positive || cx == k_negative) && x.entry.opposite != y.entry.opposite) {
      const Sign o = orient(x, y);
      if (o != Sign::Zero) return o == Sign::Positive;
    }
    return x.entry.face < y.entry.face;
  };
  std::stable_sort(tagged.begin(), tagged.end(), less);

  RadialOrder order;
  const std::size_t n = tagged.size();
  order.entries.reserve(n);
  for (const Tagged& t : tagged) order.entries.push_back(t.entry);
  for (std::size_t start = 0; start < n;) {
    const std::uint32_t hs = tagged[start].entry.opposite;
    const Class cs = class_of(hs);
    std::size_t end = start + 1;
    for (; end < n; ++end) {
      const std::uint32_t he = tagged[end].entry.opposite;
      if (class_of(he) != cs) break;
      if ((cs == k_positive || cs == k_negative) && he != hs &&
          orient(tagged[start], tagged[end]) != Sign::Zero)
        break;
    }
    order.runs.emplace_back(start, end);
    start = end;
  }
  return order;
}

}  // namespace ov::kernel::robust::cells
