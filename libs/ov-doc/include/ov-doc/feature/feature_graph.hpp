// The check of a project's whole feature set: count, every recipe, roots, the references the gem
// setting kinds require, seat-in-head fit, and the absence of cycles.
#pragma once

#include <expected>
#include <set>
#include <span>
#include <vector>

#include "ov-core/identity.hpp"
#include "ov-doc/feature/check_result.hpp"
#include "ov-doc/feature/recipe.hpp"

namespace ov::doc::feature {

inline constexpr std::size_t k_max_feature_records = 256;

// Checks `records` (in manifest order) against the document's root identities. On success gives
// the outputs in dependency order, the smallest identity first among the ready ones; otherwise
// the first failure's message. Quadratic in the number of records, which is at most 256.
std::expected<std::vector<ov::core::identity::PersistentId>, FeatureCheckError>
validate_feature_graph(std::span<const FeatureRecord> records,
                       const std::set<ov::core::identity::PersistentId>& roots);

}  // namespace ov::doc::feature
