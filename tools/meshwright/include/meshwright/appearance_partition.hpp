#pragma once
// Parts cut from one precise source by face appearance: the source is read (always smooth) once
// per run of consecutive parts naming it and kept in the thread's cache; each part copies its
// group's triangles with positions, vertex normals and face normals untouched, so a vertex on a
// group boundary appears in each adjacent part identically.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <unordered_map>
#include <vector>

#include "meshwright/built_mesh.hpp"
#include "meshwright/mesh_manifest.hpp"
#include "meshwright/precise_mesh.hpp"

namespace ov::meshwright {

// The last precise source read on this thread and what is derived from it.
struct PreciseSourceCache {
  std::filesystem::path mesh_path;
  std::filesystem::path sidecar_path;
  std::uint32_t triangle_count = 0;
  std::optional<threedm::MeshArrays> source_mesh;
  PreciseSourceInfo source_info;
  std::unordered_map<std::uint64_t, std::vector<std::int32_t>> faces_by_appearance;
  std::vector<std::int32_t> vertex_remap;  // source vertex -> part vertex, -1 between calls
  std::uint64_t loads = 0;                 // sources read on this thread (kept across resets)
};

// The calling thread's cache (default state until a part fills it).
PreciseSourceCache& precise_source_cache();

// The mesh of the part's appearance group (`face_appearance_id`) of its source (`path`,
// `sidecar_path`, `triangle_count`). `counts` becomes the counters of that group;
// `normal_seconds` grows only when the source is read. Throws the reader's faults and
// "Appearance/source triangle counts differ", "Unknown source appearance group",
// "Appearance partition changed a position or corner normal", "Empty or invalid exact
// appearance partition".
BuiltMesh partition_precise_mesh_by_appearance(const MeshManifestPart& part,
                                               threedm::MeshCalls& calls, double& normal_seconds,
                                               PreciseFaceCounts& counts);

}  // namespace ov::meshwright
