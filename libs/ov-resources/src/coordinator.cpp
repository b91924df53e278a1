/*
 * Tracks how many workers and how much memory this process has claimed, and mirrors those claims
 * into a ledger that other processes may share. Nearly every operation runs through access, which
 * locks the store, finds this process's slot, writes its totals there, refreshes the ledger if
 * asked and then runs the given body, still under the lock. The totals kept in the object are the
 * source; the slot is only a copy. Memory changes take reservation_lock_ before the store's lock.
 * The free functions at the end forward to one coordinator per process.
 */
#include "ov-resources/coordinator.hpp"

#include <algorithm>
#include <limits>

#include "ov-core/stop.hpp"
#include "ov-resources/budget.hpp"
#include "ov-resources/memory_reservation.hpp"

namespace ov::resources {

// The id is paired with the creation time because ids are reused: a slot left by an earlier
// process with the same id must not be taken for ours.
Coordinator::Coordinator(std::shared_ptr<LedgerStore> store, SystemProbe& probe)
    : store_(std::move(store)), probe_(probe) {
  self_.process_id = probe_.current_process_id();
  const auto own = probe_.query_process(self_.process_id);
  self_.creation_time = own.state == platform::ProcessState::alive ? own.sample.creation_time : 0;
  clock_origin_ = probe_.monotonic_ms();
}

std::unique_ptr<Coordinator> Coordinator::open(std::string_view session, SystemProbe& probe) {
  auto store = open_session_store(session);
  // Without a session store the limits still work, but they then cover only the users of this
  // local ledger.
  if (!store) store = make_local_store();
  return std::make_unique<Coordinator>(std::move(store), probe);
}

void Coordinator::publish(ProcessSlot& slot) const {
  // Absolute values, never differences: a slot that a peer's refresh cleared and that was set
  // up again (or that a peer scribbled on) is brought back in line at once, so later shrinks
  // and releases can never take it below zero.
  slot.reserved = reserved_granules_;
  slot.allocated = allocated_granules_;
  // The slot's field is narrower than workers_, so a huge count is clamped instead of wrapping
  // round to a small one.
  slot.workers = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(workers_, std::numeric_limits<std::uint32_t>::max()));
}

// The body gets the ledger and this process's slot and must not call access again, since the lock
// is already held.
template <class Body>
decltype(auto) Coordinator::access(bool refresh, Body&& body) {
  ResourceLedger& ledger = store_->lock();
  accesses_.fetch_add(1, std::memory_order_relaxed);
  const auto slot = claim_process_slot(ledger, self_, probe_);
  // The lock is given back before stopping, so this path does not leave it held.
  if (!slot) {
    store_->unlock();
    core::stop("resource coordinator process registry is full");
  }
  // This comes before the refresh because refresh_ledger reads slot.allocated when it works out
  // the budget, and a newly claimed slot holds zeros until now.
  publish(ledger.slots[*slot]);
  if (refresh) refresh_ledger(ledger, probe_);
  // The guard unlocks after the body's result has been built, and also if the body throws.
  struct Unlock {
    LedgerStore& store;
    ~Unlock() { store.unlock(); }
  } unlock{*store_};
  return body(ledger, ledger.slots[*slot]);
}

// Counts from 1 at construction, so that 0 in last_input_ and last_mark_ can mean that nothing has
// happened yet.
std::uint64_t Coordinator::clock_ms() {
  return sat_add(sat_sub(probe_.monotonic_ms(), clock_origin_), 1);
}

bool Coordinator::self_interactive() {
  const std::uint64_t last = last_input_.load(std::memory_order_relaxed);
  return last != 0 && sat_sub(clock_ms(), last) < k_interactive_ms;
}

namespace {
// Until a first load sample has been taken, the machine counts as having no external load.
std::uint32_t load_of(const ResourceLedger& ledger) {
  return ledger.header.load_valid == 1 ? ledger.header.external_load : 0;
}
}  // namespace

std::uint64_t Coordinator::compute_worker_limit(std::uint64_t processors, bool interactive) {
  return access(true, [&](ResourceLedger& ledger, ProcessSlot&) {
    // Marks in the slots are kept in tick_ms time, so they are compared with that clock and not
    // with clock_ms.
    const bool any = interactive || any_interactive(ledger, probe_.tick_ms());
    return worker_limit(processors, load_of(ledger), any);
  });
}

std::uint64_t Coordinator::cpu_worker_limit() {
  return compute_worker_limit(probe_.processor_count(), self_interactive());
}

