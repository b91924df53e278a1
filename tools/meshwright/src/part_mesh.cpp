#include "meshwright/part_mesh.hpp"

#include <stdexcept>

#include "meshwright/appearance_partition.hpp"
#include "meshwright/precise_mesh.hpp"
#include "meshwright/stl_closedness.hpp"

namespace ov::meshwright {

namespace {

constexpr const char* k_bridge_failed = "Official mesh creation failed";

BuiltMesh build_stl_mesh(const MeshManifestPart& part, StlContainerCache& cache,
                         threedm::MeshCalls& calls, double& normal_seconds) {
  BuiltMesh built{read_stl_part(part, cache), {}, {}};
  // A large part's closed flag is asked of a second library process (StlClosedness).
  const bool ask_closed = built.arrays.face_count() < k_side_closed_triangles;
  auto library = bridge_value(calls.build(built.arrays, ask_closed), k_bridge_failed);
  built.handle = library.handle;
  if (!library.validity.valid) {
    log_line(library.validity.log);
    throw std::runtime_error("Invalid openNURBS mesh");
  }
  if (!library.normals_computed)
    throw std::runtime_error("Official vertex normal computation failed");
  normal_seconds += library.normal_seconds;
  if (library.normals.size() != built.arrays.v.size())
    throw std::runtime_error("Dropping redundant double storage changed normals");
  built.arrays.n = std::move(library.normals);
  built.closed = library.closed;
  return built;
}

}  // namespace

BuiltMesh build_part_mesh(const MeshManifestPart& part, StlContainerCache& cache,
                          threedm::MeshCalls& calls, double& normal_seconds,
                          PreciseFaceCounts& counts) {
  if (part.precise_f64) {
    if (!part.sidecar_path.empty())
      return partition_precise_mesh_by_appearance(part, calls, normal_seconds, counts);
    return read_precise_mesh(part, calls, normal_seconds, counts, nullptr);
  }
  return build_stl_mesh(part, cache, calls, normal_seconds);
}

}  // namespace ov::meshwright
