#pragma once
// Double-precision 3-D vectors with the 3DM library's fail rules: a point is valid when every
// coordinate lies strictly inside ±1.23432101234321e+308 (so NaN and infinities are not); a
// vector unitizes when its length can be formed and is not zero, tiny subnormal vectors being
// scaled up first rather than refused; a perpendicular exists when the vector is not zero.

#include <array>

namespace ov::meshwright {

using Vec3 = std::array<double, 3>;

inline constexpr double k_point_limit = 1.23432101234321e+308;

inline Vec3 sub(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
inline double dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline Vec3 cross(const Vec3& a, const Vec3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

bool point_is_valid(const Vec3& p);

// The length, formed without overflow or underflow of the squares: 0 for a zero vector, the
// largest magnitude for a vector whose largest coordinate is subnormal, infinite or NaN when a
// coordinate is.
double length(const Vec3& v);

// Scales `v` to unit length. Returns false, leaving `v` zero, when the length is zero, not
// finite, or still not a normal number after scaling a subnormal vector up by 2^1023.
bool unitize(Vec3& v);

// A vector perpendicular to `v` of the same length: the two largest-magnitude coordinates
// swapped with one sign changed, the third set to zero. False when that largest coordinate is
// zero (`out` is then the zero vector).
bool perpendicular_to(const Vec3& v, Vec3& out);

}  // namespace ov::meshwright
