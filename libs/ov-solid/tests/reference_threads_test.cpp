// Two evaluation workers at once, each with its own reference cache, and one set of solids
// united by two threads: every result equals the one a single thread computes.
#include <gtest/gtest.h>

#include <barrier>
#include <thread>

#include "ov-solid/backend.hpp"
#include "ov-solid/grouped_reference_union.hpp"
#include "ov-solid/reference_face_sources.hpp"
#include "solid_fixtures.hpp"

namespace ov::solid {
namespace {

using ov::kernel::BooleanOp;
using ov::kernel::Solid;

AttributedOperand cube_operand(Point3 lo, double size, std::uint64_t source) {
  SolidMesh m = fixtures::cube(lo, size);
  return {m.positions, m.triangles, std::vector<std::uint64_t>(m.triangles.size(), source)};
}

// The defaulted == compares all members, so two workers match only if their caches also counted
// the same hits and entries.
struct WorkerResults {
  std::vector<AttributedOperand> operands;
  std::vector<SolidMesh> meshes;
  std::uint64_t hits = 0;
  std::size_t entries = 0;
  friend bool operator==(const WorkerResults&, const WorkerResults&) = default;
};

// What one worker does with its cache: imports hit and miss, attributed Booleans (union,
// difference with cutters), the grouped union in one step and in two, a plain mesh Boolean.
WorkerResults worker(std::barrier<>* start) {
  ReferenceSolidCache cache;
  cache.grouped_union = true;
  std::vector<AttributedOperand> far_apart;
  for (std::uint64_t i = 0; i < 40; ++i) {
    far_apart.push_back(cube_operand({3.0 * static_cast<double>(i), 0, 0}, 1, 100 + i));
  }
  // The inputs are built before the wait, so that both threads enter the cache and Boolean calls
  // at about the same time. The barrier expects two arrivals, one from each worker; a lone run
  // passes null and does not wait.
  if (start != nullptr) start->arrive_and_wait();
  WorkerResults out;
  // A failed result is reported but not stored, which would move later operands to lower indices;
  // the test therefore checks the size before it indexes. The message is evaluated only on
  // failure, when r does hold an error.
  auto keep = [&](const std::expected<AttributedOperand, SolidError>& r) {
    EXPECT_TRUE(r) << r.error().message;
    if (r) out.operands.push_back(*r);
  };
  keep(attributed_boolean(cache, BooleanOp::Union,
                          {cube_operand({0, 0, 0}, 2, 1), cube_operand({1, 1, 1}, 2, 2),
                           cube_operand({1.5, 0, 0}, 2, 3)}));
  // The cube [0, 10]^3 is cut at two of its corners. The last two cutters overlap each other, in x
  // from 9.5 to 10.3.
  keep(attributed_boolean(
      cache, BooleanOp::Difference,
      {cube_operand({0, 0, 0}, 10, 1), cube_operand({-0.5, -0.5, -0.5}, 1, 2),
       cube_operand({9.5, -0.5, -0.5}, 1, 3), cube_operand({9.3, 0.2, -0.4}, 1, 4)}));
  // There are two layers to check: the expected may hold an error, and the optional inside it may
  // be empty without one.
  const auto whole = attributed_grouped_union(cache, far_apart);
  EXPECT_TRUE(whole && *whole);
  if (whole && *whole) out.operands.push_back(**whole);
  // The same union in separate steps: the import and the final conversion are given the cache,
  // while the run between them gets only the moved job.
  auto job = import_attributed_references(cache, far_apart);
  EXPECT_TRUE(job && *job);
  if (job && *job) {
    auto united = run_grouped_reference_union(std::move(**job));
    EXPECT_TRUE(united && *united);
    if (united && *united) keep(attributed_operand_from_solid(cache, std::move(**united)));
  }
  const auto plain = reference_mesh_boolean(
      cache, BooleanOp::Intersection, {fixtures::cube({0, 0, 0}, 2), fixtures::cube({1, 1, 1}, 2)});
  EXPECT_TRUE(plain);
  if (plain) out.meshes.push_back(*plain);
  EXPECT_TRUE(check_attributed_reference(cache, far_apart[0]));
  // Read after the last call that takes the cache, so the counts cover all the work above.
  out.hits = cache.hits;
  out.entries = cache.entries().size();
  return out;
}

TEST(ReferenceThreads, TwoWorkersWithTheirOwnCachesMatchOneThread) {
  const WorkerResults alone = worker(nullptr);
  ASSERT_EQ(alone.operands.size(), 4u);
  ASSERT_EQ(alone.meshes.size(), 1u);
  EXPECT_EQ(alone.operands[2], alone.operands[3]);  // one step or two: the same union
  for (int round = 0; round < 3; ++round) {
    std::barrier<> start(2);
    WorkerResults first, second;
    // The other thread alone writes `second`, and it is read only after join, so it needs no lock.
    std::thread other([&] { second = worker(&start); });
    first = worker(&start);
    other.join();
    EXPECT_EQ(first, alone) << "round " << round;
    EXPECT_EQ(second, alone) << "round " << round;
  }
}

TEST(ReferenceThreads, OneSetOfSolidsUnitedByTwoThreadsAtOnce) {
  std::vector<Solid> solids;
  for (int i = 0; i < 48; ++i) {
    // Overlapping pairs, the pairs far apart: several groups, united by Booleans.
    const double x = 4.0 * (i / 2) + 0.5 * (i % 2);
    // For i = 5, x = 4 * 2 + 0.5 = 8.5, so this cube overlaps the one at 8 by half; the next pair
    // starts at 12, 2.5 beyond this cube's end.
    auto s = import_validated_solid(fixtures::cube({x, 0, 0}, 1));
    ASSERT_TRUE(s);
    solids.push_back(std::move(*s));
  }
  const auto alone = grouped_reference_union(solids, nullptr);
  ASSERT_TRUE(alone && *alone);
  auto exported = [](const std::expected<std::optional<Solid>, SolidError>& r) {
    EXPECT_TRUE(r && *r);
    // An ASSERT cannot be used in a lambda that returns a value, so a failure yields an empty mesh
    // instead.
    if (!r || !*r) return SolidMesh{};
    auto mesh = export_backend_solid(**r);
    EXPECT_TRUE(mesh);
    return mesh ? *mesh : SolidMesh{};
  };
  const SolidMesh expected = exported(alone);
  // Each pair has the volume 1 + 1 - 0.5 = 1.5, and 48 cubes make 24 pairs.
  EXPECT_NEAR(mesh_signed_volume(expected), 24 * 1.5, 1e-9);
  const std::vector<Solid>& shared = solids;
  for (int round = 0; round < 3; ++round) {
    std::barrier<> start(2);
    // By default both hold an empty optional and no error, which exported() reports as a failure
    // unless a result is assigned.
    std::expected<std::optional<Solid>, SolidError> a, b;
    std::thread other([&] {
      start.arrive_and_wait();
      b = grouped_reference_union(shared, nullptr);
    });
    start.arrive_and_wait();
    a = grouped_reference_union(shared, nullptr);
    other.join();
    EXPECT_EQ(exported(a), expected) << "round " << round;
    EXPECT_EQ(exported(b), expected) << "round " << round;
  }
}

}  // namespace
}  // namespace ov::solid
