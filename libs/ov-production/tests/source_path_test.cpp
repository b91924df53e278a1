/*
 * Checks three steps used when geometry is exported: naming the source of each scene node, storing
 * a finished point as f32, and marking which source faces count as positive. The path tests build
 * a node table beside the document objects and expect the two to agree, since a record is found by
 * climbing from the node to its root and matching member positions on the document side. The
 * marking tests walk a preorder render tree with a shared cursor. Failures are compared by their
 * exact message, which tells one refused case from another.
 */
#include "ov-production/job/source_path.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "../../ov-session/tests/object_fixtures.hpp"

namespace ov::production {
namespace {

using session::test::group_of;
using session::test::tetra;

// Needs an error of the Command kind; for another kind get_if gives null and the dereference is
// invalid.
std::string error_text(const session::SessionError& e) { return e.get_if<session::SessionError::Command>()->text; }

// A node table that mirrors `object` (preorder, every member a node).
void mirror(const jcd::JcdObject& object, std::optional<std::uint64_t> parent,
            std::vector<scene::SceneNode>& nodes) {
  // The node is addressed by index throughout, because the recursive calls grow the vector and
  // would invalidate a reference. Each node enters its parent's list before its own members are
  // visited, so the children stand in member order.
  const std::uint64_t me = nodes.size();
  nodes.push_back({});
  nodes[me].parent = parent;
  if (parent) nodes[*parent].children.push_back(me);
  if (const auto* g = std::get_if<jcd::Group>(&object.kind))
    for (const auto& m : g->members) mirror(m, me, nodes);
}

// Gives levels + 1 nodes when mirrored, with the flat tetra at index `levels`.
jcd::JcdObject chain(std::size_t levels) {
  jcd::JcdObject object = tetra(false);
  for (std::size_t i = 0; i < levels; ++i) object = group_of({std::move(object)});
  return object;
}

TEST(SourcePath, PathsNameTheRootAndMemberPositionsWithTheirFlags) {
  // Root 12: Group[ Curve, Facet(flat), Group[ Group[ Ref ] ] ] with a gem bit on the last Group.
  jcd::Group inner = group_of({group_of({session::test::ref_to(0)})});
  inner.header.flags = 0x200;
  api::LiveObject root{12, {group_of({session::test::axis(), tetra(false), std::move(inner)}), ':'}};
  api::LiveObject plain{30, {tetra(true), ':'}};
  std::vector<scene::SceneNode> nodes;
  mirror(root.entry.object, std::nullopt, nodes);
  mirror(plain.entry.object, std::nullopt, nodes);
  // Root nodes in the order of `objects`: the first object fills nodes 0 to 5, so the second one
  // starts at 6.
  const std::vector<std::uint64_t> roots = {0, 6};
  const std::vector<api::LiveObject> objects = {root, plain};
  const scene::GemLibrary library = {session::test::slot(tetra(true), 0)};
  const SourcePathTable table{nodes, roots, objects, &library};

  // In node order. The first flag starts at the Group with the gem bit and passes to everything
  // below it. The second is set only on the Ref row. The last is set for a flat facet and for the
  // root above it, but not along the Ref's branch, whose library slot holds a smooth tetra.
  const std::vector<ExchangeSourcePath> expected = {
      {"12", 12, false, false, true},     {"12/0", 12, false, false, false},
      {"12/1", 12, false, false, true},   {"12/2", 12, true, false, false},
      {"12/2/0", 12, true, false, false}, {"12/2/0/0", 12, true, true, false},
      {"30", 30, false, false, false},
  };
  for (std::uint64_t n = 0; n < nodes.size(); ++n) {
    auto record = next_source_path_record(table, n);
    ASSERT_TRUE(record) << n << " " << record.error().message();
    EXPECT_EQ(*record, expected[n]) << n;
  }
}

TEST(SourcePath, DepthLimitAndInconsistentTables) {
  const api::LiveObject deep{5, {chain(128), ':'}};
  std::vector<scene::SceneNode> nodes;
  mirror(deep.entry.object, std::nullopt, nodes);
  const std::vector<std::uint64_t> roots = {0};
  std::vector<api::LiveObject> objects = {deep};
  SourcePathTable table{nodes, roots, objects, nullptr};
  // Node 128 lies 128 steps below the root, the deepest position accepted; the next case adds one
  // level and is refused.
  auto leaf = next_source_path_record(table, 128);
  ASSERT_TRUE(leaf) << leaf.error().message();
  EXPECT_TRUE(leaf->flat);

  objects = {{5, {chain(129), ':'}}};
  nodes.clear();
  mirror(objects[0].entry.object, std::nullopt, nodes);
  table = {nodes, roots, objects, nullptr};
  EXPECT_EQ(error_text(next_source_path_record(table, 129).error()),
            "生产导出：交换来源路径嵌套过深");

  // Node 2 claims parent 0, which does not list it.
  std::vector<scene::SceneNode> broken(3);
  broken[1].parent = 0;
  broken[0].children = {1};
  broken[2].parent = 0;
  const api::LiveObject two{1, {group_of({tetra(), tetra()}), ':'}};
  objects = {two};
  table = {broken, roots, objects, nullptr};
  EXPECT_EQ(error_text(next_source_path_record(table, 2).error()),
            "生产导出：交换来源子对象映射不一致");
  // A member position the document object does not have.
  broken[0].children = {1, 2};
  objects = {{1, {group_of({tetra()}), ':'}}};
  table = {broken, roots, objects, nullptr};
  EXPECT_EQ(error_text(next_source_path_record(table, 2).error()),
            "生产导出：交换来源路径不指向原对象");
  // A parentless node that is not among the roots.
  const std::vector<std::uint64_t> no_roots;
  table = {broken, no_roots, objects, nullptr};
  EXPECT_EQ(error_text(next_source_path_record(table, 0).error()), "生产导出：交换来源根对象缺失");
}

TEST(FinishedPoint, RangeAndStorageError) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    geometry::Point3d p;
    bool ok;
  };
  // The limit of 100000 is inclusive and applies to the double: 100000.0001 would round to exactly
  // 100000 as f32, yet it is refused. Below the limit neighbouring f32 values are at most 1/128
  // apart, so rounding costs less than 0.01.
  const std::vector<Case> cases = {
      {{100000, -100000, 0}, true}, {{100000.0001, 0, 0}, false}, {{100000.01, 0, 0}, false},
      {{nan, 0, 0}, false},         {{0, inf, 0}, false},         {{0, 0, 1.0 / 3.0}, true},
  };
  for (const auto& c : cases) {
    auto stored = next_finished_point(c.p);
    EXPECT_EQ(stored.has_value(), c.ok) << c.p.x << " " << c.p.y;
    if (!stored) {
      EXPECT_EQ(error_text(stored.error()), "生产导出：成品坐标越界或 f32 存储误差超过 0.01 mm");
    }
  }
  EXPECT_EQ(next_finished_point({0.1, 0.2, 0.3})->y, 0.2f);
}

