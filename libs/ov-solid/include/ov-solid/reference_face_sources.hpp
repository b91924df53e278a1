#pragma once
// Attributed operands (meshes whose triangles carry 64-bit source ids), the per-worker cache
// through which they become kernel solids, and the Booleans that trace every result triangle
// back to its source.
//
// Source ids map to 32-bit kernel original ids, one reserved from the kernel's process-wide
// counter per distinct source id and kept for the cache's life; the kernel carries them
// through every Boolean, and the conversion back maps them to source ids again.
//
// A cache belongs to one worker thread. Entry points named attributed_* / check_* /
// reference_mesh_boolean / import_attributed_references / run_grouped_reference_union run under
// the panic guard; the reference_face_sources:: functions rely on a guarded caller.

#include <cstdint>
#include <deque>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "mesh-kernel/cancel_flag.hpp"
#include "mesh-kernel/solid.hpp"
#include "ov-solid/proven_face_sets.hpp"
#include "ov-solid/representation.hpp"
#include "ov-solid/solid_error.hpp"

namespace ov::solid {

// A mesh with the source id of each triangle (face_sources.size() == triangles.size() for
// the import).
struct AttributedOperand {
  std::vector<Point3> positions;
  std::vector<Triangle> triangles;
  std::vector<std::uint64_t> face_sources;

  // A 64-bit hash of the coordinate bit patterns, the triangles and the sources (SipHash-1-3,
  // keys 0). Only used to skip entries quickly; matches are decided by full comparison.
  std::uint64_t key_hash() const;

  friend bool operator==(const AttributedOperand&, const AttributedOperand&) = default;
};

// One cached import: a private copy of the operand, its hash and the imported solid.
struct ReferenceSolidEntry {
  AttributedOperand operand;
  std::uint64_t key_hash = 0;
  ov::kernel::Solid solid;
};

inline constexpr std::uint64_t kMaxCachedTriangles = 16'000'000;

// What an import of a single-source operand makes of its geometry when the cache holds no
// solid of the same geometry (to_backend_solid at the cache's stitch tolerance, before the
// solid is labelled with its kernel id), made ahead of the import; see prepare_import.
struct PreparedImport {
  std::vector<Point3> positions;
  std::vector<Triangle> triangles;
  double stitch_tolerance = 0.0;
  // A whole solid carries the self-intersection answer a Boolean would search for first.
  std::expected<ov::kernel::Solid, SolidError> solid;
};

// The imports and kernel ids of one evaluation worker. Used from one thread only (the grouped
// union's middle step takes a GroupedUnionJob to another thread instead). Re-entrant use of
// its entries or id map while one is being changed is a programming error (InternalError).
class ReferenceSolidCache {
 public:
  // A new cache: no entries, no ids, no hits. `max_cached_triangles` bounds the cached
  // operands' triangles after an insert (16,000,000 for the production export).
  explicit ReferenceSolidCache(std::uint64_t max_cached_triangles = kMaxCachedTriangles)
      : max_cached_triangles_(max_cached_triangles) {}

  std::optional<ov::kernel::CancelFlag> cancel;  // cancellation of the whole evaluation
  double stitch_tolerance = 0.0;                 // repair budget handed to to_backend_solid
  std::uint64_t worker_limit = 1;                // 1..12, read only by the production export
  std::uint64_t hits = 0;                        // exact cache hits
  bool grouped_union = false;                    // enables the grouped-union paths
  // Whether a Boolean's result is kept as an entry for a later import of it. Turned off for a
  // cache's last step whose Booleans each make a result that no later import reads (each
  // group of a closing union, or a closing difference's one base, done in one Boolean): the
  // result is only returned, without the entry's copies, hash and solid.
  bool keeps_results = true;
  // Face sets of large Boolean results proved free of self-intersections when they were
  // converted to operands, shared with the caches made for parts of the same evaluation (the
  // caller copies the pointer): a later import of such a mesh, in any of them, carries the
  // answer instead of being searched again.
  std::shared_ptr<ProvenFaceSets> proven = std::make_shared<ProvenFaceSets>();

  // The entries, oldest first.
  const std::deque<ReferenceSolidEntry>& entries() const { return entries_; }
  // Kernel ids handed out so far, by source id; only grows.
  const std::map<std::uint64_t, std::uint32_t>& source_ids() const { return source_ids_; }
  // Triangles of all cached operands.
  std::uint64_t cached_triangles() const { return cached_triangles_; }
  // The bound on the cached operands' triangles.
  std::uint64_t max_cached_triangles() const { return max_cached_triangles_; }

