/*
 * Tests of partition_by_source, which splits a merged part into one part per source when its
 * triangles can be matched to the sources' facets. job() supplies two sources with one triangle
 * each, and merged() a part containing both triangles. The cases change one detail of these
 * fixtures and expect a split, a part that stays whole, or an error.
 */
#include "ov-production/files/appearance_partitions.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ov::production::appearance {
namespace {

scene::SceneObject facet_object(std::uint64_t node, std::string material,
                                std::vector<geometry::Point3f> points,
                                std::vector<std::int32_t> sizes,
                                std::vector<std::uint32_t> corners) {
  scene::SceneObject o;
  o.node = node;
  o.kind = 4;
  o.material_name = std::move(material);
  // Both point lists receive the same coordinates, as if the placement were the identity. The copy
  // has to come before the move on the next line.
  o.points = points;
  o.placed_points = std::move(points);
  o.facet.emplace();
  o.facet->polygon_sizes = std::move(sizes);
  o.facet->polygon_indices = std::move(corners);
  return o;
}

// Source 0: one triangle at z = 0 in "Gold"; source 1: one at z = 1 in `second_material`.
ProductionJob job(std::string second_material = "Silver", bool references = false) {
  ProductionJob j;
  for (int i = 0; i < 2; ++i) {
    ExchangeSourcePath path;
    path.path = std::to_string(i);
    path.reference = references;
    j.source_paths.push_back(path);
  }
  j.sources.nodes.resize(2);
  // Neither layer equals the 9 of the merged part, so a test can tell that the layer was taken
  // from the source node.
  j.sources.nodes[0].layer = 3;
  j.sources.nodes[1].layer = -1;
  j.sources.objects = {
      facet_object(0, "Gold", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {3}, {0, 1, 2}),
      facet_object(1, std::move(second_material), {{0, 0, 1}, {1, 0, 1}, {0, 1, 1}}, {3},
                   {0, 1, 2}),
  };
  return j;
}

// The union of both sources: source 1's triangle first, source 0's rotated.
ExchangePart merged() {
  ExchangePart p;
  // Point 3, (5, 5, 5), belongs to no triangle. Points 4 to 6 are source 0's corners starting from
  // its second one, so the match must accept a rotated corner order.
  p.mesh.positions = {{0, 0, 1}, {1, 0, 1}, {0, 1, 1}, {5, 5, 5}, {1, 0, 0}, {0, 1, 0}, {0, 0, 0}};
  p.mesh.triangles = {{0, 1, 2}, {4, 5, 6}};
  p.layer = 9;
  p.provenance.material_name = "Gold";
  p.provenance.primary_sources = {0, 1};
  // Source 5 contributes without being primary, so it belongs to neither half in particular.
  p.provenance.all_sources = {0, 1, 5};
  p.provenance.primary_material_names = {"Gold", "Silver"};
  p.provenance.material_names = {"Gold", "Silver"};
  p.provenance.derived = true;
  return p;
}

// An empty result means that the part stays whole. An error is also mapped to empty, but only
// after the expectation has recorded a failure, so it cannot pass for a whole part.
std::optional<std::vector<ExchangePart>> partitions(const ProductionJob& j, const ExchangePart& p) {
  auto result = partition_by_source(j, p, session::ProgressHandle{});
  EXPECT_TRUE(result.has_value()) << result.error().message();
  return result.value_or(std::nullopt);
}

TEST(AppearancePartitions, DifferentLooksSplitExactlyPerSource) {
  const auto split = partitions(job(), merged());
  ASSERT_TRUE(split.has_value());
  ASSERT_EQ(split->size(), 2u);
  const auto& gold = (*split)[0];
  // Points keep their order from the merged mesh, the unused (5, 5, 5) is gone, and triangle {4,
  // 5, 6} is renumbered to {0, 1, 2}.
  EXPECT_EQ(gold.mesh.positions, (std::vector<solid::Point3>{{1, 0, 0}, {0, 1, 0}, {0, 0, 0}}));
  EXPECT_EQ(gold.mesh.triangles, (std::vector<solid::Triangle>{{0, 1, 2}}));
  EXPECT_EQ(gold.layer, 3u);
  EXPECT_EQ(gold.provenance.primary_sources, (std::set<std::uint64_t>{0}));
  // From {0, 1, 5} only the other primary source is removed; the secondary source 5 stays with
  // both halves.
  EXPECT_EQ(gold.provenance.all_sources, (std::set<std::uint64_t>{0, 5}));
  EXPECT_EQ(gold.provenance.material_name, "Gold");
  EXPECT_EQ(gold.provenance.primary_material_names, (std::set<std::string>{"Gold"}));
  EXPECT_TRUE(gold.provenance.derived);
  const auto& silver = (*split)[1];
  EXPECT_EQ(silver.mesh.positions, (std::vector<solid::Point3>{{0, 0, 1}, {1, 0, 1}, {0, 1, 1}}));
  // The node's layer -1 arrives as the largest unsigned 32-bit value.
  EXPECT_EQ(silver.layer, static_cast<std::uint32_t>(-1));
  EXPECT_EQ(silver.provenance.material_name, "Silver");
  EXPECT_EQ(silver.provenance.all_sources, (std::set<std::uint64_t>{1, 5}));

  // Two references of one look split as well.
  auto refs = partitions(job("Gold", true), merged());
  ASSERT_TRUE(refs.has_value());
  EXPECT_EQ(refs->size(), 2u);
}

TEST(AppearancePartitions, PartsThatStayWhole) {
  auto one_source = merged();
  one_source.provenance.primary_sources = {0};
  auto new_face = merged();
  // The corner (5, 5, 5) occurs in neither source, so this triangle cannot be assigned.
  new_face.mesh.triangles.push_back({0, 1, 3});
  auto reversed = merged();
  // Swapping two corners reverses the winding, which a rotation of the corners does not.
  reversed.mesh.triangles[0] = {0, 2, 1};
  auto ambiguous_job = job();
  // Source 1 now has the same triangle as source 0, so the face at z = 0 has two candidates with
  // different materials.
  ambiguous_job.sources.objects[1] =
      facet_object(1, "Silver", {{1, 0, 0}, {0, 1, 0}, {0, 0, 0}}, {3}, {0, 1, 2});
  const struct {
    std::string name;
    ProductionJob job;
    ExchangePart part;
  } cases[] = {
      {"one primary source", job(), one_source},
      {"one look, no references", job("Gold"), merged()},
      {"a face made by the Boolean", job(), new_face},
      {"a reversed face", job(), reversed},
      {"a face of two looks", std::move(ambiguous_job), merged()},
  };
  for (const auto& c : cases) EXPECT_FALSE(partitions(c.job, c.part).has_value()) << c.name;

  // Without facet data source 1 offers no triangles to match.
  auto no_facet = job();
  no_facet.sources.objects[1].facet.reset();
  EXPECT_FALSE(partitions(no_facet, merged()).has_value());
}

TEST(AppearancePartitions, MirroredSourceReversesItsTriangles) {
  auto mirrored = job();
  auto& object = mirrored.sources.objects[1];
  object.instanced = 1;
  object.frame_b = geometry::Mat4::identity();
  // A negative x scale mirrors the frame. The placed points stay the same, so only the expected
  // winding changes: {0, 1, 2} no longer matches and {0, 2, 1} does.
  object.frame_b[0] = -1.0f;
  EXPECT_FALSE(partitions(mirrored, merged()).has_value());
  auto flipped = merged();
  flipped.mesh.triangles[0] = {0, 2, 1};
  EXPECT_TRUE(partitions(mirrored, flipped).has_value());
}

TEST(AppearancePartitions, Errors) {
  auto negative = job();
  negative.sources.objects[1].facet->polygon_sizes = {-1};
  auto beyond = job();
  // Sizes 3 and 1 ask for four corners, but only three indices exist.
  beyond.sources.objects[1].facet->polygon_sizes = {3, 1};
  auto two_corners = job();
  // Sizes 2 and 1 use up exactly the three indices, so the count is right, yet no polygon has the
  // three corners that a plane needs.
  two_corners.sources.objects[1].facet->polygon_sizes = {2, 1};
  const struct {
    ProductionJob job;
    std::string message;
  } cases[] = {
      {std::move(negative), "生产导出：out of range integral type conversion attempted"},
      {std::move(beyond), "生产导出：来源外观面索引不完整"},
      {std::move(two_corners), "生产导出：多边形没有有效平面"},
  };
  for (const auto& c : cases) {
    auto result = partition_by_source(c.job, merged(), session::ProgressHandle{});
    ASSERT_FALSE(result.has_value()) << c.message;
    EXPECT_EQ(result.error().message(), "command: " + c.message);
  }
  // Cancellation before the start must give an error, not the empty result that stands for a whole
  // part.
  session::ProgressHandle cancelled;
  cancelled.cancel();
  auto stopped = partition_by_source(job(), merged(), cancelled);
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error().message(), "command: 操作已取消");
}

}  // namespace
}  // namespace ov::production::appearance
