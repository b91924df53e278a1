#include "ov-solid/reference_separation.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include <tbb/parallel_for.h>

namespace ov::solid {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
using Direction = std::array<int, 3>;
constexpr std::array<Direction, SeparationBounds::kDirections> kDirs = {{{1, 0, 0},
                                                                         {0, 1, 0},
                                                                         {0, 0, 1},
                                                                         {1, 1, 0},
                                                                         {1, -1, 0},
                                                                         {1, 0, 1},
                                                                         {1, 0, -1},
                                                                         {0, 1, 1},
                                                                         {0, 1, -1},
                                                                         {1, 1, 1},
                                                                         {1, -1, 1},
                                                                         {-1, 1, 1},
                                                                         {-1, -1, 1}}};

SeparationBounds filled(double lo, double hi) {
  SeparationBounds b;
  b.ranges.fill({lo, hi});
  return b;
}

}  // namespace

namespace {

// Points per block of the parallel bounds; fewer points are bounded on the calling thread.
constexpr std::size_t kBoundsBlock = std::size_t{1} << 14;

// std::nextafter(x, -inf) and std::nextafter(x, +inf), one step of the bit pattern for a
// finite non-zero x (the library call is most of the bounds' cost); zero, infinities and NaN
// take the library's answer.
double step_down(double x) {
  if (!std::isfinite(x) || x == 0.0) return std::nextafter(x, -kInf);
  const auto bits = std::bit_cast<std::uint64_t>(x);
  return std::bit_cast<double>(x > 0.0 ? bits - 1 : bits + 1);
}

double step_up(double x) {
  if (!std::isfinite(x) || x == 0.0) return std::nextafter(x, kInf);
  const auto bits = std::bit_cast<std::uint64_t>(x);
  return std::bit_cast<double>(x > 0.0 ? bits + 1 : bits - 1);
}

SeparationBounds bounds_of(std::span<const ov::kernel::Vec3> points) {
  SeparationBounds b = filled(kInf, -kInf);
  for (const ov::kernel::Vec3& p : points) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) {
      return filled(-kInf, kInf);
    }
    for (std::size_t axis = 0; axis < 3; ++axis) {
      const double v = p[static_cast<int>(axis)];
      b.ranges[axis].min = std::min(b.ranges[axis].min, v);
      b.ranges[axis].max = std::max(b.ranges[axis].max, v);
    }
    for (std::size_t d = 3; d < SeparationBounds::kDirections; ++d) {
      double lower = 0.0;
      double upper = 0.0;
      for (int axis = 0; axis < 3; ++axis) {
        const int c = kDirs[d][static_cast<std::size_t>(axis)];
        if (c == 0) continue;
        const double term = c > 0 ? p[axis] : -p[axis];
        lower = step_down(lower + term);
        upper = step_up(upper + term);
      }
      b.ranges[d].min = std::min(b.ranges[d].min, lower);
      b.ranges[d].max = std::max(b.ranges[d].max, upper);
    }
  }
  return b;
}

}  // namespace

// Each point widens the ranges on its own (minima and maxima), and a non-finite point makes
// every range everything: the bounds of blocks joined are the bounds of all points, whatever
// thread bounds a block.
SeparationBounds SeparationBounds::from_points(std::span<const ov::kernel::Vec3> points) {
  if (points.size() < 2 * kBoundsBlock) return bounds_of(points);
  const std::size_t blocks = (points.size() + kBoundsBlock - 1) / kBoundsBlock;
  std::vector<SeparationBounds> parts(blocks);
  tbb::parallel_for(std::size_t{0}, blocks, [&](std::size_t k) {
    const std::size_t first = k * kBoundsBlock;
    parts[k] = bounds_of(points.subspan(first, std::min(kBoundsBlock, points.size() - first)));
  });
  SeparationBounds b = filled(kInf, -kInf);
  for (const SeparationBounds& part : parts)
    for (std::size_t d = 0; d < kDirections; ++d) {
      b.ranges[d].min = std::min(b.ranges[d].min, part.ranges[d].min);
      b.ranges[d].max = std::max(b.ranges[d].max, part.ranges[d].max);
    }
  return b;
}

bool SeparationBounds::separated(const SeparationBounds& a, const SeparationBounds& b) {
  for (std::size_t d = 0; d < kDirections; ++d) {
    if (b.ranges[d].min > a.ranges[d].max || a.ranges[d].min > b.ranges[d].max) return true;
  }
  return false;
}

}  // namespace ov::solid