  // Adds an entry (copies of the operand and the solid), first evicting the oldest entries
  // while the cached triangles plus the operand's would exceed the bound. Strictly first in,
  // first out; an operand alone above the bound is still stored.
  void insert(const AttributedOperand& operand, const ov::kernel::Solid& solid);
  // insert, taking over the operand and the solid instead of copying them.
  void adopt(AttributedOperand operand, ov::kernel::Solid solid);
  // adopt, with the operand's key_hash() already computed by the caller.
  void adopt(AttributedOperand operand, ov::kernel::Solid solid, std::uint64_t key_hash);

  // The kernel id of source id `source`, reserving one on first sight; "reference source ID
  // capacity exceeded" (nothing stored) when the kernel's 31-bit id space is used up.
  std::expected<std::uint32_t, SolidError> kernel_source_id(std::uint64_t source);

  // Takes over the kernel ids `other` has handed out, for a cache that has none yet: a worker
  // cache that shares them imports and unites the other's operands into solids with the same
  // original ids, so its results may move into the other cache as they are.
  void share_source_ids(const ReferenceSolidCache& other);
  // Moves every entry out, oldest first, and leaves the cache empty (its ids stay).
  std::deque<ReferenceSolidEntry> release_entries();
  // Whether an entry holds exactly this operand (hash, then full comparison).
  bool holds(const AttributedOperand& operand, std::uint64_t key_hash) const;
  // holds without a hash: entries of other sizes are passed over, the rest compared in full.
  bool holds(const AttributedOperand& operand) const;

  // Keeps a prepared import for the next import that would make a solid of the same geometry
  // at the same stitch tolerance: that import takes it (solid or error) instead of making it
  // again, so its answer is the one it would have had. Prepared imports hold no kernel ids
  // and are not entries; one not taken stays until drop_prepared or the cache's end.
  void add_prepared(PreparedImport prepared);
  // Takes the prepared import of exactly this geometry and tolerance, if one is kept.
  std::optional<PreparedImport> take_prepared(const std::vector<Point3>& positions,
                                              const std::vector<Triangle>& triangles,
                                              double tolerance);
  // Whether take_prepared would find one.
  bool has_prepared(const std::vector<Point3>& positions, const std::vector<Triangle>& triangles,
                    double tolerance) const;
  // Forgets every prepared import not taken.
  void drop_prepared() { prepared_.clear(); }
  std::size_t prepared_count() const { return prepared_.size(); }

  // For a cache about to run its last step, whose imports from here on are meshes of the
  // `kept` geometries and the results of that step's own Booleans: the entries of any other
  // geometry, never looked up again, are dropped (with their solids). The geometries of `once`
  // (among `kept`) are imported at most once more: an entry of one that an import finds is
  // handed to it (the entry goes, its solid is not copied), and a new import of a single-source
  // operand of one is not kept (were it looked up again, its import would make the same solid
  // again). Both lists are only read during the call; `once` is remembered by sizes and digest,
  // and a digest that matches by chance only costs a second import. Returns the dropped
  // entries, oldest first, for the caller to let go where it suits (freeing large solids takes
  // a while).
  [[nodiscard]] std::deque<ReferenceSolidEntry> close_for(std::span<const MeshView> kept,
                                                          std::span<const MeshView> once);
  // Whether `geometry` is one of the last close_for's `once` geometries.
  bool imports_once(MeshView geometry) const;
  // Whether close_for has been called: the cache runs its last step.
  bool closed() const { return closed_; }
  // After the imports of `imported` (the operands of one Boolean): the entries of those of
  // them whose geometry close_for named as imported once are never found again (that import
  // has been made, whatever face sources it had), so they are dropped; the others stay.
  void forget_imported_once(std::span<const AttributedOperand> imported);
  // forget_imported_once with the answers of imports_once already known for some operands
  // (`known[i]` for `imported[i]`; a missing or empty one is found as there).
  void forget_imported_once(std::span<const AttributedOperand> imported,
                            std::span<const std::optional<bool>> known);
  // The solid of entry `index` (of entries()), the entry itself removed: for an import of a
  // geometry imported once.
  ov::kernel::Solid take_entry(std::size_t index);
  // Names a Boolean result of this cache that its next import is the last to read (a fold's
  // running result, read by the fold's next batch only): an import that finds its entry
  // takes the entry's solid instead of a copy, and the entry goes. Were it wanted again, the
  // Boolean that made it would store it again. One operand at a time (naming another forgets
  // the first), matched by its key_hash() and then by the entry's full comparison.
  void hand_over(const AttributedOperand& operand);
  // Whether an import of an operand with this key_hash takes its entry (see hand_over); the
  // naming is used up when it does.
  bool takes_handed_over(std::uint64_t key_hash);

