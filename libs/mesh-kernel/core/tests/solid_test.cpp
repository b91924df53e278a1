/*
 * Pins down how a Solid behaves as a value: its status texts, its empty and reset states, cloning,
 * the manifold gate and the renumbering of mesh ids. Most tests start from a ready-made cube or an
 * empty Solid, set a few fields by hand, call one method and compare the fields afterwards. Mesh
 * ids come from one counter shared by the whole process, so the id test depends on running first,
 * while the renumbering test works from whatever ids it is handed. The last test repeats the clone
 * comparison on a large sphere under different thread limits.
 */
#include "mesh-kernel/solid.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "mesh-kernel/mesh_id.hpp"
#include "mesh-kernel/testing/solid_check.hpp"
#include "mesh-kernel/testing/solids.hpp"

namespace ov::kernel {
namespace {

// Must run before anything else in this program reserves ids.
TEST(MeshId, FirstIdIsOneAndBlocksAreDisjoint) {
  // Each call returns the first id of a consecutive block and moves the counter past it: asking
  // for 3 takes 1 to 3, so the next call gets 4 and the one after gets 5.
  EXPECT_EQ(next_mesh_id(3), 1u);
  EXPECT_EQ(next_mesh_id(1), 4u);
  EXPECT_EQ(next_mesh_id(2), 5u);
}

TEST(SolidStatus, TextsAndNames) {
  struct Row {
    SolidStatus status;
    const char* name;
    const char* text;
  };
  // Rows stand in the enum's numeric order, because the loop below compares each status value with
  // its row index. An enumerator inserted in the middle needs its row at the same position.
  const Row rows[] = {
      {SolidStatus::NoError, "NoError", "No Error"},
      {SolidStatus::NonFiniteVertex, "NonFiniteVertex", "Non-Finite Vertex"},
      {SolidStatus::NotManifold, "NotManifold", "Not Manifold"},
      {SolidStatus::VertexOutOfBounds, "VertexOutOfBounds", "Vertex Out of Bounds"},
      {SolidStatus::PropertiesWrongLength, "PropertiesWrongLength", "Properties Wrong Length"},
      {SolidStatus::MissingPositionProperties, "MissingPositionProperties",
       "Missing Position Properties"},
      {SolidStatus::MergeVectorsDifferentLengths, "MergeVectorsDifferentLengths",
       "Merge Vectors Different Lengths"},
      {SolidStatus::MergeIndexOutOfBounds, "MergeIndexOutOfBounds", "Merge Index Out of Bounds"},
      {SolidStatus::TransformWrongLength, "TransformWrongLength", "Transform Wrong Length"},
      {SolidStatus::RunIndexWrongLength, "RunIndexWrongLength", "Run Index Wrong Length"},
      {SolidStatus::FaceIdWrongLength, "FaceIdWrongLength", "Face ID Wrong Length"},
      {SolidStatus::InvalidConstruction, "InvalidConstruction", "Invalid Construction"},
      {SolidStatus::ResultTooLarge, "ResultTooLarge", "Result Too Large"},
      {SolidStatus::InvalidTangents, "InvalidTangents", "Invalid Tangents"},
      {SolidStatus::Cancelled, "Cancelled", "Cancelled"},
      {SolidStatus::NotClosed, "NotClosed", "Not Closed"},
      {SolidStatus::SelfIntersectingResult, "SelfIntersectingResult", "Self-Intersecting Result"},
  };
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    EXPECT_EQ(static_cast<std::size_t>(rows[i].status), i);
    EXPECT_EQ(to_text(rows[i].status), rows[i].text);
    EXPECT_EQ(to_name(rows[i].status), rows[i].name);
  }
}

TEST(Solid, InvalidIsEmptyWithDefaults) {
  const Solid s = Solid::invalid(SolidStatus::NotClosed);
  EXPECT_EQ(to_text(s.status), "Not Closed");
  EXPECT_EQ(s.bbox, Box{});
  // An empty box runs from plus infinity down to minus infinity, so it differs from a box around a
  // single point at the origin.
  EXPECT_TRUE(std::isinf(s.bbox.min.x) && s.bbox.min.x > 0);
  EXPECT_TRUE(std::isinf(s.bbox.max.z) && s.bbox.max.z < 0);
  EXPECT_EQ(s.epsilon, -1.0);
  EXPECT_EQ(s.tolerance, -1.0);
  EXPECT_EQ(s.original_id, -1);
  EXPECT_EQ(s.num_prop, 0u);
  EXPECT_TRUE(s.vert_pos.empty() && s.halfedge.empty() && s.relations.empty());
  EXPECT_TRUE(s.collider.empty());
  // The cached answer has three states, and an unset one must not read as "no self-intersection".
  EXPECT_FALSE(s.self_intersection.get().has_value());
  EXPECT_FALSE(s.soup || s.face_source);
  EXPECT_EQ(Solid::cancelled().status, SolidStatus::Cancelled);
  EXPECT_EQ(Solid::empty().status, SolidStatus::NoError);
}

// A reset drops the geometry and what was derived from it, including the relations, the original
// id, the soup flag and the cached answer. Property values, their count, both precision values and
// face_source outlive it.
TEST(Solid, ResetKeepsPropertiesAndPrecision) {
  Solid s = test::unit_cube();
  s.properties = {1.0, 2.0};
  s.num_prop = 1;
  s.epsilon = 1e-9;
  s.tolerance = 1e-6;
  s.face_source = true;
  s.soup = true;
  s.original_id = 7;
  s.relations[3] = Relation{};
  s.self_intersection.set(true);
  s.reset_with_status(SolidStatus::Cancelled);
  EXPECT_EQ(s.properties, (std::vector<double>{1.0, 2.0}));
  EXPECT_EQ(s.num_prop, 1u);
  EXPECT_EQ(s.epsilon, 1e-9);
  EXPECT_EQ(s.tolerance, 1e-6);
  EXPECT_TRUE(s.face_source);
  EXPECT_FALSE(s.soup);
  EXPECT_EQ(s.original_id, -1);
  EXPECT_TRUE(s.vert_pos.empty() && s.halfedge.empty() && s.tri_ref.empty() && s.relations.empty());
  EXPECT_EQ(s.bbox, Box{});
  EXPECT_FALSE(s.self_intersection.get().has_value());
  EXPECT_EQ(s.status, SolidStatus::Cancelled);
}

TEST(Solid, CloneCopiesEverythingAndTheCachedAnswer) {
  Solid s = test::unit_cube();
  s.relations[2] = Relation{kIdentityTransform, 2, true, false};
  s.epsilon = 0.5;
  s.soup = true;
  // Cloned before the answer is set, so an unset cell must arrive unset in the copy.
  Solid plain = s.clone();
  EXPECT_FALSE(plain.self_intersection.get().has_value());
  s.self_intersection.set(false);
  const Solid c = s.clone();
  ASSERT_TRUE(c.self_intersection.get().has_value());
  // The stored answer is false, so has_value() above is what tells a copied answer from a lost
  // one.
  EXPECT_FALSE(*c.self_intersection.get());
  EXPECT_EQ(c.vert_pos, s.vert_pos);
  EXPECT_EQ(c.halfedge, s.halfedge);
  EXPECT_EQ(c.relations, s.relations);
  EXPECT_EQ(c.epsilon, 0.5);
  EXPECT_TRUE(c.soup);
  // The cell keeps its first value.
  EXPECT_FALSE(s.self_intersection.set(true));
}

TEST(Solid, RequireManifoldLooksOnlyAtTheSoupFlag) {
  // A failed status alone does not stop a solid here: an invalid one without the soup flag still
  // passes.
  EXPECT_TRUE(Solid::invalid(SolidStatus::NotClosed).require_manifold().has_value());
  Solid soup = test::unit_cube();
  // The cube is otherwise unchanged, so the flag alone causes the refusal. The error is itself a
  // Solid, with status NotManifold and no halfedges.
  soup.soup = true;
  const auto r = soup.require_manifold();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().status, SolidStatus::NotManifold);
  EXPECT_TRUE(r.error().halfedge.empty());
}

