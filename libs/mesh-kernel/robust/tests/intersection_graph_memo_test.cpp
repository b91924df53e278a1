#include <gtest/gtest.h>

#include "exact_print.hpp"
#include "mesh-kernel/robust/graph_geom_clip.hpp"
#include "mesh-kernel/robust/internal_error.hpp"
#include "mesh-kernel/robust/intersection_graph.hpp"

namespace ov::kernel::robust {
namespace {

Rational q(long n, long d = 1) { return Rational::from_fraction(n, d); }
ExactPoint3 p(long x, long y) { return {q(x), q(y), q(0)}; }

const std::vector<ExactPoint3> k_square = {p(0, 0), p(4, 0), p(4, 4), p(0, 4)};

struct Seg {
  ExactPoint3 a, b;
  std::uint64_t tag;
  friend bool operator==(const Seg&, const Seg&) = default;
};
std::vector<Seg> segments_of(const FaceCuts& c) {
  std::vector<Seg> out;
  for (const CutSegment& s : c.segments) out.push_back({s.start, s.end, s.tag});
  return out;
}
std::vector<std::pair<ExactPoint3, std::uint64_t>> points_of(const FaceCuts& c) {
  std::vector<std::pair<ExactPoint3, std::uint64_t>> out;
  for (const CutPoint& x : c.points) out.emplace_back(x.point, x.tag);
  return out;
}

// Runs the memoised copy and the plain two-way copy on the same faces, expects the same cuts,
// and returns the memo's counters.
GeometryMemoCounters expect_memo_matches_plain(const std::vector<ExactPoint3>& polygon,
                                               const FaceCuts& p_cuts, const FaceCuts& q_cuts) {
  FaceCuts p_memo = p_cuts, q_memo = q_cuts, p_plain = p_cuts, q_plain = q_cuts;
  GeometryMemoCounters counters;
  intersection_graph::cross_copy_pair(counters, p_cuts, q_cuts, p_memo, q_memo, polygon);
  graph_geom::copy_clipped_cuts(polygon, p_cuts, q_plain);
  graph_geom::copy_clipped_cuts(polygon, q_cuts, p_plain);
  EXPECT_EQ(segments_of(p_memo), segments_of(p_plain));
  EXPECT_EQ(segments_of(q_memo), segments_of(q_plain));
  EXPECT_EQ(points_of(p_memo), points_of(p_plain));
  EXPECT_EQ(points_of(q_memo), points_of(q_plain));
  return counters;
}

struct CrossCopyFixture {
  FaceCuts p_cuts, q_cuts;
  CrossCopyFixture() {
    p_cuts.segments = {
        {p(0, 0), p(4, 4), 1},    // a diagonal between vertices: whole
        {p(-1, 0), p(5, 0), 2},   // along an edge: trimmed to the edge
        {p(2, 2), p(6, 2), 3},    // crossing: the inside piece
        {p(-1, 1), p(1, -1), 4},  // through a vertex only: nothing
        {p(-2, 2), p(0, 2), 5},   // ends on the boundary from outside: nothing
        {p(1, 1), p(1, 1), 6},    // degenerate inside: kept
        {p(5, 5), p(5, 5), 7},    // degenerate outside: nothing
        {p(6, 2), p(2, 2), 8},    // the reverse of tag 3's segment: a memo hit, own direction
    };
    p_cuts.points = {{p(0, 3), 1}, {p(5, 1), 2}};
    q_cuts.segments = {{p(2, 2), p(6, 2), 3}, {p(1, 3), p(3, 1), 10}};
  }
};

TEST(CrossCopyPair, CopiesClippedCutsBothWaysFromSnapshots) {
  CrossCopyFixture f;
  FaceCuts p_target = f.p_cuts, q_target = f.q_cuts;
  GeometryMemoCounters counters{99, 99, 99, 99};
  intersection_graph::cross_copy_pair(counters, f.p_cuts, f.q_cuts, p_target, q_target, k_square);

  const std::vector<Seg> q_all = segments_of(q_target), p_all = segments_of(p_target);
  const std::vector<Seg> q_added(q_all.begin() + 2, q_all.end());
  EXPECT_EQ(q_added, (std::vector<Seg>{{p(0, 0), p(4, 4), 1},
                                       {p(0, 0), p(4, 0), 2},
                                       {p(2, 2), p(4, 2), 3},
                                       {p(1, 1), p(1, 1), 6},
                                       {p(4, 2), p(2, 2), 8}}));
  EXPECT_EQ(points_of(q_target),
            (std::vector<std::pair<ExactPoint3, std::uint64_t>>{{p(0, 3), 1}}));
  // Only Q's own cuts come back to P, never what pass 0 gave Q.
  const std::vector<Seg> p_added(p_all.begin() + 8, p_all.end());
  EXPECT_EQ(p_added, (std::vector<Seg>{{p(2, 2), p(4, 2), 3}, {p(1, 3), p(3, 1), 10}}));
  EXPECT_EQ(p_target.points.size(), 2u);

  // Calls are the snapshots' segments and points; the reversed segment and Q's repeat hit.
  EXPECT_EQ(counters.segment_calls, 10u);
  EXPECT_EQ(counters.segment_misses, 8u);
  EXPECT_EQ(counters.point_calls, 2u);
  EXPECT_EQ(counters.point_misses, 2u);
}

TEST(CrossCopyPair, AgreesWithThePlainCopyForSmallAndLargeRegions) {
  std::vector<ExactPoint3> parabola;  // 65 vertices: no edge lines
  for (long i = 0; i <= 64; ++i) parabola.push_back(p(i, i * i));
  FaceCuts big_p, big_q;
  big_p.segments = {{p(32, 0), p(32, 5000), 1}, {p(0, 0), p(64, 4096), 2}, {p(-5, 0), p(-5, 9), 3}};
  big_p.points = {{p(32, 1025), 4}, {p(32, 1023), 5}};
  big_q.segments = {{p(10, 50), p(10, 200), 6}};
  CrossCopyFixture f;
  const std::vector<std::tuple<std::vector<ExactPoint3>, FaceCuts, FaceCuts>> cases = {
      {k_square, f.p_cuts, f.q_cuts}, {parabola, big_p, big_q}};
  for (const auto& [polygon, p_cuts, q_cuts] : cases) {
    const GeometryMemoCounters counters = expect_memo_matches_plain(polygon, p_cuts, q_cuts);
    EXPECT_LE(counters.segment_misses, counters.segment_calls);
    EXPECT_LE(counters.point_misses, counters.point_calls);
  }
}

TEST(CrossCopyPair, ManyDistinctSegmentsOutgrowTheMemo) {
  // 2500 distinct segments, then the last 100 again: the memo is emptied at 2048 entries, so
  // only those recent repeats are found; Q's reversed copies come after two more emptyings.
  FaceCuts p_cuts, q_cuts;
  for (long i = 0; i < 2500; ++i) {
    p_cuts.segments.push_back(
        {ExactPoint3{q(i, 1000), q(-1), q(0)}, ExactPoint3{q(i, 1000), q(5), q(0)}, 1});
    q_cuts.segments.push_back(
        {ExactPoint3{q(i, 1000), q(5), q(0)}, ExactPoint3{q(i, 1000), q(-1), q(0)}, 2});
  }
  for (long i = 2400; i < 2500; ++i)
    p_cuts.segments.push_back(
        {ExactPoint3{q(i, 1000), q(-1), q(0)}, ExactPoint3{q(i, 1000), q(5), q(0)}, 3});
  const GeometryMemoCounters counters = expect_memo_matches_plain(k_square, p_cuts, q_cuts);
  EXPECT_EQ(counters.segment_calls, 5100u);
  EXPECT_EQ(counters.segment_misses, 5000u);
}

TEST(CrossCopyPair, PolygonOfTwoVerticesIsAnInternalError) {
  FaceCuts a, b;
  GeometryMemoCounters counters;
  EXPECT_THROW(
      intersection_graph::cross_copy_pair(counters, a, b, a, b, std::vector{p(0, 0), p(1, 0)}),
      InternalError);
}

}  // namespace
}  // namespace ov::kernel::robust
