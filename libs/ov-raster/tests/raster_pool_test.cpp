/*
 * Covers the scoped job pool at three levels: the queue rule that picks the next job whose scope
 * has room, the scope that spawns and joins jobs, and the fallback that runs jobs at spawn when no
 * workers are admitted. The scope tests pass their body to EXPECT_ISOLATED and return the
 * mismatches as text. They take their workers from one coordinator, whose ledger shows what a
 * scope still holds.
 */
#include "ov-raster/raster_pool.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "isolated.hpp"
#include "ov-raster/cpu_image_pool.hpp"

namespace ov::raster {
namespace {

TEST(RasterPool, TakeAdmissibleJobSkipsScopesAtTheirLimit) {
  // Already at 1 of 1, so its two entries at the head of the queue must be passed over without
  // blocking the scope behind them.
  auto full = std::make_shared<ScopeState>();
  full->limit = 1;
  full->running = 1;
  auto open = std::make_shared<ScopeState>();
  open->limit = 2;
  std::deque<PoolEntry> entries;
  std::vector<int> ran;
  for (auto [state, tag] :
       {std::pair{full, 1}, std::pair{full, 2}, std::pair{open, 3}, std::pair{open, 4}}) {
    // The init capture copies the tag, since the loop variable is gone by the time the job runs.
    entries.push_back({[&ran, t = tag] { ran.push_back(t); }, state});
  }
  auto taken = take_admissible_job(entries);
  ASSERT_TRUE(taken.has_value());
  taken->job();
  EXPECT_EQ(ran, std::vector<int>{3});
  // The job only records its tag, so this count was raised by the take itself.
  EXPECT_EQ(open->running, 1u);
  // Tags 1, 2 and 4 remain in their old order; index 2 is the second job of `open`.
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].state, full);
  EXPECT_EQ(entries[2].state, open);

  ASSERT_TRUE(take_admissible_job(entries).has_value());  // open reaches its limit of 2
  EXPECT_FALSE(take_admissible_job(entries).has_value());
  // A refused take leaves the queue as it was, with the two entries of `full`.
  EXPECT_EQ(entries.size(), 2u);
}

// A local ledger over the real machine: no other process, a load not yet measured, so the
// limit is the processor count.
resources::Coordinator& local_coordinator() {
  // Built on the first call and then shared, so scopes and direct queries in one process see the
  // same ledger.
  static resources::Coordinator coordinator(resources::make_local_store(),
                                            resources::machine_probe());
  return coordinator;
}

TEST(RasterPool, ScopeNeverRunsMoreJobsAtOnceThanItsLimit) {
  EXPECT_ISOLATED([] {
    ::setenv("OV_KELVO_RASTER_THREADS", "8", 1);
    // Read back instead of assumed to be 8, because the expected limit below is the smaller of
    // this count and 2.
    const std::uint64_t threads = ensure_raster_pool().target_threads();
    std::atomic<int> running{0}, peak{0}, finished{0};
    std::string failure;
    {
      // The inner block ends the scope before the last ledger check: its destruction is what gives
      // the workers back.
      RasterScope scope(2, local_coordinator());
      failure += check_eq("limit", scope.limit(), std::min<std::uint64_t>(threads, 2));
      failure += check_eq("helps without a budget", scope.helps(), threads >= 2);
      for (int i = 0; i < 5; ++i) {
        scope.spawn([&] {
          // The count includes this job. If another thread changes `peak` first, the failed
          // exchange reloads `seen`, so the loop ends once the peak is at least `now`: with now 2
          // and a peak just raised to 2, nothing is written.
          const int now = ++running;
          int seen = peak.load();
          while (now > seen && !peak.compare_exchange_weak(seen, now)) {
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(2));  // widen any overlap
          --running;
          ++finished;
        });
      }
      scope.join();
      failure += check_eq("finished", finished.load(), 5);
      // Joining waits for the jobs but keeps the workers; they stay counted until the scope is
      // destroyed.
      failure += check_eq("workers in use while held",
                          local_coordinator().resource_status().workers_in_use, scope.limit());
    }
    if (peak.load() > 2) failure += fmt::format("{} jobs ran at once\n", peak.load());
    failure += check_eq("workers in use after drop",
                        local_coordinator().resource_status().workers_in_use, 0u);
    if (peak_active_jobs() < 1) failure += "peak active jobs not counted\n";
    return failure;
  });
}