TEST(Solid, ReassignMeshIdsRenumbersRelationsAndRefs) {
  Solid s;
  s.relations[10] = Relation{kIdentityTransform, 100, false, false};
  s.relations[20] = Relation{kIdentityTransform, 200, true, false};
  // The refs name the meshes in the opposite order to the relations, and 99 has no relation, so a
  // lookup by position or a blind shift of the ids would show.
  s.tri_ref = {{20, 200, -1, 0}, {10, 100, -1, 1}, {99, 99, -1, 2}};
  s.reassign_mesh_ids();
  ASSERT_EQ(s.relations.size(), 2u);
  // The new ids depend on what earlier tests reserved, so only their order is fixed: old id 10
  // becomes first and 20 becomes first + 1. The ref to 99 keeps its number.
  const std::int32_t first = s.relations.begin()->first;
  EXPECT_EQ(s.relations.at(first).original_id, 100);
  EXPECT_EQ(s.relations.at(first + 1).original_id, 200);
  EXPECT_EQ(s.tri_ref[0].mesh_id, first + 1);
  EXPECT_EQ(s.tri_ref[1].mesh_id, first);
  EXPECT_EQ(s.tri_ref[2].mesh_id, 99);
}

}  // namespace
}  // namespace ov::kernel

#include <tbb/task_arena.h>

