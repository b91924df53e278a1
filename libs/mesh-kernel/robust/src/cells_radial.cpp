// The radial order of the faces around one edge, with the error-bounded double arithmetic of
// its filters.

#include <algorithm>
#include <array>
#include <cmath>
#include <deque>
#include <limits>
#include <optional>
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

bool power_of_two(const mpz_class& v) {
  return mpz_scan1(v.get_mpz_t(), 0) == mpz_sizeinbase(v.get_mpz_t(), 2) - 1;
}

// p over one positive common denominator, kept small where that is cheap: the shared
// denominator when the three are equal (a crossing point, usually), the largest when all are
// powers of two (exact doubles); otherwise their product.
HomogeneousPoint3 homogeneous(const ExactPoint3& p) {
  const mpz_class &dx = p.x.den(), &dy = p.y.den(), &dz = p.z.den();
  if (dx == dy && dy == dz) return {p.x.num(), p.y.num(), p.z.num(), dx};
  if (!power_of_two(dx) || !power_of_two(dy) || !power_of_two(dz))
    return rational::point3_to_homogeneous(p);
  const std::size_t kx = mpz_sizeinbase(dx.get_mpz_t(), 2), ky = mpz_sizeinbase(dy.get_mpz_t(), 2),
                    kz = mpz_sizeinbase(dz.get_mpz_t(), 2), k = std::max({kx, ky, kz});
  HomogeneousPoint3 h;
  mpz_mul_2exp(h.X.get_mpz_t(), p.x.num().get_mpz_t(), k - kx);
  mpz_mul_2exp(h.Y.get_mpz_t(), p.y.num().get_mpz_t(), k - ky);
  mpz_mul_2exp(h.Z.get_mpz_t(), p.z.num().get_mpz_t(), k - kz);
  h.W = k == kx ? dx : (k == ky ? dy : dz);
  return h;
}

IntTriple cross(const IntTriple& u, const IntTriple& v) {
  return {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
}

bool is_zero(const IntTriple& v) { return sgn(v[0]) == 0 && sgn(v[1]) == 0 && sgn(v[2]) == 0; }

// The exact tests about one edge a → b in integers: every point over a positive common
// denominator, differences from a and the normals (b − a) × (u − a) scaled by positive weights,
// so signs and zero tests need no rational arithmetic (no gcd). Made on an edge's first exact
// test and kept for the rest of its faces: each point is converted once.
class ExactEdge {
 public:
  ExactEdge(const ExactPointsView& exact, std::uint32_t a, std::uint32_t b)
      : exact_(exact), a_(homogeneous(exact.at(a).get())) {
    ab_ = ray_shoot::scaled_difference(homogeneous(exact.at(b).get()), a_);
  }
  bool normal_is_zero(std::uint32_t u) { return is_zero(opposite(u).normal); }
  // Sign of (h − a) · ((b − a) × (u − a)).
  Sign orient(std::uint32_t u, std::uint32_t h) {
    const int s = sgn(rational::int_dot3(opposite(h).difference, opposite(u).normal));
    return s < 0 ? Sign::Negative : (s > 0 ? Sign::Positive : Sign::Zero);
  }
  // Sign of the dot of the normals of the faces (a, b, u) and (a, b, h).
  int normals_dot_sign(std::uint32_t u, std::uint32_t h) {
    return sgn(rational::int_dot3(opposite(u).normal, opposite(h).normal));
  }

 private:
  struct Opposite {
    std::uint32_t id = 0;
    IntTriple difference;  // (u − a) times a positive weight
    IntTriple normal;      // (b − a) × (u − a) times a positive weight
  };
  // An edge has few faces: the points are looked up in order.
  const Opposite& opposite(std::uint32_t u) {
    for (const Opposite& o : opposites_)
      if (o.id == u) return o;
    Opposite& o = opposites_.emplace_back();
    o.id = u;
    o.difference = ray_shoot::scaled_difference(homogeneous(exact_.at(u).get()), a_);
    o.normal = cross(ab_, o.difference);
    return o;
  }

  const ExactPointsView& exact_;
  HomogeneousPoint3 a_;
  IntTriple ab_;
  std::deque<Opposite> opposites_;
};

struct Context {
  std::uint32_t a, b;
  const ExactPointsView& exact;
  std::span<const Point3d> doubles;
  std::optional<ExactEdge> exact_edge;

  ExactEdge& edge() {
    if (!exact_edge) exact_edge.emplace(exact, a, b);
    return *exact_edge;
  }
  Sign orient(std::uint32_t x, std::uint32_t y) {
    if (const std::optional<Sign> s = orient3d_by_doubles(a, b, x, y, exact, doubles)) return *s;
    return edge().orient(x, y);
  }
};

// q − p per coordinate, bounded: the first factor of a normal on the edge p → q.
std::array<Bounded, 3> bounded_edge(const Point3d& p, const Point3d& q) {
  return {difference(q[0], p[0]), difference(q[1], p[1]), difference(q[2], p[2])};
}

// (q − p) × (r − p) with its bound, from the bounded q − p.
BoundedVector bounded_normal(const std::array<Bounded, 3>& u, const Point3d& p, const Point3d& r) {
  Bounded v[3];
  for (int k = 0; k < 3; ++k) v[k] = difference(r[k], p[k]);
  BoundedVector n;
  for (int k = 0; k < 3; ++k) {
    const int i = (k + 1) % 3, j = (k + 2) % 3;
    const Bounded c = minus(product(u[i], v[j]), product(u[j], v[i]));
    n.value[k] = c.v;
    n.error[k] = c.e;
  }
  return n;
}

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
Class coplanar_class(Context& c, std::uint32_t u, std::uint32_t h) {
  const BoundedVector nu = float_face_normal(c.a, c.b, u, c.doubles);
  const BoundedVector nh = float_face_normal(c.a, c.b, h, c.doubles);
  const Bounded dot = bounded_dot(nu, nh);
  if (certain(dot)) return dot.v > 0 ? k_same : k_opposite;
  const int s = c.edge().normals_dot_sign(u, h);
  if (s == 0) internal_error(k_zero_dot);
  return s > 0 ? k_same : k_opposite;
}

// From `position` on, the first incidence whose face has a non-zero normal (see the public
// form), with the edge's exact tests shared.
std::optional<std::pair<RadialEntry, std::size_t>> next_nondegenerate_in(
    Context& c, std::span<const EdgeIncidence> group, std::size_t position) {
  for (std::size_t i = position; i < group.size(); ++i) {
    const EdgeIncidence& inc = group[i];
    const bool taken = certainly_nonzero(float_face_normal(c.a, c.b, inc.opposite, c.doubles)) ||
                       !c.edge().normal_is_zero(inc.opposite);
    if (taken) return std::make_pair(RadialEntry{inc.face, inc.opposite, inc.forward}, i + 1);
  }
  return std::nullopt;
}

}  // namespace

