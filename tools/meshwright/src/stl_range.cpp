#include "meshwright/stl_range.hpp"

#include <array>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <unordered_map>

#include "binary_file.hpp"

namespace ov::meshwright {

namespace {

[[noreturn]] void fail(const char* message) { throw std::runtime_error(message); }

constexpr std::uint64_t k_record_bytes = 50;

using VertexKey = std::array<std::uint32_t, 3>;

struct VertexKeyHash {
  std::size_t operator()(const VertexKey& k) const {
    std::uint64_t h = 0;
    for (const std::uint32_t w : k) h ^= w + 0x9e3779b9ull + (h << 6) + (h >> 2);
    return static_cast<std::size_t>(h);
  }
};

}  // namespace

StlContainerCache::StlContainerCache() = default;
StlContainerCache::StlContainerCache(StlContainerCache&&) noexcept = default;
StlContainerCache::~StlContainerCache() = default;

StlContainerCache::Entry& StlContainerCache::open(const std::filesystem::path& path) {
  auto& entry = entries_[path.lexically_normal().native()];
  if (entry.stream) return entry;
  auto file = BinaryFile::open(path);
  std::array<unsigned char, 84> header{};
  if (!file || !file->read(header.data(), header.size())) fail("STL header truncated");
  std::uint32_t count = 0;
  std::memcpy(&count, header.data() + 80, 4);
  if (count == 0 || count > k_max_part_triangles ||
      file->size() != 84 + k_record_bytes * std::uint64_t{count})
    fail("Invalid or oversized binary STL container");
  entry.stream = std::make_unique<BinaryFile>(std::move(*file));
  entry.triangle_count = count;
  return entry;
}

threedm::MeshArrays read_stl_part(const MeshManifestPart& part, StlContainerCache& cache) {
  auto& entry = cache.open(part.path);
  std::uint64_t start = 84;
  std::uint32_t n = entry.triangle_count;
  if (part.has_range) {
    start = part.offset_bytes;
    n = part.triangle_count;
    if (start < 84 || (start - 84) % k_record_bytes != 0 ||
        (start - 84) / k_record_bytes >= entry.triangle_count ||
        entry.triangle_count - (start - 84) / k_record_bytes < n)
      fail("STL range is unaligned or outside the container");
  }
  entry.stream->seek(start);

  threedm::MeshArrays mesh;
  const std::size_t corners = 3 * std::size_t{n};
  mesh.v.reserve(3 * (part.flat ? corners : std::size_t{n}));
  mesh.f.resize(4 * std::size_t{n});
  std::unordered_map<VertexKey, std::int32_t, VertexKeyHash> weld;
  if (!part.flat) {
    weld.max_load_factor(1.0f);
    weld.reserve(n);
  }
  std::array<unsigned char, k_record_bytes> record{};
  for (std::size_t t = 0; t < n; ++t) {
    if (!entry.stream->read(record.data(), record.size())) fail("STL body truncated");
    std::array<VertexKey, 3> keys{};
    std::array<std::int32_t, 3> index{};
    for (std::size_t c = 0; c < 3; ++c) {
      std::array<float, 3> p{};
      std::memcpy(p.data(), record.data() + 12 + 12 * c, 12);
      for (float& x : p) {
        if (!std::isfinite(x)) fail("Non-finite STL vertex");
        if (x == 0.0f) x = 0.0f;  // -0.0 welds with, and is written as, +0.0
      }
      std::memcpy(keys[c].data(), p.data(), 12);
      const auto next = static_cast<std::int32_t>(mesh.v.size() / 3);
      if (part.flat) {
        index[c] = next;
        mesh.v.insert(mesh.v.end(), p.begin(), p.end());
      } else {
        const auto [it, fresh] = weld.try_emplace(keys[c], next);
        index[c] = it->second;
        if (fresh) mesh.v.insert(mesh.v.end(), p.begin(), p.end());
      }
    }
    if (keys[0] == keys[1] || keys[1] == keys[2] || keys[0] == keys[2])
      fail("Degenerate STL triangle");
    mesh.f[4 * t] = index[0];
    mesh.f[4 * t + 1] = index[1];
    mesh.f[4 * t + 2] = index[2];
    mesh.f[4 * t + 3] = index[2];
  }
  return mesh;
}

}  // namespace ov::meshwright
