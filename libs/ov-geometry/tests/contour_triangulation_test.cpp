/*
 * Runs triangulate_contours on rings with and without holes and checks the triangles, their order,
 * the dropped axis and the error texts. Several tests judge a result by its triangle count, the
 * sign of its projected areas and their sum, so they do not depend on which ears were cut. The
 * order tests rely on cutting from the lowest point along the sweep axis, with ties settled by
 * input order. Random inputs come from fixed seeds, so a failure can be repeated.
 */
#include "ov-geometry/contour_triangulation.hpp"
#include "ov-core/cancel.hpp"

#include "ov-geometry/tri.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace ov::geometry {
namespace {

using Contour = std::vector<Point3f>;
using contour_triangulation::triangulate_contours;

const Contour kSquare{{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}};
// Clockwise seen from +Z, against the square's anticlockwise sense, so it cuts an opening.
// kSameHole has the same corners in the square's own sense and does not.
const Contour kOppositeHole{{4, 4, 0}, {4, 6, 0}, {6, 6, 0}, {6, 4, 0}};
const Contour kSameHole{{4, 4, 0}, {6, 4, 0}, {6, 6, 0}, {4, 6, 0}};

// Signed area of a triangle projected onto the kept axes of `dropped`.
double projected_area(const Triangle3f& t, std::uint64_t dropped) {
  // The kept axes follow the dropped one cyclically: 2 keeps x then y, 1 keeps z then x, 0 keeps y
  // then z. The second of them is the sweep axis. This order makes the area positive for triangles
  // that run anticlockwise about the positive dropped axis.
  const int f = static_cast<int>((dropped + 1) % 3);
  const int s = static_cast<int>((dropped + 2) % 3);
  const auto at = [](Point3f p, int axis) { return static_cast<double>(p[axis]); };
  const double ax = at(t.b, f) - at(t.a, f), ay = at(t.b, s) - at(t.a, s);
  const double bx = at(t.c, f) - at(t.a, f), by = at(t.c, s) - at(t.a, s);
  return 0.5 * (ax * by - bx * ay);
}

// Success becomes the text "ok", so accepted and refused inputs can be compared in one expression.
std::string error_of(const std::vector<Contour>& contours,
                     const core::CancelFlag* cancel = nullptr) {
  const auto r = triangulate_contours(contours, cancel);
  return r ? "ok" : r.error().message;
}

TEST(ContourTriangulation, SquareGivesTwoTrianglesInOrder) {
  const auto r = triangulate_contours(std::vector<Contour>{kSquare});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->dropped_axis, 2u);
  // Each triangle starts with the corner being cut, followed by its next and previous neighbours.
  // (0, 0) goes first, between (10, 0) and (0, 10); then (10, 0) is the lowest point left.
  const std::vector<Triangle3f> expected{{{0, 0, 0}, {10, 0, 0}, {0, 10, 0}},
                                         {{10, 0, 0}, {10, 10, 0}, {0, 10, 0}}};
  EXPECT_EQ(r->triangles, expected);

  // Equal sweep coordinates keep input order: the ring starting at (10, 0) cuts there first.
  const auto rotated =
      triangulate_contours(std::vector<Contour>{{kSquare[1], kSquare[2], kSquare[3], kSquare[0]}});
  ASSERT_TRUE(rotated.has_value());
  EXPECT_EQ(rotated->triangles.front().a, kSquare[1]);

  // An empty list is valid input: it gives no triangles and reports z, index 2, as the dropped
  // axis.
  const auto none = triangulate_contours(std::vector<Contour>{});
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->triangles.empty());
  EXPECT_EQ(none->dropped_axis, 2u);
}

