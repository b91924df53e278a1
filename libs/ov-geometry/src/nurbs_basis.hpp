// Shared internals of NURBS curves and surfaces: knot-vector validation, knot spans and the
// de Boor recurrence on homogeneous points.
#pragma once

#include <cmath>
#include <cstddef>
#include <span>

#include "ov-geometry/nurbs_surface.hpp"

namespace ov::geometry::nurbs_basis {

inline constexpr const char* kInvalidCurve =
    "NURBS requires degree 1..16, <=8192 finite controls, positive weights and a valid knot vector";
inline constexpr const char* kMultiplicity = "NURBS knot multiplicity exceeds degree+1";
inline constexpr std::size_t kMaxDegree = 16;
inline constexpr std::size_t kMaxCount = 8192;
inline constexpr double kMaxMagnitude = 1e12;

// Finite, strictly positive (subnormals included) and at most 1e12.
inline bool weight_ok(double w) { return w > 0.0 && w <= kMaxMagnitude; }
// Finite and at most 1e12 in magnitude (NaN fails every comparison).
inline bool coordinate_ok(double c) { return std::fabs(c) <= kMaxMagnitude; }
inline bool control_ok(const Point3d& p) {
  return coordinate_ok(p.x) && coordinate_ok(p.y) && coordinate_ok(p.z);
}

// The curve rules for n controls of degree p over these knots. values_ok carries the verdict
// on the weights and controls (their count and values), which share the general message.
// Returns nullptr when valid, else the message.
const char* check_direction(std::span<const double> knots, std::size_t n, std::size_t p,
                            bool values_ok);

// min(m - 1, c - 1) with c the number of knots <= t (0 when c is 0), by binary search.
inline std::size_t find_span(std::span<const double> knots, std::size_t m, double t) {
  std::size_t lo = 0;
  std::size_t len = knots.size();
  while (len > 0) {
    const std::size_t half = len / 2;
    if (knots[lo + half] <= t) {
      lo += half + 1;
      len -= half + 1;
    } else {
      len = half;
    }
  }
  if (lo == 0) return 0;
  return lo - 1 < m - 1 ? lo - 1 : m - 1;
}

// De Boor's recurrence on d[0..p] = P[span - p .. span]; returns the final point d[p].
inline nurbs_surface::HomogeneousPoint de_boor(nurbs_surface::HomogeneousPoint* d,
                                               std::span<const double> knots, std::size_t span,
                                               std::size_t p, double t) {
  for (std::size_t r = 1; r <= p; ++r) {
    for (std::size_t j = p; j >= r; --j) {
      const double a = knots[span - p + j];
      const double b = knots[span + 1 + j - r];
      const double alpha = b - a == 0.0 ? 0.0 : (t - a) / (b - a);
      const double beta = 1.0 - alpha;
      auto& cur = d[j];
      const auto& prev = d[j - 1];
      cur.x = alpha * cur.x + beta * prev.x;
      cur.y = alpha * cur.y + beta * prev.y;
      cur.z = alpha * cur.z + beta * prev.z;
      cur.w = alpha * cur.w + beta * prev.w;
    }
  }
  return d[p];
}

inline nurbs_surface::HomogeneousPoint homogeneous(const Point3d& c, double w) {
  return {w * c.x, w * c.y, w * c.z, w};
}

inline Point3d project(const nurbs_surface::HomogeneousPoint& h) {
  return {h.x / h.w, h.y / h.w, h.z / h.w};
}

}  // namespace ov::geometry::nurbs_basis
