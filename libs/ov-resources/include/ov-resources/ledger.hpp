#pragma once
// The shared resource ledger: the fixed 7272-byte table through which the processes of one
// session share a memory budget and a CPU worker budget, one slot per process. Its bytes are
// the same in the shared object and in the process-local fallback; every field is read and
// written only while the ledger lock is held.

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "ov-resources/system_probe.hpp"

namespace ov::resources {

static_assert(std::endian::native == std::endian::little,
              "the ledger layout is little-endian and read in place");

inline constexpr std::uint32_t k_ledger_version = 3;
inline constexpr std::uint32_t k_ledger_magic = 0x4F565253;  // "OVRS"
inline constexpr std::size_t k_slot_count = 128;
inline constexpr std::uint64_t k_granule = 65536;
// Refreshes and CPU samples are at least this far apart (ms), unless the refresh tick is reset.
inline constexpr std::uint64_t k_refresh_interval_ms = 1000;

// Bytes 24 to 63 of the header: the memory figures of the last refresh.
struct MemorySnapshot {
  std::uint64_t total_physical = 0;
  std::uint64_t available_physical = 0;
  std::uint64_t available_page_file = 0;
  std::uint64_t private_bytes = 0;  // sum over the live coordinated processes
  std::uint8_t valid = 0;           // 1 when the last system memory query succeeded
  std::uint8_t padding[7] = {};
  bool operator==(const MemorySnapshot&) const = default;
};
static_assert(sizeof(MemorySnapshot) == 40);

struct LedgerHeader {
  std::uint32_t version;
  std::uint32_t magic;
  std::uint64_t refresh_tick;  // ms tick of the last refresh; 0 forces one at the next access
  std::uint64_t budget;        // memory budget in bytes
  MemorySnapshot memory;
  std::uint64_t cpu_total;        // machine processor time at the last CPU sample, 100 ns
  std::uint64_t cpu_idle;         // machine idle time at the last CPU sample, 100 ns
  std::uint64_t cpu_sample_tick;  // ms tick of the last CPU sample; 0 = none yet
  std::uint64_t coordinated_cpu;  // CPU time of coordinated processes since that sample
  std::uint32_t external_load;    // per mille of all processors, smoothed
  std::uint8_t load_valid;        // 1 once external_load holds a value
  std::uint8_t padding[3];
};
static_assert(sizeof(LedgerHeader) == 104);
static_assert(offsetof(LedgerHeader, memory) == 24);
static_assert(offsetof(LedgerHeader, cpu_total) == 64);
static_assert(offsetof(LedgerHeader, external_load) == 96);
static_assert(offsetof(LedgerHeader, load_valid) == 100);

struct ProcessSlot {
  std::uint32_t process_id;         // 0 marks a free slot
  std::uint32_t workers;            // worker threads granted to the process
  std::uint64_t creation_time;      // with the id, the identity of the process
  std::uint64_t reserved;           // bytes in whole granules
  std::uint64_t allocated;          // bytes in whole granules
  std::uint64_t private_bytes;      // at the last refresh
  std::uint64_t cpu_time;           // at the last refresh, 100 ns
  std::uint64_t interactive_until;  // ms tick; 0 = never
};
static_assert(sizeof(ProcessSlot) == 56);

struct ResourceLedger {
  LedgerHeader header;
  std::array<ProcessSlot, k_slot_count> slots;
};
static_assert(sizeof(ResourceLedger) == 7272);
static_assert(offsetof(ResourceLedger, slots) == 104);

// A fresh ledger: version, magic and zeros (the process-local fallback starts so).
ResourceLedger make_ledger();

// The check every locked access of the shared ledger starts with: when the first eight bytes
// are not version 3 and the magic, writes them and zeroes every other field (slots included),
// leaving the padding bytes alone. Returns true when it reset the ledger.
bool check_ledger_header(ResourceLedger& ledger);

// Who this process is in the ledger.
struct ProcessIdentity {
  std::uint32_t process_id = 0;
  std::uint64_t creation_time = 0;
};

// Returns this process's slot, setting one up when it has none (a slot with its id but another
// creation time belonged to an earlier process and is set up afresh; otherwise the first free
// slot). Setting up writes the id, the creation time, the sampled CPU time (0 when the sample
// fails) and zeros, and resets the refresh tick. Nothing when all slots belong to others.
std::optional<std::size_t> claim_process_slot(ResourceLedger& ledger, const ProcessIdentity& self,
                                              SystemProbe& probe);

// Refreshes memory figures, slots, budget and external CPU load when at least 1000 ms passed
// since the last refresh or the refresh tick is 0. A slot is cleared only when its process is
// proven gone (ended, or its id now names a process with another creation time); a process
// that cannot be read keeps its slot and its last figures.
void refresh_ledger(ResourceLedger& ledger, SystemProbe& probe);

// Saturating arithmetic on ledger quantities: a peer's field can never wrap a sum or a
// difference.
constexpr std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) {
  return a + b < a ? UINT64_MAX : a + b;
}
constexpr std::uint64_t sat_sub(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

// Sums over all slots (free slots hold zeros), saturating.
std::uint64_t sum_reserved(const ResourceLedger& ledger);
std::uint64_t sum_allocated(const ResourceLedger& ledger);
std::uint64_t sum_workers(const ResourceLedger& ledger);
// True when any slot with a process id is interactive after tick `now`.
bool any_interactive(const ResourceLedger& ledger, std::uint64_t now);

}  // namespace ov::resources
