#include "ov-resources/coordinator.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "fake_probe.hpp"
#include "ov-resources/budget.hpp"
#include "ov-resources/memory_reservation.hpp"

namespace ov::resources {
namespace {

using testing::FakeMachine;
using testing::FakeProbe;

// Several coordinated "processes" on one scripted machine sharing one ledger.
class CoordinatorTest : public ::testing::Test {
 protected:
  CoordinatorTest() {
    machine.memory = platform::MemoryStatus{16 * k_gib, 8 * k_gib, 12 * k_gib};
    machine.processors = 8;
  }
  Coordinator& process(std::uint32_t pid) {
    machine.start(pid);
    probes.push_back(std::make_unique<FakeProbe>(machine, pid));
    coordinators.push_back(std::make_unique<Coordinator>(store, *probes.back()));
    return *coordinators.back();
  }
  const ProcessSlot& slot_of(std::uint32_t pid) {
    static ProcessSlot none{};
    copy = coordinators.front()->ledger_copy();
    for (const ProcessSlot& s : copy.slots)
      if (s.process_id == pid) return s;
    return none;
  }

  FakeMachine machine;
  std::shared_ptr<LedgerStore> store = make_local_store();
  std::vector<std::unique_ptr<FakeProbe>> probes;
  std::vector<std::unique_ptr<Coordinator>> coordinators;
  ResourceLedger copy{};
};

TEST_F(CoordinatorTest, AdmissionGrantsOnlyWhatTheSessionHasLeft) {
  Coordinator& a = process(10);
  Coordinator& b = process(11);
  EXPECT_EQ(a.cpu_worker_limit(), 8u);
  const WorkerGrant held = b.admit_workers(6, false);
  ASSERT_TRUE(held.admitted);
  EXPECT_EQ(held.workers, 6u);

  const WorkerGrant partial = a.admit_workers(4, false);
  EXPECT_TRUE(partial.admitted);
  EXPECT_EQ(partial.workers, 2u);
  a.release_workers(partial);
  const WorkerGrant all_or_nothing = a.admit_workers(4, true);
  EXPECT_FALSE(all_or_nothing.admitted);
  EXPECT_EQ(all_or_nothing.workers, 4u);
  EXPECT_FALSE(a.admit_workers(0, false).admitted);

  b.release_workers(held);
  EXPECT_EQ(a.resource_status().workers_in_use, 0u);
  EXPECT_EQ(a.admit_workers(20, false).workers, 8u);
}

TEST_F(CoordinatorTest, InputMakesEveryProcessLeaveRoomForTheWindow) {
  Coordinator& ui = process(10);
  Coordinator& batch = process(11);
  ui.note_user_input();
  EXPECT_EQ(ui.cpu_worker_limit(), 7u);
  EXPECT_EQ(batch.cpu_worker_limit(), 7u);  // through the ui's mark in the ledger

  // 1000 ms later with the mark expired early for others (it lasts 1500 ms from the tick),
  // the ui still counts its own input; a renewed mark within 250 ms is not sent.
  machine.advance(1000);
  ui.note_user_input();  // 1000 >= 250: marks again
  const std::uint64_t accesses = ui.ledger_accesses();
  machine.advance(100);
  ui.note_user_input();  // throttled: no ledger access
  EXPECT_EQ(ui.ledger_accesses(), accesses);
  machine.advance(1500);
  EXPECT_EQ(batch.cpu_worker_limit(), 8u);
  EXPECT_EQ(ui.cpu_worker_limit(), 8u);
}

TEST_F(CoordinatorTest, ReservationsChargeWholeGranules) {
  Coordinator& a = process(10);
  auto one = MemoryReservation::reserve(a, 1);
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ(slot_of(10).reserved, 65536u);
  const std::uint64_t accesses = a.ledger_accesses();
  auto more = MemoryReservation::reserve(a, 1000);
  ASSERT_TRUE(more.has_value());
  EXPECT_EQ(a.ledger_accesses(), accesses);   // same granule: the ledger is not touched
  EXPECT_TRUE(one->try_resize(1, 1, false));  // unchanged granules again
  EXPECT_TRUE(one->try_resize(1, 1, false));  // same amounts: nothing at all
  EXPECT_EQ(a.ledger_accesses(), accesses);

  ASSERT_TRUE(more->try_resize(65537 - 1, 65535 - 1, false));  // totals 65537 and 65535
  EXPECT_EQ(slot_of(10).reserved, 131072u);
  EXPECT_EQ(slot_of(10).allocated, 0u);
  more.reset();
  one.reset();
  EXPECT_EQ(slot_of(10).reserved, 0u);
}

TEST_F(CoordinatorTest, GrowthIsCheckedAgainstTheBudgetLessEveryonesReservations) {
  Coordinator& a = process(10);
  Coordinator& b = process(11);
  const std::uint64_t budget = a.resource_status().memory_budget;
  ASSERT_GT(budget, 4 * k_granule);
  auto theirs = MemoryReservation::reserve(b, 2 * k_granule);
  ASSERT_TRUE(theirs.has_value());
  const std::uint64_t available = budget / k_granule * k_granule - 2 * k_granule;

  auto mine = MemoryReservation::reserve(a, k_granule);
  ASSERT_TRUE(mine.has_value());
  EXPECT_FALSE(mine->try_resize(available + k_granule, 0, false));     // one granule too many
  EXPECT_EQ(mine->reserved(), k_granule);                              // unchanged
  EXPECT_TRUE(mine->try_resize(available, 0, false));                  // exactly what is left
  EXPECT_TRUE(mine->try_resize(available + 10 * k_granule, 0, true));  // forced
  EXPECT_FALSE(MemoryReservation::reserve(a, UINT64_MAX - k_granule).has_value());

  // Shrinking across a granule resets the refresh tick; within one it does not reach the
  // ledger at all.
  machine.advance(10);
  (void)a.resource_status();
  ASSERT_NE(a.ledger_copy().header.refresh_tick, 0u);
  EXPECT_TRUE(mine->try_resize(available - k_granule, 0, false));
  EXPECT_EQ(a.ledger_copy().header.refresh_tick, 0u);
  mine.reset();
  EXPECT_EQ(a.resource_status().reserved, 2 * k_granule);
}

TEST_F(CoordinatorTest, ResetSlotIsRewrittenWithAbsoluteTotalsAndNeverWraps) {
  Coordinator& a = process(10);
  Coordinator& b = process(11);
  auto big = MemoryReservation::reserve(a, 10 * k_mib);
  ASSERT_TRUE(big.has_value());
  const WorkerGrant grant = a.admit_workers(3, false);
  ASSERT_TRUE(grant.admitted);

  // A peer resets the ledger (say, a wrong header): A's slot is gone while A still holds both.
  ResourceLedger& ledger = store->lock();
  ledger.header.magic = 0;
  check_ledger_header(ledger);
  store->unlock();

  const ResourceStatus seen = b.resource_status();  // A's next access is what restores it
  EXPECT_EQ(seen.reserved, 0u);
  (void)a.memory_snapshot();
  EXPECT_EQ(b.resource_status().reserved, 10 * k_mib);
  EXPECT_EQ(b.resource_status().workers_in_use, 3u);

  big->release();
  a.release_workers(grant);
  const ResourceStatus after = b.resource_status();
  EXPECT_EQ(after.reserved, 0u);
  EXPECT_EQ(after.workers_in_use, 0u);
  EXPECT_TRUE(MemoryReservation::reserve(b, k_mib).has_value());
}

TEST_F(CoordinatorTest, StatusAndCachedSnapshot) {
  Coordinator& a = process(10);
  const ResourceStatus status = a.resource_status();
  EXPECT_FALSE(status.shared);
  EXPECT_EQ(status.live_processes, 1u);
  EXPECT_EQ(status.worker_limit, 8u);

  const MemorySnapshot first = a.cached_memory_snapshot();
  EXPECT_EQ(first.total_physical, 16 * k_gib);
  const std::uint64_t accesses = a.ledger_accesses();
  machine.memory->total_physical = 32 * k_gib;
  machine.advance(999);
  EXPECT_EQ(a.cached_memory_snapshot(), first);
  EXPECT_EQ(a.ledger_accesses(), accesses);
  machine.advance(1);
  EXPECT_EQ(a.cached_memory_snapshot().total_physical, 32 * k_gib);
}

TEST_F(CoordinatorTest, TheHundredAndTwentyNinthProcessFindsTheRegistryFull) {
  for (std::uint32_t pid = 1; pid <= k_slot_count; ++pid) (void)process(pid).cpu_worker_limit();
  Coordinator& late = process(1000);
  EXPECT_DEATH((void)late.cpu_worker_limit(), "resource coordinator process registry is full");
  // One of them ends: the next refresh frees its slot for the newcomer.
  machine.processes.erase(5);
  machine.advance(1000);
  (void)coordinators.front()->resource_status();
  EXPECT_EQ(late.cpu_worker_limit(), 8u);
}

}  // namespace
}  // namespace ov::resources
