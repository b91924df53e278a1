/*
 * Checks that a thread's number stays the same between calls, differs between threads, and is 1 on
 * the main thread.
 */
#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "ov-core/thread_number.hpp"

namespace ov::core {
namespace {

TEST(ThreadNumber, MainThreadIsOneAndEveryThreadKeepsItsOwn) {
  EXPECT_EQ(current_thread_number(), 1u);
  EXPECT_EQ(current_thread_id_text(), "ThreadId(1)");
  std::vector<std::uint64_t> seen(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&seen, i] {
      // Each worker writes only its own element and the vector is never resized, so no lock is
      // needed; join orders these writes before the reads.
      seen[i] = current_thread_number();
      EXPECT_EQ(current_thread_number(), seen[i]);
    });
  }
  for (auto& t : threads) t.join();
  const std::set<std::uint64_t> distinct(seen.begin(), seen.end());
  EXPECT_EQ(distinct.size(), seen.size());
  EXPECT_EQ(distinct.count(1), 0u);
  EXPECT_EQ(current_thread_number(), 1u);
}

}  // namespace
}  // namespace ov::core
