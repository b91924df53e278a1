// The JSON form of the resource description: read straight from the manifest text, written
// compactly with every key in field order.
#include <fmt/format.h>

#include "json_fields.hpp"
#include "ov-doc/json/number_text.hpp"
#include "ov-io/resources.hpp"

namespace ov::io {
namespace {

namespace json = ov::doc::json;
using json::Reader;
using json_fields::Result;

// All 64 bits set, so as a maximum it lets every unsigned 64-bit literal through.
constexpr std::uint64_t k_u64_max = ~std::uint64_t{0};

// A null empties out, so it also removes a value held before; on an error out is left as it was.
Result<void> read_optional_path(Reader& reader, std::optional<std::string>& out) {
  auto text = json_fields::read_optional_text(reader);
  if (!text) return std::unexpected(std::move(text.error()));
  out = std::move(*text);
  return {};
}

// The cases are positions in the names table of read_paths; the default is index 4, the texture
// overrides.
Result<void> read_paths_member(Reader& reader, std::size_t index, ResourcePaths& out) {
  switch (index) {
    case 0:
      return read_optional_path(reader, out.material_directory);
    case 1:
      return read_optional_path(reader, out.texture_root);
    case 2:
      return read_optional_path(reader, out.database_directory);
    case 3:
      return read_optional_path(reader, out.reference_source);
    default:
      out.texture_overrides.clear();
      return json_fields::read_map(reader, [&](Reader& r, std::string key) -> Result<void> {
        auto value = json_fields::read_text(r);
        if (!value) return std::unexpected(std::move(value.error()));
        // If the text repeats a key, the later value replaces the earlier one.
        out.texture_overrides.insert_or_assign(std::move(key), std::move(*value));
        return {};
      });
  }
}

Result<ResourcePaths> read_paths(Reader& reader) {
  static constexpr std::array<std::string_view, 5> names = {
      "material_directory", "texture_root", "database_directory", "reference_source",
      "texture_overrides"};
  return json_fields::read_streamed_record<ResourcePaths>(
      reader, names, {false, false, false, false, true}, 5, "ResourcePaths", read_paths_member);
}

// Takes exactly as many elements as the array has slots, each a text or null. Slots are filled in
// order, so a failure part way leaves the earlier ones already set.
Result<void> read_textures(Reader& reader, std::array<std::optional<std::string>, 4>& out) {
  constexpr std::string_view expected = "an array of length 4";
  if (reader.peek() != '[') return std::unexpected(json_fields::refuse_type(reader, expected));
  if (auto e = reader.enter(); !e) return std::unexpected(std::move(e.error()));
  bool first = true;
  for (std::size_t i = 0; i < out.size(); ++i) {
    auto more = reader.next_element(first);
    if (!more) return std::unexpected(std::move(more.error()));
    // The index equals the number of elements read so far: an array with two elements ends at i =
    // 2 and is reported as having length 2.
    if (!*more) return std::unexpected(reader.located(json::invalid_length(i, expected)));
    if (auto r = read_optional_path(reader, out[i]); !r) return r;
  }
  // The loop stops after the fourth element without looking at what follows, so the end of the
  // array still has to be consumed here.
  return reader.close_fixed_array();
}

// The cases are positions in the names table of read_material; the default is index 2, the
// textures.
Result<void> read_material_member(Reader& reader, std::size_t index, EmbeddedMaterial& out) {
  switch (index) {
    case 0:
      return read_optional_path(reader, out.source_directory);
    case 1: {
      // The file content is stored as a JSON array of numbers, so an element outside 0 to 255
      // fails the whole material.
      auto bytes = json_fields::read_bytes(reader);
      if (!bytes) return std::unexpected(std::move(bytes.error()));
      out.mtl = std::move(*bytes);
      return {};
    }
    default:
      return read_textures(reader, out.textures);
  }
}

Result<EmbeddedMaterial> read_material(Reader& reader) {
  static constexpr std::array<std::string_view, 3> names = {"source_directory", "mtl", "textures"};
  return json_fields::read_streamed_record<EmbeddedMaterial>(
      reader, names, {false, true, true}, 3, "EmbeddedMaterial", read_material_member);
}

Result<BlobSlice> read_slice(Reader& reader) {
  static constexpr std::array<std::string_view, 2> names = {"offset", "length"};
  return json_fields::read_streamed_record<BlobSlice>(
      reader, names, {true, true}, 2, "BlobSlice",
      [](Reader& r, std::size_t index, BlobSlice& out) -> Result<void> {
        // Both members have the same form, so one read serves them and the index picks the target.
        // Only the 64-bit range is checked; the slice is not compared with the payload size here.
        auto n = json_fields::read_unsigned(r, k_u64_max, "u64");
        if (!n) return std::unexpected(std::move(n.error()));
        (index == 0 ? out.offset : out.length) = *n;
        return {};
      });
}

// The cases are positions in the names table of ResourceManifest::from_json; the default is index
// 4, payload_bytes. Nested records are read completely before they are stored, so a failing one
// leaves no half-filled entry.
Result<void> read_manifest_member(Reader& reader, std::size_t index, ResourceManifest& out) {
  switch (index) {
    case 0: {
      auto paths = read_paths(reader);
      if (!paths) return std::unexpected(std::move(paths.error()));
      out.paths = std::move(*paths);
      return {};
    }
    case 1:
      // The map is emptied once before reading, and a repeated key then replaces the earlier
      // material instead of being ignored.
      out.materials.clear();
      return json_fields::read_map(reader, [&](Reader& r, std::string key) -> Result<void> {
        auto material = read_material(r);
        if (!material) return std::unexpected(std::move(material.error()));
        out.materials.insert_or_assign(std::move(key), std::move(*material));
        return {};
      });
    case 2:
      return read_optional_path(reader, out.reference_library);
    case 3:
      out.blobs.clear();
      return json_fields::read_map(reader, [&](Reader& r, std::string key) -> Result<void> {
        auto slice = read_slice(r);
        if (!slice) return std::unexpected(std::move(slice.error()));
        out.blobs.insert_or_assign(std::move(key), *slice);
        return {};
      });
    default: {
      auto n = json_fields::read_unsigned(reader, k_u64_max, "u64");
      if (!n) return std::unexpected(std::move(n.error()));
      out.payload_bytes = *n;
      return {};
    }
  }
}

// An absent text is written as null rather than left out, which read_optional_text turns back into
// no value.
void write_optional_text(std::string& out, const std::optional<std::string>& text) {
  if (text)
    json::write_string(out, *text);
  else
    out += "null";
}

// Map keys are data and may hold quotes or backslashes, so they go through write_string like any
// other text.
void write_key(std::string& out, std::string_view key) {
  json::write_string(out, key);
  out.push_back(':');
}

}  // namespace

// There are three outcomes: an error, an empty optional for null, and a filled one for an object.
// The optional lets the caller tell "no resources" from a failed read.
std::expected<std::optional<ResourceManifest>, json::ReadError> ResourceManifest::from_json(
    Reader& reader) {
  using Out = std::optional<ResourceManifest>;
  // Only null can start with n; read_value still has to consume it, and it reports a misspelt
  // literal.
  if (reader.peek() == 'n') {
    auto value = reader.read_value();
    if (!value) return std::unexpected(std::move(value.error()));
    return Out{};
  }
  static constexpr std::array<std::string_view, 5> names = {
      "paths", "materials", "reference_library", "blobs", "payload_bytes"};
  auto manifest = json_fields::read_streamed_record<ResourceManifest>(
      reader, names, {true, true, false, true, true}, 5, "ResourceManifest", read_manifest_member);
  if (!manifest) return std::unexpected(std::move(manifest.error()));
  return Out{std::move(*manifest)};
}

// Commas and brackets are placed by hand: a literal that starts a new member also closes the one
// before it. Moving a member therefore means adjusting the literals on both sides of it.
void ResourceManifest::to_json(std::string& out) const {
  out += "{\"paths\":{";
  write_key(out, "material_directory");
  write_optional_text(out, paths.material_directory);
  out += ",\"texture_root\":";
  write_optional_text(out, paths.texture_root);
  out += ",\"database_directory\":";
  write_optional_text(out, paths.database_directory);
  out += ",\"reference_source\":";
  write_optional_text(out, paths.reference_source);
  out += ",\"texture_overrides\":{";
  bool first = true;
  for (const auto& [key, value] : paths.texture_overrides) {
    // exchange returns the old flag and clears it, so the first entry gets no comma and each later
    // one does.
    if (!std::exchange(first, false)) out.push_back(',');
    write_key(out, key);
    json::write_string(out, value);
  }
  // This literal does not go through fmt, so both closing braces are printed: one ends
  // texture_overrides, the other paths.
  out += "}},\"materials\":{";
  // The flag is shared by the three maps and has to be set again before each, or the next map
  // would start with a comma.
  first = true;
  for (const auto& [key, material] : materials) {
    if (!std::exchange(first, false)) out.push_back(',');
    write_key(out, key);
    out += "{\"source_directory\":";
    write_optional_text(out, material.source_directory);
    out += ",\"mtl\":[";
    for (std::size_t i = 0; i < material.mtl.size(); ++i) {
      if (i > 0) out.push_back(',');
      // fmt prints a byte as a number, so the bytes 10 and 255 come out as 10,255, the form that
      // read_bytes takes back.
      fmt::format_to(std::back_inserter(out), "{}", material.mtl[i]);
    }
    out += "],\"textures\":[";
    for (std::size_t i = 0; i < material.textures.size(); ++i) {
      if (i > 0) out.push_back(',');
      write_optional_text(out, material.textures[i]);
    }
    // Ends the texture array and then the object of this material; the map itself stays open for
    // the next entry.
    out += "]}";
  }
  out += "},\"reference_library\":";
  write_optional_text(out, reference_library);
  out += ",\"blobs\":{";
  first = true;
  for (const auto& [key, slice] : blobs) {
    if (!std::exchange(first, false)) out.push_back(',');
    write_key(out, key);
    // Doubled braces print as single ones here, so offset 0 and length 16 give
    // {"offset":0,"length":16}.
    fmt::format_to(std::back_inserter(out), "{{\"offset\":{},\"length\":{}}}", slice.offset,
                   slice.length);
  }
  // Through fmt, the first doubled brace prints the one that ends blobs and the last prints the
  // one that ends the whole object: a size of 0 gives },"payload_bytes":0}.
  fmt::format_to(std::back_inserter(out), "}},\"payload_bytes\":{}}}", payload_bytes);
}

}  // namespace ov::io
