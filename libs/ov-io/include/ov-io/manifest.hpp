// The JSON section of a native project: its record, its reader, the judgement of its schema
// version against the container, and its compact writer.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ov-doc/feature/recipe.hpp"
#include "ov-doc/json/read_error.hpp"
#include "ov-io/io_error.hpp"
#include "ov-io/removed_curve.hpp"
#include "ov-io/resources.hpp"

namespace ov::io {

// Fields in declaration order: the order of the array form and of the writer's keys. The three
// identity and digest texts are taken as they stand; the container converts and compares them.
struct Manifest {
  std::uint32_t schema_version = 1;
  std::string document_id;
  std::vector<std::string> root_object_ids;
  std::uint64_t geometry_bytes = 0;
  std::string geometry_sha256;
  std::vector<ov::doc::feature::FeatureRecord> features;  // missing: empty; null refused
  std::vector<RemovedCurveRecord> removed_curves;         // missing: empty; null refused
  std::optional<ResourceManifest> resources;              // missing or null: absent

  friend bool operator==(const Manifest&, const Manifest&) = default;
};

// Reads the manifest text: exactly one object or array (the array form needs its first five
// elements and takes at most eight), JSON white space around it and nothing else. The error
// carries the reader's line and column.
std::expected<Manifest, ov::doc::json::ReadError> read_manifest(std::string_view text);

// The compact text: keys in field order, "features" and "removed_curves" only when not empty,
// "resources" only when present; no white space and no trailing newline.
std::string write_manifest(const Manifest& manifest);

// The schema version a writer gives this content: 4 with resources, else 3 with removed
// curves, else 2 with features, else 1.
std::uint32_t schema_version_for(bool has_resources, bool has_removed_curves, bool has_features);

// Judges the manifest against the container (g the geometry length, `trailing` the bytes after
// the geometry): the version range; for version 4 the presence of resources; for versions 1 to
// 3 the list conditions of the version, no bytes after the geometry and no resources; last,
// "geometry_bytes" equal to g. Any breach: "unsupported or inconsistent project manifest".
std::expected<void, IoError> check_manifest_version(const Manifest& manifest,
                                                    std::uint64_t geometry_length,
                                                    std::uint64_t trailing);

// SHA-256 of the bytes as 64 lowercase hexadecimal characters.
std::string sha256_hex(std::span<const std::uint8_t> bytes);

}  // namespace ov::io
