// The resources a project carries besides its geometry (material definitions, texture images,
// the reference library): their manifest description, their resolved in-memory form, the rules
// every set of resources meets, and the resource payload they travel in.
//
// Every blob is keyed by blob_sha256_hex of its bytes. In the payload the blobs lie back to back
// in ascending key order, the first at offset 0, with nothing between or after them.
//
// Paths held here ("material_directory", "texture_root", "database_directory",
// "reference_source", texture overrides, a material's "source_directory") are checked as text
// only; nothing here opens them. Material keys are names, never path components.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ov-doc/json/reader.hpp"
#include "ov-io/io_error.hpp"

namespace ov::io {

// Maps ordered by their keys byte by byte as unsigned bytes, a prefix first (std::string's own
// order).
template <typename V>
using TextMap = std::map<std::string, V>;

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::size_t k_max_resource_materials = 4096;
inline constexpr std::size_t k_max_texture_overrides = 4096;
inline constexpr std::size_t k_max_resource_blobs = 16384;
inline constexpr std::size_t k_max_resource_path_bytes = 4096;
inline constexpr std::size_t k_max_material_key_bytes = 255;
inline constexpr std::size_t k_max_mtl_bytes = 65536;
inline constexpr std::size_t k_max_total_mtl_bytes = 16'777'216;

// Where the resources came from.
struct ResourcePaths {
  std::optional<std::string> material_directory;
  std::optional<std::string> texture_root;
  std::optional<std::string> database_directory;
  std::optional<std::string> reference_source;
  TextMap<std::string> texture_overrides;  // a texture key and the path that replaces it
  friend bool operator==(const ResourcePaths&, const ResourcePaths&) = default;
};

// One material: its definition file whole and its four texture slots (blob keys or empty).
struct EmbeddedMaterial {
  std::optional<std::string> source_directory;
  Bytes mtl;
  std::array<std::optional<std::string>, 4> textures;
  friend bool operator==(const EmbeddedMaterial&, const EmbeddedMaterial&) = default;
};

// A blob's place in the resource payload.
struct BlobSlice {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  friend bool operator==(const BlobSlice&, const BlobSlice&) = default;
};

// The manifest's "resources" value. Reading checks JSON types only; limits and cross-checks
// come with extract_resource_blobs.
struct ResourceManifest {
  ResourcePaths paths;
  TextMap<EmbeddedMaterial> materials;  // by canonical material name
  std::optional<std::string> reference_library;
  TextMap<BlobSlice> blobs;
  std::uint64_t payload_bytes = 0;

  // null gives no value; otherwise the record in object or array form (the array form needs
  // every field, the optional ones as null). A key repeated inside one of the maps keeps the
  // later value.
  static std::expected<std::optional<ResourceManifest>, ov::doc::json::ReadError> from_json(
      ov::doc::json::Reader& reader);

  // Appends the compact object: every key in field order, absent values as null.
  void to_json(std::string& out) const;

  friend bool operator==(const ResourceManifest&, const ResourceManifest&) = default;
};

// The resolved resources: as the project reader gives them and the project writer takes them.
struct ProjectResources {
  ResourcePaths paths;
  TextMap<EmbeddedMaterial> materials;
  std::optional<std::string> reference_library;
  TextMap<Bytes> blobs;  // by blob digest
  friend bool operator==(const ProjectResources&, const ProjectResources&) = default;
};

// The manifest value and the payload laid out by write_resource_payload.
struct ResourcePayload {
  ResourceManifest manifest;
  Bytes payload;
};

// SHA-256 of the bytes as 64 lowercase hexadecimal characters.
std::string blob_sha256_hex(std::span<const std::uint8_t> bytes);

// 1..4096 bytes of valid UTF-8 without a character below U+0020 or in U+007F..U+009F, else
// "project resource source path is invalid".
std::expected<void, IoError> validate_resource_path(std::string_view text);

// 1..255 bytes of valid UTF-8 without leading or trailing Unicode white space, without ASCII
// capitals, without a character below U+0020 or in U+007F..U+009F, and without '/' or '\'.
bool is_canonical_material_key(std::string_view key);

// The rules every set of resources meets, checked in this order: the four paths; table sizes
// ("project resource table exceeds entry limits"); texture overrides in key order (key, then
// value); per material in key order its key ("project resource material key is not
// canonical"), "source_directory", "mtl" of 1..65536 bytes and 16 MiB in all ("project MTL
// definitions exceed size limits"); every blob named by a texture slot or the reference library
// and every name a blob ("project resource blobs/bindings are missing or unclaimed"); every
// blob non-empty, 2^63 - 1 bytes in all and keyed by its digest ("project resource blob
// hash/size is invalid"); the reference library blob a JCD document (the JCD reader's text).
std::expected<void, IoError> validate_resource_manifest(const ProjectResources& resources);

// Cuts the resource payload into blobs by the manifest's slices and checks them (count and
// size, ranges, gaps, bounds, digests, trailing bytes), then validates the result. Each blob
// is hashed once.
std::expected<ProjectResources, IoError> extract_resource_blobs(
    std::span<const std::uint8_t> payload, ResourceManifest manifest);

// Validates the resources, refuses the material keys "." and "..", and lays the blobs out in
// key order.
std::expected<ResourcePayload, IoError> write_resource_payload(const ProjectResources& resources);

}  // namespace ov::io
