/*
 * These tests pin down how contours are extruded into wall and end surfaces with boundary loops,
 * and how the result is placed by a matrix. Most build from one square, so expected coordinates
 * can be worked out by hand from control 1 at (2, -2). Refusals are compared by their full text,
 * so rewording a message breaks them. The placement tests check handedness, the transformed output
 * and axis normalisation separately.
 */
#include "ov-modeling/block.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace ov::modeling {
namespace {

// An anticlockwise square of side 4 around the origin in the XY plane.
BlockContour square(std::uint32_t subdivision = 4) {
  // Every control has z = 7, yet the depths expected below start at 0: the contour's own
  // coordinate along the depth axis has no effect on the result.
  return {{{-2, -2, 7}, {2, -2, 7}, {2, 2, 7}, {-2, 2, 7}}, subdivision};
}

// Controls are stored row by row, so r * cols is the first control of row r. One sample per row is
// enough because a row lies at a single depth here.
std::vector<float> depths(const BlockSurface& s, std::uint32_t axis) {
  std::vector<float> out;
  for (std::uint32_t r = 0; r < s.rows; ++r) out.push_back(s.controls[r * s.cols][axis]);
  return out;
}

TEST(BuildBlock, WorkedExampleRoundFarEndFlatNearEnd) {
  // The third axis is the depth axis. Style 1 comes first and rounds the far end, style 0 leaves
  // the near end flat; then come thickness 10 and radius 1.
  const BlockParameters params{{0, 1, 2}, 1, 0, 10.0f, 1.0f};
  const std::vector<BlockContour> contours = {square()};
  const auto block = build_block(params, contours);
  ASSERT_TRUE(block.has_value()) << block.error().to_text();
  ASSERT_EQ(block->surfaces.size(), 2u);  // wall and far end: no near end section
  const BlockSurface& wall = block->surfaces[0];
  const BlockSurface& far = block->surfaces[1];
  EXPECT_EQ(wall.rows, 2u);
  EXPECT_EQ(depths(wall, 2), (std::vector<float>{0, 10}));
  EXPECT_EQ(far.rows, 5u);
  EXPECT_EQ(far.row_subdivision, 4u);
  EXPECT_EQ(far.col_subdivision, 4u);
  // The round end continues past the thickness by the radius, from 10 to 10 + 1 = 11. The last two
  // rows share depth 11, so the final step runs purely inwards.
  EXPECT_EQ(depths(far, 2), (std::vector<float>{10, 10.25f, 10.75f, 11, 11}));
  // Fractions 1, 1, 0.75, 0.25, 0 between the contour (x = 2 at control 1) and its offset.
  const float offset_x = wall.controls[1].x;
  EXPECT_GT(offset_x, 2.0f);
  // With four columns, row r keeps control 1 at index r * 4 + 1.
  const float xs[] = {far.controls[1].x, far.controls[4 + 1].x, far.controls[8 + 1].x,
                      far.controls[12 + 1].x, far.controls[16 + 1].x};
  EXPECT_EQ(xs[0], offset_x);
  EXPECT_EQ(xs[1], offset_x);
  // The two blended rows are computed with rounding, so they get a tolerance; the rows at
  // fractions 1 and 0 must match exactly.
  EXPECT_FLOAT_EQ(xs[2], 2 + 0.75f * (offset_x - 2));
  EXPECT_FLOAT_EQ(xs[3], 2 + 0.25f * (offset_x - 2));
  EXPECT_EQ(xs[4], 2.0f);
  ASSERT_EQ(block->boundaries.size(), 2u);
  // The near boundary follows the offset wall at depth 0, while the far one is back on the
  // original contour at depth 11.
  EXPECT_EQ(block->boundaries[0].controls[1], (Point3f{offset_x, wall.controls[1].y, 0}));
  EXPECT_EQ(block->boundaries[1].controls[1], (Point3f{2, -2, 11}));
  EXPECT_EQ(wall.orientation, -1);
  EXPECT_EQ(wall.cols_closed, 1u);
  EXPECT_EQ(wall.extra_a, 8u);
}

TEST(BuildBlock, RefusalsInCheckOrder) {
  const std::vector<BlockContour> one = {square()};
  struct Case {
    BlockParameters params;
    std::vector<BlockContour> contours;
    const char* text;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  BlockContour with_nan = square();
  with_nan.controls[2].y = nan;
  // Axis 3 also breaks the permutation rule, so the first case shows that the range check comes
  // first. The one-control contour is second in its list, which shows that later contours are
  // checked too.
  const std::vector<Case> cases = {
      {{{0, 1, 3}, 0, 0, 1, 0}, one, "Block axis 3 is outside 0..=2"},
      {{{0, 1, 1}, 0, 0, 1, 0}, one, "Block axes must be a permutation of X/Y/Z"},
      {{{0, 1, 2}, 0, 0, nan, 0}, one, "Block thickness and radius must be finite"},
      {{{0, 1, 2}, 3, 0, 1, 0}, one, "unsupported Block end styles 3/0"},
      {{{0, 1, 2}, 0, 0, 1, 0},
       {square(), BlockContour{{{0, 0, 0}}, 4}},
       "Block contour requires 2..=1,000,000 controls"},
      {{{0, 1, 2}, 0, 0, 1, 0}, {with_nan}, "Block controls must be finite"},
  };
  for (const Case& c : cases) {
    const auto block = build_block(c.params, c.contours);
    ASSERT_FALSE(block.has_value()) << c.text;
    EXPECT_EQ(block.error().to_text(), c.text);
  }
}

TEST(BuildBlock, GeneratedControlBudget) {
  BlockContour big;
  // One million is the largest count a single contour may have, so only the total can be refused.
  // A five-row round end alone would need 5,000,000 controls.
  big.controls.resize(1'000'000);
  for (std::size_t i = 0; i < big.controls.size(); ++i) {
    const double a = 2 * M_PI * static_cast<double>(i) / 1e6;
    big.controls[i] = {static_cast<float>(100 * std::cos(a)), static_cast<float>(100 * std::sin(a)),
                       0};
  }
  const std::vector<BlockContour> contours = {big};
  const auto both_round = build_block({{0, 1, 2}, 1, 1, 5, 0.5f}, contours);
  ASSERT_FALSE(both_round.has_value());
  EXPECT_EQ(both_round.error().to_text(), "Block exceeds 4,000,000 generated controls");
  // Flat ends with a wall need exactly 4,000,000 and pass.
  EXPECT_TRUE(build_block({{0, 1, 2}, 0, 0, 5, 0.5f}, contours).has_value());

  // The budget is reported before a later contour's own faults.
  BlockContour bad = square();
  bad.controls[0].x = std::numeric_limits<float>::infinity();
  const std::vector<BlockContour> over_then_bad = {big, bad};
  const auto later = build_block({{0, 1, 2}, 1, 1, 5, 0.5f}, over_then_bad);
  ASSERT_FALSE(later.has_value());
  EXPECT_EQ(later.error().to_text(), "Block exceeds 4,000,000 generated controls");
}

TEST(BuildBlock, ThresholdsAndDepthAxis) {
  const std::vector<BlockContour> contours = {square()};
  // A radius below 0.001 counts as none: no offset, no end sections.
  const auto tiny = build_block({{0, 1, 2}, 1, 1, 3, 0.0009f}, contours);
  ASSERT_TRUE(tiny.has_value());
  EXPECT_EQ(tiny->surfaces.size(), 1u);
  // Control 1 stays at x = 2, whereas a radius that counts would push it outwards.
  EXPECT_EQ(tiny->boundaries[0].controls[1], (Point3f{2, -2, 0}));
  // 0.001 stored as f32 lies just above 0.001 and counts.
  const auto counts = build_block({{0, 1, 2}, 1, 0, 3, 0.001f}, contours);
  ASSERT_TRUE(counts.has_value());
  EXPECT_EQ(counts->surfaces.back().rows, 5u);
  // A thickness below 0.001 gives no wall; a negative one runs the wall backwards.
  EXPECT_TRUE(build_block({{0, 1, 2}, 0, 0, 0.0009f, 0}, contours)->surfaces.empty());
  const auto backwards = build_block({{0, 1, 2}, 0, 0, -2, 0}, contours);
  EXPECT_EQ(depths(backwards->surfaces[0], 2), (std::vector<float>{0, -2}));
  // Depth axis Y negates every depth.
  const std::vector<BlockContour> in_zx = {{{{-2, 7, -2}, {-2, 7, 2}, {2, 7, 2}, {2, 7, -2}}, 4}};
  const auto along_y = build_block({{2, 0, 1}, 0, 0, 3, 0}, in_zx);
  ASSERT_TRUE(along_y.has_value());
  EXPECT_EQ(depths(along_y->surfaces[0], 1), (std::vector<float>{0, -3}));
  EXPECT_EQ(along_y->boundaries[1].controls[0].y, -3.0f);
  // No contours: nothing generated.
  const auto empty = build_block({{0, 1, 2}, 1, 1, 3, 1}, {});
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->surfaces.empty() && empty->boundaries.empty());
}

TEST(BlockPlacement, HandednessAndPlacedOrientation) {
  Mat4 mirror = Mat4::identity();
  mirror[0] = -1;
  Mat4 perspective = Mat4::identity();
  // Element 11 belongs to the bottom row of a column-major matrix, which must stay 0, 0, 0, 1 for
  // an affine placement.
  perspective[11] = 0.5f;
  EXPECT_EQ(block_placement_handedness(Mat4::identity()), -1);
  EXPECT_EQ(block_placement_handedness(mirror), 1);
  EXPECT_EQ(block_placement_handedness(Mat4{}).error().to_text(),
            "Block placement must be finite and affine");
  EXPECT_EQ(block_placement_handedness(perspective).error().to_text(),
            "Block placement must be finite and affine");
  // With element 15 set the matrix is affine, and its zero determinant is accepted and gives the
  // same -1 as identity. Only the mirror, with a negative determinant, gives 1 here.
  Mat4 zero_linear{};
  zero_linear[15] = 1;
  EXPECT_EQ(block_placement_handedness(zero_linear), -1);

  Mat4 shift = Mat4::identity();
  shift[12] = 5;
  const std::vector<BlockContour> contours = {square()};
  // The wall takes orientation 1 with the final argument 1, where the first test's unplaced wall
  // has -1. The shift moves control 1 from x = 2 to 7.
  const auto placed = build_placed_block({{0, 1, 2}, 0, 0, 3, 0}, contours, shift, 1);
  ASSERT_TRUE(placed.has_value());
  EXPECT_EQ(placed->surfaces[0].orientation, 1);
  EXPECT_EQ(placed->boundaries[0].controls[1], (Point3f{7, -2, 0}));
  Mat4 huge = Mat4::identity();
  // The matrix itself is finite and passes the affine check, but 2 * 3e38 exceeds the float range,
  // so the fault shows only in the transformed points.
  huge[0] = 3e38f;
  EXPECT_EQ(build_placed_block({{0, 1, 2}, 0, 0, 3, 0}, contours, huge, 1).error().to_text(),
            "Block placement produced non-finite coordinates");
}

TEST(NormalizeBlockAxes, UnitAxesAndDegenerateFallback) {
  Mat4 m = Mat4::identity();
  m[0] = 2;
  m[5] = 0;  // the Y image collapses
  // This column has length 5, so it becomes (0.6, 0.8, 0). The collapsed Y column has no direction
  // to scale and becomes the unit Y axis, while the translation stays 9.
  m[8] = 3, m[9] = 4, m[10] = 0;
  m[12] = 9;
  normalize_block_axes(m);
  EXPECT_EQ(m[0], 1.0f);
  EXPECT_EQ(m[5], 1.0f);
  EXPECT_FLOAT_EQ(m[8], 0.6f);
  EXPECT_FLOAT_EQ(m[9], 0.8f);
  EXPECT_EQ(m[12], 9.0f);
}

}  // namespace
}  // namespace ov::modeling
