// A cache closed for its last step: what it keeps, what it hands over, and that its imports
// make the solids an open cache makes; a batch of imports made as one by one.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <vector>

#include "ov-solid/reference_face_sources.hpp"
#include "solid_fixtures.hpp"

namespace ov::solid {
namespace {

using ov::kernel::Solid;

AttributedOperand cube_operand(Point3 lo, double size, std::uint64_t source) {
  SolidMesh m = fixtures::cube(lo, size);
  return {m.positions, m.triangles, std::vector<std::uint64_t>(m.triangles.size(), source)};
}

MeshView geometry(const AttributedOperand& o) { return {o.positions, o.triangles}; }

// The fields an import decides, with the kernel's mesh ids left out.
void expect_same_solid(const Solid& a, const Solid& b) {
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

TEST(ClosingCache, KeepsTheNamedGeometriesAndHandsOverWhatIsImportedOnce) {
  const AttributedOperand a = cube_operand({0, 0, 0}, 1, 1);
  const AttributedOperand b = cube_operand({3, 0, 0}, 1, 2);
  const AttributedOperand c = cube_operand({6, 0, 0}, 1, 3);
  ReferenceSolidCache cache;
  for (const AttributedOperand* o : {&a, &b, &c})
    ASSERT_TRUE(reference_face_sources::import(cache, *o));
  ASSERT_EQ(cache.entries().size(), 3u);
  const Solid made_a = cache.entries()[0].solid.clone();
  const Solid made_b = cache.entries()[1].solid.clone();

  const std::vector<MeshView> kept{geometry(a), geometry(b)};
  const std::vector<MeshView> once{geometry(a)};
  EXPECT_FALSE(cache.closed());
  const auto dropped = cache.close_for(kept, once);
  EXPECT_TRUE(cache.closed());
  ASSERT_EQ(dropped.size(), 1u);
  EXPECT_EQ(dropped.front().operand, c);
  ASSERT_EQ(cache.entries().size(), 2u);
  EXPECT_EQ(cache.entries()[0].operand, a);
  EXPECT_EQ(cache.entries()[1].operand, b);
  EXPECT_EQ(cache.cached_triangles(), a.triangles.size() + b.triangles.size());
  EXPECT_TRUE(cache.imports_once(geometry(a)));
  EXPECT_FALSE(cache.imports_once(geometry(b)));
  EXPECT_FALSE(cache.imports_once(geometry(c)));

  // A once geometry's entry goes to its import; any other stays and is copied.
  const auto got_a = reference_face_sources::import(cache, a);
  ASSERT_TRUE(got_a);
  expect_same_solid(*got_a, made_a);
  ASSERT_EQ(cache.entries().size(), 1u);
  EXPECT_EQ(cache.entries()[0].operand, b);
  EXPECT_EQ(cache.cached_triangles(), b.triangles.size());
  const auto got_b = reference_face_sources::import(cache, b);
  ASSERT_TRUE(got_b);
  expect_same_solid(*got_b, made_b);
  EXPECT_EQ(cache.entries().size(), 1u);
  EXPECT_EQ(cache.hits, 2u);

  // The ids stay: a dropped geometry imported again is made again, under its old id.
  const auto again_c = reference_face_sources::import(cache, c);
  ASSERT_TRUE(again_c);
  EXPECT_EQ(cache.source_ids().size(), 3u);
  EXPECT_EQ(again_c->original_id, static_cast<std::int32_t>(cache.source_ids().at(3)));
  EXPECT_EQ(cache.entries().size(), 2u);
}

TEST(ClosingCache, ANewImportOfAOnceGeometryIsNotKeptAndMakesTheSameSolid) {
  const AttributedOperand base = cube_operand({0, 0, 0}, 2, 7);
  const AttributedOperand other = cube_operand({5, 0, 0}, 1, 8);
  ReferenceSolidCache open;
  const auto expected = reference_face_sources::import(open, base);
  ASSERT_TRUE(expected);

  ReferenceSolidCache cache;
  const std::vector<MeshView> kept{geometry(base), geometry(other)};
  const std::vector<MeshView> once{geometry(base)};
  EXPECT_TRUE(cache.close_for(kept, once).empty());
  const auto made = reference_face_sources::import(cache, base);
  ASSERT_TRUE(made);
  // The same solid but for the kernel id each cache reserved for source 7.
  Solid relabelled = expected->clone();
  const auto id = static_cast<std::int32_t>(cache.source_ids().at(7));
  relabelled.original_id = id;
  for (auto& ref : relabelled.tri_ref) ref.original_id = id;
  expect_same_solid(*made, relabelled);
  EXPECT_TRUE(cache.entries().empty());
  // The check form proves it acceptable and keeps nothing either.
  EXPECT_TRUE(check_attributed_reference(cache, base));
  EXPECT_TRUE(cache.entries().empty());
  // Other geometry is kept as before.
  ASSERT_TRUE(reference_face_sources::import(cache, other));
  ASSERT_EQ(cache.entries().size(), 1u);
  EXPECT_EQ(cache.entries()[0].operand, other);

  // A multi-source operand of a once geometry is kept: only a single-source import is made
  // the same way again.
  AttributedOperand mixed = base;
  mixed.face_sources[0] = 9;
  ASSERT_TRUE(reference_face_sources::import(cache, mixed));
  EXPECT_EQ(cache.entries().size(), 2u);
}

TEST(ClosingCache, ABooleanThroughAClosedCacheGivesTheOpenCachesResult) {
  const AttributedOperand base = cube_operand({0, 0, 0}, 2, 7);
  const AttributedOperand cutter = cube_operand({1, 1, 1}, 2, 9);
  const AttributedOperand unrelated = cube_operand({9, 9, 9}, 1, 11);
  // The same imports in the same order in both caches: the kernel ids they reserve decide the
  // order of the result's faces.
  ReferenceSolidCache open;
  ASSERT_TRUE(reference_face_sources::import(open, unrelated));
  ASSERT_TRUE(reference_face_sources::import(open, cutter));
  const auto expected =
      reference_face_sources::boolean(open, ov::kernel::BooleanOp::Difference, {base, cutter});
  ASSERT_TRUE(expected);

  ReferenceSolidCache cache;
  ASSERT_TRUE(reference_face_sources::import(cache, unrelated));
  ASSERT_TRUE(reference_face_sources::import(cache, cutter));
  const std::vector<MeshView> kept{geometry(base), geometry(cutter)};
  const std::vector<MeshView> once{geometry(base)};
  EXPECT_EQ(cache.close_for(kept, once).size(), 1u);
  ASSERT_EQ(cache.entries().size(), 1u);
  const auto got =
      reference_face_sources::boolean(cache, ov::kernel::BooleanOp::Difference, {base, cutter});
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, *expected);
  // The cutter's entry and the result's stay; the base's import was not kept.
  ASSERT_EQ(cache.entries().size(), 2u);
  EXPECT_EQ(cache.entries()[0].operand, cutter);
  EXPECT_EQ(cache.entries()[1].operand, *got);
}

// Once a Boolean has imported a geometry named as imported once, no entry of that geometry is
// found again, whatever its face sources: the Boolean leaves only its result behind.
TEST(ClosingCache, ABooleanForgetsTheGeometriesItImportedOnce) {
  const AttributedOperand base = cube_operand({0, 0, 0}, 2, 7);
  const AttributedOperand cutter = cube_operand({1, 1, 1}, 2, 9);
  const AttributedOperand other = cube_operand({9, 9, 9}, 1, 11);
  // The cutter as the difference imports it: the same geometry under other sources.
  AttributedOperand keyed = cutter;
  for (std::size_t t = 0; t < keyed.face_sources.size(); ++t) keyed.face_sources[t] = 100 + t % 2;
  ReferenceSolidCache open;
  ASSERT_TRUE(reference_face_sources::import(open, cutter));
  ASSERT_TRUE(reference_face_sources::import(open, other));
  const auto expected =
      reference_face_sources::boolean(open, ov::kernel::BooleanOp::Difference, {base, keyed});
  ASSERT_TRUE(expected);
  EXPECT_EQ(open.entries().size(), 5u);  // cutter, other, base, keyed cutter, result

  ReferenceSolidCache cache;
  ASSERT_TRUE(reference_face_sources::import(cache, cutter));
  ASSERT_TRUE(reference_face_sources::import(cache, other));
  const std::vector<MeshView> kept{geometry(base), geometry(cutter), geometry(other)};
  const std::vector<MeshView> once{geometry(base), geometry(cutter)};
  EXPECT_TRUE(cache.close_for(kept, once).empty());
  const auto got =
      reference_face_sources::boolean(cache, ov::kernel::BooleanOp::Difference, {base, keyed});
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, *expected);
  // Both keyings of the cutter went; the geometry not imported once stays.
  ASSERT_EQ(cache.entries().size(), 2u);
  EXPECT_EQ(cache.entries()[0].operand, other);
  EXPECT_EQ(cache.entries()[1].operand, *got);
  EXPECT_EQ(cache.cached_triangles(), other.triangles.size() + got->triangles.size());
  EXPECT_EQ(cache.source_ids().size(), open.source_ids().size());

