#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <cmath>
#include <thread>

#include "ov-solid/reference_face_sources.hpp"
#include "solid_fixtures.hpp"

namespace ov::solid {
namespace {

using ov::kernel::Solid;

AttributedOperand cube_operand(Point3 lo, double size, std::uint64_t source) {
  SolidMesh m = fixtures::cube(lo, size);
  return {m.positions, m.triangles, std::vector<std::uint64_t>(m.triangles.size(), source)};
}

// Cubes side by side: more positions, triangles and sources than one piece of the key hash.
AttributedOperand many_cubes(std::size_t n) {
  SolidMesh m;
  for (std::size_t i = 0; i < n; ++i)
    fixtures::add_cube(m, {2.0 * static_cast<double>(i), 0, 0}, 1.0);
  std::vector<std::uint64_t> sources(m.triangles.size());
  for (std::size_t t = 0; t < sources.size(); ++t) sources[t] = t / 12;
  return {m.positions, m.triangles, sources};
}

TEST(KeyHash, SameOnAnyThreadCountAndChangedByAnyPart) {
  const AttributedOperand o = many_cubes(3000);
  ASSERT_GT(o.positions.size(), 20000u);
  ASSERT_GT(o.triangles.size(), 20000u);
  auto hash_on = [](const AttributedOperand& x, int threads) {
    tbb::task_arena arena(threads);
    return arena.execute([&] { return x.key_hash(); });
  };
  const std::uint64_t h = hash_on(o, 1);
  EXPECT_EQ(hash_on(o, 8), h);
  EXPECT_EQ(hash_on(AttributedOperand(o), 3), h);

  AttributedOperand moved = o;
  moved.positions[19000].y = std::nextafter(moved.positions[19000].y, 2.0);
  EXPECT_NE(moved.key_hash(), h);
  AttributedOperand signed_zero = o;
  signed_zero.positions[0].x = -0.0;  // bit patterns, not values
  EXPECT_NE(signed_zero.key_hash(), h);
  AttributedOperand turned = o;
  std::swap(turned.triangles[30000][1], turned.triangles[30000][2]);
  EXPECT_NE(turned.key_hash(), h);
  AttributedOperand relabelled = o;
  relabelled.face_sources[35999] += 1;
  EXPECT_NE(relabelled.key_hash(), h);
  // The same items split differently between the lists.
  AttributedOperand shorter = o;
  shorter.face_sources.pop_back();
  EXPECT_NE(shorter.key_hash(), h);
}

// The solid fields an import decides, with the kernel's mesh ids left out (they number solids
// process-wide in the order they are made).
void expect_same_import(const Solid& a, const Solid& b) {
  EXPECT_EQ(a.status, b.status);
  EXPECT_EQ(a.vert_pos, b.vert_pos);
  EXPECT_EQ(a.halfedge, b.halfedge);
  EXPECT_EQ(a.face_normal, b.face_normal);
  EXPECT_EQ(a.vert_normal, b.vert_normal);
  EXPECT_EQ(a.original_id, b.original_id);
  ASSERT_EQ(a.tri_ref.size(), b.tri_ref.size());
  for (std::size_t f = 0; f < a.tri_ref.size(); ++f) {
    EXPECT_EQ(a.tri_ref[f].original_id, b.tri_ref[f].original_id);
    EXPECT_EQ(a.tri_ref[f].face_id, b.tri_ref[f].face_id);
    EXPECT_EQ(a.tri_ref[f].coplanar_id, b.tri_ref[f].coplanar_id);
  }
  EXPECT_EQ(a.face_source, b.face_source);
}

TEST(PreparedImport, TheImportTakesWhatItWouldHaveMade) {
  const AttributedOperand seven = cube_operand({0, 0, 0}, 1, 7);
  ReferenceSolidCache plain;
  const auto made = reference_face_sources::import(plain, seven);
  ASSERT_TRUE(made);

  ReferenceSolidCache cache;
  std::optional<PreparedImport> prepared;
  std::thread([&] { prepared = prepare_import(seven, cache.stitch_tolerance); }).join();
  ASSERT_TRUE(prepared);
  ASSERT_TRUE(prepared->solid);
  // The search a Boolean runs first is done.
  EXPECT_EQ(prepared->solid->self_intersection.get(), false);
  cache.add_prepared(std::move(*prepared));
  EXPECT_EQ(cache.prepared_count(), 1u);

  const auto taken = reference_face_sources::import(cache, seven);
  ASSERT_TRUE(taken);
  EXPECT_EQ(cache.prepared_count(), 0u);
  EXPECT_EQ(cache.source_ids().size(), 1u);
  // Both caches gave source 7 the first id they reserved; the solids differ only in it.
  Solid relabelled = made->clone();
  EXPECT_EQ(taken->self_intersection.get(), false);
  ASSERT_EQ(cache.entries().size(), 1u);
  EXPECT_EQ(cache.entries().front().operand, seven);
  EXPECT_EQ(cache.entries().front().solid.self_intersection.get(), false);
  const auto id = static_cast<std::int32_t>(cache.source_ids().at(7));
  EXPECT_EQ(taken->original_id, id);
  for (const auto& ref : taken->tri_ref) EXPECT_EQ(ref.original_id, id);
  for (const auto& ref : cache.entries().front().solid.tri_ref) EXPECT_EQ(ref.original_id, id);
  relabelled.original_id = id;
  for (auto& ref : relabelled.tri_ref) ref.original_id = id;
  expect_same_import(*taken, relabelled);
  expect_same_import(cache.entries().front().solid, relabelled);

  // A second import is an ordinary hit.
  ASSERT_TRUE(reference_face_sources::import(cache, seven));
  EXPECT_EQ(cache.hits, 1u);
}

TEST(PreparedImport, OnlyTheSameGeometryAndToleranceTakeIt) {
  const AttributedOperand seven = cube_operand({0, 0, 0}, 1, 7);
  ReferenceSolidCache cache;
  auto prepared = prepare_import(seven, 0.0);
  ASSERT_TRUE(prepared);
  cache.add_prepared(std::move(*prepared));
  // Other geometry or another tolerance: made as before, the prepared one kept.
  ASSERT_TRUE(reference_face_sources::import(cache, cube_operand({0, 0, 0}, 2, 7)));
  EXPECT_EQ(cache.prepared_count(), 1u);
  cache.stitch_tolerance = 1e-6;
  ASSERT_TRUE(reference_face_sources::import(cache, seven));
  EXPECT_EQ(cache.prepared_count(), 1u);
  cache.drop_prepared();
  EXPECT_EQ(cache.prepared_count(), 0u);

  // Nothing is prepared for several sources, no triangles or a wrong source count.
  AttributedOperand mixed = seven;
  mixed.face_sources[0] = 9;
  EXPECT_FALSE(prepare_import(mixed, 0.0));
  EXPECT_FALSE(prepare_import(AttributedOperand{}, 0.0));
  AttributedOperand short_sources = seven;
  short_sources.face_sources.pop_back();
  EXPECT_FALSE(prepare_import(short_sources, 0.0));
}

// An operand given up is prepared as one lent: the same geometry, tolerance, solid and
// search answer, and nothing for the same operands.
TEST(PreparedImport, AnOperandGivenUpIsPreparedAsOneLent) {
  for (const double tolerance : {0.0, 1e-6}) {
    const AttributedOperand seven = cube_operand({0.25, -1, 3}, 1.5, 7);
    const auto lent = prepare_import(seven, tolerance);
    const auto taken = prepare_import_taking(AttributedOperand(seven), tolerance);
    ASSERT_TRUE(lent && taken);
    EXPECT_EQ(taken->positions, lent->positions);
    EXPECT_EQ(taken->triangles, lent->triangles);
    EXPECT_EQ(taken->stitch_tolerance, lent->stitch_tolerance);
    ASSERT_TRUE(lent->solid && taken->solid);
    EXPECT_EQ(taken->solid->self_intersection.get(), lent->solid->self_intersection.get());
    // Each import numbered its solid afresh; the solids differ only in that number.
    Solid relabelled = taken->solid->clone();
    ASSERT_FALSE(lent->solid->tri_ref.empty());
    const auto id = lent->solid->tri_ref.front().original_id;
    for (auto& ref : relabelled.tri_ref) ref.original_id = id;
    expect_same_import(relabelled, *lent->solid);
  }
  AttributedOperand mixed = cube_operand({0, 0, 0}, 1, 7);
  mixed.face_sources[0] = 9;
  EXPECT_FALSE(prepare_import_taking(mixed, 0.0));
  EXPECT_FALSE(prepare_import_taking(AttributedOperand{}, 0.0));
  AttributedOperand short_sources = cube_operand({0, 0, 0}, 1, 7);
  short_sources.face_sources.pop_back();
  EXPECT_FALSE(prepare_import_taking(short_sources, 0.0));
}

TEST(PreparedImport, AFailedImportFailsAlikeWhenPrepared) {
  AttributedOperand broken = cube_operand({0, 0, 0}, 1, 7);
  broken.triangles[3][1] = 99;  // no such vertex
  ReferenceSolidCache plain;
  const auto made = reference_face_sources::import(plain, broken);
  ASSERT_FALSE(made);

  ReferenceSolidCache cache;
  auto prepared = prepare_import(broken, 0.0);
  ASSERT_TRUE(prepared);
  EXPECT_FALSE(prepared->solid);
  cache.add_prepared(std::move(*prepared));
  const auto taken = reference_face_sources::import(cache, broken);
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().message, made.error().message);
  EXPECT_EQ(cache.prepared_count(), 0u);
  EXPECT_TRUE(cache.entries().empty());
}

}  // namespace
}  // namespace ov::solid
