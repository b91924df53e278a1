/*
 * Finds which parts can meet by the boxes around their meshes and unites each connected group by
 * Booleans. compose_overlapping_parts calls overlap_groups first, then gives the groups to
 * independent_union::run, to workers started here, or to a loop on the calling thread. In the
 * worker case group_worker unites on private caches, and unite_groups_on_workers changes the
 * caller's cache only after run_scoped_workers has returned. Parts are moved between these steps,
 * so a path that is prepared but not taken has to put them back.
 */
#include "ov-production/evaluation/part_composition.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <compare>
#include <deque>
#include <map>
#include <numeric>
#include <optional>
#include <string>

#include "ov-production/scheduling/admission.hpp"
#include "ov-production/errors.hpp"
#include "ov-production/evaluation/part_box.hpp"
#include "ov-core/thread_number.hpp"
#include "ov-platform/system_status.hpp"

#include <fmt/format.h>

namespace ov::production {
namespace {

// Disjoint sets over part indices, found with path halving.
class PartSets {
 public:
  explicit PartSets(std::size_t n) : parent_(n) { std::iota(parent_.begin(), parent_.end(), 0); }

  std::size_t find(std::size_t i) {
    while (parent_[i] != i) {
      // On a chain 3, 2, 1, 0, find(3) points 3 at 1, moves to 1, points 1 at 0 and returns 0, so
      // the next search is shorter.
      parent_[i] = parent_[parent_[i]];
      i = parent_[i];
    }
    return i;
  }
  // Makes b's representative a child of a's.
  void join(std::size_t a, std::size_t b) {
    const std::size_t ra = find(a);
    const std::size_t rb = find(b);
    if (ra != rb) parent_[rb] = ra;
  }

