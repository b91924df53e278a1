/*
 * Reports memory, processor time, processor count and uptime from /proc, cgroup files and system
 * calls. The parse functions work on text alone, while the query functions read the files and pass
 * their contents on. Memory figures are in bytes and processor times in units of 100 ns, both
 * saturating instead of wrapping.
 */
#include "ov-platform/system_status.hpp"

#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "proc_file.hpp"

namespace ov::platform {
namespace {

constexpr std::uint64_t k_100ns_per_second = 10'000'000;

// An unsigned sum that wrapped is smaller than either operand, which is how the overflow is
// detected.
std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) { return a + b < a ? UINT64_MAX : a + b; }

// The smallest memory.max - memory.current over the cgroup v2 levels of this process, from its
// own group up to (not including) the root, which has no limit files.
std::optional<std::uint64_t> cgroup_headroom() {
  const auto groups = detail::read_proc_file("/proc/self/cgroup");
  if (!groups) return std::nullopt;
  // The v2 hierarchy is the line "0::/path".
  std::string_view text = *groups;
  std::string_view path;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(pos, end - pos);
    // Dropping three characters keeps the leading slash: "0::/a/b" gives "/a/b".
    if (line.starts_with("0::/")) path = line.substr(3);
    pos = end + 1;
  }
  // A path with ".." lies outside the visible cgroup root and cannot be followed below the mount
  // point.
  if (path.empty() || path.find("..") != std::string_view::npos) return std::nullopt;
  std::optional<std::uint64_t> headroom;
  std::string dir = "/sys/fs/cgroup" + std::string(path);
  // Each pass drops the last component, so /a/b is examined before /a. A limit on a parent group
  // binds its children too, hence the walk.
  while (dir.size() > std::string_view("/sys/fs/cgroup").size()) {
    const auto max_text = detail::read_proc_file((dir + "/memory.max").c_str(), 64);
    const auto current_text = detail::read_proc_file((dir + "/memory.current").c_str(), 64);
    // The word "max" means that this level has no limit, so it adds nothing to the result.
    if (max_text && current_text && !max_text->starts_with("max")) {
      std::string_view max_view = *max_text, current_view = *current_text;
      std::uint64_t max = 0, current = 0;
      if (detail::parse_u64(max_view, max) && detail::parse_u64(current_view, current)) {
        // Usage can exceed a limit that was lowered later; the room is then 0 instead of a wrapped
        // huge number.
        const std::uint64_t room = max > current ? max - current : 0;
        headroom = headroom ? std::min(*headroom, room) : room;
      }
    }
    dir.resize(dir.rfind('/'));
  }
  return headroom;
}

}  // namespace

std::optional<MemoryStatus> parse_memory_status(std::string_view meminfo,
                                                std::optional<std::uint64_t> cgroup_limit) {
  const auto total = detail::kib_line_bytes(meminfo, "MemTotal");
  const auto available = detail::kib_line_bytes(meminfo, "MemAvailable");
  if (!total || !available) return std::nullopt;
  MemoryStatus status;
  status.total_physical = *total;
  status.available_physical = *available;
  status.available_page_file =
      sat_add(*available, detail::kib_line_bytes(meminfo, "SwapFree").value_or(0));
  // `cgroup_limit` is the room left, not the configured limit. It caps only this sum: with 4 GiB
  // available, 2 GiB of free swap and 1 GiB of room, the result is 1 GiB while available_physical
  // stays at 4 GiB.
  if (cgroup_limit)
    status.available_page_file = std::min(status.available_page_file, *cgroup_limit);
  return status;
}

std::optional<MemoryStatus> query_memory_status() {
  const auto meminfo = detail::read_proc_file("/proc/meminfo");
  if (!meminfo) return std::nullopt;
  return parse_memory_status(*meminfo, cgroup_headroom());
}

std::optional<SystemTimes> parse_system_times(std::string_view proc_stat,
                                              std::uint64_t ticks_per_second) {
  // The space selects the summary line over all processors, as "cpu0" would not match.
  if (!proc_stat.starts_with("cpu ")) return std::nullopt;
  if (ticks_per_second == 0) ticks_per_second = 1;
  std::string_view rest = proc_stat.substr(4);
  // user nice system idle iowait irq softirq steal; older kernels stop after fewer fields.
  std::uint64_t fields[8] = {};
  int count = 0;
  for (; count < 8; ++count) {
    // parse_u64 skips blanks but not a newline, so a short line ends the loop instead of running
    // into the next one.
    if (!detail::parse_u64(rest, fields[count])) break;
  }
  // Idle is the fourth field, so fewer make the result meaningless. A missing iowait stays 0 in
  // the sum below.
  if (count < 4) return std::nullopt;
  unsigned __int128 total = 0;
  for (int i = 0; i < count; ++i) total += fields[i];
  const unsigned __int128 idle = static_cast<unsigned __int128>(fields[3]) + fields[4];
  auto to_100ns = [&](unsigned __int128 ticks) {
    // Multiplying first keeps the precision, and 128 bits hold the product: 250 ticks at 100 per
    // second give 25,000,000 units.
    const unsigned __int128 v = ticks * k_100ns_per_second / ticks_per_second;
    return v > UINT64_MAX ? UINT64_MAX : static_cast<std::uint64_t>(v);
  };
  return SystemTimes{to_100ns(total), to_100ns(idle)};
}

std::optional<SystemTimes> query_system_times() {
  // Only the first line is parsed, so the rest of a long file may be cut off.
  const auto text = detail::read_proc_file("/proc/stat", 4096);
  if (!text) return std::nullopt;
  return parse_system_times(*text, clock_ticks_per_second());
}

std::uint32_t processor_count() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // The affinity mask counts the processors this process may run on, which can be fewer than those
  // online. The online count is the fallback, and the result is at least 1.
  if (::sched_getaffinity(0, sizeof(set), &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<std::uint32_t>(n);
  }
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<std::uint32_t>(online) : 1u;
}

std::uint64_t tick_count_ms() {
  struct timespec ts {};
  // CLOCK_BOOTTIME includes time spent suspended; the fallback CLOCK_MONOTONIC does not.
  if (::clock_gettime(CLOCK_BOOTTIME, &ts) != 0) ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000u +
         static_cast<std::uint64_t>(ts.tv_nsec) / 1'000'000u;
}

std::uint64_t clock_ticks_per_second() {
  // Initialised once, on the first call, and thread-safe. The value is positive, so callers can
  // divide by it.
  static const std::uint64_t ticks = [] {
    const long v = ::sysconf(_SC_CLK_TCK);
    return v > 0 ? static_cast<std::uint64_t>(v) : std::uint64_t{100};
  }();
  return ticks;
}

}  // namespace ov::platform
