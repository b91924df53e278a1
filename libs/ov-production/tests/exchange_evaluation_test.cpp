/*
 * Builds small jobs by hand and checks how they become triangle parts ready for export. The
 * fixtures make a job of faceted objects under one render tree, and the tests then alter its
 * objects, tree or flags before evaluating it again. Native jobs are read straight from the object
 * facets, first alone and then through the full evaluation, which also handles stages,
 * cancellation, the stored scheduler report and optional simplification. Errors are compared by
 * their exact text, so the order in which checks run is part of what is tested.
 */
#include "ov-production/evaluation/exchange_evaluation.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "../../ov-session/tests/object_fixtures.hpp"

namespace ov::production {
namespace {

using scene::RenderNode;

// Yields a command error's bare text, without what message() puts around it, and falls back to
// message() for other kinds such as a cancellation.
std::string error_text(const session::SessionError& e) {
  const auto* command = e.get_if<session::SessionError::Command>();
  return command ? command->text : e.message();
}

// The sizes split the flat corner list into polygons: {3, 3} would take corners 0 to 2 and then 3
// to 5. Nothing is checked here, so that tests can pass lists that do not fit together.
scene::SceneObject facet_object(std::uint64_t node, std::vector<geometry::Point3f> points,
                                std::vector<std::int32_t> sizes,
                                std::vector<std::uint32_t> corners) {
  scene::SceneObject object;
  object.node = node;
  object.kind = 4;
  object.material_name = "Gold";
  // The assignment runs from right to left: the placed points take the moved list, then the stored
  // points copy it. Both lists therefore start equal.
  object.points = object.placed_points = std::move(points);
  object.facet.emplace();
  object.facet->polygon_sizes = std::move(sizes);
  object.facet->polygon_indices = std::move(corners);
  return object;
}

const std::vector<geometry::Point3f> kSquare = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};

// A native job whose render tree is a union of one leaf per object.
ProductionJob native_job(std::vector<scene::SceneObject> objects) {
  ProductionJob job;
  job.native = true;
  job.precision = {ProductionPrecision::Tolerance{kNativeTolerance}};
  // Objects refer to nodes by index, so the nodes must exist before any object is evaluated.
  job.sources.nodes.resize(objects.size());
  // The container states its child count and its leaves follow it directly. Two objects give a
  // union of 2, leaf 0, leaf 1, where the leaf number is an index into the objects.
  job.sources.render_tree.push_back(
      RenderNode::container(RenderNode::kUnion, static_cast<std::uint32_t>(objects.size())));
  for (std::size_t i = 0; i < objects.size(); ++i)
    job.sources.render_tree.push_back(RenderNode::leaf(static_cast<std::int32_t>(i)));
  job.sources.objects = std::move(objects);
  return job;
}

// The triangles of a part as corner positions, independent of vertex numbering.
std::vector<std::array<solid::Point3, 3>> corner_triangles(const ExchangePart& part) {
  std::vector<std::array<solid::Point3, 3>> out;
  for (const auto& t : part.mesh.triangles)
    out.push_back(
        {part.mesh.positions[t[0]], part.mesh.positions[t[1]], part.mesh.positions[t[2]]});
  return out;
}

TEST(ExchangeEvaluation, NativeQuadFansFromItsFirstCornerAndMirrorsReverse) {
  auto job = native_job({facet_object(0, kSquare, {4}, {0, 1, 2, 3})});
  job.sources.nodes[0].layer = 7;
  auto parts = native_exchange_parts(job);
  ASSERT_TRUE(parts) << parts.error().message();
  ASSERT_EQ(parts->size(), 1u);
  const solid::Point3 p0{0, 0, 0}, p1{1, 0, 0}, p2{1, 1, 0}, p3{0, 1, 0};
  using Tris = std::vector<std::array<solid::Point3, 3>>;
  // The corners 0, 1, 2, 3 become the triangles 0, 1, 2 and 0, 2, 3, which share the first corner.
  EXPECT_EQ(corner_triangles((*parts)[0]), (Tris{{p0, p1, p2}, {p0, p2, p3}}));
  EXPECT_EQ((*parts)[0].layer, 7u);
  const auto& provenance = (*parts)[0].provenance;
  EXPECT_EQ(provenance.material_name, "Gold");
  ASSERT_TRUE(provenance.face_sources);
  EXPECT_EQ(provenance.face_sources->form(), FaceSources::Form(FaceSources::Uniform{0}));

  // Placed by a reference with a mirroring placement: every fan triangle reversed.
  job.sources.objects[0].instanced = 1;
  // Scaling x by -1 gives a determinant of -1, which marks the placement as mirroring. The
  // expected positions stay the same, because the points are already placed: the matrix decides
  // the winding and does not move anything.
  job.sources.objects[0].frame_b = session::test::scaled(-1, 1, 1);
  auto mirrored = native_exchange_parts(job);
  ASSERT_TRUE(mirrored) << mirrored.error().message();
  EXPECT_EQ(corner_triangles((*mirrored)[0]), (Tris{{p0, p2, p1}, {p0, p3, p2}}));
  // The same matrix on an object no reference placed changes nothing.
  job.sources.objects[0].instanced = 0;
  EXPECT_EQ(corner_triangles(native_exchange_parts(job)->at(0)),
            (Tris{{p0, p1, p2}, {p0, p2, p3}}));

  // An object whose placed copy was let go is read from its stored points.
  scene::SceneObject& object = job.sources.objects[0];
  object.points = object.placed_points;
  object.placed_points.clear();
  // The flag is what tells the reader that the empty placed list means "use the stored points".
  object.placed_are_points = 1;
  auto stored = native_exchange_parts(job);
  ASSERT_TRUE(stored) << stored.error().message();
  EXPECT_EQ(corner_triangles(stored->at(0)), (Tris{{p0, p1, p2}, {p0, p2, p3}}));
}

TEST(ExchangeEvaluation, NativeTessellationErrors) {
  // Three points on one line, so their triangle has valid indices but no area.
  const std::vector<geometry::Point3f> flat = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
  const struct {
    scene::SceneObject object;
    std::string text;
  } cases[] = {
      {facet_object(0, kSquare, {-1}, {0, 1, 2}),
       "生产导出：out of range integral type conversion attempted"},
      {facet_object(0, kSquare, {3, 2}, {0, 1, 2, 0, 1}), "生产导出：原版 STL 多边形不足三个顶点"},
      {facet_object(0, kSquare, {3, 3}, {0, 1, 2, 0, 2}), "生产导出：原版 STL 面索引不完整"},
      {facet_object(0, kSquare, {3}, {0, 1, 2, 3}), "生产导出：原版 STL 多余面索引"},
      {facet_object(0, kSquare, {3}, {0, 1, 4}), "生产导出：原版 STL 顶点越界"},
      {facet_object(0, kSquare, {3}, {0, 1, 0x8000'0000u}), "生产导出：原版 STL 顶点越界"},
      {facet_object(0, flat, {3}, {0, 1, 2}), "生产导出：原生采样没有非零面积三角面"},
  };
  // The cases cover, in order: a negative size, a polygon of two corners, six corners wanted with
  // five given, one corner left over, index 4 into four points, an index with the top bit set, and
  // a mesh whose sole triangle is flat.
  for (const auto& c : cases) {
    auto parts = native_exchange_parts(native_job({c.object}));
    ASSERT_FALSE(parts) << c.text;
    EXPECT_EQ(error_text(parts.error()), c.text);
  }
  auto unsampled = facet_object(0, kSquare, {}, {});
  unsampled.facet.reset();
  EXPECT_EQ(error_text(native_exchange_parts(native_job({unsampled})).error()),
            "生产导出：原版 STL 面尚未采样");
  // An unsampled object that no positive path reaches is never looked at.
  auto cut = native_job({facet_object(0, kSquare, {4}, {0, 1, 2, 3}), unsampled});
  // The second object is now subtracted, so it adds no surface of its own and the two triangles of
  // the square remain.
  cut.sources.render_tree[0].mode = RenderNode::kDifference;
  auto kept = native_exchange_parts(cut);
  ASSERT_TRUE(kept) << kept.error().message();
  ASSERT_EQ(kept->size(), 1u);
  EXPECT_EQ(kept->at(0).mesh.triangles.size(), 2u);

  // The unsampled object is still in the job, yet the error is about the intersection.
  cut.sources.render_tree[0].mode = RenderNode::kIntersection;
  EXPECT_EQ(error_text(native_exchange_parts(cut).error()),
            "生产导出：原版 STL 路径尚未确认交集组；请使用实体求值导出");
  cut.sources.render_tree.pop_back();  // the tree no longer covers every object
  EXPECT_TRUE(error_text(native_exchange_parts(cut).error()).starts_with("生产导出："));
}

TEST(ExchangeEvaluation, StartEmptiesTheReportAndChecksTheTolerance) {
  const auto job = native_job({facet_object(0, kSquare, {4}, {0, 1, 2, 3})});
  job.set_scheduler_report(nlohmann::ordered_json{{"schema", "old"}});
  session::ProgressHandle progress;
  // With simplification off the tolerance is not checked, so even NaN passes.
  auto plain = evaluate_exchange_solids(job, progress, false, std::nan(""));
  ASSERT_TRUE(plain) << plain.error().message();
  EXPECT_FALSE(plain->compaction);
  EXPECT_EQ(plain->parts.size(), 1u);
  EXPECT_EQ(progress.snapshot().stage, "正在准备原版网格");
  EXPECT_FALSE(job.scheduler_report());

  const double inf = std::numeric_limits<double>::infinity();
  // The first value is just above the upper limit. NaN compares false with everything, so the
  // range test has to be written in a way that refuses it.
  for (const double t : {0.0100001, 0.0, std::nan(""), inf}) {
    auto refused = evaluate_exchange_solids(job, session::ProgressHandle{}, true, t);
    ASSERT_FALSE(refused) << t;
    EXPECT_EQ(error_text(refused.error()), "生产导出：成品简化公差须在 0.000001..0.01 mm");
  }
  // Both ends of the range are accepted.
  for (const double t : {0.01, 0.000001}) {
    session::ProgressHandle simplifying;
    auto simplified = evaluate_exchange_solids(job, simplifying, true, t);
    ASSERT_TRUE(simplified) << simplified.error().message();
    ASSERT_TRUE(simplified->compaction);
    EXPECT_EQ(simplified->compaction->tolerance_mm, t);
    EXPECT_EQ(simplified->compaction->input_triangles, 2u);
    EXPECT_EQ(simplifying.snapshot().stage, "正在简化成品网格");
  }

  // A cancelled run stops at the first stage, before the tolerance is looked at.
  job.set_scheduler_report(nlohmann::ordered_json{{"schema", "old"}});
  session::ProgressHandle cancelled;
  cancelled.cancel();
  auto stopped = evaluate_exchange_solids(job, cancelled, true, 5.0);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(error_text(stopped.error()), "操作已取消");
  // The old report is gone although the run was stopped, so clearing it does not depend on the run
  // succeeding.
  EXPECT_FALSE(job.scheduler_report());
}

// Having nothing to evaluate is a success here, not an error. Simplification was asked for, so its
// record is present and counts zero input triangles.
TEST(ExchangeEvaluation, EvaluatedJobWithoutNodesHasNoParts) {
  ProductionJob job;
  job.grid = true;
  session::ProgressHandle progress;
  auto evaluation = evaluate_exchange_solids(job, progress, true, 0.01);
  ASSERT_TRUE(evaluation) << evaluation.error().message();
  EXPECT_TRUE(evaluation->parts.empty());
  ASSERT_TRUE(evaluation->compaction);
  EXPECT_EQ(evaluation->compaction->input_triangles, 0u);
  EXPECT_FALSE(job.scheduler_report());
}

}  // namespace
}  // namespace ov::production
