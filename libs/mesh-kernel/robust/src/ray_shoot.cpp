// Ray directions, the exact ray crossing test and the winding number of one query point.

#include "mesh-kernel/robust/ray_shoot.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "mesh-kernel/internal_error.hpp"
#include "mesh-kernel/robust/internal_error.hpp"

namespace ov::kernel::robust::ray_shoot {
namespace {

constexpr double k_bound = 3.552713678800501e-15;  // 2^-48
constexpr double k_inf = std::numeric_limits<double>::infinity();

constexpr RayDirection k_table[12] = {{1, 0, 0}, {0, 1, 0},  {0, 0, 1},  {1, 1, 1},
                                      {1, 2, 3}, {3, 1, 7},  {5, 11, 2}, {7, 3, 13},
                                      {2, 9, 5}, {11, 4, 1}, {3, 17, 8}, {13, 6, 5}};
// Further triples after the table: components in [-1000, 1000] from a fixed integer hash, so
// they are oblique to any grid and the same on every run.
constexpr std::size_t k_extra_triples = 64;

std::uint64_t mix(std::uint64_t x) {
  x += 0x9e3779b97f4a7c15ull;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
  return x ^ (x >> 31);
}

// Component index, salt and m enter the hash at bits 0, 2 and 8. The remainder, 0 to 2000, less
// 1000 gives the range, and the salt advances only when all three components come out zero.
RayDirection extra_triple(std::size_t m) {
  RayDirection d{};
  for (std::uint64_t salt = 0;; ++salt) {
    for (int k = 0; k < 3; ++k)
      d[k] = static_cast<std::int64_t>(mix((m << 8) ^ (salt << 2) ^ static_cast<std::uint64_t>(k)) %
                                       2001) -
             1000;
    if (d[0] != 0 || d[1] != 0 || d[2] != 0) return d;
  }
}

Sign sign_of(int s) { return s < 0 ? Sign::Negative : (s > 0 ? Sign::Positive : Sign::Zero); }

// The sign of value when it lies beyond ±bound with both finite; Zero marks "uncertain".
Sign certified(double value, double bound) {
  if (!std::isfinite(value) || !std::isfinite(bound)) return Sign::Zero;
  // A subnormal bound no longer covers the products' absolute rounding error.
  if (bound < std::numeric_limits<double>::min()) return Sign::Zero;
  if (value > bound) return Sign::Positive;
  if (value < -bound) return Sign::Negative;
  return Sign::Zero;
}

using V3 = std::array<double, 3>;
V3 sub(const V3& a, const V3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
V3 cross(const V3& u, const V3& v) {
  return {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
}
double dot(const V3& u, const V3& v) { return u[0] * v[0] + u[1] * v[1] + u[2] * v[2]; }
V3 corner(const Triangle9& t, int k) { return {t[3 * k], t[3 * k + 1], t[3 * k + 2]}; }

// The bound factor: the product over the axes of the summed magnitudes of four points.
double magnitude_product(const V3& a, const V3& b, const V3& c, const V3& d) {
  double p = 1.0;
  for (int k = 0; k < 3; ++k)
    p *= std::fabs(a[k]) + std::fabs(b[k]) + std::fabs(c[k]) + std::fabs(d[k]);
  return p;
}

// One triangle against the ray line O → O + D: its signed crossing count, or none when the
// direction is degenerate for it.
struct Crossing {
  bool degenerate = false;
  int count = 0;
};

// Exact values settle the signs; the doubles feed the filters. origin and side_normal are
// references, so the points they name must outlive the Ray.
struct Ray {
  const ExactPoint3& origin;
  ExactPoint3 second;  // O + D, exact
  const ExactPoint3& side_normal;
  V3 o, p2, dir;  // doubles: origin, its image of O + D, and p2 − o
  RayDirection d;
  double tol;
};

// `exact_of()` gives the triangle's exact corners; it is called only once the floating filters
// leave a sign open.
template <typename ExactOf>
Crossing cross_triangle(const Ray& ray, ExactOf&& exact_of, const Triangle9& t,
                        const TriangleBox& box) {
  // Slab filter around the box grown by tol.
  double lo = -k_inf, hi = k_inf;
  // Narrows [lo, hi] to the parameters at which the line lies between both planes of each axis.
  // From o = (0, 0, 0) along (1, 0, 0), a box from x = 2 to 3 gives about [2, 3]. A zero component
  // cannot be divided by, so on that axis only the origin's position counts.
  for (int k = 0; k < 3; ++k) {
    const double mn = box.min[k] - ray.tol, mx = box.max[k] + ray.tol;
    if (ray.d[k] == 0) {
      if (ray.o[k] < mn || ray.o[k] > mx) return {};
      continue;
    }
    const double dk = static_cast<double>(ray.d[k]);
    const double t1 = (mn - ray.o[k]) / dk, t2 = (mx - ray.o[k]) / dk;
    lo = std::max(lo, std::min(t1, t2));
    hi = std::min(hi, std::max(t1, t2));
  }
  // A box wholly behind the origin has hi below zero, and one beside the line has hi below lo; tol
  // of slack keeps borderline boxes in.
  if (hi < -ray.tol || hi + ray.tol < lo) return {};

  const std::array<V3, 3> c{corner(t, 0), corner(t, 1), corner(t, 2)};
  std::array<Sign, 3> s{};
  std::array<bool, 3> known{};
  bool pos = false, neg = false;
  for (int k = 0; k < 3; ++k) {
    const V3& u = c[k];
    const V3& w = c[(k + 1) % 3];
    // The sign tells on which side of the directed edge u → w the line passes. The line goes
    // through the triangle's interior when all three signs agree, so one certified plus and one
    // certified minus already prove a miss.
    const double value = dot(ray.dir, cross(sub(u, ray.o), sub(w, ray.o)));
    s[k] = certified(value, k_bound * magnitude_product(ray.o, ray.p2, u, w));
    known[k] = s[k] != Sign::Zero;
    pos = pos || s[k] == Sign::Positive;
    neg = neg || s[k] == Sign::Negative;
    if (pos && neg) return {};
  }
  const ExactTriangle* exact = nullptr;
  const auto e = [&]() -> const ExactTriangle& {
    if (exact == nullptr) exact = &exact_of();
    return *exact;
  };
  // The argument order gives the same determinant as the filter above, so exact and filtered signs
  // can be mixed in s. After this loop Zero means a true zero, no longer "uncertain".
  for (int k = 0; k < 3; ++k)
    if (!known[k]) s[k] = orient3d_exact(ray.origin, ray.second, e()[k], e()[(k + 1) % 3]);
  // The line meets the line through an edge or lies in the triangle's plane. If it touches the
  // triangle, a neighbour sharing that edge or corner could make the crossing count twice or not
  // at all, so the direction is given up.
  if (s[0] == Sign::Zero || s[1] == Sign::Zero || s[2] == Sign::Zero) {
    if (line_meets_triangle(ray.origin, ray.second, e()[0], e()[1], e()[2])) return {true, 0};
    return {};
  }
  if (s[0] != s[1] || s[1] != s[2]) return {};
  // The three determinants add up to D · n, n being the triangle's normal, so Positive means that
  // the ray travels the way the normal points and Negative the opposite way.
  const Sign along = s[0];

  const V3 n = cross(sub(c[1], c[0]), sub(c[2], c[0]));
  Sign q =
      certified(dot(sub(ray.o, c[0]), n), k_bound * magnitude_product(c[0], c[1], c[2], ray.o));
  if (q == Sign::Zero) q = orient3d_exact(e()[0], e()[1], e()[2], ray.origin);
  // The line crosses the plane at the origin itself, inside the triangle. The query point is taken
  // just off it toward side_normal: with side < 0 it sits behind the triangle, so a ray along the
  // normal still passes through and counts 1; the mirrored case counts -1.
  if (q == Sign::Zero) {
    const int side =
        predicates::dot(predicates::triangle_normal(e()[0], e()[1], e()[2]), ray.side_normal)
            .sign();
    if (along == Sign::Positive && side < 0) return {false, 1};
    if (along == Sign::Negative && side > 0) return {false, -1};
    return {};
  }
  // Leaving through the front counts 1, entering through it -1; with the other sign pairs the
  // crossing lies behind the origin. For a cube facing outward, a ray from inside sums to 1, and
  // one from outside that passes through it to -1 + 1 = 0.
  if (along == Sign::Positive && q == Sign::Negative) return {false, 1};
  if (along == Sign::Negative && q == Sign::Positive) return {false, -1};
  return {};
}

}  // namespace

std::size_t direction_count() { return k_table_directions + 2 * k_extra_triples; }

RayDirection candidate_direction(std::size_t k) {
  if (k >= direction_count()) internal_error(message::k_index_out_of_range);
  const RayDirection d =
      k < k_table_directions ? k_table[k / 2] : extra_triple((k - k_table_directions) / 2);
  // Neighbouring indices share a triple and differ in sign: k = 6 gives (1, 1, 1) and k = 7 gives
  // (-1, -1, -1).
  if (k % 2 == 0) return d;
  return {-d[0], -d[1], -d[2]};
}

namespace {

// The winding number over `n_exact` exact triangles, the corners of triangle id from exact_at(id).
template <typename ExactAt>
std::int32_t winding_number_of(const ExactPoint3& origin, const ExactPoint3& side_normal,
                               ExactAt&& exact_at, std::size_t n_exact,
                               std::span<const Triangle9> soup, std::span<const TriangleBox> boxes,
                               const WindingIndex* index, std::vector<std::uint64_t>& scratch,
                               WindingStats* stats) {
  if (stats != nullptr) ++stats->queries;
  const V3 o{rational::to_f64(origin.x), rational::to_f64(origin.y), rational::to_f64(origin.z)};
  const double m = std::max({std::fabs(o[0]), std::fabs(o[1]), std::fabs(o[2])});
  const double tol = (m + 1) * 0.000001;
  const std::size_t half = n_exact / 2;
  const std::size_t n_lin = std::min({n_exact, soup.size(), boxes.size()});

  for (std::size_t k = 0; k < direction_count(); ++k) {
    const RayDirection d = candidate_direction(k);
    const ExactPoint3 de{Rational(static_cast<long>(d[0])), Rational(static_cast<long>(d[1])),
                         Rational(static_cast<long>(d[2]))};
    // The ray has to start out on the side of the origin that side_normal points to. For (0, 0, 1)
    // the x and y directions give a zero product and are passed over. A zero side_normal rejects
    // every direction and ends in the error below.
    if (predicates::dot(de, side_normal).sign() <= 0) continue;

    bool list_mode = false;
    if (index != nullptr) {
      scratch.clear();
      // The slab filter grows a box by tol and accepts parameters down to -tol, so along an axis
      // it reaches (|d| + 1) · tol behind the origin. This padding is at least one tol wider,
      // which keeps the index from dropping triangles the filter would pass; d = (1, 2, 3) gives 5
      // · tol.
      const double e =
          (static_cast<double>(std::max({std::abs(d[0]), std::abs(d[1]), std::abs(d[2])})) + 2) *
          tol;
      V3 lo{}, hi{};
      for (int a = 0; a < 3; ++a) {
        lo[a] = d[a] < 0 ? -k_inf : o[a] - e;
        hi[a] = d[a] > 0 ? k_inf : o[a] + e;
      }
      Box query;
      query.min = {lo[0], lo[1], lo[2]};
      query.max = {hi[0], hi[1], hi[2]};
      index->collider.query_box(
          query, [&](std::uint32_t leaf) { scratch.push_back(at(index->order, leaf)); });
      // With more than half of the triangles found, the linear scan is used instead. Repeats have
      // to go, as a triangle visited twice would add its crossing twice; sorting brings them
      // together and restores the linear order.
      if (scratch.size() <= half) {
        list_mode = true;
        std::sort(scratch.begin(), scratch.end());
        scratch.erase(std::unique(scratch.begin(), scratch.end()), scratch.end());
      }
    }
    if (stats != nullptr) {
      ++stats->directions;
      stats->linear_triangles += n_exact;
      if (list_mode) ++stats->indexed_directions;
      stats->candidate_triangles += list_mode ? scratch.size() : n_exact;
    }

    const V3 p2{o[0] + static_cast<double>(d[0]), o[1] + static_cast<double>(d[1]),
                o[2] + static_cast<double>(d[2])};
    const Ray ray{origin,      ExactPoint3{origin.x + de.x, origin.y + de.y, origin.z + de.z},
                  side_normal, o,
                  p2,          sub(p2, o),
                  d,           tol};
    std::int32_t sum = 0;
    bool degenerate = false;
    auto visit = [&](std::uint64_t id) {
      const Crossing c = cross_triangle(
          ray, [&]() -> const ExactTriangle& { return exact_at(id); }, soup[id], boxes[id]);
      // Overwritten, not accumulated: both loops must stop right after a visit that sets it, or
      // the next triangle would clear it.
      degenerate = c.degenerate;
      sum += c.count;
    };
    if (list_mode) {
      for (const std::uint64_t id : scratch) {
        if (id >= n_lin) internal_error(message::k_index_out_of_range);
        visit(id);
        if (degenerate) break;
      }
    } else {
      for (std::size_t id = 0; id < n_lin && !degenerate; ++id) visit(id);
    }
    if (!degenerate) return sum;
  }
  internal_error(
      "internal error: entered unreachable code: all candidate ray directions degenerate — "
      "malformed input");
}

}  // namespace

std::int32_t winding_number(const ExactPoint3& origin, const ExactPoint3& side_normal,
                            std::span<const ExactTriangle> exact, std::span<const Triangle9> soup,
                            std::span<const TriangleBox> boxes, const WindingIndex* index,
                            std::vector<std::uint64_t>& scratch, WindingStats* stats) {
  return winding_number_of(
      origin, side_normal, [&](std::uint64_t id) -> const ExactTriangle& { return exact[id]; },
      exact.size(), soup, boxes, index, scratch, stats);
}

std::int32_t winding_number(const ExactPoint3& origin, const ExactPoint3& side_normal,
                            ExactTriangleCache& exact, std::span<const Triangle9> soup,
                            std::span<const TriangleBox> boxes, const WindingIndex* index,
                            std::vector<std::uint64_t>& scratch, WindingStats* stats) {
  return winding_number_of(
      origin, side_normal, [&](std::uint64_t id) -> const ExactTriangle& { return exact.at(id); },
      exact.size(), soup, boxes, index, scratch, stats);
}

// Tests the whole line through p and q, not a ray, against the triangle with its border: signs (+,
// 0, +) meet it, (+, 0, -) miss it. A line in the triangle's plane gives three zeros and counts as
// meeting it, even when it passes beside it.
bool line_meets_triangle(const ExactPoint3& p, const ExactPoint3& q, const ExactPoint3& a,
                         const ExactPoint3& b, const ExactPoint3& c) {
  const Sign s1 = orient3d_exact(p, q, a, b), s2 = orient3d_exact(p, q, b, c),
             s3 = orient3d_exact(p, q, c, a);
  const bool pos = s1 == Sign::Positive || s2 == Sign::Positive || s3 == Sign::Positive;
  const bool neg = s1 == Sign::Negative || s2 == Sign::Negative || s3 == Sign::Negative;
  return !(pos && neg);
}

ExactPoint3 triangle_centroid(const ExactPoint3& a, const ExactPoint3& b, const ExactPoint3& c) {
  const Rational third = Rational::from_fraction(1, 3);
  return {(a.x + b.x + c.x) * third, (a.y + b.y + c.y) * third, (a.z + b.z + c.z) * third};
}

// Computes q - p times both weights, which avoids division: for X/W of 1/2 and 1/3 it gives 1 · 3
// - 1 · 2 = 1, that is 1/6 times 6.
IntTriple scaled_difference(const HomogeneousPoint3& q, const HomogeneousPoint3& p) {
  return {q.X * p.W - p.X * q.W, q.Y * p.W - p.Y * q.W, q.Z * p.W - p.Z * q.W};
}

// Positive for p at the origin and q, r, s at the unit points of x, y and z, where the determinant
// is 1. Coplanar or repeated points give Zero.
Sign orient3d_exact(const ExactPoint3& p, const ExactPoint3& q, const ExactPoint3& r,
                    const ExactPoint3& s) {
  const HomogeneousPoint3 hp = rational::point3_to_homogeneous(p);
  const IntTriple u = scaled_difference(rational::point3_to_homogeneous(q), hp);
  const IntTriple v = scaled_difference(rational::point3_to_homogeneous(r), hp);
  const IntTriple w = scaled_difference(rational::point3_to_homogeneous(s), hp);
  // u · (v × w) times a positive product of weights.
  const mpz_class det = u[0] * (v[1] * w[2] - v[2] * w[1]) + u[1] * (v[2] * w[0] - v[0] * w[2]) +
                        u[2] * (v[0] * w[1] - v[1] * w[0]);
  return sign_of(sgn(det));
}

}  // namespace ov::kernel::robust::ray_shoot

namespace ov::kernel::robust {

ExactTriangleCache::ExactTriangleCache(std::span<const Triangle9> soup)
    : soup_(soup), slot_(soup.size(), UINT32_MAX) {
  if (soup.size() >= UINT32_MAX) internal_error(message::k_index_out_of_range);
}

// Converts a triangle on its first request and finds it through slot_ afterwards: if triangle 7 is
// asked for first, it becomes made_[0] and slot_[7] becomes 0. A call may change both lists, so
// threads must not share a cache without locking.
const ExactTriangle& ExactTriangleCache::at(std::size_t i) {
  if (i >= soup_.size()) internal_error(message::k_index_out_of_range);
  if (slot_[i] == UINT32_MAX) {
    const Triangle9& t = soup_[i];
    made_.push_back({rational::point3_from_f64(t[0], t[1], t[2]),
                     rational::point3_from_f64(t[3], t[4], t[5]),
                     rational::point3_from_f64(t[6], t[7], t[8])});
    slot_[i] = static_cast<std::uint32_t>(made_.size() - 1);
  }
  return made_[slot_[i]];
}

}  // namespace ov::kernel::robust
