#pragma once
// The mesh of one manifest part: an STL range (normals by the library), a whole precise mesh,
// or one appearance group of a precise source.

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

}  // namespace ov::meshwright
