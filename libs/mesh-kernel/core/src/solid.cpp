#include "mesh-kernel/solid.hpp"

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "impl_mesh_parallel.hpp"
#include "mesh-kernel/mesh_id.hpp"

namespace ov::kernel {

Solid Solid::invalid(SolidStatus status) {
  Solid s;
  s.status = status;
  return s;
}

void Solid::reset_with_status(SolidStatus s) {
  bbox = Box{};
  vert_pos.clear();
  halfedge.clear();
  vert_normal.clear();
  face_normal.clear();
  halfedge_tangent.clear();
  tri_ref = {};
  relations = {};
  original_id = -1;
  collider = Collider{};
  status = s;
  soup = false;
  self_intersection.reset();
}

namespace {

// Makes `to` an equal copy of `from`. Large storage is reserved and its pages first written on
// the pool (a plain copy would fault every new page in on this thread), then copied into.
template <class T>
void copy_on_pool(std::vector<T>& to, const std::vector<T>& from) {
  static_assert(std::is_trivially_copyable_v<T>);
  const std::size_t bytes = from.size() * sizeof(T);
  if (bytes < impl_mesh::kParallelItems * 64 || impl_mesh::pool_threads() < 2) {
    to = from;
    return;
  }
  std::vector<T> fresh;
  fresh.reserve(from.size());
  constexpr std::size_t kPage = 4096;
  auto* raw = reinterpret_cast<unsigned char*>(fresh.data());
  impl_mesh::for_each_block((bytes + kPage - 1) / kPage, 16,
                            [&](std::size_t, std::size_t lo, std::size_t hi) {
                              std::memset(raw + lo * kPage, 0,
                                          std::min(bytes, hi * kPage) - lo * kPage);
                            });
  fresh.assign(from.begin(), from.end());
  to.swap(fresh);
}

}  // namespace

Solid Solid::clone() const {
  Solid c;
  // The large arrays side by side, each on fresh pages first written on the pool.
  tbb::parallel_invoke([&] { copy_on_pool(c.vert_pos, vert_pos); },
                       [&] { copy_on_pool(c.halfedge, halfedge); },
                       [&] { copy_on_pool(c.properties, properties); },
                       [&] { copy_on_pool(c.vert_normal, vert_normal); },
                       [&] { copy_on_pool(c.face_normal, face_normal); },
                       [&] { copy_on_pool(c.tri_ref, tri_ref); });
  c.halfedge_tangent = halfedge_tangent;
  c.relations = relations;
  c.original_id = original_id;
  c.collider = collider;
  c.bbox = bbox;
  c.epsilon = epsilon;
  c.tolerance = tolerance;
  c.num_prop = num_prop;
  if (const auto cached = self_intersection.get()) c.self_intersection.set(*cached);
  c.face_source = face_source;
  c.soup = soup;
  c.status = status;
  return c;
}

std::expected<void, Solid> Solid::require_manifold() const {
  if (soup) return std::unexpected(Solid::invalid(SolidStatus::NotManifold));
  return {};
}

void Solid::reassign_mesh_ids() {
  std::map<std::int32_t, Relation> old = std::move(relations);
  relations = {};
  const auto n = static_cast<std::uint32_t>(old.size());
  if (n == 0) return;
  const std::uint32_t first = next_mesh_id(n);
  std::map<std::int32_t, std::int32_t> renamed;
  std::uint32_t k = 0;
  for (auto& [key, relation] : old) {
    const auto fresh = static_cast<std::int32_t>(first + k++);
    relations.emplace(fresh, std::move(relation));
    renamed.emplace(key, fresh);
  }
  // Each reference is renamed on its own against the finished, read-only table.
  impl_mesh::for_each_index(tri_ref.size(), [&](std::size_t f) {
    TriRef& ref = tri_ref[f];
    const auto it = renamed.find(ref.mesh_id);
    if (it != renamed.end()) ref.mesh_id = it->second;
  });
}

}  // namespace ov::kernel
