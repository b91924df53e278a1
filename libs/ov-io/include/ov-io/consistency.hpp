// The checks that prove a project's manifest and its geometry agree: the root binding, the
// feature records, the B-rep display caches and the removed curves. The reader runs them after
// the digests and identities; the writer runs them first. Every failure is InvalidData.
#pragma once

#include <cstdint>
#include <expected>
#include <set>
#include <span>
#include <utility>
#include <vector>

#include "ov-core/identity.hpp"
#include "ov-doc/feature/recipe.hpp"
#include "ov-io/io_error.hpp"
#include "ov-io/removed_curve.hpp"

namespace ov::io {

inline constexpr std::size_t k_max_root_identities = 1'000'000;

// What a root identity names: the JCD type id of its top-level object and that object's state
// word (low 16 bits visibility, bit 1 hidden; high 16 bits the layer).
struct RootBinding {
  std::uint32_t type_id = 0;
  std::uint32_t state_word = 0;
  friend bool operator==(const RootBinding&, const RootBinding&) = default;
};

// One binding per root identity, sorted by identity; lookups are logarithmic.
class RootBindingMap {
 public:
  using Entry = std::pair<ov::core::identity::PersistentId, RootBinding>;

  // `entries` sorted by identity, no identity twice.
  explicit RootBindingMap(std::vector<Entry> entries) : entries_(std::move(entries)) {}

  const RootBinding* find(const ov::core::identity::PersistentId& id) const;
  std::size_t size() const { return entries_.size(); }
  std::span<const Entry> entries() const { return entries_; }
  std::set<ov::core::identity::PersistentId> identities() const;

 private:
  std::vector<Entry> entries_;
};

// More than 1,000,000 identities ("project exceeds one million root identities", before the
// geometry is parsed); the JCD reader's text; "persistent root count does not match JCD roots";
// "duplicate persistent root identity". Gives the map.
std::expected<RootBindingMap, IoError> check_project_roots(
    std::span<const std::uint8_t> geometry, std::span<const ov::core::identity::PersistentId> ids);

// The feature graph check (its own message), then per record in order: "feature output root
// missing", "feature input root missing", the input and output type check (its own message).
std::expected<void, IoError> check_project_features(
    std::span<const ov::doc::feature::FeatureRecord> features, const RootBindingMap& roots);

// For every b_rep feature, the Facet that its output names must show exactly the placed B-rep:
// "B-rep cache missing", "B-rep root missing", "B-rep cache needs Type4", "B-rep display cache
// differs from authoritative model" (reversed winding flag 0x40000) and that message + ": " +
// a detail (triangle layout, shell, work estimate, surface evaluation, planar cache proof,
// solid check). Without b_rep features the geometry is not parsed.
std::expected<void, IoError> check_project_geometry(
    std::span<const std::uint8_t> geometry, std::span<const ov::core::identity::PersistentId> ids,
    std::span<const ov::doc::feature::FeatureRecord> features);

// "removed curve count exceeds root count", then per record: the identity text
// (persistent_id_io_error), "removed curve root missing", and "invalid removed curve metadata,
// type or visibility" for a repeat, a root that is not a hidden Curve, or an original state
// word above layer 19 or not visible.
std::expected<void, IoError> check_removed_curves(const RootBindingMap& roots,
                                                  std::span<const RemovedCurveRecord> records);

}  // namespace ov::io