TEST(ContourTriangulation, HolesBySense) {
  const struct {
    Contour hole;
    std::size_t triangles;
    double signed_area;
    double covered_area;
  } cases[] = {
      {kOppositeHole, 8, 96, 96},  // the area between the rings
      {kSameHole, 12, 104, 104},   // the hole is filled and covered twice
  };
  for (const auto& c : cases) {
    const auto r = triangulate_contours(std::vector<Contour>{kSquare, c.hole});
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->triangles.size(), c.triangles);
    // The signed and absolute sums can agree only if no triangle is reversed. The opposite-sense
    // hole leaves 100 - 4 = 96; the same-sense hole is counted a second time, 100 + 4 = 104.
    double signed_area = 0, covered = 0;
    for (const auto& t : r->triangles) {
      signed_area += projected_area(t, r->dropped_axis);
      covered += std::fabs(projected_area(t, r->dropped_axis));
    }
    EXPECT_DOUBLE_EQ(signed_area, c.signed_area);
    EXPECT_DOUBLE_EQ(covered, c.covered_area);
  }

  // n + 2h - 2 triangles for a ring with three opposite-sense holes.
  std::vector<Contour> holed{{{0, 0, 0}, {30, 0, 0}, {30, 10, 0}, {0, 10, 0}}};
  // From its first corner each hole has edges (1, 5) and (5, 1), so its signed area is (1 * 1 - 5
  // * 5) / 2 = -12, which is clockwise. Steps of 10 in x keep the holes apart.
  for (float x : {2.0f, 12.0f, 22.0f}) holed.push_back({{x, 2, 0}, {x + 1, 7, 0}, {x + 5, 3, 0}});
  const auto r = triangulate_contours(holed);
  ASSERT_TRUE(r.has_value());
  // The ring's 4 points and the holes' 9 make 13, and three holes give 13 + 6 - 2 = 17 triangles.
  EXPECT_EQ(r->triangles.size(), 13u + 2 * 3 - 2);
  double area = 0;
  for (const auto& t : r->triangles) {
    EXPECT_GE(projected_area(t, 2), 0.0);
    area += projected_area(t, 2);
  }
  EXPECT_NEAR(area, 300 - 3 * 12, 1e-9);
}

TEST(ContourTriangulation, RandomStarPolygonsWithHolesAreCoveredOnce) {
  // Star-shaped outer rings (anticlockwise, radii 6..10) with small clockwise holes well inside:
  // n + 2h - 2 triangles, none reversed, whose areas add up to the ring's area minus the holes'.
  std::uint32_t state = 7;
  // The unsigned state wraps modulo 2^32, and its top 24 bits times 2^-24 give a value in [0, 1).
  const auto unit = [&] {
    state = state * 1664525u + 1013904223u;
    return static_cast<double>(state >> 8) * 0x1p-24;
  };
  // Positive for anticlockwise rings and negative for clockwise ones, so adding it up over all
  // contours subtracts the holes.
  const auto shoelace = [](const Contour& ring) {
    double area = 0;
    for (std::size_t i = 0; i < ring.size(); ++i) {
      const Point3f p = ring[i], q = ring[(i + 1) % ring.size()];
      area += static_cast<double>(p.x) * q.y - static_cast<double>(q.x) * p.y;
    }
    return 0.5 * area;
  };
  for (int trial = 0; trial < 20; ++trial) {
    const int n = 20 + 37 * trial;
    std::vector<Contour> contours(1);
    for (int i = 0; i < n; ++i) {
      // The jitter stays below 0.8 of a step, so the angle rises by at least 0.2 of a step from
      // point to point and the ring cannot cross itself.
      const double angle = 2 * 3.141592653589793 * (i + 0.8 * unit()) / n;
      const double radius = 6 + 4 * unit();
      contours[0].push_back({static_cast<float>(radius * std::cos(angle)),
                             static_cast<float>(radius * std::sin(angle)), 0});
    }
    const int holes = trial % 4;
    for (int h = 0; h < holes; ++h) {
      // Holes are 0.8 wide and start at x = -3, -1 and 1, so they never touch. Their corners stay
      // within about 3.3 of the origin, well inside the smallest ring radius of 6.
      const float cx = -3.0f + 2.0f * static_cast<float>(h),
                  cy = static_cast<float>(unit() * 2 - 1);
      contours.push_back({{cx, cy, 0},
                          {cx + 0.3f, cy + 0.9f, 0},
                          {cx + 0.8f, cy + 0.2f, 0},
                          {cx + 0.5f, cy - 0.6f, 0}});
    }
    double expected = 0;
    std::size_t points = 0;
    for (const Contour& c : contours) {
      expected += shoelace(c);
      points += c.size();
    }
    const auto r = triangulate_contours(contours);
    ASSERT_TRUE(r.has_value()) << trial;
    // Trial 1, for instance, has 57 ring points and one hole of 4 points: 61 + 2 - 2 = 61
    // triangles.
    EXPECT_EQ(r->triangles.size(), points + 2 * holes - 2) << trial;
    double area = 0;
    for (const auto& t : r->triangles) {
      // The small negative bound leaves room for rounding in very thin triangles.
      EXPECT_GE(projected_area(t, 2), -1e-9) << trial;
      area += projected_area(t, 2);
    }
    EXPECT_NEAR(area, expected, 1e-9 * std::fabs(expected) + 1e-6) << trial;
  }
}

