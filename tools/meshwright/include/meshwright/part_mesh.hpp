#pragma once
// The mesh of one manifest part: an STL range (normals by the library), a whole precise mesh,
// or one appearance group of a precise source.

#include <cstddef>
#include <exception>
#include <functional>
#include <vector>

#include "meshwright/built_mesh.hpp"
#include "meshwright/mesh_manifest.hpp"
#include "meshwright/stl_range.hpp"
#include "meshwright/summary.hpp"

namespace ov::meshwright {

// Adds the part's normal-computation seconds to `normal_seconds`; fills `counts` for precise
// parts only. Throws the first fault's message.
BuiltMesh build_part_mesh(const MeshManifestPart& part, StlContainerCache& cache,
                          threedm::MeshCalls& calls, double& normal_seconds,
                          PreciseFaceCounts& counts);

// The triangles of the manifest's leading STL parts, read before the library is ready.
struct PartsReadAhead {
  std::vector<threedm::MeshArrays> arrays;  // of parts 0, 1, ... in order
  std::exception_ptr failure;  // of the part after them, when its read failed: kept for its turn
};

// Reads the leading STL parts (up to the first precise one) one after another, read_stl_part's
// arrays each, until `stop` answers true before a part, a read fails, or what was read holds
// `max_bytes` or more.
PartsReadAhead read_parts_ahead(const std::vector<MeshManifestPart>& parts,
                                StlContainerCache& cache, const std::function<bool()>& stop,
                                std::size_t max_bytes);

// Every part's mesh, each handed to `take` in part order as build_part_mesh makes it, with the
// same first failure: a small STL part's mesh (fewer than k_side_closed_triangles triangles) is
// read, then waits to be built in one request with the small parts read after it, which are
// handed over before anything else is read or built. `take` may throw; nothing after that part
// is handed over. Parts in `ahead` (when given) are taken from it, its failure met at its part's
// turn as if read then. `while_built` (when given) runs for each large STL part while the
// library builds it, between the request and the answer (it must not use `calls`' bridge); what
// it throws is met once the part's own answer has been checked, before it is handed over. The
// STL parts after such a part are read meanwhile too, their failures likewise kept.
using TakePart = std::function<void(std::size_t index, BuiltMesh mesh, const PreciseFaceCounts&)>;
using WhileBuilt = std::function<void(std::size_t index, const threedm::MeshArrays& mesh)>;
void build_part_meshes(const std::vector<MeshManifestPart>& parts, StlContainerCache& cache,
                       threedm::MeshCalls& calls, double& normal_seconds, const TakePart& take,
                       PartsReadAhead* ahead = nullptr, const WhileBuilt& while_built = {});

}  // namespace ov::meshwright
