/*
 * Computes a triangle's Morton code from its box centre, placed relative to the given bounds.
 */
#include "mesh-kernel/robust/graph_geom_triangle.hpp"

#include <cmath>

#include "mesh-kernel/collider.hpp"
#include "mesh-kernel/internal_error.hpp"
#include "mesh-kernel/robust/internal_error.hpp"

namespace ov::kernel::robust::graph_geom {

std::uint32_t morton_key(std::span<const TriangleBox> boxes, const TriangleBox& bounds,
                         std::size_t index) {
  if (index >= boxes.size()) internal_error(message::k_index_out_of_range);
  const TriangleBox& b = boxes[index];
  const Vec3 centre{(b.min[0] + b.max[0]) * 0.5, (b.min[1] + b.max[1]) * 0.5,
                    (b.min[2] + b.max[2]) * 0.5};
  // An x range from -infinity to infinity has a NaN centre too, and so gets NO_CODE instead of a
  // code computed from NaN.
  if (std::isnan(centre.x)) return NO_CODE;
  Box reference;
  reference.min = {bounds.min[0], bounds.min[1], bounds.min[2]};
  reference.max = {bounds.max[0], bounds.max[1], bounds.max[2]};
  return collider::morton_code(centre, reference);
}

}  // namespace ov::kernel::robust::graph_geom
