/*
 * Checks the insertion of constraint segments into a triangulation, and the retriangulation of the
 * polygon left on one side of such a segment. Points 0, 1 and 2 form the starting triangle, and
 * later ones are inserted in index order before a constraint is added. Replaced triangles stay in
 * the record list with their live flag cleared, so the tests compare record counts as well as live
 * triangles. The remaining tests pin the error messages for broken preconditions, the choice among
 * equally good apexes, and the use of stack on a long chain.
 */
#include "mesh-kernel/robust/cdt_constraints.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>

#include "cdt_fixture.hpp"
#include "mesh-kernel/robust/internal_error.hpp"

namespace ov::kernel::robust {
namespace {

using cdt_fixture::error_of;
using cdt_fixture::pt;

// Dead records are skipped but the order is kept, so two results can be compared directly to show
// that nothing changed.
std::vector<CdtTriple> live(const Cdt& c) {
  std::vector<CdtTriple> out;
  for (const CdtTriangle& t : c.triangles)
    if (t.live) out.push_back(t.verts);
  return out;
}

// Insertion starts at 3 because the first three points are already the corners of the starting
// triangle.
Cdt with_points(const std::vector<ExactPoint2>& pts) {
  Cdt c = cdt_fixture::make_cdt(pts);
  for (std::uint64_t i = 3; i < pts.size(); ++i) cdt::insert_point(c, i);
  return c;
}

// Both sides of edge a–b are marked constrained (and the edge exists).
bool constrained_both_sides(const Cdt& c, std::uint64_t a, std::uint64_t b) {
  int sides = 0;
  for (const CdtTriangle& t : c.triangles) {
    if (!t.live) continue;
    for (int k = 0; k < 3; ++k)
      if (cdt_fixture::undirected(t.verts[k], t.verts[(k + 1) % 3]) ==
          cdt_fixture::undirected(a, b)) {
        // One unmarked side is enough to fail, since the flag is kept separately in each of the
        // two triangles that share the edge.
        if (!t.constrained[k]) return false;
        ++sides;
      }
  }
  // A missing edge counts 0 sides and an edge on the outer border counts 1, so both give false.
  return sides == 2;
}

TEST(CdtConstraints, ExistingEdgeIsOnlyMarked) {
  const std::vector<ExactPoint2> pts = {pt(0, 0), pt(20, 0), pt(0, 20), pt(5, 5), pt(8, 3)};
  Cdt c = with_points(pts);
  const std::vector<CdtTriple> before = live(c);
  const std::size_t records = c.triangles.size();
  // The ends are passed in the opposite order to the check below, so the direction of the segment
  // must not matter.
  cdt_constraints::insert_segment(c, 4, 3);
  EXPECT_EQ(c.triangles.size(), records);
  EXPECT_EQ(live(c), before);
  EXPECT_TRUE(constrained_both_sides(c, 3, 4));
}

TEST(CdtConstraints, OneCrossedEdgeActsLikeAFlip) {
  // A flat quadrilateral: Delaunay joins 4–6; the constraint 3–5 replaces that diagonal.
  const std::vector<ExactPoint2> pts = {pt(-40, -40), pt(40, -40), pt(0, 40), pt(-8, 0),
                                        pt(0, -1),    pt(8, 0),    pt(0, 1)};
  Cdt c = with_points(pts);
  const std::size_t live_before = live(c).size();
  const std::size_t records = c.triangles.size();
  cdt_constraints::insert_segment(c, 3, 5);
  // The two triangles beside 4–6 die but keep their records, and two new ones are appended, so the
  // records grow by two while the live count stays the same.
  EXPECT_EQ(c.triangles.size(), records + 2);
  EXPECT_EQ(live(c).size(), live_before);
  EXPECT_TRUE(constrained_both_sides(c, 3, 5));
  cdt_fixture::expect_valid(pts, {{3, 5}}, live(c));
  // Each live triangle's neighbours point back to it.
  for (std::uint32_t t = 0; t < c.triangles.size(); ++t) {
    if (!c.triangles[t].live) continue;
    // A negative entry means there is no neighbour on that side.
    for (const std::int32_t u : c.triangles[t].nbrs)
      if (u >= 0) {
        EXPECT_TRUE(c.triangles[u].live);
        EXPECT_NO_THROW(cdt::back_entry(c, static_cast<std::uint32_t>(u), t));
      }
  }
}

TEST(CdtConstraints, BrokenPreconditionsRaiseTheirMessages) {
  // Crossing an earlier constraint.
  const std::vector<ExactPoint2> cross = {pt(0, 0), pt(20, 0), pt(0, 20), pt(1, 5),
                                          pt(9, 5), pt(5, 1),  pt(5, 9)};
  // The segments meet at (5, 5). The message names the earlier one, 3–4, because that is the
  // constraint that would be lost.
  EXPECT_EQ(error_of([&] {
              cdt_fixture::triangulate(cross, {{3, 4}, {5, 6}});
            }),
            "constrained pinch edge (3,4) was not reproduced by the rebuild");
  // Through a vertex next to the start, and through one further along.
  const std::vector<ExactPoint2> line = {pt(0, 0), pt(40, 0), pt(0, 40),
                                         pt(1, 1), pt(2, 2),  pt(3, 3)};
  // Vertex 4 at (2, 2) lies between the ends and next to the start, so no edge is crossed before
  // it is met.
  EXPECT_EQ(error_of([&] {
              cdt_fixture::triangulate(line, {{3, 5}});
            }),
            "segment leaves its start vertex through a crossed edge");
  // The third argument of pt is a common denominator, so the segment runs from (1, 1) to (9, 9)
  // through vertex 4 at (5, 5). Points 6 and 7, at (3, 2.8) and (2.8, 3), lie on either side of
  // it, so the walk crosses their edge before it reaches vertex 4.
  const std::vector<ExactPoint2> hidden = {pt(0, 0),       pt(40, 0),      pt(0, 40),
                                           pt(10, 10, 10), pt(50, 50, 10), pt(90, 90, 10),
                                           pt(30, 28, 10), pt(28, 30, 10)};
  EXPECT_EQ(error_of([&] {
              cdt_fixture::triangulate(hidden, {{3, 5}});
            }),
            "vertex 4 lies on constraint segment (3,5) — precondition violated");
}

TEST(CdtConstraints, CocircularChainTakesTheEarliestApexInPostOrder) {
  // a, b and the chain all lie on the unit circle, ordered from the a side to the b side.
  const std::vector<ExactPoint2> pts = {pt(-1, 0),    pt(1, 0), pt(0, 5),
                                        pt(-3, 4, 5), pt(0, 1), pt(3, 4, 5)};
  const Cdt c = cdt_fixture::make_cdt(pts);
  std::vector<CdtTriple> out;
  const std::vector<std::uint64_t> chain = {3, 4, 5};
  cdt_constraints::retriangulate_pseudo_polygon(c, 0, 1, chain, out);
  // All apexes tie on the circle, so the first in the chain wins: 3 for base 0–1, then 4 for base
  // 3–1, then 5 for base 4–1. A triangle is written after those of its sub-chains, hence the
  // reversed list.
  EXPECT_EQ(out, (std::vector<CdtTriple>{{4, 1, 5}, {3, 1, 4}, {0, 1, 3}}));
  out.clear();
  // The base now runs from (1, 0) to (−1, 0), which puts point 2 at (0, 5) on its right.
  const std::vector<std::uint64_t> right_of_base = {2};
  EXPECT_EQ(
      error_of([&] { cdt_constraints::retriangulate_pseudo_polygon(c, 1, 0, right_of_base, out); }),
      "pseudo-polygon apex must lie strictly left of its base");
}

// A chain whose apex is always its last vertex nests one level per vertex; it must not need a
// call stack of that depth (pool threads have small stacks).
TEST(CdtConstraints, LongChainRunsOnASmallStack) {
  constexpr long n = 4000;
  std::vector<ExactPoint2> pts = {pt(0, 0), pt(1, 0), pt(0, 1)};
  std::vector<std::uint64_t> chain;
  // The points lie on the line x + y = 1, which also holds b. A circle through a, b and one of
  // them contains those nearer to b, so the nearest, the last in the chain, is the apex at each
  // level.
  for (long i = 0; i < n; ++i) {  // on the line from b up to the left, farthest first
    pts.push_back(
        {Rational::from_fraction(8192 - (n - i), 8192), Rational::from_fraction(n - i, 8192)});
    chain.push_back(static_cast<std::uint64_t>(pts.size() - 1));
  }
  const Cdt c = cdt_fixture::make_cdt(pts);
  struct Job {
    const Cdt* cdt;
    const std::vector<std::uint64_t>* chain;
    std::vector<CdtTriple> out;
  } job{&c, &chain, {}};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // 64 KiB shared among 4000 levels is about 16 bytes each, too little for one call frame per
  // level.
  pthread_attr_setstacksize(&attr, 64 * 1024);
  pthread_t thread;
  ASSERT_EQ(pthread_create(
                &thread, &attr,
                [](void* p) -> void* {
                  auto* j = static_cast<Job*>(p);
                  cdt_constraints::retriangulate_pseudo_polygon(*j->cdt, 0, 1, *j->chain, j->out);
                  return nullptr;
                },
                &job),
            0);
  // The thread writes into job on this stack frame, so it must have ended before the output is
  // read.
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  // The chain and the two base ends form a polygon of n + 2 corners, which takes n triangles; the
  // one on the base itself comes last.
  ASSERT_EQ(job.out.size(), static_cast<std::size_t>(n));
  EXPECT_EQ(job.out.back(), (CdtTriple{0, 1, chain.back()}));
  for (const CdtTriple& t : job.out)
    EXPECT_EQ(cdt_fixture::orient(pts[t[0]], pts[t[1]], pts[t[2]]), Sign::Positive);
}

}  // namespace
}  // namespace ov::kernel::robust
