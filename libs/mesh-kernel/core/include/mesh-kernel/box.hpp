#pragma once
// Axis-aligned box of f64, shared by the Collider, the geometry sort and the robust engine.

#include <limits>

#include "mesh-kernel/vec.hpp"

namespace ov::kernel {

namespace detail {
// Minimum / maximum that ignore one NaN operand (two NaNs give NaN); on a tie the first wins.
inline double min_ignore_nan(double a, double b) {
  if (a != a) return b;
  if (b != b) return a;
  return b < a ? b : a;
}
inline double max_ignore_nan(double a, double b) {
  if (a != a) return b;
  if (b != b) return a;
  return b > a ? b : a;
}
}  // namespace detail

// Six f64: min x, y, z then max x, y, z. The default is the empty box, min +inf and max -inf,
// from which unions start.
struct Box {
  Vec3 min{std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
           std::numeric_limits<double>::infinity()};
  Vec3 max{-std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
           -std::numeric_limits<double>::infinity()};

  friend bool operator==(const Box&, const Box&) = default;

  // The union with a point: per component the smaller min and the larger max, a NaN
  // component being ignored (only NaN on both sides stays NaN).
  void unite(Vec3 p) {
    min = {detail::min_ignore_nan(min.x, p.x), detail::min_ignore_nan(min.y, p.y),
           detail::min_ignore_nan(min.z, p.z)};
    max = {detail::max_ignore_nan(max.x, p.x), detail::max_ignore_nan(max.y, p.y),
           detail::max_ignore_nan(max.z, p.z)};
  }
  // The union with another box, with the same NaN rule.
  void unite(const Box& b) {
    min = {detail::min_ignore_nan(min.x, b.min.x), detail::min_ignore_nan(min.y, b.min.y),
           detail::min_ignore_nan(min.z, b.min.z)};
    max = {detail::max_ignore_nan(max.x, b.max.x), detail::max_ignore_nan(max.y, b.max.y),
           detail::max_ignore_nan(max.z, b.max.z)};
  }

  // Inclusive overlap on all three axes: boxes that only touch overlap; any comparison with
  // NaN fails, so a NaN coordinate never overlaps anything.
  bool overlaps(const Box& b) const {
    return min.x <= b.max.x && min.y <= b.max.y && min.z <= b.max.z && max.x >= b.min.x &&
           max.y >= b.min.y && max.z >= b.min.z;
  }

  // True when min > max on some axis (a strict test: NaN does not make a box inverted).
  bool inverted() const { return min.x > max.x || min.y > max.y || min.z > max.z; }
};

inline Box united(Box a, const Box& b) {
  a.unite(b);
  return a;
}

}  // namespace ov::kernel
