/*
 * Checks how the memory allowed to the GPU preview is worked out from adapter reports, free
 * physical memory, the coordinator's budget and the device limit. The helpers supply these as
 * fixed values, so no real device is asked. The table cases compare the full result, whose fields
 * are the GPU headroom, the host term, the device limit, the allowed amount and the reserve.
 */
#include "kz-exporter/gpu_preview/memory_budget.hpp"

#include <gtest/gtest.h>

namespace ov::exporter::gpu_preview {
namespace {

constexpr std::uint64_t kLimit = std::uint64_t{1} << 31;

gpu::AdapterInfo adapter() {
  gpu::AdapterInfo info;
  info.name = "Test GPU";
  info.vendor_id = 0x10DE;
  info.device_id = 0x2504;
  return info;
}

// The ids equal those in adapter(), so the name alone decides whether a report matches. The pair
// holds the budget first, then the usage.
AdapterMemoryReport report(std::string name, std::uint64_t budget, std::uint64_t usage) {
  return {std::move(name), 0x10DE, 0x2504, std::pair{budget, usage}};
}

MemoryBudgetSources sources(std::optional<std::vector<AdapterMemoryReport>> adapters,
                            std::optional<std::uint64_t> physical, std::uint64_t coordinator,
                            std::uint64_t reserved = 0) {
  MemoryBudgetSources s;
  // These functions capture by value because they outlive the parameters.
  s.adapters = [adapters] { return adapters; };
  s.available_physical = [physical] { return physical; };
  s.coordinator = [coordinator, reserved] {
    resources::ResourceStatus status;
    status.memory_budget = coordinator;
    status.reserved = reserved;
    return status;
  };
  return s;
}

TEST(MemoryBudget, TargetEstimateAndReserve) {
  const auto s = sources(std::nullopt, std::nullopt, 1'000'000'000);
  TargetSizes none;
  // Without targets the estimate is 75,497,472 bytes, and passing false adds 76,808,192, together
  // 152,305,664.
  EXPECT_EQ(measure_memory_budget(none, adapter(), kLimit, false, s).reserve, 152'305'664u);
  EXPECT_EQ(measure_memory_budget(none, adapter(), kLimit, true, s).reserve, 75'497'472u);
  TargetSizes one;
  one[2] = std::pair{1000u, 800u};
  // Targets count 24 bytes per pixel: 1000 * 800 * 24 = 19,200,000. Views add up, so a 10 x 10 one
  // brings 2,400 more.
  EXPECT_EQ(measure_memory_budget(one, adapter(), kLimit, true, s).reserve, 19'200'000u);
  one[5] = std::pair{10u, 10u};
  EXPECT_EQ(measure_memory_budget(one, adapter(), kLimit, false, s).reserve,
            19'200'000u + 2'400u + 76'808'192u);
}

TEST(MemoryBudget, SourcesCombine) {
  const TargetSizes none;
  struct Case {
    const char* name;
    MemoryBudgetSources sources;
    GpuMemoryBudget expected;
  };
  const std::uint64_t reserve = 152'305'664;
  const std::uint64_t free_a = 1'152'305'664;  // 1e9 above the reserve
  // The host term is the smaller of physical memory and the coordinator's budget less its
  // reservations, which stops at 0 for 900 - 1000. GPU headroom is budget less usage. With two
  // matches the lower is free_a + 500 - 1000 = free_a - 500; that is 999,999,500 above the
  // reserve, and 4/5 of it is 799,999,600.
  const std::vector<Case> cases = {
      {"unknown adapter: host term against the device limit",
       sources(std::nullopt, 3'000'000'000, 5'000'000'000),
       {std::nullopt, 3'000'000'000, kLimit, kLimit, reserve}},
      {"no physical figure: the coordinator allowance",
       sources(std::nullopt, std::nullopt, 900, 400),
       {std::nullopt, 500, kLimit, 500, reserve}},
      {"reserved above the budget: nothing",
       sources(std::nullopt, 7, 900, 1000),
       {std::nullopt, 0, kLimit, 0, reserve}},
      {"one adapter: 4/5 of the headroom above the reserve",
       sources(std::vector{report("Test GPU", free_a + 50, 50)}, 9 * kLimit, 9 * kLimit),
       {free_a, 9 * kLimit, kLimit, 800'000'000, reserve}},
      {"usage above budget: headroom 0, nothing allowed",
       sources(std::vector{report("Test GPU", 100, 200)}, 9 * kLimit, 9 * kLimit),
       {0, 9 * kLimit, kLimit, 0, reserve}},
      {"two matching adapters: the smaller headroom; others ignored",
       sources(std::vector{report("Test GPU", free_a, 0), report("Other", 1, 0),
                           report("Test GPU", free_a + 500, 1000)},
               9 * kLimit, 9 * kLimit),
       {free_a - 500, 9 * kLimit, kLimit, 799'999'600, reserve}},
      {"no adapter matches: unknown",
       sources(std::vector{report("Other", free_a, 0)}, 9 * kLimit, 9 * kLimit),
       {std::nullopt, 9 * kLimit, kLimit, kLimit, reserve}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(measure_memory_budget(none, adapter(), kLimit, false, c.sources), c.expected)
        << c.name;
  }
  // A matching adapter without memory figures counts as unknown. Treating it as zero headroom
  // would allow nothing at all.
  auto unqueryable = std::vector{report("Test GPU", free_a, 0)};
  unqueryable[0].memory.reset();
  EXPECT_EQ(measure_memory_budget(none, adapter(), kLimit, false,
                                  sources(unqueryable, 9 * kLimit, 9 * kLimit))
                .gpu_headroom,
            std::nullopt);
  EXPECT_EQ(optional_text(7), "Some(7)");
  EXPECT_EQ(optional_text(std::nullopt), "None");
}

}  // namespace
}  // namespace ov::exporter::gpu_preview
