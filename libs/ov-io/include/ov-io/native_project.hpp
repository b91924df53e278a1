// The native project file (.ov): one model in one file, turned from a file image into a checked
// NativeProject and back. Both operations work on bytes in memory; reading and committing the
// file is the caller's (read_charged, the write-target lock).
//
// Layout, integers little-endian:
//   0   8  "OVPRJ001"
//   8   4  manifest length m (u32)
//   12  8  geometry length g (u64, below 2^63)
//   20  32 SHA-256 of every byte from offset 52 to the end
//   52  m  the manifest as JSON
//   52+m g  the geometry, a whole JCD document
//   then, with schema version 4 only, the resource payload up to the end of the file.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "ov-core/identity.hpp"
#include "ov-doc/feature/recipe.hpp"
#include "ov-io/io_error.hpp"
#include "ov-io/removed_curve.hpp"
#include "ov-io/resources.hpp"

namespace ov::io {

inline constexpr std::size_t k_native_project_header_bytes = 52;

// A checked project. root_ids[i] names the i-th top-level object of `geometry`.
struct NativeProject {
  std::optional<ProjectResources> resources;    // present only with schema version 4
  ov::core::identity::Uint128 document_id = 1;  // never zero
  std::vector<ov::core::identity::PersistentId> root_ids;
  Bytes geometry;
  std::vector<ov::doc::feature::FeatureRecord> features;
  std::vector<RemovedCurveRecord> removed_curves;

  friend bool operator==(const NativeProject&, const NativeProject&) = default;
};

// Checks, in order, the first failure ending the read (all InvalidData): the header ("unsupported
// or truncated native project header"), the geometry length ("project lengths exceed format
// limits"), the section lengths ("truncated or trailing native project data"), the digest
// ("native project checksum mismatch"), the manifest's JSON (the reader's text and position),
// its schema version ("unsupported or inconsistent project manifest"), the identities, the
// geometry digest ("project geometry checksum mismatch"), the roots, the features, the B-rep
// caches, the removed curves and last the resources. The image is hashed once; only the
// geometry and the blobs are copied into the result.
std::expected<NativeProject, IoError> read_native_project(std::span<const std::uint8_t> image);

// Refuses a zero document namespace or root namespace (persistent_id_io_error), runs the same
// model checks as reading, refuses feature records holding a non-finite number
// ("feature record holds a non-finite number", since such a file could not be read back), lays
// out the resources, chooses the schema version by content (4 resources, 3 removed curves, 2
// features, else 1) and gives the whole file image ("project manifest exceeds its u32 length
// field" for a manifest of 2^32 bytes or more).
std::expected<Bytes, IoError> write_native_project(const NativeProject& project);

}  // namespace ov::io
