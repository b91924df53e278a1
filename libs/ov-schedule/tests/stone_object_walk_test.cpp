#include "ov-schedule/object_walk.hpp"

#include <gtest/gtest.h>

#include "../../ov-scene/tests/scene_fixtures.hpp"
#include "../../ov-session/tests/app_fixtures.hpp"
#include "ov-schedule/mesh_cut.hpp"
#include "stone_fixtures.hpp"

namespace ov::schedule::stone_schedule {
namespace {

using scene::testing::group;
using scene::testing::header;

constexpr std::uint32_t kGem = 0x200;

jcd::Facet facet_of(const std::vector<geometry::Point3f>& points,
                    const std::vector<std::uint32_t>& sizes,
                    const std::vector<std::uint32_t>& indices, std::uint32_t flags = kGem) {
  return testing::facet_of({points, sizes, indices}, flags);
}

// A walk over the measured built-in library with a roomy budget.
struct Walk {
  testing::Budget budget;
  session::ProgressHandle progress;
  StoneMaps maps;
  std::uint64_t unsized = 0;
  scene::MaterialColorNamer colours{{}, {}, {}, nullptr};
  WalkContext context{testing::standard_library(), colours, maps, unsized, budget.budget, progress};

  std::expected<void, session::SessionError> count(const jcd::JcdObject& object, bool include_hidden = false,
                                          std::int32_t state = 0) {
    return count_object(object, include_hidden, false, state, context);
  }
  std::uint64_t stones() const {
    std::uint64_t n = 0;
    for (const auto& [key, count] : maps.display) n += count;
    return n;
  }
};

TEST(ObjectWalk, MarksVisibilityAndSubtractionGroups) {
  Walk walk;
  jcd::JcdObject marked_curve = session::test::curve();
  std::get<jcd::Curve>(marked_curve.kind).header.flags = 0x80000;
  ASSERT_TRUE(walk.count(marked_curve));
  ASSERT_TRUE(walk.count(jcd::JcdObject(session::test::curve())));
  ASSERT_TRUE(walk.count(jcd::JcdObject(scene::testing::square_block(1, kGem))));
  EXPECT_EQ(walk.unsized, 2u);
  // Hidden states count only with include_hidden; states below 0 or from 4 never.
  ASSERT_TRUE(walk.count(marked_curve, false, 2));
  ASSERT_TRUE(walk.count(marked_curve, true, 4));
  ASSERT_TRUE(walk.count(marked_curve, true, -1));
  EXPECT_EQ(walk.unsized, 2u);
  ASSERT_TRUE(walk.count(marked_curve, true, 3));
  EXPECT_EQ(walk.unsized, 3u);
  // A marked group passes its mark to unmarked members.
  ASSERT_TRUE(
      walk.count(jcd::JcdObject(group(2, {session::test::curve(), session::test::curve()}, "", kGem))));
  EXPECT_EQ(walk.unsized, 5u);
  // A subtype-4 group with hidden subtractors: the base alone, unless hidden ones count.
  const jcd::JcdObject cut = group(4, {marked_curve, marked_curve, marked_curve});
  ASSERT_TRUE(walk.count(cut));
  EXPECT_EQ(walk.unsized, 6u);
  ASSERT_TRUE(walk.count(cut, true));
  EXPECT_EQ(walk.unsized, 9u);
  // An unknown reference with no girdle is an unsized stone, marked or not.
  ASSERT_TRUE(walk.count(jcd::JcdObject(scene::testing::ref(900))));
  EXPECT_EQ(walk.unsized, 10u);
  EXPECT_EQ(walk.stones(), 0u);
}

TEST(ObjectWalk, MeshesAsLibraryCopiesOrMeasuredStones) {
  Walk walk;
  const auto& slot = *(*testing::standard_library().slots)[0].facet_mesh;
  const geometry::Mat4 twice = testing::placement({2, 0, 0, 0, 2, 0, 0, 0, 2}, {5, 0, 0});
  const auto copy = testing::placed(slot.points, twice);
  ASSERT_TRUE(walk.count(facet_of(copy, slot.polygon_sizes, slot.polygon_indices)));
  session::ProgressHandle progress;
  const auto expected = mesh_cut::match_library_stone(
      testing::standard_library(), copy, slot.polygon_sizes, slot.polygon_indices, progress);
  ASSERT_TRUE(expected && *expected);
  ASSERT_EQ(walk.maps.raw.size(), 1u);
  EXPECT_EQ(walk.maps.raw.begin()->first,
            make_row_key((*expected)->cut_name, (*expected)->diameter_mm, (*expected)->round,
                         (*expected)->carat));

  // Two copies of one round stone in one mesh, and an unmarked copy that counts nothing.
  Walk pair;
  const auto far =
      testing::placed(slot.points, testing::placement({1, 0, 0, 0, 1, 0, 0, 0, 1}, {9, 0, 0}));
  std::vector<geometry::Point3f> both = slot.points;
  both.insert(both.end(), far.begin(), far.end());
  std::vector<std::uint32_t> sizes = slot.polygon_sizes, indices = slot.polygon_indices;
  sizes.insert(sizes.end(), slot.polygon_sizes.begin(), slot.polygon_sizes.end());
  for (const auto i : slot.polygon_indices)
    indices.push_back(i + static_cast<std::uint32_t>(slot.points.size()));
  ASSERT_TRUE(pair.count(facet_of(both, sizes, indices)));
  ASSERT_TRUE(pair.count(facet_of(both, sizes, indices, 0)));
  EXPECT_EQ(pair.stones(), 2u);
  // Their placed weights may differ in the last nano-carat; the rows merge them.
  const auto rows = finish_rows(pair.maps.display, &pair.progress);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ(rows->front().count, 2u);

  // A mesh the budget cannot hold fails instead of counting an unsized stone.
  Walk tight;
  tight.budget.budget.limit = 1024;
  EXPECT_EQ(tight.count(facet_of(both, sizes, indices)).error().message(),
            "command: 石单统计失败：石单计算的可用内存不足");
}

}  // namespace
}  // namespace ov::schedule::stone_schedule
