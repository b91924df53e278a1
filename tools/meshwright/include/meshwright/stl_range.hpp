#pragma once
// Mesh parts cut from binary STL containers: one open stream per container for the whole run,
// a part being a whole container or a range of its 50-byte records.

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "meshwright/mesh_manifest.hpp"
#include "ov-3dm/mesh.hpp"

namespace ov::meshwright {

class BinaryFile;

// The run's open STL containers, keyed by their lexically normal full path.
class StlContainerCache {
 public:
  StlContainerCache();
  StlContainerCache(StlContainerCache&&) noexcept;
  ~StlContainerCache();

  struct Entry {
    std::unique_ptr<BinaryFile> stream;
    std::uint32_t triangle_count = 0;
  };
  // The entry of `path`, opened and checked on first use.
  Entry& open(const std::filesystem::path& path);
  std::size_t size() const { return entries_.size(); }

 private:
  std::map<std::string, Entry> entries_;
};

// The part's triangles as an unchecked mesh without normals: single-precision vertices, one per
// corner ("flat") or welded by exact position ("smooth", first occurrence order), zeros stored
// as +0.0. Throws the container's, range's and triangles' faults.
threedm::MeshArrays read_stl_part(const MeshManifestPart& part, StlContainerCache& cache);

}  // namespace ov::meshwright
