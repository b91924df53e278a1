#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <iterator>
#include <cstdint>
#include <limits>

#include "mesh-kernel/robust/plane_side_filter.hpp"

namespace ov::kernel::robust {
namespace {

const Triangle9 k_unit = {0, 0, 0, 1, 0, 0, 0, 1, 0};

TEST(PlaneSideFilter, Table) {
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  constexpr double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    Triangle9 t;
    Point3d q;
    Sign want;
  };
  const Case cases[] = {
      {"above", k_unit, {0.2, 0.2, 1}, Sign::Positive},
      {"below", k_unit, {5, -3, -1e-3}, Sign::Negative},
      {"on the plane: not settled", k_unit, {0.3, 0.3, 0}, Sign::Zero},
      {"a corner: not settled", k_unit, {1, 0, 0}, Sign::Zero},
      {"degenerate triangle", {0, 0, 0, 1, 1, 1, 2, 2, 2}, {0, 0, 1}, Sign::Zero},
      {"NaN point", k_unit, {0, 0, nan}, Sign::Zero},
      {"infinite point", k_unit, {0, 0, inf}, Sign::Zero},
      {"infinite corner", {0, 0, 0, inf, 0, 0, 0, 1, 0}, {0, 0, 1}, Sign::Zero},
      {"subnormal scale", {0, 0, 0, 1e-160, 0, 0, 0, 1e-160, 0}, {0, 0, 1e-160}, Sign::Zero},
      {"far out", {1e100, 0, 0, 1e100, 1, 0, 1e100, 0, 1}, {2e100, 0, 0}, Sign::Positive},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PlaneSideFilter(c.t).side(c.q.data()), c.want);
  }
}

TEST(PlaneSideFilter, ClearOnlyWhenTheOtherCornersAreStrictlyOnOneSide) {
  struct Case {
    const char* name;
    Triangle9 other;
    bool want;
  };
  const Case cases[] = {
      {"above", {0, 0, 1, 1, 0, 1, 0, 1, 2}, true},
      {"below", {0, 0, -1, 1, 0, -1, 0, 1, -2}, true},
      {"crossing", {0, 0, -1, 1, 0, 1, 0, 1, 1}, false},
      {"a shared corner, the others above", {0, 0, 0, 1, 0, 1, 0, 1, 1}, true},
      {"a shared corner written -0.0", {-0.0, 0, -0.0, 1, 0, 1, 0, 1, 1}, true},
      {"a shared corner, the others on both sides", {0, 0, 0, 1, 0, 1, 0, 1, -1}, false},
      {"a shared edge, the other corner below", {1, 0, 0, 0, 0, 0, 0, -1, -1}, true},
      {"a shared edge, coplanar", {1, 0, 0, 0, 0, 0, 1, -1, 0}, false},
      {"a corner on the plane but not shared", {0.5, 0, 0, 1, 0, 1, 0, 1, 1}, false},
      {"the same corners", {0, 1, 0, 0, 0, 0, 1, 0, 0}, false},
      {"coplanar", {2, 2, 0, 3, 2, 0, 2, 3, 0}, false},
  };
  const PlaneSideFilter filter(k_unit);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(filter.clear_of(c.other), c.want);
  }
}

// Seeded trials biased toward the edges: points on or a few units in the last place off the
// plane, triangles of every scale and far from the origin. A settled side is always the exact
// sign, and most points are settled.
TEST(PlaneSideFilter, NeverDisagreesWithTheExactSign) {
  std::uint64_t state = 0xD1B54A32D192ED03ull;
  const auto next = [&] {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return state >> 11;
  };
  const auto unit = [&] { return static_cast<double>(next()) * 0x1p-53; };
  int settled = 0;
  for (int trial = 0; trial < 200000; ++trial) {
    const double scale = std::ldexp(1.0, static_cast<int>(next() % 240) - 120);
    const double offset = (next() % 4 == 0) ? std::ldexp(1.0, static_cast<int>(next() % 60)) : 0;
    Triangle9 t;
    for (double& v : t) v = offset + scale * (unit() - 0.5);
    Point3d q;
    const double s = unit(), r = unit() * (1 - s);
    for (int k = 0; k < 3; ++k) {
      // A point of the plane (as rounded), then nudged by a few ulps or by a clear distance.
      const double on = t[k] + s * (t[3 + k] - t[k]) + r * (t[6 + k] - t[k]);
      const int kind = static_cast<int>(next() % 3);
      q[static_cast<std::size_t>(k)] =
          kind == 0 ? on
                    : (kind == 1 ? std::nextafter(on, next() % 2 ? 1e300 : -1e300)
                                 : on + scale * (unit() - 0.5));
    }
    const Sign got = PlaneSideFilter(t).side(q.data());
    const Sign exact = predicates::orient3d_f64({t[0], t[1], t[2]}, {t[3], t[4], t[5]},
                                                {t[6], t[7], t[8]}, q);
    if (got != Sign::Zero) {
      ++settled;
      ASSERT_EQ(got, exact) << "trial " << trial;
    }
  }
  EXPECT_GT(settled, 50000);
}

// Triangles and points drawn from a few coordinate values (0.0 and -0.0, huge and subnormal
// magnitudes among them): shared corners, repeated coordinates and products that underflow
// beside large ones come up often. A settled side is always the exact sign, and clear_of holds
// only when the exact signs of the other triangle's unshared corners agree and are not zero.
TEST(PlaneSideFilter, NeverDisagreesWithTheExactSignOnPointsOfFewCoordinates) {
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  const auto next = [&] {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return state >> 11;
  };
  const double pool[] = {0.0,    -0.0,    1.0,    -1.0,  0.5,  3.0,   0.1,    1e300,
                         -1e300, 1e-300,  5e-324, -5e-324, 1e155, 1e-160, 0x1p-1022, 2.0};
  int settled = 0;
  for (int trial = 0; trial < 50000; ++trial) {
    std::array<std::array<double, 4>, 3> values;
    for (auto& axis : values)
      for (double& v : axis) v = pool[next() % std::size(pool)];
    std::array<Point3d, 6> p;
    for (Point3d& point : p)
      for (std::size_t k = 0; k < 3; ++k) point[k] = values[k][next() % (1 + trial % 4)];
    if (trial % 3 == 0) p[3 + next() % 3] = p[next() % 3];
    const Triangle9 t = {p[0][0], p[0][1], p[0][2], p[1][0], p[1][1],
                         p[1][2], p[2][0], p[2][1], p[2][2]};
    const Triangle9 o = {p[3][0], p[3][1], p[3][2], p[4][0], p[4][1],
                         p[4][2], p[5][0], p[5][1], p[5][2]};
    const PlaneSideFilter filter(t);
    Sign common = Sign::Zero;
    bool clear = true;
    for (std::size_t i = 3; i < 6; ++i) {
      const Sign exact = predicates::orient3d_f64(p[0], p[1], p[2], p[i]);
      const Sign got = filter.side(p[i].data());
      if (got != Sign::Zero) {
        ++settled;
        ASSERT_EQ(got, exact) << "trial " << trial;
      }
      const bool shared = p[i] == p[0] || p[i] == p[1] || p[i] == p[2];
      if (shared) continue;
      if (exact == Sign::Zero || (common != Sign::Zero && exact != common)) clear = false;
      common = exact;
    }
    if (filter.clear_of(o)) {
      ASSERT_TRUE(clear && common != Sign::Zero) << "trial " << trial;
    }
  }
  EXPECT_GT(settled, 1000);
}

}  // namespace
}  // namespace ov::kernel::robust
