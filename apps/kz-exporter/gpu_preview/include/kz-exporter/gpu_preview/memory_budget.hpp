// How much GPU memory the viewport renderer may use right now: the render-target estimate, the
// free video memory of the adapter the device runs on, the free physical memory and the
// allowance the resource coordinator still grants. Measured afresh before every upload and
// frame; it never fails, an unreadable source only drops out.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ov-gpu/device.hpp"
#include "ov-resources/coordinator.hpp"

namespace ov::exporter::gpu_preview {

inline constexpr std::uint64_t kDefaultTargetEstimate = 75'497'472;  // 24 B x 2048 x 1536
inline constexpr std::uint64_t kFixedReserve = 76'808'192;
inline constexpr std::uint64_t kTargetBytesPerPixel = 24;

// Field names as the scene upload's budget line prints them.
struct GpuMemoryBudget {
  std::optional<std::uint64_t> gpu_headroom;
  std::optional<std::uint64_t> host_available;  // always present
  std::uint64_t buffer = 0;
  std::uint64_t allowance = 0;
  std::uint64_t reserve = 0;
  bool operator==(const GpuMemoryBudget&) const = default;
};

// One display adapter as the platform reports it. `memory` is (budget, current usage), or
// nothing when the adapter's video memory could not be queried.
struct AdapterMemoryReport {
  std::string name;
  std::uint32_t vendor_id = 0;
  std::uint32_t device_id = 0;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> memory;
};

// Where the figures come from; tests inject their own.
struct MemoryBudgetSources {
  // Every adapter in enumeration order, or nothing when they cannot be enumerated.
  std::function<std::optional<std::vector<AdapterMemoryReport>>()> adapters;
  // The machine's available physical memory, or nothing when it cannot be read.
  std::function<std::optional<std::uint64_t>()> available_physical;
  // The coordinator's status (budget and reserved bytes of all processes).
  std::function<resources::ResourceStatus()> coordinator;

  // The live sources: the driver's memory-info extension as the one adapter (unknown without
  // one), /proc/meminfo, and the process's coordinator.
  static MemoryBudgetSources system(std::shared_ptr<gpu::Device> device);
};

using TargetSizes = std::array<std::optional<std::pair<std::uint32_t, std::uint32_t>>, 7>;

// The budget from the per-view target sizes, the renderer's adapter and device limit.
GpuMemoryBudget measure_memory_budget(const TargetSizes& sizes, const gpu::AdapterInfo& adapter,
                                      std::uint64_t device_limit, bool wire_only,
                                      const MemoryBudgetSources& sources);

// "Some(7)" or "None".
std::string optional_text(const std::optional<std::uint64_t>& value);

}  // namespace ov::exporter::gpu_preview