// Every slot of a scope gets a thread: jobs that each wait until all `limit` of them have
// started finish only if the pool starts that many at once (each thread that takes a job wakes
// one more while others can start).
TEST(RasterPool, ScopeStartsAsManyJobsAtOnceAsItsLimit) {
  EXPECT_ISOLATED([] {
    ::setenv("OV_KELVO_RASTER_THREADS", "8", 1);
    ensure_raster_pool();
    std::atomic<std::uint64_t> started{0};
    std::atomic<int> finished{0};
    std::string failure;
    {
      RasterScope other(1, local_coordinator());
      RasterScope scope(4, local_coordinator());
      // Can be below the 4 asked for, so the jobs wait for this number and not for 4.
      const std::uint64_t limit = scope.limit();
      // A job of another scope queued first, so that a thread may take it before this scope's.
      other.spawn([&] { ++finished; });
      for (std::uint64_t i = 0; i < 3 * limit; ++i) {
        // With a limit of 4, the first four starters wait for each other and jobs 5 to 12 pass
        // straight through. If fewer than four ever ran together, the waiting ones would spin
        // forever and the join would not return.
        scope.spawn([&, limit] {
          if (++started <= limit)
            while (started.load() < limit) std::this_thread::yield();
          ++finished;
        });
      }
      scope.join();
      other.join();
      failure += check_eq("finished", finished.load(), static_cast<int>(3 * limit + 1));
    }
    return failure;
  });
}

TEST(RasterPool, JobFailureIsKeptForTheJoiningThread) {
  EXPECT_ISOLATED([] {
    ::setenv("OV_KELVO_RASTER_THREADS", "4", 1);
    std::atomic<int> finished{0};
    RasterScope scope(4, local_coordinator());
    for (int i = 0; i < 6; ++i) {
      scope.spawn([&finished, i] {
        // Thrown before the increment, so five of the six jobs count as finished. The failure
        // neither stops the later jobs nor comes out of join.
        if (i == 2) throw std::runtime_error("boom");
        ++finished;
      });
    }
    scope.join();
    std::string failure = check_eq("finished", finished.load(), 5);
    auto failures = scope.take_failures();
    failure += check_eq("failures", failures.size(), 1u);
    if (!failures.empty()) {
      try {
        std::rethrow_exception(failures.front());
      } catch (const std::runtime_error& e) {
        failure += check_eq("what", std::string(e.what()), std::string("boom"));
      }
    }
    // The first call emptied the list, so a failure is reported once.
    failure += check_eq("failures taken", scope.take_failures().size(), 0u);
    return failure;
  });
}

TEST(RasterPool, RefusedAdmissionRunsInlineInSpawnOrder) {
  EXPECT_ISOLATED([] {
    (void)configure_cpu_image_pool(4);
    resources::Coordinator& coordinator = local_coordinator();
    // Holding a request for 1048576 workers makes the next scope's admission fail.
    const resources::WorkerGrant hog = coordinator.admit_workers(1u << 20, false);
    std::string failure;
    std::vector<int> order;
    bool same_thread = true;
    const auto self = std::this_thread::get_id();
    {
      RasterScope scope(4, coordinator);
      failure += check_eq("admitted", scope.grant().admitted, false);
      failure += check_eq("inline", scope.runs_inline(), true);
      for (int i = 0; i < 4; ++i)
        scope.spawn([&, i] {
          // A plain vector and bool need no lock here, because each job runs on this thread before
          // its spawn returns.
          order.push_back(i);
          same_thread = same_thread && std::this_thread::get_id() == self;
        });
      // Checked without a join: the work is already done.
      failure += check_eq("ran at spawn", order.size(), 4u);
    }
    failure += check_eq("in order", fmt::format("{}", fmt::join(order, ",")), "0,1,2,3");
    failure += check_eq("on the spawning thread", same_thread, true);
    // Given back before the next scope asks, so that the hog no longer stands in its way.
    coordinator.release_workers(hog);
    RasterScope helped(2, coordinator);
    failure += check_eq("a budget stops the joiner helping", helped.helps(), false);
    return failure;
  });
}

}  // namespace
}  // namespace ov::raster
