// A feature's recipe (its sources, parameters and placing matrices) and the feature record of a
// project manifest, read straight from the manifest text and written compactly.
#pragma once

#include <array>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ov-core/identity.hpp"
#include "ov-doc/feature/parameters.hpp"
#include "ov-doc/json/reader.hpp"

namespace ov::doc::feature {

using Matrix16 = std::array<double, 16>;

struct FeatureRecipe {
  std::vector<ov::core::identity::PersistentId> sources;  // in the order the kind takes them
  FeatureParameters parameters;
  std::optional<Matrix16> coordinate_frame;  // left out when absent
  std::optional<Matrix16> output_transform;  // left out when absent

  // Appends {"sources":[...],"parameters":{...}} and the matrices that are present.
  void to_json(std::string& out) const;

  // An object (members in any order, each once; "sources" and "parameters" required) or an
  // array of two to four elements; the fifth element is refused as trailing characters.
  static std::expected<FeatureRecipe, json::ReadError> from_json(json::Reader& reader);

  friend bool operator==(const FeatureRecipe&, const FeatureRecipe&) = default;
};

// One element of a manifest's "features" array.
struct FeatureRecord {
  ov::core::identity::PersistentId output;
  FeatureRecipe recipe;

  // Appends {"output":"...","recipe":{...}}.
  void to_json(std::string& out) const;

  // An object with "output" and "recipe", or a two-element array.
  static std::expected<FeatureRecord, json::ReadError> from_json(json::Reader& reader);

  friend bool operator==(const FeatureRecord&, const FeatureRecord&) = default;
};

// True when the parameters and both matrices (when present) hold only finite numbers.
bool all_numbers_finite(const FeatureRecipe& recipe);

// The one message of every refused identity text.
inline constexpr std::string_view k_persistent_id_message =
    "persistent ID must be canonical lowercase hex with a nonzero namespace";

// The reading error that carries k_persistent_id_message (no position yet).
json::ReadError persistent_id_json_error();

// Reads one JSON string and parses it as an identity; another JSON type is an invalid type
// ("a string"); a non-canonical text is refused with k_persistent_id_message.
std::expected<ov::core::identity::PersistentId, json::ReadError> persistent_id_from_json(
    json::Reader& reader);

// Reads a whole JSON array of strings first (a non-string element is an invalid type), then
// parses the texts in order; the first non-canonical text ends the read.
std::expected<std::vector<ov::core::identity::PersistentId>, json::ReadError>
persistent_id_list_from_json(json::Reader& reader);

// "null" or exactly 16 numbers, each taken as f64 (the array counts as one nesting level).
std::expected<std::optional<Matrix16>, json::ReadError> read_optional_matrix(json::Reader& reader);

}  // namespace ov::doc::feature
