/*
 * Reads a whole binary STL file, or a range of its triangles, into mesh arrays. The cache opens
 * and checks each container once and keeps its stream, which the parts of that file share. Corners
 * with equal coordinates become one vertex through the weld table, while flat parts get a new
 * vertex for each corner. Malformed input throws, so no partial mesh is returned.
 */
#include "meshwright/stl_range.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "binary_file.hpp"
#include "weld-table/weld_table.hpp"

namespace ov::meshwright {

namespace {

[[noreturn]] void fail(const char* message) { throw std::runtime_error(message); }

constexpr std::uint64_t k_record_bytes = 50;
// Records read at once (3.2 MB) and records whose weld slots are fetched ahead together.
constexpr std::size_t k_block_records = 65536;
constexpr std::size_t k_batch_records = 256;

// A float with all of these bits set is infinite or NaN; one with no magnitude bits set is zero of
// either sign.
constexpr std::uint32_t k_exponent_bits = 0x7F800000u;
constexpr std::uint32_t k_magnitude_bits = 0x7FFFFFFFu;

bool same_key(const std::uint32_t (&a)[3], const std::uint32_t (&b)[3]) {
  return a[0] == b[0] && a[1] == b[1] && a[2] == b[2];
}

}  // namespace

StlContainerCache::StlContainerCache() = default;
StlContainerCache::StlContainerCache(StlContainerCache&&) noexcept = default;
StlContainerCache::~StlContainerCache() = default;

StlContainerCache::Entry& StlContainerCache::open(const std::filesystem::path& path) {
  // The normalized path is the key, so different spellings such as a/./b and a/b share an entry.
  // An entry whose opening failed has no stream and is tried again.
  auto& entry = entries_[path.lexically_normal().native()];
  if (entry.stream) return entry;
  auto file = BinaryFile::open(path);
  std::array<unsigned char, 84> header{};
  if (!file || !file->read(header.data(), header.size())) fail("STL header truncated");
  std::uint32_t count = 0;
  std::memcpy(&count, header.data() + 80, 4);
  // The size must match the count exactly: 2 triangles need 84 + 100 = 184 bytes.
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
    // The order matters: start >= 84 keeps the unsigned subtraction from wrapping, and comparing n
    // with what remains avoids adding to it. With 10 triangles and offset 434, the first record is
    // 350 / 50 = 7, so at most 3 may follow.
    if (start < 84 || (start - 84) % k_record_bytes != 0 ||
        (start - 84) / k_record_bytes >= entry.triangle_count ||
        entry.triangle_count - (start - 84) / k_record_bytes < n)
      fail("STL range is unaligned or outside the container");
  }
  // Needed for each part, since an earlier part may have left the shared stream elsewhere.
  entry.stream->seek(start);

  threedm::MeshArrays mesh;
  const std::size_t corners = 3 * std::size_t{n};
  mesh.v.reserve(3 * (part.flat ? corners : std::size_t{n}));
  mesh.f.resize(4 * std::size_t{n});
  mesh_weld::WeldTable weld(part.flat ? 0 : std::size_t{n});

  // The records are read a block at a time; within a block, the weld slots of a batch of
  // records are fetched before any of its corners is looked up, so the table's cache misses
  // overlap. Corners are still welded strictly in file order, and the records read before a
  // short read are checked before the body is called truncated.
  std::vector<unsigned char> block(std::min<std::size_t>(n, k_block_records) * k_record_bytes);
  // Counts triangles over all blocks; add_records advances it, and it also places the face in
  // mesh.f.
  std::size_t t = 0;
  const auto add_records = [&]<bool flat>(const unsigned char* record, std::size_t count) {
    for (std::size_t r = 0; r < count; ++r, ++t, record += k_record_bytes) {
      std::uint32_t keys[3][3];
      std::int32_t index[3];
      for (std::size_t c = 0; c < 3; ++c) {
        // Skips the record's 12-byte normal, which is not used; the three corners follow, 12 bytes
        // each.
        std::memcpy(keys[c], record + 12 + 12 * c, 12);
        for (std::uint32_t& bits : keys[c]) {
          if ((bits & k_exponent_bits) == k_exponent_bits) fail("Non-finite STL vertex");
          if ((bits & k_magnitude_bits) == 0) bits = 0;  // -0.0 welds with, and is written as, +0.0
        }
        const auto next = static_cast<std::uint32_t>(mesh.v.size() / 3);
        // Getting `next` back means the corner is new and its coordinates must be appended now, so
        // that the index is valid. For flat parts this holds for each corner.
        std::uint32_t at = next;
        if constexpr (!flat) at = weld.FindOrAdd(keys[c], next, mesh.v);
        if (at == next) {
          float p[3];
          std::memcpy(p, keys[c], 12);
          mesh.v.insert(mesh.v.end(), p, p + 3);
        }
        index[c] = static_cast<std::int32_t>(at);
      }
      // Works on the keys after zeros are unified, so corners that differ only in the sign of a
      // zero count as equal.
      if (same_key(keys[0], keys[1]) || same_key(keys[1], keys[2]) || same_key(keys[0], keys[2]))
        fail("Degenerate STL triangle");
      mesh.f[4 * t] = index[0];
      mesh.f[4 * t + 1] = index[1];
      mesh.f[4 * t + 2] = index[2];
      // A triangle is stored as a four-index face with its last corner repeated.
      mesh.f[4 * t + 3] = index[2];
    }
  };
  while (t < n) {
    const std::size_t wanted = std::min<std::size_t>(n - t, k_block_records);
    // The division drops a record that was cut off partway, so only complete ones are parsed.
    const std::size_t whole =
        entry.stream->read_up_to(block.data(), wanted * k_record_bytes) / k_record_bytes;
    for (std::size_t batch = 0; batch < whole; batch += k_batch_records) {
      const unsigned char* records = block.data() + batch * k_record_bytes;
      const std::size_t count = std::min(whole - batch, k_batch_records);
      if (part.flat) {
        add_records.operator()<true>(records, count);
      } else {
        weld.PrefetchStlRecords(records, count);
        add_records.operator()<false>(records, count);
      }
    }
    // Comes after the batches, so a bad vertex in the records that did arrive is reported first.
    if (whole < wanted) fail("STL body truncated");
  }
  return mesh;
}

}  // namespace ov::meshwright
