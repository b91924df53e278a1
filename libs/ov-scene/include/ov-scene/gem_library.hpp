// Gem and reference libraries as the scene sees them: one slot per top-level object of the
// library document, indexed by position. Built once, never changed, shared between threads.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "orvacad-jcd/model.hpp"
#include "ov-scene/facet_mesh.hpp"

namespace ov::scene {

// Two lowercase hexadecimal digits per byte, no separators: the form of every stored digest.
std::string lower_hex(std::span<const std::uint8_t> bytes);

// What a Ref slot names: the library index (checked only when resolved) and its transform.
struct SlotReference {
  std::int32_t target_index = 0;
  Mat4 transform;
};

// One top-level object of a library.
struct LibrarySlot {
  std::optional<std::uint64_t> facet_ordinal;  // Facets only: how many Facets precede it
  std::optional<FacetMesh> facet_mesh;         // Facets only
  std::optional<std::string> mesh_digest;      // Facets only: lower_hex(sha256(mesh bytes))
  jcd::JcdObject object;                       // exactly as read
  std::optional<SlotReference> reference;      // Refs only
  std::uint64_t library_index = 0;
  std::uint64_t point_count = 0;    // Facets only, else 0
  std::uint64_t polygon_count = 0;  // Facets only, else 0
  std::uint32_t kind = 0;           // the JCD type id
};

using GemLibrary = std::vector<LibrarySlot>;
using SharedGemLibrary = std::shared_ptr<const GemLibrary>;

// The slots of a whole JCD document. Only documents in the writer's own encoding are accepted
// ("gem library did not re-serialize byte-exactly"); parse failures read "parse: " + the reader's
// text.
std::expected<GemLibrary, std::string> load_gem_library(std::span<const std::uint8_t> bytes);

// A JCD matrix (f32 bit patterns) as a matrix of values.
Mat4 matrix_of(const jcd::Matrix& words);

}  // namespace ov::scene
