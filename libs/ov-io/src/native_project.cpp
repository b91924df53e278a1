/*
 * Converts between a NativeProject and its file image, which is a header with signature, two
 * lengths and a SHA-256 digest, followed by the JSON manifest, the geometry and the resource
 * payload. Reading works inwards: lengths, digest, manifest, version, identities, geometry hash
 * and model are checked in turn before the project is filled. Writing runs the same model checks
 * before it lays out any bytes and puts the digest in last. Both directions stop at the first
 * failure and return no partial result.
 */
#include "ov-io/native_project.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "ov-core/hash.hpp"
#include "ov-io/consistency.hpp"
#include "ov-io/manifest.hpp"
#include "ov-io/project_ids.hpp"

namespace ov::io {
namespace {

constexpr std::array<std::uint8_t, 8> k_signature = {'O', 'V', 'P', 'R', 'J', '0', '0', '1'};
// The signature takes 8 bytes, the manifest length 4 and the geometry length 8, so the digest
// starts at 8 + 4 + 8 = 20.
constexpr std::size_t k_digest_offset = 20;

std::unexpected<IoError> refuse(std::string message) {
  return std::unexpected(IoError::invalid_data(std::move(message)));
}

// Assembles the value by shifts, so the result does not depend on the byte order of the host: the
// bytes 01 02 00 00 give 0x0201. There is no bounds check; the caller must know that sizeof(T)
// bytes exist at the offset.
template <typename T>
T load_le(std::span<const std::uint8_t> bytes, std::size_t offset) {
  T value = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i)
    value |= static_cast<T>(static_cast<T>(bytes[offset + i]) << (8 * i));
  return value;
}

// Appends the lowest byte first, the inverse of load_le. The field's position is simply the
// current end of the buffer, so the order of the calls fixes the header layout.
template <typename T>
void store_le(Bytes& out, T value) {
  for (std::size_t i = 0; i < sizeof(T); ++i)
    out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// The four model checks, in the order both directions run them.
std::expected<void, IoError> check_model(std::span<const std::uint8_t> geometry,
                                         std::span<const ov::core::identity::PersistentId> ids,
                                         std::span<const ov::doc::feature::FeatureRecord> features,
                                         std::span<const RemovedCurveRecord> removed) {
  auto roots = check_project_roots(geometry, ids);
  if (!roots) return std::unexpected(std::move(roots.error()));
  if (auto r = check_project_features(features, *roots); !r) return r;
  if (auto r = check_project_geometry(geometry, ids, features); !r) return r;
  return check_removed_curves(*roots, removed);
}

}  // namespace

std::expected<NativeProject, IoError> read_native_project(std::span<const std::uint8_t> image) {
  // The size test has to come first, since the signature comparison and the loads below read at
  // fixed offsets.
  if (image.size() < k_native_project_header_bytes ||
      !std::equal(k_signature.begin(), k_signature.end(), image.begin()))
    return refuse("unsupported or truncated native project header");
  const auto m = load_le<std::uint32_t>(image, 8);
  const auto g = load_le<std::uint64_t>(image, 12);
  if (g >> 63) return refuse("project lengths exceed format limits");
  // m < 2^32 and g < 2^63: the sum cannot wrap.
  const std::uint64_t sections_end = k_native_project_header_bytes + std::uint64_t{m} + g;
  // Only an image that is too short fails here. Bytes beyond the sections become the payload, and
  // check_manifest_version refuses them for versions below 4. Passing this test also means g fits
  // the image, so the later casts to size_t lose nothing.
  if (sections_end > image.size()) return refuse("truncated or trailing native project data");

  const auto body = image.subspan(k_native_project_header_bytes);
  // The digest covers everything after the header, payload included, and is compared before any
  // section is parsed, so damaged data stops here rather than as a confusing manifest error.
  const auto digest = ov::core::hash::sha256(body);
  if (!std::equal(digest.begin(), digest.end(), image.begin() + k_digest_offset))
    return refuse("native project checksum mismatch");

  // These are views into the image, not copies. With m = 100 and g = 1000 the manifest is body
  // bytes 0 to 99, the geometry 100 to 1099, and the payload whatever follows.
  const auto manifest_bytes = body.first(m);
  const auto geometry = body.subspan(m, static_cast<std::size_t>(g));
  const auto payload = image.subspan(static_cast<std::size_t>(sections_end));

  auto manifest = read_manifest(std::string_view(
      reinterpret_cast<const char*>(manifest_bytes.data()), manifest_bytes.size()));
  if (!manifest) return refuse(manifest.error().to_string());
  if (auto r = check_manifest_version(*manifest, g, payload.size()); !r)
    return std::unexpected(std::move(r.error()));

  auto document_id = parse_document_id(manifest->document_id);
  if (!document_id) return std::unexpected(std::move(document_id.error()));
  auto root_ids = parse_persistent_ids(manifest->root_object_ids);
  if (!root_ids) return std::unexpected(std::move(root_ids.error()));

  // A second hash, over the geometry alone, ties the manifest to this very geometry, independently
  // of the header digest.
  if (sha256_hex(geometry) != manifest->geometry_sha256)
    return refuse("project geometry checksum mismatch");

  if (auto r = check_model(geometry, *root_ids, manifest->features, manifest->removed_curves); !r)
    return std::unexpected(std::move(r.error()));

  NativeProject project;
  if (manifest->resources) {
    // The resource description is moved out of the manifest here; only the feature and curve lists
    // are still taken from it afterwards.
    auto resources = extract_resource_blobs(payload, std::move(*manifest->resources));
    if (!resources) return std::unexpected(std::move(resources.error()));
    project.resources = std::move(*resources);
  }
  project.document_id = *document_id;
  project.root_ids = std::move(*root_ids);
  // Copied out of the view, so the project's geometry does not depend on the lifetime of the
  // image.
  project.geometry.assign(geometry.begin(), geometry.end());
  project.features = std::move(manifest->features);
  project.removed_curves = std::move(manifest->removed_curves);
  return project;
}

std::expected<Bytes, IoError> write_native_project(const NativeProject& project) {
  // A zero namespace has no canonical text: the file would be one the reader refuses.
  if (project.document_id == 0 || std::any_of(project.root_ids.begin(), project.root_ids.end(),
                                              [](const auto& id) { return id.namespace_ == 0; }))
    return std::unexpected(persistent_id_io_error());
  // The same checks as on reading, so a model that the reader would refuse on these grounds is
  // never written.
  if (auto r =
          check_model(project.geometry, project.root_ids, project.features, project.removed_curves);
      !r)
    return std::unexpected(std::move(r.error()));
  // The writer puts null for a NaN or an infinity, which no reader takes back.
  for (const auto& record : project.features)
    if (!ov::doc::feature::all_numbers_finite(record.recipe))
      return refuse("feature record holds a non-finite number");

  Manifest manifest;
  ResourcePayload resources;
  if (project.resources) {
    auto laid_out = write_resource_payload(*project.resources);
    if (!laid_out) return std::unexpected(std::move(laid_out.error()));
    resources = std::move(*laid_out);
    // Only the description moves into the manifest; the payload bytes stay in resources until they
    // are appended at the end of the image.
    manifest.resources = std::move(resources.manifest);
  }
  // The version follows from the contents, which is what check_manifest_version demands when the
  // file is read back.
  manifest.schema_version = schema_version_for(
      project.resources.has_value(), !project.removed_curves.empty(), !project.features.empty());
  manifest.document_id = ov::core::identity::format_namespace(project.document_id);
  manifest.root_object_ids.reserve(project.root_ids.size());
  for (const auto& id : project.root_ids)
    manifest.root_object_ids.push_back(persistent_id_text(id));
  manifest.geometry_bytes = project.geometry.size();
  manifest.geometry_sha256 = sha256_hex(project.geometry);
  manifest.features = project.features;
  manifest.removed_curves = project.removed_curves;

  const std::string text = write_manifest(manifest);
  // Without this limit the cast to 32 bits below would drop the upper part of the length and the
  // reader would split the sections in the wrong place.
  if (text.size() > 0xFFFF'FFFFu) return refuse("project manifest exceeds its u32 length field");

  Bytes image;
  image.reserve(k_native_project_header_bytes + text.size() + project.geometry.size() +
                resources.payload.size());
  image.insert(image.end(), k_signature.begin(), k_signature.end());
  store_le(image, static_cast<std::uint32_t>(text.size()));
  store_le(image, static_cast<std::uint64_t>(project.geometry.size()));
  // The image holds 20 bytes at this point; padding with zeros up to the header size reserves the
  // place of the digest, so the manifest starts at the right offset.
  image.resize(k_native_project_header_bytes, 0);
  image.insert(image.end(), text.begin(), text.end());
  image.insert(image.end(), project.geometry.begin(), project.geometry.end());
  image.insert(image.end(), resources.payload.begin(), resources.payload.end());
  // This has to wait until all three sections are in place, since the reader hashes everything
  // after the header. The copy then overwrites the reserved zeros.
  const auto digest =
      ov::core::hash::sha256(std::span(image).subspan(k_native_project_header_bytes));
  std::copy(digest.begin(), digest.end(), image.begin() + k_digest_offset);
  return image;
}

}  // namespace ov::io
