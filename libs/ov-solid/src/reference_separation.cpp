#include "ov-solid/reference_separation.hpp"

#include <cmath>
#include <limits>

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

SeparationBounds SeparationBounds::from_points(std::span<const ov::kernel::Vec3> points) {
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
    for (std::size_t d = 3; d < kDirections; ++d) {
      double lower = 0.0;
      double upper = 0.0;
      for (int axis = 0; axis < 3; ++axis) {
        const int c = kDirs[d][static_cast<std::size_t>(axis)];
        if (c == 0) continue;
        const double term = c > 0 ? p[axis] : -p[axis];
        lower = std::nextafter(lower + term, -kInf);
        upper = std::nextafter(upper + term, kInf);
      }
      b.ranges[d].min = std::min(b.ranges[d].min, lower);
      b.ranges[d].max = std::max(b.ranges[d].max, upper);
    }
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
