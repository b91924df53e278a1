// Timing lines of the fast Boolean, in their order, read through a timing sink: the engine's
// phases, then the proof that its result is clean.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "mesh-kernel/testing/solid_check.hpp"
#include "mesh-kernel/testing/solids.hpp"
#include "mesh-kernel/testing/timing_capture.hpp"

namespace ov::kernel {
namespace {

TEST(BooleanTiming, LinesInPhaseOrder) {
  const Solid p = test::unit_box();
  // Shifted by half a unit on each axis, q overlaps p in the cube from 0.5 to 1, so the operands
  // really cross.
  const Solid q = test::unit_box({0.5, 0.5, 0.5});
  // The capture has to exist before the Boolean runs, or its lines would not be collected.
  ov::kernel::test::TimingCapture capture;
  const Solid r = Solid::boolean_fast(p, q, BooleanOp::Union);
  const std::string err = capture.text();
  EXPECT_EQ(r.status, SolidStatus::NoError);
  std::vector<std::string> labels;
  std::istringstream lines(err);
  for (std::string line; std::getline(lines, line);) {
    const auto colon = line.find(": ");
    // Fatal, because without a separator the whole line would be stored as a label.
    ASSERT_NE(colon, std::string::npos) << line;
    EXPECT_EQ(line.substr(line.size() - 4), " sec") << line;
    labels.push_back(line.substr(0, colon));
  }
  // The comparison is exact: a missing, extra or reordered line fails, and so does a change in the
  // leading spaces.
  const std::vector<std::string> expected = {
      "  Intersect12 P->Q", "  Intersect12 Q->P",    "  Winding03 P",
      "  Winding03 Q",      "Intersections (total)", "Assembly",
      "Triangulation",      "Simplification",        "Sorting",
      "clean-result proof"};
  EXPECT_EQ(labels, expected);
}

// The boxes span 0 to 1 and 5 to 6 in x, so not even the total line may appear.
TEST(BooleanTiming, DisjointOperandsAreNotTimed) {
  ov::kernel::test::TimingCapture capture;
  (void)Solid::boolean_fast(test::unit_box(), test::unit_box({5, 0, 0}), BooleanOp::Intersection);
  EXPECT_EQ(capture.text(), "");
}

}  // namespace
}  // namespace ov::kernel
