/*
 * Checks how cut faces become shared, numbered points, and how those points are then registered on
 * the triangle edges they lie on. Exact triangles go through pair_narrow_phase, which fills
 * per-face cuts; candidate_points turns the cuts into one id per distinct point plus id pairs for
 * the segments; split_registries then works from that result and empties parts of it. The phases
 * must therefore run in this order, and anything needed from the candidates is read before the
 * split. Further tests cover uncut input, cancellation, and ids that must not depend on the number
 * of threads.
 */
#include "mesh-kernel/robust/intersection_graph_registries.hpp"

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <algorithm>

#include "graph_fixtures.hpp"
#include "mesh-kernel/robust/arrangement.hpp"
#include "mesh-kernel/robust/intersection_graph_build.hpp"

namespace ov::kernel::robust {
namespace {

// The registry is keyed by exact points, so expected coordinates are converted to rationals before
// they can be looked up.
ExactPoint3 p3(double x, double y, double z) { return rational::point3_from_f64(x, y, z); }

// P: a square in z = 0 split along its diagonal; Q: one upright triangle crossing both halves
// along y = 1, through the diagonal at (1, 1, 0).
struct Fixture {
  std::vector<Triangle9> p{{0, 0, 0, 2, 0, 0, 2, 2, 0}, {0, 0, 0, 2, 2, 0, 0, 2, 0}};
  // At z = 0 this triangle spans x = -0.5 to 2.5, wider than the square's 0 to 2, so every
  // crossing point lies inside Q and none on its edges.
  std::vector<Triangle9> q{{-1, 1, -1, 3, 1, -1, 1, 1, 3}};
  // Built from p and q, so these members must stay declared after them: members are initialised in
  // declaration order.
  OperandRecords rp = intersection_graph::operand_records(p),
                 rq = intersection_graph::operand_records(q);
  // One entry per triangle, two for P and one for Q; a change to the triangle lists has to change
  // these sizes too.
  std::vector<FaceCuts> cuts_p = std::vector<FaceCuts>(2), cuts_q = std::vector<FaceCuts>(1);