 private:
  std::vector<std::size_t> parent_;
};

using Parts = std::vector<ExchangePart>;

// One group united on a worker: the part, the entries its cache took on and whether it had to
// hand out kernel ids of its own.
struct GroupUnion {
  std::size_t group = 0;
  std::expected<ExchangePart, session::SessionError> part;
  std::unique_ptr<std::deque<solid::ReferenceSolidEntry>> entries;
  bool own_ids = false;
};
using GroupUnions = std::vector<GroupUnion>;

// The groups of one composition united side by side, each on a cache of its own that starts
// from the caller's kernel ids.
struct GroupRun {
  const std::vector<Parts>* groups = nullptr;
  const solid::ReferenceSolidCache* caller = nullptr;
  const PartBackend* backend = nullptr;
  WorkerRun* run = nullptr;
  std::vector<std::uint64_t> estimates;
  std::atomic<std::size_t> next{0};
};

// Waits until the group is admitted; nothing when the run or the controller ends first, or
// when the estimate can no longer fit this machine (refused in the controller, whose failure
// then ends the evaluation).
std::optional<AdmissionTicket> admit_group(GroupRun& g, std::uint64_t estimate) {
  AdmissionController& controller = *g.run->controller();
  auto lock = controller.lock();
  for (;;) {
    // Tested again after every wait, because a wake-up may mean that the run has ended rather than
    // that there is room.
    if (controller.stopped(lock) || g.run->stopping() || g.run->cancel().is_cancelled())
      return std::nullopt;
    const std::uint64_t limit = controller.machine_limit(lock);
    if (estimate > limit) {
      controller.refuse(lock, fmt::format("减体缓存估算需 {} MiB，超过当前机器允许的 {} MiB",
                                          whole_mib(estimate), whole_mib(limit)));
      return std::nullopt;
    }
    if (auto ticket = controller.try_admit(lock, estimate, 1)) return ticket;
    controller.wait(lock);
  }
}

// Claims groups one at a time until none are left or the run stops. Each group gets a fresh cache,
// so its entries and any new kernel ids can be told apart from those of other groups.
GroupUnions group_worker(GroupRun& g) {
  GroupUnions out;
  while (!g.run->stopping()) {
    const std::size_t index = g.next.fetch_add(1);
    if (index >= g.groups->size()) break;
    // Declared before the cache, so the cache is destroyed first, while the ticket is still held.
    std::optional<AdmissionTicket> ticket;
    if (g.run->controller()) {
      ticket = admit_group(g, g.estimates[index]);
      // The claimed index is given up here; unite_groups_on_workers finds no result for it and
      // returns an error instead of a partial list.
      if (!ticket) break;
    }
    solid::ReferenceSolidCache cache;
    cache.cancel = g.run->cancel();
    cache.stitch_tolerance = g.caller->stitch_tolerance;
    cache.grouped_union = g.caller->grouped_union;
    cache.worker_limit = g.caller->worker_limit;
    cache.proven = g.caller->proven;
    cache.share_source_ids(*g.caller);
    // Counted after the caller's ids are shared, so any growth seen below comes from this group's
    // union.
    const std::size_t ids = cache.source_ids().size();
    const auto started = std::chrono::steady_clock::now();
    GroupUnion united{index, independent_union::union_group((*g.groups)[index], cache, *g.backend),
                      nullptr, false};
    if (!united.part) g.run->record_failure(united.part.error().message());
    if (g.run->trace())
      write_trace_line(fmt::format(
          "EXCHANGE group_union group={} thread={} parts={} elapsed={} faces={}", index,
          core::current_thread_id_text(), (*g.groups)[index].size(),
          format_elapsed(std::chrono::steady_clock::now() - started),
          outcome_trace_text(united.part ? nullptr : &united.part.error(),
                             united.part ? united.part->mesh.triangles.size() : 0)));
    united.own_ids = cache.source_ids().size() != ids;
    united.entries =
        std::make_unique<std::deque<solid::ReferenceSolidEntry>>(cache.release_entries());
    out.push_back(std::move(united));
  }
  return out;
}

constexpr std::string_view kGroupWorkerAbnormal = "实体组合工作线程异常；未写入目标文件";

// The unions of `groups` on worker threads, in group order. A group whose cache needed kernel
// ids the caller's cache did not have is united again here, so that every result and every
// entry moved into `cache` carries the caller's ids; the entries the workers' caches took on
// (the results of their Booleans) move into `cache` group by group, as a serial run would have
// left them there.
std::expected<Parts, session::SessionError> unite_groups_on_workers(
    const std::vector<Parts>& groups, solid::ReferenceSolidCache& cache, std::size_t workers,
    const std::shared_ptr<AdmissionController>& controller, const PartBackend& backend) {
  WorkerRun run(cache.cancel.value_or(core::CancelFlag{}), controller);
  GroupRun g;
  g.groups = &groups;
  g.caller = &cache;
  g.backend = &backend;
  g.run = &run;
  for (const Parts& group : groups)
    g.estimates.push_back(
        independent_union::group_estimate_bytes(independent_union::group_figures(group)));
  auto results = run_scoped_workers<GroupUnions>(
      run, workers, [&g](std::size_t) { return group_worker(g); }, kGroupWorkerAbnormal);

  bool abnormal = false;
  std::vector<std::optional<GroupUnion>> by_group(groups.size());
  for (auto& result : results) {
    if (!result) {
      abnormal = true;
      continue;
    }
    for (GroupUnion& united : *result) by_group[united.group] = std::move(united);
  }
  // Checked from the most specific cause to the least: a recorded error, then a worker without a
  // result, then cancellation, and a missing group last.
  if (auto failure = run.first_failure()) return std::unexpected(production_export_error(*failure));
  if (abnormal) return std::unexpected(production_export_error(kGroupWorkerAbnormal));
  if (run.cancel().is_cancelled()) return std::unexpected(production_export_error("实体组合计算已取消"));
  Parts out;
  out.reserve(groups.size());
  for (std::size_t i = 0; i < groups.size(); ++i) {
    if (!by_group[i]) return std::unexpected(production_export_error("实体组合任务未完整返回"));
    GroupUnion& united = *by_group[i];
    if (united.own_ids) {
      // The worker's part and entries are dropped, since they may carry ids the caller's cache
      // never gave out. Repeating in group order on this thread keeps new ids independent of which
      // worker finished first.
      auto again = independent_union::union_group(groups[i], cache, backend);
      if (!again) return std::unexpected(std::move(again.error()));
      out.push_back(std::move(*again));
      continue;
    }
    if (!united.part) return std::unexpected(std::move(united.part.error()));
    // Two groups may bring the same operand; the entry already in the cache stays, and group order
    // decides which one that is, not timing.
    for (solid::ReferenceSolidEntry& entry : *united.entries)
      if (!cache.holds(entry.operand, entry.key_hash))
        cache.adopt(std::move(entry.operand), std::move(entry.solid), entry.key_hash);
    out.push_back(std::move(*united.part));
  }
  return out;
}

}  // namespace

// Sweeps along x: with boxes sorted by minimum x, each is compared with later ones until one
// starts beyond its maximum. For x ranges 0 to 2, 1 to 3 and 5 to 6, the first is tested against
// the second, and the scan stops at 5. Contact is transitive here, so two parts that do not touch
// can share a group through a third.
std::expected<std::vector<std::vector<std::size_t>>, session::SessionError> overlap_groups(
    std::span<const ExchangePart> parts) {
  const std::vector<PartBox> boxes = item_bounds(parts);
  std::vector<std::size_t> order(parts.size());
  std::iota(order.begin(), order.end(), 0);
  // An empty part has a minimum of +infinity and sorts behind finite ones; its own maximum is
  // -infinity, so it starts no scan and ends up in a group of its own.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return std::strong_order(boxes[a][0], boxes[b][0]) < 0;
  });

  PartSets sets(parts.size());
  std::uint64_t pairs = 0;
  for (std::size_t i = 0; i < order.size(); ++i) {
    const PartBox& a = boxes[order[i]];
    for (std::size_t j = i + 1; j < order.size() && boxes[order[j]][0] <= a[3]; ++j) {
      // Counts pairs that overlap in x, before y and z are tested, so the limit bounds the work of
      // the sweep and not the number of contacts.
      if (++pairs > kMaxCompositionPairs)
        return std::unexpected(production_export_error("实体空间组合超过容量"));
      if (boxes_touch(a, boxes[order[j]])) sets.join(order[i], order[j]);
    }
  }

  // Members are ascending within a group, but groups follow their representative, which need not
  // be the smallest member. If parts 0 and 2 touch and 2 lies further left, 2 represents both, and
  // the groups come out as {1}, {0, 2}.
  std::map<std::size_t, std::vector<std::size_t>> by_representative;
  for (std::size_t i = 0; i < parts.size(); ++i) by_representative[sets.find(i)].push_back(i);
  std::vector<std::vector<std::size_t>> groups;
  groups.reserve(by_representative.size());
  for (auto& [representative, members] : by_representative) groups.push_back(std::move(members));
  return groups;
}

