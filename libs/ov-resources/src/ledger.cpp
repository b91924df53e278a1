/*
 * Maintains the ledger's header and process slots. The functions take no lock, so the caller must
 * hold the store's lock for any ledger that others can reach. A process first claims a slot;
 * refresh_ledger later visits the claimed slots, frees those of ended processes and recomputes the
 * memory budget and external load. A refresh_tick of zero means that the next refresh must not
 * wait for the interval.
 */
#include "ov-resources/ledger.hpp"

#include <cstring>

#include "ov-resources/budget.hpp"

namespace ov::resources {

ResourceLedger make_ledger() {
  ResourceLedger ledger{};
  ledger.header.version = k_ledger_version;
  ledger.header.magic = k_ledger_magic;
  return ledger;
}

// Returns true if the ledger had to be reset. An all-zero ledger fails the test as well, so a new
// one is set up here on first use.
bool check_ledger_header(ResourceLedger& ledger) {
  LedgerHeader& h = ledger.header;
  if (h.version == k_ledger_version && h.magic == k_ledger_magic) return false;
  h.version = k_ledger_version;
  h.magic = k_ledger_magic;
  h.refresh_tick = 0;
  h.budget = 0;
  h.memory.total_physical = 0;
  h.memory.available_physical = 0;
  h.memory.available_page_file = 0;
  h.memory.private_bytes = 0;
  h.memory.valid = 0;
  h.cpu_total = 0;
  h.cpu_idle = 0;
  h.cpu_sample_tick = 0;
  h.coordinated_cpu = 0;
  h.external_load = 0;
  h.load_valid = 0;
  // This drops the claims of all processes; each one's totals come back when it next publishes
  // them.
  std::memset(ledger.slots.data(), 0, sizeof ledger.slots);
  return true;
}

// A slot matching in both id and creation time is returned untouched. Id 0 marks a free slot, so
// self must have another id.
std::optional<std::size_t> claim_process_slot(ResourceLedger& ledger, const ProcessIdentity& self,
                                              SystemProbe& probe) {
  std::optional<std::size_t> index;
  for (std::size_t i = 0; i < k_slot_count; ++i) {
    if (ledger.slots[i].process_id == self.process_id) {
      if (ledger.slots[i].creation_time == self.creation_time) return i;
      index = i;  // an earlier process with the same id: set up afresh
      break;
    }
  }
  if (!index) {
    for (std::size_t i = 0; i < k_slot_count && !index; ++i)
      if (ledger.slots[i].process_id == 0) index = i;
  }
  // No slot is reclaimed here: one left by an ended process becomes free only when a refresh
  // clears it.
  if (!index) return std::nullopt;
  const platform::ProcessQuery own = probe.query_process(self.process_id);
  ProcessSlot& slot = ledger.slots[*index];
  slot = ProcessSlot{};
  slot.process_id = self.process_id;
  slot.creation_time = self.creation_time;
  // Starting from the CPU time used so far keeps work done before joining out of the next
  // coordinated delta.
  slot.cpu_time = own.state == platform::ProcessState::alive ? own.sample.cpu_time : 0;
  ledger.header.refresh_tick = 0;
  return index;
}

void refresh_ledger(ResourceLedger& ledger, SystemProbe& probe) {
  LedgerHeader& h = ledger.header;
  const std::uint64_t now = probe.tick_ms();
  // If the tick lies before the last refresh, the difference saturates to zero and the refresh is
  // skipped.
  if (h.refresh_tick != 0 && sat_sub(now, h.refresh_tick) < k_refresh_interval_ms) return;

  const auto memory = probe.query_memory();
  h.memory.valid = memory ? 1 : 0;
  h.memory.total_physical = memory ? memory->total_physical : 0;
  h.memory.available_physical = memory ? memory->available_physical : 0;
  h.memory.available_page_file = memory ? memory->available_page_file : 0;

  std::uint64_t coordinated_delta = 0;
  std::uint64_t private_sum = 0;
  for (ProcessSlot& slot : ledger.slots) {
    if (slot.process_id == 0) continue;
    const platform::ProcessQuery q = probe.query_process(slot.process_id);
    if (q.state == platform::ProcessState::unknown) {
      // Unreadable is not dead: keep the slot and count what it last showed.
      private_sum = sat_add(private_sum, slot.private_bytes);
      continue;
    }
    // A different creation time means the id now belongs to another process. Clearing the slot
    // also gives back the reservations and workers of the one that ended.
    if (q.state == platform::ProcessState::ended || q.sample.creation_time != slot.creation_time) {
      slot = ProcessSlot{};
      continue;
    }
    slot.private_bytes = q.sample.private_bytes;
    coordinated_delta = sat_add(coordinated_delta, sat_sub(q.sample.cpu_time, slot.cpu_time));
    slot.cpu_time = q.sample.cpu_time;
    private_sum = sat_add(private_sum, q.sample.private_bytes);
  }
  // Allocations count only as far as private memory bears them out: 100 MiB allocated with 60 MiB
  // private counts as 60. A separate pass is needed because the loop above updates private_bytes
  // and clears slots.
  std::uint64_t accounted = 0;
  for (const ProcessSlot& slot : ledger.slots)
    accounted = sat_add(accounted, std::min(slot.allocated, slot.private_bytes));

  h.budget = compute_memory_budget({.memory_valid = memory.has_value(),
                                    .total_physical = h.memory.total_physical,
                                    .available_physical = h.memory.available_physical,
                                    .available_page_file = h.memory.available_page_file,
                                    .private_sum = private_sum,
                                    .accounted = accounted});
  h.memory.private_bytes = private_sum;

  if (const auto times = probe.query_system_times()) {
    bool sample_now = true;
    // The first sample only sets the baseline; a load needs two readings.
    if (h.cpu_sample_tick != 0) {
      // Refreshes can be forced within the interval, and each moves slot.cpu_time on, so the
      // deltas are added up until the next load sample.
      h.coordinated_cpu = sat_add(h.coordinated_cpu, coordinated_delta);
      if (sat_sub(now, h.cpu_sample_tick) < k_refresh_interval_ms) {
        sample_now = false;
      } else if (times->total > h.cpu_total) {
        // A total of 1000 with 400 idle and 100 coordinated gives 500 per mille external.
        const std::uint32_t x = external_load_sample(
            times->total - h.cpu_total, sat_sub(times->idle, h.cpu_idle), h.coordinated_cpu);
        // Smoothing follows rises faster than falls: 400 meeting 800 becomes 600, and 800 meeting
        // 0 also becomes 600.
        h.external_load = smooth_external_load(h.load_valid == 1, h.external_load, x);
        h.load_valid = 1;
      }
    }
    // Also reached when the system total has not advanced: the old load stays and a new baseline
    // begins.
    if (sample_now) {
      h.cpu_total = times->total;
      h.cpu_idle = times->idle;
      h.cpu_sample_tick = now;
      h.coordinated_cpu = 0;
    }
  }
  h.refresh_tick = now;
}

std::uint64_t sum_reserved(const ResourceLedger& ledger) {
  std::uint64_t sum = 0;
  for (const ProcessSlot& slot : ledger.slots) sum = sat_add(sum, slot.reserved);
  return sum;
}

std::uint64_t sum_allocated(const ResourceLedger& ledger) {
  std::uint64_t sum = 0;
  for (const ProcessSlot& slot : ledger.slots) sum = sat_add(sum, slot.allocated);
  return sum;
}

std::uint64_t sum_workers(const ResourceLedger& ledger) {
  std::uint64_t sum = 0;
  for (const ProcessSlot& slot : ledger.slots) sum = sat_add(sum, slot.workers);
  return sum;
}

// A mark ends on its own tick: interactive_until equal to now no longer counts.
bool any_interactive(const ResourceLedger& ledger, std::uint64_t now) {
  for (const ProcessSlot& slot : ledger.slots)
    if (slot.process_id != 0 && slot.interactive_until > now) return true;
  return false;
}

}  // namespace ov::resources
