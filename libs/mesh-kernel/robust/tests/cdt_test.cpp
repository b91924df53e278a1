#include "mesh-kernel/robust/cdt.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#include "cdt_fixture.hpp"
#include "mesh-kernel/robust/internal_error.hpp"

namespace ov::kernel::robust {
namespace {

using cdt_fixture::error_of;
using cdt_fixture::pt;

Cdt cdt_with(std::vector<ExactPoint2> points, std::vector<CdtApprox> approx,
             std::vector<bool> exact) {
  return cdt::make(points, std::move(approx), std::move(exact));
}

TEST(CdtPredicates, ExactStageSettlesWhatFiltersCannot) {
  // Collinear points with exact doubles: both filters see 0 and pass; the exact stage says Zero.
  const Cdt line = cdt_fixture::make_cdt({pt(0, 0), pt(4, 1), pt(0, 3), pt(1, 1, 4), pt(3, 3, 4)});
  EXPECT_EQ(cdt::orient2d_filtered(line, 0, 3, 4), Sign::Zero);
  EXPECT_EQ(cdt::orient2d_filtered(line, 0, 1, 2), Sign::Positive);
  EXPECT_EQ(cdt::orient2d_filtered(line, 0, 2, 1), Sign::Negative);

  // Four cocircular points (the unit square): the in-circle test is exactly Zero.
  const Cdt square = cdt_fixture::make_cdt({pt(0, 0), pt(1, 0), pt(1, 1), pt(0, 1), pt(1, 2, 4)});
  EXPECT_EQ(cdt::incircle_filtered(square, {0, 1, 2}, 3), Sign::Zero);
  EXPECT_EQ(cdt::incircle_filtered(square, {0, 1, 2}, 4), Sign::Positive);
  EXPECT_EQ(cdt::incircle_filtered(square, {0, 1, 3}, 2), Sign::Zero);

  // Doubles so large that the products overflow: the filters are skipped, the sign is exact.
  const double big = 1e300;
  const std::vector<ExactPoint2> huge = {
      {Rational::from_f64(0), Rational::from_f64(0)},
      {Rational::from_f64(big), Rational::from_f64(0)},
      {Rational::from_f64(0), Rational::from_f64(big)},
      {Rational::from_f64(big / 2), Rational::from_f64(big / 2)},  // on the hypotenuse
      {Rational::from_f64(big / 4), Rational::from_f64(big / 4)},
  };
  const Cdt h = cdt_fixture::make_cdt(huge);
  EXPECT_EQ(cdt::orient2d_filtered(h, 1, 2, 3), Sign::Zero);
  EXPECT_EQ(cdt::orient2d_filtered(h, 1, 2, 4), Sign::Positive);
  EXPECT_EQ(cdt::incircle_filtered(h, {0, 1, 2}, 4), Sign::Positive);
  EXPECT_EQ(cdt::incircle_filtered(h, {0, 1, 2}, 3), Sign::Positive);
}

TEST(CdtPredicates, InexactApproximationNeverTakesTheTightStage) {
  // Vertex 3 lies exactly on the line 0–1, but its approximation is off by one unit in the last
  // place (as a rounding could leave it) and flagged inexact. The tight stage would read the
  // error as a clear sign; the magnitude stage refuses and the exact answer Zero comes out.
  const Rational third = Rational::from_fraction(1, 3);
  const std::vector<ExactPoint2> pts = {pt(0, 0), pt(1, 1), pt(0, 1), {third, third}};
  const double t = rational::to_f64(third);
  const Cdt c = cdt_with(pts, {{0, 0}, {1, 1}, {0, 1}, {t, std::nextafter(t, 1.0)}},
                         {true, true, true, false});
  EXPECT_EQ(cdt::orient2d_filtered(c, 0, 1, 3), Sign::Zero);
}

TEST(CdtPredicates, FilteredAgreesWithExactOnRandomRationals) {
  std::mt19937_64 rng(7);
  std::uniform_int_distribution<long> coord(-40, 40), den(1, 7);
  for (int trial = 0; trial < 300; ++trial) {
    std::vector<ExactPoint2> pts = {pt(0, 0), pt(1, 0), pt(0, 1)};
    for (int i = 0; i < 4; ++i) {
      const long d = den(rng);
      pts.push_back(
          {Rational::from_fraction(coord(rng), d), Rational::from_fraction(coord(rng), d)});
    }
    if (trial % 3 == 0)
      pts[6] = {pts[3].x + (pts[4].x - pts[3].x) * Rational(2),
                pts[3].y + (pts[4].y - pts[3].y) * Rational(2)};
    const Cdt c = cdt_fixture::make_cdt(pts);
    EXPECT_EQ(cdt::orient2d_filtered(c, 3, 4, 6), cdt_fixture::orient(pts[3], pts[4], pts[6]));
    const Sign o = cdt_fixture::orient(pts[3], pts[4], pts[5]);
    if (o == Sign::Zero) continue;
    const CdtTriple tri = o == Sign::Positive ? CdtTriple{3, 4, 5} : CdtTriple{3, 5, 4};
    EXPECT_EQ(cdt::incircle_filtered(c, tri, 6),
              cdt::incircle_exact(c.homogeneous[tri[0]], c.homogeneous[tri[1]],
                                  c.homogeneous[tri[2]], c.homogeneous[6]));
  }
}

TEST(Cdt, InputChecksAndBaseOrientation) {
  EXPECT_EQ(error_of([] {
              cdt_fixture::triangulate({pt(0, 0), pt(1, 0)}, {});
            }),
            "need the three corner points");
  EXPECT_EQ(error_of([] {
              cdt_fixture::triangulate({pt(0, 0), pt(1, 1), pt(3, 3)}, {});
            }),
            "degenerate base triangle in CDT input");
  EXPECT_EQ(*cdt_fixture::triangulate({pt(0, 0), pt(1, 0), pt(0, 1)}, {}),
            (std::vector<CdtTriple>{{0, 1, 2}}));
  EXPECT_EQ(*cdt_fixture::triangulate({pt(0, 0), pt(0, 1), pt(1, 0)}, {}),
            (std::vector<CdtTriple>{{0, 2, 1}}));
  EXPECT_EQ(error_of([] {
              cdt_fixture::triangulate({pt(0, 0), pt(1, 0), pt(0, 1)}, {{0, 3}});
            }),
            "index 3 out of range for length 3");
}

// Ranks follow the exact (x, y) order, ties by id, also where points lie closer together
// than their approximations can tell (x or y apart by 2^-80 around 1/3) or share a coordinate.
TEST(Cdt, RanksFollowTheExactOrderWhereApproximationsTie) {
  const Rational third = Rational::from_fraction(1, 3), tiny = Rational::from_fraction(1, 1L << 40);
  const Rational tinier = tiny * tiny;  // 2^-80
  std::vector<ExactPoint2> points = {pt(0, 0), pt(4, 0), pt(0, 4)};
  for (int i : {2, 0, 1, 0})
    for (int j : {1, 0, 2})
      points.push_back({third + Rational(i) * tinier, third + Rational(j) * tinier});
  points.push_back(pt(1, 3, 3));
  const Cdt cdt = cdt_fixture::make_cdt(points);
  std::vector<std::uint32_t> order(points.size());
  for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    return points[a].x != points[b].x ? points[a].x < points[b].x : points[a].y < points[b].y;
  });
  for (std::uint32_t pos = 0; pos < order.size(); ++pos) EXPECT_EQ(cdt.rank[order[pos]], pos);
}

