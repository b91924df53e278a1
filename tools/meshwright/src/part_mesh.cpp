#include "meshwright/part_mesh.hpp"

#include <chrono>
#include <stdexcept>

#include "meshwright/appearance_partition.hpp"
#include "meshwright/precise_mesh.hpp"

namespace ov::meshwright {

namespace {

constexpr const char* k_bridge_failed = "Official mesh creation failed";

BuiltMesh build_stl_mesh(const MeshManifestPart& part, StlContainerCache& cache,
                         threedm::MeshCalls& calls, double& normal_seconds) {
  bool valid = false;
  BuiltMesh built = create_checked(calls, read_stl_part(part, cache), valid);
  if (!valid) throw std::runtime_error("Invalid openNURBS mesh");
  const auto started = std::chrono::steady_clock::now();
  const bool computed = bridge_value(calls.compute_vertex_normals(built.handle), k_bridge_failed);
  const auto ended = std::chrono::steady_clock::now();
  if (!computed) throw std::runtime_error("Official vertex normal computation failed");
  normal_seconds +=
      static_cast<double>(
          std::chrono::duration_cast<std::chrono::nanoseconds>(ended - started).count()) /
      1e9;
  const auto normals =
      bridge_value(calls.arrays(built.handle, {.v = false, .dv = false, .f = false, .n = true}),
                   k_bridge_failed);
  if (normals.n.size() != built.arrays.v.size())
    throw std::runtime_error("Dropping redundant double storage changed normals");
  built.arrays.n = normals.n;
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
