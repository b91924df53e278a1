/*
 * Checks the tolerance range of the mesh simplification and what happens to parts it cannot
 * simplify. Such parts stay in the list with their mesh and face sources, and the report counts
 * them and gives a reason for each.
 */
#include "ov-production/evaluation/exchange_simplification.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace ov::production {
namespace {

TEST(ExchangeSimplification, ToleranceRange) {
  for (const double t : {0.01, 0.000001, 0.005})
    EXPECT_TRUE(check_simplification_tolerance(t).has_value()) << t;
  // NaN compares false with both limits, so a check that only looks for values outside them would
  // let it through.
  for (const double t :
       {0.0100001, 0.0, 0.0000009, -0.001, std::nan(""), std::numeric_limits<double>::infinity()}) {
    auto refused = check_simplification_tolerance(t);
    ASSERT_FALSE(refused.has_value()) << t;
    EXPECT_EQ(refused.error().message(), "command: 生产导出：成品简化公差须在 0.000001..0.01 mm");
  }
}

TEST(ExchangeSimplification, FailingPartsKeepTheirMeshAndFaceSources) {
  // Open single triangles cannot be simplified as solids.
  std::vector<ExchangePart> parts(4);
  for (auto& part : parts) {
    part.mesh.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    part.mesh.triangles = {{0, 1, 2}};
    part.provenance.face_sources = std::make_shared<const FaceSources>(FaceSources::Uniform{7});
  }
  // The call works on the parts in place, so the comparison needs a copy taken beforehand.
  const auto original = parts[3].mesh;
  auto report = simplify_exchange_parts(parts, 0.01, session::ProgressHandle{});
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(report->tolerance_mm, 0.01);
  EXPECT_EQ(report->kernel_tolerance_mm, 0.005);
  EXPECT_EQ(report->input_triangles, 4u);
  EXPECT_EQ(report->output_triangles, 4u);
  EXPECT_EQ(report->compacted_parts, 0u);
  EXPECT_EQ(report->retained_parts, 4u);
  ASSERT_EQ(report->retained_reasons.size(), 4u);
  // The reason starts with the part's index, counted from zero.
  EXPECT_TRUE(report->retained_reasons[3].starts_with("部件 3：")) << report->retained_reasons[3];
  EXPECT_EQ(parts[3].mesh, original);
  EXPECT_NE(parts[3].provenance.face_sources, nullptr);

  session::ProgressHandle cancelled;
  // Cancelling before the call makes the outcome independent of timing. It has to be an error, not
  // a report of retained parts.
  cancelled.cancel();
  auto stopped = simplify_exchange_parts(parts, 0.01, cancelled);
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error().message(), "command: 操作已取消");
}

}  // namespace
}  // namespace ov::production
