#include "mesh-kernel/robust/edge_direction_filter.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "mesh-kernel/robust/graph_geom_triangle.hpp"
#include "mesh-kernel/robust/intersection_graph.hpp"

namespace ov::kernel::robust {
namespace {

const Triangle9 k_unit = {0, 0, 0, 1, 0, 0, 0, 1, 0};

TEST(EdgeDirectionFilter, Table) {
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    Triangle9 other;
    bool want;
  };
  const Case cases[] = {
      // Crosses the unit triangle's plane beside its long edge: apart along a cross product.
      {"beside the long edge, across the plane", {1, 1, -1, 2, 1, 1, 1, 2, 1}, true},
      {"through the inside", {0.2, 0.2, -1, 0.3, 0.2, 1, 0.2, 0.3, 1}, false},
      {"a shared corner", {0, 0, 0, -1, 0, 1, 0, -1, 1}, false},
      {"touching an edge from across", {0.5, 0, 0, 0.5, -1, 1, 0.5, -1, -1}, false},
      {"coplanar, apart", {2, 2, 0, 3, 2, 0, 2, 3, 0}, false},
      {"a NaN corner", {1, 1, -1, 2, 1, nan, 1, 2, 1}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(apart_by_edge_directions(k_unit, c.other), c.want);
    EXPECT_EQ(apart_by_edge_directions(c.other, k_unit), c.want);
  }
}

// Seeded pairs of every scale, far from the origin or not, many of them touching or a few
// units in the last place apart: a pair the filter calls apart never meets by the exact test,
// and most pairs that cross each other's planes without meeting are settled.
TEST(EdgeDirectionFilter, NeverCallsAMeetingPairApart) {
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  const auto next = [&] {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return state >> 11;
  };
  const auto unit = [&] { return static_cast<double>(next()) * 0x1p-53; };
  int apart = 0, disjoint = 0, meeting = 0;
  NarrowPhaseCounters counters;
  for (int trial = 0; trial < 100000; ++trial) {
    const double scale = std::ldexp(1.0, static_cast<int>(next() % 200) - 100);
    const double offset = (next() % 4 == 0) ? std::ldexp(1.0, static_cast<int>(next() % 50)) : 0;
    Triangle9 a, b;
    for (double& v : a) v = offset + scale * (unit() - 0.5);
    for (double& v : b) v = offset + scale * (unit() - 0.5);
    // Some pairs touch: a corner of b moved onto an edge of a, or nudged an ulp off it.
    if (next() % 3 == 0) {
      const double s = unit();
      for (int k = 0; k < 3; ++k) {
        const double on = a[k] + s * (a[3 + k] - a[k]);
        b[k] = next() % 2 ? on : std::nextafter(on, next() % 2 ? 1e300 : -1e300);
      }
    }
    // The search never tests a degenerate face.
    if (graph_geom::triangle_is_degenerate(a) || graph_geom::triangle_is_degenerate(b)) continue;
    const bool meets = intersection_graph::triangle_pair_intersects(a, b, counters).has_value();
    const bool said = apart_by_edge_directions(a, b);
    if (said) {
      ++apart;
      ASSERT_FALSE(meets) << "trial " << trial;
    }
    ++(meets ? meeting : disjoint);
  }
  EXPECT_GT(meeting, 10000);
  EXPECT_GT(apart, disjoint / 2) << apart << " of " << disjoint;
}

}  // namespace
}  // namespace ov::kernel::robust
