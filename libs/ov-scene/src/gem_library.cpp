/*
 * Turns the bytes of a JCD document into a list of library slots, one for each object in file
 * order. The document is first written back and compared with the input, so a document the model
 * cannot hold exactly is refused before a slot is built. References keep a target and matrix;
 * facets keep a mesh, its digest and its counts.
 */
#include "ov-scene/gem_library.hpp"

#include <algorithm>
#include <bit>

#include "gem_library_written.hpp"
#include "orvacad-jcd/reader.hpp"
#include "orvacad-jcd/writer.hpp"
#include "ov-core/hash.hpp"

namespace ov::scene {

std::string lower_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(2 * bytes.size());
  for (std::uint8_t b : bytes) {
    text.push_back(kDigits[b >> 4]);
    text.push_back(kDigits[b & 15]);
  }
  return text;
}

// Reinterprets each word's bits as a float and does no numeric conversion: 0x3F800000 becomes
// 1.0f.
Mat4 matrix_of(const jcd::Matrix& words) {
  Mat4 m;
  for (std::size_t i = 0; i < 16; ++i) m[i] = std::bit_cast<float>(words[i]);
  return m;
}

std::expected<GemLibrary, std::string> load_gem_library(std::span<const std::uint8_t> bytes) {
  return load_gem_library_written(bytes, jcd::write_jcd_document);
}

std::expected<GemLibrary, std::string> load_gem_library_written(std::span<const std::uint8_t> bytes,
                                                                JcdDocumentWriter write) {
  auto document = jcd::read_jcd_document(bytes);
  if (!document) return std::unexpected("parse: " + document.error().message());
  const jcd::Bytes again = write(*document);
  if (!std::ranges::equal(again, bytes)) {
    return std::unexpected("gem library did not re-serialize byte-exactly");
  }
  GemLibrary slots;
  // A document without an object list is a valid, empty library, not an error.
  if (!document->objects) return slots;
  slots.reserve(document->objects->size());
  std::uint64_t facets = 0;
  for (jcd::JcdEntry& entry : *document->objects) {
    LibrarySlot slot;
    slot.library_index = slots.size();
    slot.kind = entry.object.type_id();
    if (const auto* ref = std::get_if<jcd::Ref>(&entry.object.kind)) {
      slot.reference =
          SlotReference{static_cast<std::int32_t>(ref->target), matrix_of(ref->transform)};
    } else if (const auto* facet = std::get_if<jcd::Facet>(&entry.object.kind)) {
      FacetMesh mesh;
      mesh.points.reserve(facet->points.size());
      for (const jcd::JcdPoint& p : facet->points) mesh.points.push_back({p.x, p.y, p.z});
      mesh.polygon_sizes.reserve(facet->polygon_sizes.size());
      for (std::int32_t size : facet->polygon_sizes) {
        mesh.polygon_sizes.push_back(static_cast<std::uint32_t>(size));
      }
      mesh.polygon_indices = facet->polygon_indices;
      const auto digest = core::hash::sha256(facet_mesh_bytes(mesh));
      slot.mesh_digest = lower_hex(digest);
      // Counts facets only, so with a facet, a reference and a facet the ordinals are 0 and 1
      // while the library indices are 0 and 2.
      slot.facet_ordinal = facets++;
      slot.point_count = mesh.points.size();
      slot.polygon_count = mesh.polygon_sizes.size();
      slot.facet_mesh = std::move(mesh);
    }
    // Must come after the branches above, since ref and facet point into entry.object.
    slot.object = std::move(entry.object);
    slots.push_back(std::move(slot));
  }
  return slots;
}

}  // namespace ov::scene
