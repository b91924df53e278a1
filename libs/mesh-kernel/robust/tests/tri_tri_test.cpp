/*
 * Checks the exact intersection of two triangles: the overlap of coplanar ones, the order of
 * parameters along a line, and the points where edges meet planes. Expected points are rationals,
 * so results are compared for equality with no tolerance. The coplanar tests go from fixed cases
 * to scaled copies and then to random pairs, where the results are held against separating edges
 * and an exact point-in-triangle test.
 */
#include "mesh-kernel/robust/tri_tri.hpp"

#include <cmath>
#include <random>

#include <gtest/gtest.h>

#include "exact_print.hpp"
#include "mesh-kernel/robust/internal_error.hpp"

namespace ov::kernel::robust {
namespace {

using Kind = TriTriIntersection::Kind;

// Converts the doubles exactly. Coordinates such as 11/6 have no exact double and are built with
// from_fraction instead.
ExactPoint3 pt(double x, double y, double z) { return rational::point3_from_f64(x, y, z); }

// Dropping z keeps the shape usable only if the plane is not upright; the callers pass triangles
// in a plane of constant z.
Triangle2 project_xy(const Triangle9& t) { return {{{t[0], t[1]}, {t[3], t[4]}, {t[6], t[7]}}}; }

// Tries the three edges of each triangle against the other. For coplanar triangles with a gap
// between them, one of these six edge lines separates them, so both directions are needed.
bool separated(const Triangle9& a, const Triangle9& b) {
  return tri_tri::coplanar_edge_separates(0, 3, project_xy(a), project_xy(b)) ||
         tri_tri::coplanar_edge_separates(0, 3, project_xy(b), project_xy(a));
}

struct CoplanarCase {
  const char* name;
  Triangle9 first, second;
  TriTriIntersection want;
};

TEST(TriTriCoplanar, Table) {
  const Triangle9 unit{0, 0, 0, 1, 0, 0, 0, 1, 0};
  const Triangle9 big{0, 0, 0, 4, 0, 0, 0, 4, 0};
  // Expected points are listed in order, since equality covers the order too, and the flag tells
  // whether both triangles turn the same way. A clockwise second triangle still gives a
  // counter-clockwise outline here. In the quadrilateral case the slanted edge runs from (5, 1) to
  // (-1, 2): it meets x = 0 at y = 1 + 5/6 = 11/6, and x + y = 4 after 2/5 of its length, at
  // (13/5, 7/5).
  const CoplanarCase cases[] = {
      {"identical", unit, unit,
       TriTriIntersection::coplanar({pt(0, 0, 0), pt(1, 0, 0), pt(0, 1, 0)}, true)},
      {"identical, reversed second",
       unit,
       {0, 0, 0, 0, 1, 0, 1, 0, 0},
       TriTriIntersection::coplanar({pt(0, 0, 0), pt(1, 0, 0), pt(0, 1, 0)}, false)},
      {"second inside, clockwise",
       big,
       {1, 1, 0, 1, 2, 0, 2, 1, 0},
       TriTriIntersection::coplanar({pt(1, 1, 0), pt(2, 1, 0), pt(1, 2, 0)}, false)},
      {"shared long edge from the other side",
       big,
       {4, 0, 0, 0, 4, 0, 4, 4, 0},
       TriTriIntersection::segment(pt(0, 4, 0), pt(4, 0, 0))},
      {"corner touch", big, {4, 0, 0, 5, 0, 0, 4, 1, 0}, TriTriIntersection::point(pt(4, 0, 0))},
      {"gap", big, {3, 3, 0, 5, 3, 0, 3, 5, 0}, TriTriIntersection::empty()},
      {"part of an edge line, other side",
       big,
       {1, 0, 0, 3, -1, 0, 6, 0, 0},
       TriTriIntersection::segment(pt(4, 0, 0), pt(1, 0, 0))},
      {"corner on an edge line",
       big,
       {2, 2, 0, 5, 5, 0, 2, 5, 0},
       TriTriIntersection::point(pt(2, 2, 0))},
      {"overlap clipped to a quadrilateral",
       big,
       {-1, 1, 0, 5, 1, 0, -1, 2, 0},
       TriTriIntersection::coplanar(
           {{Rational(), Rational::from_fraction(11, 6), Rational()},
            pt(0, 1, 0),
            pt(3, 1, 0),
            {Rational::from_fraction(13, 5), Rational::from_fraction(7, 5), Rational()}},
           true)},
      {"tilted plane, dropped axis x",
       {0, 0, 0, 0, 2, 0, 0, 0, 2},
       {0, 1, 1, 0, 0, 1, 0, 1, 0},
       TriTriIntersection::coplanar({pt(0, 1, 1), pt(0, 0, 1), pt(0, 1, 0)}, true)},
  };
  for (const CoplanarCase& c : cases) {
    const TriTriIntersection got = tri_tri::intersect_coplanar(c.first, c.second);
    // The kind is compared as a number first, so a wrong variant is reported plainly before the
    // full comparison.
    EXPECT_EQ(static_cast<int>(got.kind), static_cast<int>(c.want.kind)) << c.name;
    EXPECT_EQ(got, c.want) << c.name;
  }
}

TEST(TriTriCoplanar, SeparatingEdges) {
  const Triangle9 big{0, 0, 0, 4, 0, 0, 0, 4, 0};
  const Triangle9 touch{4, 0, 0, 5, 0, 0, 4, 1, 0};
  const Triangle9 gap{3, 3, 0, 5, 3, 0, 3, 5, 0};
  EXPECT_FALSE(separated(big, touch));  // the shared corner lies on the edge lines
  // The long edge of big lies on x + y = 4, while the nearest corner of gap has x + y = 6.
  EXPECT_TRUE(tri_tri::coplanar_edge_separates(0, 3, project_xy(big), project_xy(gap)));
  // The first two arguments are a half-open range of edges. Edge 0 alone lies on y = 0 with both
  // triangles above it, so it separates nothing; the empty range 3 to 3 below also gives false,
  // and a range ending past the third edge throws.
  EXPECT_FALSE(tri_tri::coplanar_edge_separates(0, 1, project_xy(big), project_xy(gap)));
  EXPECT_FALSE(tri_tri::coplanar_edge_separates(3, 3, project_xy(big), project_xy(gap)));
  EXPECT_THROW(tri_tri::coplanar_edge_separates(2, 4, project_xy(big), project_xy(touch)),
               InternalError);
}

// Scaling a configuration by a power of two near 1e200 (where the floating products overflow)
// or near 1e-162 (where they underflow) gives the same variant and order, every point scaled by
// the same power.
TEST(TriTriCoplanar, ScaledCoordinatesKeepVariantAndOrder) {
  for (const int exponent : {664, -540}) {
    // A power of two changes only the exponent of these coordinates, so the scaling adds no
    // rounding and the results must match exactly, not nearly.
    const double s = std::ldexp(1.0, exponent);
    const Rational rs = Rational::from_f64(s);
    // One pair each for a quadrilateral, a segment and a single point, then an overlap in a tilted
    // plane.
    const std::pair<Triangle9, Triangle9> pairs[] = {
        {{0, 0, 0, 4, 0, 0, 0, 4, 0}, {-1, 1, 0, 5, 1, 0, -1, 2, 0}},
        {{0, 0, 0, 4, 0, 0, 0, 4, 0}, {4, 0, 0, 0, 4, 0, 4, 4, 0}},
        {{0, 0, 0, 4, 0, 0, 0, 4, 0}, {4, 0, 0, 5, 0, 0, 4, 1, 0}},
        {{0.5, 0, 1.25, 3, 1, 3, 1, 3, 3},
         {1, 1, 2, 2.5, 0.5, 2.5, 2, 2.5, 3.25}},  // on z = (x + y) / 2 + 1
    };
    for (const auto& [a, b] : pairs) {
      Triangle9 sa = a, sb = b;
      for (double& v : sa) v *= s;
      for (double& v : sb) v *= s;
      const TriTriIntersection small = tri_tri::intersect_coplanar(a, b);
      const TriTriIntersection scaled = tri_tri::intersect_coplanar(sa, sb);
      // Without this, a pair with no points would pass the loop below without checking anything.
      ASSERT_NE(small.kind, Kind::Empty);
      ASSERT_EQ(scaled.kind, small.kind);
      ASSERT_EQ(scaled.points.size(), small.points.size());
      EXPECT_EQ(scaled.same_orientation, small.same_orientation);
      for (std::size_t i = 0; i < small.points.size(); ++i) {
        const ExactPoint3& p = small.points[i];
        EXPECT_EQ(scaled.points[i], (ExactPoint3{p.x * rs, p.y * rs, p.z * rs})) << i;
      }
    }
  }
}

// Random coplanar pairs on small grids (many touching and collinear configurations): the
// result is empty whenever a separating edge exists, and every result point lies on both
// closed triangles.
TEST(TriTriCoplanar, ResultLiesOnBothTriangles) {
  std::mt19937 rng(5);
  // Seven values from 0 to 3 in steps of 0.5, few enough that shared corners and collinear edges
  // come up often.
  auto coord = [&] { return static_cast<double>(static_cast<int>(rng() % 7)) * 0.5; };
  // Looks at x and y alone; z is checked separately by the caller. Each edge must see the point on
  // its line or on the side given by the triangle's own turn, so either winding works. A
  // degenerate triangle has no turn to compare with, which is why such pairs are skipped below.
  auto inside_closed = [](const Triangle9& t, const ExactPoint3& p) {
    const HomogeneousPoint2 h = rational::point2_to_homogeneous({p.x, p.y});
    const HomogeneousPoint2 c[3] = {
        rational::point2_to_homogeneous({Rational::from_f64(t[0]), Rational::from_f64(t[1])}),
        rational::point2_to_homogeneous({Rational::from_f64(t[3]), Rational::from_f64(t[4])}),
        rational::point2_to_homogeneous({Rational::from_f64(t[6]), Rational::from_f64(t[7])})};
    const Sign turn = predicates::orient2d_homogeneous(c[0], c[1], c[2]);
    for (int e = 0; e < 3; ++e) {
      const Sign s = predicates::orient2d_homogeneous(c[e], c[(e + 1) % 3], h);
      if (s != Sign::Zero && s != turn) return false;
    }
    return true;
  };
  int nonempty = 0;
  for (int iter = 0; iter < 3000; ++iter) {
    Triangle9 a{}, b{};
    for (int i = 0; i < 3; ++i) {
      a[3 * i] = coord(), a[3 * i + 1] = coord(), a[3 * i + 2] = 1.0;
      b[3 * i] = coord(), b[3 * i + 1] = coord(), b[3 * i + 2] = 1.0;
    }
    const Point2d a0{a[0], a[1]}, a1{a[3], a[4]}, a2{a[6], a[7]};
    const Point2d b0{b[0], b[1]}, b1{b[3], b[4]}, b2{b[6], b[7]};
    if (predicates::orient2d_f64(a0, a1, a2) == Sign::Zero ||
        predicates::orient2d_f64(b0, b1, b2) == Sign::Zero)
      continue;
    const TriTriIntersection r = tri_tri::intersect_coplanar(a, b);
    // Checked in one direction: a separating edge demands an empty result, while an empty result
    // is not required to come with such an edge.
    if (separated(a, b)) {
      ASSERT_EQ(r.kind, Kind::Empty) << iter;
    }
    if (r.kind != Kind::Empty) ++nonempty;
    for (const ExactPoint3& p : r.points) {
      ASSERT_EQ(p.z, Rational(1)) << iter;
      ASSERT_TRUE(inside_closed(a, p)) << iter;
      ASSERT_TRUE(inside_closed(b, p)) << iter;
    }
    if (r.kind == Kind::Segment) {
      ASSERT_NE(r.points[0], r.points[1]) << iter;
    }
    if (r.kind == Kind::Coplanar) {
      ASSERT_GE(r.points.size(), 3u);
      // Swapping the triangles must not change whether they turn the same way.
      EXPECT_EQ(r.same_orientation, tri_tri::intersect_coplanar(b, a).same_orientation);
    }
  }
  // Guards against a run in which nearly all pairs miss each other and the point checks hardly
  // execute.
  EXPECT_GT(nonempty, 500);
}

LineParameter param(long num, long den, TriangleFeature f = {}) { return {num, den, f}; }

TEST(TriTriLine, ParameterOrder) {
  EXPECT_TRUE(tri_tri::cmp_parameter(param(1, 3), param(2, 5)) < 0);
  EXPECT_TRUE(tri_tri::cmp_parameter(param(-1, 2), param(1, 3)) < 0);
  // 2/3 and 4/6 compare equal although their features differ, so the feature takes no part in the
  // order.
  EXPECT_TRUE(tri_tri::cmp_parameter(param(2, 3, {0, 0, 1}), param(4, 6, {1, 1, 2})) == 0);
  EXPECT_TRUE(tri_tri::cmp_parameter(param(2, 3), param(-5, 1)) > 0);

  // Positions 3, 1, 3, 1: min is the second entry, max the first.
  const auto [lo, hi] = tri_tri::parameter_range({param(3, 1, {0, 0, 0}), param(1, 1, {1, 0, 1}),
                                                  param(6, 2, {0, 0, 2}), param(2, 2, {1, 0, 2})});
  // Values tie, so the feature shows which entry was returned: the earliest of equal ones, for the
  // minimum as for the maximum.
  EXPECT_EQ(lo.feature, (TriangleFeature{1, 0, 1}));
  EXPECT_EQ(hi.feature, (TriangleFeature{0, 0, 0}));
  const auto [one_lo, one_hi] = tri_tri::parameter_range({param(5, 7, {1, 1, 2})});
  EXPECT_EQ(one_lo.feature, (TriangleFeature{1, 1, 2}));
  EXPECT_EQ(one_hi.feature, (TriangleFeature{1, 1, 2}));
  EXPECT_THROW(tri_tri::parameter_range({}), InternalError);
}

TEST(TriTriLine, FeaturePoints) {
  const Triangle9 plane{0, 0, 0, 1, 0, 0, 0, 1, 0};
  const Triangle9 plane_reversed{0, 0, 0, 0, 1, 0, 1, 0, 0};
  // Edge 0 runs from (1, 1, 1) to (2, 3, -2) and reaches z = 0 after 1/3 of its length, at (4/3,
  // 5/3, 0). Edge 1 gets there after 2/11, at x = 2 + 14/11 = 36/11 and y = 3 + 12/11 = 45/11.
  const Triangle9 edge{1, 1, 1, 2, 3, -2, 9, 9, 9};
  const ExactPoint3 want{Rational::from_fraction(4, 3), Rational::from_fraction(5, 3), Rational()};
  // In these features the first number is 0 for a corner and 1 for an edge, the second picks the
  // triangle argument, and the third is the index within it. Swapping the arguments and reversing
  // the plane must give the same point.
  EXPECT_EQ(tri_tri::edge_plane_point({1, 1, 0}, plane, edge), want);
  EXPECT_EQ(tri_tri::edge_plane_point({1, 0, 0}, edge, plane_reversed), want);
  // A corner is the exact corner whatever the other triangle is.
  EXPECT_EQ(tri_tri::edge_plane_point({0, 1, 1}, plane, edge), pt(2, 3, -2));
  EXPECT_EQ(tri_tri::edge_plane_point({0, 0, 2}, edge, edge), pt(9, 9, 9));
  // Edge 1 runs from (2, 3, -2) to (9, 9, 9).
  EXPECT_EQ(
      tri_tri::edge_plane_point({1, 0, 1}, edge, plane),
      (ExactPoint3{Rational::from_fraction(36, 11), Rational::from_fraction(45, 11), Rational()}));
  // Edge 0 of this triangle stays at z = 1, parallel to the plane, so no crossing exists. The
  // exception is caught by hand to compare its text, and FAIL covers the case that nothing is
  // thrown.
  try {
    (void)tri_tri::edge_plane_point({1, 0, 0}, Triangle9{0, 0, 1, 1, 0, 1, 0, 1, 1}, plane);
    FAIL();
  } catch (const InternalError& e) {
    EXPECT_STREQ(e.what(), "strictly straddling edge cannot be parallel to the plane");
  }
  // Corner indices end at 2, so 3 must be refused.
  EXPECT_THROW(tri_tri::edge_plane_point({0, 0, 3}, plane, edge), InternalError);
}

}  // namespace
}  // namespace ov::kernel::robust