  // Without a close, nothing is forgotten.
  ReferenceSolidCache unclosed;
  unclosed.forget_imported_once(std::vector<AttributedOperand>{cutter});
  ASSERT_TRUE(reference_face_sources::import(unclosed, cutter));
  unclosed.forget_imported_once(std::vector<AttributedOperand>{cutter});
  EXPECT_EQ(unclosed.entries().size(), 1u);
}

// Cubes side by side, `n` of them from `first`, each of its own source.
AttributedOperand cube_row(std::size_t first, std::size_t n, double y) {
  SolidMesh m;
  for (std::size_t i = 0; i < n; ++i)
    fixtures::add_cube(m, {2.0 * static_cast<double>(i), y, 0}, 1.0);
  std::vector<std::uint64_t> sources(m.triangles.size());
  for (std::size_t t = 0; t < sources.size(); ++t) sources[t] = first + t / 12;
  return {m.positions, m.triangles, sources};
}

// Operands imported as a batch make the solids, entries, hits and kernel ids of the same
// imports one by one: hits, single-source operands and multi-source ones made side by side.
TEST(ImportEach, MakesWhatTheImportsOneByOneMake) {
  const std::vector<AttributedOperand> operands{
      cube_row(100, 3, 0),      cube_operand({0, 5, 0}, 1, 7), cube_row(200, 2, 10),
      cube_row(300, 4, 20),     cube_operand({0, 30, 0}, 1, 8), cube_row(400, 2, 40)};
  const AttributedOperand held = operands[3];
  ReferenceSolidCache serial;
  ReferenceSolidCache batch;
  for (ReferenceSolidCache* c : {&serial, &batch}) {
    // One operand is held already, and one source has its id.
    ASSERT_TRUE(reference_face_sources::import(*c, held));
    ASSERT_TRUE(c->kernel_source_id(201));
  }
  std::vector<Solid> one_by_one;
  for (const AttributedOperand& o : operands) {
    auto solid = reference_face_sources::import(serial, o);
    ASSERT_TRUE(solid);
    one_by_one.push_back(std::move(*solid));
  }
  const auto together = reference_face_sources::import_each(batch, operands);
  ASSERT_TRUE(together) << together.error().message;
  ASSERT_EQ(together->size(), one_by_one.size());

  // The same sources have ids in the same order (their values depend on the solids made in
  // between, which share the kernel's counter); the solids are the same under that map.
  ASSERT_EQ(batch.source_ids().size(), serial.source_ids().size());
  std::map<std::int32_t, std::int32_t> to_batch;
  for (const auto& [source, id] : serial.source_ids()) {
    ASSERT_TRUE(batch.source_ids().contains(source)) << source;
    to_batch[static_cast<std::int32_t>(id)] =
        static_cast<std::int32_t>(batch.source_ids().at(source));
  }
  for (auto it = to_batch.begin(); std::next(it) != to_batch.end(); ++it)
    EXPECT_LT(it->second, std::next(it)->second);
  for (std::size_t i = 0; i < one_by_one.size(); ++i) {
    Solid mapped = one_by_one[i].clone();
    const auto map = [&](std::int32_t id) {
      const auto it = to_batch.find(id);
      return it == to_batch.end() ? id : it->second;
    };
    // A multi-source solid's own id is not a source's: it numbers the solid itself.
    if (mapped.face_source) mapped.original_id = map(mapped.original_id);
    for (auto& ref : mapped.tri_ref) {
      ASSERT_TRUE(to_batch.contains(ref.original_id)) << i;
      ref.original_id = map(ref.original_id);
    }
    expect_same_solid((*together)[i], mapped);
  }
  EXPECT_EQ(batch.hits, serial.hits);
  EXPECT_EQ(batch.hits, 1u);
  ASSERT_EQ(batch.entries().size(), serial.entries().size());
  for (std::size_t i = 0; i < batch.entries().size(); ++i)
    EXPECT_EQ(batch.entries()[i].operand, serial.entries()[i].operand) << i;
}

// Checks of operands given up answer, store, hit and reserve as the checks of operands lent,
// side by side and one by one (two operands of one geometry), a refused operand among them.
TEST(CheckEach, OperandsGivenUpAreCheckedAsOperandsLent) {
  std::vector<AttributedOperand> side_by_side{cube_row(100, 3, 0), cube_operand({0, 5, 0}, 1, 7),
                                              cube_row(200, 2, 10), cube_row(300, 4, 20)};
  side_by_side[2].triangles.pop_back();  // open
  std::vector<AttributedOperand> one_by_one = side_by_side;
  one_by_one.push_back(cube_row(100, 3, 0));
  for (const auto* operands : {&side_by_side, &one_by_one}) {
    ReferenceSolidCache lent;
    ReferenceSolidCache given;
    for (ReferenceSolidCache* c : {&lent, &given})
      ASSERT_TRUE(reference_face_sources::import(*c, (*operands)[3]));  // held already
    const auto expected = check_attributed_references(lent, *operands);
    const auto got = check_attributed_references_taking(given, *operands);
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      ASSERT_EQ(got[i].has_value(), expected[i].has_value()) << i;
      if (!got[i]) {
        EXPECT_EQ(got[i].error().message, expected[i].error().message) << i;
      }
    }
    EXPECT_FALSE(got[2].has_value());
    EXPECT_EQ(given.hits, lent.hits);
    EXPECT_EQ(given.source_ids().size(), lent.source_ids().size());
    ASSERT_EQ(given.entries().size(), lent.entries().size());
    for (std::size_t i = 0; i < given.entries().size(); ++i)
      EXPECT_EQ(given.entries()[i].operand, lent.entries()[i].operand) << i;
    EXPECT_EQ(given.cached_triangles(), lent.cached_triangles());
  }
}

