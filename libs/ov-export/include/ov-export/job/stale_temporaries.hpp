// The hidden temporaries of killed runs. A run killed mid-way leaves its work folders and
// half-written commit files in its run folder for ever; a later run in the same output folder
// removes them once the run's process is gone, never those of a run that may still be going.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>

namespace ov::exporter {

// Whether the process of a run folder may still be running: `pid` and the folder's wall-clock
// start, milliseconds since the Unix epoch.
using RunLiveness = std::function<bool(std::uint32_t pid, std::uint64_t run_started_ms)>;

// The system's answer: a process with that id that started no later than the run (two seconds
// of clock slack allowed); a process that ended, or one that started after the run (the id was
// reused), is gone. A process that cannot be read may still run.
bool run_process_may_live(std::uint32_t pid, std::uint64_t run_started_ms);

// In every folder "KZ-<ms>-<pid>" directly inside `output` whose pid is not `own_pid` and whose
// process is gone, removes the run's hidden temporaries: the work folders ".work-<n>", the
// commit temporaries ".NAME.ov-<pid>-<n>" and ".NAME.ov-<pid>-<n>.tmp" of that pid, the
// report's ".NAME.tmp-<16 hex digits>", and the lock files no writer holds. Outputs, the log,
// the report and every other name stay. Failures are ignored: the clean-up never stops a run.
void remove_stale_temporaries(const std::filesystem::path& output, std::uint32_t own_pid,
                              const RunLiveness& may_live = run_process_may_live);

}  // namespace ov::exporter
