/*
 * Exercises grouped_reference_union and the SeparationBounds test for solids that lie apart. Small
 * helpers build cubes through the validating import, run the union and read back the plan line it
 * writes to stderr while OV_STL_TRACE is set. A call can end in an error, in a success holding a
 * solid, or in a success holding an empty optional when the union declines its input, and the
 * tests tell these three apart. Environment and stderr belong to the whole process, so tests that
 * change them also put them back.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <thread>

#include <fmt/format.h>
#include <tbb/global_control.h>

#include "ov-core/thread_number.hpp"
#include "ov-solid/backend.hpp"
#include "ov-solid/grouped_reference_union.hpp"
#include "ov-solid/reference_separation.hpp"
#include "solid_fixtures.hpp"

namespace ov::solid {
namespace {

using ov::kernel::Measure;
using ov::kernel::Solid;

Solid cube_solid(Point3 lo, double size = 1.0) {
  auto s = import_validated_solid(fixtures::cube(lo, size));
  EXPECT_TRUE(s);
  return std::move(*s);
}

std::vector<Solid> cubes(std::initializer_list<Point3> corners) {
  std::vector<Solid> out;
  for (const Point3& c : corners) out.push_back(cube_solid(c));
  return out;
}

// Runs the union with OV_STL_TRACE set and returns the trace it wrote.
std::string traced_union(const std::vector<Solid>& solids,
                         std::expected<std::optional<Solid>, SolidError>* result) {
  ::setenv("OV_STL_TRACE", "1", 1);
  ::testing::internal::CaptureStderr();
  *result = grouped_reference_union(solids, nullptr);
  ::unsetenv("OV_STL_TRACE");
  return ::testing::internal::GetCapturedStderr();
}

TEST(SeparationBounds, StrictComparisonsAndUnboundedSets) {
  const auto corners = [](Point3 lo) {
    std::vector<ov::kernel::Vec3> out;
    for (const Point3& p : fixtures::cube(lo).positions) out.push_back({p.x, p.y, p.z});
    return out;
  };
  const auto a = corners({0, 0, 0});
  const auto touching = corners({1, 0, 0});  // shares the face x = 1
  const auto apart = corners({1.5, 0, 0});
  const std::vector<ov::kernel::Vec3> with_nan = {{0, 0, 0}, {std::nan(""), 0, 0}};
  // Apart only along (1, 1, 1): the axis boxes overlap, the corner cut does not.
  const std::vector<ov::kernel::Vec3> corner = {{0.1, 0.5, 0.5}, {0.5, 0.1, 0.5}, {0.5, 0.5, 0.1}};
  // Coordinate sums reach at most 0.5 here, while each point of corner sums to 1.1, so x + y + z
  // shows a gap. On each axis the ranges 0 to 0.5 and 0.1 to 0.5 overlap.
  const std::vector<ov::kernel::Vec3> origin = {{0, 0, 0}, {0.5, 0, 0}, {0, 0.5, 0}, {0, 0, 0.5}};
  const auto b = [](const std::vector<ov::kernel::Vec3>& p) {
    return SeparationBounds::from_points(p);
  };
  // x = 1 is the upper bound of one cube and the lower bound of the other. Equal bounds are no
  // gap, so solids sharing a face count as not separated.
  EXPECT_FALSE(SeparationBounds::separated(b(a), b(touching)));
  EXPECT_TRUE(SeparationBounds::separated(b(a), b(apart)));
  EXPECT_TRUE(SeparationBounds::separated(b(origin), b(corner)));
  // One NaN coordinate leaves the set unbounded, so nothing can be shown to lie apart from it,
  // whichever argument holds it.
  EXPECT_FALSE(SeparationBounds::separated(b(with_nan), b(apart)));
  EXPECT_FALSE(SeparationBounds::separated(b(apart), b(with_nan)));
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(b(with_nan).ranges[5].min, -inf);
  EXPECT_EQ(b({}).ranges[5].min, inf);
  // Diagonal projections are rounded outward around the exact value.
  const auto one = b({{1, 2, 3}});
  // 1 + 2 + 3 is exactly 6, yet the range must be wider than that point, because a sum may round
  // in general. The axis ranges below involve no arithmetic and stay exact.
  EXPECT_LT(one.ranges[9].min, 6.0);
  EXPECT_GT(one.ranges[9].max, 6.0);
  EXPECT_EQ(one.ranges[0].min, 1.0);
  EXPECT_EQ(one.ranges[0].max, 1.0);
}

TEST(GroupedUnion, FarApartSolidsComposeInOneGroup) {
  const auto solids = cubes({{0, 0, 0}, {5, 0, 0}, {0, 5, 0}});
  std::expected<std::optional<Solid>, SolidError> result;
  const std::string trace = traced_union(solids, &result);
  EXPECT_EQ(trace, "EXCHANGE GroupedUnion plan thread=ThreadId(1) operands=3 groups=1\n");
  ASSERT_TRUE(result && *result);
  EXPECT_EQ((*result)->num_faces(), 36u);
  EXPECT_NEAR((*result)->volume_or_area(Measure::Volume), 3.0, 1e-12);
}

TEST(GroupedUnion, OverlappingPairsFarApartMakeTwoGroups) {
  // Members of one group must lie apart, so the two cubes of a pair cannot share a group. Two
  // groups suffice, each taking one cube from either pair.
  const auto solids = cubes({{0, 0, 0}, {0.5, 0.5, 0.5}, {10, 0, 0}, {10.5, 0.5, 0.5}});
  std::expected<std::optional<Solid>, SolidError> result;
  EXPECT_EQ(traced_union(solids, &result),
            "EXCHANGE GroupedUnion plan thread=ThreadId(1) operands=4 groups=2\n");
  ASSERT_TRUE(result && *result);
  // A pair overlaps in a cube of side 0.5 and volume 0.125, so it unites to 1.875 and both pairs
  // to 3.75.
  EXPECT_NEAR((*result)->volume_or_area(Measure::Volume), 2 * (2 - 0.125), 1e-9);
}

// Groups are composed side by side: the united solid is the same on one thread and on many.
// Cubes in a row, each overlapping the next two, make three groups.
TEST(GroupedUnion, SameResultOnAnyThreadCount) {
  std::vector<Solid> solids;
  // Cube i spans x from 0.4 i to 0.4 i + 1. It meets cube i + 2, which starts 0.8 further on, but
  // not cube i + 3, which starts 1.2 further on.
  for (int i = 0; i < 12; ++i) solids.push_back(cube_solid({0.4 * i, 0.01 * (i % 3), 0}));
  auto run = [&](std::size_t threads) {
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
    auto r = grouped_reference_union(solids, nullptr);
    EXPECT_TRUE(r && *r);
    return r && *r ? (*r)->to_kernel_mesh(-1) : ov::kernel::KernelMesh{};
  };
  const ov::kernel::KernelMesh one = run(1);
  // A failed run returns an empty mesh, and two empty meshes would pass the comparisons below.
  EXPECT_GT(one.tri_verts.size(), 0u);
  for (const std::size_t threads : {4u, 32u}) {
    const ov::kernel::KernelMesh many = run(threads);
    EXPECT_EQ(one.tri_verts, many.tri_verts);
    EXPECT_EQ(one.vert_properties, many.vert_properties);
    EXPECT_EQ(one.run_index, many.run_index);
  }
}

TEST(GroupedUnion, Declines) {
  SolidMesh pair = fixtures::cube();
  fixtures::add_cube(pair, {0.5, 0.5, 0.5}, 1);
  // Both cubes sit in one mesh with closed edges, so the kernel reports NoError; only their
  // geometry overlaps.
  Solid self_intersecting = Solid::from_kernel_mesh(
      to_kernel_mesh(pair), ov::kernel::SoupPolicy::Refuse, ov::kernel::SwapPolicy::Swap);
  ASSERT_EQ(self_intersecting.status, ov::kernel::SolidStatus::NoError);
  std::vector<Solid> with_self = cubes({{5, 0, 0}, {0, 5, 0}});
  with_self.push_back(std::move(self_intersecting));
  std::vector<Solid> many(1025);
  for (Solid& s : many) s = Solid::empty();
  const struct {
    const char* name;
    // Brace initialization of this aggregate extends the life of the temporary vectors to that of
    // cases. A constructor taking the reference would leave it dangling in the loop.
    const std::vector<Solid>& solids;
  } cases[] = {
      {"all overlapping", cubes({{0, 0, 0}, {0.2, 0, 0}, {0.4, 0, 0}, {0.6, 0, 0}})},
      {"two solids", cubes({{0, 0, 0}, {5, 0, 0}})},
      {"1025 solids", many},
      {"a self-intersecting member", with_self},
  };
  for (const auto& c : cases) {
    const auto r = grouped_reference_union(c.solids, nullptr);
    ASSERT_TRUE(r) << c.name;
    EXPECT_FALSE(r->has_value()) << c.name;
  }
}

TEST(GroupedUnion, CancelAndTraceOnAnotherThread) {
  const auto solids = cubes({{0, 0, 0}, {5, 0, 0}, {0, 5, 0}});
  ov::kernel::CancelFlag cancel;
  cancel.cancel();
  const auto stopped = grouped_reference_union(solids, &cancel);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().message, "reference Boolean cancelled");

  std::string trace;
  std::uint64_t number = 0;
  ::setenv("OV_STL_TRACE", "", 1);
  ::testing::internal::CaptureStderr();
  // Joining before trace and number are read makes both complete. The capture redirects the
  // descriptor of the process, so it also receives what this thread writes.
  std::thread([&] {
    number = ov::core::current_thread_number();
    EXPECT_TRUE(grouped_reference_union(solids, nullptr));
  }).join();
  trace = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(
      trace,
      fmt::format("EXCHANGE GroupedUnion plan thread=ThreadId({}) operands=3 groups=1\n", number));
  EXPECT_GT(number, 1u);

  // A failed write of the plan line changes nothing.
  const int saved = ::dup(STDERR_FILENO);
  ::close(STDERR_FILENO);
  const auto silent = grouped_reference_union(solids, nullptr);
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  ::unsetenv("OV_STL_TRACE");
  ASSERT_TRUE(silent && *silent);
  EXPECT_EQ((*silent)->num_faces(), 36u);
}

}  // namespace
}  // namespace ov::solid
