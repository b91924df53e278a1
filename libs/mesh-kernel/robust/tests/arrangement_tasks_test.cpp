/*
 * Exercises the per-face tasks and the two loops that run them over a work list, on a three-face
 * operand small enough to list its results by hand. A work entry pairs an operand index with a
 * face index. The fixture owns the soup, the cuts and the registries, and a test fills the work
 * list before it asks for an environment, which points back into the fixture. Single tasks are
 * checked for vertex order and bad indices, then the loops for equal results across thread counts,
 * for what reaches the sink, and for cancellation.
 */
#include "mesh-kernel/robust/arrangement_tasks.hpp"

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include "exact_print.hpp"
#include "mesh-kernel/robust/internal_error.hpp"

namespace ov::kernel::robust {
namespace {

ExactPoint3 p3(double x, double y, double z) { return rational::point3_from_f64(x, y, z); }

const Triangle9 k_face = {0, 0, 0, 16, 0, 0, 0, 16, 0};

// Operand P: face 0 untouched, face 1 only registered on by a neighbour (a point on its edge
// 0 → 1), face 2 with its own point and a segment that has a point registered on it.
struct Fixture {
  // Face 0 shares just the edge from the origin to (0, 16, 0) with the other two, and nothing is
  // registered there, so it stays uncut.
  std::vector<Triangle9> soup{{0, 0, 0, 0, 16, 0, -16, 0, 0}, k_face, k_face};
  std::vector<FaceCuts> cuts = std::vector<FaceCuts>(3);
  std::vector<ExactPoint3> points{p3(4, 0, 0), p3(4, 8, 0), p3(4, 4, 0), p3(1, 0, 0)};
  EdgeRegistry edges;
  SegmentInstances instances;
  SegmentRegistry segment_registry;
  WorkList work;