// A Boolean's imports in a closed cache, its entries of geometries imported once then dropped:
// made without storing those imports, they leave the solids, hits, ids and entries that
// storing and dropping them leaves; side by side, and one by one (an operand without
// triangles among them).
TEST(ImportEach, ForgettingOnceLeavesWhatImportsAndThenForgettingLeave) {
  for (const bool one_by_one : {false, true}) {
    SCOPED_TRACE(one_by_one ? "one by one" : "side by side");
    std::vector<AttributedOperand> operands{cube_row(100, 3, 0), cube_operand({0, 5, 0}, 1, 7),
                                            cube_row(300, 2, 20), cube_row(200, 2, 10),
                                            cube_row(400, 2, 40)};
    if (one_by_one) operands.push_back(AttributedOperand{});
    const AttributedOperand& held = operands[3];
    // The geometry of the first operand under other sources: dropped by the forgetting too.
    AttributedOperand relabelled = operands[0];
    for (std::uint64_t& s : relabelled.face_sources) s += 1000;
    std::vector<MeshView> kept;
    for (const AttributedOperand& o : operands) kept.push_back(geometry(o));
    const std::vector<MeshView> once{geometry(operands[0]), geometry(operands[1]),
                                     geometry(operands[3]), geometry(operands[4])};
    ReferenceSolidCache stored;
    ReferenceSolidCache unstored;
    for (ReferenceSolidCache* c : {&stored, &unstored}) {
      ASSERT_TRUE(reference_face_sources::import(*c, held));
      ASSERT_TRUE(reference_face_sources::import(*c, relabelled));
      (void)c->close_for(kept, once);
    }
    auto expected = reference_face_sources::import_each(stored, operands);
    ASSERT_TRUE(expected) << expected.error().message;
    stored.forget_imported_once(operands);
    const auto got = reference_face_sources::import_each_forgetting_once(unstored, operands);
    ASSERT_TRUE(got) << got.error().message;

    ASSERT_EQ(got->size(), expected->size());
    ASSERT_EQ(unstored.source_ids().size(), stored.source_ids().size());
    std::map<std::int32_t, std::int32_t> to_unstored;
    for (const auto& [source, id] : stored.source_ids()) {
      ASSERT_TRUE(unstored.source_ids().contains(source)) << source;
      to_unstored[static_cast<std::int32_t>(id)] =
          static_cast<std::int32_t>(unstored.source_ids().at(source));
    }
    for (auto it = to_unstored.begin(); std::next(it) != to_unstored.end(); ++it)
      EXPECT_LT(it->second, std::next(it)->second);
    for (std::size_t i = 0; i < got->size(); ++i) {
      SCOPED_TRACE(i);
      Solid mapped = (*expected)[i].clone();
      const auto map = [&](std::int32_t id) {
        const auto it = to_unstored.find(id);
        return it == to_unstored.end() ? id : it->second;
      };
      if (mapped.face_source) mapped.original_id = map(mapped.original_id);
      for (auto& ref : mapped.tri_ref) ref.original_id = map(ref.original_id);
      expect_same_solid((*got)[i], mapped);
    }
    EXPECT_EQ(unstored.hits, stored.hits);
    EXPECT_EQ(unstored.hits, 1u);
    EXPECT_EQ(unstored.cached_triangles(), stored.cached_triangles());
    ASSERT_EQ(unstored.entries().size(), stored.entries().size());
    ASSERT_EQ(unstored.entries().size(), 1u);
    EXPECT_EQ(unstored.entries()[0].operand, operands[2]);
  }
}

