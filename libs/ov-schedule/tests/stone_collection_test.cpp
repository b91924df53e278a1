#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "../../ov-scene/tests/scene_fixtures.hpp"
#include "../../ov-session/tests/app_fixtures.hpp"
#include "ov-session/session.hpp"
#include "ov-schedule/collection.hpp"
#include "ov-schedule/compute.hpp"
#include "ov-schedule/object_walk.hpp"
#include "ov-schedule/placed_stone.hpp"
#include "ov-schedule/rows.hpp"
#include "ov-core/utf8.hpp"
#include "ov-doc/feature/recipe.hpp"
#include "ov-scene/embedded_gemlib.hpp"
#include "stone_fixtures.hpp"

namespace ov::schedule {
namespace {

using namespace stone_schedule;
using scene::testing::header;
using scene::testing::ref;

constexpr std::uint32_t kGem = testing::kGemFlags;
using testing::facet_of;

// An octagonal stone drawn natively: a surface closed around the stone whose eight corner
// profiles are each repeated in three rows, with a girdle band of three columns.
jcd::Surface octagon(std::uint32_t flags) {
  const double a = 2.0, b = 1.5, cut = 0.3;
  const std::pair<double, double> corners[8] = {{a, -b + cut},  {a, b - cut},  {a - cut, b},
                                                {-a + cut, b},  {-a, b - cut}, {-a, -b + cut},
                                                {-a + cut, -b}, {a - cut, -b}};
  const std::pair<double, double> profile[] = {{0.55, 0.6}, {0.8, 0.4},   {1.0, 0.05},
                                               {1.0, 0.0},  {1.0, -0.05}, {0.6, -0.6},
                                               {0.3, -0.9}, {0.05, -1.1}};
  jcd::Surface s;
  s.header = header(flags);
  for (const auto& [x, y] : corners)
    for (int k = 0; k < 3; ++k)
      for (const auto& [scale, z] : profile)
        s.points.push_back({static_cast<float>(x * scale + 10), static_cast<float>(y * scale - 4),
                            static_cast<float>(z), 0});
  s.rows = 24;
  s.columns = 8;
  s.row_closed = 1;
  s.row_subdivision = 2;
  s.column_subdivision = 2;
  return s;
}

std::vector<std::uint8_t> recipe_json(doc::feature::FeatureParameters parameters,
                                      std::vector<core::identity::PersistentId> sources) {
  std::string text;
  doc::feature::FeatureRecipe{std::move(sources), std::move(parameters), std::nullopt, std::nullopt}
      .to_json(text);
  return {text.begin(), text.end()};
}

doc::feature::FeatureParameters prong_head(double diameter) {
  doc::feature::FeatureParameters::ProngHead head{};
  head.parameters = {diameter, 0.05, 4, 0.8, 3, 5, 0.6, 0.8, {0, 0, 0}, 0.01};
  return {head};
}

class StoneCollection : public ::testing::Test {
 protected:
  session::test::ScratchFolder folder_;
  session::Session session_;
  session::ProgressHandle progress_;

