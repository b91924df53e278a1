#pragma once
// The smallest-first merge of the attributed union and the grouped union: the order of steps
// (merge_smallest_first, one step after another) and the form the unions run, which makes
// steps ahead of their turn on the pool and gives what that order gives
// (merge_smallest_first_ahead).

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <queue>
#include <set>
#include <utility>
#include <vector>

#include <tbb/global_control.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include "fresh_mesh_ids.hpp"
#include "mesh-kernel/solid.hpp"
#include "ov-solid/solid_error.hpp"

namespace ov::solid {

// Merges `items` (at least one) into one: while two or more remain, before_step() may stop the
// merge with an error; the two with the smallest count(item) are taken (ties to the lower
// slot; slots are numbered in the order items enter, results after the inputs), combined with
// the first one taken on the left, and the result enters a new slot. Intermediate items live
// only in their slots, so each is dropped as soon as it is combined.
template <class Item, class Count, class BeforeStep, class Combine>
std::expected<Item, SolidError> merge_smallest_first(std::vector<Item> items, Count count,
                                                     BeforeStep before_step, Combine combine) {
  std::vector<std::optional<Item>> slots;
  slots.reserve(2 * items.size());
  using Entry = std::pair<std::uint64_t, std::size_t>;
  std::priority_queue<Entry, std::vector<Entry>, std::greater<>> heap;
  for (Item& item : items) {
    heap.emplace(count(item), slots.size());
    slots.emplace_back(std::move(item));
  }
  while (heap.size() >= 2) {
    if (std::expected<void, SolidError> go = before_step(); !go) {
      return std::unexpected(go.error());
    }
    const std::size_t a = heap.top().second;
    heap.pop();
    const std::size_t b = heap.top().second;
    heap.pop();
    Item left = std::move(*slots[a]);
    Item right = std::move(*slots[b]);
    slots[a].reset();
    slots[b].reset();
    std::expected<Item, SolidError> merged = combine(left, right);
    if (!merged) return std::unexpected(merged.error());
    heap.emplace(count(*merged), slots.size());
    slots.emplace_back(std::move(*merged));
  }
  return std::move(*slots[heap.top().second]);
}

// How far the smallest-first merge below may run ahead of its turn: at most `jobs` steps made
// ahead and not yet taken, each of two operands of at most `pair_faces` faces together.
struct MergeAhead {
  std::size_t jobs = 16;
  std::uint64_t pair_faces = 32'768;
};

// merge_smallest_first with the step split in two: run(left, right) makes the step's solid
// from the two items, only reading them (it may run on another thread, side by side with
// other runs and with the caller), and finish(left, right, solid) turns it into the merged
// item on the calling thread, in the merge's order. The order of steps, the items each
// takes and every finish call are those of merge_smallest_first with
// combine = finish(left, right, run(left, right)), and every result is the solid that run
// gives at its turn (run must give the same solid of the same operands whenever it runs, the
// ids it draws from the mesh-id counter apart, and read the ids only for their order):
// - The steps that may run ahead are pairs of neighbours in the waiting items' order, the
//   pairs the merge takes next if the results still to be made sort after them. A step still
//   to finish is guessed to give at least its larger operand's count and half its smaller
//   one's; a pair waits while such a guess sorts before its second item, so that steps are
//   rarely made for pairs the merge does not take. Such a step is dropped unread.
// - A step made ahead keeps the mesh ids its operands had; the ids it drew from the counter
//   are renamed, in their order, to a block drawn at its turn (renumber_fresh_mesh_ids), so
//   the merged solids' ids stand in the order a merge without running ahead gives them.
// - A run's exception is raised at its turn, as combine's would be.
// Runs go to the TBB pool (none when it has one thread); a run the caller needs that has not
// started runs on the caller's thread, so the merge makes progress on a pool of any size.
template <class Item, class Count, class BeforeStep, class Run, class Finish>
std::expected<Item, SolidError> merge_smallest_first_ahead(std::vector<Item> items, Count count,
                                                           BeforeStep before_step, Run run,
                                                           Finish finish, MergeAhead ahead = {}) {
  using ov::kernel::Solid;
  struct Job {
    const Item* left = nullptr;
    const Item* right = nullptr;
    std::size_t left_slot = 0, right_slot = 0;
    std::atomic<int> state{0};  // 0 waiting, 1 running, 2 done
    std::optional<Solid> solid;
    std::exception_ptr error;
    std::uint32_t first_id = 0, end_id = 0;
  };
  std::vector<std::optional<Item>> slots;
  slots.reserve(2 * items.size());
  std::vector<std::uint64_t> counts;
  counts.reserve(2 * items.size());
  using Entry = std::pair<std::uint64_t, std::size_t>;
  std::set<Entry> heap;  // the waiting items, smallest first (ties to the lower slot)
  for (Item& item : items) {
    counts.push_back(count(item));
    heap.emplace(counts.back(), slots.size());
    slots.emplace_back(std::move(item));
  }
  items.clear();
  std::vector<std::shared_ptr<Job>> job_of(slots.capacity());  // by either operand's slot
  std::size_t open_jobs = 0;
  tbb::task_group pool;

  // A run is isolated: a thread waiting inside it takes no other work of the pool (a whole
  // merge of another caller, say), so a step never waits on work that waits for it.
  const auto make = [&run](Job& job) {
    job.first_id = mesh_id_mark();
    try {
      tbb::this_task_arena::isolate([&] { job.solid.emplace(run(*job.left, *job.right)); });
    } catch (...) {
      job.error = std::current_exception();
    }
    job.end_id = mesh_id_mark();
    job.state.store(2, std::memory_order_release);
    job.state.notify_all();
  };
  // Waits for the job, making it here when it has not started.
  const auto await = [&make](Job& job) {
    int expected = 0;
    if (job.state.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) {
      make(job);
      return;
    }
    for (int s = job.state.load(std::memory_order_acquire); s != 2;
         s = job.state.load(std::memory_order_acquire))
      job.state.wait(s, std::memory_order_acquire);
  };
  const auto drop = [&](const std::shared_ptr<Job>& job) {
    job_of[job->left_slot].reset();
    job_of[job->right_slot].reset();
    --open_jobs;
  };
  // Every job finished, or never to start, before the slots go.
  std::vector<std::shared_ptr<Job>> launched;
  struct Drain {
    std::vector<std::shared_ptr<Job>>& jobs;
    tbb::task_group& pool;
    ~Drain() {
      for (const std::shared_ptr<Job>& job : jobs) {
        int expected = 0;
        job->state.compare_exchange_strong(expected, 2, std::memory_order_acq_rel);
      }
      pool.wait();
    }
  } drain{launched, pool};

  const auto guess = [](std::uint64_t a, std::uint64_t b) {
    const std::uint64_t hi = std::max(a, b), lo = std::min(a, b);
    return hi + lo / 2 < hi ? UINT64_MAX : hi + lo / 2;
  };
  // `floor`: the guess for the step being taken now.
  // On one thread a step made ahead is made by the caller at its turn anyway, and a dropped
  // one would only cost time.
  if (tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism) <= 1 ||
      tbb::this_task_arena::max_concurrency() <= 1)
    ahead.jobs = 0;
  const auto launch_ahead = [&](std::uint64_t floor) {
    if (ahead.jobs == 0) return;
    for (const std::shared_ptr<Job>& job : launched)
      if (job_of[job->left_slot] == job)
        floor = std::min(floor, guess(counts[job->left_slot], counts[job->right_slot]));
    auto it = heap.begin();
    while (it != heap.end() && open_jobs < ahead.jobs) {
      const auto a = it++;
      if (it == heap.end()) break;
      const auto b = it++;
      if (b->first > floor) break;
      const std::size_t l = a->second, r = b->second;
      if (job_of[l] || job_of[r]) continue;
      if (a->first > ahead.pair_faces || b->first > ahead.pair_faces - a->first) break;
      auto job = std::make_shared<Job>();
      job->left = &*slots[l];
      job->right = &*slots[r];
      job->left_slot = l;
      job->right_slot = r;
      job_of[l] = job;
      job_of[r] = job;
      ++open_jobs;
      launched.push_back(job);
      pool.run([job, &make] {
        int expected = 0;
        if (job->state.compare_exchange_strong(expected, 1, std::memory_order_acq_rel))
          make(*job);
      });
      floor = std::min(floor, guess(a->first, b->first));
    }
  };

