#include "mesh-kernel/same_solid.hpp"

#include <cstring>

namespace ov::kernel {

bool same_solid(const Solid& a, const Solid& b) {
  if (&a == &b) return true;
  if (a.vert_pos.size() != b.vert_pos.size() || a.num_prop != b.num_prop ||
      a.properties.size() != b.properties.size() || a.halfedge != b.halfedge)
    return false;
  // Bitwise, so that the NaN marks of removed vertices compare equal (empty arrays have no data
  // pointer to hand to memcmp).
  return (a.vert_pos.empty() || std::memcmp(a.vert_pos.data(), b.vert_pos.data(),
                                            a.vert_pos.size() * sizeof(Vec3)) == 0) &&
         (a.properties.empty() || std::memcmp(a.properties.data(), b.properties.data(),
                                              a.properties.size() * sizeof(double)) == 0);
}

}  // namespace ov::kernel
