#include "face_slabs.hpp"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <random>

#include "mesh-kernel/robust/exact/degenerate_triangle.hpp"
#include "mesh-kernel/robust/intersection_graph.hpp"

namespace ov::kernel::robust {
namespace {

// A corner in common, or a cut the exact pair test sees.
bool meet_exactly(const Triangle9& a, const Triangle9& b) {
  for (int i = 0; i < 9; i += 3)
    for (int j = 0; j < 9; j += 3)
      if (a[i] == b[j] && a[i + 1] == b[j + 1] && a[i + 2] == b[j + 2]) return true;
  NarrowPhaseCounters counters;
  return intersection_graph::triangle_pair_intersects(a, b, counters).has_value();
}

// Corners drawn from few values, so that pairs share corners, touch along the diagonal
// directions exactly or one step apart, and reach the ends of the double range.
TEST(FaceSlabs, ApartOnlyForTrianglesWithNoPointInCommon) {
  const double values[] = {0.0,    -0.0,   1.0,     2.0,     -1.0,   0.5,    1.0 + 0x1p-52,
                           1 - 0x1p-53, 3.0, 1e-300, 5e-324, -5e-324, 1e300, -1e300,
                           DBL_MAX, -DBL_MAX, 1e8,  1e8 + 2, 0x1p-1022, 3e38, 3.5e38};
  std::mt19937_64 rng(41);
  std::uniform_int_distribution<std::size_t> pick(0, std::size(values) - 1);
  std::uniform_int_distribution<int> small(0, 4);
  std::size_t apart = 0;
  for (int trial = 0; trial < 200000; ++trial) {
    Triangle9 a, b;
    const bool few = trial % 2 == 0;  // corners from {0, 1, 2, 3, 4}: many exact contacts
    for (double& v : a) v = few ? small(rng) : values[pick(rng)];
    for (double& v : b) v = few ? small(rng) : values[pick(rng)];
    if (trial % 3 == 0) std::copy(a.begin(), a.begin() + 3, b.begin());  // a shared corner
    const bool said_apart = FaceSlabs::apart(FaceSlabs::of(a), FaceSlabs::of(b));
    if (!said_apart) continue;
    ++apart;
    if (!graph_geom::triangle_is_degenerate(a) && !graph_geom::triangle_is_degenerate(b)) {
      ASSERT_FALSE(meet_exactly(a, b)) << "trial " << trial;
    }
    if (!few) continue;
    // Along one of the directions the two lie apart in exact arithmetic too (small integers:
    // long double sums are exact).
    bool exact_gap = false;
    const int dirs[6][3] = {{1, 1, 0}, {1, -1, 0}, {1, 0, 1}, {1, 0, -1}, {0, 1, 1}, {0, 1, -1}};
    for (const auto& d : dirs) {
      long double lo_a = INFINITY, hi_a = -INFINITY, lo_b = INFINITY, hi_b = -INFINITY;
      for (int c = 0; c < 9; c += 3) {
        long double pa = 0, pb = 0;
        for (int k = 0; k < 3; ++k) {
          if (d[k] == 0) continue;
          pa += d[k] * static_cast<long double>(a[c + k]);
          pb += d[k] * static_cast<long double>(b[c + k]);
        }
        lo_a = std::min(lo_a, pa), hi_a = std::max(hi_a, pa);
        lo_b = std::min(lo_b, pb), hi_b = std::max(hi_b, pb);
      }
      exact_gap |= hi_a < lo_b || hi_b < lo_a;
    }
    ASSERT_TRUE(exact_gap) << "trial " << trial;
  }
  EXPECT_GT(apart, 1000u);
}

TEST(FaceSlabs, TouchingAlongADiagonalIsNotApart) {
  // b's edge lies in the plane x + y = 2 through a's corner (1, 1, 0).
  const Triangle9 a{1, 1, 0, 0, 0, 0, 0, 1, 0.5};
  const Triangle9 b{2, 0, -1, 0, 2, 1, 3, 3, 0};
  EXPECT_FALSE(FaceSlabs::apart(FaceSlabs::of(a), FaceSlabs::of(b)));
  // One double step apart along x + y: too thin a gap for the float bounds to prove.
  Triangle9 c = b;
  c[0] = std::nextafter(2.0, 3.0);
  EXPECT_FALSE(FaceSlabs::apart(FaceSlabs::of(a), FaceSlabs::of(c)));
  // Clearly apart along x + y.
  Triangle9 d = b;
  for (int k = 0; k < 9; k += 3) d[k] += 0.25, d[k + 1] += 0.25;
  EXPECT_TRUE(FaceSlabs::apart(FaceSlabs::of(a), FaceSlabs::of(d)));
}

}  // namespace
}  // namespace ov::kernel::robust
