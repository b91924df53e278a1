/*
 * Checks the resources of a project (paths, materials, content-addressed blobs) and converts them
 * to and from one contiguous payload plus a manifest of slices. Both directions run the same
 * internal rule set: writing validates first and then packs, while extraction slices and hashes
 * the payload first and then validates the assembled result. Blobs are keyed by the SHA-256 hex of
 * their bytes, and the materials' textures and the reference library refer to them by that key.
 * The rules demand that the referenced keys and the stored keys match exactly. Failures come back
 * as IoError values.
 */
#include "ov-io/resources.hpp"

#include <set>

#include "orvacad-jcd/reader.hpp"
#include "ov-core/hash.hpp"
#include "ov-core/utf8.hpp"

namespace ov::io {
namespace {

// The largest signed 64-bit value, so any accepted total also fits a signed 64-bit size or offset.
constexpr std::uint64_t k_max_total_blob_bytes = (std::uint64_t{1} << 63) - 1;

std::unexpected<IoError> refuse(std::string_view message) {
  return std::unexpected(IoError::invalid_data(std::string(message)));
}

// A character below U+0020 or in U+007F..U+009F, judged on valid UTF-8 bytes: the C1 controls
// are the two-byte sequences C2 80..C2 9F.
bool has_control_character(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x20 || b == 0x7F) return true;
    // C2 cannot be a continuation byte (80..BF), so in valid UTF-8 it always starts a character.
    // C2 85 is refused, while C2 A0, the no-break space, passes.
    if (b == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

std::expected<void, IoError> validate_optional_path(const std::optional<std::string>& path) {
  // An absent path is fine, but one that is present and empty is refused by
  // validate_resource_path.
  if (!path) return {};
  return validate_resource_path(*path);
}

// All rules of validate_resource_manifest; with `digests_known` the blob keys have just been
// proven equal to their bytes' digests and are not hashed a second time.
std::expected<void, IoError> validate(const ProjectResources& resources, bool digests_known) {
  const auto& paths = resources.paths;
  for (const auto* path : {&paths.material_directory, &paths.texture_root,
                           &paths.database_directory, &paths.reference_source})
    if (auto r = validate_optional_path(*path); !r) return r;

  // The counts are checked before the loops over these tables, which bounds the work an oversized
  // one can cause.
  if (resources.materials.size() > k_max_resource_materials ||
      resources.blobs.size() > k_max_resource_blobs ||
      paths.texture_overrides.size() > k_max_texture_overrides)
    return refuse("project resource table exceeds entry limits");

  for (const auto& [key, value] : paths.texture_overrides) {
    if (auto r = validate_resource_path(key); !r) return r;
    if (auto r = validate_resource_path(value); !r) return r;
  }

  // Holds views into the strings of `resources`, which outlive this call. Being a set, it counts a
  // texture shared by several materials once, as the blob table does.
  std::set<std::string_view> bound;
  std::uint64_t mtl_total = 0;
  for (const auto& [key, material] : resources.materials) {
    if (!is_canonical_material_key(key))
      return refuse("project resource material key is not canonical");
    if (auto r = validate_optional_path(material.source_directory); !r) return r;
    mtl_total += material.mtl.size();
    if (material.mtl.empty() || material.mtl.size() > k_max_mtl_bytes ||
        mtl_total > k_max_total_mtl_bytes)
      return refuse("project MTL definitions exceed size limits");
    for (const auto& texture : material.textures)
      if (texture) bound.insert(*texture);
  }
  if (resources.reference_library) bound.insert(*resources.reference_library);

  // Equal sizes plus every bound digest being present make the two sets equal. Neither check is
  // enough alone: bound {a, b} against blobs {a, c} passes here and fails on b below.
  if (bound.size() != resources.blobs.size())
    return refuse("project resource blobs/bindings are missing or unclaimed");
  for (const auto digest : bound)
    if (!resources.blobs.contains(std::string(digest)))
      return refuse("project resource blobs/bindings are missing or unclaimed");

  std::uint64_t blob_total = 0;
  for (const auto& [key, bytes] : resources.blobs) {
    const std::uint64_t length = bytes.size();
    // Subtracting from the limit avoids overflow in the sum, and blob_total never exceeds the
    // limit, so the subtraction cannot wrap either. Empty blobs are refused here, including
    // zero-length slices that extract_resource_blobs lets through its loop.
    if (length == 0 || length > k_max_total_blob_bytes - blob_total)
      return refuse("project resource blob hash/size is invalid");
    blob_total += length;
    // A SHA-256 digest is 32 bytes, hence 64 hex digits. The length test comes first, so a key of
    // the wrong size costs no hashing.
    if (key.size() != 64 || (!digests_known && key != blob_sha256_hex(bytes)))
      return refuse("project resource blob hash/size is invalid");
  }

  if (resources.reference_library) {
    // at() cannot throw: the reference library's digest is in `bound`, and each of those was found
    // in blobs above. The parsed document is dropped; only its success matters.
    const auto& library = resources.blobs.at(*resources.reference_library);
    if (auto document = ov::jcd::read_jcd_document(library); !document)
      return std::unexpected(IoError::invalid_data(document.error().message()));
  }
  return {};
}

}  // namespace

std::string blob_sha256_hex(std::span<const std::uint8_t> bytes) {
  return ov::core::hash::digest_hex(ov::core::hash::sha256(bytes));
}

std::expected<void, IoError> validate_resource_path(std::string_view text) {
  // The UTF-8 check must run before has_control_character, which relies on valid input.
  if (text.empty() || text.size() > k_max_resource_path_bytes || !ov::core::utf8::is_valid(text) ||
      has_control_character(text))
    return refuse("project resource source path is invalid");
  return {};
}

bool is_canonical_material_key(std::string_view key) {
  if (key.empty() || key.size() > k_max_material_key_bytes) return false;
  if (!ov::core::utf8::is_valid(key) || has_control_character(key)) return false;
  // Trimming only detects white space at either end; a key with inner spaces is still canonical.
  if (ov::core::utf8::trim_white_space(key).size() != key.size()) return false;
  // Only ASCII capitals are refused. The names "." and ".." pass here, so extraction accepts them
  // and write_resource_payload has to refuse them itself.
  for (const char c : key)
    if ((c >= 'A' && c <= 'Z') || c == '/' || c == '\\') return false;
  return true;
}

std::expected<void, IoError> validate_resource_manifest(const ProjectResources& resources) {
  return validate(resources, false);
}

std::expected<ProjectResources, IoError> extract_resource_blobs(
    std::span<const std::uint8_t> payload, ResourceManifest manifest) {
  if (manifest.payload_bytes != payload.size() || manifest.blobs.size() > k_max_resource_blobs)
    return refuse("project resource payload count/size mismatch");

  ProjectResources resources;
  std::uint64_t expected_offset = 0;
  for (const auto& [key, slice] : manifest.blobs) {
    // Proves that offset + length below cannot wrap.
    if (slice.length > ~std::uint64_t{0} - slice.offset)
      return refuse("project resource blob range overflow");
    // Slices must follow one another in the manifest's iteration order. With lengths 10 and 5 the
    // offsets must be 0 and 10, giving a payload of 15 bytes.
    if (slice.offset != expected_offset || slice.length > k_max_total_blob_bytes)
      return refuse("project resource blob slices overlap or leave gaps");
    const std::uint64_t end = slice.offset + slice.length;
    // subspan has undefined behaviour outside the payload, so this has to come before it.
    if (end > payload.size()) return refuse("project resource blob outside payload");
    const auto bytes = payload.subspan(static_cast<std::size_t>(slice.offset),
                                       static_cast<std::size_t>(slice.length));
    if (key != blob_sha256_hex(bytes)) return refuse("project resource blob checksum mismatch");
    resources.blobs.emplace_hint(resources.blobs.end(), key, Bytes(bytes.begin(), bytes.end()));
    expected_offset = end;
  }
  if (expected_offset < payload.size())
    return refuse("project resource payload has trailing bytes");

  resources.paths = std::move(manifest.paths);
  resources.materials = std::move(manifest.materials);
  resources.reference_library = std::move(manifest.reference_library);
  // Each key was compared with its digest in the loop, so the blobs need not be hashed again.
  if (auto r = validate(resources, true); !r) return std::unexpected(std::move(r.error()));
  return resources;
}

std::expected<ResourcePayload, IoError> write_resource_payload(const ProjectResources& resources) {
  if (auto r = validate_resource_manifest(resources); !r)
    return std::unexpected(std::move(r.error()));
  // A key is a name and never a path component, but "." and ".." would be read as one by any
  // consumer that forgets it; a file we write never carries them.
  for (const auto& [key, material] : resources.materials)
    if (key == "." || key == "..") return refuse("project resource material key is not canonical");

  ResourcePayload out;
  // The sum cannot overflow, since validation has already capped it.
  std::size_t total = 0;
  for (const auto& [key, bytes] : resources.blobs) total += bytes.size();
  out.payload.reserve(total);
  for (const auto& [key, bytes] : resources.blobs) {
    // The offset is the payload size before this blob is appended, so the entry must be recorded
    // first. Blobs of 10 and 5 bytes get {0, 10} and {10, 5}, the gapless layout
    // extract_resource_blobs requires.
    out.manifest.blobs.emplace_hint(out.manifest.blobs.end(), key,
                                    BlobSlice{out.payload.size(), bytes.size()});
    out.payload.insert(out.payload.end(), bytes.begin(), bytes.end());
  }
  out.manifest.paths = resources.paths;
  out.manifest.materials = resources.materials;
  out.manifest.reference_library = resources.reference_library;
  out.manifest.payload_bytes = out.payload.size();
  return out;
}

}  // namespace ov::io
