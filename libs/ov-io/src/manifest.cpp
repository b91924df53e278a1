/*
 * Reads and writes the project manifest as one JSON object and ties its schema version to its
 * contents. read_manifest passes each member, by its index in a table of names, to
 * read_manifest_member, which fills a Manifest; write_manifest emits the keys in the same order
 * and leaves out empty lists and absent resources. schema_version_for picks the version for a set
 * of contents and check_manifest_version tests a given one, so the two have to change together.
 */
#include "ov-io/manifest.hpp"

#include <array>

#include <fmt/format.h>

#include "json_fields.hpp"
#include "ov-doc/json/number_text.hpp"

namespace ov::io {
namespace {

namespace json = ov::doc::json;
using json::Reader;
using json_fields::Result;

template <typename T>
Result<void> read_record_list(Reader& reader, std::vector<T>& out) {
  // Emptying the vector first makes the array replace its contents rather than add to them.
  out.clear();
  return json_fields::read_list(reader, [&](Reader& r) -> Result<void> {
    auto record = T::from_json(r);
    if (!record) return std::unexpected(std::move(record.error()));
    out.push_back(std::move(*record));
    return {};
  });
}

Result<void> read_manifest_member(Reader& reader, std::size_t index, Manifest& out) {
  // The case numbers are positions in the names table of read_manifest; reordering one without the
  // other would put values into the wrong fields.
  switch (index) {
    case 0: {
      auto version = json_fields::read_unsigned(reader, 0xFFFF'FFFFu, "u32");
      if (!version) return std::unexpected(std::move(version.error()));
      out.schema_version = static_cast<std::uint32_t>(*version);
      return {};
    }
    case 1:
    case 4: {
      auto text = json_fields::read_text(reader);
      if (!text) return std::unexpected(std::move(text.error()));
      (index == 1 ? out.document_id : out.geometry_sha256) = std::move(*text);
      return {};
    }
    case 2:
      out.root_object_ids.clear();
      return json_fields::read_list(reader, [&](Reader& r) -> Result<void> {
        auto text = json_fields::read_text(r);
        if (!text) return std::unexpected(std::move(text.error()));
        out.root_object_ids.push_back(std::move(*text));
        return {};
      });
    case 3: {
      auto length = json_fields::read_unsigned(reader, ~std::uint64_t{0}, "u64");
      if (!length) return std::unexpected(std::move(length.error()));
      out.geometry_bytes = *length;
      return {};
    }
    case 5:
      return read_record_list(reader, out.features);
    case 6:
      return read_record_list(reader, out.removed_curves);
    // Index 7, the resources. A null here yields an empty optional, so it leaves the manifest in
    // the same state as a missing key.
    default: {
      auto resources = ResourceManifest::from_json(reader);
      if (!resources) return std::unexpected(std::move(resources.error()));
      out.resources = std::move(*resources);
      return {};
    }
  }
}

template <typename T>
void write_record_list(std::string& out, std::string_view key, const std::vector<T>& records) {
  if (records.empty()) return;
  // The comma comes with the key, so this may only be called after another member has been
  // written.
  out += ",\"";
  out += key;
  out += "\":[";
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (i > 0) out.push_back(',');
    records[i].to_json(out);
  }
  out.push_back(']');
}

}  // namespace

std::expected<Manifest, json::ReadError> read_manifest(std::string_view text) {
  static constexpr std::array<std::string_view, 8> names = {
      "schema_version",  "document_id", "root_object_ids", "geometry_bytes",
      "geometry_sha256", "features",    "removed_curves",  "resources"};
  Reader reader(text);
  auto manifest = json_fields::read_streamed_record<Manifest>(
      reader, names, {true, true, true, true, true, false, false, false}, 5, "Manifest",
      read_manifest_member);
  if (!manifest) return std::unexpected(std::move(manifest.error()));
  if (auto end = reader.finish(); !end) return std::unexpected(std::move(end.error()));
  return manifest;
}

std::string write_manifest(const Manifest& manifest) {
  std::string out;
  // A doubled brace is fmt's escape for a single one, so the text starts with one opening brace.
  fmt::format_to(std::back_inserter(out),
                 "{{\"schema_version\":{},\"document_id\":", manifest.schema_version);
  json::write_string(out, manifest.document_id);
  out += ",\"root_object_ids\":[";
  for (std::size_t i = 0; i < manifest.root_object_ids.size(); ++i) {
    if (i > 0) out.push_back(',');
    json::write_string(out, manifest.root_object_ids[i]);
  }
  fmt::format_to(std::back_inserter(out),
                 "],\"geometry_bytes\":{},\"geometry_sha256\":", manifest.geometry_bytes);
  json::write_string(out, manifest.geometry_sha256);
  write_record_list(out, "features", manifest.features);
  write_record_list(out, "removed_curves", manifest.removed_curves);
  if (manifest.resources) {
    out += ",\"resources\":";
    manifest.resources->to_json(out);
  }
  out.push_back('}');
  return out;
}

// The tests run from the highest version down because the highest need decides: features together
// with removed curves give 3, features alone give 2, and resources give 4 whatever else is
// present.
std::uint32_t schema_version_for(bool has_resources, bool has_removed_curves, bool has_features) {
  if (has_resources) return 4;
  if (has_removed_curves) return 3;
  if (has_features) return 2;
  return 1;
}

// geometry_length and trailing are what the caller measured in the file: the length of the
// geometry section and the number of bytes after it. They are held against what the manifest
// claims.
std::expected<void, IoError> check_manifest_version(const Manifest& manifest,
                                                    std::uint64_t geometry_length,
                                                    std::uint64_t trailing) {
  const auto refuse = [] {
    return std::unexpected(IoError::invalid_data("unsupported or inconsistent project manifest"));
  };
  const auto version = manifest.schema_version;
  if (version < 1 || version > 4) return refuse();
  // Version 4 must have resources, but either list may be empty or filled, and trailing bytes are
  // not judged here because they are the resource payload.
  if (version == 4) {
    if (!manifest.resources) return refuse();
  } else {
    const bool features = !manifest.features.empty();
    const bool removed = !manifest.removed_curves.empty();
    // The lists must call for exactly the stated version: version 2 with removed curves fails
    // since that needs 3, while version 3 accepts removed curves with or without features.
    const bool lists_fit = version == 1   ? !features && !removed
                           : version == 2 ? features && !removed
                                          : removed;
    if (!lists_fit || trailing != 0 || manifest.resources) return refuse();
  }
  // This holds for every version, so it stands after the branches.
  if (manifest.geometry_bytes != geometry_length) return refuse();
  return {};
}

std::string sha256_hex(std::span<const std::uint8_t> bytes) { return blob_sha256_hex(bytes); }

}  // namespace ov::io