TEST(ContourTriangulation, FlatCornersAndRepeatedPoints) {
  // Points on one line have no normal to choose an axis by, and z is dropped. The flat ring still
  // gives its n - 2 = 1 triangle, with zero area.
  const auto line = triangulate_contours(std::vector<Contour>{{{0, 0, 0}, {1, 1, 0}, {2, 2, 0}}});
  ASSERT_TRUE(line.has_value());
  EXPECT_EQ(line->dropped_axis, 2u);
  ASSERT_EQ(line->triangles.size(), 1u);
  EXPECT_EQ(projected_area(line->triangles[0], 2), 0.0);

  // A repeated point stays a corner of its own, so five points give 5 - 2 = 3 triangles.
  const Contour repeated{{0, 0, 0}, {0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}};
  const auto r = triangulate_contours(std::vector<Contour>{repeated});
  ASSERT_TRUE(r.has_value());
  ASSERT_EQ(r->triangles.size(), 3u);
  EXPECT_EQ(r->triangles[0], (Triangle3f{{0, 0, 0}, {0, 0, 0}, {0, 10, 0}}));  // flat, cut at once
}

// The first two rings have the same kept coordinates, (0, 5), (10, 1), (3, 9), on different axes,
// so both start at the point whose sweep value is 1. The third runs clockwise about z, which shows
// that a lone ring may have either sense.
TEST(ContourTriangulation, ProjectionFollowsTheNormal) {
  const struct {
    Contour ring;
    std::uint64_t dropped;
    Point3f first_corner;  // lowest along the sweep axis
  } cases[] = {
      {{{0, 0, 5}, {0, 10, 1}, {0, 3, 9}}, 0, {0, 10, 1}},  // plane x = 0: sweep along z
      {{{5, 0, 0}, {1, 0, 10}, {9, 0, 3}}, 1, {1, 0, 10}},  // plane y = 0: sweep along x
      {{{5, 0, 0}, {1, 10, 0}, {9, 3, 0}}, 2, {5, 0, 0}},   // plane z = 0: sweep along y
  };
  for (const auto& c : cases) {
    const auto r = triangulate_contours(std::vector<Contour>{c.ring});
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->dropped_axis, c.dropped);
    ASSERT_EQ(r->triangles.size(), 1u);
    EXPECT_EQ(r->triangles[0].a, c.first_corner);
  }
}

TEST(ContourTriangulation, FirstCornerIsTheLowestAlongTheSweepAxisEarliestOnTies) {
  // The sweep comparison has no tolerance: in the last row -1e-30 wins over 1e-30, although the
  // ring also reaches 1e30.
  const struct {
    Contour ring;
    Point3f first_corner;
  } cases[] = {
      {{{1, 0, 0}, {3, 2, 0}, {0, -0.0f, 0}}, {1, 0, 0}},  // -0 and +0 tie: input order decides
      {{{0, -0.0f, 0}, {3, 2, 0}, {1, 0, 0}}, {0, -0.0f, 0}},
      {{{0, -5, 0}, {2, -7, 0}, {1, 3, 0}}, {2, -7, 0}},
      {{{0, 1e-30f, 0}, {2, 1e30f, 0}, {1, -1e-30f, 0}}, {1, -1e-30f, 0}},
  };
  for (const auto& c : cases) {
    const auto r = triangulate_contours(std::vector<Contour>{c.ring});
    ASSERT_TRUE(r.has_value());
    ASSERT_EQ(r->triangles.size(), 1u);
    // Since -0 == +0, comparing y by value could not tell the tied points apart; x and the sign
    // bit of y do.
    EXPECT_EQ(r->triangles[0].a.x, c.first_corner.x);
    EXPECT_EQ(std::signbit(r->triangles[0].a.y), std::signbit(c.first_corner.y));
  }
}

