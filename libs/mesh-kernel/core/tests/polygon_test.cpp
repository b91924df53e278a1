/*
 * Checks polygon triangulation from rings of indexed points, in its triangle form and its halfedge
 * form. Triangles carry only point indices, so the tests map these back to coordinates and judge a
 * result by its triangle count, the sign of each area and the sum of areas. Outer rings run
 * counter-clockwise and holes clockwise. A negative epsilon asks for one derived from the
 * coordinates, and the last argument allows the shortcut for convex rings. The halfedge form is
 * compared with a slow, simple pairing built here from the same triangles.
 */
#include "mesh-kernel/polygon.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "polygon_earclip.hpp"

namespace ov::kernel {
namespace {

using Ring = std::vector<IndexedPoint2>;

// A ring from coordinates, indices numbered from `first`.
Ring ring(std::initializer_list<Vec2> points, std::int32_t first = 0) {
  Ring r;
  // Numbering is consecutive: three points with first 7 get 7, 8 and 9. Rings of one polygon set
  // need separate ranges unless they are meant to share corners.
  for (const Vec2& p : points) r.push_back({p.x, p.y, first++});
  return r;
}

std::map<std::int32_t, Vec2> positions(const IndexedPolygons& polys) {
  std::map<std::int32_t, Vec2> out;
  // If an index occurs twice, the later point wins, so lookups are only meaningful when equal
  // indices have equal positions.
  for (const Ring& r : polys)
    for (const IndexedPoint2& p : r) out[p.index] = p.pos();
  return out;
}

double area(const std::map<std::int32_t, Vec2>& pos, const PolygonTriangle& t) {
  // A triangle naming an index that is not in the input makes at() throw, which fails the test.
  // The area is signed, positive for counter-clockwise.
  const Vec2 a = pos.at(t[0]), b = pos.at(t[1]), c = pos.at(t[2]);
  return cross(b - a, c - a) / 2.0;
}

TEST(PolygonCcw, Cases) {
  EXPECT_EQ(polygon::ccw({0, 0}, {1, 0}, {0, 1}, 0.0), 1);
  EXPECT_EQ(polygon::ccw({0, 0}, {0, 1}, {1, 0}, 0.0), -1);
  EXPECT_EQ(polygon::ccw({0, 0}, {1, 0}, {2, 0}, 0.0), 0);
  EXPECT_EQ(polygon::ccw({0, 0}, {1, 0}, {0, 1}, 2.0), 0);  // 1 * 4 >= 4 * 1
  // Just below the limit the turn counts again: 1.9 squared is 3.61, which is less than 4.
  EXPECT_EQ(polygon::ccw({0, 0}, {1, 0}, {0, 1}, 1.9), 1);
}

TEST(Triangulate, EmptyInput) {
  EXPECT_TRUE(polygon::triangulate_polygons({}, -1.0, true).empty());
  EXPECT_TRUE(polygon::triangulate_polygons({{}, {}}, -1.0, false).empty());
}

TEST(Triangulate, ConvexFastPathZigzags) {
  const auto tri = polygon::triangulate_polygons({ring({{0, 0}, {1, 0}, {0, 1}}, 7)}, -1.0, true);
  EXPECT_EQ(tri, (std::vector<PolygonTriangle>{{7, 8, 9}}));
  const auto quad =
      polygon::triangulate_polygons({ring({{0, 0}, {1, 0}, {1, 1}, {0, 1}})}, -1.0, true);
  EXPECT_EQ(quad, (std::vector<PolygonTriangle>{{0, 1, 3}, {1, 2, 3}}));
  const auto penta =
      polygon::triangulate_polygons({ring({{0, 0}, {2, 0}, {3, 1}, {1, 2}, {-1, 1}})}, -1.0, true);
  // The strip advances from both ends in turn: 0, 1, 4 first, then 3 from the back, then 2 from
  // the front. The exact order is part of the expectation.
  EXPECT_EQ(penta, (std::vector<PolygonTriangle>{{0, 1, 4}, {1, 3, 4}, {1, 2, 3}}));
}

// Valid inputs through ear clipping: the triangles are counter-clockwise (zero area allowed
// for flat ears) and cover the region exactly.
TEST(Triangulate, EarClippingCoversTheRegion) {
  struct Case {
    const char* name;
    IndexedPolygons polys;
    double epsilon;
    std::size_t triangles;
    double area;
  };
  // A region with n corners in all and h holes needs n + 2h - 2 triangles, since joining each hole
  // to the outline adds two corners. The square with one hole has 8 + 2 - 2 = 8, two holes give 12
  // + 4 - 2 = 14, and the comb has 12 - 2 = 10 with area 15 less two notches of 2.
  const Case cases[] = {
      {"quad without fast path", {ring({{0, 0}, {1, 0}, {1, 1}, {0, 1}})}, -1.0, 2, 1.0},
      {"square with hole",
       {ring({{0, 0}, {3, 0}, {3, 3}, {0, 3}}), ring({{1, 1}, {1, 2}, {2, 2}, {2, 1}}, 4)},
       -1.0,
       8,
       8.0},
      {"two holes",
       {ring({{0, 0}, {6, 0}, {6, 3}, {0, 3}}), ring({{1, 1}, {1, 2}, {2, 2}, {2, 1}}, 4),
        ring({{4, 1}, {4, 2}, {5, 2}, {5, 1}}, 8)},
       -1.0,
       14,
       16.0},
      {"concave arrow", {ring({{0, 0}, {4, 0}, {4, 4}, {2, 1}, {0, 4}})}, 0.0, 3, 10.0},
      {"flat ear stays", {ring({{0, 0}, {1, 0}, {2, 0}, {2, 2}, {0, 2}})}, 1e-9, 3, 4.0},
      {"comb",
       {ring({{0, 0},
              {5, 0},
              {5, 3},
              {4, 3},
              {4, 1},
              {3, 1},
              {3, 3},
              {2, 3},
              {2, 1},
              {1, 1},
              {1, 3},
              {0, 3}})},
       -1.0,
       10,
       11.0},
  };
  for (const Case& c : cases) {
    const auto tris = polygon::triangulate_polygons(c.polys, c.epsilon, false);
    const auto pos = positions(c.polys);
    EXPECT_EQ(tris.size(), c.triangles) << c.name;
    double total = 0.0;
    for (const PolygonTriangle& t : tris) {
      const double a = area(pos, t);
      // Without this check a clockwise triangle could cancel an overlap and the sum would still
      // match.
      EXPECT_GE(a, 0.0) << c.name;
      total += a;
    }
    EXPECT_DOUBLE_EQ(total, c.area) << c.name;
  }
}

TEST(Triangulate, ClockwiseRingAloneGivesClockwiseTriangles) {
  const IndexedPolygons polys = {ring({{0, 0}, {0, 1}, {1, 1}, {1, 0}})};
  const auto tris = polygon::triangulate_polygons(polys, -1.0, true);
  ASSERT_EQ(tris.size(), 2u);
  const auto pos = positions(polys);
  // The winding of the ring is kept, not corrected, even when the convex shortcut is allowed.
  for (const auto& t : tris) EXPECT_LT(area(pos, t), 0.0);
}

TEST(Triangulate, RepeatedPointIsDegenerateOnlyWithPositiveEpsilon) {
  // Point 1 repeated: same index gives no triangle for it, a new index a zero-area one.
  Ring same = ring({{0, 0}, {2, 0}, {2, 0}, {2, 2}, {0, 2}});
  // The ring's indices become 0, 1, 1, 3, 4, so only four distinct corners remain and two
  // triangles suffice.
  same[2].index = 1;
  const auto a = polygon::triangulate_polygons({same}, 1e-9, false);
  EXPECT_EQ(a.size(), 2u);
  const Ring other = ring({{0, 0}, {2, 0}, {2, 0}, {2, 2}, {0, 2}});
  const auto b = polygon::triangulate_polygons({other}, 1e-9, false);
  ASSERT_EQ(b.size(), 3u);
  EXPECT_EQ(area(positions({other}), b[0]), 0.0);  // emitted first by the degenerate step
  // With epsilon zero only the count is checked, not where the zero-area triangle comes in the
  // list.
  const auto exact = polygon::triangulate_polygons({other}, 0.0, false);
  EXPECT_EQ(exact.size(), 3u);
}

TEST(Triangulate, DerivedEpsilon) {
  const IndexedPolygons polys = {ring({{0, 0}, {1000, 0}, {-20, 500}})};
  // The largest absolute coordinate, 1000, times 1e-12 gives 1e-9. The width of 1020 does not
  // enter, and an explicit zero is kept as it is.
  EXPECT_EQ(polygon_earclip::EarClipper(polys, -1.0).epsilon(), 1e-9);
  EXPECT_EQ(polygon_earclip::EarClipper(polys, 0.0).epsilon(), 0.0);
}

TEST(Triangulate, HalfedgeFormOfOneTriangle) {
  const auto [halfedges, boundary] =
      polygon::triangulate_to_halfedges({ring({{0, 0}, {1, 0}, {0, 1}}, 5)}, -1.0, true);
  ASSERT_EQ(halfedges.size(), 6u);
  EXPECT_EQ(boundary, 3u);
  // The ring's edge 5 to 6 is stored reversed as 6 to 5 and comes first; its partner is halfedge
  // 3, the first edge of the triangle that follows the three ring halfedges.
  EXPECT_EQ(halfedges[0], (Halfedge{6, 5, 3, -1}));
  for (std::size_t h = 0; h < 6; ++h) {
    const Halfedge& e = halfedges[h];
    ASSERT_GE(e.paired_halfedge, 0);
    EXPECT_EQ(halfedges[e.paired_halfedge].paired_halfedge, static_cast<std::int32_t>(h));
    EXPECT_EQ(halfedges[e.paired_halfedge].start_vert, e.end_vert);
  }
}

// The halfedges of the rings (reversed) and of the triangles, each paired with the latest
// unpaired opposite before it: the pairing triangulate_to_halfedges must give.
std::vector<Halfedge> paired_by_reference(const IndexedPolygons& polys,
                                          const std::vector<PolygonTriangle>& triangles) {
  std::vector<Halfedge> out;
  // Appends one halfedge and links it both ways with its partner, if there is one. The backward
  // scan stops at the first match, which makes it the latest. This takes quadratic time, which is
  // fine for a few hundred edges.
  const auto add = [&](std::int32_t a, std::int32_t b) {
    const auto here = static_cast<std::int32_t>(out.size());
    std::int32_t paired = -1;
    for (std::int32_t k = here - 1; k >= 0 && paired < 0; --k) {
      Halfedge& w = out[static_cast<std::size_t>(k)];
      if (w.start_vert == b && w.end_vert == a && w.paired_halfedge < 0) {
        w.paired_halfedge = here;
        paired = k;
      }
    }
    // Appending has to wait until the scan is over, because it may move the storage that w refers
    // to.
    out.push_back({a, b, paired, -1});
  };
  // Ring edges go in first and reversed, so that a triangle edge along the outline finds its
  // opposite already waiting. The modulo closes the ring: with five corners the last edge runs
  // from corner 0 to corner 4.
  for (const Ring& r : polys)
    for (std::size_t d = 0; d < r.size(); ++d) add(r[(d + 1) % r.size()].index, r[d].index);
  for (const PolygonTriangle& t : triangles) {
    add(t[0], t[1]);
    add(t[1], t[2]);
    add(t[2], t[0]);
  }
  return out;
}

// Rings of a few and of many corners, one of them repeated (so that every edge has two
// waiting opposites), and a ring that repeats a corner index: each halfedge takes the latest
// opposite still unpaired, for short and long lists alike.
TEST(Triangulate, HalfedgesPairWithTheLatestWaitingOpposite) {
  const auto circle = [](std::size_t n, std::int32_t first) {
    Ring r;
    for (std::size_t k = 0; k < n; ++k) {
      const double a = 2.0 * M_PI * static_cast<double>(k) / static_cast<double>(n);
      r.push_back({std::cos(a), std::sin(a), first + static_cast<std::int32_t>(k)});
    }
    return r;
  };
  const Ring pinched = ring({{0, 0}, {2, 0}, {2, 2}, {1, 1}, {0, 2}, {1, 1}}, 0);
  Ring pinched_indices = pinched;
  // Corners 3 and 5 now share index 3, so the reversed ring edges 4 to 3 and 3 to 4 are opposites
  // and pair with each other before any triangle is added.
  pinched_indices[5].index = 3;
  // In the doubled circle of five, halfedges 0 and 5 both run from 1 to 0, and the backward scan
  // meets 5 first.
  for (const IndexedPolygons& polys :
       {IndexedPolygons{circle(5, 0)}, IndexedPolygons{circle(5, 0), circle(5, 0)},
        IndexedPolygons{circle(40, 0)}, IndexedPolygons{circle(40, 0), circle(40, 0)},
        IndexedPolygons{circle(200, 0)}, IndexedPolygons{pinched_indices}}) {
    // Both calls need the same arguments, since the reference depends on the triangles coming in
    // the same order.
    const std::vector<PolygonTriangle> triangles = polygon::triangulate_polygons(polys, -1.0, true);
    const auto [halfedges, boundary] = polygon::triangulate_to_halfedges(polys, -1.0, true);
    std::size_t ring_edges = 0;
    for (const Ring& r : polys) ring_edges += r.size();
    EXPECT_EQ(boundary, ring_edges);
    EXPECT_EQ(halfedges, paired_by_reference(polys, triangles));
  }
}

}  // namespace
}  // namespace ov::kernel

