// PersistentRootIds: a document's table from root positions to persistent identities and back.
//
// Saved identities come from a native project; new roots get (allocation namespace, root index),
// which can never equal a saved identity because no saved identity may live in the allocation
// namespace. The table belongs to one open document and has no locking of its own.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <system_error>

#include "ov-core/identity.hpp"
#include "ov-doc/doc_error.hpp"

namespace ov::doc {

using ov::core::identity::PersistentId;
using ov::core::identity::Uint128;

class PersistentRootIds {
 public:
  // A source of non-zero allocation namespaces (the operating system's random source by default).
  using NamespaceSource = std::function<std::expected<Uint128, std::error_code>()>;

  // Binds the k-th saved identity to root index k. Fails, checked in this order, with
  // DuplicateRootIdentity when two saved identities are equal, and with NamespaceCollision when
  // a saved identity lives in `allocation_namespace`. Both namespaces must be non-zero.
  static std::expected<PersistentRootIds, DocError> from_saved(Uint128 document_namespace,
                                                               Uint128 allocation_namespace,
                                                               std::span<const PersistentId> saved);

  // Opening a project: draws the allocation namespace from `source`, drawing again while it
  // equals the namespace of a saved identity (so a chance collision never refuses the project),
  // then binds as from_saved. Fails with DuplicateRootIdentity, or with NamespaceUnavailable
  // carrying the source's error text.
  static std::expected<PersistentRootIds, DocError> open_saved(
      Uint128 document_namespace, std::span<const PersistentId> saved,
      const NamespaceSource& source = ov::core::identity::random_namespace);

  // Names the live roots. The reverse index is rebuilt from this list alone: each root without
  // an identity first receives (allocation namespace, root index); when two listed roots share an
  // identity the later one wins. Entries of ids_by_root are never removed.
  void ensure_roots(std::span<const std::uint64_t> roots);

  // The identity of a root, only when the latest ensure_roots named it and its identity still
  // leads back to it; nothing before the first ensure_roots.
  std::optional<PersistentId> id_of_root(std::uint64_t root) const;

  Uint128 document_namespace() const { return document_namespace_; }
  Uint128 allocation_namespace() const { return allocation_namespace_; }
  const std::map<std::uint64_t, PersistentId>& ids_by_root() const { return ids_by_root_; }
  const std::map<PersistentId, std::uint64_t>& roots_by_id() const { return roots_by_id_; }

 private:
  Uint128 document_namespace_ = 1;
  Uint128 allocation_namespace_ = 1;
  std::map<std::uint64_t, PersistentId> ids_by_root_;
  std::map<PersistentId, std::uint64_t> roots_by_id_;
};

}  // namespace ov::doc
