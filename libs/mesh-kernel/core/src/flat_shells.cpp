#include "mesh-kernel/flat_shells.hpp"

#include <cmath>
#include <vector>

#include "mesh-kernel/disjoint_sets.hpp"
#include "mesh-kernel/internal_error.hpp"

namespace ov::kernel::flat_shells {

std::size_t remove(Solid& solid) {
  const std::size_t faces = solid.num_faces();
  if (faces == 0) return 0;
  if (faces > UINT32_MAX) internal_error("too many faces for 32-bit indices");
  auto live = [&](std::size_t f) { return solid.halfedge[3 * f].start_vert >= 0; };
  DisjointSets sets(static_cast<std::uint32_t>(faces));
  for (std::size_t h = 0; h < solid.halfedge.size(); ++h) {
    const Halfedge& e = solid.halfedge[h];
    if (e.start_vert < 0 || e.paired_halfedge < 0) continue;
    sets.unite(
        static_cast<std::uint32_t>(h / 3),
        static_cast<std::uint32_t>(checked_index(e.paired_halfedge, solid.halfedge.size()) / 3));
  }
  std::vector<std::int32_t> labels;
  const std::int32_t count = sets.connected_components(labels);
  std::vector<double> volume(static_cast<std::size_t>(count), 0.0);
  std::vector<double> area(static_cast<std::size_t>(count), 0.0);
  for (std::size_t f = 0; f < faces; ++f) {
    if (!live(f)) continue;
    const Vec3 p0 = at(solid.vert_pos, solid.halfedge[3 * f].start_vert);
    const Vec3 p1 = at(solid.vert_pos, solid.halfedge[3 * f + 1].start_vert);
    const Vec3 p2 = at(solid.vert_pos, solid.halfedge[3 * f + 2].start_vert);
    const Vec3 c = cross(p1 - p0, p2 - p0);
    const auto k = static_cast<std::size_t>(labels[f]);
    volume[k] += dot(p0, c) / 6.0;
    area[k] += std::sqrt(length2(c)) * 0.5;
  }
  const double thickness = std::max(solid.epsilon, 0.0);
  std::vector<char> flat(static_cast<std::size_t>(count), 0);
  std::size_t removed = 0;
  for (std::size_t k = 0; k < flat.size(); ++k) {
    if (area[k] > 0.0 && std::fabs(volume[k]) <= area[k] * thickness) {
      flat[k] = 1;
      ++removed;
    }
  }
  if (removed == 0) return 0;
  for (std::size_t f = 0; f < faces; ++f) {
    if (!live(f) || !flat[static_cast<std::size_t>(labels[f])]) continue;
    for (std::size_t k = 0; k < 3; ++k) solid.halfedge[3 * f + k] = {-1, -1, -1, -1};
  }
  return removed;
}

}  // namespace ov::kernel::flat_shells