TEST(PositiveMarking, DifferencesPassTheFlagOnlyToTheirBase) {
  using N = scene::RenderNode;
  // union( difference(0, 1), 2, difference(1, 3) )
  const std::vector<N> tree = {N::container(N::kUnion, 3),
                               N::container(N::kDifference, 2),
                               N::leaf(0),
                               N::leaf(1),
                               N::leaf(2),
                               N::container(N::kDifference, 2),
                               N::leaf(1),
                               N::leaf(3)};
  // One mark per source. Source 1 is subtracted in the first difference but is the base of the
  // second, and one positive use is enough; source 3 is only ever subtracted and stays 0.
  std::vector<std::uint8_t> marks(4, 0);
  std::uint64_t cursor = 0;
  ASSERT_TRUE(mark_source_face_positives(tree, cursor, 1, marks, 0));
  // The cursor has to end just past the last node, which shows that each container consumed
  // exactly its stated number of children.
  EXPECT_EQ(cursor, tree.size());
  EXPECT_EQ(marks, (std::vector<std::uint8_t>{1, 1, 1, 0}));

  // Only for trees that must fail, since it reads the error without checking for a value.
  const auto fails = [](std::vector<N> t, std::size_t count) {
    std::vector<std::uint8_t> m(count, 0);
    std::uint64_t at = 0;
    return error_text(mark_source_face_positives(t, at, 1, m, 0).error());
  };
  // An intersection is refused even in the subtracted part of a difference, where nothing would be
  // marked.
  EXPECT_EQ(fails({N::container(N::kDifference, 2), N::leaf(0), N::container(N::kIntersection, 1),
                   N::leaf(1)},
                  2),
            "生产导出：原版 STL 路径尚未确认交集组；请使用实体求值导出");
  EXPECT_EQ(fails({N::leaf(-1)}, 2), "生产导出：原版 STL 面索引越界");
  EXPECT_EQ(fails({N::container(N::kUnion, 2), N::leaf(0)}, 2), "生产导出：原版 STL 树越界");
  std::vector<N> deep(130, N::container(N::kUnion, 1));
  deep.push_back(N::leaf(0));
  EXPECT_EQ(fails(deep, 1), "生产导出：原版 STL 树嵌套过深");
  deep.erase(deep.begin(), deep.begin() + 2);  // 128 levels above the leaf
  // With no marks at all, leaf 0 is out of range, so the walk still fails as the helper needs, but
  // for a reason other than depth.
  EXPECT_NE(fails(deep, 0), "生产导出：原版 STL 树嵌套过深");
}

}  // namespace
}  // namespace ov::production