BoundedVector float_face_normal(std::uint32_t p, std::uint32_t q, std::uint32_t r,
                                std::span<const Point3d> points) {
  const Point3d& pp = at(points, p);
  return bounded_normal(bounded_edge(pp, at(points, q)), pp, at(points, r));
}

ExactPoint3 exact_face_normal(std::uint32_t p, std::uint32_t q, std::uint32_t r,
                              const ExactPointsView& points) {
  return predicates::triangle_normal(points.at(p).get(), points.at(q).get(), points.at(r).get());
}

std::optional<Sign> orient3d_by_doubles(std::uint32_t p, std::uint32_t q, std::uint32_t r,
                                        std::uint32_t s, const ExactPointsView& exact,
                                        std::span<const Point3d> doubles) {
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
  return std::nullopt;
}

Sign orient3d_ids(std::uint32_t p, std::uint32_t q, std::uint32_t r, std::uint32_t s,
                  const ExactPointsView& exact, std::span<const Point3d> doubles) {
  if (const std::optional<Sign> sign = orient3d_by_doubles(p, q, r, s, exact, doubles))
    return *sign;
  return ray_shoot::orient3d_exact(exact.at(p).get(), exact.at(q).get(), exact.at(r).get(),
                                   exact.at(s).get());
}

std::optional<std::pair<RadialEntry, std::size_t>> next_nondegenerate(
    std::span<const EdgeIncidence> group, std::size_t position, std::uint32_t a, std::uint32_t b,
    const ExactPointsView& exact, std::span<const Point3d> doubles) {
  Context c{a, b, exact, doubles, std::nullopt};
  return next_nondegenerate_in(c, group, position);
}

std::optional<bool> two_faces_coincide(std::uint32_t a, std::uint32_t b, const EdgeIncidence& x,
                                       const EdgeIncidence& y, const ExactPointsView& exact,
                                       std::span<const Point3d> doubles, bool one_plane) {
  const std::array<EdgeIncidence, 2> pair = {x, y};
  const std::span<const EdgeIncidence> group(pair);
  Context c{a, b, exact, doubles, std::nullopt};
  const auto first = next_nondegenerate_in(c, group, 0);
  if (!first || first->second != 1) return std::nullopt;
  const auto second = next_nondegenerate_in(c, group, 1);
  if (!second) return std::nullopt;
  // As radial_order classes y's opposite point against x's: one run when it is the same
  // point or in x's half-plane, two otherwise.
  const std::uint32_t u = x.opposite, h = y.opposite;
  if (h == u) return true;
  if (!one_plane && c.orient(u, h) != Sign::Zero) return false;
  return coplanar_class(c, u, h) == k_same;
}

std::optional<bool> two_faces_coincide_filtered(std::uint32_t a, std::uint32_t b, std::uint32_t u,
                                                std::uint32_t h, std::span<const Point3d> doubles) {
  // The arithmetic of float_face_normal, the edge's difference taken once.
  const Point3d& pa = at(doubles, a);
  const std::array<Bounded, 3> ab = bounded_edge(pa, at(doubles, b));
  const BoundedVector nu = bounded_normal(ab, pa, at(doubles, u));
  if (!certainly_nonzero(nu)) return std::nullopt;
  const BoundedVector nh = bounded_normal(ab, pa, at(doubles, h));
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
  Context c{a, b, exact, doubles, std::nullopt};
  for (std::size_t pos = 0;;) {
    auto next = next_nondegenerate_in(c, group, pos);
    if (!next) break;
    pos = next->second;
    tagged.push_back({next->first, planes.empty() ? k_unknown_plane : planes[pos - 1]});
  }
  if (tagged.empty()) return std::nullopt;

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
