// The reference solid cache and the import of attributed operands through it.

#include <algorithm>
#include <bit>
#include <span>

#include <tbb/parallel_for.h>

#include <fmt/format.h>

#include "mesh-kernel/mesh_id.hpp"
#include "ov-core/internal_error.hpp"
#include "ov-solid/backend.hpp"
#include "ov-solid/panic_guard.hpp"
#include "ov-solid/pooled_copy.hpp"
#include "ov-solid/reference_face_sources.hpp"
#include "siphash.hpp"

namespace ov::solid {

// Marks one cell of the cache as being changed; a second use before the first ends is a
// broken promise of our own code, raised as an internal error (the panic guard reports it).
class CacheCellBorrow {
 public:
  explicit CacheCellBorrow(bool& flag) : flag_(flag) {
    if (flag_) ov::core::internal_error("reference solid cache cell already borrowed");
    flag_ = true;
  }
  ~CacheCellBorrow() { flag_ = false; }
  CacheCellBorrow(const CacheCellBorrow&) = delete;
  CacheCellBorrow& operator=(const CacheCellBorrow&) = delete;

 private:
  bool& flag_;
};

namespace {

using ov::kernel::Solid;

// Kernel original ids are signed 32-bit: a reserved value of 2^31 or more is used up.
constexpr std::uint32_t kFirstUnusableId = std::uint32_t{1} << 31;

bool same_geometry(const AttributedOperand& a, const AttributedOperand& b) {
  return pooled_equal(a.positions, b.positions) && pooled_equal(a.triangles, b.triangles);
}

bool same_sources(const AttributedOperand& a, const AttributedOperand& b) {
  return pooled_equal(a.face_sources, b.face_sources);
}

void relabel(Solid& solid, std::uint32_t kernel_id) {
  const auto id = static_cast<std::int32_t>(kernel_id);
  solid.original_id = id;
  for (ov::kernel::TriRef& ref : solid.tri_ref) ref.original_id = id;
  for (auto& [mesh_id, relation] : solid.relations) relation.original_id = id;
  solid.face_source = true;
}

// A copy of the operand for a cache entry.
AttributedOperand entry_copy(const AttributedOperand& operand) {
  return {pooled_copy(operand.positions), pooled_copy(operand.triangles),
          pooled_copy(operand.face_sources)};
}

MeshView geometry_of(const AttributedOperand& operand) {
  return {operand.positions, operand.triangles};
}

}  // namespace

namespace {

// Items per piece of the key hash: a fixed split, so the hash does not depend on the threads.
constexpr std::size_t kHashPiece = std::size_t{1} << 14;

// The SipHash of each piece of `items` (one word stream per piece, keyed by the list and the
// piece), computed side by side, appended to `digests` in piece order.
template <class T, class Write>
void hash_pieces(std::span<const T> items, std::uint64_t list, Write write,
                 std::vector<std::uint64_t>& digests) {
  const std::size_t pieces = (items.size() + kHashPiece - 1) / kHashPiece;
  const std::size_t first = digests.size();
  digests.resize(first + pieces);
  tbb::parallel_for(std::size_t{0}, pieces, [&](std::size_t k) {
    SipHasher13 h(list, k);
    const std::size_t end = std::min(items.size(), (k + 1) * kHashPiece);
    for (std::size_t i = k * kHashPiece; i < end; ++i) write(h, items[i]);
    digests[first + k] = h.finish();
  });
}

}  // namespace

// Large operands are hashed piece by piece on the pool; the digests of the pieces and the
// three lengths make the key. Only a filter: a matching key is always followed by a full
// comparison.
std::uint64_t AttributedOperand::key_hash() const {
  std::vector<std::uint64_t> digests;
  hash_pieces(std::span<const Point3>(positions), 1,
              [](SipHasher13& h, const Point3& p) {
                h.write_u64(std::bit_cast<std::uint64_t>(p.x));
                h.write_u64(std::bit_cast<std::uint64_t>(p.y));
                h.write_u64(std::bit_cast<std::uint64_t>(p.z));
              },
              digests);
  hash_pieces(std::span<const Triangle>(triangles), 2,
              [](SipHasher13& h, const Triangle& t) {
                h.write_u64(std::uint64_t{t[0]} | (std::uint64_t{t[1]} << 32));
                h.write_u32(t[2]);
              },
              digests);
  hash_pieces(std::span<const std::uint64_t>(face_sources), 3,
              [](SipHasher13& h, std::uint64_t s) { h.write_u64(s); }, digests);
  SipHasher13 h(0, 0);
  h.write_u64(positions.size());
  h.write_u64(triangles.size());
  h.write_u64(face_sources.size());
  for (const std::uint64_t d : digests) h.write_u64(d);
  return h.finish();
}

void ReferenceSolidCache::insert(const AttributedOperand& operand, const Solid& solid) {
  adopt(operand, solid.clone());
}

void ReferenceSolidCache::adopt(AttributedOperand operand, Solid solid) {
  const std::uint64_t hash = operand.key_hash();
  adopt(std::move(operand), std::move(solid), hash);
}

void ReferenceSolidCache::adopt(AttributedOperand operand, Solid solid, std::uint64_t hash) {
  const CacheCellBorrow borrow(entries_borrowed_);
  const std::uint64_t added = operand.triangles.size();
  while (!entries_.empty() && cached_triangles_ + added > max_cached_triangles_) {
    cached_triangles_ -= entries_.front().operand.triangles.size();
    entries_.pop_front();
  }
  entries_.push_back({std::move(operand), hash, std::move(solid)});
  cached_triangles_ += added;
}

std::expected<std::uint32_t, SolidError> ReferenceSolidCache::kernel_source_id(
    std::uint64_t source) {
  const CacheCellBorrow borrow(source_ids_borrowed_);
  if (const auto it = source_ids_.find(source); it != source_ids_.end()) return it->second;
  const std::uint32_t id = ov::kernel::next_mesh_id(1);
  if (id >= kFirstUnusableId) return solid_failure("reference source ID capacity exceeded");
  source_ids_.emplace(source, id);
  return id;
}

void ReferenceSolidCache::share_source_ids(const ReferenceSolidCache& other) {
  const CacheCellBorrow borrow(source_ids_borrowed_);
  if (!source_ids_.empty())
    ov::core::internal_error("a cache shares source ids only before it hands out its own");
  source_ids_ = other.source_ids_;
}

std::deque<ReferenceSolidEntry> ReferenceSolidCache::release_entries() {
  const CacheCellBorrow borrow(entries_borrowed_);
  std::deque<ReferenceSolidEntry> out = std::move(entries_);
  entries_.clear();
  cached_triangles_ = 0;
  return out;
}

namespace {

// A digest of a geometry alone (the key hash's first two lists): only a filter.
std::uint64_t geometry_digest(MeshView geometry) {
  std::vector<std::uint64_t> digests;
  hash_pieces(geometry.positions, 1,
              [](SipHasher13& h, const Point3& p) {
                h.write_u64(std::bit_cast<std::uint64_t>(p.x));
                h.write_u64(std::bit_cast<std::uint64_t>(p.y));
                h.write_u64(std::bit_cast<std::uint64_t>(p.z));
              },
              digests);
  hash_pieces(geometry.triangles, 2,
              [](SipHasher13& h, const Triangle& t) {
                h.write_u64(std::uint64_t{t[0]} | (std::uint64_t{t[1]} << 32));
                h.write_u32(t[2]);
              },
              digests);
  SipHasher13 h(0, 1);
  h.write_u64(geometry.positions.size());
  h.write_u64(geometry.triangles.size());
  for (const std::uint64_t d : digests) h.write_u64(d);
  return h.finish();
}

bool same_geometry_as(const AttributedOperand& operand, MeshView geometry) {
  return pooled_equal(std::span<const Point3>(operand.positions), geometry.positions) &&
         pooled_equal(std::span<const Triangle>(operand.triangles), geometry.triangles);
}

}  // namespace

std::deque<ReferenceSolidEntry> ReferenceSolidCache::close_for(std::span<const MeshView> kept,
                                                               std::span<const MeshView> once) {
  std::deque<ReferenceSolidEntry> dropped;
  {
    const CacheCellBorrow borrow(entries_borrowed_);
    std::deque<ReferenceSolidEntry> staying;
    for (ReferenceSolidEntry& e : entries_) {
      const bool wanted = std::any_of(kept.begin(), kept.end(), [&](const MeshView& g) {
        return g.triangles.size() == e.operand.triangles.size() &&
               g.positions.size() == e.operand.positions.size() && same_geometry_as(e.operand, g);
      });
      (wanted ? staying : dropped).push_back(std::move(e));
    }
    entries_ = std::move(staying);
    cached_triangles_ = 0;
    for (const ReferenceSolidEntry& e : entries_) cached_triangles_ += e.operand.triangles.size();
  }
  closed_ = true;
  once_.clear();
  for (const MeshView& g : once)
    once_.push_back({g.triangles.size(), g.positions.size(), geometry_digest(g)});
  return dropped;
}

bool ReferenceSolidCache::imports_once(MeshView geometry) const {
  std::optional<std::uint64_t> digest;
  for (const OnceGeometry& g : once_) {
    if (g.triangles != geometry.triangles.size() || g.positions != geometry.positions.size())
      continue;
    if (!digest) digest = geometry_digest(geometry);
    if (*digest == g.digest) return true;
  }
  return false;
}

void ReferenceSolidCache::forget_imported_once(std::span<const AttributedOperand> imported) {
  forget_imported_once(imported, {});
}

void ReferenceSolidCache::forget_imported_once(std::span<const AttributedOperand> imported,
                                               std::span<const std::optional<bool>> known) {
  if (once_.empty() || entries_.empty()) return;
  std::vector<const AttributedOperand*> done;
  for (std::size_t i = 0; i < imported.size(); ++i) {
    const AttributedOperand& operand = imported[i];
    if (operand.triangles.empty()) continue;
    const bool once = i < known.size() && known[i] ? *known[i] : imports_once(geometry_of(operand));
    if (once) done.push_back(&operand);
  }
  if (done.empty()) return;
  std::deque<ReferenceSolidEntry> dropped;
  {
    const CacheCellBorrow borrow(entries_borrowed_);
    std::deque<ReferenceSolidEntry> staying;
    for (ReferenceSolidEntry& e : entries_) {
      const bool gone = std::any_of(done.begin(), done.end(), [&](const AttributedOperand* o) {
        return o->triangles.size() == e.operand.triangles.size() &&
               o->positions.size() == e.operand.positions.size() && same_geometry(e.operand, *o);
      });
      if (gone) cached_triangles_ -= e.operand.triangles.size();
      (gone ? dropped : staying).push_back(std::move(e));
    }
    entries_ = std::move(staying);
  }
}

Solid ReferenceSolidCache::take_entry(std::size_t index) {
  const CacheCellBorrow borrow(entries_borrowed_);
  if (index >= entries_.size()) ov::core::internal_error("reference solid cache entry out of range");
  const auto at = entries_.begin() + static_cast<std::ptrdiff_t>(index);
  Solid solid = std::move(at->solid);
  cached_triangles_ -= at->operand.triangles.size();
  entries_.erase(at);
  return solid;
}

bool ReferenceSolidCache::holds(const AttributedOperand& operand, std::uint64_t key_hash) const {
  return std::any_of(entries_.begin(), entries_.end(), [&](const ReferenceSolidEntry& e) {
    return e.key_hash == key_hash && same_geometry(e.operand, operand) &&
           same_sources(e.operand, operand);
  });
}

void ReferenceSolidCache::hand_over(const AttributedOperand& operand) {
  handed_over_ = operand.key_hash();
}

bool ReferenceSolidCache::takes_handed_over(std::uint64_t key_hash) {
  if (handed_over_ != key_hash) return false;
  handed_over_.reset();
  return true;
}

bool ReferenceSolidCache::holds(const AttributedOperand& operand) const {
  return std::any_of(entries_.begin(), entries_.end(), [&](const ReferenceSolidEntry& e) {
    return e.operand.triangles.size() == operand.triangles.size() &&
           e.operand.positions.size() == operand.positions.size() &&
           same_geometry(e.operand, operand) && same_sources(e.operand, operand);
  });
}

void ReferenceSolidCache::add_prepared(PreparedImport prepared) {
  prepared_.push_back(std::move(prepared));
}

bool ReferenceSolidCache::has_prepared(const std::vector<Point3>& positions,
                                       const std::vector<Triangle>& triangles,
                                       double tolerance) const {
  return std::any_of(prepared_.begin(), prepared_.end(), [&](const PreparedImport& p) {
    return p.stitch_tolerance == tolerance && p.triangles.size() == triangles.size() &&
           pooled_equal(p.positions, positions) && pooled_equal(p.triangles, triangles);
  });
}

std::optional<PreparedImport> ReferenceSolidCache::take_prepared(
    const std::vector<Point3>& positions, const std::vector<Triangle>& triangles,
    double tolerance) {
  const auto it = std::find_if(prepared_.begin(), prepared_.end(), [&](const PreparedImport& p) {
    return p.stitch_tolerance == tolerance && p.triangles.size() == triangles.size() &&
           pooled_equal(p.positions, positions) && pooled_equal(p.triangles, triangles);
  });
  if (it == prepared_.end()) return std::nullopt;
  PreparedImport prepared = std::move(*it);
  prepared_.erase(it);
  return prepared;
}

namespace {

bool preparable(const AttributedOperand& operand) {
  const auto& sources = operand.face_sources;
  return !operand.triangles.empty() && sources.size() == operand.triangles.size() &&
         std::all_of(sources.begin(), sources.end(), [&](std::uint64_t s) { return s == sources[0]; });
}

// The import and search of prepare_import, made from the prepared geometry itself.
PreparedImport prepared_from(PreparedImport prepared, const ov::kernel::CancelFlag* cancel) {
  prepared.solid = run_guarded([&] {
    return to_backend_solid(MeshView{prepared.positions, prepared.triangles},
                            prepared.stitch_tolerance, std::nullopt);
  });
  // The search a Boolean on the solid would run first: the answer travels with the solid and
  // its copies (a cancelled search leaves none).
  (void)run_guarded([&]() -> std::expected<void, SolidError> {
    if (prepared.solid && prepared.solid->status == ov::kernel::SolidStatus::NoError)
      (void)prepared.solid->self_intersects(cancel);
    return {};
  });
  return prepared;
}

}  // namespace

std::optional<PreparedImport> prepare_import(const AttributedOperand& operand,
                                             double stitch_tolerance,
                                             const ov::kernel::CancelFlag* cancel) {
  if (!preparable(operand)) return std::nullopt;
  return prepared_from({operand.positions, operand.triangles, stitch_tolerance,
                        std::unexpected(SolidError{})},
                       cancel);
}

std::optional<PreparedImport> prepare_import_taking(AttributedOperand operand,
                                                    double stitch_tolerance,
                                                    const ov::kernel::CancelFlag* cancel) {
  if (!preparable(operand)) return std::nullopt;
  return prepared_from({std::move(operand.positions), std::move(operand.triangles),
                        stitch_tolerance, std::unexpected(SolidError{})},
                       cancel);
}

void remember_self_intersection(const ReferenceSolidCache& cache, const AttributedOperand& operand,
                                const Solid& imported) {
  const std::optional<bool> answer = imported.self_intersection.get();
  if (!answer || operand.triangles.empty()) return;
  // Compared rather than hashed: most entries differ in size, and the one that matches is read
  // once.
  for (const ReferenceSolidEntry& e : cache.entries()) {
    if (e.operand.triangles.size() == operand.triangles.size() &&
        !e.solid.self_intersection.get() && same_geometry(e.operand, operand) &&
        same_sources(e.operand, operand)) {
      e.solid.self_intersection.set(*answer);
      return;
    }
  }
}

bool reference_cache_cancelled(const ReferenceSolidCache& cache) {
  return cache.cancel.has_value() && cache.cancel->is_cancelled();
}

namespace {

// The end of a new import: the status, the proven answer, and the entry (a copy of the solid
// when `keep`, else the solid itself) unless not `stored`. The entry's operand is `movable`
// itself when the caller gives it up (the operand, not a copy), else a copy of `operand`.
std::expected<Solid, SolidError> finish_import(ReferenceSolidCache& cache,
                                               const AttributedOperand& operand, std::uint64_t hash,
                                               Solid solid, bool stored, bool keep,
                                               AttributedOperand* movable = nullptr) {
  if (solid.status != ov::kernel::SolidStatus::NoError) {
    return solid_failure(
        fmt::format("attributed reference import: {}", ov::kernel::to_text(solid.status)));
  }
  if (cache.proven && solid.num_faces() >= kMinProvenFaces && !solid.self_intersection.get() &&
      !cache.proven->empty() && cache.proven->contains(face_set_digest(solid))) {
    solid.self_intersection.set(false);
  }
  if (!stored) return keep ? std::move(solid) : Solid::empty();
  AttributedOperand entry = movable != nullptr ? std::move(*movable) : entry_copy(operand);
  if (!keep) {
    cache.adopt(std::move(entry), std::move(solid), hash);
    return Solid::empty();
  }
  cache.adopt(std::move(entry), solid.clone(), hash);
  return solid;
}

// kernel_source_id of every source in order, or its first failure; a source that repeats the
// one before takes that one's id again (a mesh's faces come in runs of one source).
std::expected<std::vector<std::uint32_t>, SolidError> kernel_ids_of(
    ReferenceSolidCache& cache, const std::vector<std::uint64_t>& sources) {
  std::vector<std::uint32_t> ids;
  ids.reserve(sources.size());
  for (std::size_t t = 0; t < sources.size(); ++t) {
    if (t != 0 && sources[t] == sources[t - 1]) {
      ids.push_back(ids.back());
      continue;
    }
    const auto id = cache.kernel_source_id(sources[t]);
    if (!id) return std::unexpected(id.error());
    ids.push_back(*id);
  }
  return ids;
}

// What an import batch learns of an operand once and reads again: its key hash, and whether
// close_for named its geometry as imported once (a digest of the whole geometry each time).
// Neither changes while the batch runs.
struct OperandFacts {
  std::optional<std::uint64_t> hash;
  std::optional<bool> once;
};

std::uint64_t hash_of(const AttributedOperand& operand, OperandFacts* facts) {
  if (facts != nullptr && facts->hash) return *facts->hash;
  const std::uint64_t hash = operand.key_hash();
  if (facts != nullptr) facts->hash = hash;
  return hash;
}

bool once_of(const ReferenceSolidCache& cache, const AttributedOperand& operand,
             OperandFacts* facts) {
  if (facts != nullptr && facts->once) return *facts->once;
  const bool once = cache.imports_once(geometry_of(operand));
  if (facts != nullptr) facts->once = once;
  return once;
}

// import, for a caller that wants the solid (`keep`: a copy goes into the cache) or only the
// proof that the operand imports (the new solid itself goes into the cache and an empty solid
// comes back, so a large operand is neither copied nor hashed twice).
// `unkept_once`: the caller drops every entry of a geometry imported once right after its
// imports (forget_imported_once), so a new import of one is not stored at all.
std::expected<Solid, SolidError> import_operand(ReferenceSolidCache& cache,
                                                const AttributedOperand& operand, bool keep,
                                                AttributedOperand* movable = nullptr,
                                                bool unkept_once = false,
                                                OperandFacts* facts = nullptr) {
  if (reference_cache_cancelled(cache))
    return solid_failure("reference appearance Boolean cancelled");
  if (operand.face_sources.size() != operand.triangles.size()) {
    return solid_failure("reference face-source count differs from geometry");
  }
  const std::uint64_t hash = hash_of(operand, facts);
  if (operand.triangles.empty()) return Solid::empty();
  for (std::size_t i = 0; i < cache.entries().size(); ++i) {
    const ReferenceSolidEntry& e = cache.entries()[i];
    if (e.key_hash == hash && same_geometry(e.operand, operand) &&
        same_sources(e.operand, operand)) {
      ++cache.hits;
      if (!keep) return Solid::empty();
      if (cache.takes_handed_over(hash) || once_of(cache, operand, facts))
        return cache.take_entry(i);
      return e.solid.clone();
    }
  }

  std::expected<Solid, SolidError> solid = std::unexpected(SolidError{});
  bool stored = true;
  const auto& sources = operand.face_sources;
  const bool single_source =
      std::all_of(sources.begin(), sources.end(), [&](std::uint64_t s) { return s == sources[0]; });
  if (single_source) {
    const auto kernel_id = cache.kernel_source_id(sources[0]);
    if (!kernel_id) return std::unexpected(kernel_id.error());
    const auto reuse = std::find_if(
        cache.entries().begin(), cache.entries().end(),
        [&](const ReferenceSolidEntry& e) { return same_geometry(e.operand, operand); });
    if (reuse != cache.entries().end()) {
      solid = reuse->solid.clone();
    } else if (auto prepared = cache.take_prepared(operand.positions, operand.triangles,
                                                   cache.stitch_tolerance)) {
      solid = std::move(prepared->solid);
      if (!solid) return solid;
    } else {
      solid = to_backend_solid(geometry_of(operand), cache.stitch_tolerance, std::nullopt);
      if (!solid) return solid;
    }
    relabel(*solid, *kernel_id);
    stored = !once_of(cache, operand, facts);
  } else {
    const auto ids = kernel_ids_of(cache, sources);
    if (!ids) return std::unexpected(ids.error());
    solid = to_backend_solid(geometry_of(operand), cache.stitch_tolerance, *ids);
    if (!solid) return solid;
    if (unkept_once) stored = !once_of(cache, operand, facts);
  }
  return finish_import(cache, operand, hash, std::move(*solid), stored, keep, movable);
}

// Whether any two operands have the same geometry (sizes first, then the lists).
bool repeats_a_geometry(const std::vector<AttributedOperand>& operands) {
  for (std::size_t i = 0; i < operands.size(); ++i)
    for (std::size_t j = i + 1; j < operands.size(); ++j)
      if (operands[i].triangles.size() == operands[j].triangles.size() &&
          operands[i].positions.size() == operands[j].positions.size() &&
          same_geometry(operands[i], operands[j]))
        return true;
  return false;
}

// import_operand of every operand in order (`keep` as there), each answer in its slot; with
// `stop`, nothing after the first failure. When no entry can be evicted on the way and no two
// operands share a geometry, the hits and the kernel ids are decided first in operand order, as
// the imports one by one would decide them, and the operands that need a new solid of their
// own (no entry of the same geometry, no prepared import) are made side by side before every
// import is finished in order. `owned`: the operand list itself when the caller gives it up;
// a new entry then takes its operand instead of a copy. `forgets_once`: the caller drops every
// entry of a geometry imported once right after (forget_imported_once); a new import of one
// is then not stored, when storing it would evict nothing here and no other operand of the
// list, which could find it, has its geometry: the entries left are the same.
std::vector<std::expected<Solid, SolidError>> import_batch(
    ReferenceSolidCache& cache, const std::vector<AttributedOperand>& operands, bool keep,
    bool stop, std::vector<AttributedOperand>* owned = nullptr, bool forgets_once = false,
    std::vector<OperandFacts>* learnt = nullptr) {
  std::vector<std::expected<Solid, SolidError>> out;
  out.reserve(operands.size());
  std::vector<OperandFacts> facts(operands.size());
  struct Made {
    std::size_t index = 0;
    std::uint64_t hash = 0;
    bool single_source = false;
    std::uint32_t kernel_id = 0;
    std::vector<std::uint32_t> ids;
    std::expected<Solid, SolidError> solid = std::unexpected(SolidError{});
  };
  std::vector<Made> made;

  std::uint64_t total = cache.cached_triangles();
  for (const AttributedOperand& o : operands) total += o.triangles.size();
  bool plannable =
      operands.size() >= 2 && !reference_cache_cancelled(cache) &&
      total <= cache.max_cached_triangles() &&
      std::all_of(operands.begin(), operands.end(),
                  [](const AttributedOperand& o) {
                    return !o.triangles.empty() && o.face_sources.size() == o.triangles.size();
                  }) &&
      !repeats_a_geometry(operands);
  const bool unkept_once = forgets_once && keep && total <= cache.max_cached_triangles() &&
                           (plannable || !repeats_a_geometry(operands));
  for (std::size_t i = 0; plannable && i < operands.size(); ++i) {
    const AttributedOperand& operand = operands[i];
    const std::uint64_t hash = hash_of(operand, &facts[i]);
    const auto same = [&](const ReferenceSolidEntry& e) { return same_geometry(e.operand, operand); };
    const bool hit = std::any_of(cache.entries().begin(), cache.entries().end(),
                                 [&](const ReferenceSolidEntry& e) {
                                   return e.key_hash == hash && same(e) &&
                                          same_sources(e.operand, operand);
                                 });
    if (hit) continue;
    const auto& sources = operand.face_sources;
    Made m;
    m.index = i;
    m.hash = hash;
    m.single_source = std::all_of(sources.begin(), sources.end(),
                                  [&](std::uint64_t s) { return s == sources[0]; });
    if (m.single_source) {
      const auto id = cache.kernel_source_id(sources[0]);
      if (!id) {
        plannable = false;
        break;
      }
      m.kernel_id = *id;
      // Made from another solid at its turn.
      if (std::any_of(cache.entries().begin(), cache.entries().end(), same) ||
          cache.has_prepared(operand.positions, operand.triangles, cache.stitch_tolerance))
        continue;
    } else {
      auto ids = kernel_ids_of(cache, sources);
      if (!ids) {
        plannable = false;
        break;
      }
      m.ids = std::move(*ids);
    }
    made.push_back(std::move(m));
  }
  // The ids reserved so far are the ones the imports one by one reserve first.
  if (!plannable || made.size() < 2) made.clear();
  if (!made.empty()) {
    const double tolerance = cache.stitch_tolerance;
    tbb::parallel_for(std::size_t{0}, made.size(), [&](std::size_t k) {
      Made& m = made[k];
      // The batch's caller waits on these imports: the large ones check their edges beside.
      m.solid = run_guarded([&] {
        return m.single_source
                   ? to_backend_solid(geometry_of(operands[m.index]), tolerance, std::nullopt,
                                      EdgeCheck::BesideImport)
                   : to_backend_solid(geometry_of(operands[m.index]), tolerance,
                                      std::span<const std::uint32_t>(m.ids),
                                      EdgeCheck::BesideImport);
      });
    });
  }

  std::size_t next = 0;
  for (std::size_t i = 0; i < operands.size(); ++i) {
    const AttributedOperand& operand = operands[i];
    if (next < made.size() && made[next].index == i) {
      Made& m = made[next++];
      if (reference_cache_cancelled(cache)) {
        out.push_back(solid_failure("reference appearance Boolean cancelled"));
      } else if (!m.solid) {
        out.push_back(std::move(m.solid));
      } else {
        bool stored = true;
        if (m.single_source) relabel(*m.solid, m.kernel_id);
        if (m.single_source || unkept_once) stored = !once_of(cache, operand, &facts[i]);
        out.push_back(finish_import(cache, operand, m.hash, std::move(*m.solid), stored, keep,
                                    owned != nullptr ? &(*owned)[i] : nullptr));
      }
    } else {
      out.push_back(import_operand(cache, operand, keep,
                                   owned != nullptr ? &(*owned)[i] : nullptr, unkept_once,
                                   &facts[i]));
    }
    if (stop && !out.back()) break;
  }
  if (learnt != nullptr) *learnt = std::move(facts);
  return out;
}

}  // namespace

namespace reference_face_sources {

std::expected<std::vector<Solid>, SolidError> import_each(
    ReferenceSolidCache& cache, const std::vector<AttributedOperand>& operands) {
  auto imported = import_batch(cache, operands, true, true);
  std::vector<Solid> solids;
  solids.reserve(imported.size());
  for (auto& solid : imported) {
    if (!solid) return std::unexpected(std::move(solid.error()));
    solids.push_back(std::move(*solid));
  }
  return solids;
}

std::expected<std::vector<Solid>, SolidError> import_each_forgetting_once(
    ReferenceSolidCache& cache, const std::vector<AttributedOperand>& operands) {
  std::vector<OperandFacts> facts;
  auto imported = import_batch(cache, operands, true, true, nullptr, true, &facts);
  std::vector<Solid> solids;
  solids.reserve(imported.size());
  for (auto& solid : imported) {
    if (!solid) return std::unexpected(std::move(solid.error()));
    solids.push_back(std::move(*solid));
  }
  std::vector<std::optional<bool>> once(facts.size());
  for (std::size_t i = 0; i < facts.size(); ++i) once[i] = facts[i].once;
  cache.forget_imported_once(operands, once);
  return solids;
}

std::expected<Solid, SolidError> import(ReferenceSolidCache& cache,
                                        const AttributedOperand& operand) {
  return import_operand(cache, operand, true);
}

}  // namespace reference_face_sources

namespace {

std::vector<std::expected<void, SolidError>> check_all(
    ReferenceSolidCache& cache, const std::vector<AttributedOperand>& operands,
    std::vector<AttributedOperand>* owned) {
  std::vector<std::expected<void, SolidError>> out;
  auto checked = run_guarded(
      [&]() -> std::expected<std::vector<std::expected<Solid, SolidError>>, SolidError> {
        return import_batch(cache, operands, false, false, owned);
      });
  if (!checked) {
    // A panic on the way answers for every operand, as it would for the first one checked
    // one by one; the caller stops there.
    out.assign(operands.size(), std::unexpected(checked.error()));
    return out;
  }
  out.reserve(checked->size());
  for (auto& solid : *checked) {
    if (solid) out.emplace_back();
    else out.push_back(std::unexpected(std::move(solid.error())));
  }
  return out;
}

}  // namespace

std::vector<std::expected<void, SolidError>> check_attributed_references(
    ReferenceSolidCache& cache, const std::vector<AttributedOperand>& operands) {
  return check_all(cache, operands, nullptr);
}

std::vector<std::expected<void, SolidError>> check_attributed_references_taking(
    ReferenceSolidCache& cache, std::vector<AttributedOperand> operands) {
  return check_all(cache, operands, &operands);
}

std::expected<void, SolidError> check_attributed_reference(ReferenceSolidCache& cache,
                                                           const AttributedOperand& operand) {
  return run_guarded([&]() -> std::expected<void, SolidError> {
    auto solid = import_operand(cache, operand, false);
    if (!solid) return std::unexpected(solid.error());
    return {};
  });
}

std::expected<void, SolidError> check_reference_mesh(ReferenceSolidCache& cache,
                                                     const SolidMesh& mesh) {
  return run_guarded([&]() -> std::expected<void, SolidError> {
    if (reference_cache_cancelled(cache)) {
      return solid_failure("reference appearance Boolean cancelled");
    }
    for (const ReferenceSolidEntry& e : cache.entries()) {
      if (pooled_equal(e.operand.positions, mesh.positions) &&
          pooled_equal(e.operand.triangles, mesh.triangles))
        return {};
    }
    const AttributedOperand operand{mesh.positions, mesh.triangles,
                                    std::vector<std::uint64_t>(mesh.triangles.size(), 0)};
    auto solid = import_operand(cache, operand, false);
    if (!solid) return std::unexpected(solid.error());
    return {};
  });
}

}  // namespace ov::solid
