/*
 * Derives a worker limit and a memory budget from a snapshot of the machine, and turns the
 * resulting report into JSON and a trace line. The report is computed once from the request, the
 * processor count and the memory figures; its peak and job counters are only copied out here.
 * scheduler_settings_json keeps its keys in the order they are written, while
 * scheduler_report_json adds the two strategies and sorts everything.
 */
#include "ov-production/scheduling/scheduler_report.hpp"

#include <algorithm>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "ov-core/stop.hpp"

namespace ov::production {
namespace {

std::uint64_t saturating_times(std::uint64_t a, std::uint64_t b) {
  if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a)
    return std::numeric_limits<std::uint64_t>::max();
  return a * b;
}

// A copy with every object's keys in ascending byte order.
nlohmann::ordered_json sorted_keys(const nlohmann::ordered_json& value) {
  // Arrays are returned as they are, so objects inside an array keep their own key order.
  if (!value.is_object()) return value;
  std::vector<std::pair<std::string, const nlohmann::ordered_json*>> members;
  // The pointers refer into value, which avoids copying each member before it is sorted.
  for (const auto& [key, member] : value.items()) members.emplace_back(key, &member);
  std::sort(members.begin(), members.end(),
            [](const auto& x, const auto& y) { return x.first < y.first; });
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  // ordered_json keeps insertion order, so inserting in sorted order is what makes the dump
  // sorted.
  for (const auto& [key, member] : members) out[key] = sorted_keys(*member);
  return out;
}

}  // namespace

std::string_view as_str(CsgStrategy strategy) {
  switch (strategy) {
    case CsgStrategy::Baseline:
      return "baseline";
    case CsgStrategy::Grouped:
      return "grouped";
    case CsgStrategy::GroupedFrontier:
      return "grouped-frontier";
  }
  // Reached only by a value outside the enumerators.
  core::stop("unknown CSG strategy");
}

SchedulerReport initial_scheduler_report(std::uint64_t workers, std::uint64_t processors,
                                         const std::optional<platform::MemoryStatus>& memory) {
  const std::uint64_t p = std::max<std::uint64_t>(processors, 1);
  SchedulerReport report;
  const platform::MemoryStatus figures = memory.value_or(platform::MemoryStatus{});
  report.memory = {figures.total_physical,      figures.available_physical,
                   figures.available_page_file, p,
                   memory.has_value(),          true};
  report.requested_workers = std::max<std::uint64_t>(workers, 1);
  // Without memory figures a single worker is allowed, whatever was requested.
  report.logical_worker_limit = memory ? std::min(report.requested_workers, p) : 1;
  report.reserve_bytes = std::max(figures.total_physical / 10, kMinSchedulerReserveBytes);
  // The smaller of free physical memory and free commit space counts, since an allocation in use
  // needs both.
  report.effective_available_bytes =
      std::min(figures.available_physical, figures.available_page_file);
  // With 10,000,000,000 bytes available and 2,000,000,000 in reserve, r is 8,000,000,000. 15
  // percent of it, 1,200,000,000, is kept back and the budget is 6,800,000,000. If the reserve
  // exceeds what is available, r and the budget are 0.
  const std::uint64_t r = report.effective_available_bytes > report.reserve_bytes
                              ? report.effective_available_bytes - report.reserve_bytes
                              : 0;
  const std::uint64_t kept_back = saturating_times(r, 15) / 100;
  report.admission_budget_bytes = r > kept_back ? r - kept_back : 0;
  return report;
}

nlohmann::ordered_json scheduler_settings_json(const SchedulerReport& report) {
  const SchedulerMemory& m = report.memory;
  nlohmann::ordered_json memory = nlohmann::ordered_json::object();
  memory["total_physical_bytes"] = m.total_physical_bytes;
  memory["available_physical_bytes"] = m.available_physical_bytes;
  memory["available_commit_bytes"] = m.available_commit_bytes;
  memory["available_logical_processors"] = m.available_logical_processors;
  memory["operating_system_snapshot"] = m.operating_system_snapshot;
  memory["live"] = m.live;
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["schema"] = kSchedulerReportSchema;
  out["memory"] = std::move(memory);
  out["requested_workers"] = report.requested_workers;
  out["logical_worker_limit"] = report.logical_worker_limit;
  out["reserve_bytes"] = report.reserve_bytes;
  out["effective_available_bytes"] = report.effective_available_bytes;
  out["admission_budget_bytes"] = report.admission_budget_bytes;
  out["peak_admitted_workers"] = report.peak_admitted_workers;
  out["peak_estimated_bytes"] = report.peak_estimated_bytes;
  out["admitted_jobs"] = report.admitted_jobs;
  out["oversized_exclusive_jobs"] = report.oversized_exclusive_jobs;
  out["cost_policy"] = kSchedulerCostPolicy;
  out["memory_is_estimate"] = true;
  return out;
}

nlohmann::ordered_json scheduler_report_json(const SchedulerReport& report, CsgStrategy requested,
                                             CsgStrategy effective) {
  auto out = scheduler_settings_json(report);
  out["requested_csg_strategy"] = as_str(requested);
  out["effective_csg_strategy"] = as_str(effective);
  // Sorting comes last so that the strategy keys appended above land among the others.
  return sorted_keys(out);
}

std::string scheduler_trace_line(std::string_view stage, const nlohmann::ordered_json& json) {
  // The line already ends in a newline.
  return fmt::format("EXCHANGE adaptive {}={}\n", stage, json.dump());
}

}  // namespace ov::production
