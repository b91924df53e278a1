#pragma once
// KZM64V1 precise meshes (with their optional KZAFV1 face appearances) turned into library
// meshes that keep every corner at its exact double-precision position and carry normals worked
// out here: collapsed triangles dropped, tiny ones settled exactly, collinear ones kept with a
// perpendicular normal, and smooth normals shared only across edges of two triangles less than
// 60 degrees apart (never across a triangle flagged flat).

#include <cstdint>
#include <map>
#include <vector>

#include "meshwright/built_mesh.hpp"
#include "meshwright/mesh_manifest.hpp"
#include "meshwright/summary.hpp"

namespace ov::meshwright {

inline constexpr std::uint64_t k_max_precise_vertices = 60'000'000;
inline constexpr std::uint64_t k_appearance_id_mask = (std::uint64_t{1} << 63) - 1;
inline constexpr std::uint64_t k_flat_normal_bit = std::uint64_t{1} << 63;

struct PreciseSourceInfo {
  bool closed = false;
  std::vector<std::uint64_t> face_appearance_words;  // of the kept triangles, in face order
  std::map<std::uint64_t, PreciseFaceCounts> counts_by_appearance;
};

// The precise mesh of `part` (its `path`, `offset_bytes` 0, `triangle_count`, `flat` and
// `sidecar_path`), created in the library and checked valid. Adds the seconds from the end of
// reading to the end of the checks to `normal_seconds`, raises `counts`, and fills `info` when
// given. Throws the first fault's message.
BuiltMesh read_precise_mesh(const MeshManifestPart& part, threedm::MeshCalls& calls,
                            double& normal_seconds, PreciseFaceCounts& counts,
                            PreciseSourceInfo* info);

}  // namespace ov::meshwright