// The limit is worked out twice: first with this process's own recent input, then inside the
// access that admits, from the ledger as it stands there. The lower one holds. With a limit of 8
// and 6 workers in use, a request for 4 is granted 2, or refused if all_or_nothing is set. A
// refused grant carries the number wanted, here 4.
WorkerGrant Coordinator::admit_workers(std::uint64_t requested, bool all_or_nothing) {
  const std::uint64_t processors = probe_.processor_count();
  const std::uint64_t first = compute_worker_limit(processors, self_interactive());
  return access(true, [&](ResourceLedger& ledger, ProcessSlot& slot) {
    const std::uint64_t second =
        worker_limit(processors, load_of(ledger), any_interactive(ledger, probe_.tick_ms()));
    const std::uint64_t limit = std::min(first, second);
    const std::uint64_t wanted = std::min(requested, limit);
    const std::uint64_t used = sum_workers(ledger);
    const std::uint64_t available = sat_sub(limit, used);
    if (limit <= used || wanted == 0 || (all_or_nothing && available < wanted))
      return WorkerGrant{false, wanted};
    const std::uint64_t workers = std::min(wanted, available);
    // Checking and charging happen under one lock, so two processes cannot both be granted the
    // same free workers.
    workers_ = sat_add(workers_, workers);
    publish(slot);
    return WorkerGrant{true, workers};
  });
}

void Coordinator::release_workers(const WorkerGrant& grant) {
  // A refused grant still carries a worker count, but it was never charged and must not be
  // subtracted.
  if (!grant.admitted) return;
  access(false, [&](ResourceLedger&, ProcessSlot& slot) {
    workers_ = sat_sub(workers_, grant.workers);
    publish(slot);
  });
}

void Coordinator::mark_interactive() {
  access(false, [&](ResourceLedger&, ProcessSlot& slot) {
    slot.interactive_until = sat_add(probe_.tick_ms(), k_interactive_ms);
  });
}

void Coordinator::note_user_input() {
  const std::uint64_t now = clock_ms();
  // Stored on every input, even when the mark below is skipped, so self_interactive sees the
  // latest one.
  last_input_.store(now, std::memory_order_relaxed);
  const std::uint64_t mark = last_mark_.load(std::memory_order_relaxed);
  // Limits how often input touches the ledger. With an interval of 250 ms, inputs at 1, 1001 and
  // 1101 mark at the first two only. Two threads may both pass this test, which merely renews the
  // mark twice.
  if (mark == 0 || sat_sub(now, mark) >= k_mark_interval_ms) {
    last_mark_.store(now, std::memory_order_relaxed);
    mark_interactive();
  }
}

ResourceStatus Coordinator::resource_status() {
  const std::uint64_t processors = probe_.processor_count();
  return access(true, [&](ResourceLedger& ledger, ProcessSlot&) {
    ResourceStatus status;
    status.load_valid = ledger.header.load_valid == 1 ? 1u : 0u;
    // The load is held per mille and shown in percent: 500 becomes 50.0.
    status.external_cpu_load = static_cast<float>(load_of(ledger)) / 10.0f;
    for (const ProcessSlot& s : ledger.slots) status.live_processes += s.process_id != 0 ? 1 : 0;
    status.memory_budget = ledger.header.budget;
    status.reserved = sum_reserved(ledger);
    status.allocated = sum_allocated(ledger);
    // Nothing in resize keeps allocated at or below reserved, so the difference saturates at zero.
    status.reserved_not_allocated = sat_sub(status.reserved, status.allocated);
    status.workers_in_use = sum_workers(ledger);
    status.worker_limit =
        worker_limit(processors, load_of(ledger), any_interactive(ledger, probe_.tick_ms()));
    status.shared = store_->shared();
    return status;
  });
}

MemorySnapshot Coordinator::memory_snapshot() {
  return access(true, [](ResourceLedger& ledger, ProcessSlot&) { return ledger.header.memory; });
}

// The cache lock is held through the ledger access, so callers arriving together share one
// reading. A snapshot is reused at an age of 999 ms and replaced at 1000.
MemorySnapshot Coordinator::cached_memory_snapshot() {
  std::lock_guard lock(cache_lock_);
  const std::uint64_t now = probe_.monotonic_ms();
  if (!cache_filled_ || (now >= cache_stamp_ && now - cache_stamp_ >= 1000)) {
    cache_ = memory_snapshot();
    cache_stamp_ = now;
    cache_filled_ = true;
  }
  return cache_;
}

