/*
 * Cross-checks a project's geometry with the identities, features and removed curves recorded
 * beside it. check_project_roots decodes the JCD bytes and pairs each root object with the
 * identity at the same position, which gives a RootBindingMap sorted by identity. The other two
 * checks look identities up in that map, so it has to be built first. The first broken rule ends a
 * check with an error.
 */
#include <algorithm>

#include "orvacad-jcd/reader.hpp"
#include "ov-doc/feature/feature_graph.hpp"
#include "ov-doc/feature/recipe_checks.hpp"
#include "ov-io/consistency.hpp"
#include "ov-io/project_ids.hpp"

namespace ov::io {
namespace {

using ov::core::identity::PersistentId;

std::unexpected<IoError> refuse(std::string message) {
  return std::unexpected(IoError::invalid_data(std::move(message)));
}

}  // namespace

const RootBinding* RootBindingMap::find(const PersistentId& id) const {
  // The binary search works because check_project_roots sorts the entries before it builds the
  // map. lower_bound stops at the first entry not below id, which may be a larger identity, hence
  // the equality test. The pointer returned refers to the map's own storage.
  const auto it =
      std::lower_bound(entries_.begin(), entries_.end(), id,
                       [](const Entry& e, const PersistentId& key) { return e.first < key; });
  return it != entries_.end() && it->first == id ? &it->second : nullptr;
}

std::set<PersistentId> RootBindingMap::identities() const {
  std::set<PersistentId> ids;
  // Entries come in ascending order, so the end hint is right for each insertion and spares a tree
  // search.
  for (const auto& entry : entries_) ids.insert(ids.end(), entry.first);
  return ids;
}

std::expected<RootBindingMap, IoError> check_project_roots(std::span<const std::uint8_t> geometry,
                                                           std::span<const PersistentId> ids) {
  if (ids.size() > k_max_root_identities)
    return refuse("project exceeds one million root identities");
  auto document = ov::jcd::read_jcd_document(geometry);
  if (!document) return refuse(document.error().message());
  // A document without an object list counts as zero roots: it passes with no ids, and the loop
  // below then never dereferences the list.
  const std::size_t object_count = document->objects ? document->objects->size() : 0;
  if (ids.size() != object_count) return refuse("persistent root count does not match JCD roots");

  std::vector<RootBindingMap::Entry> entries;
  entries.reserve(ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const auto& object = (*document->objects)[i].object;
    // Pairing goes by position, so it has to happen before the sort reorders the entries.
    entries.emplace_back(ids[i], RootBinding{object.type_id(), object.header().state});
  }
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  // Sorting has put equal identities side by side, so comparing neighbours finds any duplicate.
  const auto same =
      std::adjacent_find(entries.begin(), entries.end(),
                         [](const auto& a, const auto& b) { return a.first == b.first; });
  if (same != entries.end()) return refuse("duplicate persistent root identity");
  return RootBindingMap(std::move(entries));
}

std::expected<void, IoError> check_project_features(
    std::span<const ov::doc::feature::FeatureRecord> features, const RootBindingMap& roots) {
  namespace feature = ov::doc::feature;
  if (!features.empty()) {
    if (auto graph = feature::validate_feature_graph(features, roots.identities()); !graph)
      return refuse(graph.error().message);
  }
  std::vector<std::uint32_t> input_types;
  for (const auto& record : features) {
    const auto* output = roots.find(record.output);
    if (!output) return refuse("feature output root missing");
    // Holds one type per source, in the order of the recipe's sources; it is emptied for each
    // record so that types do not carry over.
    input_types.clear();
    for (const auto& source : record.recipe.sources) {
      const auto* input = roots.find(source);
      if (!input) return refuse("feature input root missing");
      input_types.push_back(input->type_id);
    }
    if (auto types = feature::validate_io_types(record.recipe, output->type_id, input_types);
        !types)
      return refuse(types.error().message);
  }
  return {};
}

std::expected<void, IoError> check_removed_curves(const RootBindingMap& roots,
                                                  std::span<const RemovedCurveRecord> records) {
  constexpr std::uint32_t k_curve = 2;
  constexpr std::uint32_t k_hidden = 2;
  constexpr std::uint32_t k_max_original_word = 0x13FFFF;  // layer 19 or lower
  const auto invalid = [] { return refuse("invalid removed curve metadata, type or visibility"); };

  // Each record must name a different root, so a longer list could not pass anyway.
  if (records.size() > roots.size()) return refuse("removed curve count exceeds root count");
  std::set<PersistentId> seen;
  for (const auto& record : records) {
    const auto id = PersistentId::parse(record.object_id);
    if (!id) return std::unexpected(persistent_id_io_error());
    const auto* binding = roots.find(*id);
    if (!binding) return refuse("removed curve root missing");
    if (!seen.insert(*id).second) return invalid();
    // The mask keeps bits 1 to 15, so bit 0 and the upper half do not matter: 0x50003 masks to 2
    // and counts as hidden, 0x50004 does not.
    const bool hidden_curve =
        binding->type_id == k_curve && (binding->state_word & 0xFFFEu) == k_hidden;
    // Here bits 1 to 15 must all be clear: 0x130001 passes, 0x130002 fails on the mask and
    // 0x140000 on the limit.
    const bool visible_before = record.original_state_word <= k_max_original_word &&
                                (record.original_state_word & 0xFFFEu) == 0;
    if (!hidden_curve || !visible_before) return invalid();
  }
  return {};
}

}  // namespace ov::io
