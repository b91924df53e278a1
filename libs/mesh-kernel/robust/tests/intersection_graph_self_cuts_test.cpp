#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <random>

#include "exact_print.hpp"
#include "intersection_graph/detail.hpp"
#include "mesh-kernel/robust/graph_geom_triangle.hpp"
#include "mesh-kernel/robust/intersection_graph.hpp"

namespace ov::kernel::robust {
namespace {

// One operand with its usable flags and boxes, as the build prepares it.
struct Operand {
  std::vector<Triangle9> tris;
  std::vector<std::uint8_t> usable;
  std::vector<TriangleBox> boxes;
  explicit Operand(std::vector<Triangle9> t) : tris(std::move(t)) {
    for (const Triangle9& x : tris) {
      usable.push_back(graph_geom::triangle_is_degenerate(x) ? 0 : 1);
      boxes.push_back(TriangleBox::of(x));
    }
  }
  GraphOperand view() const { return {tris, usable, boxes}; }
};

struct Result {
  PhaseOutcome outcome;
  std::vector<FaceCuts> p, q;
  std::uint64_t counter;
};

Result run(const Operand& p, const Operand& q, std::uint64_t counter = 0,
           const CancelFlag* cancel = nullptr) {
  Result r{PhaseOutcome::Done, std::vector<FaceCuts>(p.tris.size()),
           std::vector<FaceCuts>(q.tris.size()), counter};
  r.outcome = intersection_graph::self_intersection_cuts(p.view(), q.view(), r.p, r.q, r.counter,
                                                         cancel, nullptr);
  return r;
}

// Tilted blades that each pierce one horizontal sheet and cross their neighbours, then
// `far` triangles far away that cut nothing.
std::vector<Triangle9> blades(std::size_t count, std::size_t far) {
  std::vector<Triangle9> t = {{-1, -1, 0, 200, -1, 0, -1, 200, 0}};
  for (std::size_t i = 0; i + 1 < count; ++i) {
    const double x = 1.5 * static_cast<double>(i);
    t.push_back({x, 0, -1, x + 2, 1, -1, x + 1, 0.5, 1});
  }
  for (std::size_t i = 0; i < far; ++i) {
    const double x = 1000 + 3.0 * static_cast<double>(i);
    t.push_back({x, 1000, 1000, x + 1, 1000, 1000, x, 1001, 1000});
  }
  return t;
}

void expect_same_cuts(const std::vector<FaceCuts>& a, const std::vector<FaceCuts>& b,
                      std::size_t faces) {
  for (std::size_t f = 0; f < faces; ++f) {
    ASSERT_EQ(a[f].segments.size(), b[f].segments.size()) << "face " << f;
    for (std::size_t k = 0; k < a[f].segments.size(); ++k) {
      EXPECT_EQ(a[f].segments[k].start, b[f].segments[k].start);
      EXPECT_EQ(a[f].segments[k].end, b[f].segments[k].end);
      EXPECT_EQ(a[f].segments[k].tag, b[f].segments[k].tag);
    }
  }
}

TEST(SelfIntersectionCuts, TwoCrossingTrianglesShareOneTaggedSegment) {
  const Operand p(
      {{0, 0, 0, 4, 0, 0, 0, 4, 0}, {1, 1, -1, 1, 1, 1, 1, 7, 1}, {9, 9, 9, 9, 9, 9, 9, 9, 9}});
  const Operand q({});
  const Result r = run(p, q, 5);
  ASSERT_EQ(r.outcome, PhaseOutcome::Done);
  EXPECT_EQ(r.counter, 6u);
  ASSERT_EQ(r.p[0].segments.size(), 1u);
  ASSERT_EQ(r.p[1].segments.size(), 1u);
  EXPECT_EQ(r.p[0].segments[0].tag, 5u);
  EXPECT_EQ(r.p[1].segments[0].tag, 5u);
  EXPECT_EQ(r.p[0].segments[0].start, r.p[1].segments[0].start);
  EXPECT_EQ(r.p[0].segments[0].end, r.p[1].segments[0].end);
  EXPECT_TRUE(r.p[2].empty());
}

TEST(SelfIntersectionCuts, CleanSoupsChangeNothing) {
  const Operand cube_like({{0, 0, 0, 1, 0, 0, 0, 1, 0},
                           {0, 0, 0, 0, 1, 0, 0, 0, 1},
                           {0, 0, 0, 0, 0, 1, 1, 0, 0},
                           {1, 0, 0, 0, 1, 0, 0, 0, 1}});
  const Result r = run(cube_like, cube_like, 7);
  EXPECT_EQ(r.counter, 7u);
  for (const auto* cuts : {&r.p, &r.q})
    for (const FaceCuts& c : *cuts) EXPECT_TRUE(c.empty());
}

TEST(SelfIntersectionCuts, SequentialAndPooledRunsAgree) {
  // 63 triangles run on the calling thread, 64 on the pool; the extra one is far away, so the
  // cuts of the first 63 faces and every tag must match, for any number of threads.
  const Operand small(blades(63, 0));
  const Operand large(blades(63, 1));
  const Operand q(blades(10, 0));
  const Result seq = run(small, q);
  ASSERT_GT(seq.counter, 62u);
  const Result pooled = run(large, q);
  EXPECT_EQ(pooled.counter, seq.counter);
  expect_same_cuts(seq.p, pooled.p, 63);
  expect_same_cuts(seq.q, pooled.q, 10);
  EXPECT_TRUE(pooled.p[63].empty());
  const Operand big(blades(300, 5));
  const Result many = run(big, q);
  tbb::global_control one_thread(tbb::global_control::max_allowed_parallelism, 1);
  const Result single = run(big, q);
  EXPECT_EQ(single.counter, many.counter);
  expect_same_cuts(single.p, many.p, big.tris.size());
}

// The cuts the per-triangle search makes: self_cut_task for every triangle in index order, each
// item's pairs in ascending partner order, one tag per piece.
std::vector<FaceCuts> cuts_one_triangle_at_a_time(const Operand& p, std::uint64_t& counter) {
  const GraphOperand op = p.view();
  const intersection_graph::detail::UsableIndex index =
      intersection_graph::detail::usable_index(op);
  const SelfCutInput input{op.usable, {}, 0, &index.collider, index.order, op.boxes, op.triangles};
  std::vector<FaceCuts> cuts(p.tris.size());
  for (std::size_t i = 0; i < p.tris.size(); ++i)
    for (auto& [j, segments] : intersection_graph::self_cut_task(input, i).cuts)
      for (auto& [a, b] : segments) {
        cuts[i].segments.push_back({a, b, counter});
        cuts[j].segments.push_back({a, b, counter});
        ++counter;
      }
  return cuts;
}

// The phase finds each pair from one side of the hierarchy only, yet gives the per-triangle
// search's cuts and tags: blades crossing each other and a sheet, and a cloud of small random
// triangles (many overlapping boxes, some crossings), on the pool and on one thread.
TEST(SelfIntersectionCuts, PairsFoundOnceGiveThePerTriangleSearchsCuts) {
  std::mt19937_64 rng(20261219);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<Triangle9> cloud;
  for (int t = 0; t < 800; ++t) {
    Triangle9 tri;
    const double x = 4 * unit(rng), y = 4 * unit(rng), z = 4 * unit(rng);
    for (int k = 0; k < 3; ++k)
      for (int c = 0; c < 3; ++c) tri[3 * k + c] = (c == 0 ? x : (c == 1 ? y : z)) + unit(rng);
    cloud.push_back(tri);
  }
  for (const Operand& p : {Operand(blades(300, 5)), Operand(cloud)})
    for (const int threads : {1, 32}) {
      tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
      std::uint64_t counter = 3;
      const std::vector<FaceCuts> want = cuts_one_triangle_at_a_time(p, counter);
      const Result got = run(p, Operand({}), 3);
      EXPECT_EQ(got.counter, counter);
      EXPECT_GT(counter, 100u);
      expect_same_cuts(got.p, want, p.tris.size());
    }
}

TEST(SelfIntersectionCuts, KnownCleanSoupSkipsItsSearchAndLeavesTheOtherAsItWas) {
  // P is clean and flagged so; Q cuts itself and is still searched, with the same tags as when
  // P was searched too. Progress still runs to the full total.
  const Operand p(blades(1, 80));
  const Operand q(blades(40, 0));
  const Result searched = run(p, q, 3);
  std::vector<FaceCuts> cp(p.tris.size()), cq(q.tris.size());
  std::uint64_t counter = 3;
  ProgressReporter progress([](ProgressStage, std::optional<double>) {});
  GraphOperand flagged = p.view();
  flagged.known_clean = true;
  ASSERT_EQ(intersection_graph::self_intersection_cuts(flagged, q.view(), cp, cq, counter, nullptr,
                                                       &progress),
            PhaseOutcome::Done);
  ASSERT_GT(searched.counter, 3u);
  EXPECT_EQ(counter, searched.counter);
  expect_same_cuts(searched.p, cp, cp.size());
  expect_same_cuts(searched.q, cq, cq.size());
  EXPECT_EQ(progress.done(), progress.total());
  EXPECT_EQ(progress.total(), p.tris.size() + q.tris.size());
}

TEST(SelfIntersectionCuts, CancelStopsBeforeAnyTask) {
  const Operand p(blades(100, 0));
  CancelFlag cancel;
  cancel.cancel();
  EXPECT_EQ(run(p, p, 0, &cancel).outcome, PhaseOutcome::Cancelled);
  const Operand small(blades(5, 0));
  EXPECT_EQ(run(small, small, 0, &cancel).outcome, PhaseOutcome::Cancelled);
}

TEST(SelfIntersectionCuts, ReportsProgressOverBothSoups) {
  std::vector<std::pair<ProgressStage, std::optional<double>>> reports;
  ProgressReporter progress(
      [&](ProgressStage s, std::optional<double> f) { reports.emplace_back(s, f); });
  const Operand p(blades(70, 0));
  const Operand q(blades(30, 0));
  std::vector<FaceCuts> cp(70), cq(30);
  std::uint64_t counter = 0;
  ASSERT_EQ(intersection_graph::self_intersection_cuts(p.view(), q.view(), cp, cq, counter, nullptr,
                                                       &progress),
            PhaseOutcome::Done);
  EXPECT_EQ(progress.stage(), progress_stage::kSelfIntersectionCuts);
  EXPECT_EQ(progress.total(), 100u);
  EXPECT_EQ(progress.done(), 100u);
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back().second, std::optional<double>(1.0));
}

}  // namespace
}  // namespace ov::kernel::robust