TEST(Cdt, PointsOnEdgesAndDuplicates) {
  // A point on the face boundary splits the one triangle inside.
  const auto boundary = *cdt_fixture::triangulate({pt(0, 0), pt(4, 0), pt(0, 4), pt(2, 0)}, {});
  EXPECT_EQ(boundary.size(), 2u);
  // A point on an interior edge splits both triangles beside it.
  const std::vector<ExactPoint2> inner = {pt(0, 0), pt(4, 0), pt(0, 4), pt(1, 1), pt(1, 1, 2)};
  Cdt c = cdt_fixture::make_cdt(inner);
  cdt::insert_point(c, 3);
  const std::size_t before = c.triangles.size();
  const cdt::Location loc = cdt::locate_point(c, 4);
  EXPECT_EQ(std::count(loc.orient.begin(), loc.orient.end(), Sign::Zero), 1);
  cdt::insert_point(c, 4);
  EXPECT_EQ(c.triangles.size() - before, 4u);  // no flip follows: the split is already Delaunay
  std::vector<CdtTriple> live;
  for (const CdtTriangle& t : c.triangles)
    if (t.live) live.push_back(t.verts);
  EXPECT_EQ(live.size(), 5u);
  cdt_fixture::expect_valid(inner, {}, live);  // no degenerate triangle at the split edge

  // A duplicate point is left out of every triangle; a segment ending at it fails.
  const std::vector<ExactPoint2> dup = {pt(0, 0), pt(4, 0), pt(0, 4), pt(1, 1), pt(1, 1)};
  const auto tris = *cdt_fixture::triangulate(dup, {});
  EXPECT_EQ(tris.size(), 3u);
  for (const CdtTriple& t : tris) EXPECT_EQ(std::count(t.begin(), t.end(), 4u), 0);
  EXPECT_EQ(error_of([&] {
              cdt_fixture::triangulate(dup, {{4, 0}});
            }),
            "vertex not in any live triangle");
}

