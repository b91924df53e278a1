// Timing lines of the fast Boolean, in their order, with kernel timing switched on for this
// whole test program (the switch is read once per process).

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "mesh-kernel/testing/boolean_test_fixtures.hpp"

namespace ov::kernel {
namespace {

// Set before any test can start a timer.
const bool kTimingOn = [] { return ::setenv("OV_KERNEL_TIMING", "1", 1) == 0; }();

TEST(BooleanTiming, LinesInPhaseOrder) {
  ASSERT_TRUE(kTimingOn);
  const Solid p = test::unit_box();
  const Solid q = test::unit_box({0.5, 0.5, 0.5});
  testing::internal::CaptureStderr();
  const Solid r = Solid::boolean_fast(p, q, BooleanOp::Union);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(r.status, SolidStatus::NoError);
  std::vector<std::string> labels;
  std::istringstream lines(err);
  for (std::string line; std::getline(lines, line);) {
    const auto colon = line.find(": ");
    ASSERT_NE(colon, std::string::npos) << line;
    EXPECT_EQ(line.substr(line.size() - 4), " sec") << line;
    labels.push_back(line.substr(0, colon));
  }
  const std::vector<std::string> expected = {
      "  Intersect12 P->Q", "  Intersect12 Q->P",    "  Winding03 P",
      "  Winding03 Q",      "Intersections (total)", "Assembly",
      "Triangulation",      "Simplification",        "Sorting"};
  EXPECT_EQ(labels, expected);
}

TEST(BooleanTiming, DisjointOperandsAreNotTimed) {
  testing::internal::CaptureStderr();
  (void)Solid::boolean_fast(test::unit_box(), test::unit_box({5, 0, 0}), BooleanOp::Intersection);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace ov::kernel
