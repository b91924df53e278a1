/*
 * Converts persistent identities and the document namespace between text and value, and answers
 * any text that does not parse with the same invalid-data error.
 */
#include "ov-io/project_ids.hpp"

#include "ov-doc/feature/recipe.hpp"

namespace ov::io {

using ov::core::identity::PersistentId;

IoError persistent_id_io_error() {
  return IoError::invalid_data(std::string(ov::doc::feature::k_persistent_id_message));
}

std::string persistent_id_text(const PersistentId& id) { return id.to_string(); }

// One bad text fails the whole list. On success the result keeps the order and count of the texts,
// which check_project_roots needs to match identities to roots by position; duplicates pass here
// and are refused there.
std::expected<std::vector<PersistentId>, IoError> parse_persistent_ids(
    std::span<const std::string> texts) {
  std::vector<PersistentId> ids;
  ids.reserve(texts.size());
  for (const auto& text : texts) {
    const auto id = PersistentId::parse(text);
    if (!id) return std::unexpected(persistent_id_io_error());
    ids.push_back(*id);
  }
  return ids;
}

std::expected<ov::core::identity::Uint128, IoError> parse_document_id(const std::string& text) {
  const auto ns = ov::core::identity::parse_namespace(text);
  if (!ns) return std::unexpected(persistent_id_io_error());
  return *ns;
}

}  // namespace ov::io
