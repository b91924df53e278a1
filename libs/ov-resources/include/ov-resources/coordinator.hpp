#pragma once
// The resource coordinator: one memory budget and one CPU worker budget shared by every
// process of a session through the ledger (see ledger.hpp). Each operation is one locked
// ledger access; the process-wide coordinator is opened at the first operation and kept until
// the process ends. The free functions at the end act on it.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>

#include "ov-resources/ledger.hpp"
#include "ov-resources/ledger_store.hpp"
#include "ov-resources/system_probe.hpp"

namespace ov::resources {

class MemoryReservation;

// Worker threads admitted for one batch of work. An admitted grant is given back exactly once
// with release_workers; a refused one carries the wanted count and is not given back.
struct WorkerGrant {
  bool admitted = false;
  std::uint64_t workers = 0;
};

// The coordinator's view of the session.
struct ResourceStatus {
  std::uint32_t load_valid = 0;      // 1 when the external CPU load holds a value
  float external_cpu_load = 0.0f;    // percent
  std::uint64_t live_processes = 0;  // slots holding a process
  std::uint64_t memory_budget = 0;   // bytes; free budget = budget - reserved
  std::uint64_t reserved = 0;        // bytes reserved by all processes
  std::uint64_t allocated = 0;       // bytes allocated by all processes
  std::uint64_t reserved_not_allocated = 0;
  std::uint64_t workers_in_use = 0;  // workers granted to all processes
  std::uint64_t worker_limit = 0;    // from the ledger alone
  bool shared = false;               // false in the process-local fallback
};

// A process is interactive for this long after input (ms).
inline constexpr std::uint64_t k_interactive_ms = 1500;
// note_user_input renews the cross-process mark at most this often (ms).
inline constexpr std::uint64_t k_mark_interval_ms = 250;

class Coordinator {
 public:
  // A coordinator for this process over `store`, sampling the machine through `probe` (both
  // must outlive it). Several coordinators over one store act as separate processes when
  // their probes report different process ids.
  Coordinator(std::shared_ptr<LedgerStore> store, SystemProbe& probe);

  // The session's shared ledger, or a process-local one when it cannot be opened.
  static std::unique_ptr<Coordinator> open(std::string_view session, SystemProbe& probe);

  // The worker limit for `processors` and the ledger's external load: interactive when
  // `interactive` or any process marked itself so. At least 1.
  std::uint64_t compute_worker_limit(std::uint64_t processors, bool interactive);
  // compute_worker_limit for this machine, interactive when this process had input within
  // the last 1500 ms.
  std::uint64_t cpu_worker_limit();
  // Grants up to `requested` workers within the limit less what the session already holds.
  // Refused (admitted false) when nothing is left, when 0 is asked for, or when
  // `all_or_nothing` and fewer than wanted are left.
  WorkerGrant admit_workers(std::uint64_t requested, bool all_or_nothing);
  // Gives an admitted grant back (a refused one is ignored).
  void release_workers(const WorkerGrant& grant);
  // Marks this process interactive for the next 1500 ms, for every process of the session.
  void mark_interactive();
  // Called on every frame with user input; marks across processes at most every 250 ms.
  void note_user_input();
  ResourceStatus resource_status();
  // The memory figures of the ledger after a refresh when due.
  MemorySnapshot memory_snapshot();
  // memory_snapshot at most once a second; otherwise the figures of the last one.
  MemorySnapshot cached_memory_snapshot();

  // Milliseconds since this coordinator was made, plus 1 (0 stands for never).
  std::uint64_t clock_ms();
  // The number of locked ledger accesses so far (diagnostics).
  std::uint64_t ledger_accesses() const { return accesses_.load(std::memory_order_relaxed); }
  bool shared() const { return store_->shared(); }
  // A copy of the ledger, taken under the lock without claiming a slot (diagnostics).
  ResourceLedger ledger_copy();

 private:
  friend class MemoryReservation;

  // One locked access: lock, claim this process's slot (stopping with "resource coordinator
  // process registry is full" when there is none), write this process's absolute totals into
  // it, refresh when asked, run `body(ledger, slot)`, unlock.
  template <class Body>
  decltype(auto) access(bool refresh, Body&& body);
  void publish(ProcessSlot& slot) const;
  bool self_interactive();
  bool resize(MemoryReservation& reservation, std::uint64_t reserved, std::uint64_t allocated,
              bool force);

  std::shared_ptr<LedgerStore> store_;
  SystemProbe& probe_;
  ProcessIdentity self_;
  std::uint64_t clock_origin_ = 0;
  std::atomic<std::uint64_t> accesses_{0};

  // This process's totals as last written into its slot; guarded by the ledger lock.
  std::uint64_t reserved_granules_ = 0;
  std::uint64_t allocated_granules_ = 0;
  std::uint64_t workers_ = 0;

  // Exact reservation totals; guarded by reservation_lock_ (taken before the ledger lock).
  std::mutex reservation_lock_;
  std::uint64_t total_reserved_ = 0;
  std::uint64_t total_allocated_ = 0;

  std::atomic<std::uint64_t> last_input_{0};
  std::atomic<std::uint64_t> last_mark_{0};

  // Snapshot cache; guarded by cache_lock_ (taken before the ledger lock).
  std::mutex cache_lock_;
  bool cache_filled_ = false;
  std::uint64_t cache_stamp_ = 0;
  MemorySnapshot cache_;
};

// The process's coordinator: opened on first use for session_name() over the machine, never
// destroyed.
Coordinator& process_coordinator();

std::uint64_t compute_worker_limit(std::uint64_t processors, bool interactive);
std::uint64_t cpu_worker_limit();
WorkerGrant admit_workers(std::uint64_t requested, bool all_or_nothing);
void release_workers(const WorkerGrant& grant);
void mark_interactive();
void note_user_input();
ResourceStatus resource_status();
MemorySnapshot memory_snapshot();
MemorySnapshot cached_memory_snapshot();

}  // namespace ov::resources
