/*
 * Checks that keys and registries treat equal geometry as one entry: edge keys ignore direction
 * and the sign of zero, point ids follow first appearance, id lists drop repeats but keep order,
 * and triangle boxes pass over NaN.
 */
#include "mesh-kernel/robust/graph_types.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include <gtest/gtest.h>

#include "exact_print.hpp"

namespace ov::kernel::robust {
namespace {

TEST(GraphTypes, EdgeKeyIgnoresDirectionAndZeroSign) {
  const Point3d a{-0.0, 1.0, -2.0}, a_pos{0.0, 1.0, -2.0}, b{3.0, -0.0, 5.0};
  const EdgeKey k = EdgeKey::of(a, b);
  EXPECT_EQ(EdgeKey::of(b, a), k);
  EXPECT_EQ(EdgeKey::of(a_pos, b), k);
  EXPECT_EQ(EdgeKeyHash{}(EdgeKey::of(b, a_pos)), EdgeKeyHash{}(k));
  EXPECT_NE(EdgeKey::of(a, Point3d{3.0, 0.0, 5.5}), k);
  // Ordered by bit patterns, not numerically: -1.0 has the larger pattern.
  const EdgeKey neg = EdgeKey::of(Point3d{-1.0, 0, 0}, Point3d{2.0, 0, 0});
  // As unsigned integers 2.0 is 0x4000000000000000 and -1.0 is 0xBFF0000000000000, so the end at
  // 2.0 comes first.
  EXPECT_EQ(neg.bits[0], std::bit_cast<std::uint64_t>(2.0));
}

TEST(GraphTypes, CandidateRegistryGivesDenseIds) {
  CandidateRegistry registry;
  const ExactPoint3 half{Rational::from_fraction(1, 2), Rational(), Rational()};
  EXPECT_EQ(registry.intern(half), 0u);
  EXPECT_EQ(registry.intern(rational::point3_from_f64(1, 2, 3)), 1u);
  // Equal to half in exact value, so it gets id 0 back and uses up no id: the next new point is 2,
  // not 3.
  EXPECT_EQ(registry.intern(rational::point3_from_f64(0.5, -0.0, 0)), 0u);
  EXPECT_EQ(registry.intern(rational::point3_from_f64(4, 5, 6)), 2u);
  const std::vector<ExactPoint3> points = graph_types::points_by_id(registry);
  ASSERT_EQ(points.size(), 3u);
  EXPECT_EQ(points[0], half);
  EXPECT_EQ(points[2], rational::point3_from_f64(4, 5, 6));
}

TEST(GraphTypes, SegmentKeysAndOrderedLists) {
  EXPECT_EQ(segment_key(7, 3), segment_key(3, 7));
  EXPECT_EQ(segment_key(7, 3), (SegmentKey{3, 7}));
  SegmentRegistry registry;
  for (std::uint32_t id : {5u, 2u, 5u, 9u, 2u}) registry[segment_key(4, 1)].add(id);
  registry[segment_key(1, 4)].finish();
  EXPECT_EQ(registry.size(), 1u);
  EXPECT_EQ(registry[segment_key(1, 4)].ids(), (std::vector<std::uint32_t>{5, 2, 9}));
  // A long list, its repeats arriving before and after it outgrows the short search.
  OrderedIdList long_list;
  std::vector<std::uint32_t> want;
  for (std::uint32_t k = 0; k < 40; ++k) {
    // 7 and 23 share no factor, so k = 0 .. 22 reaches each id once; with the halves the list
    // starts 0, 7, 3, 14, 21, 10.
    const std::uint32_t id = (k * 7) % 23;  // 0 .. 22, then again
    long_list.add(id);
    long_list.add(id / 2);
    for (const std::uint32_t v : {id, id / 2})
      if (std::find(want.begin(), want.end(), v) == want.end()) want.push_back(v);
  }
  long_list.finish();
  EXPECT_EQ(long_list.ids(), want);
}

TEST(GraphTypes, TriangleBoxIgnoresNaN) {
  // The y range comes from 2 and 5 alone; plain comparisons started from the first corner's NaN
  // would keep it.
  const TriangleBox box = TriangleBox::of({1, NAN, 3, -1, 2, 3, 0, 5, NAN});
  EXPECT_EQ(box.min, (std::array<double, 3>{-1, 2, 3}));
  EXPECT_EQ(box.max, (std::array<double, 3>{1, 5, 3}));
}

}  // namespace
}  // namespace ov::kernel::robust