  session::DocumentEntry& open(std::vector<jcd::JcdObject> objects) {
    const auto path = folder_.write("model.jcd", session::test::jcd_bytes(std::move(objects)));
    EXPECT_TRUE(session_.open_document(path));
    session::DocumentEntry& entry = *session_.current_document_mut();
    entry.refresh_indexes();
    return entry;
  }
  core::identity::PersistentId id(const session::DocumentEntry& entry, std::uint64_t index) {
    return *entry.persistent_roots.id_of_root(index);
  }
  static void attach(session::DocumentEntry& entry, std::uint64_t index, std::vector<std::uint8_t> json) {
    entry.edit_content().objects[index].extension = std::move(json);
  }
};

// The model: a library stone placed by reference (with a feature record that it overrides),
// three round stones in one faceted mesh sized by a prong head feature, a native octagon, a
// marked curve, a hidden library stone, an unknown reference and an unmarked mesh whose feature
// names a round stone.
TEST_F(StoneCollection, CountsEveryKindOfStone) {
  const testing::Mesh three =
      testing::joined(testing::joined(testing::cube(0), testing::cube(3)), testing::cube(6));
  jcd::Ref library_stone = ref(0);
  library_stone.header.flags = kGem;
  jcd::Ref hidden_stone = ref(0);
  hidden_stone.header.state = 2;
  jcd::Curve marked_curve = session::test::curve();
  marked_curve.header.flags = 0x80000;
  session::DocumentEntry& entry =
      open({library_stone, facet_of(three, kGem), session::test::curve(), octagon(kGem), marked_curve,
            hidden_stone, ref(500), facet_of(testing::cube(20), 0)});
  using P = doc::feature::FeatureParameters;
  attach(entry, 2, recipe_json(prong_head(1.3), {}));
  attach(entry, 1, recipe_json({P::PlacedRoundStone{}}, {id(entry, 2)}));
  attach(entry, 0, recipe_json({P::PlacedRoundStone{}}, {id(entry, 2)}));
  attach(entry, 7, recipe_json({P::PlacedRoundStone{}}, {id(entry, 2)}));

  const auto& library = testing::standard_library();
  const auto placed = placed_library_stone(library, 0, geometry::Mat4::identity(), progress_);
  ASSERT_TRUE(placed && *placed);
  const auto stone_key =
      make_row_key((*placed)->cut_name, (*placed)->diameter_mm, true, (*placed)->carat);

  for (const bool include_hidden : {false, true}) {
    auto schedule =
        compute(entry, include_hidden ? HiddenStones::Include : HiddenStones::Skip, progress_);
    ASSERT_TRUE(schedule) << schedule.error().message();
    const std::uint64_t stones = include_hidden ? 2 : 1;
    StoneCountMap display{
        {{normalised_cut_name(stone_key.name), stone_key.diameter_key, true, stone_key.carat_key},
         stones},
        {make_row_key("圆钻", 1.3, true, std::nullopt), 3}};
    StoneCountMap raw{{stone_key, stones}, {make_row_key("圆石", 1.3, true, std::nullopt), 3}};
    // The octagon: 4 x 3 mm across the girdle, 1.7 mm from table to culet.
    const StoneRowKey octagon_key =
        make_row_key("八角形（3.00×4.00×1.70 mm）", 4.0, false, std::nullopt);
    display[octagon_key] = 1;
    raw[octagon_key] = 1;
    const auto rows = finish_rows(display, &progress_);
    ASSERT_TRUE(rows);
    EXPECT_EQ(schedule->entries, *rows);
    EXPECT_EQ(schedule->marked_unsized, 2u);  // the marked curve and the unknown reference
    EXPECT_EQ(schedule->total_counted, stones + 3 + 1 + 2);
    EXPECT_EQ(schedule->round_count, stones + 3);
    double carats = 0;
    for (const auto& [key, count] : raw) carats += estimated_carats(key, count);
    EXPECT_EQ(schedule->total_carat_estimate, carats);
    EXPECT_EQ(schedule->include_hidden, include_hidden);
    EXPECT_TRUE(schedule->deduplicated.empty());
    EXPECT_EQ(schedule->assembly_copies_removed, 0u);
  }
}

TEST_F(StoneCollection, FeatureStonesOnMeshesAndReferences) {
  using P = doc::feature::FeatureParameters;
  const testing::Mesh three =
      testing::joined(testing::joined(testing::cube(0), testing::cube(3)), testing::cube(6));
  jcd::Axis axis;
  axis.header = header();
  session::DocumentEntry& entry = open({facet_of(three, kGem), facet_of(testing::cube(0), kGem), axis,
                               jcd::JcdObject(scene::testing::square_block(1, kGem)),
                               facet_of(testing::cube(9), kGem)});
  P::PlacedLibraryStone lib{};
  lib.parameters.library_index = 1;
  lib.parameters.diameter_mm = 2.5;
  lib.parameters.dimensions_mm = doc::feature::Vec3{2.5, 1.25, 0.75};
  attach(entry, 0, recipe_json({lib}, {}));
  attach(entry, 1, recipe_json({P::PlacedRoundStone{}}, {}));  // no prong head: unsized
  attach(entry, 3, recipe_json({P::PlacedRoundStone{}}, {}));  // a Block is no stone carrier
  P::PlacedLibraryStone zero{};
  zero.parameters.diameter_mm = 0;
  attach(entry, 4, recipe_json({zero}, {}));

  auto failed = compute(entry, HiddenStones::Skip, progress_);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "command: 石单统计失败：关联宝石结果不是切面网格或库引用");
  entry.edit_content().objects[3].extension.clear();

