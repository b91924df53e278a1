// The record that names one object of an exchange source manifest within its root: identity
// texts, layer, material name and mapping, role, JCD type and the Boolean steps above it.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include <nlohmann/json.hpp>

#include "orvacad-jcd/model.hpp"
#include "ov-doc/persistent_root_ids.hpp"

namespace ov::production::exchange_source {

// A JSON object with exactly the keys "boolean_path", "id", "layer", "material_mapping",
// "material_name", "material_name_bytes", "name", "path", "persistent_root_id", "role",
// "root_arena" and "source_type"; callers add "kind" and "geometry", or "reason".
using SourceObjectRecord = nlohmann::json;

// Builds the record of `object` reached by `path` (the root's index first, then one member index
// per Group passed; at least one element). Never fails.
//   "id"   "root/" + the path joined by "/";  "name"  "JCD " + type id + " " + path joined by ".".
//   "persistent_root_id"  the root's identity text when `root_ids` maps the root to an id that
//                         maps back to the same root, else null.
//   "material_name"       the header's name bytes decoded as UTF-8 (invalid sequences become
//                         U+FFFD), NULs and then Unicode white space stripped from both ends;
//                         "material_name_bytes" lists the bytes untouched.
//   "material_mapping"    {"inverse_matrix": the 16 f32 of the inverse mapping matrix (the
//                         identity when it is singular; a Facet maps through its local frame),
//                         row by row, null where not finite; "mode": the mapping mode byte}.
SourceObjectRecord object_record(const doc::PersistentRootIds& root_ids,
                                 const jcd::JcdObject& object, std::span<const std::uint64_t> path,
                                 std::int32_t layer, std::span<const nlohmann::json> boolean_path,
                                 std::string_view role);

}  // namespace ov::production::exchange_source
