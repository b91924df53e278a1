#include "ov-schedule/mesh_cut.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "stone_fixtures.hpp"

namespace ov::schedule::mesh_cut {
namespace {

using testing::placed;
using testing::placement;

const scene::FacetMesh& blank(std::uint64_t slot) {
  return *(*testing::standard_library().slots)[slot].facet_mesh;
}

std::optional<PlacedLibraryStone> match(const LibraryStoneData& data,
                                        const std::vector<geometry::Point3f>& points,
                                        const scene::FacetMesh& topology) {
  session::ProgressHandle progress;
  auto result =
      match_library_stone(data, points, topology.polygon_sizes, topology.polygon_indices, progress);
  if (!result) ADD_FAILURE() << result.error().message();
  return result ? *result : std::nullopt;
}

TEST(SimilarityDeviation, IsZeroForSimilaritiesOnly) {
  const double c = std::cos(0.3), s = std::sin(0.3);
  const stone_schedule::Mat3d turned_mirrored = {2 * c, 2 * s, 0, -2 * s, 2 * c, 0, 0, 0, -2};
  EXPECT_NEAR(similarity_deviation(turned_mirrored, 4), 0, 1e-15);
  // Singular values 1, 1, 2: s = 2, deviation (1/2 - 1)^2 x 2 + (4/2 - 1)^2.
  EXPECT_NEAR(similarity_deviation({1, 0, 0, 0, 1, 0, 0, 0, 2}, 2), 1.5, 1e-15);
}

TEST(MeshCut, RecognisesPlacedCopiesOfLibraryStones) {
  const auto& data = testing::standard_library();
  const double round_weight = data.volumes.at(0) * 0.0176;
  const double c = std::cos(0.7), s = std::sin(0.7);
  const auto f = [](double v) { return static_cast<float>(v); };

  // Rotated, mirrored and scaled by 1.5: the round blank, weighing 1.5^3 of it.
  const auto turned =
      placement({f(1.5 * c), f(1.5 * s), 0, f(-1.5 * s), f(1.5 * c), 0, 0, 0, -1.5f}, {10, -3, 2});
  const auto round = match(data, placed(blank(0).points, turned), blank(0));
  ASSERT_TRUE(round.has_value());
  EXPECT_EQ(round->cut_name, "圆形钻石");
  EXPECT_TRUE(round->round);
  EXPECT_NEAR(round->carat, 3.375 * round_weight, 1e-6 * round->carat);
  EXPECT_NEAR(round->diameter_mm, 1.5 * data.girdles.at(0).diameter, 1e-5);

  // The round blank stretched to 1 x 0.7 is also an exact affine image of the round slot, but
  // an oval slot of the same topology fits it undistorted and wins.
  auto with_oval = std::make_shared<scene::GemLibrary>(2, (*data.slots)[0]);
  auto& oval_slot = (*with_oval)[1];
  oval_slot.library_index = 1;
  for (auto& p : std::get<jcd::Facet>(oval_slot.object.kind).points) p.y *= 0.7f;
  for (auto& p : oval_slot.facet_mesh->points) p.y *= 0.7f;
  const auto oval =
      match(testing::measured(with_oval, false),
            placed(blank(0).points, placement({1, 0, 0, 0, 0.7f, 0, 0, 0, 1})), blank(0));
  ASSERT_TRUE(oval.has_value());
  EXPECT_EQ(oval->cut_name, "切型 #1（1.00×0.70×0.59 mm）");  // slot 1 wins, library not standard
  EXPECT_NEAR(oval->carat, 0.7 * round_weight, 1e-6);

  // With the round slot alone the stretched copy still matches, as a stretched round stone.
  auto round_only = std::make_shared<scene::GemLibrary>(1, (*data.slots)[0]);
  const auto alone =
      match(testing::measured(round_only, true),
            placed(blank(0).points, placement({1, 0, 0, 0, 0.7f, 0, 0, 0, 1})), blank(0));
  ASSERT_TRUE(alone.has_value());
  EXPECT_EQ(alone->cut_name, "椭圆形钻 #0（1.00×0.70×0.59 mm）");
  EXPECT_NEAR(alone->carat, 0.7 * round_weight, 1e-6);
}

TEST(MeshCut, ToleranceIsRelativeWithAFloor) {
  const auto& data = testing::standard_library();
  struct Case {
    const char* what;
    float scale;
    double offset;  // added to one vertex's x, in units of the mesh's radius when relative
    bool relative;
    bool matches;
  };
  const Case cases[] = {
      {"exact copy", 1, 0, false, true},
      {"off by 3e-5 R", 1, 3e-5, true, false},
      {"off by 1e-5 R", 1, 1e-5, true, true},
      {"tiny stone off by 1e-6 mm", 0.05f, 1e-6, false, true},
      {"tiny stone off by 4e-6 mm", 0.05f, 4e-6, false, false},
  };
  for (const Case& c : cases) {
    auto points = placed(blank(0).points, placement({c.scale, 0, 0, 0, c.scale, 0, 0, 0, c.scale}));
    double radius = 0;
    for (const auto& p : points) {
      radius = std::max(radius, std::hypot(double{p.x} - points[0].x, double{p.y} - points[0].y,
                                           double{p.z} - points[0].z));
    }
    points[20].x = static_cast<float>(points[20].x + (c.relative ? c.offset * radius : c.offset));
    EXPECT_EQ(match(data, points, blank(0)).has_value(), c.matches) << c.what;
  }
}

TEST(MeshCut, NeverMatchesFlatOrBrokenCandidates) {
  // A flat quad: its anchors are coplanar.
  scene::FacetMesh quad{{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {4}, {0, 1, 2, 3}};
  auto library = std::make_shared<scene::GemLibrary>(1);
  (*library)[0].facet_mesh = quad;
  EXPECT_FALSE(match(testing::measured(library, false), quad.points, quad).has_value());

  // A slot whose face indices are negative as signed values.
  scene::FacetMesh broken = blank(0);
  broken.polygon_indices[0] = 0xFFFFFFFFu;
  (*library)[0].facet_mesh = broken;
  LibraryStoneData data = testing::standard_library();
  data.slots = library;
  EXPECT_FALSE(match(data, broken.points, broken).has_value());

  // Only the slot of the same topology is a candidate.
  EXPECT_EQ(match(testing::standard_library(), blank(9).points, blank(9))->cut_name,
            "三角钻石 #9（0.80×0.87×0.59 mm）");
  session::ProgressHandle progress;
  progress.cancel();
  EXPECT_EQ(match_library_stone(testing::standard_library(), blank(0).points,
                                blank(0).polygon_sizes, blank(0).polygon_indices, progress)
                .error()
                .message(),
            "command: 石单统计失败：操作已取消");
}

}  // namespace
}  // namespace ov::schedule::mesh_cut
