#pragma once
// The closed flags of the run's STL parts, asked of a second 3DM library process while the
// run's own process builds, writes and reads back the model. Finding whether a large mesh is
// closed builds the library's whole mesh topology, which costs as much as writing the file; in
// a process of its own it costs the run no time. Each part's mesh there is built from the same
// arrays through the same calls (creation, then the library's vertex normals), so the flag is the
// library's answer for the very mesh the run writes.

#include <atomic>
#include <cstdint>
#include <future>
#include <vector>

#include "meshwright/mesh_manifest.hpp"

namespace ov::meshwright {

class StlClosedness {
 public:
  // Starts the work on the parts read from STL ranges (not `precise_f64`); the others are
  // skipped.
  explicit StlClosedness(std::vector<MeshManifestPart> parts);
  // Stops the work at the next part and waits for it.
  ~StlClosedness();
  StlClosedness(const StlClosedness&) = delete;
  StlClosedness& operator=(const StlClosedness&) = delete;

  // `ON_Mesh::IsClosed` of the mesh of part `index` (an STL part), waiting for the work to end.
  // Throws the work's own failure (a fault of a part's STL range, the library's refusal or its
  // process ending) with the message the run reports.
  bool closed(std::size_t index);

 private:
  std::atomic<bool> stop_{false};
  std::future<std::vector<std::uint8_t>> work_;
  std::vector<std::uint8_t> flags_;
  bool taken_ = false;
};

}  // namespace ov::meshwright
