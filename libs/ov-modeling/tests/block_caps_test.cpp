/*
 * Checks the cap code on small shapes whose areas can be worked out by hand, from the outline
 * checks through sampling and nesting to placement. Boundaries made by outline feed the sampling
 * entry points, while the nesting tests pass polylines straight in to reach the three result
 * sources. Areas are signed, so a wrong winding shows up as well as a gap.
 */
#include "ov-modeling/block_caps.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace ov::modeling {
namespace {

BlockBoundary outline(std::vector<Point3f> controls, std::uint32_t subdivision = 0) {
  return {std::move(controls), 0, 0, 1, subdivision};
}

// Runs anticlockwise seen from +z. The clockwise form reverses the list, so it also starts at
// another corner, (-half, half).
Polyline square(float half, float z = 0, bool clockwise = false) {
  Polyline p = {{-half, -half, z}, {half, -half, z}, {half, half, z}, {-half, half, z}};
  if (clockwise) std::reverse(p.begin(), p.end());
  return p;
}

// Clockwise triangles count as negative, so a wrongly wound one lowers the sum.
double area_xy(const std::vector<Triangle3f>& triangles) {
  double sum = 0;
  for (const Triangle3f& t : triangles) {
    sum += ((t.b.x - t.a.x) * (t.c.y - t.a.y) - (t.c.x - t.a.x) * (t.b.y - t.a.y)) / 2.0;
  }
  return sum;
}

TEST(BlockCaps, OutlineChecks) {
  const auto three = build_block_caps(
      std::vector<BlockBoundary>{outline(square(1)), outline(square(1)), outline(square(1))}, -1);
  EXPECT_EQ(three.error().to_text(), "Block boundaries must be paired near/far curves");
  // No outlines is valid input: both ends come back empty with no notes.
  const auto none = build_block_caps({}, -1);
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->near.empty() && none->far.empty() && none->notes.empty());
  EXPECT_EQ(none->near_source, CapSource::Native);

  auto ring = [](std::size_t n) {
    std::vector<Point3f> points(n);
    for (std::size_t i = 0; i < n; ++i) {
      const double a = 2 * M_PI * static_cast<double>(i) / static_cast<double>(n);
      points[i] = {static_cast<float>(std::cos(a)), static_cast<float>(std::sin(a)), 0};
    }
    return points;
  };
  // 1000 * 999 + 1000 * 1 is exactly 1,000,000 and passes; one more control in the second ring
  // gives 1,000,001 and fails.
  const std::vector<BlockBoundary> at_budget = {outline(ring(1000), 999), outline(ring(1000), 1)};
  EXPECT_TRUE(sample_block_cap_curves(at_budget, -1).has_value());
  const std::vector<BlockBoundary> over = {outline(ring(1000), 999), outline(ring(1001), 1)};
  EXPECT_EQ(sample_block_cap_curves(over, -1).error().to_text(),
            "Block caps exceed 1,000,000 sampled points");
  // The fourth field is the closed flag. Its 0 is the sole reason for refusal, as four controls
  // and subdivision 0 are accepted elsewhere.
  const std::vector<BlockBoundary> open = {{square(1), 0, 0, 0, 0}, outline(square(1))};
  EXPECT_EQ(sample_block_cap_curves(open, -1).error().to_text(),
            "invalid closed Block cap curve or subdivision");
}

TEST(BlockCaps, SamplingAndReversal) {
  const std::vector<BlockBoundary> pair = {outline(square(1)), outline(square(1, 5))};
  // Orientation -1 reverses the near side and 1 the far side, so each call leaves one square
  // untouched to compare with the input.
  const auto minus = sample_block_cap_curves(pair, -1);
  ASSERT_TRUE(minus.has_value());
  EXPECT_EQ(minus->far[0], square(1, 5));      // subdivision 0: exactly the controls
  EXPECT_EQ(minus->near[0][0], square(1)[0]);  // reversed, same start
  EXPECT_EQ(minus->near[0][1], square(1)[3]);
  const auto plus = sample_block_cap_curves(pair, 1);
  EXPECT_EQ(plus->near[0], square(1));
  EXPECT_EQ(plus->far[0][1], square(1, 5)[3]);
  const auto outlines = sample_block_cap_outlines(pair, 1);
  EXPECT_EQ(outlines->far[0][0], square(1, 5)[3]);  // the sampled list itself reversed
}

