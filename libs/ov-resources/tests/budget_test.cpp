#include "ov-resources/budget.hpp"

#include <gtest/gtest.h>

namespace ov::resources {
namespace {

TEST(Budget, MemoryBudgetExamples) {
  // 16 GiB machine, 8 GiB physical and 12 GiB page file free, W = 3 GiB, R = 1 GiB:
  // T = 1717986918, L = 12025908426, cap = L - 2 GiB, free = 6 GiB, head = 85 * (6 GiB / 100).
  const BudgetInputs machine{true, 16 * k_gib, 8 * k_gib, 12 * k_gib, 3 * k_gib, 1 * k_gib};
  EXPECT_EQ(compute_memory_budget(machine), 1 * k_gib + 85 * (6 * k_gib / 100));

  // A failed query: U = 200 MiB, cap = 312 MiB, budget = R + 128 MiB.
  BudgetInputs failed{false, 0, 0, 0, 300 * k_mib, 100 * k_mib};
  EXPECT_EQ(compute_memory_budget(failed), 228 * k_mib);
  failed.private_sum = 612 * k_mib;  // W - R = 512 MiB
  EXPECT_EQ(compute_memory_budget(failed), 0u);

  // The cap binds when unaccounted use is large; nothing wraps when everything is exhausted.
  const BudgetInputs capped{true, 10 * k_gib, 10 * k_gib, 20 * k_gib, 7 * k_gib, 0};
  EXPECT_EQ(compute_memory_budget(capped), 0u);
  const BudgetInputs starved{true, 1 * k_gib, 0, 0, UINT64_MAX, 0};
  EXPECT_EQ(compute_memory_budget(starved), 0u);
}

TEST(Budget, ExternalLoadFollowsRisesByHalfAndFallsByQuarter) {
  EXPECT_EQ(smooth_external_load(true, 400, 800), 600u);
  EXPECT_EQ(smooth_external_load(true, 800, 0), 600u);
  EXPECT_EQ(smooth_external_load(false, 0, 321), 321u);
  EXPECT_EQ(smooth_external_load(true, UINT32_MAX, UINT32_MAX), UINT32_MAX);
  // 1000 of total, 400 idle, 100 coordinated: 500 external = 500 per mille; halves round away.
  EXPECT_EQ(external_load_sample(1000, 400, 100), 500u);
  EXPECT_EQ(external_load_sample(2000, 0, 1999), 1u);  // 0.5 per mille
  EXPECT_EQ(external_load_sample(1000, 2000, 0), 0u);
  EXPECT_EQ(external_load_sample(0, 0, 0), 0u);
}

TEST(Budget, WorkerLimitTable) {
  struct Row {
    std::uint64_t processors;
    std::uint32_t load;
    bool interactive;
    std::uint64_t limit;
  };
  const Row rows[] = {
      {8, 300, false, 5},   {8, 300, true, 4},   {16, 40, false, 16}, {16, 40, true, 14},
      {12, 1000, false, 1}, {12, 1000, true, 1}, {9, 0, true, 7},     {8, 0, true, 7},
      {20, 49, false, 20},  {20, 50, false, 19}, {1, 0, true, 1},     {1, 0, false, 1},
      {0, 0, false, 1},     {4, 5000, false, 1},
  };
  for (const Row& r : rows)
    EXPECT_EQ(worker_limit(r.processors, r.load, r.interactive), r.limit)
        << r.processors << " processors, load " << r.load << ", interactive " << r.interactive;
}

}  // namespace
}  // namespace ov::resources