  while (heap.size() >= 2) {
    if (std::expected<void, SolidError> go = before_step(); !go) {
      return std::unexpected(go.error());
    }
    const std::size_t a = heap.begin()->second;
    heap.erase(heap.begin());
    const std::size_t b = heap.begin()->second;
    heap.erase(heap.begin());
    std::shared_ptr<Job> made;
    for (const std::size_t s : {a, b}) {
      std::shared_ptr<Job> job = job_of[s];
      if (!job) continue;
      if (job->left_slot == a && job->right_slot == b) {
        made = job;
        continue;
      }
      // Made for a pair the merge does not take: its operands are needed now.
      await(*job);
      drop(job);
      job->solid.reset();
    }
    if (made) drop(made);
    launch_ahead(guess(counts[a], counts[b]));
    std::optional<Solid> solid;
    if (made) {
      await(*made);
      if (made->error) std::rethrow_exception(made->error);
      if (made->solid && renumber_fresh_mesh_ids(*made->solid, made->first_id, made->end_id))
        solid = std::move(made->solid);
      made->solid.reset();
      made.reset();
    }
    if (!solid) solid.emplace(run(*slots[a], *slots[b]));
    Item left = std::move(*slots[a]);
    Item right = std::move(*slots[b]);
    slots[a].reset();
    slots[b].reset();
    std::expected<Item, SolidError> merged = finish(left, right, std::move(*solid));
    if (!merged) return std::unexpected(merged.error());
    counts.push_back(count(*merged));
    heap.emplace(counts.back(), slots.size());
    slots.emplace_back(std::move(*merged));
  }
  return std::move(*slots[heap.begin()->second]);
}

}  // namespace ov::solid