TEST(BlockCaps, NestingRegionsAndRepair) {
  // A ring: outer anticlockwise, hole clockwise; the first triangulation passes.
  const std::vector<Polyline> ring = {square(2), square(1, 0, true)};
  // The expected area is 4 * 4 - 2 * 2 = 12.
  const auto native = nest_block_cap_contours(ring);
  ASSERT_TRUE(native.has_value()) << native.error();
  EXPECT_EQ(native->source, CapSource::Native);
  EXPECT_NEAR(area_xy(native->triangles), 12.0, 1e-9);
  // A hole running the same way as its outer ring is covered twice by the first triangulation:
  // the exact repair takes over, and an island in the hole is a second region.
  const std::vector<Polyline> same_way = {square(3), square(2), square(1)};
  const auto repaired = nest_block_cap_contours(same_way);
  ASSERT_TRUE(repaired.has_value()) << repaired.error();
  EXPECT_EQ(repaired->source, CapSource::Repaired);
  EXPECT_NEAR(area_xy(repaired->triangles), 36.0 - 16.0 + 4.0, 1e-9);
  // A hole touching its outer ring is refused by the repair: the first triangulation stays.
  const std::vector<Polyline> touching = {{{0, 0, 0}, {4, 0, 0}, {4, 4, 0}, {0, 4, 0}},
                                          {{0, 0, 0}, {1, 2, 0}, {2, 1, 0}}};
  // Both rings have a corner at (0, 0), which is the contact the repair refuses.
  const auto kept = nest_block_cap_contours(touching);
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->source, CapSource::NativeKept);
  EXPECT_EQ(*kept->note,
            "planar region repair rejected (SolidError(\"contours 0/1 intersect or touch at edges "
            "0/0\")); native ears kept for stored-document compatibility");
  // Three points on one line: the fan's cross products sum to 0 on each axis, so the call fails
  // before any nesting is worked out.
  const std::vector<Polyline> flat = {{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}};
  EXPECT_EQ(nest_block_cap_contours(flat).error(), "Block cap contour has zero area");
}

TEST(BlockCaps, RefusedRepairIsANoteOnTheNearEnd) {
  SampledCapContours samples;
  samples.near = {{{0, 0, 0}, {4, 0, 0}, {4, 4, 0}, {0, 4, 0}}, {{0, 0, 0}, {1, 2, 0}, {2, 1, 0}}};
  // A lone square passes the checks, so the single note must come from the near end.
  samples.far = {square(1, 5)};
  const auto caps = build_block_caps_from_samples(samples);
  ASSERT_TRUE(caps.has_value()) << caps.error().to_text();
  EXPECT_EQ(caps->near_source, CapSource::NativeKept);
  ASSERT_EQ(caps->notes.size(), 1u);
  // Searching backwards from position 0 tests for a prefix, which leaves the repair's own wording
  // open.
  EXPECT_EQ(caps->notes[0].rfind("near end: planar region repair rejected (", 0), 0u);
  EXPECT_EQ(caps->far_source, CapSource::Native);
}

TEST(BlockCaps, Placement) {
  const std::vector<BlockBoundary> pair = {outline(square(1)), outline(square(1, 5))};
  auto caps = build_block_caps(pair, -1);
  ASSERT_TRUE(caps.has_value());
  Mat4 shift = Mat4::identity();
  // Slot 13 is the y translation.
  shift[13] = 10;
  const auto placed = place_block_caps(*caps, shift);
  ASSERT_TRUE(placed.has_value());
  EXPECT_EQ(placed->near[0].a.y, caps->near[0].a.y + 10);
  Mat4 perspective = Mat4::identity();
  // A nonzero slot 3 makes the matrix perspective, so it is refused although its entries are
  // finite.
  perspective[3] = 0.5f;
  EXPECT_EQ(place_block_caps(*caps, perspective).error().to_text(),
            "Block placement must be finite and affine");
  const auto render = build_placed_render_caps(pair, shift, Mat4::identity());
  ASSERT_TRUE(render.has_value());
  // The positive 2 by 2 area shows that the near side keeps its winding here, whereas
  // build_block_caps with orientation -1 reverses it.
  EXPECT_NEAR(area_xy(render->near), 4.0, 1e-9);
}

}  // namespace
}  // namespace ov::modeling
