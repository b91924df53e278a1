#pragma once
// SeparationBounds: projections of a point set on 13 fixed directions, rounded outward, so
// that two sets whose ranges do not overlap on some direction provably do not touch.

#include <array>
#include <span>

#include "mesh-kernel/vec.hpp"

namespace ov::solid {

struct SeparationBounds {
  struct Range {
    double min;
    double max;
    friend bool operator==(const Range&, const Range&) = default;
  };
  // Directions, unnormalised: (1,0,0), (0,1,0), (0,0,1), (1,1,0), (1,-1,0), (1,0,1), (1,0,-1),
  // (0,1,1), (0,1,-1), (1,1,1), (1,-1,1), (-1,1,1), (-1,-1,1).
  static constexpr std::size_t kDirections = 13;
  std::array<Range, kDirections> ranges;

  // Empty: every min +inf, every max -inf. A non-finite coordinate anywhere gives unbounded
  // bounds (every min -inf, every max +inf). Axis directions are exact; the diagonal ones sum
  // the terms in x, y, z order, stepping the lower sum down and the upper sum up by one ulp
  // after every addition, so they contain the exact projections.
  static SeparationBounds from_points(std::span<const ov::kernel::Vec3> points);

  // True when some direction (in index order) has b.min > a.max or a.min > b.max. Strict:
  // touching bounds are not separated; unbounded bounds are separated from nothing.
  static bool separated(const SeparationBounds& a, const SeparationBounds& b);

  friend bool operator==(const SeparationBounds&, const SeparationBounds&) = default;
};

}  // namespace ov::solid