// Rounding applies to the process totals, not to each reservation, so 1 byte and 1000 bytes
// together cost one granule. While the rounded totals stay the same the ledger is not touched. On
// refusal all amounts keep their old values.
bool Coordinator::resize(MemoryReservation& r, std::uint64_t reserved, std::uint64_t allocated,
                         bool force) {
  // The fields are compared before the lock is taken, so one reservation must not be resized from
  // two threads at once.
  if (reserved == r.reserved_ && allocated == r.allocated_) return true;
  std::lock_guard lock(reservation_lock_);
  // The process totals always hold the reservation's amounts, so these cannot go below zero.
  const std::uint64_t base_reserved = total_reserved_ - r.reserved_;
  const std::uint64_t base_allocated = total_allocated_ - r.allocated_;
  // The largest total that can be rounded up to a whole granule without overflowing. This bound
  // holds for forced calls too.
  constexpr std::uint64_t k_max_total = std::numeric_limits<std::uint64_t>::max() - k_granule + 1;
  if (reserved > k_max_total - std::min(base_reserved, k_max_total)) return false;
  const std::uint64_t new_reserved = base_reserved + reserved;
  if (allocated > std::numeric_limits<std::uint64_t>::max() - base_allocated) return false;
  const std::uint64_t new_allocated = base_allocated + allocated;
  // Reserved rounds up and allocated rounds down: with 65536-byte granules, totals of 65537 and
  // 65535 become 131072 and 0.
  const std::uint64_t new_reserved_granules =
      (new_reserved + k_granule - 1) / k_granule * k_granule;
  const std::uint64_t new_allocated_granules = new_allocated / k_granule * k_granule;

  if (new_reserved_granules != reserved_granules_ ||
      new_allocated_granules != allocated_granules_) {
    const bool admitted = access(true, [&](ResourceLedger& ledger, ProcessSlot& slot) {
      // Only the increase is checked, because access has just published our present amount and
      // sum_reserved includes it. With a budget of 10 granules and 7 reserved, 2 of them ours,
      // growing to 5 needs 3 and just fits.
      if (!force && new_reserved_granules > reserved_granules_) {
        const std::uint64_t available = sat_sub(ledger.header.budget, sum_reserved(ledger));
        if (new_reserved_granules - reserved_granules_ > available) return false;
      }
      if (new_reserved_granules < reserved_granules_ ||
          new_allocated_granules != allocated_granules_)
        ledger.header.refresh_tick = 0;  // the next access recomputes the budget at once
      // The members must change before publish, which copies them into the slot.
      reserved_granules_ = new_reserved_granules;
      allocated_granules_ = new_allocated_granules;
      publish(slot);
      return true;
    });
    if (!admitted) return false;
  }
  total_reserved_ = new_reserved;
  total_allocated_ = new_allocated;
  r.reserved_ = reserved;
  r.allocated_ = allocated;
  return true;
}

// Goes round access: it claims no slot, publishes nothing, does not refresh and is not counted in
// accesses_.
ResourceLedger Coordinator::ledger_copy() {
  ResourceLedger copy = store_->lock();
  store_->unlock();
  return copy;
}

Coordinator& process_coordinator() {
  // Opened once, from whichever thread comes first, and never destroyed: reservations held by
  // objects that outlive main still give their charge back to it.
  static Coordinator* const coordinator =
      Coordinator::open(session_name(), machine_probe()).release();
  return *coordinator;
}

// The first call to any of these functions opens the session store.
std::uint64_t compute_worker_limit(std::uint64_t processors, bool interactive) {
  return process_coordinator().compute_worker_limit(processors, interactive);
}
std::uint64_t cpu_worker_limit() { return process_coordinator().cpu_worker_limit(); }
WorkerGrant admit_workers(std::uint64_t requested, bool all_or_nothing) {
  return process_coordinator().admit_workers(requested, all_or_nothing);
}
void release_workers(const WorkerGrant& grant) { process_coordinator().release_workers(grant); }
void mark_interactive() { process_coordinator().mark_interactive(); }
void note_user_input() { process_coordinator().note_user_input(); }
ResourceStatus resource_status() { return process_coordinator().resource_status(); }
MemorySnapshot memory_snapshot() { return process_coordinator().memory_snapshot(); }
MemorySnapshot cached_memory_snapshot() { return process_coordinator().cached_memory_snapshot(); }

}  // namespace ov::resources