// Forgetting with some answers of imports_once given drops what forgetting without them drops.
TEST(ClosingCache, ForgettingWithKnownAnswersDropsTheSameEntries) {
  const std::vector<AttributedOperand> operands{cube_row(100, 3, 0), cube_operand({0, 5, 0}, 1, 7),
                                                cube_row(300, 2, 20), AttributedOperand{}};
  std::vector<MeshView> kept;
  for (const AttributedOperand& o : operands) kept.push_back(geometry(o));
  const std::vector<MeshView> once{geometry(operands[0]), geometry(operands[1])};
  for (const std::size_t given : {std::size_t{0}, std::size_t{2}, std::size_t{4}}) {
    SCOPED_TRACE(given);
    ReferenceSolidCache plain;
    ReferenceSolidCache told;
    for (ReferenceSolidCache* c : {&plain, &told}) {
      for (const AttributedOperand& o : operands)
        if (!o.triangles.empty()) {
          ASSERT_TRUE(reference_face_sources::import(*c, o));
        }
      (void)c->close_for(kept, once);
    }
    std::vector<std::optional<bool>> known(given);
    for (std::size_t i = 0; i < given && i < operands.size(); ++i)
      known[i] = told.imports_once(geometry(operands[i]));
    plain.forget_imported_once(operands);
    told.forget_imported_once(operands, known);
    ASSERT_EQ(told.entries().size(), plain.entries().size());
    ASSERT_EQ(told.entries().size(), 1u);
    EXPECT_EQ(told.entries()[0].operand, operands[2]);
    EXPECT_EQ(told.cached_triangles(), plain.cached_triangles());
  }
}

