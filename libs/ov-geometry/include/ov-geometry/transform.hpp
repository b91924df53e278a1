// 4x4 single-precision matrices and the matrix operations every geometry caller shares
// (product, determinant, inverse, point transform).
//
// Matrix layout: element (row r, column c) sits at index 4r + c. Points are row vectors:
//   x' = x m0 + y m4 + z m8 + m12,  y' = x m1 + y m5 + z m9 + m13,  z' = x m2 + y m6 + z m10 + m14.
// The translation is m12..m14; an affine placement holds (0, 0, 0, 1) in m3, m7, m11, m15.
// The product a·b applies a first and b second. The same sixteen values read as column-major
// storage with column vectors describe the same transform.
//
// Every function here is pure, allocates nothing and may run on any thread. The roundings
// stated per function are part of the contract: results are compared bit for bit.
#pragma once

#include <array>
#include <cstddef>

// Geometry callers include this header for the shared point and error types as well.
#include "ov-geometry/geometry_error.hpp"
#include "ov-geometry/point.hpp"

namespace ov::geometry {

// 4x4 single-precision matrix, 16 elements in the layout described above.
struct Mat4 {
  std::array<float, 16> m{};
  constexpr float& operator[](std::size_t i) { return m[i]; }
  constexpr float operator[](std::size_t i) const { return m[i]; }
  static constexpr Mat4 identity() {
    return Mat4{{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};
  }
  bool operator==(const Mat4&) const = default;
};

namespace transform {

// The product a·b (a applied first). Each element is the sum over k of a(i,k)·b(k,j), every
// operand widened to f64, products and sums in f64 left to right, rounded once to f32.
// Identity on either side returns the other operand exactly. Cannot fail; non-finite inputs
// give non-finite results.
Mat4 mat4_mul(const Mat4& a, const Mat4& b);

// Determinant of the leading n x n block of m (n = 0..4, stride 4 kept), as f64.
// n = 0 gives 0; n = 1 gives m0; n = 2 gives m0·m5 - m1·m4 exactly in f64. For n = 3 and 4
// the expansion runs down column 0 with an f32 running sum rounded at every step, so the
// result is that single-precision running sum, not the exact value. n outside 0..4 is a
// broken precondition that stops the program.
double determinant(const Mat4& m, int n);

// Writes the inverse of the leading n x n block of m into out and returns true; returns false
// and leaves out untouched when n = 0 or |det| <= 1e-10 taken as the f32 constant
// (1.000000013351432e-10). The result is the adjugate times f32(1/f32(det)), each element
// rounded once to f32. Elements of out outside the n x n block are left as they were.
// n outside 0..4 is a broken precondition that stops the program.
bool invert(const Mat4& m, int n, Mat4& out);

// The point p mapped by m (row-vector convention), each coordinate accumulated in f64 and
// rounded once to f32. When m11 is non-zero (NaN included), the coordinates are then scaled by
// f = 1 / ((m11 - z')·m11 + 1) in f64, with z' the rounded transformed z, and rounded again.
// m3, m7 and m15 are ignored. Cannot fail; the result may be non-finite.
Point3f transform_point_with_perspective(const Mat4& m, Point3f p);

}  // namespace transform
}  // namespace ov::geometry
