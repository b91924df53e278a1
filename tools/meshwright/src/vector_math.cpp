#include "meshwright/vector_math.hpp"

#include <cfloat>
#include <cmath>

namespace ov::meshwright {

bool point_is_valid(const Vec3& p) {
  for (const double c : p)
    if (!(c > -k_point_limit && c < k_point_limit)) return false;
  return true;
}

double length(const Vec3& v) {
  double a = std::fabs(v[0]);
  double b = std::fabs(v[1]);
  double c = std::fabs(v[2]);
  if (std::isnan(a) || std::isnan(b) || std::isnan(c)) return std::nan("");
  // a becomes the largest magnitude
  if (b > a) std::swap(a, b);
  if (c > a) std::swap(a, c);
  if (a > DBL_MIN) {
    if (std::isinf(a)) return a;
    const double r = 1.0 / a;
    b *= r;
    c *= r;
    return a * std::sqrt(1.0 + b * b + c * c);
  }
  return a;  // zero, or subnormal: the largest magnitude stands for the length
}

bool unitize(Vec3& v) {
  double d = length(v);
  if (d > DBL_MIN && std::isfinite(d)) {
    d = 1.0 / d;
    for (double& c : v) c *= d;
    return true;
  }
  if (d > 0.0 && std::isfinite(d)) {
    // A subnormal vector: scale it into the normal range and try once more.
    Vec3 t{v[0] * 0x1p1023, v[1] * 0x1p1023, v[2] * 0x1p1023};
    d = length(t);
    if (d > DBL_MIN && std::isfinite(d)) {
      d = 1.0 / d;
      for (int k = 0; k < 3; ++k) v[k] = t[k] * d;
      return true;
    }
  }
  v = {0.0, 0.0, 0.0};
  return false;
}

bool perpendicular_to(const Vec3& v, Vec3& out) {
  int i = 0;  // largest magnitude
  for (int k = 1; k < 3; ++k)
    if (std::fabs(v[k]) > std::fabs(v[i])) i = k;
  int j = i == 0 ? 1 : 0;  // second largest
  for (int k = 0; k < 3; ++k)
    if (k != i && std::fabs(v[k]) > std::fabs(v[j])) j = k;
  out = {0.0, 0.0, 0.0};
  if (!(v[i] != 0.0)) return false;
  out[static_cast<std::size_t>(i)] = -v[j];
  out[static_cast<std::size_t>(j)] = v[i];
  return true;
}

}  // namespace ov::meshwright
