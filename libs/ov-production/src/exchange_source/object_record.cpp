/*
 * Builds the part of a source record that does not depend on the geometry: ids, path, layer, role,
 * material name and material mapping. The path starts with the root index and leads down to the
 * object, and the id, the name and the persistent root id are all derived from it. push_object or
 * push_fallback later completes the record with the geometry or with a reason.
 */
#include "ov-production/exchange_source/object_record.hpp"

#include <string>

#include <fmt/format.h>

#include "ov-production/job/part_record.hpp"
#include "ov-core/stop.hpp"
#include "ov-core/utf8.hpp"
#include "ov-scene/facet_mesh.hpp"
#include "ov-scene/gem_library.hpp"

namespace ov::production::exchange_source {
namespace {

// The path 7, 0, 2 gives 7/0/2 with a slash as separator; an empty path gives an empty string.
std::string joined(std::span<const std::uint64_t> path, char separator) {
  std::string out;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (i > 0) out += separator;
    out += fmt::to_string(path[i]);
  }
  return out;
}

// The name field as text: lossy UTF-8, then NULs and white space trimmed from both ends.
std::string material_name(const jcd::Bytes& bytes) {
  const std::string decoded = core::utf8::lossy(bytes);
  // The view points into decoded, so the trimmed text is copied into a new string before decoded
  // goes away.
  std::string_view text = decoded;
  while (!text.empty() && text.front() == '\0') text.remove_prefix(1);
  while (!text.empty() && text.back() == '\0') text.remove_suffix(1);
  return std::string(core::utf8::trim_white_space(text));
}

// An id is given only if both maps agree. If two roots map to one id, only the root that the
// reverse map names gets it, and the other gets null.
nlohmann::json persistent_root_id(const doc::PersistentRootIds& ids, std::uint64_t root) {
  const auto id = ids.ids_by_root().find(root);
  if (id == ids.ids_by_root().end()) return nullptr;
  const auto back = ids.roots_by_id().find(id->second);
  if (back == ids.roots_by_id().end() || back->second != root) return nullptr;
  return id->second.to_string();
}

}  // namespace

SourceObjectRecord object_record(const doc::PersistentRootIds& root_ids,
                                 const jcd::JcdObject& object, std::span<const std::uint64_t> path,
                                 std::int32_t layer, std::span<const nlohmann::json> boolean_path,
                                 std::string_view role) {
  // path.front() is read below, which is undefined on an empty span.
  core::require(!path.empty(), "an exchange source path starts with its root");
  const auto& header = object.header();
  const std::uint32_t type_id = object.type_id();
  const auto [inverse, mode] = scene::placement_with_inverse(
      type_id, static_cast<std::uint8_t>(header.flags & 0xFFu),
      scene::matrix_of(header.facet_frame), scene::matrix_of(header.placement));

  SourceObjectRecord record = nlohmann::json::object();
  record["boolean_path"] = nlohmann::json::array();
  for (const auto& step : boolean_path) record["boolean_path"].push_back(step);
  record["id"] = "root/" + joined(path, '/');
  record["layer"] = layer;
  record["material_mapping"] = {{"inverse_matrix", matrix_values_json(inverse)},
                                {"mode", static_cast<std::uint64_t>(mode)}};
  record["material_name"] = material_name(header.name);
  // The raw bytes are kept beside the text because lossy decoding and trimming cannot be reversed.
  record["material_name_bytes"] = nlohmann::json::array();
  auto& bytes = record["material_name_bytes"];
  for (const std::uint8_t b : header.name) bytes.push_back(static_cast<std::uint64_t>(b));
  // Type 2 at path 7, 0 is named JCD 2 7.0.
  record["name"] = fmt::format("JCD {} {}", type_id, joined(path, '.'));
  record["path"] = nlohmann::json::array();
  for (const std::uint64_t p : path) record["path"].push_back(p);
  // The lookup uses the root, so nested objects share the persistent id of the root they belong
  // to.
  record["persistent_root_id"] = persistent_root_id(root_ids, path.front());
  record["role"] = std::string(role);
  record["root_arena"] = path.front();
  record["source_type"] = static_cast<std::uint64_t>(type_id);
  return record;
}

}  // namespace ov::production::exchange_source