  // Until this is called the cuts stay empty, which the uncut case relies on. It returns void
  // because a fatal gtest assertion needs a void function.
  void cut() {
    std::vector<CoplanarPair> coplanar;
    std::uint64_t counter = 0;
    ASSERT_EQ(intersection_graph::pair_narrow_phase(rp.view(p), rq.view(q), cuts_p, cuts_q,
                                                    coplanar, counter, nullptr, nullptr),
              PhaseOutcome::Done);
  }
};

TEST(IntersectionGraphRegistries, SharedPointsGetOneIdAndRegisterOnEveryEdge) {
  Fixture fx;
  fx.cut();
  CandidatePoints cand;
  ASSERT_EQ(intersection_graph::candidate_points(fx.rp.view(fx.p), fx.rq.view(fx.q), fx.cuts_p,
                                                 fx.cuts_q, nullptr, nullptr, cand),
            PhaseOutcome::Done);
  // Three distinct points: (0,1,0), (1,1,0), (2,1,0); Q's face reports each once.
  EXPECT_EQ(cand.registry.size(), 3u);
  // The total counts reports per face, not distinct points: two from each half of the square and
  // three from Q make 7, against 3 ids.
  EXPECT_EQ(cand.total, 2u + 2u + 3u);
  const std::uint32_t on_diagonal = cand.registry.entries().at(p3(1, 1, 0));
  ASSERT_TRUE(cand.candidates[0].find(0) && cand.candidates[0].find(1) &&
              cand.candidates[1].find(0));
  for (const auto* list :
       {cand.candidates[0].find(0), cand.candidates[0].find(1), cand.candidates[1].find(0)})
    EXPECT_NE(std::find(list->begin(), list->end(), on_diagonal), list->end());
  // Face f owns the pairs from offsets[f] up to offsets[f + 1]: each half of P has one segment,
  // while Q's single face has both.
  EXPECT_EQ(cand.instances[0].offsets, (std::vector<std::uint64_t>{0, 1, 2}));
  EXPECT_EQ(cand.instances[1].offsets, (std::vector<std::uint64_t>{0, 2}));
  // The segment P0 ∩ Q appears in both faces with the same ends.
  EXPECT_EQ(segment_key(cand.instances[0].pairs[0].first, cand.instances[0].pairs[0].second),
            segment_key(cand.instances[1].pairs[0].first, cand.instances[1].pairs[0].second));
  for (std::size_t id = 0; id < cand.points.size(); ++id)
    EXPECT_EQ(cand.points_f64[id], (Point3d{rational::to_f64(cand.points[id].x), 1.0, 0.0}));

  std::vector<std::optional<double>> fractions;
  ProgressReporter progress([&](ProgressStage s, std::optional<double> f) {
    EXPECT_EQ(s, 3u);
    fractions.push_back(f);
  });
  SplitRegistries reg;
  ASSERT_EQ(intersection_graph::split_registries(fx.rp.view(fx.p), fx.rq.view(fx.q), cand, nullptr,
                                                 &progress, reg),
            PhaseOutcome::Done);
  // The total is read after the phase, and done must have caught up with it.
  EXPECT_EQ(progress.total(), 6u);
  // Hits count per face: each half reports (1,1,0) on the diagonal and one point on an outer edge,
  // (2,1,0) or (0,1,0), giving 4 hits on 3 distinct edges.
  EXPECT_EQ(progress.done(), 6u);
  // The diagonal's point is reported by both halves but listed once.
  EXPECT_EQ(reg.edge_hits, 4u);
  EXPECT_EQ(reg.edges[0].size(), 3u);
  // The halves run along the diagonal in opposite directions, yet both must reach this one key;
  // otherwise there would be four edges.
  EXPECT_EQ(reg.edges[0].at(EdgeKey::of({2, 2, 0}, {0, 0, 0})).ids(),
            (std::vector<std::uint32_t>{on_diagonal}));
  EXPECT_TRUE(reg.edges[1].empty());
  EXPECT_EQ(reg.segment_hits, 0u);  // only instance ends lie on Q's two segments
  // The split consumes the candidates it is given, so a second split needs a freshly computed set.
  EXPECT_TRUE(cand.candidates[0].empty() && cand.candidates[1].empty() && cand.points_f64.empty());
}

TEST(IntersectionGraphRegistries, NoCutFaceAndCancel) {
  Fixture fx;
  CandidatePoints cand;
  ASSERT_EQ(intersection_graph::candidate_points(fx.rp.view(fx.p), fx.rq.view(fx.q), fx.cuts_p,
                                                 fx.cuts_q, nullptr, nullptr, cand),
            PhaseOutcome::Done);
  EXPECT_EQ(cand.registry.size(), 0u);
  EXPECT_TRUE(intersection_graph::candidate_faces(cand).empty());
  // Uncut faces still take a slot, so two faces give three offsets, all zero.
  EXPECT_EQ(cand.instances[0].offsets, (std::vector<std::uint64_t>{0, 0, 0}));
  SplitRegistries reg;
  EXPECT_EQ(intersection_graph::split_registries(fx.rp.view(fx.p), fx.rq.view(fx.q), cand, nullptr,
                                                 nullptr, reg),
            PhaseOutcome::Done);

  fx.cut();
  CancelFlag flag;
  flag.cancel();
  CandidatePoints stopped;
  EXPECT_EQ(intersection_graph::candidate_points(fx.rp.view(fx.p), fx.rq.view(fx.q), fx.cuts_p,
                                                 fx.cuts_q, &flag, nullptr, stopped),
            PhaseOutcome::Cancelled);
  // Computed without the flag, so that the Cancelled below comes from the split itself and not
  // from incomplete input.
  CandidatePoints full;
  ASSERT_EQ(intersection_graph::candidate_points(fx.rp.view(fx.p), fx.rq.view(fx.q), fx.cuts_p,
                                                 fx.cuts_q, nullptr, nullptr, full),
            PhaseOutcome::Done);
  SplitRegistries none;
  EXPECT_EQ(intersection_graph::split_registries(fx.rp.view(fx.p), fx.rq.view(fx.q), full, &flag,
                                                 nullptr, none),
            PhaseOutcome::Cancelled);
}

TEST(IntersectionGraphRegistries, IdsAreThoseOfInterningEveryPointInOrder) {
  // Rows of cubes cut by shifted, coplanar-touching ones: many cut faces, so the lookups run on
  // the pool. The reference interns each cut face's crossings in work order, then both ends of
  // every segment face by face, one point at a time.
  std::vector<Triangle9> p, q;
  for (int k = 0; k < 6; ++k) {
    for (const Triangle9& t : test::cube_soup(2.0 * k, 0, 0)) p.push_back(t);
    // The shifts vary with k: k = 0 passes (0.5, 0, 0), level with its partner in y and z, while k
    // = 5 passes (10.5, 0.5, 0.5).
    for (const Triangle9& t :
         test::cube_soup(2.0 * k + 0.5, 0.25 * (k % 3), k % 2 ? 0.5 : 0.0, 1.25))
      q.push_back(t);
  }
  const OperandRecords rp = intersection_graph::operand_records(p),
                       rq = intersection_graph::operand_records(q);
  std::vector<FaceCuts> cuts_p(p.size()), cuts_q(q.size());
  std::vector<CoplanarPair> coplanar;
  std::uint64_t counter = 0;
  ASSERT_EQ(intersection_graph::pair_narrow_phase(rp.view(p), rq.view(q), cuts_p, cuts_q, coplanar,
                                                  counter, nullptr, nullptr),
            PhaseOutcome::Done);

  CandidateRegistry reference;
  for (const WorkEntry& e : intersection_graph::cut_faces(cuts_p, cuts_q)) {
    const Triangle9& t = e.operand == 0 ? p[e.face] : q[e.face];
    const FaceCuts& cuts = e.operand == 0 ? cuts_p[e.face] : cuts_q[e.face];
    const std::optional<std::vector<ExactPoint3>> crossings =
        arrangement::face_crossings(t, cuts, nullptr);
    ASSERT_TRUE(crossings);
    for (const ExactPoint3& point : *crossings) reference.intern(point);
  }
  // This second pass must follow the one over the crossings, because ids are handed out in order
  // of first appearance and a swap would renumber the points.
  std::array<std::vector<std::pair<std::uint32_t, std::uint32_t>>, 2> pairs;
  for (int op = 0; op < 2; ++op)
    for (const FaceCuts& cuts : op == 0 ? cuts_p : cuts_q)
      for (const CutSegment& s : cuts.segments)
        pairs[op].emplace_back(reference.intern(s.start), reference.intern(s.end));
  // Guards against a scene with so few segments that the comparison below would prove little.
  ASSERT_GT(pairs[0].size(), 16u);

  // The limit lasts for one iteration. It is an upper bound on parallelism, so 1 forces a serial
  // run and 32 merely allows a parallel one; both must give identical ids.
  for (const int threads : {1, 32}) {
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
    CandidatePoints cand;
    ASSERT_EQ(intersection_graph::candidate_points(rp.view(p), rq.view(q), cuts_p, cuts_q, nullptr,
                                                   nullptr, cand),
              PhaseOutcome::Done);
    EXPECT_EQ(cand.registry.entries(), reference.entries()) << threads;
    EXPECT_EQ(cand.instances[0].pairs, pairs[0]) << threads;
    EXPECT_EQ(cand.instances[1].pairs, pairs[1]) << threads;
    // Must hold before the loop, which indexes both arrays by the same id.
    ASSERT_EQ(cand.points_f64.size(), cand.points.size());
    for (std::size_t id = 0; id < cand.points.size(); ++id)
      EXPECT_EQ(cand.points_f64[id],
                (Point3d{rational::to_f64(cand.points[id].x), rational::to_f64(cand.points[id].y),
                         rational::to_f64(cand.points[id].z)}));
  }
}

}  // namespace
}  // namespace ov::kernel::robust
