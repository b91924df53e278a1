/*
 * Checks the arithmetic beneath the stone schedule: row keys, weight estimates, the memory budget
 * and small geometry helpers. Keys round diameter and weight to integers, so that nearly equal
 * stones share one map entry. The budget checks its own limit and reserves through a coordinator,
 * and a nested budget draws on what its parent has left. The geometry cases use matrices small
 * enough to solve by hand.
 */
#include "ov-schedule/stone_schedule.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ov-schedule/gem_geometry.hpp"
#include "ov-resources/coordinator.hpp"
#include "ov-resources/ledger_store.hpp"

namespace ov::schedule {
namespace {

using namespace stone_schedule;
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

TEST(StoneRowKey, RoundsHalfAwayAndSaturates) {
  struct Case {
    double value;
    std::uint64_t key;
  };
  // 1.8446744073709552e19 is 2^64, the smallest double too large for the key type. Casting it or
  // NaN straight to an integer would be undefined, so the edges are fixed here as the maximum and
  // 0.
  const Case cases[] = {
      {100.1, 100}, {100.5, 101}, {-3, 0}, {std::nan(""), 0}, {1.8446744073709552e19, kMax},
      {1e300, kMax}};
  for (const Case& c : cases) EXPECT_EQ(saturating_round_u64(c.value), c.key) << c.value;

  // 1.001 mm and 1.004 mm share a key; different weights do not.
  const auto a = make_row_key("圆形钻石", 1.001, true, 0.0047);
  const auto b = make_row_key("圆形钻石", 1.004, true, 0.0047);
  const auto c = make_row_key("圆形钻石", 1.004, true, 0.0048);
  EXPECT_EQ(a, b);
  EXPECT_NE(b, c);
  EXPECT_EQ(a.diameter_key, 100u);
  // Weights are held in nano-carats: 0.0047 x 1e9 = 4'700'000.
  EXPECT_EQ(a.carat_key, 4'700'000u);
  // Absent weight orders before a present one.
  EXPECT_LT(make_row_key("x", 1, false, std::nullopt), make_row_key("x", 1, false, 0.0));
}

TEST(StoneRowKey, EstimatesCaratsOfRoundStonesOnly) {
  EXPECT_NEAR(estimated_carats(make_row_key("圆形钻石", 1.0, true, std::nullopt), 1), 0.0037,
              1e-15);
  EXPECT_NEAR(estimated_carats(make_row_key("圆形钻石", 2.0, true, std::nullopt), 3),
              3 * 0.0037 * 8, 1e-15);
  // With neither a round shape nor a stored weight there is nothing to estimate from, so the
  // result is 0 and not an error.
  EXPECT_EQ(estimated_carats(make_row_key("切型", 2.0, false, std::nullopt), 5), 0.0);
  EXPECT_NEAR(estimated_carats(make_row_key("切型", 2.0, false, 0.25), 2), 0.5, 1e-15);
}

TEST(ScheduleBudget, ChargesWithinTheLimitAndKeepsTheTotalOnFailure) {
  resources::Coordinator coordinator(resources::make_local_store(), resources::machine_probe());
  ScheduleBudget budget;
  budget.coordinator = &coordinator;
  // The reservation is opened from the coordinator, so the coordinator has to be set first.
  budget.reservation = budget.open_reservation();
  ASSERT_TRUE(budget.reservation.has_value());
  budget.limit = 1 << 20;

  ASSERT_TRUE(budget.charge(4096).has_value());
  EXPECT_EQ(budget.charged, 4096u);
  EXPECT_EQ(budget.reservation->reserved(), 4096u);

  EXPECT_EQ(budget.charge(kMax).error(), "石单内存估算溢出");
  // 4096 + 1048576 passes the limit of 1048576, whereas the charge before it overflows the 64-bit
  // sum itself. The product in the next charge, 2^71, saturates and so ends as an overflow too.
  EXPECT_EQ(budget.charge(1 << 20).error(), "石单计算的可用内存不足");
  EXPECT_EQ(budget.charge(saturating_mul(1u << 31, 1ull << 40)).error(), "石单内存估算溢出");
  EXPECT_EQ(budget.charged, 4096u);

  {
    // A nested budget has what is left, and gives its charge back when dropped.
    ScheduleBudget inner = budget.nested();
    EXPECT_EQ(inner.limit, (1u << 20) - 4096u);
    EXPECT_EQ(inner.charged, 0u);
    ASSERT_TRUE(inner.charge(200'000).has_value());
    EXPECT_EQ(budget.charged, 4096u);
    // The coordinator counts in blocks of 65536 bytes. Both charges together are 204096 bytes,
    // which takes 4 blocks; rounding each one apart would give 1 + 4.
    EXPECT_EQ(coordinator.resource_status().reserved, 4 * 65536u);
  }
  EXPECT_EQ(coordinator.resource_status().reserved, 65536u);

  ScheduleBudget without;
  without.limit = 100;
  // One byte is well within the limit of 100; the charge fails because this budget has no
  // reservation to draw on.
  EXPECT_EQ(without.charge(1).error(), "石单计算的可用内存不足");
  EXPECT_EQ(without.charged, 0u);
}

TEST(GemGeometry, SmallHelpers) {
  EXPECT_EQ(matrix_axis_scales({2, 0, 0, 0, 3, 0, 0, 0, 4}), (Vec3d{2, 3, 4}));
  const Vec3d box[8] = {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}, {2, 2, 0},
                        {0, 0, 2}, {2, 0, 2}, {0, 2, 2}, {2, 2, 2}};
  EXPECT_EQ(corner_centroid(box), (Vec3d{1, 1, 1}));
  const Vec3d empty = corner_centroid({});
  // No corners gives negative zero, which compares equal to 0, so the sign bit needs its own
  // check.
  EXPECT_TRUE(std::signbit(empty[0]) && empty[0] == 0);

  // The map that carries each row of V onto the row of b.
  const std::array<Vec3d, 3> v = {Vec3d{1, 0, 0}, Vec3d{1, 1, 0}, Vec3d{0, 0, 2}};
  const Mat3d target = {2, 0, 0, 2, 3, 0, 0, 0, 8};  // x -> 2x, y -> 3y, z -> 4z
  // The 2.0 is the determinant of v, 1 x 1 x 2. Row (1, 1, 0) must land on (2, 3, 0), which the
  // diagonal map 2, 3, 4 does.
  const Mat3d fitted = fit_linear_map(kIdentity3, v, 2.0, target);
  const Mat3d expected = {2, 0, 0, 0, 3, 0, 0, 0, 4};
  for (std::size_t i = 0; i < 9; ++i) EXPECT_NEAR(fitted[i], expected[i], 1e-15) << i;

  // The 7 already in the vector shows that the call appends; indices 2, 0, 2 then pick 9, 5, 9
  // from the remap table.
  std::vector<std::uint32_t> out = {7};
  const std::uint32_t remap[] = {5, 6, 9};
  const std::uint32_t indices[] = {2, 0, 2};
  append_remapped_indices(remap, indices, out);
  EXPECT_EQ(out, (std::vector<std::uint32_t>{7, 9, 5, 9}));
}

}  // namespace
}  // namespace ov::schedule
