#pragma once
// Sampling of a process by id from /proc: how much private memory it holds, when it started
// (with the id, its identity: a reused id belongs to a process with another start time) and
// how much CPU time it has used.

#include <cstdint>
#include <optional>
#include <string_view>

namespace ov::platform {

struct ProcessSample {
  std::uint64_t private_bytes = 0;  // anonymous memory, resident plus swapped out
  std::uint64_t creation_time = 0;  // start time since boot, 100-ns units
  std::uint64_t cpu_time = 0;       // user plus system time, 100-ns units
};

// What a query found. `ended` is proof that no process with that id is running (no /proc
// entry, or a zombie); `unknown` means the process could not be read and may still run.
enum class ProcessState { alive, ended, unknown };

struct ProcessQuery {
  ProcessState state = ProcessState::unknown;
  ProcessSample sample;  // meaningful when alive
};

// Samples process `pid` (0 and ids beyond the kernel's range count as ended).
ProcessQuery query_process(std::uint32_t pid);

// The id of the calling process.
std::uint32_t current_process_id();

// Parses the text of /proc/PID/stat: the state letter, the CPU times and the start time (the
// command name may hold spaces and parentheses). Nothing when the text is malformed. The
// private-bytes field is left 0; `ticks_per_second` converts clock ticks to 100-ns units.
struct ProcessStat {
  char state = '?';
  ProcessSample sample;
};
std::optional<ProcessStat> parse_process_stat(std::string_view text,
                                              std::uint64_t ticks_per_second);

// Parses the private memory of /proc/PID/status (RssAnon plus VmSwap, in bytes); a missing
// line counts as 0.
std::uint64_t parse_process_private_bytes(std::string_view status_text);

}  // namespace ov::platform
