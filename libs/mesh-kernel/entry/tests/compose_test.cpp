// Composition of solids by concatenation.

#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <cstring>
#include <vector>

#include "mesh-kernel/boolean3.hpp"
#include "mesh-kernel/face_op.hpp"
#include "mesh-kernel/internal_error.hpp"
#include "mesh-kernel/testing/solid_check.hpp"
#include "mesh-kernel/testing/solids.hpp"

namespace ov::kernel {
namespace {

using test::unit_box;

TEST(Compose, NoneAndOne) {
  EXPECT_EQ(Solid::compose_vec({}).num_faces(), 0u);
  EXPECT_EQ(Solid::compose_vec({}).status, SolidStatus::NoError);
  Solid a = unit_box();
  a.face_source = true;
  const Solid one = Solid::compose({&a});
  EXPECT_EQ(one.relations, a.relations);  // keys not renumbered
  EXPECT_EQ(one.tri_ref, a.tri_ref);
  EXPECT_EQ(one.halfedge, a.halfedge);
  EXPECT_TRUE(one.face_source);
}

TEST(Compose, TwoDisjointBoxes) {
  const Solid a = unit_box();
  const Solid b = unit_box({3, 0, 0});
  const Solid r = Solid::compose({&a, &b});
  EXPECT_EQ(r.status, SolidStatus::NoError);
  EXPECT_EQ(r.vert_pos.size(), 16u);
  EXPECT_EQ(r.num_faces(), 24u);
  test::expect_valid_solid(r);
  EXPECT_TRUE(test::is_whole_solid(r, {.euler = 4, .volume = 2.0, .tolerance = 1e-12}));
  EXPECT_EQ(test::euler_characteristic(r), 4);
  EXPECT_NEAR(test::signed_volume(r), 2.0, 1e-12);
  ASSERT_EQ(r.relations.size(), 2u);
  const std::int32_t first = r.relations.begin()->first;
  EXPECT_EQ(std::next(r.relations.begin())->first, first + 1);
  EXPECT_GT(first, b.relations.begin()->first);
  // The first box's faces (x < 2) keep the first fresh id, in the order of the old keys.
  for (std::size_t f = 0; f < r.num_faces(); ++f) {
    const bool left = r.vert_pos[r.halfedge[3 * f].start_vert].x < 2;
    EXPECT_EQ(r.tri_ref[f].mesh_id, left ? first : first + 1);
  }
  EXPECT_EQ(r.original_id, -1);
  EXPECT_FALSE(r.soup);
  EXPECT_DOUBLE_EQ(r.epsilon, 4e-12);
  EXPECT_DOUBLE_EQ(r.tolerance, 4e-12);
  EXPECT_EQ(r.face_normal.size(), 24u);
  EXPECT_EQ(r.vert_normal.size(), 16u);
}

template <class T>
bool same_bytes(const std::vector<T>& a, const std::vector<T>& b) {
  return a.size() == b.size() &&
         (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

// Balls and boxes in pairs that overlap, the pairs apart: folded one after another, every step
// that adds a pair meets the last one (a Boolean) and every step that starts a new pair meets
// nothing (a concatenation).
std::vector<Solid> pairs_apart() {
  std::vector<Solid> out;
  for (int k = 0; k < 4; ++k) {
    const double x = 4.0 * k;
    out.push_back(test::sphere_solid({x, 0.1 * k, 0}, 0.8, 10, 16));
    out.push_back(test::box_solid({x + 0.3, -0.5, -0.4}, {x + 1.4, 0.6, 0.7}));
  }
  return out;
}

std::vector<Solid> fold(const std::vector<Solid>& parts, BooleanEngine engine,
                        std::vector<bool>* disjoint) {
  std::vector<Solid> steps;
  steps.push_back(parts.front().clone());
  for (std::size_t i = 1; i < parts.size(); ++i) {
    if (disjoint) disjoint->push_back(!boolean3::boxes_meet(steps.back().bbox, parts[i].bbox));
    steps.push_back(Solid::boolean(steps.back(), parts[i], BooleanOp::Union, engine));
  }
  return steps;
}

// A union of solids whose boxes do not meet carries the vertex normals of its own sorted
// faces, whatever the thread count, and a fold through such steps and through Booleans gives
// the same solids, byte for byte, on one thread and on many.
TEST(Compose, FoldOfSeparatedPairsKeepsItsNormals) {
  const std::vector<Solid> parts = pairs_apart();
  for (const BooleanEngine engine : {BooleanEngine::Fast, BooleanEngine::Automatic}) {
    std::vector<bool> disjoint;
    std::vector<Solid> one, many;
    tbb::task_arena(1).execute([&] { one = fold(parts, engine, &disjoint); });
    tbb::task_arena(32).execute([&] { many = fold(parts, engine, nullptr); });
    ASSERT_EQ(one.size(), many.size());
    std::size_t concatenations = 0;
    for (std::size_t i = 1; i < one.size(); ++i) {
      const Solid& r = one[i];
      ASSERT_EQ(r.status, SolidStatus::NoError) << i;
      EXPECT_TRUE(same_bytes(r.vert_pos, many[i].vert_pos)) << i;
      EXPECT_TRUE(same_bytes(r.halfedge, many[i].halfedge)) << i;
      EXPECT_TRUE(same_bytes(r.face_normal, many[i].face_normal)) << i;
      EXPECT_TRUE(same_bytes(r.vert_normal, many[i].vert_normal)) << i;
      ASSERT_EQ(r.vert_normal.size(), r.vert_pos.size()) << i;
      if (disjoint[i - 1]) {
        ++concatenations;
        Solid again = r.clone();
        face_op::calculate_normals(again);
        EXPECT_TRUE(same_bytes(again.face_normal, r.face_normal)) << i;
        EXPECT_TRUE(same_bytes(again.vert_normal, r.vert_normal)) << i;
      }
    }
    EXPECT_EQ(concatenations, 3u);
    test::expect_valid_solid(one.back());
    EXPECT_TRUE(test::is_whole_solid(one.back()));
    EXPECT_EQ(test::euler_characteristic(one.back()), 8);
  }
}

TEST(Compose, PropertiesWidenWithZeros) {
  KernelMesh m = unit_box({3, 0, 0}).to_kernel_mesh(-1);
  std::vector<double> rows;
  for (std::size_t i = 0; i < m.vert_properties.size(); i += 3)
    rows.insert(rows.end(), {m.vert_properties[i], m.vert_properties[i + 1],
                             m.vert_properties[i + 2], 5.0, 6.0});
  m.vert_properties = rows;
  m.num_prop = 5;
  const Solid with = Solid::from_kernel_mesh(m, SoupPolicy::Refuse, SwapPolicy::Swap);
  ASSERT_EQ(with.num_prop, 2u);
  const Solid without = unit_box();
  const Solid r = Solid::compose({&without, &with});
  ASSERT_EQ(r.num_prop, 2u);
  for (const Halfedge& h : r.halfedge) {
    const double* row = &r.properties[2 * static_cast<std::size_t>(h.prop_vert)];
    const bool second = r.vert_pos[h.start_vert].x > 2;
    EXPECT_EQ(row[0], second ? 5.0 : 0.0);
    EXPECT_EQ(row[1], second ? 6.0 : 0.0);
  }
}

TEST(Compose, SharedRelationKeyTakesTheLaterValue) {
  const Solid a = unit_box();
  Solid b = unit_box({3, 0, 0});
  // Same key as a's, another value.
  const Relation later{kIdentityTransform, 42, true, false};
  const std::int32_t old_b = b.relations.begin()->first;
  b.relations = {{a.relations.begin()->first, later}};
  for (TriRef& ref : b.tri_ref) {
    EXPECT_EQ(ref.mesh_id, old_b);
    ref.mesh_id = a.relations.begin()->first;
  }
  const Solid r = Solid::compose({&a, &b});
  ASSERT_EQ(r.relations.size(), 1u);
  EXPECT_EQ(r.relations.begin()->second, later);
  for (const TriRef& ref : r.tri_ref) EXPECT_EQ(ref.mesh_id, r.relations.begin()->first);
}

TEST(Compose, FlagsChooseThePath) {
  Solid a = unit_box();
  a.face_source = true;
  const Solid b = unit_box({3, 0, 0});
  const Solid r = Solid::compose({&a, &b});
  EXPECT_TRUE(r.face_source);
  EXPECT_EQ(r.num_faces(), 24u);
  Solid soup = b.clone();
  soup.soup = true;
  // A soup operand with a face-source one: rebuilt from soups, sources kept.
  const Solid rebuilt = Solid::compose({&a, &soup});
  EXPECT_EQ(rebuilt.status, SolidStatus::NoError);
  EXPECT_TRUE(rebuilt.face_source);
  EXPECT_EQ(rebuilt.num_faces(), 24u);
}

}  // namespace
}  // namespace ov::kernel
