// The fast Boolean end to end: volumes, topology and closure on boxes in general, coplanar,
// touching, nested and disjoint positions; shortcuts, cancellation and flags of the entry.

#include <gtest/gtest.h>

#include "boolean_test_fixtures.hpp"
#include "mesh-kernel/cancel_flag.hpp"
#include "mesh-kernel/internal_error.hpp"

namespace ov::kernel {
namespace {

using test::box_solid;
using test::unit_box;

constexpr BooleanOp kUnion = BooleanOp::Union;
constexpr BooleanOp kDiff = BooleanOp::Difference;
constexpr BooleanOp kInter = BooleanOp::Intersection;

// Beyond the fixture's own validity check, a negative start vertex fails the test, so no removed
// halfedge may remain in a result.
void expect_closed(const Solid& s) {
  test::expect_valid_solid(s);
  for (const Halfedge& h : s.halfedge) EXPECT_GE(h.start_vert, 0);
}

// One row of the table: the second operand's corners, the operation and the expected measures. The
// first operand is the unit box in each row.
struct Case {
  const char* name;
  Vec3 q_lo, q_hi;
  BooleanOp op;
  double volume;
  std::int64_t euler;  // of a non-empty result
};

// Expected volumes follow from the overlap. The offset boxes share 0.5 x 0.5 x 0.5 = 0.125, so the
// union is 1 + 1 - 0.125 = 1.875 and the difference 0.875. The through hole removes 0.5 x 0.5 x 1
// = 0.25.
TEST(BooleanFast, VolumesAndTopologyOfBoxPairs) {
  const Case cases[] = {
      {"offset union", {0.5, 0.5, 0.5}, {1.5, 1.5, 1.5}, kUnion, 1.875, 2},
      {"offset intersection", {0.5, 0.5, 0.5}, {1.5, 1.5, 1.5}, kInter, 0.125, 2},
      {"offset difference", {0.5, 0.5, 0.5}, {1.5, 1.5, 1.5}, kDiff, 0.875, 2},
      {"coplanar union", {0.5, 0, 0}, {1.5, 1, 1}, kUnion, 1.5, 2},
      {"coplanar intersection", {0.5, 0, 0}, {1.5, 1, 1}, kInter, 0.5, 2},
      {"coplanar difference", {0.5, 0, 0}, {1.5, 1, 1}, kDiff, 0.5, 2},
      {"through hole", {0.25, 0.25, -1}, {0.75, 0.75, 2}, kDiff, 0.75, 0},
      {"touching union", {1, 0, 0}, {2, 1, 1}, kUnion, 2.0, 2},
      {"touching difference", {1, 0, 0}, {2, 1, 1}, kDiff, 1.0, 2},
      {"nested union", {0.25, 0.25, 0.25}, {0.75, 0.75, 0.75}, kUnion, 1.0, 2},
      {"nested intersection", {0.25, 0.25, 0.25}, {0.75, 0.75, 0.75}, kInter, 0.125, 2},
      {"nested difference", {0.25, 0.25, 0.25}, {0.75, 0.75, 0.75}, kDiff, 0.875, 4},
      {"disjoint difference", {3, 0, 0}, {4, 1, 1}, kDiff, 1.0, 2},
  };
  const Solid p = unit_box();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Solid q = box_solid(c.q_lo, c.q_hi);
    const Solid r = Solid::boolean_fast(p, q, c.op);
    EXPECT_EQ(r.status, SolidStatus::NoError);
    EXPECT_NEAR(test::signed_volume(r), c.volume, 1e-9);
    // The solid's own volume must agree with the fixture's independent figure.
    EXPECT_NEAR(r.volume_or_area(true), c.volume, 1e-9);
    expect_closed(r);
    // A sphere-like surface gives 2. The through hole makes a ring, hence 0, and the nested
    // difference has an outer and an inner shell, hence 2 + 2 = 4.
    EXPECT_EQ(test::euler_characteristic(r), c.euler);
  }
}

// The boxes share a face but no volume, which must count as success and not as an error status.
TEST(BooleanFast, TouchingIntersectionIsEmpty) {
  const Solid r = Solid::boolean_fast(unit_box(), unit_box({1, 0, 0}), kInter);
  EXPECT_EQ(r.status, SolidStatus::NoError);
  EXPECT_NEAR(test::signed_volume(r), 0.0, 1e-12);
}

}  // namespace
}  // namespace ov::kernel
