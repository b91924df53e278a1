#include "meshwright/stl_closedness.hpp"

#include <stdexcept>

#include "meshwright/built_mesh.hpp"
#include "meshwright/stl_range.hpp"
#include "ov-3dm/bridge.hpp"
#include "ov-3dm/mesh.hpp"

namespace ov::meshwright {

namespace {

constexpr const char* k_bridge_failed = "Official mesh creation failed";

// One flag per part (1 closed, 0 open or not an STL part), part by part until `stop` is set.
std::vector<std::uint8_t> closed_flags(const std::vector<MeshManifestPart>& parts,
                                       const std::atomic<bool>& stop) {
  threedm::Bridge bridge;  // started at the first STL part only
  threedm::MeshCalls calls(bridge);
  StlContainerCache cache;
  std::vector<std::uint8_t> flags(parts.size(), 0);
  for (std::size_t i = 0; i < parts.size() && !stop.load(std::memory_order_relaxed); ++i) {
    if (parts[i].precise_f64) continue;
    // The run's own call sequence up to its closedness question; the run reports an invalid
    // mesh or failed normals itself.
    const auto mesh = bridge_value(calls.create(read_stl_part(parts[i], cache)), k_bridge_failed);
    bridge_value(calls.compute_vertex_normals(mesh), k_bridge_failed);
    flags[i] = bridge_value(calls.is_closed(mesh), k_bridge_failed) ? 1 : 0;
    bridge_value(calls.release(mesh), k_bridge_failed);
  }
  return flags;
}

}  // namespace

StlClosedness::StlClosedness(std::vector<MeshManifestPart> parts)
    : work_(std::async(std::launch::async, [this, parts = std::move(parts)] {
        return closed_flags(parts, stop_);
      })) {}

StlClosedness::~StlClosedness() {
  stop_.store(true, std::memory_order_relaxed);
  if (work_.valid()) work_.wait();
}

bool StlClosedness::closed(std::size_t index) {
  if (!taken_) {
    flags_ = work_.get();  // rethrows the work's failure
    taken_ = true;
  }
  if (index >= flags_.size()) throw std::logic_error("closed flag of a part beyond the list");
  return flags_[index] != 0;
}

}  // namespace ov::meshwright
