#include "ov-platform/process_sample.hpp"

#include <signal.h>
#include <unistd.h>

#include <fmt/format.h>
#include <cerrno>

#include "ov-platform/system_status.hpp"
#include "proc_file.hpp"

namespace ov::platform {
namespace {

constexpr std::uint64_t k_100ns_per_second = 10'000'000;

std::uint64_t ticks_to_100ns(std::uint64_t ticks, std::uint64_t ticks_per_second) {
  const unsigned __int128 v =
      static_cast<unsigned __int128>(ticks) * k_100ns_per_second / ticks_per_second;
  return v > UINT64_MAX ? UINT64_MAX : static_cast<std::uint64_t>(v);
}

}  // namespace

std::optional<ProcessStat> parse_process_stat(std::string_view text,
                                              std::uint64_t ticks_per_second) {
  if (ticks_per_second == 0) ticks_per_second = 1;
  // The command name sits in parentheses and may itself hold any byte but NUL: the fields
  // start after the last ')'.
  const std::size_t close = text.rfind(')');
  if (close == std::string_view::npos || close + 2 >= text.size()) return std::nullopt;
  std::string_view rest = text.substr(close + 2);
  ProcessStat stat;
  stat.state = rest.front();
  rest.remove_prefix(1);
  // Fields 4 to 22 (1-based, as in proc(5)): utime is 14, stime 15, starttime 22.
  std::uint64_t utime = 0, stime = 0, start = 0;
  for (int field = 4; field <= 22; ++field) {
    std::uint64_t value = 0;
    // ppid, pgrp and others may be negative (tty_nr, cutime...): parse a leading '-' away.
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    if (!rest.empty() && rest.front() == '-') rest.remove_prefix(1);
    if (!detail::parse_u64(rest, value)) return std::nullopt;
    if (field == 14) utime = value;
    if (field == 15) stime = value;
    if (field == 22) start = value;
  }
  stat.sample.creation_time = ticks_to_100ns(start, ticks_per_second);
  const std::uint64_t cpu = utime + stime < utime ? UINT64_MAX : utime + stime;
  stat.sample.cpu_time = ticks_to_100ns(cpu, ticks_per_second);
  return stat;
}

std::uint64_t parse_process_private_bytes(std::string_view status_text) {
  const std::uint64_t anon = detail::kib_line_bytes(status_text, "RssAnon").value_or(0);
  const std::uint64_t swap = detail::kib_line_bytes(status_text, "VmSwap").value_or(0);
  return anon + swap < anon ? UINT64_MAX : anon + swap;
}

std::uint32_t current_process_id() { return static_cast<std::uint32_t>(::getpid()); }

ProcessQuery query_process(std::uint32_t pid) {
  if (pid == 0 || pid > 0x7fffffffu) return {ProcessState::ended, {}};
  const auto stat_text = detail::read_proc_file(fmt::format("/proc/{}/stat", pid).c_str());
  if (!stat_text) {
    // Only a missing entry proves the process is gone; anything else (a hidden or unreadable
    // /proc, too many open files) leaves the question open.
    if (stat_text.error() == ENOENT || stat_text.error() == ESRCH) return {ProcessState::ended, {}};
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return {ProcessState::ended, {}};
    return {ProcessState::unknown, {}};
  }
  const auto stat = parse_process_stat(*stat_text, clock_ticks_per_second());
  if (!stat) return {ProcessState::unknown, {}};
  if (stat->state == 'Z' || stat->state == 'X') return {ProcessState::ended, {}};
  ProcessQuery query{ProcessState::alive, stat->sample};
  const auto status_text = detail::read_proc_file(fmt::format("/proc/{}/status", pid).c_str());
  if (!status_text) {
    if (status_text.error() == ENOENT || status_text.error() == ESRCH)
      return {ProcessState::ended, {}};
    return {ProcessState::unknown, {}};
  }
  query.sample.private_bytes = parse_process_private_bytes(*status_text);
  return query;
}

}  // namespace ov::platform
