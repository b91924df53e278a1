/*
 * Builds the mesh of one appearance group out of a precise source mesh that several manifest parts
 * share. The source is read once into a per-thread cache, where its faces are grouped by
 * appearance id; later parts naming the same source only pick their group. A partition walks the
 * group's faces, copies the vertices they use under new indices, and passes the result to the
 * library for a validity check. The cached remap table is shared between calls, so a partition has
 * to start with every entry at -1.
 */
#include "meshwright/appearance_partition.hpp"

#include <cstring>
#include <stdexcept>

namespace ov::meshwright {

namespace {

[[noreturn]] void fail(const char* message) { throw std::runtime_error(message); }

// The appearance id and the normal policy are not compared, so parts that differ only in those
// share one load.
bool holds(const PreciseSourceCache& cache, const MeshManifestPart& part) {
  return cache.source_mesh.has_value() && same_path(cache.mesh_path, part.path) &&
         same_path(cache.sidecar_path, part.sidecar_path) &&
         cache.triangle_count == part.triangle_count;
}

void load(PreciseSourceCache& cache, const MeshManifestPart& part, threedm::MeshCalls& calls,
          double& normal_seconds) {
  // The load count is carried across the reset below; everything else from the previous source is
  // dropped.
  const auto loads = cache.loads;
  cache = PreciseSourceCache{};
  cache.loads = loads + 1;
  cache.mesh_path = part.path;
  cache.sidecar_path = part.sidecar_path;
  cache.triangle_count = part.triangle_count;
  // The source is read with the flat policy cleared, so the cached arrays do not depend on which
  // part happened to trigger the load.
  MeshManifestPart smooth = part;
  smooth.flat = false;
  PreciseFaceCounts discarded;
  BuiltMesh source =
      read_precise_mesh(smooth, calls, normal_seconds, discarded, &cache.source_info);
  // Only our arrays are needed from here on.
  bridge_value(calls.release(source.handle), "Official mesh creation failed");
  cache.source_mesh = std::move(source.arrays);
  const auto& words = cache.source_info.face_appearance_words;
  if (words.size() != cache.source_mesh->face_count())
    fail("Appearance/source triangle counts differ");
  // Faces are appended in ascending order, so a partition keeps the source's face order.
  for (std::size_t f = 0; f < words.size(); ++f)
    cache.faces_by_appearance[words[f] & k_appearance_id_mask].push_back(
        static_cast<std::int32_t>(f));
  // -1 marks a source vertex that the current partition has not copied yet.
  cache.vertex_remap.assign(cache.source_mesh->vertex_count(), -1);
}

}  // namespace

PreciseSourceCache& precise_source_cache() {
  thread_local PreciseSourceCache cache;
  return cache;
}

BuiltMesh partition_precise_mesh_by_appearance(const MeshManifestPart& part,
                                               threedm::MeshCalls& calls, double& normal_seconds,
                                               PreciseFaceCounts& counts) {
  auto& cache = precise_source_cache();
  if (!holds(cache, part)) load(cache, part, calls, normal_seconds);
  const auto group = cache.faces_by_appearance.find(part.face_appearance_id);
  if (group == cache.faces_by_appearance.end()) fail("Unknown source appearance group");

  const auto& src = *cache.source_mesh;
  threedm::MeshArrays mesh;
  for (const auto f : group->second) {
    std::array<std::int32_t, 3> c{};
    for (std::size_t j = 0; j < 3; ++j) {
      const auto s = static_cast<std::size_t>(src.f[4 * static_cast<std::size_t>(f) + j]);
      auto& remap = cache.vertex_remap[s];
      // The first use of a source vertex gives it the next free index: corners 7, 2, 7 become 0,
      // 1, 0.
      if (remap < 0) {
        remap = static_cast<std::int32_t>(mesh.vertex_count());
        mesh.v.insert(mesh.v.end(), &src.v[3 * s], &src.v[3 * s + 3]);
        mesh.dv.insert(mesh.dv.end(), &src.dv[3 * s], &src.dv[3 * s + 3]);
        mesh.n.insert(mesh.n.end(), &src.n[3 * s], &src.n[3 * s + 3]);
      }
      const auto p = static_cast<std::size_t>(remap);
      for (std::size_t k = 0; k < 3; ++k)
        if (mesh.dv[3 * p + k] != src.dv[3 * s + k] || mesh.n[3 * p + k] != src.n[3 * s + k])
          fail("Appearance partition changed a position or corner normal");
      c[j] = remap;
    }
    // A face takes four indices, and a triangle repeats its third corner in the fourth.
    mesh.f.insert(mesh.f.end(), {c[0], c[1], c[2], c[2]});
    const auto fi = 3 * static_cast<std::size_t>(f);
    mesh.fn.insert(mesh.fn.end(), &src.fn[fi], &src.fn[fi + 3]);
  }
  // Only the entries this group touched are reset, so the cost follows the group's size and not
  // the source's.
  for (const auto f : group->second)
    for (std::size_t j = 0; j < 3; ++j)
      cache.vertex_remap[static_cast<std::size_t>(src.f[4 * static_cast<std::size_t>(f) + j])] = -1;
  counts = cache.source_info.counts_by_appearance[part.face_appearance_id];
  if (mesh.face_count() == 0) fail("Empty or invalid exact appearance partition");
  bool valid = false;
  BuiltMesh built = create_checked(calls, std::move(mesh), valid);
  if (!valid) fail("Empty or invalid exact appearance partition");
  return built;
}

}  // namespace ov::meshwright
