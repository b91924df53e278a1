/*
 * Checks how objects are filtered and measured against a rectangular selection seen through a view
 * projection. select_scope_stones edits the object it is given, dropping stones or hiding group
 * members that are not wholly inside, and answers whether anything was kept. object_in_scope and
 * object_wholly_in_scope take the object together with an optional gem library and report its
 * coverage or an error. Geometry that cannot be judged is an error, distinct from the answer
 * false. Both walks stop beyond a fixed nesting depth, and a cancelled progress handle ends the
 * selection.
 */
#include <gtest/gtest.h>

#include "../../ov-scene/tests/scene_fixtures.hpp"
#include "../../ov-session/tests/app_fixtures.hpp"
#include "ov-schedule/scope_stones.hpp"
#include "ov-scene/embedded_gemlib.hpp"
#include "stone_fixtures.hpp"

namespace ov::schedule {
namespace {

using scene::testing::group;
using scene::testing::header;
using stone_scope::object_in_scope;
using stone_scope::select_scope_stones;

constexpr std::uint32_t kGem = testing::kGemFlags;
using testing::facet_of;
using testing::top_view;

// Wraps the leaf in the given number of single-member groups; with 0 levels the leaf comes back as
// it is.
jcd::JcdObject nested(std::size_t levels, jcd::JcdObject leaf) {
  for (std::size_t i = 0; i < levels; ++i) leaf = group(2, {std::move(leaf)});
  return leaf;
}

// Reads the error, so the result must have failed. As text streamed into an assertion it is
// evaluated only when that assertion fails.
std::string message(const auto& result) { return result.error().message(); }

TEST(ScopeSelection, KeepsTheStonesOfAMeshWhollyInside) {
  session::ProgressHandle progress;
  // Cubes at x 0..1 (inside), 5..6 (inside) and 9..10 (crossing x1 = 9.5).
  const testing::Mesh three =
      testing::joined(testing::joined(testing::cube(0), testing::cube(5)), testing::cube(9));
  jcd::JcdObject mesh = facet_of(three);
  auto kept = select_scope_stones(top_view(-1, -1, 9.5f, 2), mesh, nullptr, false, progress, 0);
  ASSERT_TRUE(kept) << message(kept);
  EXPECT_TRUE(*kept);
  const auto& f = std::get<jcd::Facet>(mesh.kind);
  // Each cube has 8 points and 6 quads, so the two kept stones leave 16 points and 12 polygons.
  ASSERT_EQ(f.points.size(), 16u);
  EXPECT_EQ(f.points[8].x, 5.0f);  // old order, renumbered from 0
  EXPECT_EQ(f.polygon_sizes.size(), 12u);
  EXPECT_EQ(*std::max_element(f.polygon_indices.begin(), f.polygon_indices.end()), 15u);
  // The first cube uses 6 x 4 = 24 indices, so the second cube's first quad starts at 24, and its
  // corners must refer to points 8 to 15.
  EXPECT_EQ(
      std::vector<std::uint32_t>(f.polygon_indices.begin() + 24, f.polygon_indices.begin() + 28),
      (std::vector<std::uint32_t>{8, 10, 11, 9}));

  // No stone wholly inside: false, mesh unchanged. Edges count as inside.
  jcd::JcdObject crossing = facet_of(three);
  // The window from 0.5 to 5.5 cuts through the cubes at 0..1 and 5..6 and misses the one at
  // 9..10, so nothing is kept.
  EXPECT_FALSE(
      *select_scope_stones(top_view(0.5f, -1, 5.5f, 2), crossing, nullptr, false, progress, 0));
  EXPECT_EQ(crossing, jcd::JcdObject(facet_of(three)));
  jcd::JcdObject edge = facet_of(testing::cube(0));
  // The window is exactly the cube's own outline from 0 to 1.
  EXPECT_TRUE(*select_scope_stones(top_view(0, 0, 1, 1), edge, nullptr, false, progress, 0));

  // Unmarked geometry answers false without a test; a marked Curve or Block fails.
  jcd::JcdObject plain = facet_of(three, 0);
  // This window would hold all three cubes, so the answer false comes from the missing gem flag.
  EXPECT_FALSE(*select_scope_stones(top_view(-1, -1, 20, 2), plain, nullptr, false, progress, 0));
  jcd::JcdObject curve = session::test::curve();
  // The flag is what turns the curve into an error: marked geometry that cannot be judged must not
  // silently count as outside.
  std::get<jcd::Curve>(curve.kind).header.flags = 0x80000;
  EXPECT_EQ(
      message(select_scope_stones(top_view(-1, -1, 1, 1), curve, nullptr, false, progress, 0)),
      "command: 范围统计失败：此标记对象不支持完整宝石范围判断");
  jcd::JcdObject axis = jcd::Axis{};
  EXPECT_FALSE(*select_scope_stones(top_view(-1, -1, 1, 1), axis, nullptr, false, progress, 0));
}

TEST(ScopeSelection, APointBehindTheCameraFailsTheWhole) {
  session::ProgressHandle progress;
  views::SelectionScope scope = top_view(-1, -1, 20, 2);
  scope.view_projection[11] = -0.5f;  // w = 1 - z / 2: the cube at z 2..3 is behind
  testing::Mesh lifted = testing::cube(9);
  // The lifted cube spans z 2..3, where w runs from 0 down to -0.5. The other cube keeps w
  // positive, yet the selection fails for the mesh as a whole.
  for (auto& p : lifted.points) p.z += 2;
  jcd::JcdObject mesh = facet_of(testing::joined(testing::cube(30), lifted));
  EXPECT_EQ(message(select_scope_stones(scope, mesh, nullptr, false, progress, 0)),
            "command: 范围统计失败：范围几何跨越相机平面");
}

TEST(ScopeSelection, GroupsHideMembersThatKeepNothing) {
  session::ProgressHandle progress;
  const views::SelectionScope scope = top_view(-1, -1, 2, 2);
  // The members carry no gem flag themselves; the flag on the group around them marks them all.
  jcd::JcdObject inside = facet_of(testing::cube(0), 0);
  jcd::JcdObject outside = facet_of(testing::cube(5), 0, 0x30000);  // layer 3
  jcd::JcdObject hidden = facet_of(testing::cube(5), 0, 2);
  jcd::JcdObject marker = facet_of(testing::cube(5), 0, 0xFF9D);
  jcd::JcdObject pieces =
      group(2, {inside, outside, hidden, jcd::JcdObject(group(2, {}))}, "", kGem);
  ASSERT_TRUE(*select_scope_stones(scope, pieces, nullptr, false, progress, 0));
  const auto& members = std::get<jcd::Group>(pieces.kind).members;
  EXPECT_EQ(members[0], inside);
  // Hiding adds bit 2 to the state and keeps layer 3: 0x30000 | 2 = 0x30002.
  EXPECT_EQ(members[1].header().state, 0x30002u);
  EXPECT_EQ(members[2].header().state, 2u);  // hidden before: left alone
  // An empty group's staged state is never shown, so it is not taken.
  EXPECT_EQ(members[3].header().state, 0u);

  // A subtype-4 group whose subtractors are hidden: only the base is filtered.
  jcd::JcdObject cut = group(4, {outside, inside}, "", kGem);
  // The base lies outside and is hidden. The subtractor lies inside but does not count as a kept
  // stone, so the answer is false.
  EXPECT_FALSE(*select_scope_stones(scope, cut, nullptr, false, progress, 0));
  EXPECT_EQ(std::get<jcd::Group>(cut.kind).members[0].header().state, 0x30002u);
  EXPECT_EQ(std::get<jcd::Group>(cut.kind).members[1], inside);
  // With the base carrying the subtractor marker all members count; the base keeps its marker.
  jcd::JcdObject shown = group(4, {marker, inside}, "", kGem);
  // The marked base lies outside and gets 0xFF9D | 2 = 0xFF9F, while the other member now counts
  // and makes the answer true.
  EXPECT_TRUE(*select_scope_stones(scope, shown, nullptr, false, progress, 0));
  EXPECT_EQ(std::get<jcd::Group>(shown.kind).members[0].header().state, 0xFF9Fu);
}

TEST(ScopeSelection, ReferencesAndDepthLimits) {
  session::ProgressHandle progress;
  const auto library = scene::embedded_gemlib::standard_gemlib().gem_library;
  const views::SelectionScope scope = top_view(-5, -5, 5, 5);
  jcd::JcdObject ref = scene::testing::ref(0);
  EXPECT_EQ(message(select_scope_stones(scope, ref, nullptr, false, progress, 0)),
            "command: 范围统计失败：范围宝石缺少资料库");
  EXPECT_TRUE(*select_scope_stones(scope, ref, library.get(), false, progress, 0));
  // Moving the window's lower corner to the origin cuts the stone, which reaches to the negative
  // side of x or y.
  EXPECT_FALSE(*select_scope_stones(top_view(0, 0, 5, 5), ref, library.get(), false, progress, 0));
  geometry::Mat4 projective = geometry::Mat4::identity();
  // With 2 in the last element each transformed point gets w = 2, which a plain placement never
  // produces.
  projective[15] = 2;
  jcd::JcdObject bad = scene::testing::ref(0, projective);
  EXPECT_EQ(
      message(object_in_scope(scope, bad, library.get(), geometry::Mat4::identity(), 0, progress)),
      "command: 范围统计失败：宝石放置矩阵无效");
  // A reference placed by an outer transform is tested where that places it.
  geometry::Mat4 moved = geometry::Mat4::identity();
  // Element 12 is the shift along x, so the stone moves 100 away and out of the window from -5 to
  // 5.
  moved[12] = 100;
  EXPECT_EQ(object_in_scope(scope, ref, library.get(), moved, 0, progress)->all_inside, false);

  EXPECT_EQ(message(object_in_scope(scope, jcd::JcdObject(scene::testing::square_block()), nullptr,
                                    geometry::Mat4::identity(), 0, progress)),
            "command: 范围统计失败：块对象暂不支持确定完整范围");
  const auto axis_only = object_in_scope(scope, jcd::JcdObject(group(2, {jcd::Axis{}})), nullptr,
                                         geometry::Mat4::identity(), 0, progress);
  EXPECT_EQ(*axis_only, (views::ScopeCoverage{false, true}));
  // A group without geometry is an error when a definite answer is asked for, whereas
  // object_in_scope accepts the group holding just an axis above.
  EXPECT_EQ(message(object_wholly_in_scope(scope, jcd::JcdObject(group(2, {})), nullptr, progress)),
            "command: 范围统计失败：对象没有可统计几何");

  // Depth 128 is accepted, 129 refused, in both walks.
  const jcd::JcdObject stone = facet_of(testing::cube(0));
  EXPECT_TRUE(
      object_in_scope(scope, nested(128, stone), nullptr, geometry::Mat4::identity(), 0, progress));
  EXPECT_EQ(message(object_in_scope(scope, nested(129, stone), nullptr, geometry::Mat4::identity(),
                                    0, progress)),
            "command: 范围统计失败：引用或对象层次超过范围容量");
  // The selection edits its argument, so the nested stone is kept in a variable of its own.
  jcd::JcdObject deep = nested(128, stone);
  EXPECT_TRUE(*select_scope_stones(scope, deep, nullptr, false, progress, 0));
  jcd::JcdObject deeper = nested(129, stone);
  EXPECT_EQ(message(select_scope_stones(scope, deeper, nullptr, false, progress, 0)),
            "command: 范围统计失败：对象层次超过范围容量");

  // Cancelling comes last because the earlier calls share this handle. The same object was
  // accepted just before, so the cancellation alone explains the failure.
  progress.cancel();
  EXPECT_EQ(message(select_scope_stones(scope, deep, nullptr, false, progress, 0)),
            "command: 操作已取消");
}

}  // namespace
}  // namespace ov::schedule