TEST(ImportEach, FailsAtTheFirstFailingOperand) {
  std::vector<AttributedOperand> operands{cube_row(10, 2, 0), cube_row(20, 2, 5),
                                          cube_row(30, 2, 10)};
  operands[1].triangles.pop_back();  // open
  ReferenceSolidCache serial;
  std::expected<Solid, SolidError> first_failure = std::unexpected(SolidError{});
  for (const AttributedOperand& o : operands) {
    first_failure = reference_face_sources::import(serial, o);
    if (!first_failure) break;
  }
  ASSERT_FALSE(first_failure);
  ReferenceSolidCache batch;
  const auto together = reference_face_sources::import_each(batch, operands);
  ASSERT_FALSE(together);
  EXPECT_EQ(together.error().message, first_failure.error().message);
  EXPECT_EQ(batch.entries().size(), 1u);
}

// An operand handed over is taken from its entry by its next import, once; any other import
// that finds its entry gets a copy.
TEST(ReferenceCache, AHandedOverOperandIsTakenByItsNextImport) {
  const AttributedOperand a = cube_operand({0, 0, 0}, 1, 1);
  const AttributedOperand b = cube_operand({3, 0, 0}, 1, 2);
  ReferenceSolidCache cache;
  ASSERT_TRUE(reference_face_sources::import(cache, a));
  ASSERT_TRUE(reference_face_sources::import(cache, b));
  const Solid made_a = cache.entries()[0].solid.clone();

  cache.hand_over(b);
  const auto copied = reference_face_sources::import(cache, a);
  ASSERT_TRUE(copied);
  expect_same_solid(*copied, made_a);
  EXPECT_EQ(cache.entries().size(), 2u);

  cache.hand_over(a);
  const auto taken = reference_face_sources::import(cache, a);
  ASSERT_TRUE(taken);
  expect_same_solid(*taken, made_a);
  ASSERT_EQ(cache.entries().size(), 1u);
  EXPECT_EQ(cache.entries()[0].operand, b);
  EXPECT_EQ(cache.cached_triangles(), b.triangles.size());
  EXPECT_EQ(cache.hits, 2u);
  // Used up: the next import makes it again and keeps it.
  const auto again = reference_face_sources::import(cache, a);
  ASSERT_TRUE(again);
  expect_same_solid(*again, made_a);
  EXPECT_EQ(cache.entries().size(), 2u);
  EXPECT_FALSE(cache.takes_handed_over(a.key_hash()));
}

