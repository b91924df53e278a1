// Attributed Booleans: operands imported through the cache, combined by the kernel, and the
// result's triangles mapped back to their source ids.

#include <system_error>
#include <thread>
#include <unordered_map>

#include <malloc.h>

#include <fmt/format.h>
#include <tbb/parallel_for.h>

#include "cutter_batches.hpp"
#include "ov-solid/backend.hpp"
#include "ov-solid/grouped_reference_union.hpp"
#include "ov-solid/panic_guard.hpp"
#include "ov-solid/pooled_copy.hpp"
#include "ov-solid/reference_face_sources.hpp"
#include "ov-solid/reference_separation.hpp"
#include "smallest_first.hpp"

namespace ov::solid {
namespace {

using ov::kernel::BooleanEngine;
using ov::kernel::BooleanOp;
using ov::kernel::Solid;

constexpr std::size_t kMinOperands = 2;
// Operand triangles from which a Boolean in a closed cache hands the heap's free pages back
// before its steps.
constexpr std::uint64_t kTrimBeforeStepTriangles = 1'000'000;
constexpr std::size_t kMaxOperands = 32;
constexpr std::size_t kMinGroupedOperands = 33;
constexpr std::size_t kMaxGroupedOperands = 1024;
constexpr std::size_t kMaxResultIndices = 3 * kMaxOperandTriangles + 2;

std::unexpected<SolidError> cancelled_error() {
  return solid_failure("reference appearance Boolean cancelled");
}

const ov::kernel::CancelFlag* cancel_of(const ReferenceSolidCache& cache) {
  return cache.cancel ? &*cache.cancel : nullptr;
}

Solid step(const Solid& a, const Solid& b, BooleanOp op, const ReferenceSolidCache& cache) {
  return Solid::boolean(a, b, op, BooleanEngine::Automatic, cancel_of(cache));
}

std::expected<std::vector<Solid>, SolidError> import_all(
    ReferenceSolidCache& cache, const std::vector<AttributedOperand>& operands) {
  return reference_face_sources::import_each(cache, operands);
}

// What a step searched of a batch of cutters holds for its members: a batch without crossings
// has none in any member, and a batch of one is its member.
void remember_batch(const ReferenceSolidCache& cache,
                    const std::vector<AttributedOperand>& operands,
                    const std::vector<Solid>& solids, const std::vector<std::size_t>& batch,
                    const Solid& cutter) {
  const std::optional<bool> answer = cutter.self_intersection.get();
  if (!answer || (*answer && batch.size() != 1)) return;
  for (const std::size_t k : batch) {
    solids[k + 1].self_intersection.set(*answer);
    remember_self_intersection(cache, operands[k + 1], solids[k + 1]);
  }
}

// Cutters in order, composed into batches of pairwise separated solids, then subtracted from
// the base one batch at a time. `solids` are the imports of `operands`, slot by slot.
std::expected<Solid, SolidError> difference_in_batches(
    ReferenceSolidCache& cache, const std::vector<AttributedOperand>& operands,
    std::vector<Solid>& solids) {
  if (reference_cache_cancelled(cache)) return cancelled_error();
  // Each cutter's bounds on its own: side by side, the same bounds.
  std::vector<SeparationBounds> bounds(solids.size() - 1);
  std::vector<std::uint64_t> triangles(solids.size() - 1);
  tbb::parallel_for(std::size_t{1}, solids.size(), [&](std::size_t i) {
    bounds[i - 1] = SeparationBounds::from_points(solids[i].vert_pos);
    triangles[i - 1] = solids[i].num_faces();
  });
  const std::vector<std::vector<std::size_t>> batches = cutter_batches(bounds, triangles);
  std::vector<Solid> cutters;
  for (const std::vector<std::size_t>& batch : batches) {
    std::vector<const Solid*> members;
    for (const std::size_t k : batch) members.push_back(&solids[k + 1]);
    cutters.push_back(Solid::compose_vec(members));  // reads the cutters only
    // The composed batch is all the steps read of its members; what a step learns of them
    // is set on them afresh (remember_batch), so only their answers need stay.
    for (const std::size_t k : batch) {
      const std::optional<bool> answer = solids[k + 1].self_intersection.get();
      solids[k + 1] = Solid::empty();
      if (answer) solids[k + 1].self_intersection.set(*answer);
    }
  }
  Solid running = std::move(solids[0]);
  for (std::size_t k = 0; k < cutters.size(); ++k) {
    if (reference_cache_cancelled(cache)) return cancelled_error();
    Solid next = step(running, cutters[k], BooleanOp::Difference, cache);
    // What the step learnt of the imported operands stays with their cache entries.
    if (k == 0) remember_self_intersection(cache, operands[0], running);
    remember_batch(cache, operands, solids, batches[k], cutters[k]);
    running = std::move(next);
  }
  return running;
}

// A solid of the smallest-first union with the operand it was imported from (null for a
// step's result).
struct UnionItem {
  Solid solid;
  const AttributedOperand* operand;
};

// Repeatedly unites the two smallest solids (ties to the lower slot), the first one left.
// `solids` are the imports of `operands`, slot by slot.
std::expected<Solid, SolidError> union_smallest_first(
    ReferenceSolidCache& cache, const std::vector<AttributedOperand>& operands,
    std::vector<Solid>& solids) {
  std::vector<UnionItem> items;
  items.reserve(solids.size());
  for (std::size_t i = 0; i < solids.size(); ++i)
    items.push_back({std::move(solids[i]), &operands[i]});
  // The steps may run side by side (merge_smallest_first_ahead): they read only their two
  // solids and the cancel flag; what they learn goes to the cache in the merge's order.
  const ov::kernel::CancelFlag* cancel = cancel_of(cache);
  auto united = merge_smallest_first_ahead(
      std::move(items), [](const UnionItem& s) { return std::uint64_t{s.solid.num_faces()}; },
      [&]() -> std::expected<void, SolidError> {
        if (reference_cache_cancelled(cache)) return cancelled_error();
        return {};
      },
      [cancel](const UnionItem& a, const UnionItem& b) {
        return Solid::boolean(a.solid, b.solid, BooleanOp::Union, BooleanEngine::Automatic,
                              cancel);
      },
      [&](const UnionItem& a, const UnionItem& b,
          Solid r) -> std::expected<UnionItem, SolidError> {
        // What the step learnt of the imported operands stays with their cache entries.
        for (const UnionItem* item : {&a, &b})
          if (item->operand) remember_self_intersection(cache, *item->operand, item->solid);
        if (r.status != ov::kernel::SolidStatus::NoError) {
          return solid_failure(fmt::format("attributed union: {}", ov::kernel::to_text(r.status)));
        }
        return UnionItem{std::move(r), nullptr};
      });
  if (!united) return std::unexpected(united.error());
  return std::move(united->solid);
}

// The checks and imports shared by the grouped union and its two-step form; no value when it
// declines.
std::expected<std::optional<std::vector<Solid>>, SolidError> import_for_grouped_union(
    ReferenceSolidCache& cache, const std::vector<AttributedOperand>& operands) {
  if (reference_cache_cancelled(cache)) return cancelled_error();
  const std::size_t n = operands.size();
  if (n < kMinGroupedOperands || n > kMaxGroupedOperands || !cache.grouped_union) {
    return std::nullopt;
  }
  std::uint64_t total = 0;
  for (const AttributedOperand& o : operands) {
    total += o.triangles.size();  // at most 1024 vector sizes: no overflow
    if (total > kMaxGroupedUnionTriangles) return std::nullopt;
  }
  auto solids = import_all(cache, operands);
  if (!solids) return std::unexpected(solids.error());
  return std::move(*solids);
}

}  // namespace

namespace reference_face_sources {

namespace {

// The conversion; `owned` is the solid itself when the caller gives it up (kept without a
// copy), else null.
std::expected<AttributedOperand, SolidError> convert(ReferenceSolidCache& cache, const Solid& solid,
                                                     Solid* owned) {
  if (reference_cache_cancelled(cache)) return cancelled_error();
  if (solid.status != ov::kernel::SolidStatus::NoError) {
    return solid_failure(
        fmt::format("attributed reference Boolean: {}", ov::kernel::to_text(solid.status)));
  }
  const ov::kernel::KernelMesh km = solid.to_kernel_mesh(0);
  if (km.tri_verts.size() > kMaxResultIndices) {
    return solid_failure("attributed reference result exceeds capacity");
  }
  std::unordered_map<std::uint32_t, std::uint64_t> source_of;
  source_of.reserve(cache.source_ids().size());
  for (const auto& [source, kernel_id] : cache.source_ids()) source_of.emplace(kernel_id, source);

  const std::size_t indices = km.tri_verts.size();
  std::vector<std::uint64_t> sources(indices / 3, 0);
  std::vector<bool> given(indices / 3, false);
  for (std::size_t k = 0; k < km.run_original_id.size(); ++k) {
    if (k >= km.run_index.size()) return solid_failure("source run has no start");
    const std::uint64_t start = km.run_index[k];
    const std::uint64_t end = k + 1 < km.run_index.size() ? km.run_index[k + 1] : indices;
    if (end > indices || start > end || start % 3 != 0 || end % 3 != 0) {
      return solid_failure("invalid source run range");
    }
    if (start == end) continue;
    const auto it = source_of.find(km.run_original_id[k]);
    if (it == source_of.end()) {
      return solid_failure(fmt::format("unknown Boolean source ID {}", km.run_original_id[k]));
    }
    for (std::uint64_t t = start / 3; t < end / 3; ++t) {
      if (given[t]) return solid_failure("overlapping source face ranges");
      given[t] = true;
      sources[t] = it->second;
    }
  }
  if (std::find(given.begin(), given.end(), false) != given.end()) {
    return solid_failure("Boolean face lacks source attribution");
  }
  auto mesh = from_kernel_mesh(km);
  if (!mesh) return std::unexpected(mesh.error());
  if (cache.proven && solid.num_faces() >= kMinProvenFaces &&
      solid.self_intersection.get() == false) {
    cache.proven->add(face_set_digest(solid));
  }
  AttributedOperand operand{std::move(mesh->positions), std::move(mesh->triangles),
                            std::move(sources)};
  if (!operand.triangles.empty() && cache.keeps_results) {
    cache.adopt({pooled_copy(operand.positions), pooled_copy(operand.triangles),
                 pooled_copy(operand.face_sources)},
                owned ? std::move(*owned) : solid.clone());
  }
  return operand;
}

}  // namespace

std::expected<AttributedOperand, SolidError> operand_from_solid(ReferenceSolidCache& cache,
                                                                const Solid& solid) {
  return convert(cache, solid, nullptr);
}

std::expected<AttributedOperand, SolidError> operand_from_owned_solid(ReferenceSolidCache& cache,
                                                                      Solid solid) {
  return convert(cache, solid, &solid);
}

namespace {

// boolean; `owned` is the operand list itself when the caller gives it up, else null.
std::expected<AttributedOperand, SolidError> run_boolean(
    ReferenceSolidCache& cache, BooleanOp op, const std::vector<AttributedOperand>& operands,
    std::vector<AttributedOperand>* owned) {
  const std::size_t n = operands.size();
  if (n < kMinOperands || n > kMaxOperands) {
    return solid_failure("attributed Boolean needs 2..32 operands");
  }
  auto solids = reference_face_sources::import_each_forgetting_once(cache, operands);
  if (!solids) return std::unexpected(solids.error());
  std::uint64_t triangles = 0;
  for (const AttributedOperand& operand : operands) triangles += operand.triangles.size();
  // From here the steps read an operand only to store what they learn of it in its entry
  // (remember_self_intersection, which passes over an operand without triangles); entries are
  // not added before the result. One without an entry is let go, before the trim below.
  if (owned != nullptr)
    for (AttributedOperand& operand : *owned)
      if (!cache.holds(operand)) operand = AttributedOperand{};
  // The cache's last step on large operands: what the cache and the imports have let go lies
  // in the arenas of the threads that made it, which the kernel's threads do not allocate
  // from, so it goes back to the system while the steps begin (their memory peaks later).
  std::jthread trim;
  if (cache.closed() && triangles >= kTrimBeforeStepTriangles) {
    try {
      trim = std::jthread([] { malloc_trim(0); });
    } catch (const std::system_error&) {
      malloc_trim(0);  // no thread to spare
    }
  }
  if (op == BooleanOp::Union && cache.grouped_union && n > 2) {
    auto grouped = grouped_reference_union(*solids, cancel_of(cache));
    if (!grouped) return std::unexpected(grouped.error());
    if (*grouped) return operand_from_owned_solid(cache, std::move(**grouped));
  }
  std::expected<Solid, SolidError> result = std::unexpected(SolidError{});
  if (op == BooleanOp::Difference && n >= 3) {
    result = difference_in_batches(cache, operands, *solids);
  } else if (op == BooleanOp::Union && n >= 3) {
    result = union_smallest_first(cache, operands, *solids);
  } else {
    Solid running = std::move((*solids)[0]);
    for (std::size_t i = 1; i < n; ++i) {
      if (reference_cache_cancelled(cache)) return cancelled_error();
      Solid next = step(running, (*solids)[i], op, cache);
      // What the step learnt of its operands stays with their cache entries, so that the next
      // Boolean on the same mesh need not search it again.
      if (i == 1) remember_self_intersection(cache, operands[0], running);
      remember_self_intersection(cache, operands[i], (*solids)[i]);
      running = std::move(next);
    }
    result = std::move(running);
  }
  if (!result) return std::unexpected(result.error());
  return operand_from_owned_solid(cache, std::move(*result));
}

}  // namespace

std::expected<AttributedOperand, SolidError> boolean(
    ReferenceSolidCache& cache, BooleanOp op, const std::vector<AttributedOperand>& operands) {
  return run_boolean(cache, op, operands, nullptr);
}

std::expected<AttributedOperand, SolidError> boolean_taking(
    ReferenceSolidCache& cache, BooleanOp op, std::vector<AttributedOperand> operands) {
  return run_boolean(cache, op, operands, &operands);
}

std::expected<std::optional<AttributedOperand>, SolidError> grouped_union(
    ReferenceSolidCache& cache, const std::vector<AttributedOperand>& operands) {
  auto solids = import_for_grouped_union(cache, operands);
  if (!solids) return std::unexpected(solids.error());
  if (!*solids) return std::nullopt;
  auto united = grouped_reference_union(**solids, cancel_of(cache));
  if (!united) return std::unexpected(united.error());
  if (!*united) return std::nullopt;
  auto operand = operand_from_owned_solid(cache, std::move(**united));
  if (!operand) return std::unexpected(operand.error());
  return std::move(*operand);
}

}  // namespace reference_face_sources

std::expected<AttributedOperand, SolidError> attributed_operand_from_solid(
    ReferenceSolidCache& cache, Solid solid) {
  return run_guarded(
      [&] { return reference_face_sources::operand_from_owned_solid(cache, std::move(solid)); });
}

std::expected<AttributedOperand, SolidError> attributed_boolean(
    ReferenceSolidCache& cache, BooleanOp op, const std::vector<AttributedOperand>& operands) {
  return run_guarded([&] { return reference_face_sources::boolean(cache, op, operands); });
}

std::expected<AttributedOperand, SolidError> attributed_boolean_taking(
    ReferenceSolidCache& cache, BooleanOp op, std::vector<AttributedOperand> operands) {
  return run_guarded(
      [&] { return reference_face_sources::boolean_taking(cache, op, std::move(operands)); });
}

std::expected<std::optional<AttributedOperand>, SolidError> attributed_grouped_union(
    ReferenceSolidCache& cache, const std::vector<AttributedOperand>& operands) {
  return run_guarded([&] { return reference_face_sources::grouped_union(cache, operands); });
}

std::expected<SolidMesh, SolidError> reference_mesh_boolean(ReferenceSolidCache& cache,
                                                            BooleanOp op,
                                                            const std::vector<SolidMesh>& meshes) {
  return run_guarded([&]() -> std::expected<SolidMesh, SolidError> {
    std::vector<AttributedOperand> operands;
    operands.reserve(meshes.size());
    for (const SolidMesh& m : meshes) {
      operands.push_back(
          {m.positions, m.triangles, std::vector<std::uint64_t>(m.triangles.size(), 0)});
    }
    auto result = reference_face_sources::boolean(cache, op, operands);
    if (!result) return std::unexpected(result.error());
    return SolidMesh{std::move(result->positions), std::move(result->triangles)};
  });
}

std::expected<std::optional<GroupedUnionJob>, SolidError> import_attributed_references(
    ReferenceSolidCache& cache, const std::vector<AttributedOperand>& operands) {
  return run_guarded([&]() -> std::expected<std::optional<GroupedUnionJob>, SolidError> {
    auto solids = import_for_grouped_union(cache, operands);
    if (!solids) return std::unexpected(solids.error());
    if (!*solids) return std::nullopt;
    return GroupedUnionJob{std::move(**solids), cache.cancel};
  });
}

std::expected<std::optional<Solid>, SolidError> run_grouped_reference_union(GroupedUnionJob job) {
  return run_guarded([&] {
    const GroupedUnionJob owned = std::move(job);
    return grouped_reference_union(owned.solids, owned.cancel ? &*owned.cancel : nullptr);
  });
}

}  // namespace ov::solid
