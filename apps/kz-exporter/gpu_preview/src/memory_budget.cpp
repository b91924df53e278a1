/*
 * Works out how much memory the viewport may spend on scene buffers, as the tighter of a host
 * limit and a GPU limit. measure_memory_budget draws its figures from callbacks in
 * MemoryBudgetSources, and an absent callback or an empty answer drops or replaces that limit
 * instead of failing. Free adapter memory first loses a reserve for render targets, then a fifth
 * as margin. MemoryBudgetSources::system supplies callbacks backed by the live device and
 * operating system.
 */
#include "kz-exporter/gpu_preview/memory_budget.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "ov-platform/system_status.hpp"

namespace ov::exporter::gpu_preview {

namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

std::uint64_t saturating_sub(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t product = 0;
  // An overflow clamps to kMax, where a wrapped product could pass for a small budget.
  return __builtin_mul_overflow(a, b, &product) ? kMax : product;
}

// Sums width * height * kTargetBytesPerPixel over the slots with a known size; when no slot has
// one, the default estimate stands in.
std::uint64_t target_estimate(const TargetSizes& sizes) {
  bool any = false;
  std::uint64_t total = 0;
  for (const auto& size : sizes) {
    if (!size) continue;
    any = true;
    total += std::uint64_t{size->first} * size->second * kTargetBytesPerPixel;
  }
  return any ? total : kDefaultTargetEstimate;
}

// The smallest free amount over the adapters that match the renderer's, or nothing when the
// adapters cannot be listed, none matches, or a matching one cannot be queried.
std::optional<std::uint64_t> adapter_headroom(const gpu::AdapterInfo& adapter,
                                              const MemoryBudgetSources& sources) {
  if (!sources.adapters) return std::nullopt;
  const auto reports = sources.adapters();
  if (!reports) return std::nullopt;
  bool kept = false;
  // Starts at the maximum so the first match sets it; with two matches of 3 GB and 2 GB free the
  // result is 2 GB.
  std::uint64_t headroom = kMax;
  for (const AdapterMemoryReport& report : *reports) {
    if (report.vendor_id != adapter.vendor_id || report.device_id != adapter.device_id ||
        report.name != adapter.name) {
      continue;
    }
    if (!report.memory) return std::nullopt;
    kept = true;
    headroom = std::min(headroom, saturating_sub(report.memory->first, report.memory->second));
  }
  if (!kept) return std::nullopt;
  return headroom;
}

}  // namespace

GpuMemoryBudget measure_memory_budget(const TargetSizes& sizes, const gpu::AdapterInfo& adapter,
                                      std::uint64_t device_limit, bool wire_only,
                                      const MemoryBudgetSources& sources) {
  const std::uint64_t estimate = target_estimate(sizes);
  const std::optional<std::uint64_t> physical =
      sources.available_physical ? sources.available_physical() : std::nullopt;
  const std::optional<std::uint64_t> headroom = adapter_headroom(adapter, sources);
  // A wire-only scene holds back the targets alone; otherwise kFixedReserve is added.
  const std::uint64_t reserve = wire_only ? estimate : estimate + kFixedReserve;
  std::uint64_t coordinator_allowance = kMax;
  if (sources.coordinator) {
    const resources::ResourceStatus status = sources.coordinator();
    coordinator_allowance = saturating_sub(status.memory_budget, status.reserved);
  }
  // Four fifths of what remains after the reserve: 1000 free with 200 reserved gives 800 * 4 / 5 =
  // 640. A reserve above the headroom gives 0, and without a headroom reading the device limit
  // stands in.
  const std::uint64_t adapter_budget =
      headroom ? saturating_mul(saturating_sub(*headroom, reserve), 4) / 5 : device_limit;
  const std::uint64_t host =
      physical ? std::min(coordinator_allowance, *physical) : coordinator_allowance;
  GpuMemoryBudget budget;
  budget.gpu_headroom = headroom;
  budget.host_available = host;
  budget.buffer = device_limit;
  budget.allowance = std::min(host, adapter_budget);
  budget.reserve = reserve;
  return budget;
}

MemoryBudgetSources MemoryBudgetSources::system(std::shared_ptr<gpu::Device> device) {
  MemoryBudgetSources sources;
  // The lambda holds a shared pointer, so the device lives at least as long as these sources.
  sources.adapters = [device]() -> std::optional<std::vector<AdapterMemoryReport>> {
    const auto free = device->free_video_memory();
    if (!free) return std::nullopt;
    AdapterMemoryReport report;
    report.name = device->adapter().name;
    report.vendor_id = device->adapter().vendor_id;
    report.device_id = device->adapter().device_id;
    // The device reports free memory directly, so usage is given as 0 and the subtraction in
    // adapter_headroom returns the free amount unchanged.
    report.memory = std::pair<std::uint64_t, std::uint64_t>{*free, 0};
    return std::vector<AdapterMemoryReport>{report};
  };
  sources.available_physical = []() -> std::optional<std::uint64_t> {
    const auto status = platform::query_memory_status();
    if (!status) return std::nullopt;
    return status->available_physical;
  };
  sources.coordinator = [] { return resources::resource_status(); };
  return sources;
}

std::string optional_text(const std::optional<std::uint64_t>& value) {
  return value ? fmt::format("Some({})", *value) : std::string("None");
}

}  // namespace ov::exporter::gpu_preview