namespace ov::kernel {
namespace {

// A star of 400 points (exercising the point search) with two square holes near its centre.
TEST(Triangulate, LargeStarWithHoles) {
  Ring star;
  double outer_area = 0.0;
  const int n = 400;
  for (int i = 0; i < n; ++i) {
    const double angle = 2.0 * M_PI * i / n;
    // The radius alternates between 10 and about 6, so every second point is a concave corner. The
    // holes reach only about 3.2 from the centre and stay inside.
    const double radius = i % 2 == 0 ? 10.0 : 6.0 + 0.001 * (i % 7);
    star.push_back({radius * std::cos(angle), radius * std::sin(angle), i});
  }
  for (int i = 0; i < n; ++i) outer_area += cross(star[i].pos(), star[(i + 1) % n].pos()) / 2.0;
  const IndexedPolygons polys = {star, ring({{-3, -1}, {-3, 1}, {-1, 1}, {-1, -1}}, 1000),
                                 ring({{1, -1}, {1, 1}, {3, 1}, {3, -1}}, 2000)};
  const auto tris = polygon::triangulate_polygons(polys, -1.0, true);
  // That is 400 outline points, 8 hole corners and 2 for each of the two holes, less 2: 410.
  EXPECT_EQ(tris.size(), static_cast<std::size_t>(n + 8 + 2 * 2 - 2));
  const auto pos = positions(polys);
  double total = 0.0;
  for (const auto& t : tris) {
    const double a = area(pos, t);
    EXPECT_GE(a, 0.0);
    total += a;
  }
  // Each hole is a square of side 2, so the two take 8 from the outline's area.
  EXPECT_NEAR(total, outer_area - 8.0, 1e-9);
}

}  // namespace
}  // namespace ov::kernel