TEST(Cdt, CocircularSquareKeepsDiagonalThroughLowestVertex) {
  // The square's corners in every order of ids: the diagonal through (1,1), the lowest in
  // (x, y) order, is kept.
  std::vector<ExactPoint2> square = {pt(1, 1), pt(3, 1), pt(3, 3), pt(1, 3)};
  std::sort(square.begin(), square.end(), [](const ExactPoint2& a, const ExactPoint2& b) {
    return a.x != b.x ? a.x < b.x : a.y < b.y;
  });
  do {
    std::vector<ExactPoint2> pts = {pt(-10, -10), pt(20, -10), pt(2, 20)};
    pts.insert(pts.end(), square.begin(), square.end());
    const auto tris = *cdt_fixture::triangulate(pts, {});
    cdt_fixture::expect_valid(pts, {}, tris);
    std::uint64_t low = 0, high = 0;
    for (std::uint64_t i = 3; i < 7; ++i) {
      if (pts[i] == pt(1, 1)) low = i;
      if (pts[i] == pt(3, 3)) high = i;
    }
    bool has_diagonal = false;
    for (const CdtTriple& t : tris)
      for (int k = 0; k < 3; ++k)
        if (cdt_fixture::undirected(t[k], t[(k + 1) % 3]) == cdt_fixture::undirected(low, high))
          has_diagonal = true;
    EXPECT_TRUE(has_diagonal);
  } while (std::next_permutation(square.begin(), square.end(),
                                 [](const ExactPoint2& a, const ExactPoint2& b) {
                                   return a.x != b.x ? a.x < b.x : a.y < b.y;
                                 }));
}

TEST(Cdt, RandomInputsGiveValidConstrainedDelaunayTriangulations) {
  std::mt19937_64 rng(12);
  for (int trial = 0; trial < 40; ++trial) {
    const std::size_t count = 3 + trial * 3;
    const std::vector<ExactPoint2> pts =
        cdt_fixture::random_points(rng, count, trial % 2 ? 8 : 1000);
    const std::vector<CdtSegment> segs = cdt_fixture::random_segments(rng, pts, count);
    const auto tris = cdt_fixture::triangulate(pts, segs);
    ASSERT_TRUE(tris.has_value());
    cdt_fixture::expect_valid(pts, segs, *tris);
    // Every distinct point is a vertex of the output.
    for (std::uint64_t v = 0; v < pts.size(); ++v) {
      if (std::find(pts.begin(), pts.begin() + v, pts[v]) != pts.begin() + v) continue;
      EXPECT_TRUE(std::any_of(tris->begin(), tris->end(), [&](const CdtTriple& t) {
        return std::count(t.begin(), t.end(), v) > 0;
      }));
    }
  }
}

TEST(Cdt, CancelIsSeenOnlyAtEvery64thPointAndBeforeSegments) {
  std::mt19937_64 rng(3);
  CancelFlag flag;
  flag.cancel();
  const std::vector<ExactPoint2> few = cdt_fixture::random_points(rng, 64, 1000);
  EXPECT_TRUE(cdt_fixture::triangulate(few, {}, &flag).has_value());
  EXPECT_FALSE(cdt_fixture::triangulate(few, {{0, 1}}, &flag).has_value());
  const std::vector<ExactPoint2> many = cdt_fixture::random_points(rng, 65, 1000);
  EXPECT_FALSE(cdt_fixture::triangulate(many, {}, &flag).has_value());
}

}  // namespace
}  // namespace ov::kernel::robust