TEST(ReferenceCache, HoldsComparesAnOperandWithoutItsHash) {
  const AttributedOperand a = cube_operand({0, 0, 0}, 1, 1);
  ReferenceSolidCache cache;
  EXPECT_FALSE(cache.holds(a));
  ASSERT_TRUE(reference_face_sources::import(cache, a));
  EXPECT_TRUE(cache.holds(a));
  EXPECT_EQ(cache.holds(a), cache.holds(a, a.key_hash()));
  AttributedOperand other_source = a;
  other_source.face_sources.back() = 2;
  EXPECT_FALSE(cache.holds(other_source));
  AttributedOperand moved = a;
  moved.positions.front().x += 0.5;
  EXPECT_FALSE(cache.holds(moved));
  EXPECT_FALSE(cache.holds(AttributedOperand{}));
}

// A Boolean of operands given up makes the result, entries, hits, kernel ids and remembered
// answers of the same Boolean of operands lent, in open and closed caches: batched
// differences, the smallest-first union and the fold.
TEST(TakingBoolean, GivesWhatTheBooleanOfLentOperandsGives) {
  using ov::kernel::BooleanOp;
  const AttributedOperand base = cube_operand({0, 0, 0}, 2, 7);
  const AttributedOperand first = cube_operand({1, 1, 1}, 2, 9);
  const AttributedOperand second = cube_operand({-1, -1, -1}, 1.5, 10);
  struct Case {
    BooleanOp op;
    std::vector<AttributedOperand> operands;
    bool closed;
  };
  const std::vector<Case> cases{
      {BooleanOp::Difference, {base, first, second}, false},
      {BooleanOp::Difference, {base, first, second}, true},
      {BooleanOp::Union, {base, first, second}, false},
      {BooleanOp::Union, {base, first}, true},
      {BooleanOp::Intersection, {base, first}, false},
  };
  for (std::size_t k = 0; k < cases.size(); ++k) {
    const Case& c = cases[k];
    ReferenceSolidCache lent;
    ReferenceSolidCache given;
    for (ReferenceSolidCache* cache : {&lent, &given}) {
      // An entry for one operand: what the steps learn of it is stored there.
      ASSERT_TRUE(reference_face_sources::import(*cache, first));
      if (c.closed) {
        std::vector<MeshView> kept;
        for (const AttributedOperand& o : c.operands) kept.push_back(geometry(o));
        const std::vector<MeshView> once{geometry(base)};
        (void)cache->close_for(kept, once);
      }
    }
    const auto expected = reference_face_sources::boolean(lent, c.op, c.operands);
    ASSERT_TRUE(expected) << k;
    std::vector<AttributedOperand> copies = c.operands;
    const auto got = reference_face_sources::boolean_taking(given, c.op, std::move(copies));
    ASSERT_TRUE(got) << k;
    EXPECT_EQ(*got, *expected) << k;
    EXPECT_EQ(given.hits, lent.hits) << k;
    ASSERT_EQ(given.source_ids().size(), lent.source_ids().size()) << k;
    ASSERT_EQ(given.entries().size(), lent.entries().size()) << k;
    // The held operand's entry has learnt its answer from the steps.
    ASSERT_FALSE(given.entries().empty()) << k;
    EXPECT_TRUE(given.entries()[0].operand == first &&
                given.entries()[0].solid.self_intersection.get().has_value())
        << k;
    for (std::size_t i = 0; i < given.entries().size(); ++i) {
      EXPECT_EQ(given.entries()[i].operand, lent.entries()[i].operand) << k << ' ' << i;
      EXPECT_EQ(given.entries()[i].solid.self_intersection.get(),
                lent.entries()[i].solid.self_intersection.get())
          << k << ' ' << i;
    }
  }
}

}  // namespace
}  // namespace ov::solid