namespace ov::kernel {
namespace {

// Odd input never hangs or throws: it only yields fewer or degenerate triangles.
TEST(Triangulate, OddInputStillTerminates) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // The inputs cover NaN and infinite coordinates, too few points, coinciding points, a ring
  // folded onto a line, two identical holes and a hole that crosses the outline at x = 4. Results
  // are discarded; only returning without an exception is checked.
  const IndexedPolygons cases[] = {
      {ring({{0, 0}, {1, 0}, {nan, 0.5}, {1, 1}, {0, 1}})},
      {ring({{0, 0}, {inf, 0}, {1, 1}, {0, 1}})},
      {ring({{0, 0}, {2, 0}, {2, 2}, {0, 2}}), ring({{nan, 1}, {1, 1.5}, {1.5, 1}}, 10)},
      {ring({{0, 0}, {1, 0}})},
      {ring({{0, 0}, {0, 0}, {0, 0}, {0, 0}})},
      {ring({{0, 0}, {2, 0}, {1, 0}, {3, 0}, {0, 0}})},
      {ring({{0, 0}, {4, 0}, {4, 4}, {0, 4}}), ring({{1, 1}, {1, 3}, {3, 3}, {3, 1}}, 4),
       ring({{1, 1}, {1, 3}, {3, 3}, {3, 1}}, 8)},
      {ring({{0, 0}, {4, 0}, {4, 4}, {0, 4}}), ring({{3, 1}, {3, 3}, {5, 3}, {5, 1}}, 4)},
  };
  for (const IndexedPolygons& polys : cases) {
    for (const double eps : {-1.0, 0.0, 1e-6}) {
      EXPECT_NO_THROW(polygon::triangulate_polygons(polys, eps, false));
      EXPECT_NO_THROW(polygon::triangulate_to_halfedges(polys, eps, true));
    }
  }
}

}  // namespace
}  // namespace ov::kernel