TEST(ContourTriangulation, RefusalsInCheckOrder) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  core::CancelFlag set;
  set.cancel();
  const core::CancelFlag clear;
  // One such ring is within the million-point limit, but two hold 1,000,002 points.
  const Contour big_ring(500'001, Point3f{0, 0, 0});
  // Cancellation is checked before the contours: the two-point ring reports it when the flag is
  // set, and its own size when the flag is clear. The row with 999,999 + 1 points is exactly at
  // the point limit, so the short ring is what gets reported. A span of 6e38 overflows the normal
  // when it is in the first contour; placed after kSquare, it is reported at the ear projection
  // instead.
  const struct {
    std::vector<Contour> contours;
    const core::CancelFlag* cancel;
    std::string message;
  } cases[] = {
      {{kSquare}, &set, "contour triangulation cancelled"},
      {{{{0, 0, 0}, {1, 0, 0}}}, &set, "contour triangulation cancelled"},
      {{{{0, 0, 0}, {1, 0, 0}}}, &clear, "each contour requires at least three finite points"},
      {{kSquare, {{0, 0, 0}, {1, nan, 0}, {2, 2, 0}}},
       nullptr,
       "each contour requires at least three finite points"},
      {{{{0, 0, inf}, {1, 0, 0}, {2, 2, 0}}},
       nullptr,
       "each contour requires at least three finite points"},
      {{big_ring, big_ring}, nullptr, "contour point limit exceeded"},
      {{Contour(999'999, Point3f{}), {{0, 0, 0}}},
       nullptr,
       "each contour requires at least three finite points"},
      {{Contour(999'999, Point3f{}), Contour(3, Point3f{})},
       nullptr,
       "contour point limit exceeded"},
      {{{{-3e38f, 0, 0}, {3e38f, 0, 0}, {0, 1, 0}}}, nullptr, "contour projection normal overflow"},
      {{kSquare, {{-3e38f, -10, 0}, {3e38f, -10, 0}, {0, -5, 0}}},
       nullptr,
       "contour ear projection overflow"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.contours, c.cancel), c.message);
  // Exactly 1,000,000 points are accepted, even when they all coincide.
  EXPECT_EQ(error_of({Contour(500'000, Point3f{1, 2, 3}), Contour(500'000, Point3f{1, 2, 3})}),
            "ok");
}

TEST(ContourTriangulation, PointsBeyondTheAcrossExtentAreNeverInside) {
  // The blocking-point search skips point tests for points outside the triangle's extent on the
  // first kept axis; that is only sound if the test could never say inside for them.
  std::uint32_t state = 99;
  const auto next = [&] {
    state = state * 1664525u + 1013904223u;
    return static_cast<float>(state >> 8) * 0x1p-23f * 4.0f - 2.0f;  // [-2, 2)
  };
  for (int trial = 0; trial < 20000; ++trial) {
    const Point3f a{next(), next(), 0}, b{next(), next(), 0}, c{next(), next(), 0};
    const float low = std::min({a.x, b.x, c.x});
    const float high = std::max({a.x, b.x, c.x});
    const float y = next();
    // nextafter gives the closest floats outside the extent, where rounding could most easily tip
    // the test; the other two values lie further out. The corners stay between -10 and 10, so both
    // steps go outward.
    for (float x :
         {std::nextafter(low, -10.0f), std::nextafter(high, 10.0f), low - 1e-3f, high + 0.5f}) {
      EXPECT_FALSE(tri::point_in_triangle(a, b, c, {x, y, 0}, 1, 0)) << trial;
      // At the height of corner a the y difference to that corner is exactly zero, an edge case
      // that random heights would seldom hit.
      EXPECT_FALSE(tri::point_in_triangle(a, b, c, {x, a.y, 0}, 1, 0)) << trial;
    }
  }
}

TEST(ContourTriangulation, PointSearchBudgetBoundsAComb) {
  // Teeth pointing down with tips rising slowly: every tip's search walks past all later tips.
  Contour comb;
  // 20,000 teeth make 40,003 points, far below the point limit, so that limit cannot be the cause
  // of the refusal. Walking past all later tips would add up to 20,000 * 19,999 / 2, about 200
  // million visits.
  const int teeth = 20'000;
  for (int i = 0; i < teeth; ++i) {
    comb.push_back({2.0f * static_cast<float>(i), 10, 0});
    // The tips stay below height 2 and the roots are at 10, so a sweep from the bottom meets every
    // tip before any root.
    comb.push_back({2.0f * static_cast<float>(i) + 1, static_cast<float>(i) * 1e-4f, 0});
  }
  comb.push_back({2.0f * teeth, 10, 0});
  comb.push_back({2.0f * teeth, 20, 0});
  comb.push_back({0, 20, 0});
  const core::CancelFlag clear;
  EXPECT_EQ(error_of({comb}, &clear), "contour point-search budget exceeded");
}

}  // namespace
}  // namespace ov::geometry
