// The double-precision placement frame of a B-rep and its checked inverse.
#pragma once

#include <array>
#include <expected>

#include "ov-geometry/transform.hpp"

namespace ov::geometry {

// 16 f64 elements in the Mat4 layout (index 4r + c, row-vector points, translation m12..m14).
// A valid frame is finite, has m3 = m7 = m11 = 0 and m15 = 1, and a well-conditioned
// linear part (see affine_frame::checked_inverse).
struct AffineFrame {
  std::array<double, 16> m{};
  constexpr double& operator[](std::size_t i) { return m[i]; }
  constexpr double operator[](std::size_t i) const { return m[i]; }
  static constexpr AffineFrame identity() {
    return AffineFrame{{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};
  }
  bool operator==(const AffineFrame&) const = default;
};

namespace affine_frame {

// Checks the frame and returns its inverse, all in f64. Errors, tested in this order:
//  "placement frame must be a finite affine matrix"   a non-finite element, or m3, m7, m11 not 0
//                                                      or m15 not 1;
//  "placement frame is singular"                       the linear part is all zeros;
//  "placement frame is singular or ill-conditioned"    det(linear) / e^3 is not finite or below
//                                                      1e-12 in magnitude, e being the largest
//                                                      |linear element| (scale-free test);
//  "inverse placement frame is not finite"             an element of the inverse overflowed.
// The inverse linear part is (cofactor / det) / e of the scaled matrix, the inverse
// translation -((t0 N(0,j) + t1 N(1,j)) + t2 N(2,j)), and the last column (0, 0, 0, 1).
std::expected<AffineFrame, GeometryError> checked_inverse(const AffineFrame& frame);

}  // namespace affine_frame
}  // namespace ov::geometry
