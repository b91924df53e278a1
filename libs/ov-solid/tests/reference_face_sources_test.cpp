/*
 * Exercises the cache of kernel solids and the attributed Booleans that run through it. An operand
 * is a mesh with one source number per triangle; importing it makes a kernel solid, stores it in
 * the cache and ties its sources to kernel ids, and the conversion back recovers the sources. The
 * tests follow that path by counting entries, hits and ids, then check Boolean results by volume
 * and by which sources survive. Several of them hand solids, ids or proofs from one cache or
 * thread to another.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <deque>
#include <map>
#include <set>
#include <thread>

#include "mesh-kernel/mesh_id.hpp"
#include "ov-solid/reference_face_sources.hpp"
#include "solid_fixtures.hpp"

namespace ov::solid {
namespace {

using ov::kernel::BooleanOp;
using ov::kernel::Measure;
using ov::kernel::Solid;

AttributedOperand cube_operand(Point3 lo, double size, std::uint64_t source) {
  SolidMesh m = fixtures::cube(lo, size);
  return {m.positions, m.triangles, std::vector<std::uint64_t>(m.triangles.size(), source)};
}

// The set drops repeats, so comparisons show which sources survive and not how many triangles each
// one has.
std::set<std::uint64_t> sources_of(const AttributedOperand& o) {
  return {o.face_sources.begin(), o.face_sources.end()};
}

TEST(ReferenceCache, ImportsAreCachedAndReused) {
  ReferenceSolidCache cache;
  const AttributedOperand seven = cube_operand({0, 0, 0}, 1, 7);
  ASSERT_TRUE(reference_face_sources::import(cache, seven));
  ASSERT_TRUE(reference_face_sources::import(cache, seven));
  // The first import misses and fills the entry; the second finds it.
  EXPECT_EQ(cache.hits, 1u);
  EXPECT_EQ(cache.entries().size(), 1u);

  // The same geometry under source 9 reuses the solid, relabelled to 9's kernel id.
  AttributedOperand nine = seven;
  std::fill(nine.face_sources.begin(), nine.face_sources.end(), 9);
  const auto relabelled = reference_face_sources::import(cache, nine);
  ASSERT_TRUE(relabelled);
  EXPECT_EQ(cache.entries().size(), 2u);
  ASSERT_EQ(cache.source_ids().size(), 2u);
  const std::uint32_t k9 = cache.source_ids().at(9);
  EXPECT_NE(cache.source_ids().at(7), k9);
  EXPECT_EQ(relabelled->original_id, static_cast<std::int32_t>(k9));
  EXPECT_TRUE(relabelled->face_source);
  for (const auto& ref : relabelled->tri_ref)
    EXPECT_EQ(ref.original_id, static_cast<std::int32_t>(k9));
  // Reusing the geometry under another source adds an entry but does not count as a hit, so the
  // count stays at 1.
  EXPECT_EQ(cache.hits, 1u);

  // Mixed sources: one kernel id per triangle, no geometry reuse.
  AttributedOperand mixed = seven;
  mixed.face_sources[0] = 9;
  const auto imported = reference_face_sources::import(cache, mixed);
  ASSERT_TRUE(imported);
  const auto back = reference_face_sources::operand_from_solid(cache, *imported);
  ASSERT_TRUE(back);
  // One triangle was given source 9, and exactly one must come back with it after the trip through
  // kernel ids.
  EXPECT_EQ(std::count(back->face_sources.begin(), back->face_sources.end(), 9u), 1);
  EXPECT_EQ(cache.entries().size(), 4u);  // the conversion caches its operand as well
}

TEST(ReferenceCache, AWorkerCacheSharesTheIdsAndHandsBackWhatItTookOn) {
  ReferenceSolidCache caller;
  const AttributedOperand a = cube_operand({0, 0, 0}, 1, 7);
  const AttributedOperand b = cube_operand({0.5, 0, 0}, 1, 9);
  ASSERT_TRUE(reference_face_sources::import(caller, a));
  ASSERT_TRUE(reference_face_sources::import(caller, b));

  ReferenceSolidCache worker;
  // Must come before the Boolean: the worker's solids then carry ids the caller already knows, and
  // the caller can adopt them as they are.
  worker.share_source_ids(caller);
  EXPECT_EQ(worker.source_ids(), caller.source_ids());
  const auto united = attributed_boolean(worker, ov::kernel::BooleanOp::Union, {a, b});
  ASSERT_TRUE(united);
  // The worker asked for no id of its own: its solids carry the caller's ids.
  EXPECT_EQ(worker.source_ids(), caller.source_ids());
  ASSERT_EQ(worker.entries().size(), 3u);  // two imports and the result

  EXPECT_TRUE(caller.holds(a, a.key_hash()));
  EXPECT_FALSE(caller.holds(*united, united->key_hash()));
  // Empties the entries and their triangle count but leaves the source ids in place.
  std::deque<ReferenceSolidEntry> taken = worker.release_entries();
  EXPECT_TRUE(worker.entries().empty());
  EXPECT_EQ(worker.cached_triangles(), 0u);
  EXPECT_EQ(worker.source_ids(), caller.source_ids());
  ASSERT_EQ(taken.size(), 3u);
  EXPECT_EQ(taken.back().operand, *united);
  // The caller already holds a and b, so the result alone is adopted: 2 + 1 = 3 entries. The hash
  // travels with each entry and is not computed again.
  for (ReferenceSolidEntry& e : taken)
    if (!caller.holds(e.operand, e.key_hash))
      caller.adopt(std::move(e.operand), std::move(e.solid), e.key_hash);
  ASSERT_EQ(caller.entries().size(), 3u);
  EXPECT_TRUE(caller.holds(*united, united->key_hash()));
  const std::uint64_t hits = caller.hits;
  ASSERT_TRUE(reference_face_sources::import(caller, *united));
  // A hit shows that an adopted entry is found by an ordinary import.
  EXPECT_EQ(caller.hits, hits + 1);
}

TEST(ReferenceCache, EmptyOperandsCountsAndCancel) {
  ReferenceSolidCache cache;
  AttributedOperand empty;
  // A position without triangles is still an empty operand. Importing it succeeds with an empty
  // solid, and it takes neither a cache entry nor a kernel id.
  empty.positions = {{1, 2, 3}};
  const auto none = reference_face_sources::import(cache, empty);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->num_faces(), 0u);
  EXPECT_EQ(none->original_id, -1);
  EXPECT_TRUE(cache.entries().empty());
  EXPECT_TRUE(cache.source_ids().empty());

  const AttributedOperand cube = cube_operand({0, 0, 0}, 1, 7);
  ASSERT_TRUE(reference_face_sources::import(cache, cube));
  AttributedOperand short_sources = cube;
  short_sources.face_sources.pop_back();
  const auto refused = check_attributed_reference(cache, short_sources);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "reference face-source count differs from geometry");

  // A cached geometry checks without a hit and without a new entry.
  EXPECT_TRUE(check_reference_mesh(cache, fixtures::cube()));
  EXPECT_EQ(cache.hits, 0u);
  EXPECT_EQ(cache.entries().size(), 1u);

  // Cancellation wins over the cache: the cube is already stored, yet both checks now fail, and so
  // does a Boolean.
  cache.cancel.emplace();
  cache.cancel->cancel();
  for (const auto& r :
       {check_attributed_reference(cache, cube), check_reference_mesh(cache, fixtures::cube())}) {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "reference appearance Boolean cancelled");
  }
  const auto b = attributed_boolean(cache, BooleanOp::Union, {cube, cube_operand({5, 0, 0}, 1, 8)});
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().message, "reference appearance Boolean cancelled");
}

TEST(ReferenceCache, EvictionIsFirstInFirstOut) {
  // The bound counts triangles, not entries.
  ReferenceSolidCache cache(16);
  const auto with_triangles = [](std::size_t n, std::uint64_t tag) {
    // No positions are needed, since the cache is filled directly through insert and nothing is
    // imported.
    AttributedOperand o;
    o.triangles.assign(n, Triangle{0, 1, 2});
    o.face_sources.assign(n, tag);
    return o;
  };
  const Solid nothing = Solid::empty();
  for (std::uint64_t k = 0; k < 3; ++k) cache.insert(with_triangles(5, k), nothing);
  EXPECT_EQ(cache.cached_triangles(), 15u);
  // 15 + 2 would exceed 16, so the oldest entry goes: 15 - 5 + 2 = 12 triangles, with tag 1 now in
  // front.
  cache.insert(with_triangles(2, 3), nothing);
  EXPECT_LE(cache.cached_triangles(), 14u);
  EXPECT_EQ(cache.entries().front().operand.face_sources[0], 1u);
  cache.insert(with_triangles(40, 4), nothing);  // alone above the bound: still stored
  ASSERT_EQ(cache.entries().size(), 1u);
  EXPECT_EQ(cache.cached_triangles(), 40u);
}

TEST(AttributedBoolean, OperandCountAndSourceAttribution) {
  ReferenceSolidCache cache;
  const auto base = cube_operand({0, 0, 0}, 2, 1);
  // One below and one above the accepted range of 2 to 32.
  for (const std::size_t n : {1u, 33u}) {
    const auto r =
        attributed_boolean(cache, BooleanOp::Union, std::vector<AttributedOperand>(n, base));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "attributed Boolean needs 2..32 operands");
  }
  const auto united =
      attributed_boolean(cache, BooleanOp::Union, {base, cube_operand({1, 1, 1}, 2, 2)});
  ASSERT_TRUE(united) << united.error().message;
  EXPECT_EQ(sources_of(*united), (std::set<std::uint64_t>{1, 2}));
  // Two cubes of volume 8 share a unit cube: 8 + 8 - 1 = 15.
  EXPECT_NEAR(mesh_signed_volume({united->positions, united->triangles}), 15.0, 1e-9);
}

// A Boolean searches its imported operands for self-intersections; the answers stay with the
// operands' cache entries, so the next import of any of them is not searched again: two
// operands (one step), a difference with cutters in separated batches and a smallest-first
// union.
TEST(AttributedBoolean, OperandAnswersStayWithTheirCacheEntries) {
  struct Case {
    BooleanOp op;
    std::vector<AttributedOperand> operands;
  };
  const auto base = cube_operand({0, 0, 0}, 2, 1);
  const std::vector<Case> cases = {
      {BooleanOp::Union, {base, cube_operand({1, 1, 1}, 2, 2)}},
      {BooleanOp::Difference, {base, cube_operand({1, 1, 1}, 2, 2)}},
      {BooleanOp::Difference,
       {cube_operand({0, 0, 0}, 10, 3), cube_operand({-0.5, -0.5, -0.5}, 1, 4),
        cube_operand({9.5, -0.5, -0.5}, 1, 5), cube_operand({9.3, 0.2, -0.4}, 1, 6)}},
      {BooleanOp::Union,
       {cube_operand({0, 0, 0}, 1, 7), cube_operand({0.5, 0, 0}, 1, 8),
        cube_operand({5, 0, 0}, 1, 9), cube_operand({5.5, 0, 0}, 1, 10)}}};
  for (const Case& c : cases) {
    // A fresh cache for each case, so an answer found below comes from this case's Boolean.
    ReferenceSolidCache cache;
    ASSERT_TRUE(attributed_boolean(cache, c.op, c.operands));
    for (std::size_t k = 0; k < c.operands.size(); ++k) {
      const auto again = reference_face_sources::import(cache, c.operands[k]);
      ASSERT_TRUE(again);
      // An optional holding false means searched and none found; an empty one would mean not
      // searched yet.
      EXPECT_EQ(again->self_intersection.get(), std::optional<bool>(false))
          << "operand " << k << " of " << c.operands.size();
    }
  }
}

// The surface of the cube [0, k]^3 cut into k x k unit squares per side, two outward triangles
// each, with source `source`.
AttributedOperand grid_cube_operand(std::uint32_t k, std::uint64_t source) {
  AttributedOperand o;
  // Maps each lattice point to its vertex, so squares and sides that meet there share it and the
  // surface is closed.
  std::map<std::array<std::uint32_t, 3>, std::uint32_t> index;
  const auto vert = [&](std::array<std::uint32_t, 3> p) {
    // The index offered is the current size of positions, so it is right only if the point is
    // pushed straight after a fresh insert.
    const auto [it, fresh] = index.emplace(p, static_cast<std::uint32_t>(o.positions.size()));
    if (fresh) o.positions.push_back({double(p[0]), double(p[1]), double(p[2])});
    return it->second;
  };
  for (std::uint32_t axis = 0; axis < 3; ++axis) {
    // Taking u and v in cyclic order after the axis makes u cross v point along the positive axis;
    // the winding below relies on this.
    const std::uint32_t u = (axis + 1) % 3, v = (axis + 2) % 3;
    for (const std::uint32_t side : {0u, k}) {
      for (std::uint32_t i = 0; i < k; ++i) {
        for (std::uint32_t j = 0; j < k; ++j) {
          std::array<std::uint32_t, 3> c[4];
          // The corners run (0,0), (1,0), (1,1), (0,1) in u and v, counter-clockwise seen from the
          // positive axis.
          for (std::uint32_t q = 0; q < 4; ++q) {
            c[q][axis] = side;
            c[q][u] = i + (q == 1 || q == 2 ? 1 : 0);
            c[q][v] = j + (q >= 2 ? 1 : 0);
          }
          const std::uint32_t a = vert(c[0]), b = vert(c[1]), cc = vert(c[2]), d = vert(c[3]);
          // At side k outward is the positive axis, so the corner order is kept; at side 0 outward
          // is the negative axis, so it is reversed.
          if (side == k) {
            o.triangles.push_back({a, b, cc});
            o.triangles.push_back({a, cc, d});
          } else {
            o.triangles.push_back({a, cc, b});
            o.triangles.push_back({a, d, cc});
          }
        }
      }
    }
  }
  o.face_sources.assign(o.triangles.size(), source);
  return o;
}

// A large Boolean result proved clean in a worker's cache is not searched again when a cache
// that shares the worker's proven face sets imports its mesh; a cache of its own, or a mesh
// with one vertex moved, gets no answer from the proof.
TEST(AttributedBoolean, ProvenResultsCarryTheirAnswerIntoCachesSharingTheProof) {
  ReferenceSolidCache worker;
  const auto result =
      attributed_boolean(worker, BooleanOp::Difference,
                         {grid_cube_operand(105, 1), cube_operand({-0.5, -0.5, -0.5}, 1, 2)});
  ASSERT_TRUE(result);
  // The rest of the test needs a result of at least this size. The grid cube alone brings 12 * 105
  // * 105 = 132300 triangles before the cut.
  ASSERT_GE(result->triangles.size(), kMinProvenFaces);

  ReferenceSolidCache shared;
  // The proofs are carried over but no entries are, so the answer below cannot come from a cached
  // solid.
  shared.proven = worker.proven;
  const auto imported = reference_face_sources::import(shared, *result);
  ASSERT_TRUE(imported);
  EXPECT_EQ(imported->self_intersection.get(), std::optional<bool>(false));

  ReferenceSolidCache apart;
  const auto alone = reference_face_sources::import(apart, *result);
  ASSERT_TRUE(alone);
  // No value means the question is still open, not that the mesh intersects itself.
  EXPECT_FALSE(alone->self_intersection.get().has_value());

  AttributedOperand moved = *result;
  // The largest coordinate sum, 315, is at the corner opposite the cut, so the moved vertex is
  // well away from the cutter.
  const auto far = std::max_element(
      moved.positions.begin(), moved.positions.end(),
      [](const Point3& a, const Point3& b) { return a.x + a.y + a.z < b.x + b.y + b.z; });
  far->x -= 0.125;  // the corner (105, 105, 105), pulled in along x
  ReferenceSolidCache other;
  other.proven = worker.proven;
  const auto changed = reference_face_sources::import(other, moved);
  ASSERT_TRUE(changed);
  // Read before self_intersects, which has to work the answer out; the moved mesh is still free of
  // intersections.
  EXPECT_FALSE(changed->self_intersection.get().has_value());
  EXPECT_FALSE(changed->self_intersects());
}

TEST(AttributedBoolean, DifferenceWithSeparatedCuttersAndSmallestFirstUnion) {
  ReferenceSolidCache cache;
  const std::vector<AttributedOperand> cut = {
      cube_operand({0, 0, 0}, 10, 1), cube_operand({-0.5, -0.5, -0.5}, 1, 2),
      cube_operand({9.5, -0.5, -0.5}, 1, 3), cube_operand({9.3, 0.2, -0.4}, 1, 4)};
  // Cutters 2 and 3 are far apart (one batch); 4 overlaps 3 (a second batch).
  const auto r = attributed_boolean(cache, BooleanOp::Difference, cut);
  ASSERT_TRUE(r) << r.error().message;
  // Cutters 2 and 3 each remove 0.5^3 = 0.125. Cutter 4 covers 0.7 * 1.0 * 0.6 = 0.42 of the cube,
  // of which 0.5 * 0.3 * 0.5 = 0.075 is already gone with cutter 3, so it removes 0.345 more and
  // 999.405 is left.
  EXPECT_NEAR(mesh_signed_volume({r->positions, r->triangles}),
              1000 - 0.125 - 0.125 - (0.7 * 1.0 * 0.6 - 0.5 * 0.3 * 0.5), 1e-9);
  EXPECT_EQ(sources_of(*r), (std::set<std::uint64_t>{1, 2, 3, 4}));

  // Two overlapping pairs far apart, united smallest first: every source survives.
  const std::vector<AttributedOperand> four = {
      cube_operand({0, 0, 0}, 1, 10), cube_operand({0.5, 0, 0}, 1, 11),
      cube_operand({5, 0, 0}, 1, 12), cube_operand({5.5, 0, 0}, 1, 13)};
  const auto u = attributed_boolean(cache, BooleanOp::Union, four);
  ASSERT_TRUE(u) << u.error().message;
  // Each pair overlaps by half a cube and covers 1.5, so the two pairs give 3.0.
  EXPECT_NEAR(mesh_signed_volume({u->positions, u->triangles}), 3.0, 1e-9);
  EXPECT_EQ(sources_of(*u), (std::set<std::uint64_t>{10, 11, 12, 13}));
}

TEST(AttributedBoolean, ReferenceMeshBooleanCachesInputsAndResult) {
  ReferenceSolidCache cache;
  const auto r = reference_mesh_boolean(
      cache, BooleanOp::Intersection, {fixtures::cube({0, 0, 0}, 2), fixtures::cube({1, 1, 1}, 2)});
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_NEAR(mesh_signed_volume(*r), 1.0, 1e-12);
  // Two inputs and the result.
  EXPECT_EQ(cache.entries().size(), 3u);
}

std::vector<AttributedOperand> far_apart_cubes(std::size_t n) {
  std::vector<AttributedOperand> out;
  // Unit cubes at a spacing of 3 leave gaps of 2, so none touch, and each gets a source of its
  // own.
  for (std::size_t i = 0; i < n; ++i)
    out.push_back(cube_operand({3.0 * static_cast<double>(i), 0, 0}, 1, 100 + i));
  return out;
}

TEST(AttributedGroupedUnion, DeclinesWithoutImportingAndRunsInTwoSteps) {
  ReferenceSolidCache cache;
  cache.grouped_union = true;
  // Declining is not a failure: the call succeeds and holds an empty optional, here because 32
  // operands are too few for grouping.
  const auto small = attributed_grouped_union(cache, far_apart_cubes(32));
  ASSERT_TRUE(small);
  EXPECT_FALSE(small->has_value());
  EXPECT_TRUE(cache.entries().empty());
  cache.grouped_union = false;
  // Enough operands this time, but the switch is off, so it declines again.
  const auto off = attributed_grouped_union(cache, far_apart_cubes(33));
  ASSERT_TRUE(off);
  EXPECT_FALSE(off->has_value());

  cache.grouped_union = true;
  const auto operands = far_apart_cubes(33);
  const auto whole = attributed_grouped_union(cache, operands);
  // Two layers to check: the call succeeded, and it did not decline.
  ASSERT_TRUE(whole && *whole);
  // Separate cubes lose nothing in the union, so each keeps its 12 triangles.
  EXPECT_EQ((*whole)->triangles.size(), 33u * 12u);
  EXPECT_EQ(sources_of(**whole).size(), 33u);

  // Imports on the cache's thread, the union on another, the conversion back here.
  auto job = import_attributed_references(cache, operands);
  ASSERT_TRUE(job && *job);
  std::expected<std::optional<Solid>, SolidError> united;
  // The job is moved in and no cache is passed, so the other thread does not touch this one's. The
  // join must come before united is read.
  std::thread([&] { united = run_grouped_reference_union(std::move(**job)); }).join();
  ASSERT_TRUE(united && *united);
  const auto operand = attributed_operand_from_solid(cache, std::move(**united));
  ASSERT_TRUE(operand);
  EXPECT_EQ(sources_of(*operand), sources_of(**whole));
}

TEST(ReferenceCache, KernelIdExhaustionIsAnErrorAndNothingIsCached) {
  // Runs in the child process of the death test, because the id counter is process-wide and would
  // stay used up for the other tests.
  const auto child = [] {
    ReferenceSolidCache cache;
    const std::uint32_t now = ov::kernel::next_mesh_id(1);
    // The call above took id now and left the counter at now + 1; taking 2^31 - now - 1 more
    // brings it to 2^31.
    ov::kernel::next_mesh_id((std::uint32_t{1} << 31) - now - 1);  // the counter is now 2^31
    const auto r = reference_face_sources::import(cache, cube_operand({0, 0, 0}, 1, 5));
    const bool ok = !r && r.error().message == "reference source ID capacity exceeded" &&
                    cache.source_ids().empty() && cache.entries().empty();
    // The exit code carries the verdict to the parent. _Exit skips destructors and exit handlers
    // in the child.
    std::_Exit(ok ? 0 : 1);
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace ov::solid
