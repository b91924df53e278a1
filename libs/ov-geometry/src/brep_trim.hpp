// Exact planar helpers on trim loops shared by B-rep validation and the shell builder.
#pragma once

#include <span>

#include "ov-geometry/point.hpp"

namespace ov::geometry::brep_trim {

// Orientation of (a, b, c) exactly in this form; positive for a left turn.
inline double orientation(const Point2d& a, const Point2d& b, const Point2d& c) {
  return (c.v - a.v) * (b.u - a.u) - (c.u - a.u) * (b.v - a.v);
}

// The sum from -0.0 of (p(k) - p0) x (p(k+1) - p0) over k = 0..n-1, the closing point p0:
// twice the signed area of the loop.
inline double cross_sum(std::span<const Point2d> loop) {
  double sum = -0.0;
  const std::size_t n = loop.size();
  if (n == 0) return sum;
  const Point2d p0 = loop[0];
  for (std::size_t k = 0; k < n; ++k) {
    const Point2d& a = loop[k];
    const Point2d& b = loop[k + 1 == n ? 0 : k + 1];
    sum += (a.u - p0.u) * (b.v - p0.v) - (b.u - p0.u) * (a.v - p0.v);
  }
  return sum;
}

}  // namespace ov::geometry::brep_trim
