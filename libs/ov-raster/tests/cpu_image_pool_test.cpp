/*
 * Checks where the raster pool gets its thread count: from a budget fixed with
 * configure_cpu_image_pool or, without one, from environment variables read as counts.
 * ensure_raster_pool creates the pool, and from then on a budget is refused, so configuring has to
 * come first. The sizing tests run in child processes, because neither the budget nor the pool can
 * be reset. Expected counts are capped at the processor count so that they hold on small machines
 * too.
 */
#include "ov-raster/cpu_image_pool.hpp"

#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <fstream>

#include "isolated.hpp"
#include "ov-platform/system_status.hpp"
#include "ov-raster/raster_pool.hpp"

namespace ov::raster {
namespace {

// Never below 1, so the expected counts built with std::min stay at least 1 unless the request
// itself is 0.
std::uint64_t processors() { return std::max<std::uint32_t>(platform::processor_count(), 1); }

// Threads of this process named like pool threads.
std::uint64_t pool_threads_named() {
  std::uint64_t count = 0;
  DIR* dir = ::opendir("/proc/self/task");
  // If the directory can't be opened the loop doesn't run and the count is 0. A thread that ends
  // before its comm file is read leaves an empty name and isn't counted.
  while (dirent* entry = dir ? ::readdir(dir) : nullptr) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
    std::string name;
    std::getline(comm, name);
    // Linux keeps at most 15 characters of a thread name. This one has 14, so it can be compared
    // whole.
    if (name == "ov-raster-pool") ++count;
  }
  if (dir) ::closedir(dir);
  return count;
}

TEST(CpuImagePool, ThreadCountVariableTable) {
  struct Row {
    const char* value;  // null: unset
    std::uint64_t expected;
  };
  // The default of 7 marks a refused value. A sign or leading zeros may precede the digits, but a
  // minus, a space or a trailing letter refuses the whole text. 0 is raised to 1. 2^64 - 1 is
  // still read, while 2^64 overflows and gives the default.
  const Row rows[] = {{nullptr, 7},
                      {"+12", 12},
                      {"12", 12},
                      {"012", 12},
                      {"0", 1},
                      {"-3", 7},
                      {"1e3", 7},
                      {" 12", 7},
                      {"", 7},
                      {"+", 7},
                      {"-", 7},
                      {"4x", 7},
                      {"++1", 7},
                      {"18446744073709551616", 7},
                      {"18446744073709551615", 18446744073709551615u}};
  for (const Row& row : rows) {
    if (row.value == nullptr)
      ::unsetenv("OV_TEST_THREADS");
    else
      ::setenv("OV_TEST_THREADS", row.value, 1);
    EXPECT_EQ(read_thread_count_env("OV_TEST_THREADS", 7), row.expected)
        << (row.value ? row.value : "(unset)");
  }
  ::unsetenv("OV_TEST_THREADS");
  EXPECT_EQ(read_thread_count_env("OV_TEST_THREADS", 0), 1u);  // a default of 0 too
}

TEST(CpuImagePool, BudgetFixedBeforeFirstUseSizesThePool) {
  struct Row {
    std::uint64_t budget;
    std::uint64_t threads;
  };
  for (const Row row : {Row{3, std::min<std::uint64_t>(processors(), 3)}, Row{0, 1},
                        Row{64, std::min<std::uint64_t>(processors(), 64)}}) {
    EXPECT_ISOLATED([&] {
      ::setenv("OV_KELVO_RASTER_THREADS", "1", 1);  // the budget wins over the variables
      // check_eq returns an empty string on a match, so the failures add up and one run reports
      // them all.
      std::string failure;
      if (!configure_cpu_image_pool(row.budget)) failure += "first configure refused\n";
      // The refused second call must leave the first budget in place, which the next check
      // confirms.
      const auto again = configure_cpu_image_pool(5);
      failure += check_eq("second configure", again ? "ok" : std::string(to_string(again.error())),
                          std::string("CPU image budget already configured"));
      failure += check_eq("budget", cpu_image_budget().value_or(0), row.threads);
      // Creates the threads, so the counts below are meaningful only after it. It also changes the
      // reason for which a later configure is refused.
      const RasterPool& pool = ensure_raster_pool();
      failure += check_eq("target threads", pool.target_threads(), row.threads);
      failure += check_eq("resident workers", pool.resident_workers(), row.threads);
      failure += check_eq("named threads", pool_threads_named(), row.threads);
      const auto late = configure_cpu_image_pool(2);
      failure +=
          check_eq("configure after creation", late ? "ok" : std::string(to_string(late.error())),
                   std::string("CPU image pool already initialized"));
      return failure;
    });
  }
}

TEST(CpuImagePool, VariablesSizeThePoolWithoutABudget) {
  struct Row {
    const char* raster;
    const char* prep;
    const char* export_raster;
    std::uint64_t threads;
  };
  const std::uint64_t p = processors();
  // The largest variable wins, up to the processor count: 2 and 6 give 6, and 1, 1 and 3 give 3.
  // An unset export variable doesn't raise the result, but the malformed "4x" counts as the
  // processor count.
  for (const Row row :
       {Row{"2", "6", nullptr, std::min<std::uint64_t>(p, 6)}, Row{"0", "0", "0", 1},
        Row{"1", "1", "3", std::min<std::uint64_t>(p, 3)}, Row{"4x", "1", nullptr, p}}) {
    EXPECT_ISOLATED([&] {
      auto set = [](const char* name, const char* value) {
        if (value)
          ::setenv(name, value, 1);
        else
          ::unsetenv(name);
      };
      set("OV_KELVO_RASTER_THREADS", row.raster);
      set("OV_KELVO_PREP_THREADS", row.prep);
      set("OV_KELVO_EXPORT_RASTER_THREADS", row.export_raster);
      const RasterPool& pool = ensure_raster_pool();
      return check_eq("target threads", pool.target_threads(), row.threads) +
             check_eq("named threads", pool_threads_named(), pool.resident_workers());
    });
  }
}

}  // namespace
}  // namespace ov::raster
