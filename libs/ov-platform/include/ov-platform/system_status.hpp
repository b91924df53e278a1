#pragma once
// Whole-machine figures: memory, processor time, processor count and the boot-time tick.

#include <cstdint>
#include <optional>
#include <string_view>

namespace ov::platform {

// Memory of the machine in bytes.
struct MemoryStatus {
  std::uint64_t total_physical = 0;
  std::uint64_t available_physical = 0;
  // What new work can still commit: see query_memory_status.
  std::uint64_t available_page_file = 0;
};

// Reads /proc/meminfo. The available page file is MemAvailable + SwapFree, further limited by
// the headroom (memory.max - memory.current) of every cgroup v2 level this process belongs to.
// The kernel's own commit figure (CommitLimit - Committed_AS) is not used: under the default
// overcommit policy it is usually negative and would refuse every large piece of work. This is
// the one place every caller that compares work against free memory reads the figure from.
// Nothing when /proc/meminfo cannot be read or lacks MemTotal or MemAvailable.
std::optional<MemoryStatus> query_memory_status();

// The parsing steps of query_memory_status, given the texts: /proc/meminfo, and the cgroup
// headroom in bytes (nothing when no level of the hierarchy sets a limit).
std::optional<MemoryStatus> parse_memory_status(std::string_view meminfo,
                                                std::optional<std::uint64_t> cgroup_headroom);

// Processor times of the whole machine since boot, 100-ns units.
struct SystemTimes {
  // Every processor's time: user, nice, system, idle, iowait, irq, softirq and steal together
  // (guest time is already inside user and nice). Like the kernel time the coordinator was
  // designed against, it includes idle time.
  std::uint64_t total = 0;
  std::uint64_t idle = 0;  // idle plus iowait
};

// Reads the "cpu" line of /proc/stat. Nothing when it cannot be read.
std::optional<SystemTimes> query_system_times();
std::optional<SystemTimes> parse_system_times(std::string_view proc_stat,
                                              std::uint64_t ticks_per_second);

// Processors this process may run on (sched_getaffinity), at least 1.
std::uint32_t processor_count();

// Milliseconds since boot, suspend included (CLOCK_BOOTTIME): the one tick every process of
// the machine reads alike.
std::uint64_t tick_count_ms();

// Clock ticks per second of /proc times (sysconf(_SC_CLK_TCK)), at least 1.
std::uint64_t clock_ticks_per_second();

}  // namespace ov::platform
