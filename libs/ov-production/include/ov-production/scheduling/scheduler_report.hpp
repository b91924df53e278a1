// The record of one adaptive production evaluation: the memory and worker figures its admission
// controller started from, the peaks it reached, and the fixed cost model it admitted work
// under. Kept in the job (schema "KZ21-CSG-SCHEDULER-1") and written into the runner's report.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "ov-production/job/production_job.hpp"
#include "ov-platform/system_status.hpp"

namespace ov::production {

inline constexpr std::string_view kSchedulerReportSchema = "KZ21-CSG-SCHEDULER-1";
inline constexpr std::string_view kSchedulerCostPolicy =
    "Boolean:256MiB(includes 128MiB winding-index peak cap)+1280B/input-face+64B/input-vertex; "
    "leaf:4MiB+64B/face+24B/vertex; difference reserves all inputs for each worker cache "
    "lifetime; live shared process ledger; initial budget:85% after max(2GiB,10% RAM) reserve; "
    "oversize refused";
// Kept back from the available memory whatever the machine: at least 2 GiB.
inline constexpr std::uint64_t kMinSchedulerReserveBytes = 2'147'483'648;

// "baseline", "grouped", "grouped-frontier".
std::string_view as_str(CsgStrategy strategy);

// The machine as the controller saw it when it was created.
struct SchedulerMemory {
  std::uint64_t total_physical_bytes = 0;
  std::uint64_t available_physical_bytes = 0;
  std::uint64_t available_commit_bytes = 0;
  std::uint64_t available_logical_processors = 0;
  bool operating_system_snapshot = false;  // the memory query succeeded
  bool live = true;
  friend bool operator==(const SchedulerMemory&, const SchedulerMemory&) = default;
};

struct SchedulerReport {
  SchedulerMemory memory;
  std::uint64_t requested_workers = 0;
  std::uint64_t logical_worker_limit = 0;
  std::uint64_t reserve_bytes = 0;
  std::uint64_t effective_available_bytes = 0;
  std::uint64_t admission_budget_bytes = 0;
  std::uint64_t peak_admitted_workers = 0;
  std::uint64_t peak_estimated_bytes = 0;
  std::uint64_t admitted_jobs = 0;
  std::uint64_t oversized_exclusive_jobs = 0;  // oversized jobs are refused, so always 0
  friend bool operator==(const SchedulerReport&, const SchedulerReport&) = default;
};

// The figures of a new controller for `workers` requested workers on `processors` logical
// processors (0 counts as 1) and the memory query's result (none: the query failed):
// requested = max(workers, 1); limit = min(requested, processors), 1 without a memory figure;
// reserve = max(total / 10, 2 GiB); effective = min(available, commit); budget = 85 % of what
// is left after the reserve (r - floor(r x 15 / 100), r x 15 saturating). Counters 0.
SchedulerReport initial_scheduler_report(std::uint64_t workers, std::uint64_t processors,
                                         const std::optional<platform::MemoryStatus>& memory);

// The report's fields in their declared order, without the strategy keys: the settings trace.
nlohmann::ordered_json scheduler_settings_json(const SchedulerReport& report);

// The report as the job keeps it: the fields plus "requested_csg_strategy" and
// "effective_csg_strategy", every object's keys in ascending byte order.
nlohmann::ordered_json scheduler_report_json(const SchedulerReport& report, CsgStrategy requested,
                                             CsgStrategy effective);

// "EXCHANGE adaptive {stage}={compact json}" and a line feed; `stage` is "settings" or
// "completed".
std::string scheduler_trace_line(std::string_view stage, const nlohmann::ordered_json& json);

}  // namespace ov::production