// Takes the parts over and returns the united groups. `checked_singles` is the caller's word that
// every part already passed its check in the cache; on the serial path a lone part then skips the
// union. Fewer than two parts come back as they are.
std::expected<std::vector<ExchangePart>, session::SessionError> compose_overlapping_parts(
    std::vector<ExchangePart> parts, solid::ReferenceSolidCache& cache, bool parallel,
    const std::shared_ptr<AdmissionController>& controller, const PartBackend& backend,
    bool checked_singles) {
  if (parts.size() < 2) return parts;
  auto groups = overlap_groups(parts);
  if (!groups) return std::unexpected(std::move(groups.error()));

  if (parallel && cache.grouped_union && controller && groups->size() >= 2 &&
      controller->logical_worker_limit() >= 2) {
    std::vector<std::vector<ExchangePart>> grouped;
    grouped.reserve(groups->size());
    for (const std::vector<std::size_t>& members : *groups) {
      auto& group = grouped.emplace_back();
      group.reserve(members.size());
      for (const std::size_t i : members) group.push_back(std::move(parts[i]));
    }
    return independent_union::run(std::move(grouped), cache, controller, backend);
  }

  const std::uint64_t worker_limit =
      controller ? controller->logical_worker_limit()
                 : std::min<std::uint64_t>(cache.worker_limit,
                                           std::max<std::uint64_t>(platform::processor_count(), 1));
  if (parallel && groups->size() >= 2 && worker_limit >= 2) {
    std::vector<Parts> grouped;
    grouped.reserve(groups->size());
    std::uint64_t multi = 0;
    bool fits = true;
    for (const std::vector<std::size_t>& members : *groups) {
      auto& group = grouped.emplace_back();
      group.reserve(members.size());
      for (const std::size_t i : members) group.push_back(std::move(parts[i]));
      // Only groups of two or more raise the worker count, though the workers take all groups.
      // Sizes 3, 2, 1 and 1 with a limit of 8 give two workers; a single larger group leaves one,
      // and the serial loop runs.
      if (group.size() >= 2) ++multi;
      if (!controller) continue;
      const std::uint64_t estimate =
          independent_union::group_estimate_bytes(independent_union::group_figures(group));
      auto lock = controller->lock();
      // A group over the limit would be refused by the controller and fail the whole evaluation,
      // so one such group sends all of them to the serial loop.
      if (estimate > controller->machine_limit(lock)) fits = false;
    }
    const std::size_t workers = static_cast<std::size_t>(std::min(multi, worker_limit));
    if (fits && workers >= 2)
      return unite_groups_on_workers(grouped, cache, workers, controller, backend);
    // The serial loop below reads from `parts`, whose elements were moved into `grouped`, so each
    // goes back to its old index.
    for (std::size_t g = 0; g < groups->size(); ++g)
      for (std::size_t k = 0; k < (*groups)[g].size(); ++k)
        parts[(*groups)[g][k]] = std::move(grouped[g][k]);
  }

  std::vector<ExchangePart> out;
  out.reserve(groups->size());
  for (const std::vector<std::size_t>& members : *groups) {
    std::vector<ExchangePart> group;
    group.reserve(members.size());
    for (const std::size_t i : members) group.push_back(std::move(parts[i]));
    if (checked_singles && group.size() == 1) {
      // What union_taking_group makes of one part once its check passes.
      auto provenance = compose_provenance(group);
      if (!provenance) return std::unexpected(std::move(provenance.error()));
      ExchangePart& part = group.front();
      // The mesh passes on unchanged, so the part's own face sources still describe it.
      provenance->face_sources = part.provenance.face_sources;
      out.push_back({std::move(part.mesh), std::move(*provenance), part.layer});
      continue;
    }
    auto united = independent_union::union_taking_group(std::move(group), cache, backend);
    if (!united) return std::unexpected(std::move(united.error()));
    out.push_back(std::move(*united));
  }
  return out;
}

}  // namespace ov::production
