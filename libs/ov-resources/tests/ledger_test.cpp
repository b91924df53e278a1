/*
 * Exercises the ledger functions directly on in-memory ledgers, with no shared mapping or lock
 * involved. Processes, memory and clocks come from a FakeMachine that the FakeProbe holds by
 * reference, so a change to the machine between two calls is what the next call sees. Slots are
 * filled by position, and their creation times must equal 1000 plus the process id wherever the
 * slot should match a process begun with start().
 */
#include "ov-resources/ledger.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "fake_probe.hpp"

namespace ov::resources {
namespace {

using platform::ProcessState;
using testing::FakeMachine;
using testing::FakeProbe;

TEST(Ledger, HeaderCheckResetsWrongVersionOrMagicOnly) {
  ResourceLedger fresh{};
  EXPECT_TRUE(check_ledger_header(fresh));  // a zeroed new mapping
  EXPECT_EQ(fresh.header.version, 3u);
  EXPECT_EQ(fresh.header.magic, 0x4F565253u);
  EXPECT_FALSE(check_ledger_header(fresh));

  // The unary plus turns each captureless lambda into a plain function pointer. Without it the two
  // lambdas have different types and the braced list has no common element type.
  for (auto corrupt : {+[](ResourceLedger& l) { l.header.version = 2; },
                       +[](ResourceLedger& l) { l.header.magic = 0x12345678; }}) {
    ResourceLedger ledger = make_ledger();
    ledger.header.budget = 99;
    ledger.header.load_valid = 1;
    ledger.header.padding[0] = 7;
    ledger.slots[5].process_id = 42;
    ledger.slots[5].reserved = 1 << 20;
    corrupt(ledger);
    EXPECT_TRUE(check_ledger_header(ledger));
    EXPECT_EQ(ledger.header.budget, 0u);
    EXPECT_EQ(ledger.header.load_valid, 0u);
    EXPECT_EQ(ledger.header.padding[0], 7u);  // padding is left as it was
    EXPECT_EQ(ledger.slots[5].process_id, 0u);
    EXPECT_EQ(ledger.slots[5].reserved, 0u);
  }
}

TEST(Ledger, ClaimSetsUpFreeOrStaleSlotsAndFailsWhenFull) {
  FakeMachine machine;
  machine.start(7);
  machine.processes[7].sample.cpu_time = 55;
  FakeProbe probe(machine, 7);
  ResourceLedger ledger = make_ledger();
  ledger.header.refresh_tick = 123;
  ledger.slots[0] = {9, 1, 1009, 0, 0, 0, 0, 0};
  // An earlier process with our id but another creation time: its slot is taken over.
  ledger.slots[3] = {7, 4, 1, 65536, 0, 10, 10, 99};
  const ProcessIdentity self{7, 1007};
  // Slots 1 and 2 are free, yet slot 3 is chosen: a slot that already bears our id goes first,
  // otherwise id 7 would stand in the ledger twice.
  EXPECT_EQ(claim_process_slot(ledger, self, probe), 3u);
  EXPECT_EQ(ledger.slots[3].workers, 0u);
  EXPECT_EQ(ledger.slots[3].reserved, 0u);
  EXPECT_EQ(ledger.slots[3].creation_time, 1007u);
  EXPECT_EQ(ledger.slots[3].cpu_time, 55u);
  // A zero tick lifts the throttle, so the next refresh takes the newly set up slot into account
  // at once.
  EXPECT_EQ(ledger.header.refresh_tick, 0u);
  ledger.header.refresh_tick = 123;
  EXPECT_EQ(claim_process_slot(ledger, self, probe), 3u);
  EXPECT_EQ(ledger.header.refresh_tick, 123u);  // found as it is: nothing set up

  ResourceLedger full = make_ledger();
  // None of these ids is 7 and the probe reports them all as ended, but claiming does not evict
  // them.
  for (std::uint32_t i = 0; i < k_slot_count; ++i) full.slots[i].process_id = 100 + i;
  EXPECT_FALSE(claim_process_slot(full, self, probe).has_value());
}

TEST(Ledger, RefreshClearsOnlyProvenDeadSlots) {
  FakeMachine machine;
  machine.memory = platform::MemoryStatus{16ull << 30, 8ull << 30, 12ull << 30};
  machine.start(1, 100 << 20);
  machine.start(2);
  machine.start(3);
  machine.processes[3].sample.creation_time = 5;  // id 3 now names another process
  machine.processes[4] = {ProcessState::unknown, {}};
  // id 5 has ended (absent)
  ResourceLedger ledger = make_ledger();
  // Creation time 1001 is what start(1) gave the process, so this slot matches and survives.
  ledger.slots[0] = {1, 2, 1001, 1 << 20, 1 << 20, 0, 0, 0};
  ledger.slots[1] = {2, 1, 1002, 0, 0, 0, 0, 0};
  ledger.slots[2] = {3, 1, 1003, 65536, 0, 0, 0, 0};
  ledger.slots[3] = {4, 3, 1004, 131072, 0, 7 << 20, 0, 0};
  ledger.slots[4] = {5, 1, 1005, 65536, 0, 0, 0, 0};
  FakeProbe probe(machine, 1);
  refresh_ledger(ledger, probe);
  EXPECT_EQ(ledger.slots[0].private_bytes, 100u << 20);
  EXPECT_EQ(ledger.slots[1].process_id, 2u);
  EXPECT_EQ(ledger.slots[2].process_id, 0u);
  EXPECT_EQ(ledger.slots[3].process_id, 4u);  // unreadable is not dead
  EXPECT_EQ(ledger.slots[3].workers, 3u);
  EXPECT_EQ(ledger.slots[4].process_id, 0u);
  // Process 1 contributes the 100 MiB just measured, process 2 nothing, and unreadable process 4
  // the 7 MiB last recorded in its slot.
  EXPECT_EQ(ledger.header.memory.private_bytes, (100u + 7u) << 20);
  EXPECT_EQ(ledger.header.memory.valid, 1u);
  EXPECT_EQ(ledger.header.refresh_tick, machine.tick);
  EXPECT_GT(ledger.header.budget, 0u);
}

TEST(Ledger, RefreshIsThrottledAndLoadNeedsTwoSamples) {
  FakeMachine machine;
  machine.times = platform::SystemTimes{1'000'000, 500'000};
  FakeProbe probe(machine, 1);
  ResourceLedger ledger = make_ledger();
  refresh_ledger(ledger, probe);
  EXPECT_EQ(ledger.header.load_valid, 0u);  // the very first sample sets no load
  // The first sample is still stored, as the baseline for the next difference.
  EXPECT_EQ(ledger.header.cpu_sample_tick, machine.tick);

  // 999 ms later nothing changes; a reset refresh tick forces the refresh but not a sample.
  machine.advance(999);
  machine.times = platform::SystemTimes{2'000'000, 600'000};
  machine.memory = platform::MemoryStatus{1, 1, 1};
  refresh_ledger(ledger, probe);
  EXPECT_EQ(ledger.header.memory.valid, 0u);
  ledger.header.refresh_tick = 0;
  refresh_ledger(ledger, probe);
  EXPECT_EQ(ledger.header.memory.valid, 1u);
  EXPECT_EQ(ledger.header.load_valid, 0u);

  // At 1000 ms: busy 900'000 of 1'000'000 is external: 900 per mille.
  machine.advance(1);
  ledger.header.refresh_tick = 0;
  refresh_ledger(ledger, probe);
  EXPECT_EQ(ledger.header.load_valid, 1u);
  // Total time grew by 1'000'000 and idle time by 100'000, which leaves 900'000 busy. The ledger
  // has no slots whose own processor time could be deducted.
  EXPECT_EQ(ledger.header.external_load, 900u);
  EXPECT_EQ(ledger.header.cpu_total, 2'000'000u);
}

}  // namespace
}  // namespace ov::resources
