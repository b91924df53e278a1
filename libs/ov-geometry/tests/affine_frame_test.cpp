/*
 * Checks the inverse of 4 x 4 affine frames, first on frames with a known exact inverse and then
 * on frames that must be refused. Elements are stored column by column, so the translation sits at
 * 12 to 14 and the row that must read 0, 0, 0, 1 at 3, 7, 11 and 15. The refusal cases pin the
 * message as well as the failure.
 */
#include "ov-geometry/affine_frame.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace ov::geometry {
namespace {

AffineFrame scaled(double s) {
  AffineFrame f = AffineFrame::identity();
  f[0] = f[5] = f[10] = s;
  return f;
}

TEST(AffineFrame, InverseOfValidFrames) {
  EXPECT_EQ(affine_frame::checked_inverse(AffineFrame::identity()), AffineFrame::identity());

  AffineFrame moved = AffineFrame::identity();
  moved[12] = 1;
  moved[13] = 2;
  moved[14] = 3;
  AffineFrame back = AffineFrame::identity();
  back[12] = -1;
  back[13] = -2;
  back[14] = -3;
  EXPECT_EQ(affine_frame::checked_inverse(moved), back);

  // The conditioning test is scale-free.
  EXPECT_EQ(affine_frame::checked_inverse(scaled(1e-20)), scaled(1e20));

  // A rotation about z by 90 degrees with a translation: x' = -y + 5, y' = x.
  AffineFrame turn{{0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 5, 0, 0, 1}};
  // Solving for the old point gives x = y' and y = 5 - x', so the translation moves from the x
  // slot to the y slot.
  AffineFrame unturn{{0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 5, 0, 1}};
  const auto inverse = affine_frame::checked_inverse(turn);
  ASSERT_TRUE(inverse.has_value());
  for (int i = 0; i < 16; ++i) EXPECT_EQ((*inverse)[i] + 0.0, unturn[i]) << i;
}

TEST(AffineFrame, RefusalsInCheckOrder) {
  AffineFrame projective = AffineFrame::identity();
  // Even a tiny entry in the last row counts as projective; there is no tolerance here.
  projective[3] = 1e-300;
  AffineFrame not_one = AffineFrame::identity();
  not_one[15] = 2;
  AffineFrame infinite_move = AffineFrame::identity();
  infinite_move[12] = std::numeric_limits<double>::infinity();
  AffineFrame flat = AffineFrame::identity();
  flat[0] = flat[5] = flat[10] = 0;
  flat[12] = std::numeric_limits<double>::quiet_NaN();  // the finiteness check comes first
  AffineFrame zero_linear = AffineFrame::identity();
  zero_linear[0] = zero_linear[5] = zero_linear[10] = 0;
  AffineFrame equal_rows = AffineFrame::identity();
  // Columns 0 and 1 both become (1, 0, 0): the determinant is 0 while the linear part is not all
  // zeros, which leads to the broader message.
  equal_rows[4] = 1;
  equal_rows[5] = 0;
  AffineFrame lopsided = AffineFrame::identity();
  lopsided[0] = 1e-300;
  // The linear part still inverts to 1e200, but the inverse translation would be 1e200 * 1e200,
  // beyond the range of a double.
  AffineFrame overflow_move = scaled(1e-200);
  overflow_move[12] = 1e200;
  const struct {
    AffineFrame frame;
    std::string message;
  } cases[] = {
      {projective, "placement frame must be a finite affine matrix"},
      {not_one, "placement frame must be a finite affine matrix"},
      {infinite_move, "placement frame must be a finite affine matrix"},
      {flat, "placement frame must be a finite affine matrix"},
      {zero_linear, "placement frame is singular"},
      {equal_rows, "placement frame is singular or ill-conditioned"},
      {lopsided, "placement frame is singular or ill-conditioned"},
      {scaled(1e-310), "inverse placement frame is not finite"},
      {overflow_move, "inverse placement frame is not finite"},
  };
  for (const auto& c : cases) {
    const auto result = affine_frame::checked_inverse(c.frame);
    ASSERT_FALSE(result.has_value()) << c.message;
    EXPECT_EQ(result.error().message, c.message);
  }
}

}  // namespace
}  // namespace ov::geometry
