#include "shared_corner_filter.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "mesh-kernel/robust/exact/degenerate_triangle.hpp"
#include "mesh-kernel/robust/intersection_graph.hpp"

namespace ov::kernel::robust {
namespace {

bool cut_exactly(const Triangle9& a, const Triangle9& b) {
  NarrowPhaseCounters counters;
  return intersection_graph::triangle_pair_intersects(a, b, counters).has_value();
}

// Pairs sharing one corner from a few grid values (at several scales, off the origin, with
// 0.0 against -0.0 at the apex): "apart" never comes for a pair the exact pair test sees cut.
// Contacts beyond the apex that are not cuts are built into the next test.
TEST(SharedCornerFilter, ApartOnlyForPairsMeetingAtTheApexAlone) {
  std::mt19937_64 rng(3);
  std::uniform_int_distribution<int> small(-2, 2);
  const double scales[] = {1.0, 1e-9, 1e8, 0.1};
  std::size_t apart = 0;
  for (int trial = 0; trial < 300000; ++trial) {
    const double scale = scales[trial % 4];
    const double shift = trial % 8 < 4 ? 0.0 : 3.5;
    Triangle9 a, b;
    for (double& v : a) v = small(rng) * scale + shift;
    for (double& v : b) v = small(rng) * scale + shift;
    const int ka = 3 * (trial % 3), kb = 3 * ((trial / 3) % 3);
    for (int c = 0; c < 3; ++c) b[kb + c] = a[ka + c];  // the apex
    if (trial % 5 == 0) a[ka] = 0.0, b[kb] = -0.0;  // 0.0 against -0.0
    if (graph_geom::triangle_is_degenerate(a) || graph_geom::triangle_is_degenerate(b)) continue;
    if (!apart_beside_shared_corner(a, b)) continue;
    ++apart;
    ASSERT_FALSE(cut_exactly(a, b)) << "trial " << trial;
    ASSERT_FALSE(cut_exactly(b, a)) << "trial " << trial;
  }
  EXPECT_GT(apart, 10000u);
}

TEST(SharedCornerFilter, FlatFansAreApartAndContactsBeyondTheApexAreNot) {
  // Eight triangles around the origin in the plane z = 1: every pair that shares only the apex.
  Triangle9 fan[8];
  for (int k = 0; k < 8; ++k) {
    const double t0 = k * M_PI / 4, t1 = (k + 1) * M_PI / 4;
    fan[k] = {0, 0, 1, std::cos(t0), std::sin(t0), 1, std::cos(t1), std::sin(t1), 1};
  }
  for (int i = 0; i < 8; ++i)
    for (int j = i + 2; j < 8; ++j) {
      if (i == 0 && j == 7) continue;  // neighbours across the last edge
      EXPECT_TRUE(apart_beside_shared_corner(fan[i], fan[j])) << i << " " << j;
    }
  // Two corners in common: left to the other tests.
  EXPECT_FALSE(apart_beside_shared_corner(fan[0], fan[1]));
  // Along a common ray from the apex, coplanar on either side, or folded over.
  const Triangle9 a{0, 0, 0, 2, 0, 0, 0, 1, 0};
  EXPECT_FALSE(apart_beside_shared_corner(a, Triangle9{0, 0, 0, 1, 0, 0, 1, -1, 0}));
  EXPECT_FALSE(apart_beside_shared_corner(a, Triangle9{0, 0, 0, 1, 0, 0, 0, 0, 1}));
  EXPECT_FALSE(apart_beside_shared_corner(a, Triangle9{0, 0, 0, 1, 0.25, 0, 3, 1, 2}));
  // Crossing through the other's inside.
  EXPECT_FALSE(apart_beside_shared_corner(a, Triangle9{0, 0, 0, 0.5, 0.25, 1, 0.5, 0.25, -1}));
  // Touching one step apart: too thin a gap to prove in floating point.
  const double step = std::nextafter(0.0, 1.0);
  EXPECT_FALSE(apart_beside_shared_corner(a, Triangle9{0, 0, 0, 1, -step, 0, 1, -1, 0}));
}

}  // namespace
}  // namespace ov::kernel::robust
