// Diagnostic lines of the exact Boolean, read through a timing sink.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mesh-kernel/robust/robust_boolean.hpp"
#include "mesh-kernel/testing/solid_check.hpp"
#include "mesh-kernel/testing/solids.hpp"
#include "mesh-kernel/testing/timing_capture.hpp"

namespace ov::kernel {
namespace {

// Lists every occurrence of the three labels with its offset in the text. Entries are grouped by
// label and not by position, so a caller that cares about order must compare offsets itself.
std::vector<std::string> driver_lines(const std::string& err) {
  std::vector<std::string> out;
  for (const char* label :
       {"robust: cell complex: ", "robust: winding propagation: ", "robust: assemble+import: "})
    for (std::size_t at = err.find(label); at != std::string::npos; at = err.find(label, at + 1))
      out.push_back(std::to_string(at) + " " + label);
  return out;
}

TEST(RobustBooleanTiming, FullPipelineWritesThreeDriverLinesInOrder) {
  const Solid a = test::unit_box(), b = test::unit_box({0.5, 0.5, 0.5});
  // The capture has to exist before the Boolean runs, as it collects what is written from here on.
  ov::kernel::test::TimingCapture capture;
  (void)robust::boolean(a, b, BooleanOp::Union, robust::WindingRule::Positive, nullptr, nullptr);
  const std::string err = capture.text();
  const std::size_t cells = err.find("robust: cell complex: "),
                    winding = err.find("robust: winding propagation: "),
                    assembly = err.find("robust: assemble+import: ");
  ASSERT_EQ(driver_lines(err).size(), 3u) << err;
  EXPECT_LT(cells, winding);
  EXPECT_LT(winding, assembly);
  // The two crossing boxes form one component, and each component is queried against both
  // operands: 1 * 2 = 2.
  EXPECT_NE(err.find("robust: winding seeds components=1 queries=2 "), std::string::npos) << err;
  // Twelve triangles per box are too few for an index, so the budget stays 0. The newline in the
  // pattern keeps it from matching a longer number.
  EXPECT_NE(err.find(" index_budget_bytes=0\n"), std::string::npos);
  EXPECT_NE(err.find("robust: winding seed phases index=0.000000 sec query="), std::string::npos);
}

TEST(RobustBooleanTiming, EighthSeedIndexesTheLargeOperandOnly) {
  // P: eight disjoint spheres (over 2048 triangles in all), each its own group of cells;
  // Q: a small cube between two of them (inside P's box), a ninth group. P is indexed at the eighth
  // seed, Q (12 triangles) is not.
  std::vector<Solid> spheres;
  for (int i = 0; i < 8; ++i) spheres.push_back(test::sphere_solid({3.0 * i, 0, 0}, 1, 10, 16));
  // Pointers are taken only after the vector is full, because push_back may move the spheres.
  std::vector<const Solid*> list;
  for (const Solid& s : spheres) list.push_back(&s);
  const Solid p = Solid::compose_vec(list);
  ASSERT_GE(p.num_faces(), 2048u);
  // The spheres at x = 9 and x = 12 end at 10 and begin at 11, so the cube from 10.25 to 10.75
  // touches neither.
  const Solid q = test::box_solid({10.25, -0.25, -0.25}, {10.75, 0.25, 0.25});
  ov::kernel::test::TimingCapture capture;
  const Solid r =
      robust::boolean(p, q, BooleanOp::Union, robust::WindingRule::Positive, nullptr, nullptr);
  const std::string err = capture.text();
  EXPECT_EQ(r.status, SolidStatus::NoError);
  // The budget equals P's faces times 256 exactly, which shows that Q added nothing.
  const std::string budget = " index_budget_bytes=" + std::to_string(p.num_faces() * 256) + "\n";
  EXPECT_NE(err.find("robust: winding seeds components=9 queries=18 "), std::string::npos) << err;
  EXPECT_NE(err.find(budget), std::string::npos) << err;
}

TEST(RobustBooleanTiming, DisjointUnionWritesNoLine) {
  const Solid a = test::unit_box(), b = test::unit_box({5, 0, 0});
  (void)a.self_intersects();
  (void)b.self_intersects();
  // The self-intersection answers are asked for before the capture starts, so whatever that search
  // writes stays out of the text.
  ov::kernel::test::TimingCapture capture;
  const Solid r =
      robust::boolean(a, b, BooleanOp::Union, robust::WindingRule::Positive, nullptr, nullptr);
  const std::string err = capture.text();
  EXPECT_NEAR(test::signed_volume(r), 2, 1e-12);
  // Boxes that lie apart are joined without reaching the cell complex, the winding or the assembly
  // stage.
  EXPECT_TRUE(driver_lines(err).empty()) << err;
}

}  // namespace
}  // namespace ov::kernel