  auto schedule = compute(entry, HiddenStones::Skip, progress_);
  ASSERT_TRUE(schedule) << schedule.error().message();
  // The library stone's name from the mounted library, its three shells each a third of the
  // mesh's carats; the zero-sized library stone and the round stone without a head are unsized;
  // the marked Block too.
  const auto& standard = *scene::embedded_gemlib::standard_gemlib().gem_library;
  const std::string base = core::utf8::lossy(standard[1].object.header().name);
  ASSERT_EQ(schedule->entries.size(), 1u);
  const StoneScheduleEntry& row = schedule->entries[0];
  EXPECT_EQ(row.count, 3u);
  EXPECT_EQ(row.diameter_mm, 2.5);
  const auto expected = finish_rows(
      {{{normalised_cut_name(base + " #1（2.50×1.25×0.75 mm）"), 250, false, std::nullopt}, 3}},
      &progress_);
  EXPECT_EQ(row.cut_name, expected->at(0).cut_name);
  const testing::Mesh cube = testing::cube(0);
  auto carats = library_weight::stone_carats(cube.points, cube.sizes, cube.indices, progress_);
  ASSERT_TRUE(carats && *carats);
  EXPECT_DOUBLE_EQ(*row.carat_each, **carats);
  EXPECT_EQ(schedule->marked_unsized, 1u + 1u + 1u);
}

TEST_F(StoneCollection, CancellationAndMemory) {
  session::DocumentEntry& entry = open({facet_of(testing::cube(0), kGem), ref(0)});
  session::ProgressHandle cancelled;
  cancelled.cancel();
  EXPECT_EQ(compute(entry, HiddenStones::Skip, cancelled).error().message(), "command: 操作已取消");
  // Inside a loop the cancellation carries the schedule's prefix.
  testing::Budget budget;
  StoneMaps maps;
  std::uint64_t unsized = 0;
  scene::MaterialColorNamer colours({}, {}, {}, nullptr);
  WalkContext walk{testing::standard_library(), colours, maps, unsized, budget.budget, cancelled};
  EXPECT_EQ(count_object(facet_of(testing::cube(0), kGem), false, false, 0, walk).error().message(),
            "command: 石单统计失败：操作已取消");

  // A budget the coordinator has already given away: the memory text, and nothing kept.
  testing::Budget full;
  const auto status = full.coordinator.resource_status();
  const std::uint64_t granules = (status.memory_budget - status.reserved) / 65536;
  auto hog = resources::MemoryReservation::reserve(full.coordinator, (granules - 1) * 65536);
  ASSERT_TRUE(hog);
  const std::uint64_t before = full.coordinator.resource_status().reserved;
  EXPECT_EQ(compute(entry, HiddenStones::Skip, progress_, &full.coordinator).error().message(),
            "command: 石单统计失败：石单计算的可用内存不足");
  EXPECT_EQ(full.coordinator.resource_status().reserved, before);
}

TEST_F(StoneCollection, EmptyDocumentAndScopes) {
  session::DocumentEntry& empty = open({});
  auto none = compute(empty, HiddenStones::Skip, progress_);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->entries.empty());
  EXPECT_EQ(none->total_counted, 0u);
  EXPECT_EQ(none->total_carat_estimate, 0.0);

  session::DocumentEntry& entry = open({facet_of(testing::joined(testing::cube(0), testing::cube(5)), kGem),
                               ref(0), facet_of(testing::cube(20), kGem)});
  const views::SelectionScope scope = testing::top_view(-2, -2, 2, 2);
  // Only the first cube and the library stone lie inside; the far mesh is skipped.
  auto scoped = compute_in_scope(entry, scope, progress_);
  ASSERT_TRUE(scoped) << scoped.error().message();
  auto whole = compute(entry, HiddenStones::Skip, progress_);
  ASSERT_TRUE(whole);
  std::uint64_t scoped_count = 0, whole_count = 0;
  for (const auto& e : scoped->entries) scoped_count += e.count;
  for (const auto& e : whole->entries) whole_count += e.count;
  EXPECT_EQ(scoped_count + scoped->marked_unsized, 2u);
  EXPECT_EQ(whole_count + whole->marked_unsized, 4u);

  // A refused scope fails before anything is charged, even with no budget at all.
  views::SelectionScope flat = scope;
  flat.x1 = flat.x0;
  EXPECT_EQ(compute_in_scope(entry, flat, progress_).error().message(),
            "command: 范围统计失败：投影或选择框无效");
  views::SelectionScope behind = scope;
  behind.view_projection[11] = -1;  // w = 1 - z: the cube's top at z = 1 sits on the camera plane
  EXPECT_EQ(compute_in_scope(entry, behind, progress_).error().message(),
            "command: 范围统计失败：范围几何跨越相机平面");
  // A reference without a gem library.
  session::DocumentEntry& bare = open({ref(0)});
  bare.gem_library.reset();
  EXPECT_EQ(compute_in_scope(bare, scope, progress_).error().message(),
            "command: 范围统计失败：范围宝石缺少资料库");
}

}  // namespace
}  // namespace ov::schedule
