/*
 * Checks exact clipping of segments to convex polygons, then the copying of cuts between faces and
 * two triangle helpers. Points are built from rationals, so results are compared for equality with
 * no tolerance. Most clip cases run twice, through a prepared ClipRegion and through the one-shot
 * clip_segment_to_polygon, and both must give the same answer. The square is also fed in both
 * windings, since the result must not depend on the caller's vertex order.
 */
#include "mesh-kernel/robust/clip_region.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <optional>

#include "exact_print.hpp"
#include "mesh-kernel/robust/graph_geom.hpp"
#include "mesh-kernel/robust/graph_geom_clip.hpp"
#include "mesh-kernel/robust/graph_geom_triangle.hpp"
#include "mesh-kernel/robust/internal_error.hpp"

namespace ov::kernel::robust {
namespace {

using Piece = std::optional<std::pair<ExactPoint3, ExactPoint3>>;

Rational q(long n, long d = 1) { return Rational::from_fraction(n, d); }
// With z left at 0 the points lie in the plane z = 0, so a polygon built from them projects along
// axis 2.
ExactPoint3 p(long x, long y, long z = 0) { return {q(x), q(y), q(z)}; }

const std::vector<ExactPoint3> k_square = {p(0, 0), p(4, 0), p(4, 4), p(0, 4)};

// Takes its argument by value, so the shared k_square is never reordered.
std::vector<ExactPoint3> reversed(std::vector<ExactPoint3> v) {
  std::reverse(v.begin(), v.end());
  return v;
}

TEST(ClipRegion, PrepareProjectsCounterClockwiseAndBuildsEdgeLines) {
  for (const auto& polygon : {k_square, reversed(k_square)}) {
    const ClipRegion region = ClipRegion::prepare(polygon);
    EXPECT_EQ(region.axis, 2);
    ASSERT_EQ(region.vertex_count(), 4u);
    // Holds for the reversed square too: the winding is normalized in the projection, while the
    // vertices keep the caller's order. Don't assume that projected[i] comes from vertices[i].
    EXPECT_EQ(
        graph_geom::orient2d_exact(region.projected[0], region.projected[1], region.projected[2]),
        Sign::Positive);
    EXPECT_EQ(region.edge_lines.size(), 4u);
    EXPECT_EQ(region.vertices, polygon);  // the caller's order, owned
    // Edge line i is negative exactly strictly outside edge i.
    for (std::size_t i = 0; i < 4; ++i) {
      const auto& a = region.projected[i];
      const auto& b = region.projected[(i + 1) % 4];
      // Halving a rational is exact, so the midpoint lies precisely on its edge line and the value
      // can be tested against 0: edge (0,0)-(4,0) gives (2,0).
      const ExactPoint2 mid{(a.x + b.x) / q(2), (a.y + b.y) / q(2)};
      EXPECT_EQ(sgn(graph_geom::edge_line_value(region.edge_lines[i],
                                                rational::point2_to_homogeneous(mid))),
                0);
    }
    // (2,-1) is beyond the edge on y = 0 and no other, so one bit is set. The count is tested, not
    // the bit's position, because the edge numbering may differ between the two windings.
    EXPECT_EQ(std::popcount(graph_geom::classify_in_clip_region(region, p(2, -1)).mask), 1);
    // The corner lies on two edge lines, where the value is zero and not negative, so neither bit
    // is set.
    EXPECT_EQ(graph_geom::classify_in_clip_region(region, p(4, 4)).mask, 0u);
  }
  // Dominant axis follows the polygon's normal; fewer than three vertices is an internal error.
  EXPECT_EQ(ClipRegion::prepare(std::vector{p(0, 0, 0), p(0, 1, 0), p(0, 0, 1)}).axis, 0);
  EXPECT_EQ(ClipRegion::prepare(std::vector{p(0, 0, 0), p(0, 0, 1), p(1, 0, 0)}).axis, 1);
  EXPECT_THROW(ClipRegion::prepare(std::vector{p(0, 0), p(1, 0)}), InternalError);
}

TEST(ClipRegion, OutlivesTheCallersPolygon) {
  std::optional<ClipRegion> region;
  {
    std::vector<ExactPoint3> polygon = k_square;
    region = ClipRegion::prepare(polygon);
    // Overwrites the elements while the vector is still alive, so a region that merely referred to
    // them would see (100,100); the end of the scope then frees them.
    polygon.assign(4, p(100, 100));
  }
  const Piece piece = region->clip_segment(p(0, 0), p(4, 4));  // vertex shortcut reads the vertices
  ASSERT_TRUE(piece);
  EXPECT_EQ(piece->first, p(0, 0));
  EXPECT_EQ(piece->second, p(4, 4));
}

// A segment of nonzero length that meets the square in a single point yields nothing, but a
// degenerate segment on the boundary yields itself. Pieces keep the direction of the input: from
// (5,1) to (-3,3), x = 4 is reached at t = 1/8 with y = 5/4, and x = 0 at t = 5/8 with y = 9/4.
TEST(ClipRegion, ClipTable) {
  struct Case {
    const char* name;
    ExactPoint3 a, b;
    Piece want;
  };
  const auto seg = [](ExactPoint3 a, ExactPoint3 b) { return Piece{std::pair{a, b}}; };
  const Case cases[] = {
      {"inside", p(1, 1), p(2, 3), seg(p(1, 1), p(2, 3))},
      {"crosses one edge", p(2, 2), p(6, 2), seg(p(2, 2), p(4, 2))},
      {"crosses two edges", p(-1, 2), p(5, 2), seg(p(0, 2), p(4, 2))},
      {"crosses two edges backwards", p(5, 1), p(-3, 3),
       seg(ExactPoint3{q(4), q(5, 4), q(0)}, ExactPoint3{q(0), q(9, 4), q(0)})},
      {"through a corner only", p(-1, 1), p(1, -1), std::nullopt},
      {"ends on the boundary from outside", p(-2, 2), p(0, 2), std::nullopt},
      {"along an edge", p(-1, 0), p(5, 0), seg(p(0, 0), p(4, 0))},
      {"outside, parallel to an edge", p(-1, -1), p(5, -1), std::nullopt},
      {"degenerate inside", p(1, 1), p(1, 1), seg(p(1, 1), p(1, 1))},
      {"degenerate on the boundary", p(0, 2), p(0, 2), seg(p(0, 2), p(0, 2))},
      {"degenerate outside", p(5, 5), p(5, 5), std::nullopt},
      {"diagonal between vertices", p(0, 0), p(4, 4), seg(p(0, 0), p(4, 4))},
      {"missing", p(5, 0), p(9, 3), std::nullopt},
  };
  for (const auto& polygon : {k_square, reversed(k_square)}) {
    const ClipRegion region = ClipRegion::prepare(polygon);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      EXPECT_EQ(region.clip_segment(c.a, c.b), c.want);
      EXPECT_EQ(graph_geom::clip_segment_to_polygon(c.a, c.b, polygon), c.want);
    }
  }
}

TEST(ClipRegion, TiltedPolygonGivesExactPointsOfTheSegment) {
  const std::vector<ExactPoint3> tri = {p(1, 0, 0), p(0, 1, 0), p(0, 0, 1)};
  const ExactPoint3 centre{q(1, 3), q(1, 3), q(1, 3)};
  // The segment stays in the triangle's plane x + y + z = 1 and leaves through the edge z = 0 at t
  // = 1/4, where x = y = 1/3 + (2/3)/4 = 1/2.
  const Piece want{std::pair{centre, ExactPoint3{q(1, 2), q(1, 2), q(0)}}};
  EXPECT_EQ(ClipRegion::prepare(tri).clip_segment(centre, p(1, 1, -1)), want);
  EXPECT_EQ(graph_geom::clip_segment_to_polygon(centre, p(1, 1, -1), tri), want);
}

TEST(ClipRegion, ContainsCountsTheBoundary) {
  const ClipRegion region = ClipRegion::prepare(reversed(k_square));
  EXPECT_TRUE(region.contains(p(1, 3)));
  EXPECT_TRUE(region.contains(p(4, 2)));
  EXPECT_TRUE(region.contains(p(4, 4)));
  EXPECT_TRUE(region.contains(ExactPoint3{q(0), q(1, 3), q(7)}));  // projection drops z
  // Only a thousandth beyond the edge x = 0, yet outside, as there is no tolerance.
  EXPECT_FALSE(region.contains(ExactPoint3{q(-1, 1000), q(2), q(0)}));
}

TEST(ClipRegion, LargeRegionHasNoEdgeLinesButClips) {
  // 65 vertices (i, i²): a convex counter-clockwise polygon closed by the chord back to (0, 0).
  std::vector<ExactPoint3> parabola;
  for (long i = 0; i <= 64; ++i) parabola.push_back(p(i, i * i));
  const ClipRegion region = ClipRegion::prepare(parabola);
  EXPECT_TRUE(region.edge_lines.empty());
  // The point is inside, but without edge lines it stays unclassified, so callers must check the
  // flag before relying on the mask.
  EXPECT_FALSE(graph_geom::classify_in_clip_region(region, p(32, 1500)).classified);
  // At x = 32 the polygon spans from the parabola, 32² = 1024, to the chord y = 64x, 2048. Hence
  // 1025 is inside, 1023 is outside, and the clipped piece below runs from 1024 to 2048.
  EXPECT_TRUE(region.contains(p(32, 1025)));
  EXPECT_FALSE(region.contains(p(32, 1023)));
  const Piece want{std::pair{p(32, 1024), p(32, 2048)}};
  EXPECT_EQ(region.clip_segment(p(32, 0), p(32, 5000)), want);
  EXPECT_EQ(graph_geom::clip_segment_to_polygon(p(32, 0), p(32, 5000), parabola), want);
}

TEST(CopyClippedCuts, CopiesPiecesAndInsidePointsOnce) {
  FaceCuts source;
  source.segments = {{p(2, 2), p(6, 2), 7},   // clipped to (2,2)-(4,2)
                     {p(5, 5), p(6, 6), 8},   // outside
                     {p(4, 2), p(2, 2), 7},   // the same piece reversed, same tag: dropped
                     {p(2, 2), p(4, 2), 9}};  // same piece, another tag: kept
  source.points = {{p(0, 3), 1}, {p(5, 1), 2}, {p(0, 3), 1}, {p(0, 3), 3}};
  FaceCuts target;
  // Already holds a point that the source repeats with the same tag, so duplicates must be sought
  // among the target's old entries too.
  target.points = {{p(0, 3), 3}};
  graph_geom::copy_clipped_cuts(k_square, source, target);
  ASSERT_EQ(target.segments.size(), 2u);
  EXPECT_EQ(target.segments[0].start, p(2, 2));
  EXPECT_EQ(target.segments[0].end, p(4, 2));
  EXPECT_EQ(target.segments[0].tag, 7u);
  EXPECT_EQ(target.segments[1].tag, 9u);
  // The old point plus (0,3) with tag 1. The repeat and the tag 3 copy are dropped as duplicates,
  // and (5,1) is outside the square.
  ASSERT_EQ(target.points.size(), 2u);
  EXPECT_EQ(target.points[1].point, p(0, 3));
  EXPECT_EQ(target.points[1].tag, 1u);
  // A second copy of the same source changes nothing.
  const std::size_t segments = target.segments.size(), points = target.points.size();
  graph_geom::copy_clipped_cuts(k_square, source, target);
  EXPECT_EQ(target.segments.size(), segments);
  EXPECT_EQ(target.points.size(), points);
}

TEST(GraphGeomTriangle, DegenerateTable) {
  const double thin = std::nextafter(1.0, 2.0);
  struct Case {
    Triangle9 t;
    bool want;
  };
  const Case cases[] = {
      {{0, 0, 0, 1, 0, 0, 0, 1, 0}, false},
      {{0, 0, 0, 1, 1, 1, 3, 3, 3}, true},                      // collinear
      {{0.1, 0.2, 0.3, 0.1, 0.2, 0.3, 5, 6, 7}, true},          // repeated corner
      {{2, 2, 2, 2, 2, 2, 2, 2, 2}, true},                      // one point
      {{0, 0, 0, 1, 1, 1, 2, 2, 2 * thin}, false},              // off the line by one ulp
      {{1e300, 0, 0, 2e300, 1e300, 0, 3e300, 2e300, 0}, true},  // products overflow the filter
  };
  for (const Case& c : cases) EXPECT_EQ(graph_geom::triangle_is_degenerate(c.t), c.want);
}

TEST(GraphGeomTriangle, MortonKeyTable) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const TriangleBox bounds{{0, 0, 0}, {8, 8, 8}};
  const std::vector<TriangleBox> boxes = {
      {{0, 0, 0}, {0, 0, 0}},      // the minimum corner
      {{8, 8, 8}, {8, 8, 8}},      // the maximum corner
      {{nan, 0, 0}, {nan, 0, 0}},  // NaN x
      {{0, nan, 0}, {0, nan, 0}},  // NaN y: that coordinate is 1023
      {{-5, 4, 20}, {-5, 4, 20}},  // clamped
  };
  EXPECT_EQ(graph_geom::morton_key(boxes, bounds, 0), 0u);
  // Ten bits per axis, all set: 8/8 of the range would scale to 1024 and is held at 1023.
  EXPECT_EQ(graph_geom::morton_key(boxes, bounds, 1), 0x3FFFFFFFu);
  // Above the largest 30-bit key, so a box with NaN x sorts after every box with an ordinary key.
  EXPECT_EQ(graph_geom::morton_key(boxes, bounds, 2), 0xFFFFFFFFu);
  EXPECT_EQ(graph_geom::morton_key(boxes, bounds, 3), 0x12492492u);  // y bits only: bits 3j + 1
  // x = -5 clamps to 0 and z = 20 to 1023, filling bits 3j. y = 4 is half of 8, so 512 = 2^9,
  // which lands on bit 3·9 + 1 = 28.
  EXPECT_EQ(graph_geom::morton_key(boxes, bounds, 4),
            0x09249249u | (1u << 28));           // z all ones, y = 512
  const TriangleBox flat{{0, 0, 0}, {8, 0, 8}};  // 0 / 0 codes 1023
  EXPECT_EQ(graph_geom::morton_key(boxes, flat, 0), 0x12492492u);
  // Index 5 is one past the last of the five boxes.
  EXPECT_THROW(graph_geom::morton_key(boxes, bounds, 5), InternalError);
}

}  // namespace
}  // namespace ov::kernel::robust