 private:
  friend class CacheCellBorrow;
  std::deque<ReferenceSolidEntry> entries_;
  std::vector<PreparedImport> prepared_;
  // Geometries close_for named as imported at most once more: triangle count, vertex count
  // and geometry digest.
  struct OnceGeometry {
    std::size_t triangles = 0;
    std::size_t positions = 0;
    std::uint64_t digest = 0;
  };
  std::vector<OnceGeometry> once_;
  std::optional<std::uint64_t> handed_over_;
  bool closed_ = false;
  std::map<std::uint64_t, std::uint32_t> source_ids_;
  std::uint64_t max_cached_triangles_;
  std::uint64_t cached_triangles_ = 0;
  bool entries_borrowed_ = false;
  bool source_ids_borrowed_ = false;
};

// Stores the self-intersection answer `imported` holds (an import of `operand` that a Boolean
// has since searched) in the operand's cache entry, when it has one and the answer is not
// there yet: later imports of the same mesh carry it, so they are not searched again. Nothing
// happens without an answer or an entry.
void remember_self_intersection(const ReferenceSolidCache& cache, const AttributedOperand& operand,
                                const ov::kernel::Solid& imported);

// True when the cache has a cancel flag and it is raised.
bool reference_cache_cancelled(const ReferenceSolidCache& cache);

// The imported solids of a grouped union and the cache's cancel flag; holds nothing of the
// cache, so it can be moved to and consumed on another thread.
struct GroupedUnionJob {
  std::vector<ov::kernel::Solid> solids;
  std::optional<ov::kernel::CancelFlag> cancel;
};

namespace reference_face_sources {

// The operand as a kernel solid, through the cache: "reference appearance Boolean cancelled",
// "reference face-source count differs from geometry"; no triangles: the empty solid (nothing
// reserved or cached); an exact hit (counted in hits); a single-source operand reuses a cached
// solid of the same geometry relabelled to its kernel id; otherwise to_backend_solid with one
// kernel id per triangle. Its errors pass unchanged; a solid with a status other than NoError
// gives "attributed reference import: " + status. A new import of at least kMinProvenFaces
// faces whose face set the cache's proven sets hold carries the answer "no self-intersection".
// A new import is cached.
std::expected<ov::kernel::Solid, SolidError> import(ReferenceSolidCache& cache,
                                                    const AttributedOperand& operand);

// import of every operand in order, with the same solids, cache entries, hits and kernel ids
// (their order; their values also number the solids made in between); when no entry can be
// evicted on the way and no two operands share a geometry, the operands that need a new import
// of their own are made side by side, each under the ids it would have had at its turn. The
// first failure in operand order is returned (kernel ids may then have been reserved for later
// operands).
std::expected<std::vector<ov::kernel::Solid>, SolidError> import_each(
    ReferenceSolidCache& cache, const std::vector<AttributedOperand>& operands);

// import_each followed by forget_imported_once of the operands, with the same solids, hits,
// kernel ids and, when every import succeeds, the same entries left; a new import of a geometry
// imported once is then not stored only to be dropped (no copy of its solid and operand). On a
// failure the entries such imports would have left for forget_imported_once are missing; the
// failure ends the Boolean that imports them.
std::expected<std::vector<ov::kernel::Solid>, SolidError> import_each_forgetting_once(
    ReferenceSolidCache& cache, const std::vector<AttributedOperand>& operands);

// The solid as an operand whose triangles carry source ids again, cached when not empty.
// Errors: cancelled, "attributed reference Boolean: " + status, "attributed reference result
// exceeds capacity", "source run has no start", "invalid source run range", "unknown Boolean
// source ID " + id, "overlapping source face ranges", "Boolean face lacks source attribution",
// "backend vertex index exceeds u32". A solid of at least kMinProvenFaces faces whose cached
// answer is "no self-intersection" adds its face set to the cache's proven sets.
std::expected<AttributedOperand, SolidError> operand_from_solid(ReferenceSolidCache& cache,
                                                                const ov::kernel::Solid& solid);
// operand_from_solid of a solid the caller gives up: the cache keeps it without a copy.
std::expected<AttributedOperand, SolidError> operand_from_owned_solid(ReferenceSolidCache& cache,
                                                                      ov::kernel::Solid solid);

// The Boolean of 2..32 operands ("attributed Boolean needs 2..32 operands"): unions of three or
// more go through the grouped union when the cache enables it, else smallest first; differences
// of three or more subtract separated cutters composed into batches (at most 8,000,000
// triangles each); everything else is a left fold. Every step uses the Automatic engine and
// the cache's cancel flag. In a closed cache, after the imports, the entries the operands have
// made dead go (forget_imported_once), and with at least 1,000,000 operand triangles the heap's
// free pages are handed back (malloc_trim) before the first step.
std::expected<AttributedOperand, SolidError> boolean(
    ReferenceSolidCache& cache, ov::kernel::BooleanOp op,
    const std::vector<AttributedOperand>& operands);
// boolean of operands the caller gives up: once they are imported, each operand no cache entry
// holds (nothing the steps learn can be stored for it) is let go before the steps, so a large
// base mesh does not stay beside its solid and the steps' working memory. Same result, entries,
// hits and kernel ids as boolean.
std::expected<AttributedOperand, SolidError> boolean_taking(
    ReferenceSolidCache& cache, ov::kernel::BooleanOp op, std::vector<AttributedOperand> operands);

// The grouped union of 33..1024 operands; no value when it declines (switch off, count or
// 8,000,000-triangle limit, or the grouped union's own reasons), with nothing imported when the
// count or size decides.
std::expected<std::optional<AttributedOperand>, SolidError> grouped_union(
    ReferenceSolidCache& cache, const std::vector<AttributedOperand>& operands);

}  // namespace reference_face_sources

// Guarded forms of the above.
std::expected<AttributedOperand, SolidError> attributed_operand_from_solid(
    ReferenceSolidCache& cache, ov::kernel::Solid solid);
std::expected<AttributedOperand, SolidError> attributed_boolean(
    ReferenceSolidCache& cache, ov::kernel::BooleanOp op,
    const std::vector<AttributedOperand>& operands);
std::expected<AttributedOperand, SolidError> attributed_boolean_taking(
    ReferenceSolidCache& cache, ov::kernel::BooleanOp op, std::vector<AttributedOperand> operands);
std::expected<std::optional<AttributedOperand>, SolidError> attributed_grouped_union(
    ReferenceSolidCache& cache, const std::vector<AttributedOperand>& operands);

// The Boolean of plain meshes, every triangle source 0; the result without its sources.
// Guarded.
std::expected<SolidMesh, SolidError> reference_mesh_boolean(ReferenceSolidCache& cache,
                                                            ov::kernel::BooleanOp op,
                                                            const std::vector<SolidMesh>& meshes);

// The first half of a grouped union on the cache's thread: the checks and imports of
// grouped_union, as a job. Guarded.
std::expected<std::optional<GroupedUnionJob>, SolidError> import_attributed_references(
    ReferenceSolidCache& cache, const std::vector<AttributedOperand>& operands);

// The grouped union of a job, on any thread; the job is consumed. Guarded.
std::expected<std::optional<ov::kernel::Solid>, SolidError> run_grouped_reference_union(
    GroupedUnionJob job);

// The import of a single-source operand's geometry made ahead, on any thread: it reads no
// cache, so it may run while the cache that will take it (add_prepared) is busy elsewhere.
// Nothing for an operand without triangles, with more than one source, or with a face-source
// count that differs from its triangles (the import answers those without making a solid).
// A whole solid is also searched for self-intersections (with `cancel`), as the first Boolean
// on it would do. Guarded: a panic is the prepared answer.
std::optional<PreparedImport> prepare_import(const AttributedOperand& operand,
                                             double stitch_tolerance,
                                             const ov::kernel::CancelFlag* cancel = nullptr);
// prepare_import of an operand the caller gives up: its geometry becomes the prepared one
// instead of being copied.
std::optional<PreparedImport> prepare_import_taking(AttributedOperand operand,
                                                    double stitch_tolerance,
                                                    const ov::kernel::CancelFlag* cancel = nullptr);

// check_attributed_reference of every operand in order, each answer in its slot, with the
// entries, hits and kernel ids of those checks one by one; the new imports made side by side
// as import_each makes them. Guarded: a panic answers for every operand.
std::vector<std::expected<void, SolidError>> check_attributed_references(
    ReferenceSolidCache& cache, const std::vector<AttributedOperand>& operands);
// check_attributed_references of operands the caller gives up: a new entry keeps its operand
// instead of a copy. Same answers, entries, hits and kernel ids.
std::vector<std::expected<void, SolidError>> check_attributed_references_taking(
    ReferenceSolidCache& cache, std::vector<AttributedOperand> operands);

// Imports the operand only to prove it acceptable. Guarded.
std::expected<void, SolidError> check_attributed_reference(ReferenceSolidCache& cache,
                                                           const AttributedOperand& operand);

// As check_attributed_reference for a plain mesh (sources 0); a geometry already cached
// succeeds at once without counting a hit. Guarded.
std::expected<void, SolidError> check_reference_mesh(ReferenceSolidCache& cache,
                                                     const SolidMesh& mesh);

}  // namespace ov::solid
