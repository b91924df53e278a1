/*
 * Checks how states, flags and subtractor markers of Group trees are read, written and carried
 * over. In a Group of subtype 4 member 0 is the base and the others are subtractors; a marker on
 * the base, its display state minus 99, says that the subtractors are shown. Paths are lists of
 * member indices from the root, the empty path being the root itself. The tests build small trees
 * by hand and compare whole path sets, so an extra path fails as well as a lost one.
 */
#include "ov-api/group_state.hpp"

#include <gtest/gtest.h>

#include "api_fixtures.hpp"

namespace ov::api {
namespace {

using namespace ov::api::test;

constexpr std::uint32_t kMarked0 = 0xFFFF'FF9D;  // -99: marked, display state 0
constexpr std::uint32_t kMarked1 = 0xFFFF'FF9E;  // -98: marked, display state 1

JcdObject with_flags(JcdObject object, std::uint32_t flags) {
  object.header().flags = flags;
  return object;
}

TEST(GroupState, MemberStates) {
  // The same members go into both Groups by copy, so `subtractive` and `plain` differ in nothing
  // but the subtype.
  std::vector<JcdObject> members;
  members.push_back(curve(kMarked1));
  members.push_back(curve(3));
  members.push_back(group(2, {}));
  const JcdObject subtractive = group(4, members);
  const JcdObject plain = group(2, members);
  std::vector<JcdObject> empty_base;
  empty_base.push_back(group(2, {}));
  empty_base.push_back(curve(0));
  const JcdObject empty_based = group(4, std::move(empty_base));
  std::vector<JcdObject> unmarked;
  unmarked.push_back(curve(0x0005'0001));
  const JcdObject unmarked_group = group(4, std::move(unmarked));
  std::vector<JcdObject> marked0;
  marked0.push_back(curve(kMarked0));
  const JcdObject marked0_group = group(4, std::move(marked0));

  struct Case {
    const JcdObject* group;
    std::uint64_t index;
    std::optional<std::int32_t> state;
  };
  // The same marked Curve reads as 1 under subtype 4 and as 0xFF9E, the low half of 0xFFFFFF9E,
  // under subtype 2. An empty Group reads as -9999, but as the base of a subtype 4 Group it counts
  // as marked: -9999 + 99 = -9900.
  const Case cases[] = {
      {&subtractive, 0, 1},    // -98 + 99
      {&marked0_group, 0, 0},  // -99 + 99
      {&subtractive, 1, 3},
      {&subtractive, 2, -9999},
      {&subtractive, 3, std::nullopt},
      {&plain, 0, 0xFF9E},  // no marker outside subtype 4
      {&plain, 2, -9999},
      {&empty_based, 0, -9900},
      {&unmarked_group, 0, 1},  // the layer half is not part of the state
  };
  for (const Case& c : cases) {
    EXPECT_EQ(group_member_state(*c.group, c.index), c.state) << c.index;
  }
  // An object that is not a Group has no member state at any index.
  const JcdObject lone = curve(0);
  EXPECT_EQ(group_member_state(lone, 0), std::nullopt);

  // Shown needs subtype 4 and a base that is marked or is an empty Group. An unmarked base,
  // another subtype or no members at all gives false.
  EXPECT_TRUE(subtractors_shown(subtractive));
  EXPECT_TRUE(subtractors_shown(empty_based));
  EXPECT_FALSE(subtractors_shown(plain));
  EXPECT_FALSE(subtractors_shown(unmarked_group));
  EXPECT_FALSE(subtractors_shown(group(4, {})));
}

TEST(GroupState, ClassifyRoot) {
  // Three members that each add nothing to the class: a flagged Surface, a Ref and a flagged
  // Facet.
  std::vector<JcdObject> passed_over;
  passed_over.push_back(with_flags(surface(), 0x200));
  passed_over.push_back(ov::jcd::Ref{});
  passed_over.push_back(with_flags(ov::jcd::Facet{}, 0x80000));
  std::vector<JcdObject> base_hidden;
  base_hidden.push_back(with_flags(surface(), 0x200));
  base_hidden.push_back(curve());  // a subtractor never decides the class
  struct Case {
    JcdObject root;
    RootClass expected;
  };
  // A cutter flag on the root decides before its content does: the empty Group of subtype 4 is a
  // cutter with the flag, while the empty Group of subtype 3 without it shows nothing.
  Case cases[] = {
      {group(2, std::move(passed_over)), RootClass::kShowsNothing},
      {curve(2), RootClass::kShown},
      {with_flags(curve(2), kCutterFlag), RootClass::kCutter},
      {group(4, std::move(base_hidden)), RootClass::kShowsNothing},
      {with_flags(group(4, {}), kCutterFlag), RootClass::kCutter},
      {group(3, {}), RootClass::kShowsNothing},
      {with_flags(ov::jcd::Block{}, 0x400), RootClass::kCutter},
  };
  for (const Case& c : cases) EXPECT_EQ(classify_root(c.root).value(), c.expected);
}

TEST(GroupState, ClassifyRootBudgets) {
  // 128 levels of Groups below the root pass; one more level fails.
  EXPECT_EQ(classify_root(nested_groups(128, group(2, {}))).value(), RootClass::kShowsNothing);
  // A leaf at the deepest allowed level is still reached and decides the class.
  EXPECT_EQ(classify_root(nested_groups(128, curve())).value(), RootClass::kShown);
  EXPECT_EQ(classify_root(nested_groups(129, group(2, {}))).error().message,
            "root classification exceeds the node/depth budget");

  // A Group whose members cannot fit in the node budget.
  std::vector<JcdObject> many(100'000, JcdObject(ov::jcd::Ref{}));
  EXPECT_EQ(classify_root(group(2, many)).error().message,
            "root classification exceeds the node budget");
  many.pop_back();
  EXPECT_EQ(classify_root(group(2, many)).value(), RootClass::kShowsNothing);
}

TEST(GroupState, CollectApplyAndCarrySubtractorPaths) {
  std::vector<JcdObject> inner;
  inner.push_back(curve(kMarked0));
  inner.push_back(curve(0));
  // The tree: member 0 is the base, 1 a Group with a marked base, 2 an empty Group of subtype 4, 3
  // an empty Group of subtype 2.
  std::vector<JcdObject> outer;
  outer.push_back(curve(0x0003'0001));  // unmarked base, layer 3
  outer.push_back(group(4, std::move(inner)));
  outer.push_back(group(4, {}));
  outer.push_back(group(2, {}));
  JcdObject root = group(4, std::move(outer));

  // Only the inner Group has a marked base, so its path {1} is the whole set.
  EXPECT_EQ(collect_subtractor_paths(root, true), (SubtractorPathSet{{1}}));

  // Showing the root's subtractors and hiding the inner ones.
  ASSERT_TRUE(apply_subtractor_paths(root, {{}}).has_value());
  // Refers into `root`, so the checks after the next call read the states that call wrote.
  const auto& members = std::get<ov::jcd::Group>(root.kind).members;
  // The marker takes all 32 bits: 1 - 99 = -98 replaces 0x00030001, and layer 3 is lost with it.
  EXPECT_EQ(members[0].header().state, static_cast<std::uint32_t>(1 - 99));
  // Paths left out of the set are cleared in the same call: -99 + 99 = 0.
  EXPECT_EQ(std::get<ov::jcd::Group>(members[1].kind).members[0].header().state, 0u);
  EXPECT_EQ(collect_subtractor_paths(root, true), (SubtractorPathSet{{}}));

  // An empty set clears every marker: -98 becomes 1 with the layer bits zero.
  ASSERT_TRUE(apply_subtractor_paths(root, {}).has_value());
  EXPECT_EQ(members[0].header().state, 1u);
  EXPECT_TRUE(collect_subtractor_paths(root, true).empty());

  EXPECT_EQ(apply_subtractor_paths(root, {{2}}).error().message,
            "cannot show subtractors of an empty group");
  // A base in state 2 cannot take a marker; only 0 and 1 can.
  JcdObject hidden_base = group(4, {});
  std::get<ov::jcd::Group>(hidden_base.kind).members.push_back(curve(2));
  EXPECT_EQ(apply_subtractor_paths(hidden_base, {{}}).error().message,
            "subtractor marker requires a live base state 0 or 1");

  // Carrying: a path survives only through Groups of the same shape.
  JcdObject changed = root;
  std::get<ov::jcd::Group>(std::get<ov::jcd::Group>(changed.kind).members[1].kind).members[1] =
      surface();
  // {0} names a Curve and {9} lies past the last member, so both are dropped even between equal
  // trees. {2} and {3} name Groups and survive though they are empty.
  const SubtractorPathSet paths{{}, {1}, {2}, {3}, {0}, {9}};
  EXPECT_EQ(carry_subtractor_paths(paths, root, root), (SubtractorPathSet{{}, {1}, {2}, {3}}));
  // The changed member lies below path {1}: the shapes met on the way still match.
  EXPECT_EQ(carry_subtractor_paths(paths, root, changed), (SubtractorPathSet{{}, {1}, {2}, {3}}));
  // This path steps through the inner Group, whose member 1 has changed from Curve to Surface, and
  // it ends at a Curve besides.
  EXPECT_EQ(carry_subtractor_paths({{1, 0}}, root, changed), SubtractorPathSet{});
  // A member of the root changed kind: only the empty path, which needs no step, survives.
  std::get<ov::jcd::Group>(changed.kind).members[3] = curve();
  EXPECT_EQ(carry_subtractor_paths(paths, root, changed), (SubtractorPathSet{{}}));
}

// The flag decides whether an empty Group as base counts as marked; with false the root's path
// disappears.
TEST(GroupState, EmptyBaseCountsOnlyWhenAsked) {
  std::vector<JcdObject> members;
  members.push_back(group(2, {}));
  const JcdObject root = group(4, std::move(members));
  EXPECT_EQ(collect_subtractor_paths(root, true), (SubtractorPathSet{{}}));
  EXPECT_TRUE(collect_subtractor_paths(root, false).empty());
}

}  // namespace
}  // namespace ov::api