  Fixture() {
    edges[EdgeKey::of({0, 0, 0}, {16, 0, 0})].add(0);
    // The same edge named from its other end. Face 1 is expected to gather both point 0 and point
    // 3, so the direction must not matter.
    edges[EdgeKey::of({16, 0, 0}, {0, 0, 0})].add(3);
    cuts[2].points.push_back({p3(10, 2, 0), 7});
    cuts[2].segments.push_back({points[0], points[1], 7});
    instances.pairs = {{0, 1}};
    // Face f owns the pairs from offsets[f] up to offsets[f + 1]: faces 0 and 1 have the empty
    // range 0 to 0, face 2 has pair 0.
    instances.offsets = {0, 0, 0, 1};
    segment_registry[segment_key(1, 0)].add(2);
    segment_registry[segment_key(1, 0)].add(0);  // also on the edge: gathered once
  }
  FaceTaskEnvironment env(const CancelFlag* cancel = nullptr) const {
    FaceTaskEnvironment e;
    e.operands[0] = {soup, cuts, &edges, &instances};
    e.segment_registry = &segment_registry;
    e.points = points;
    e.work = work;
    e.cancel = cancel;
    return e;
  }
};

TEST(ArrangementTasks, GathersRegisteredPointsAfterTheFacesOwn) {
  Fixture fx;
  fx.work = {{0, 0}, {0, 1}, {0, 2}};
  const FaceTaskEnvironment env = fx.env();
  EXPECT_TRUE(
      std::holds_alternative<FaceNotCut>(intersection_graph::face_arrangement_task(env, 0)));

  // Only registered points: they split the boundary, and nothing is constrained.
  const FaceTaskResult r1 = intersection_graph::face_arrangement_task(env, 1);
  const auto& a1 = std::get<FaceArrangement>(r1);
  // Point 3 at x = 1 precedes point 0 at x = 4, so registered points are ordered by position, not
  // by id.
  EXPECT_EQ(a1.vertices, (std::vector<ExactPoint3>{p3(0, 0, 0), p3(16, 0, 0), p3(0, 16, 0),
                                                   p3(1, 0, 0), p3(4, 0, 0)}));
  // Two extra vertices on the border make five in all, and 5 − 2 = 3 triangles.
  EXPECT_EQ(a1.triangles.size(), 3u);

  // Own segment ends, own point, then the registered points ascending (each once).
  const FaceTaskResult r2 = intersection_graph::face_arrangement_task(env, 2);
  const auto& a2 = std::get<FaceArrangement>(r2);
  // (4, 0, 0) is a segment end and is also registered on the edge and on the segment; it is listed
  // once, at its earliest place.
  EXPECT_EQ(a2.vertices,
            (std::vector<ExactPoint3>{p3(0, 0, 0), p3(16, 0, 0), p3(0, 16, 0), p3(4, 0, 0),
                                      p3(4, 8, 0), p3(10, 2, 0), p3(1, 0, 0), p3(4, 4, 0)}));

  // Operand 2 does not exist, and face 3 below is one past the last of three. The environment is
  // built again after each change of the work list.
  fx.work = {{2, 0}};
  EXPECT_THROW(intersection_graph::face_arrangement_task(fx.env(), 0), InternalError);
  fx.work = {{0, 3}};
  EXPECT_THROW(intersection_graph::face_crossings_task(fx.env(), 0, 0), InternalError);
}

TEST(ArrangementTasks, LoopsGiveTheSameResultsOnAnyThreadCount) {
  auto same = [](const std::vector<FaceTaskResult>& a, const std::vector<FaceTaskResult>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      // The kinds must agree first, because std::get throws when b[i] holds another alternative.
      if (a[i].index() != b[i].index()) return false;
      if (const auto* fa = std::get_if<FaceArrangement>(&a[i])) {
        const auto& fb = std::get<FaceArrangement>(b[i]);
        if (!(fa->vertices == fb.vertices && fa->triangles == fb.triangles &&
              fa->flipped == fb.flipped))
          return false;
      }
    }
    return true;
  };
  Fixture fx;
  for (const std::size_t n : {std::size_t{15}, std::size_t{16}, std::size_t{40}}) {
    fx.work.clear();
    // The entries cycle through the three faces, so n = 15 gives five uncut results (index 0) and
    // ten arrangements (index 2).
    for (std::size_t i = 0; i < n; ++i) fx.work.push_back({0, i % 3});
    std::vector<std::vector<FaceTaskResult>> runs;
    for (const int threads : {1, 8}) {
      // The limit holds while this object lives, so it ends with each pass and does not leak into
      // the next.
      tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
      std::vector<double> fractions;
      ProgressReporter progress([&](ProgressStage stage, std::optional<double> f) {
        EXPECT_EQ(stage, 4u);
        // A report without a fraction is stored as −1 and cannot pass for the 0.0 expected first.
        fractions.push_back(f.value_or(-1));
      });
      runs.push_back(*intersection_graph::run_face_arrangements(fx.env(), &progress));
      EXPECT_EQ(progress.done(), n);
      EXPECT_EQ(fractions.front(), 0.0);
    }
    EXPECT_TRUE(same(runs[0], runs[1])) << n;
    for (std::size_t i = 0; i < n; ++i)
      EXPECT_EQ(runs[0][i].index(), i % 3 == 0 ? 0u : 2u) << "entry " << i;
  }
}

TEST(ArrangementTasks, CrossingsLoopHandsOverChunksInOrder) {
  Fixture fx;
  for (std::size_t i = 0; i < 20; ++i) fx.work.push_back({0, 2});
  std::size_t received = 0;
  const PhaseOutcome out = intersection_graph::run_face_crossings(
      fx.env(), nullptr, [&](std::size_t base, std::vector<std::vector<ExactPoint3>>& results) {
        EXPECT_EQ(base, 0u);
        received += results.size();
        // Here the face's own point precedes the segment ends, the reverse of the arrangement's
        // order, and the registered points are absent.
        for (const auto& r : results)
          EXPECT_EQ(r, (std::vector<ExactPoint3>{p3(10, 2, 0), p3(4, 0, 0), p3(4, 8, 0)}));
        return PhaseOutcome::Done;
      });
  EXPECT_EQ(out, PhaseOutcome::Done);
  EXPECT_EQ(received, 20u);
  // No cancel flag is given, so the sink's answer alone must end the loop and become its outcome.
  const auto refuse = [](std::size_t, std::vector<std::vector<ExactPoint3>>&) {
    return PhaseOutcome::Cancelled;
  };
  EXPECT_EQ(intersection_graph::run_face_crossings(fx.env(), nullptr, refuse),
            PhaseOutcome::Cancelled);
}

TEST(ArrangementTasks, CancelBeforeTheLoops) {
  Fixture fx;
  fx.work = {{0, 1}, {0, 2}};
  CancelFlag flag;
  flag.cancel();
  EXPECT_FALSE(intersection_graph::run_face_arrangements(fx.env(&flag), nullptr).has_value());
  const auto sink = [](std::size_t, std::vector<std::vector<ExactPoint3>>&) {
    ADD_FAILURE() << "a cancelled chunk reached the sink";
    return PhaseOutcome::Done;
  };
  EXPECT_EQ(intersection_graph::run_face_crossings(fx.env(&flag), nullptr, sink),
            PhaseOutcome::Cancelled);
  // With no work the raised flag does not count as a cancellation: the result is present and
  // empty.
  fx.work.clear();
  EXPECT_TRUE(intersection_graph::run_face_arrangements(fx.env(&flag), nullptr)->empty());
}

}  // namespace
}  // namespace ov::kernel::robust