namespace ov::kernel {
namespace {

// A large solid's arrays are copied on the pool: the copy equals the original in every field,
// on one thread and on many.
TEST(Solid, LargeClonesEqualTheOriginalOnAnyThreadCount) {
  Solid s = test::sphere_solid({0, 0, 0}, 1.0, 300, 300);
  // Guards the premise of the test: the halfedge array alone must exceed 1 MiB (1048576 bytes), so
  // shrinking the sphere fails here instead of quietly testing a small copy.
  ASSERT_GT(s.halfedge.size() * sizeof(Halfedge), std::size_t{1} << 20);
  s.num_prop = 2;
  s.properties.assign(2 * s.vert_pos.size(), 0.25);
  // One value breaks the uniform fill, so a copy that lost or shifted elements can be noticed.
  // With two values per row, index 7 is the second value of row 3.
  s.properties[7] = -3.5;
  s.halfedge_tangent.assign(s.halfedge.size(), {1, 2, 3, 4});
  s.self_intersection.set(false);
  for (const int threads : {1, 8}) {
    tbb::task_arena arena(threads);
    // Running the clone inside the arena bounds its parallel work by the arena's size: one thread
    // first, then up to eight.
    const Solid c = arena.execute([&] { return s.clone(); });
    EXPECT_EQ(c.vert_pos, s.vert_pos);
    EXPECT_EQ(c.halfedge, s.halfedge);
    EXPECT_EQ(c.properties, s.properties);
    EXPECT_EQ(c.vert_normal, s.vert_normal);
    EXPECT_EQ(c.face_normal, s.face_normal);
    EXPECT_EQ(c.halfedge_tangent, s.halfedge_tangent);
    EXPECT_EQ(c.tri_ref, s.tri_ref);
    EXPECT_EQ(c.relations.size(), s.relations.size());
    EXPECT_EQ(c.original_id, s.original_id);
    EXPECT_EQ(c.collider.leaf_count(), s.collider.leaf_count());
    EXPECT_EQ(c.self_intersection.get(), std::optional<bool>(false));
    EXPECT_EQ(c.num_prop, s.num_prop);
    EXPECT_EQ(c.status, s.status);
  }
}

}  // namespace
}  // namespace ov::kernel
