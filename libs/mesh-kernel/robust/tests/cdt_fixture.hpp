#pragma once
// Builds triangulation inputs from exact 2-D points and checks a triangulation's output
// against its defining properties with exact arithmetic.

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "mesh-kernel/robust/cdt.hpp"
#include "mesh-kernel/robust/exact/predicates.hpp"
#include "mesh-kernel/robust/internal_error.hpp"

namespace ov::kernel::robust::cdt_fixture {

// The message of the InternalError that f raises.
template <class F>
inline std::string error_of(F&& f) {
  try {
    f();
  } catch (const InternalError& e) {
    return e.what();
  }
  return "no error";
}

inline ExactPoint2 pt(long x, long y, long den = 1) {
  return {Rational::from_fraction(x, den), Rational::from_fraction(y, den)};
}

// Approximations relative to point 0 (each difference rounded once) and their exact flags.
struct Approximations {
  std::vector<CdtApprox> approx;
  std::vector<bool> exact;
};
inline Approximations approximate(const std::vector<ExactPoint2>& points) {
  Approximations out;
  for (const ExactPoint2& p : points) {
    const Rational dx = p.x - points[0].x, dy = p.y - points[0].y;
    const double x = rational::to_f64(dx), y = rational::to_f64(dy);
    out.approx.push_back({x, y});
    out.exact.push_back(Rational::from_f64(x) == dx && Rational::from_f64(y) == dy);
  }
  return out;
}

inline std::optional<std::vector<CdtTriple>> triangulate(const std::vector<ExactPoint2>& points,
                                                         const std::vector<CdtSegment>& segments,
                                                         const CancelFlag* cancel = nullptr) {
  Approximations a = approximate(points);
  return cdt::triangulate_constrained(points, segments, std::move(a.approx), std::move(a.exact),
                                      cancel);
}

inline Cdt make_cdt(const std::vector<ExactPoint2>& points) {
  Approximations a = approximate(points);
  return cdt::make(points, std::move(a.approx), std::move(a.exact));
}

inline Sign orient(const ExactPoint2& a, const ExactPoint2& b, const ExactPoint2& c) {
  return predicates::orient2d_homogeneous(rational::point2_to_homogeneous(a),
                                          rational::point2_to_homogeneous(b),
                                          rational::point2_to_homogeneous(c));
}

// Twice the signed area of a, b, c.
inline Rational area2(const ExactPoint2& a, const ExactPoint2& b, const ExactPoint2& c) {
  return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
}

inline std::pair<std::uint64_t, std::uint64_t> undirected(std::uint64_t a, std::uint64_t b) {
  return a < b ? std::pair{a, b} : std::pair{b, a};
}

// Every triangle counter-clockwise, the areas summing exactly to the base triangle's, every
// edge used at most once per direction (so the triangles tile the base), every segment an
// edge, and every unconstrained interior edge locally Delaunay.
inline void expect_valid(const std::vector<ExactPoint2>& points,
                         const std::vector<CdtSegment>& segments,
                         const std::vector<CdtTriple>& tris) {
  Rational total;
  std::map<std::pair<std::uint64_t, std::uint64_t>, std::uint64_t>
      directed;  // edge → opposite vertex
  for (const CdtTriple& t : tris) {
    ASSERT_EQ(orient(points[t[0]], points[t[1]], points[t[2]]), Sign::Positive);
    total = total + area2(points[t[0]], points[t[1]], points[t[2]]);
    for (int k = 0; k < 3; ++k)
      ASSERT_TRUE(directed.emplace(std::pair{t[k], t[(k + 1) % 3]}, t[(k + 2) % 3]).second)
          << "edge used twice";
  }
  Rational base = area2(points[0], points[1], points[2]);
  if (base.sign() < 0) base = -base;
  EXPECT_EQ(total, base);
  std::set<std::pair<std::uint64_t, std::uint64_t>> constrained;
  for (const CdtSegment& s : segments) {
    constrained.insert(undirected(s[0], s[1]));
    EXPECT_TRUE(directed.contains({s[0], s[1]}) || directed.contains({s[1], s[0]}))
        << "segment " << s[0] << "-" << s[1] << " is not an edge";
  }
  std::vector<HomogeneousPoint2> h = rational::points2_to_homogeneous(points);
  for (const CdtTriple& t : tris)
    for (int k = 0; k < 3; ++k) {
      const auto other = directed.find({t[(k + 1) % 3], t[k]});
      if (other == directed.end() || constrained.contains(undirected(t[k], t[(k + 1) % 3])))
        continue;
      EXPECT_NE(cdt::incircle_exact(h[t[0]], h[t[1]], h[t[2]], h[other->second]), Sign::Positive)
          << "edge " << t[k] << "-" << t[(k + 1) % 3] << " is not Delaunay";
    }
}

// Random points inside or on a base triangle (small-denominator barycentric combinations, so
// collinear and cocircular cases occur), corners first.
inline std::vector<ExactPoint2> random_points(std::mt19937_64& rng, std::size_t count, long grid) {
  std::vector<ExactPoint2> pts = {pt(0, 0), pt(40, 3), pt(7, 33)};
  std::uniform_int_distribution<long> coord(0, grid);
  while (pts.size() < count) {
    const long u = coord(rng), v = coord(rng);
    if (u + v > grid) continue;
    const Rational ru = Rational::from_fraction(u, grid), rv = Rational::from_fraction(v, grid);
    pts.push_back({pts[1].x * ru + pts[2].x * rv, pts[1].y * ru + pts[2].y * rv});
  }
  return pts;
}

// True when segment a–b meets c–d anywhere other than a shared end.
inline bool segments_conflict(const std::vector<ExactPoint2>& p, std::uint64_t a, std::uint64_t b,
                              std::uint64_t c, std::uint64_t d) {
  const Sign o1 = orient(p[a], p[b], p[c]), o2 = orient(p[a], p[b], p[d]);
  const Sign o3 = orient(p[c], p[d], p[a]), o4 = orient(p[c], p[d], p[b]);
  if (o1 != Sign::Zero && o1 == o2) return false;
  if (o3 != Sign::Zero && o3 == o4) return false;
  if (o1 == Sign::Zero && o2 == Sign::Zero) {  // collinear: overlap beyond a shared end?
    auto t = [&](std::uint64_t v) {
      return (p[v].x - p[a].x) * (p[b].x - p[a].x) + (p[v].y - p[a].y) * (p[b].y - p[a].y);
    };
    const Rational len = t(b), tc = t(c), td = t(d);
    const Rational lo = tc < td ? tc : td, hi = tc < td ? td : tc;
    return lo < len && hi.sign() > 0;
  }
  const bool shared = a == c || a == d || b == c || b == d;
  return !shared;
}

// Random constraint segments between distinct points that neither cross each other nor pass
// through another point.
inline std::vector<CdtSegment> random_segments(std::mt19937_64& rng,
                                               const std::vector<ExactPoint2>& p,
                                               std::size_t tries) {
  std::vector<CdtSegment> segs;
  std::uniform_int_distribution<std::uint64_t> pick(0, p.size() - 1);
  for (std::size_t i = 0; i < tries; ++i) {
    const std::uint64_t a = pick(rng), b = pick(rng);
    if (a == b || p[a] == p[b]) continue;
    bool ok = true;
    for (std::uint64_t v = 0; v < p.size() && ok; ++v) {
      if (v == a || v == b) continue;
      if (p[v] == p[a] || p[v] == p[b])
        ok = false;  // duplicates of an end are left out
      else if (orient(p[a], p[b], p[v]) == Sign::Zero && segments_conflict(p, a, b, v, v))
        ok = false;
    }
    for (const CdtSegment& s : segs)
      if (ok && segments_conflict(p, a, b, s[0], s[1])) ok = false;
    if (ok) segs.push_back({a, b});
  }
  return segs;
}

}  // namespace ov::kernel::robust::cdt_fixture
