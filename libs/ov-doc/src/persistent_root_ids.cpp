/*
 * Ties document roots to persistent ids, each made of a namespace and a serial. Saved ids must be
 * distinct and must not use the allocation namespace, so an id later built from that namespace and
 * a root number cannot equal a saved one. id_of_root answers only for roots passed to the latest
 * ensure_roots call.
 */
#include "ov-doc/persistent_root_ids.hpp"

#include <algorithm>
#include <set>

namespace ov::doc {
namespace {

bool has_duplicate(std::span<const PersistentId> saved) {
  std::set<PersistentId> seen;
  for (const PersistentId& id : saved) {
    if (!seen.insert(id).second) return true;
  }
  return false;
}

bool collides(std::span<const PersistentId> saved, Uint128 allocation_namespace) {
  return std::any_of(saved.begin(), saved.end(),
                     [&](const PersistentId& id) { return id.namespace_ == allocation_namespace; });
}

}  // namespace

std::expected<PersistentRootIds, DocError> PersistentRootIds::from_saved(
    Uint128 document_namespace, Uint128 allocation_namespace, std::span<const PersistentId> saved) {
  if (has_duplicate(saved))
    return std::unexpected(DocError::of(DocError::Kind::DuplicateRootIdentity));
  if (collides(saved, allocation_namespace)) {
    return std::unexpected(DocError::of(DocError::Kind::NamespaceCollision));
  }
  PersistentRootIds table;
  table.document_namespace_ = document_namespace;
  table.allocation_namespace_ = allocation_namespace;
  // Saved ids go to roots by position: saved[0] belongs to root 0, saved[1] to root 1.
  for (std::uint64_t k = 0; k < saved.size(); ++k) table.ids_by_root_.emplace(k, saved[k]);
  return table;
}

std::expected<PersistentRootIds, DocError> PersistentRootIds::open_saved(
    Uint128 document_namespace, std::span<const PersistentId> saved,
    const NamespaceSource& source) {
  // Checked before drawing, because no choice of namespace would cure a duplicate.
  if (has_duplicate(saved))
    return std::unexpected(DocError::of(DocError::Kind::DuplicateRootIdentity));
  for (;;) {
    const auto drawn = source();
    if (!drawn) {
      return std::unexpected(DocError::namespace_unavailable(drawn.error().message()));
    }
    if (*drawn != 0 && !collides(saved, *drawn)) {
      return from_saved(document_namespace, *drawn, saved);
    }
  }
}

void PersistentRootIds::ensure_roots(std::span<const std::uint64_t> roots) {
  // Only the reverse map is rebuilt; ids_by_root_ keeps entries of absent roots, so a root that
  // returns gets its old id back.
  roots_by_id_.clear();
  for (const std::uint64_t root : roots) {
    const auto [it, added] =
        ids_by_root_.try_emplace(root, PersistentId{allocation_namespace_, root});
    roots_by_id_.insert_or_assign(it->second, root);
  }
}

std::optional<PersistentId> PersistentRootIds::id_of_root(std::uint64_t root) const {
  const auto id = ids_by_root_.find(root);
  if (id == ids_by_root_.end()) return std::nullopt;
  const auto back = roots_by_id_.find(id->second);
  if (back == roots_by_id_.end() || back->second != root) return std::nullopt;
  return id->second;
}

}  // namespace ov::doc
