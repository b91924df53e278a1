#include "mesh-kernel/robust/graph_geom.hpp"

#include <gtest/gtest.h>

#include <random>

#include "exact_print.hpp"
#include "mesh-kernel/internal_error.hpp"
#include "mesh-kernel/robust/internal_error.hpp"

namespace ov::kernel::robust {
namespace {

Rational frac(long n, long d) { return Rational::from_fraction(n, d); }
Rational r(long n) { return Rational(n); }
ExactPoint2 p2(const Rational& x, const Rational& y) { return {x, y}; }
ExactPoint3 p3(const Rational& x, const Rational& y, const Rational& z) { return {x, y, z}; }

TEST(GraphGeom, Orient2dExact) {
  struct Case {
    ExactPoint2 a, b, c;
    Sign want;
  };
  const Case cases[] = {
      {p2(r(0), r(0)), p2(r(1), r(0)), p2(r(0), frac(1, 7)), Sign::Positive},
      {p2(frac(1, 3), frac(1, 3)), p2(frac(2, 3), frac(2, 3)), p2(r(1), r(1)), Sign::Zero},
      {p2(r(1), r(2)), p2(r(1), r(2)), p2(r(3), r(-5)), Sign::Zero},
      {p2(r(0), r(0)), p2(r(1), frac(1, 3)), p2(r(3), frac(1000001, 1000000)), Sign::Positive},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(graph_geom::orient2d_exact(c.a, c.b, c.c), c.want);
    EXPECT_EQ(static_cast<int>(graph_geom::orient2d_exact(c.b, c.a, c.c)),
              2 - static_cast<int>(c.want));
  }
}

TEST(GraphGeom, IntegerNormal) {
  const ExactPoint3 a = p3(frac(1, 2), r(0), r(0)), b = p3(r(1), frac(1, 3), r(0)),
                    c = p3(r(0), r(1), frac(1, 5));
  const IntTriple n = graph_geom::integer_normal(a, b, c);
  const ExactPoint3 exact = predicates::triangle_normal(a, b, c);
  // A positive multiple of the exact normal.
  const Rational k = Rational(n[0]) / exact.x;
  EXPECT_GT(k.sign(), 0);
  EXPECT_EQ(Rational(n[1]), exact.y * k);
  EXPECT_EQ(Rational(n[2]), exact.z * k);
  const IntTriple swapped = graph_geom::integer_normal(a, c, b);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(swapped[i], -n[i]);
  const IntTriple zero{0, 0, 0};
  EXPECT_EQ(graph_geom::integer_normal(a, b, a), zero);
  EXPECT_EQ(graph_geom::integer_normal(a, b, graph_geom::lerp_point(a, b, frac(7, 3))), zero);
}

TEST(GraphGeom, PointOnSegment) {
  const ExactPoint3 a = p3(r(0), r(0), r(0)), b = p3(r(3), r(6), frac(3, 2));
  struct Case {
    ExactPoint3 p;
    bool want;
  };
  const Case cases[] = {
      {a, true},
      {b, true},
      {graph_geom::lerp_point(a, b, frac(1, 3)), true},
      {graph_geom::lerp_point(a, b, frac(-1, 1000)), false},              // before a
      {graph_geom::lerp_point(a, b, frac(1001, 1000)), false},            // beyond b
      {p3(r(1), frac(2000000000001, 1000000000000), frac(1, 2)), false},  // off the line, barely
  };
  for (const Case& c : cases) EXPECT_EQ(graph_geom::point_on_segment(c.p, a, b), c.want);
  // A zero-length segment holds only its own point (with an equal value in another form).
  const ExactPoint3 half = p3(frac(1, 2), frac(2, 4), r(0));
  EXPECT_TRUE(graph_geom::point_on_segment(p3(frac(3, 6), frac(1, 2), r(0)), half, half));
  EXPECT_FALSE(graph_geom::point_on_segment(a, half, half));
  EXPECT_FALSE(graph_geom::point_on_segment(b, a, a));
}

// Ends given as doubles answer as their exact points do: points on segments at t in and just
// outside [0, 1], a hair off the line, at the ends, on axis-parallel and zero-length segments,
// with coordinates apart by more than 2^64 on one axis.
TEST(GraphGeom, PointOnSegmentWithDoubleEnds) {
  std::mt19937_64 rng(20261219);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  const double scales[] = {1.0, 1e-3, 0x1p-80, 1e5};
  const auto exact = [](const Point3d& v) { return rational::point3_from_f64(v[0], v[1], v[2]); };
  const Rational ts[] = {Rational(),       r(1),       frac(1, 3), frac(-1, 1 << 30),
                         frac(1025, 1024), frac(7, 11)};
  for (int iter = 0; iter < 600; ++iter) {
    Point3d a, b;
    for (int k = 0; k < 3; ++k) {
      a[k] = unit(rng) * scales[rng() % 4];
      b[k] = rng() % 5 == 0 ? a[k] : unit(rng) * scales[rng() % 4];
    }
    if (iter % 50 == 0) b = a;
    const ExactPoint3 ea = exact(a), eb = exact(b);
    for (const Rational& t : ts) {
      ExactPoint3 p = graph_geom::lerp_point(ea, eb, t);
      ASSERT_EQ(graph_geom::point_on_segment_f64(p, a, b), graph_geom::point_on_segment(p, ea, eb))
          << iter;
      p.y = p.y + Rational::from_fraction(1, 1L << 62);  // off the line (or off a = b)
      ASSERT_EQ(graph_geom::point_on_segment_f64(p, a, b), graph_geom::point_on_segment(p, ea, eb))
          << iter;
    }
  }
  EXPECT_THROW(graph_geom::point_on_segment_f64(p3(r(0), r(0), r(0)), {0, 0, 0}, {1, NAN, 0}),
               InternalError);
}

TEST(GraphGeom, LerpPoint) {
  const ExactPoint3 a = p3(frac(1, 3), r(-2), r(5)), b = p3(r(1), frac(7, 2), r(5));
  EXPECT_EQ(graph_geom::lerp_point(a, b, Rational()), a);
  EXPECT_EQ(graph_geom::lerp_point(a, b, r(1)), b);
  EXPECT_EQ(graph_geom::lerp_point(a, b, r(2)), p3(frac(5, 3), r(9), r(5)));
}

// A region from counter-clockwise 2-D vertices in the projection that drops `axis`, with the
// edge lines the intersection graph builds for it.
ClipRegion region_of(const std::vector<ExactPoint2>& ccw, int axis) {
  ClipRegion region;
  region.axis = axis;
  region.projected = ccw;
  region.homogeneous = rational::points2_to_homogeneous(ccw);
  const std::size_t n = ccw.size();
  if (n <= ClipRegion::k_max_edge_lines) {
    for (std::size_t i = 0; i < n; ++i) {
      const HomogeneousPoint2& p = region.homogeneous[i];
      const HomogeneousPoint2& q = region.homogeneous[(i + 1) % n];
      region.edge_lines.push_back(
          {p.Y * q.W - p.W * q.Y, p.W * q.X - p.X * q.W, p.X * q.Y - p.Y * q.X});
    }
  }
  return region;
}

TEST(GraphGeom, ClassifyInClipRegion) {
  // Triangle (0,0), (4,0), (0,4) in the (z, x) plane of axis 1.
  const ClipRegion tri = region_of({p2(r(0), r(0)), p2(r(4), r(0)), p2(r(0), r(4))}, 1);
  auto at = [](const Rational& z, const Rational& x) { return p3(x, r(9), z); };
  struct Case {
    ExactPoint3 p;
    std::uint64_t mask;
  };
  const Case cases[] = {
      {at(r(1), r(1)), 0},       // strictly inside
      {at(r(2), r(0)), 0},       // on edge 0
      {at(r(4), r(0)), 0},       // on a vertex
      {at(r(2), r(-1)), 0b001},  // beyond edge 0 only
      {at(r(3), r(3)), 0b010},   // beyond edge 1 only
      {at(r(-1), r(2)), 0b100},  // beyond edge 2 only
      {at(r(-1), r(-1)), 0b101}, {at(frac(1, 3), frac(-1, 1000000)), 0b001},
  };
  for (const Case& c : cases)
    EXPECT_EQ(graph_geom::classify_in_clip_region(tri, c.p), (EndpointCode{true, c.mask}));
}

TEST(GraphGeom, RegionsBeyondSixtyFourVerticesAreNotClassified) {
  // Convex polygons with vertices (i, i²) on a parabola, counter-clockwise.
  for (const long n : {64L, 65L}) {
    std::vector<ExactPoint2> ccw;
    for (long i = 0; i < n; ++i) ccw.push_back(p2(r(i), r(i * i)));
    const ClipRegion region = region_of(ccw, 2);
    const ExactPoint3 inside = p3(frac(n - 1, 2), frac((n - 1) * (n - 1), 3), r(0));
    const ExactPoint3 below = p3(frac(1, 2), frac(2, 5), r(0));  // right of edge 0 only
    if (n == 64) {
      EXPECT_EQ(graph_geom::classify_in_clip_region(region, inside), (EndpointCode{true, 0}));
      EXPECT_EQ(graph_geom::classify_in_clip_region(region, below), (EndpointCode{true, 1}));
    } else {
      EXPECT_EQ(graph_geom::classify_in_clip_region(region, inside), (EndpointCode{false, 0}));
    }
  }
}

}  // namespace
}  // namespace ov::kernel::robust
