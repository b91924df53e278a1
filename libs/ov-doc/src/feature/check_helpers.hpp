// Small range tests shared by the feature checks. Each is written as lo <= x && x <= hi so that
// NaN compares as outside and fails.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

#include "ov-doc/feature/check_result.hpp"
#include "ov-doc/feature/operation_enums.hpp"

namespace ov::doc::feature::checks {

inline bool finite_in(double x, double lo, double hi) {
  return std::isfinite(x) && lo <= x && x <= hi;
}

// |x| in lo..hi with x finite.
inline bool finite_abs_in(double x, double lo, double hi) {
  return std::isfinite(x) && lo <= std::fabs(x) && std::fabs(x) <= hi;
}

inline bool finite_abs_le(double x, double hi) { return std::isfinite(x) && std::fabs(x) <= hi; }

inline bool each_finite_abs_le(const Vec3& v, double hi) {
  return finite_abs_le(v[0], hi) && finite_abs_le(v[1], hi) && finite_abs_le(v[2], hi);
}

inline bool is_axis(std::uint8_t axis) { return axis <= 2; }

inline double squared_length(const Vec3& v) { return v[0] * v[0] + v[1] * v[1] + v[2] * v[2]; }

// A finite squared length within `tolerance` of 1.
inline bool is_unit(const Vec3& v, double tolerance) {
  const double s = squared_length(v);
  return std::isfinite(s) && std::fabs(s - 1.0) <= tolerance;
}

inline CheckResult fail(std::string_view message) {
  return std::unexpected(FeatureCheckError{std::string(message)});
}

}  // namespace ov::doc::feature::checks
