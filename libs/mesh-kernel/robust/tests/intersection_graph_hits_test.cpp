/*
 * Tests the two tasks that find which candidate points lie strictly inside a triangle edge or a
 * cut segment. A fixture holds the triangles, candidate lists and segment instances, and input()
 * bundles them for a task that is picked by its index in the work list. Points are kept both
 * exactly and as doubles, and the cases place them on a line, past its ends or the smallest double
 * away from it. The last test feeds inconsistent input and expects InternalError.
 */
#include "mesh-kernel/robust/intersection_graph_hits.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "mesh-kernel/robust/internal_error.hpp"

namespace ov::kernel::robust {
namespace {

ExactPoint3 p3(double x, double y, double z) { return rational::point3_from_f64(x, y, z); }

// One P face with edge 0 from (0,0,0) to (4,0,0); candidates by id, each with its doubles.
struct Fixture {
  // Both faces have the same three corners in opposite winding, so the edge between (0,0,0) and
  // (4,0,0) belongs to both.
  std::vector<Triangle9> soup{{0, 0, 0, 4, 0, 0, 0, 4, 0}, {-0.0, 0, 0, 0, 4, 0, 4, 0, 0}};
  std::vector<ExactPoint3> points;
  std::vector<Point3d> doubles;
  CandidateLists lists;
  SegmentInstances instances;
  // Each entry is an operand index followed by a face index, so task 0 handles face 0 and task 1
  // face 1.
  WorkList work{{0, 0}, {0, 1}};

  // The id is the index in both vectors, which must therefore grow together.
  std::uint32_t add(double x, double y, double z) {
    points.push_back(p3(x, y, z));
    doubles.push_back({x, y, z});
    return static_cast<std::uint32_t>(points.size() - 1);
  }
  // Stores the addresses of lists and instances, so the fixture must outlive the result. Both
  // operands share the same data.
  HitTaskInput input() const {
    HitTaskInput in;
    in.work = work;
    in.candidates = {&lists, &lists};
    in.triangles = {soup, soup};
    in.segments = {&instances, &instances};
    in.points = points;
    in.points_f64 = doubles;
    return in;
  }
};

TEST(IntersectionGraphHits, EdgeHitsAreExactAndSkipCorners) {
  Fixture fx;
  struct Case {
    const char* name;
    Point3d p;
    bool hit;  // on edge 0 of face 0
  };
  // The smallest positive double, so a test with any tolerance would wrongly accept the points
  // built from it.
  const double ulp_above = std::nextafter(0.0, 1.0);
  const Case cases[] = {
      {"corner", {4, 0, 0}, false},
      {"inside", {1, 0, 0}, true},
      {"inside, not a double midpoint", {0.1, 0, 0}, true},
      {"on the line beyond the corner", {5, 0, 0}, false},
      {"on the line before the corner", {-1, 0, 0}, false},
      {"off the line by the smallest double", {2, ulp_above, 0}, false},
      {"off the plane by one ulp", {2, 0, std::nextafter(0.0, -1.0)}, false},
  };
  std::vector<std::uint32_t> ids;
  for (const Case& c : cases) ids.push_back(fx.add(c.p[0], c.p[1], c.p[2]));
  fx.lists = {{0, 1}, {ids, ids}};
  const std::vector<EdgeHit> hits = intersection_graph::edge_hits_task(fx.input(), 0);
  std::vector<EdgeHit> want;
  // The whole result is compared, so a hit reported on either of the other two edges would fail
  // too.
  const EdgeKey edge0 = EdgeKey::of({0, 0, 0}, {4, 0, 0});
  for (std::size_t k = 0; k < std::size(cases); ++k)
    if (cases[k].hit) want.push_back({edge0, ids[k]});
  EXPECT_EQ(hits, want);

  // Face 1 runs the same edge the other way, from a corner with −0.0: the same key and ids.
  std::vector<EdgeHit> other = intersection_graph::edge_hits_task(fx.input(), 1);
  EXPECT_EQ(other, want);
}

TEST(IntersectionGraphHits, SegmentHitsSkipTheInstanceEnds) {
  Fixture fx;
  // Ids follow the order of the calls: s is 0, e is 1, mid is 2, beyond is 3 and off is 4.
  const std::uint32_t s = fx.add(1, 3, 0), e = fx.add(1, 1, 0);
  const std::uint32_t mid = fx.add(1, 2, 0), beyond = fx.add(1, 0.5, 0), off = fx.add(1.5, 2, 0);
  fx.lists = {{0, 1}, {{s, e, mid, beyond, off}, {}}};
  fx.instances.pairs = {{s, e}, {mid, s}};
  // One entry more than there are lists: list 0 owns instances 0 and 1, and list 1 owns the empty
  // range from 2 to 2.
  fx.instances.offsets = {0, 2, 2};
  // A hit names its segment by the smaller id first, so the expected entry is {0, 1, 2}.
  EXPECT_EQ(
      intersection_graph::segment_hits_task(fx.input(), 0),
      (std::vector<SegmentHit>{{std::min(s, e), std::max(s, e), mid}}));  // (mid, s): only its ends
  EXPECT_TRUE(intersection_graph::segment_hits_task(fx.input(), 1).empty());
  EXPECT_TRUE(intersection_graph::edge_hits_task(fx.input(), 1).empty());  // an empty list
}

TEST(IntersectionGraphHits, BrokenInputIsAnInternalError) {
  Fixture fx;
  fx.lists = {{1}, {{7}}};
  EXPECT_THROW(intersection_graph::edge_hits_task(fx.input(), 0), InternalError);  // no list
  EXPECT_THROW(intersection_graph::edge_hits_task(fx.input(), 1), InternalError);  // id 7 unknown
  // Only operands 0 and 1 exist, so 2 is out of range.
  fx.work = {{2, 0}};
  EXPECT_THROW(intersection_graph::segment_hits_task(fx.input(), 0), InternalError);
  fx.work = {{0, 1}};
  fx.lists = {{1}, {{}}};
  // Even a single list needs two offsets, a start and an end.
  fx.instances.offsets = {0};
  EXPECT_THROW(intersection_graph::segment_hits_task(fx.input(), 0), InternalError);  // no offsets
}

}  // namespace
}  // namespace ov::kernel::robust
