#include "meshwright/part_mesh.hpp"

#include <cstdint>
#include <stdexcept>
#include <utility>

#include "meshwright/appearance_partition.hpp"
#include "meshwright/precise_mesh.hpp"
#include "meshwright/stl_closedness.hpp"

namespace ov::meshwright {

namespace {

constexpr const char* k_bridge_failed = "Official mesh creation failed";

// A large part's closed flag is asked of a second library process (StlClosedness).
bool asks_closed(const threedm::MeshArrays& mesh) {
  return mesh.face_count() < k_side_closed_triangles;
}

// Takes the library's answer for a mesh read from STL into `built`.
void finish_stl_mesh(BuiltMesh& built, threedm::BuiltLibraryMesh library,
                     double& normal_seconds) {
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
}

BuiltMesh build_stl_mesh(threedm::MeshArrays arrays, threedm::MeshCalls& calls,
                         double& normal_seconds) {
  BuiltMesh built{std::move(arrays), {}, {}};
  auto library =
      bridge_value(calls.build(built.arrays, asks_closed(built.arrays)), k_bridge_failed);
  finish_stl_mesh(built, std::move(library), normal_seconds);
  return built;
}

BuiltMesh build_stl_mesh(const MeshManifestPart& part, StlContainerCache& cache,
                         threedm::MeshCalls& calls, double& normal_seconds) {
  return build_stl_mesh(read_stl_part(part, cache), calls, normal_seconds);
}

// Small meshes waiting for one request: at most this many, or this many bytes of arrays.
constexpr std::size_t k_list_meshes = 4096;
constexpr std::size_t k_list_bytes = std::size_t{16} << 20;

std::size_t request_bytes(const threedm::MeshArrays& mesh) {
  return mesh.v.size() * sizeof(float) + mesh.dv.size() * sizeof(double) +
         mesh.f.size() * sizeof(std::int32_t) + mesh.n.size() * sizeof(float);
}

}  // namespace

namespace {

// read_parts_ahead from the part after those `ahead` holds.
void read_more_ahead(const std::vector<MeshManifestPart>& parts, StlContainerCache& cache,
                     PartsReadAhead& ahead, const std::function<bool()>& stop,
                     std::size_t max_bytes) {
  std::size_t bytes = 0;
  for (std::size_t i = ahead.arrays.size(); i < parts.size() && !ahead.failure; ++i) {
    if (parts[i].precise_f64 || bytes >= max_bytes || stop()) break;
    try {
      ahead.arrays.push_back(read_stl_part(parts[i], cache));
    } catch (...) {
      ahead.failure = std::current_exception();
      break;
    }
    bytes += request_bytes(ahead.arrays.back());
  }
}

// Parts read while the library builds a large one: at most about this many bytes of arrays.
constexpr std::size_t k_read_beside_bytes = std::size_t{256} << 20;

}  // namespace

PartsReadAhead read_parts_ahead(const std::vector<MeshManifestPart>& parts,
                                StlContainerCache& cache, const std::function<bool()>& stop,
                                std::size_t max_bytes) {
  PartsReadAhead ahead;
  read_more_ahead(parts, cache, ahead, stop, max_bytes);
  return ahead;
}

void build_part_meshes(const std::vector<MeshManifestPart>& parts, StlContainerCache& cache,
                       threedm::MeshCalls& calls, double& normal_seconds, const TakePart& take,
                       PartsReadAhead* ahead, const WhileBuilt& while_built) {
  PartsReadAhead none;
  if (ahead == nullptr) ahead = &none;
  struct Waiting {
    std::size_t index;
    BuiltMesh mesh;
  };
  std::vector<Waiting> waiting;
  std::size_t waiting_bytes = 0;
  // Builds the waiting meshes and hands them over in order, each answer checked as its own
  // build would be before the next part is handed over.
  const auto flush = [&] {
    if (waiting.empty()) return;
    std::vector<threedm::BuildRequest> requests;
    requests.reserve(waiting.size());
    for (const auto& w : waiting) requests.push_back({&w.mesh.arrays, true});
    auto answers = bridge_value(calls.build_list(requests), k_bridge_failed);
    auto pending = std::move(waiting);
    waiting.clear();
    waiting_bytes = 0;
    for (std::size_t k = 0; k < pending.size(); ++k) {
      // The bridge stops only after an answer that fails here.
      if (k >= answers.size()) throw std::runtime_error(k_bridge_failed);
      finish_stl_mesh(pending[k].mesh, bridge_value(std::move(answers[k]), k_bridge_failed),
                      normal_seconds);
      take(pending[k].index, std::move(pending[k].mesh), PreciseFaceCounts{});
    }
  };
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const auto& part = parts[i];
    if (part.precise_f64) {
      flush();
      PreciseFaceCounts counts;
      BuiltMesh mesh = build_part_mesh(part, cache, calls, normal_seconds, counts);
      take(i, std::move(mesh), counts);
      continue;
    }
    threedm::MeshArrays arrays;
    try {
      if (i < ahead->arrays.size()) {
        arrays = std::move(ahead->arrays[i]);
      } else if (i == ahead->arrays.size() && ahead->failure) {
        std::rethrow_exception(std::exchange(ahead->failure, nullptr));
      } else {
        arrays = read_stl_part(part, cache);
      }
    } catch (...) {
      // The parts before this one come first, with their own failures.
      flush();
      throw;
    }
    if (!asks_closed(arrays)) {
      flush();
      if (!while_built) {
        take(i, build_stl_mesh(std::move(arrays), calls, normal_seconds), PreciseFaceCounts{});
        continue;
      }
      BuiltMesh built{std::move(arrays), {}, {}};
      bridge_value(calls.send_build(built.arrays, false), k_bridge_failed);
      std::exception_ptr beside;
      try {
        while_built(i, built.arrays);
      } catch (...) {
        beside = std::current_exception();
      }
      // The parts after it are read meanwhile too (a failure kept for its turn).
      if (!ahead->failure && ahead->arrays.size() <= i + 1) {
        ahead->arrays.resize(i + 1);  // the parts up to this one are taken already
        read_more_ahead(parts, cache, *ahead, [] { return false; }, k_read_beside_bytes);
      }
      finish_stl_mesh(built, bridge_value(calls.build_reply(), k_bridge_failed), normal_seconds);
      if (beside) std::rethrow_exception(beside);
      take(i, std::move(built), PreciseFaceCounts{});
      continue;
    }
    waiting_bytes += request_bytes(arrays);
    waiting.push_back({i, BuiltMesh{std::move(arrays), {}, {}}});
    if (waiting.size() >= k_list_meshes || waiting_bytes >= k_list_bytes) flush();
  }
  flush();
}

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