namespace ov::kernel {
namespace {

// Seeded random star-shaped rings with up to four square holes: every triangulation covers the
// region exactly (count n + 2h - 2, areas summing to the region's area, none clockwise).
TEST(Triangulate, RandomStarsWithHoles) {
  // The fixed seed repeats the same sequence on each run, so the trial number in a failure message
  // identifies the input.
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> radius(5.0, 10.0), jitter(-0.2, 0.2);
  for (int trial = 0; trial < 200; ++trial) {
    // With 12 points of radius 5 the outline comes no nearer to the centre than 5 cos 15°, about
    // 4.83, while the farthest possible hole corner, (-3.2, -3.2), is about 4.53 away. Fewer
    // points, smaller radii or more jitter would break this margin.
    const int n = 12 + static_cast<int>(rng() % 60);  // 12+ points keep the holes inside
    Ring outer;
    double region = 0.0;
    for (int i = 0; i < n; ++i) {
      const double angle = 2.0 * M_PI * i / n;
      const double r = radius(rng);
      outer.push_back({r * std::cos(angle), r * std::sin(angle), i});
    }
    for (int i = 0; i < n; ++i) region += cross(outer[i].pos(), outer[(i + 1) % n].pos()) / 2.0;
    IndexedPolygons polys = {outer};
    std::int32_t next = 1000;
    const int holes = static_cast<int>(rng() % 5);
    // These are the lower left corners of the holes. With a side of 1.5 and a jitter of 0.2, the
    // holes span at most -3.2 to -1.3 or 0.8 to 2.7 on each axis, so they never touch.
    const Vec2 cells[4] = {{-3, -3}, {1, -3}, {-3, 1}, {1, 1}};
    for (int h = 0; h < holes; ++h) {
      const Vec2 c = cells[h] + Vec2{jitter(rng), jitter(rng)};
      polys.push_back(ring({c, c + Vec2{0, 1.5}, c + Vec2{1.5, 1.5}, c + Vec2{1.5, 0}}, next));
      // The ring helper takes its first index by value, so the counter is moved past the four
      // corners here.
      next += 4;
      region -= 2.25;
    }
    // Even trials allow the convex shortcut and odd ones forbid it; the expectations are the same
    // for both.
    const auto tris = polygon::triangulate_polygons(polys, -1.0, trial % 2 == 0);
    ASSERT_EQ(tris.size(), static_cast<std::size_t>(n + 4 * holes + 2 * holes - 2)) << trial;
    const auto pos = positions(polys);
    double total = 0.0;
    for (const auto& t : tris) {
      const double a = area(pos, t);
      EXPECT_GE(a, 0.0) << trial << " n " << n << " holes " << holes;
      total += a;
    }
    EXPECT_NEAR(total, region, 1e-9) << trial;
  }
}

}  // namespace
}  // namespace ov::kernel
