#include "mesh-kernel/flat_shells.hpp"

#include <atomic>
#include <cmath>
#include <utility>
#include <vector>

#include "impl_mesh_parallel.hpp"
#include "mesh-kernel/internal_error.hpp"

namespace ov::kernel::flat_shells {

namespace {

// The face components (faces joined by paired halfedges), labelled 0, 1, 2, ... in order of
// each component's first face, as a serial union-find labels them. The joins run on the pool:
// a root is only ever linked under a smaller root, so every set's root is its first element
// whatever order the joins take.
std::int32_t face_components(const Solid& solid, std::vector<std::int32_t>& labels) {
  const std::size_t faces = solid.num_faces();
  std::vector<std::uint32_t> parent;
  impl_mesh::sized_for_overwrite(parent, faces, std::uint32_t{0});
  impl_mesh::for_each_index(faces,
                            [&](std::size_t f) { parent[f] = static_cast<std::uint32_t>(f); });
  auto find = [&](std::uint32_t x) {
    for (;;) {
      std::uint32_t p = std::atomic_ref(parent[x]).load(std::memory_order_acquire);
      if (p == x) return x;
      const std::uint32_t g = std::atomic_ref(parent[p]).load(std::memory_order_acquire);
      // Skipping to the grandparent keeps paths short; a lost race leaves a valid ancestor.
      if (g != p)
        std::atomic_ref(parent[x]).compare_exchange_weak(p, g, std::memory_order_acq_rel,
                                                         std::memory_order_relaxed);
      x = g;
    }
  };
  impl_mesh::for_each_index(solid.halfedge.size(), [&](std::size_t h) {
    const Halfedge& e = solid.halfedge[h];
    if (e.start_vert < 0 || e.paired_halfedge < 0) return;
    std::uint32_t a = static_cast<std::uint32_t>(h / 3);
    std::uint32_t b =
        static_cast<std::uint32_t>(checked_index(e.paired_halfedge, solid.halfedge.size()) / 3);
    for (;;) {
      a = find(a);
      b = find(b);
      if (a == b) return;
      if (a < b) std::swap(a, b);
      std::uint32_t expected = a;
      if (std::atomic_ref(parent[a]).compare_exchange_strong(expected, b, std::memory_order_acq_rel,
                                                             std::memory_order_relaxed))
        return;
    }
  });
  std::vector<std::uint32_t> root;
  impl_mesh::sized_for_overwrite(root, faces, std::uint32_t{0});
  impl_mesh::for_each_index(faces,
                            [&](std::size_t f) { root[f] = find(static_cast<std::uint32_t>(f)); });
  impl_mesh::sized_for_overwrite(labels, faces, std::int32_t{0});
  std::int32_t next = 0;
  for (std::size_t f = 0; f < faces; ++f) labels[f] = root[f] == f ? next++ : labels[root[f]];
  return next;
}

}  // namespace

std::size_t remove(Solid& solid) {
  const std::size_t faces = solid.num_faces();
  if (faces == 0) return 0;
  if (faces > UINT32_MAX) internal_error("too many faces for 32-bit indices");
  auto live = [&](std::size_t f) { return solid.halfedge[3 * f].start_vert >= 0; };
  std::vector<std::int32_t> labels;
  const std::int32_t count = face_components(solid, labels);
  // Each face's share is computed on the pool and summed per component in face order, the
  // order of the serial sum.
  std::vector<double> face_volume, face_area;
  impl_mesh::sized_for_overwrite(face_volume, faces, 0.0);
  impl_mesh::sized_for_overwrite(face_area, faces, 0.0);
  impl_mesh::for_each_index(faces, [&](std::size_t f) {
    if (!live(f)) return;
    const Vec3 p0 = at(solid.vert_pos, solid.halfedge[3 * f].start_vert);
    const Vec3 p1 = at(solid.vert_pos, solid.halfedge[3 * f + 1].start_vert);
    const Vec3 p2 = at(solid.vert_pos, solid.halfedge[3 * f + 2].start_vert);
    const Vec3 c = cross(p1 - p0, p2 - p0);
    face_volume[f] = dot(p0, c) / 6.0;
    face_area[f] = std::sqrt(length2(c)) * 0.5;
  });
  std::vector<double> volume(static_cast<std::size_t>(count), 0.0);
  std::vector<double> area(static_cast<std::size_t>(count), 0.0);
  for (std::size_t f = 0; f < faces; ++f) {
    if (!live(f)) continue;
    const auto k = static_cast<std::size_t>(labels[f]);
    volume[k] += face_volume[f];
    area[k] += face_area[f];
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
  impl_mesh::for_each_index(faces, [&](std::size_t f) {
    if (!live(f) || !flat[static_cast<std::size_t>(labels[f])]) return;
    for (std::size_t k = 0; k < 3; ++k) solid.halfedge[3 * f + k] = {-1, -1, -1, -1};
  });
  return removed;
}

}  // namespace ov::kernel::flat_shells
