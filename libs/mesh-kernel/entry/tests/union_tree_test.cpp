// The balanced union tree: the serial recursion's result on any number of threads.

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <algorithm>
#include <cstring>

#include "mesh-kernel/testing/solid_check.hpp"
#include "mesh-kernel/testing/solids.hpp"
#include "mesh-kernel/union_tree.hpp"

namespace ov::kernel {
namespace {

using union_tree::balanced_union;

// Gem-sized spheres (440 triangles) in a row, each overlapping the next: one shell.
std::vector<Solid> chain(int n) {
  std::vector<Solid> out;
  for (int i = 0; i < n; ++i)
    out.push_back(test::sphere_solid({0.8 * i, 0.01 * (i % 3), 0.0}, 0.5, 11, 22));
  return out;
}

std::vector<const Solid*> pointers(const std::vector<Solid>& solids) {
  std::vector<const Solid*> out;
  for (const Solid& s : solids) out.push_back(&s);
  return out;
}

// The plain recursion, one Boolean after another.
Solid serial_tree(std::span<const Solid* const> s, BooleanEngine engine) {
  if (s.size() == 1) return s.front()->clone();
  const std::size_t mid = s.size() / 2;
  const Solid l = serial_tree(s.first(mid), engine), r = serial_tree(s.subspan(mid), engine);
  return Solid::boolean(l, r, BooleanOp::Union, engine, nullptr);
}

// Ids drawn afresh (the exact engine's re-imported result draws a new original id) differ
// from run to run; their order is what a result keeps.
std::vector<std::size_t> ranks(const std::vector<std::uint32_t>& ids) {
  std::vector<std::uint32_t> sorted = ids;
  std::sort(sorted.begin(), sorted.end());
  std::vector<std::size_t> out;
  for (const std::uint32_t id : ids)
    out.push_back(static_cast<std::size_t>(std::lower_bound(sorted.begin(), sorted.end(), id) -
                                           sorted.begin()));
  return out;
}

void expect_same_export(const Solid& a, const Solid& b) {
  const KernelMesh x = a.to_kernel_mesh(-1), y = b.to_kernel_mesh(-1);
  EXPECT_EQ(x.tri_verts, y.tri_verts);
  EXPECT_EQ(x.run_index, y.run_index);
  EXPECT_EQ(ranks(x.run_original_id), ranks(y.run_original_id));
  EXPECT_EQ(x.face_id, y.face_id);
  ASSERT_EQ(x.vert_properties.size(), y.vert_properties.size());
  EXPECT_EQ(std::memcmp(x.vert_properties.data(), y.vert_properties.data(),
                        x.vert_properties.size() * sizeof(double)),
            0);
}

TEST(UnionTree, SameAsTheSerialTreeOnAnyThreadCount) {
  const std::vector<Solid> solids = chain(13);  // uneven halves on every level
  const std::vector<const Solid*> list = pointers(solids);
  for (const BooleanEngine engine :
       {BooleanEngine::Fast, BooleanEngine::Robust, BooleanEngine::Automatic}) {
    SCOPED_TRACE(static_cast<int>(engine));
    const Solid serial = serial_tree(list, engine);
    ASSERT_TRUE(test::is_whole_solid(serial, {.euler = 2, .volume = std::nullopt}));
    for (const std::size_t threads : {1u, 4u, 32u}) {
      tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
      const Solid tree = balanced_union(list, engine, nullptr);
      EXPECT_TRUE(test::is_whole_solid(tree, {.euler = 2, .volume = std::nullopt}));
      expect_same_export(serial, tree);
    }
  }
}

// The exact engine's inner results are operands only and skip their vertex normals; the root
// has the serial tree's, bit for bit, also where the engine hands back a copy of an inner
// result (an empty or a repeated half, on one level or two).
TEST(UnionTree, ExactTreeRootIsTheSerialTreesWithItsNormals) {
  const std::vector<Solid> stones = chain(5);
  const Solid empty = Solid::empty();
  const Solid *a = &stones[0], *b = &stones[1], *e = &empty;
  struct Case {
    const char* name;
    std::vector<const Solid*> list;
  };
  const Case cases[] = {
      {"a row", pointers(stones)},
      {"a repeated half", {a, b, a, b}},
      {"an empty right half", {a, b, e, e}},
      {"an empty left half", {e, e, a, b}},
      {"a copy of a copy", {a, b, e, e, e, e, e, e}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Solid serial = serial_tree(c.list, BooleanEngine::Robust);
    const Solid tree = balanced_union(c.list, BooleanEngine::Robust, nullptr);
    expect_same_export(serial, tree);
    ASSERT_EQ(tree.vert_normal.size(), tree.vert_pos.size());
    ASSERT_EQ(serial.vert_normal.size(), tree.vert_normal.size());
    EXPECT_EQ(std::memcmp(serial.vert_normal.data(), tree.vert_normal.data(),
                          tree.vert_normal.size() * sizeof(Vec3)),
              0);
  }
}

TEST(UnionTree, NoneOneAndRepeatedOperands) {
  const Solid none = balanced_union({}, BooleanEngine::Fast, nullptr);
  EXPECT_EQ(none.status, SolidStatus::NoError);
  EXPECT_EQ(none.num_faces(), 0u);
  const Solid a = test::unit_box();
  const std::vector<const Solid*> one{&a};
  const Solid clone = balanced_union(one, BooleanEngine::Automatic, nullptr);
  EXPECT_EQ(clone.halfedge, a.halfedge);
  EXPECT_EQ(clone.tri_ref, a.tri_ref);
  // The same solid four times over is itself.
  const std::vector<const Solid*> same{&a, &a, &a, &a};
  const Solid r = balanced_union(same, BooleanEngine::Automatic, nullptr);
  EXPECT_TRUE(test::is_whole_solid(r, {.euler = 2, .volume = 1.0}));
}

TEST(UnionTree, FailureAndCancelTravelInTheStatus) {
  const std::vector<Solid> solids = chain(6);
  std::vector<const Solid*> list = pointers(solids);
  const Solid failed = Solid::invalid(SolidStatus::NotManifold);
  list[4] = &failed;
  EXPECT_EQ(balanced_union(list, BooleanEngine::Fast, nullptr).status, SolidStatus::NotManifold);
  const CancelFlag cancel;
  cancel.cancel();
  EXPECT_EQ(balanced_union(pointers(solids), BooleanEngine::Automatic, &cancel).status,
            SolidStatus::Cancelled);
}

}  // namespace
}  // namespace ov::kernel
