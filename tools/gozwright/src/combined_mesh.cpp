#include "gozwright/combined_mesh.hpp"

#include <algorithm>
#include <cstring>

#include "gozwright/errors.hpp"
#include "weld-table/weld_table.hpp"

namespace ov::gozwright {
namespace {

using mesh_weld::WeldTable;

constexpr std::uint32_t k_exponent_bits = 0x7F800000u;
constexpr std::uint32_t k_magnitude_bits = 0x7FFFFFFFu;

constexpr std::size_t k_batch_facets = 256;

// Appends one facet: welds its corners (checked x, y, z in order, -0.0 made +0.0), then refuses it
// when two corners are one vertex.
void AddFacet(CombinedMesh& mesh, const GozPart& part, WeldTable& weld, const std::uint8_t* facet) {
  std::int32_t corners[3];
  for (int c = 0; c < 3; ++c) {
    std::uint32_t key[3];
    std::memcpy(key, facet + 12 + 12 * c, 12);
    for (std::uint32_t& bits : key) {
      if ((bits & k_exponent_bits) == k_exponent_bits) Fail("Non-finite vertex");
      if ((bits & k_magnitude_bits) == 0) bits = 0;  // -0.0 welds with +0.0
    }
    const auto next = static_cast<std::uint32_t>(mesh.vertex_count());
    const std::uint32_t index = weld.FindOrAdd(key, next, mesh.vertices);
    if (index == next) {
      float xyz[3];
      std::memcpy(xyz, key, 12);
      mesh.vertices.insert(mesh.vertices.end(), xyz, xyz + 3);
      if (part.has_color) mesh.colors.push_back(part.color);
    }
    corners[c] = static_cast<std::int32_t>(index);
    mesh.faces.push_back(corners[c]);
  }
  if (corners[0] == corners[1] || corners[1] == corners[2] || corners[0] == corners[2])
    Fail("Degenerate triangle");
  mesh.faces.push_back(-1);
  if (part.has_group) mesh.groups.push_back(part.group);
}

}  // namespace

void ReadStlRanges(CombinedMesh& mesh, const GozPart& part) {
  StlReader& reader = mesh.stl_cache->Reader(part.stl_path);
  const std::uint64_t total = reader.triangle_count;

  std::uint64_t offset = k_stl_header_bytes;
  std::uint64_t count = total;
  if (part.has_range_offset && part.has_range_count) {
    offset = part.range_offset;
    count = part.range_count;
    const bool inside = offset >= k_stl_header_bytes &&
                        (offset - k_stl_header_bytes) % k_stl_facet_bytes == 0 &&
                        (offset - k_stl_header_bytes) / k_stl_facet_bytes < total && count >= 1 &&
                        count <= total - (offset - k_stl_header_bytes) / k_stl_facet_bytes;
    if (!inside) Fail("STL range is unaligned or outside the container");
  }
  if (!reader.stream.Seek(offset)) Fail("STL range seek failed");
  if (mesh.triangle_count() + count > k_max_triangles)
    Fail("Combined mesh exceeds 20 million triangles");

  WeldTable weld(static_cast<std::size_t>(count));
  if (mesh.faces.empty() && mesh.faces.capacity() < 4 * count)
    mesh.faces.reserve(static_cast<std::size_t>(4 * count));

  // Facets are read a batch at a time and the weld slots of a whole batch are fetched before
  // any of its corners is looked up, so the table's cache misses overlap; the corners are then
  // handled strictly in file order, facet by facet.
  std::vector<std::uint8_t> batch(k_batch_facets * k_stl_facet_bytes);
  for (std::uint64_t left = count; left > 0;) {
    const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(left, k_batch_facets));
    const std::size_t whole =
        reader.stream.ReadUpTo(batch.data(), wanted * k_stl_facet_bytes) / k_stl_facet_bytes;
    weld.PrefetchStlRecords(batch.data(), whole);
    for (std::size_t f = 0; f < whole; ++f)
      AddFacet(mesh, part, weld, batch.data() + f * k_stl_facet_bytes);
    if (whole < wanted) Fail("STL body truncated");
    left -= wanted;
  }
}

}  // namespace ov::gozwright
