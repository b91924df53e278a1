// Single-precision points widened to double precision, one for one.
#pragma once

#include <span>
#include <vector>

#include "ov-geometry/point.hpp"

namespace ov::geometry {

inline std::vector<Point3d> points_to_f64(std::span<const Point3f> points) {
  std::vector<Point3d> out;
  out.reserve(points.size());
  for (const auto& p : points)
    out.push_back({static_cast<double>(p.x), static_cast<double>(p.y), static_cast<double>(p.z)});
  return out;
}

}  // namespace ov::geometry
