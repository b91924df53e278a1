/*
 * Unites many solids with fewer Booleans: solids whose bounds are proved separate are composed
 * into one group without a Boolean, and the groups are then united pairwise. Control runs from
 * cheap refusals through the pairwise bounds test, the group plan and the parallel composition to
 * the merge, and intermediate results pass the same status and size check. An empty optional means
 * the method does not suit this input and the caller must choose another way; an error means
 * cancellation or a failed step.
 */
#include "ov-solid/grouped_reference_union.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <tbb/parallel_for.h>

#include "diagnostics.hpp"
#include "ov-core/thread_number.hpp"
#include "ov-solid/reference_separation.hpp"
#include "smallest_first.hpp"

namespace ov::solid {
namespace {

using ov::kernel::Solid;

// With three solids the plan must put them all in one group, since two groups already fail the 2 *
// groups > n test.
constexpr std::size_t kMinSolids = 3;
// Bounds the quadratic work: 1024 solids give 523,776 bounds tests and a blocked table of
// 1,048,576 entries.
constexpr std::size_t kMaxSolids = 1024;
// The + 2 makes the test match a rounded-down division: halfedge.size() / 3 stays within the
// triangle limit exactly when the size is at most three times the limit plus 2.
constexpr std::size_t kMaxHalfedges = 3 * kMaxGroupedUnionTriangles + 2;

// Both vectors share the group index and grow together; a solid belongs to exactly one group.
struct Plan {
  std::vector<std::vector<std::size_t>> groups;  // members in order of assignment
  std::vector<std::uint64_t> totals;             // triangles per group
};

// Assigns every solid to a group none of its conflicts belongs to, most constrained solid
// first (saturation, then conflict count, then triangles, then lowest index), into the group
// with the fewest triangles. O(n^2): saturation is kept per solid and group as it changes.
std::expected<Plan, SolidError> plan_groups(const std::vector<std::vector<std::size_t>>& conflicts,
                                            const std::vector<std::uint64_t>& triangles,
                                            const ov::kernel::CancelFlag* cancel) {
  const std::size_t n = conflicts.size();
  Plan plan;
  std::vector<bool> assigned(n, false);
  std::vector<std::size_t> saturation(n, 0);
  // blocked[s * n + g]: some assigned conflict of s is in group g (at most n groups).
  std::vector<bool> blocked(n * n, false);
  // One solid is placed per round, so there are never more than n groups and best * n + g stays
  // inside the table.
  for (std::size_t round = 0; round < n; ++round) {
    if (ov::core::is_cancelled(cancel)) return solid_failure("reference Boolean cancelled");
    std::size_t best = n;
    for (std::size_t s = 0; s < n; ++s) {
      if (assigned[s]) continue;
      if (best == n || saturation[s] > saturation[best] ||
          (saturation[s] == saturation[best] &&
           (conflicts[s].size() > conflicts[best].size() ||
            (conflicts[s].size() == conflicts[best].size() && triangles[s] > triangles[best])))) {
        best = s;
      }
    }
    // The group count serves as "none found". With totals 50, 20 and 30 and group 1 blocked, group
    // 0 is taken first and then replaced by group 2; equal totals keep the earlier group.
    std::size_t group = plan.groups.size();
    for (std::size_t g = 0; g < plan.groups.size(); ++g) {
      if (blocked[best * n + g]) continue;
      if (group == plan.groups.size() || plan.totals[g] < plan.totals[group]) group = g;
    }
    if (group == plan.groups.size()) {
      plan.groups.emplace_back();
      plan.totals.push_back(0);
    }
    if (plan.totals[group] > UINT64_MAX - triangles[best]) {
      return solid_failure("reference grouped Union input overflow");
    }
    plan.groups[group].push_back(best);
    plan.totals[group] += triangles[best];
    assigned[best] = true;
    // Saturation counts distinct blocked groups, not placed conflicts: two conflicts in the same
    // group raise it once. This relies on the conflict lists being symmetric.
    for (const std::size_t c : conflicts[best]) {
      if (!blocked[c * n + group]) {
        blocked[c * n + group] = true;
        ++saturation[c];
      }
    }
  }
  return plan;
}

std::expected<void, SolidError> check_result(const Solid& solid) {
  if (solid.status != ov::kernel::SolidStatus::NoError) {
    return solid_failure(
        fmt::format("reference grouped Union: {}", ov::kernel::to_text(solid.status)));
  }
  if (solid.halfedge.size() > kMaxHalfedges) {
    return solid_failure("reference grouped Union result exceeds capacity");
  }
  return {};
}

}  // namespace

std::expected<std::optional<Solid>, SolidError> grouped_reference_union(
    const std::vector<Solid>& solids, const ov::kernel::CancelFlag* cancel) {
  const auto cancelled = [&] { return ov::core::is_cancelled(cancel); };
  const auto stop = [] { return solid_failure("reference Boolean cancelled"); };
  if (cancelled()) return stop();
  const std::size_t n = solids.size();
  if (n < kMinSolids || n > kMaxSolids) return std::nullopt;
  std::uint64_t total = 0;
  for (const Solid& s : solids) {
    if (s.soup) return std::nullopt;
    total += s.num_faces();  // at most 1024 counts of a vector size: no overflow in 64 bits
    if (total > kMaxGroupedUnionTriangles) return std::nullopt;
  }

  std::vector<SeparationBounds> bounds;
  std::vector<std::uint64_t> triangles;
  bounds.reserve(n);
  triangles.reserve(n);
  for (const Solid& s : solids) {
    bounds.push_back(SeparationBounds::from_points(s.vert_pos));
    triangles.push_back(s.num_faces());
  }
  // Each pair is tested once and recorded on both sides, as plan_groups needs.
  std::vector<std::vector<std::size_t>> conflicts(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (cancelled()) return stop();
    for (std::size_t j = 0; j < i; ++j) {
      if (!SeparationBounds::separated(bounds[i], bounds[j])) {
        conflicts[i].push_back(j);
        conflicts[j].push_back(i);
      }
    }
  }
  auto plan = plan_groups(conflicts, triangles, cancel);
  if (!plan) return std::unexpected(plan.error());
  const std::size_t groups = plan->groups.size();
  // Groups must average at least two members: five solids in two groups go on, in three groups
  // they are declined.
  if (2 * groups > n) return std::nullopt;
  // With a single group no pair is left to unite, so no Boolean would process an operand that
  // intersects itself; such input is handed back. The flag is read again after the test so that
  // cancellation takes precedence over its answer.
  if (groups == 1) {
    for (const Solid& s : solids) {
      if (cancelled()) return stop();
      const bool intersects = s.self_intersects();
      if (cancelled()) return stop();
      if (intersects) return std::nullopt;
    }
  }
  if (diagnostics::trace_enabled()) {
    diagnostics::write_trace_line(
        fmt::format("EXCHANGE GroupedUnion plan thread={} operands={} groups={}",
                    ov::core::current_thread_id_text(), n, groups));
  }

  // The checks run in group order, so the first failing group gives the error as before; the
  // groups up to it are composed side by side (compose_vec only reads its operands, so the
  // members need no copies of their own) and their results checked in the same order.
  std::size_t first_failed = groups;
  std::optional<SolidError> failure;
  std::vector<std::vector<std::size_t>> members(groups);
  for (std::size_t g = 0; g < groups && !failure; ++g) {
    if (cancelled()) return stop();
    if (plan->totals[g] > kMaxGroupedUnionTriangles) {
      failure = solid_failure("reference grouped Union compose exceeds capacity").error();
    }
    // Assignment order follows saturation; sorting makes the composition follow input order
    // instead.
    members[g] = plan->groups[g];
    std::sort(members[g].begin(), members[g].end());
    // Separation is proved again from the bounds themselves, independently of the conflict lists
    // and the plan.
    for (std::size_t i = 1; i < members[g].size() && !failure; ++i) {
      for (std::size_t j = 0; j < i && !failure; ++j) {
        if (!SeparationBounds::separated(bounds[members[g][i]], bounds[members[g][j]])) {
          failure = solid_failure("reference grouped Union separation proof failed").error();
        }
      }
    }
    // If group 2 of five fails, groups 0 and 1 are still composed and checked, and an error from
    // either is returned before this one.
    if (failure) first_failed = g;
  }
  std::vector<Solid> composed_groups(first_failed);
  // Tasks write only their own slot. A cancelled task leaves its slot default-constructed, and the
  // loop below reads the flag before checking a slot.
  tbb::parallel_for(std::size_t{0}, first_failed, [&](std::size_t g) {
    if (cancelled()) return;
    // A lone member is cloned because the operands are const while the merge takes its inputs by
    // move.
    if (members[g].size() == 1) {
      composed_groups[g] = solids[members[g][0]].clone();
      return;
    }
    std::vector<const Solid*> parts;
    parts.reserve(members[g].size());
    for (const std::size_t m : members[g]) parts.push_back(&solids[m]);
    composed_groups[g] = Solid::compose_vec(parts);
  });
  for (const Solid& composed : composed_groups) {
    if (cancelled()) return stop();
    if (auto ok = check_result(composed); !ok) return std::unexpected(ok.error());
  }
  if (failure) return std::unexpected(std::move(*failure));
  auto united = merge_smallest_first_ahead(
      std::move(composed_groups), [](const Solid& s) { return std::uint64_t{s.num_faces()}; },
      [&]() -> std::expected<void, SolidError> {
        if (cancelled()) return stop();
        return {};
      },
      [cancel](const Solid& a, const Solid& b) {
        return Solid::boolean(a, b, ov::kernel::BooleanOp::Union,
                              ov::kernel::BooleanEngine::Automatic, cancel);
      },
      [&](const Solid&, const Solid&, Solid r) -> std::expected<Solid, SolidError> {
        // Cancellation is tested before the status, so a Boolean cut short is reported as
        // cancelled and not as a bad result.
        if (cancelled()) return stop();
        if (auto ok = check_result(r); !ok) return std::unexpected(ok.error());
        return r;
      });
  if (!united) return std::unexpected(united.error());
  return std::move(*united);
}

}  // namespace ov::solid
