/*
 * Inverts an affine placement frame of sixteen doubles, or reports why it cannot. The input is
 * screened for finite values and an exact affine column, the 3x3 linear part is scaled by its
 * largest entry and inverted through cofactors, and the translation is derived from that inverse.
 */
#include "ov-geometry/affine_frame.hpp"

#include <cmath>

namespace ov::geometry::affine_frame {
namespace {}  // namespace

std::expected<AffineFrame, GeometryError> checked_inverse(const AffineFrame& frame) {
  const auto& m = frame.m;
  for (double value : m) {
    if (!std::isfinite(value)) return fail("placement frame must be a finite affine matrix");
  }
  if (m[3] != 0.0 || m[7] != 0.0 || m[11] != 0.0 || m[15] != 1.0) {
    return fail("placement frame must be a finite affine matrix");
  }
  double e = 0.0;
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) e = std::fmax(e, std::fabs(m[4 * r + c]));
  }
  // Only nine zero entries give e = 0; the return must precede the division by e.
  if (e == 0.0) return fail("placement frame is singular");

  // S is the transpose of the linear part scaled by 1/e, so the conditioning test below
  // does not depend on the frame's overall scale.
  double S[3][3];
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) S[i][j] = m[4 * j + i] / e;
  }
  double C[3][3];
  C[0][0] = S[1][1] * S[2][2] - S[1][2] * S[2][1];
  C[0][1] = S[1][2] * S[2][0] - S[1][0] * S[2][2];
  C[0][2] = S[1][0] * S[2][1] - S[1][1] * S[2][0];
  C[1][0] = S[0][2] * S[2][1] - S[0][1] * S[2][2];
  C[1][1] = S[0][0] * S[2][2] - S[0][2] * S[2][0];
  C[1][2] = S[0][1] * S[2][0] - S[0][0] * S[2][1];
  C[2][0] = S[0][1] * S[1][2] - S[0][2] * S[1][1];
  C[2][1] = S[0][2] * S[1][0] - S[0][0] * S[1][2];
  C[2][2] = S[0][0] * S[1][1] - S[0][1] * S[1][0];
  const double l = (S[0][0] * C[0][0] + S[0][1] * C[0][1]) + S[0][2] * C[0][2];
  // l is the determinant of S: diag(1000, 1000, 1e-10) scales to diag(1, 1, 1e-13), so l = 1e-13
  // and the frame is refused.
  if (!std::isfinite(l) || std::fabs(l) < 1e-12)
    return fail("placement frame is singular or ill-conditioned");

  double N[3][3];
  for (int i = 0; i < 3; ++i) {
    // S is already transposed, so its cofactors need no further transpose to give the inverse. For
    // a uniform scale of 2, S and C are the identity, l = 1, e = 2 and the diagonal becomes 0.5.
    for (int j = 0; j < 3; ++j) N[i][j] = (C[i][j] / l) / e;
  }
  const double t0 = m[12];
  const double t1 = m[13];
  const double t2 = m[14];
  AffineFrame inverse{};
  for (int j = 0; j < 3; ++j) {
    // Row vectors make the inverse translation -t·N: a scale of 2 with t0 = 4 gives -2.
    inverse[12 + j] = -((t0 * N[0][j] + t1 * N[1][j]) + t2 * N[2][j]);
    if (!std::isfinite(inverse[12 + j])) return fail("inverse placement frame is not finite");
  }
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      if (!std::isfinite(N[i][j])) return fail("inverse placement frame is not finite");
      inverse[4 * i + j] = N[i][j];
    }
  }
  inverse[15] = 1.0;
  return inverse;
}

}  // namespace ov::geometry::affine_frame
