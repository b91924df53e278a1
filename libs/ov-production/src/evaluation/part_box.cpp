/*
 * Computes axis-aligned bounds of meshes as six doubles, minima in slots 0 to 2 and maxima in 3 to
 * 5, and tests whether two such boxes meet, shared faces included.
 */
#include "ov-production/evaluation/part_box.hpp"

#include <limits>

namespace ov::production {

PartBox part_box(std::span<const solid::Point3> positions) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  // Without points the box stays inverted, and boxes_touch then reports no contact with any finite
  // box.
  PartBox box{inf, inf, inf, -inf, -inf, -inf};
  for (const solid::Point3& p : positions) {
    const double c[3] = {p.x, p.y, p.z};
    for (std::size_t k = 0; k < 3; ++k) {
      if (c[k] < box[k]) box[k] = c[k];
      if (c[k] > box[k + 3]) box[k + 3] = c[k];
    }
  }
  return box;
}

std::vector<PartBox> item_bounds(std::span<const ExchangePart> parts) {
  std::vector<PartBox> out;
  out.reserve(parts.size());
  for (const ExchangePart& part : parts) out.push_back(part_box(part.mesh.positions));
  return out;
}

bool boxes_touch(const PartBox& a, const PartBox& b) {
  for (std::size_t k = 0; k < 3; ++k)
    if (!(a[k] <= b[k + 3] && b[k] <= a[k + 3])) return false;
  return true;
}

}  // namespace ov::production
