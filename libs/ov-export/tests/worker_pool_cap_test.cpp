/*
 * Tests how TBB's process-wide parallelism limit follows the number of threads that can start. A
 * fake starter grants a fixed number of real threads, then fails. One test reads the limit during
 * and after a cap's life; the other checks the count directly.
 */
#include "ov-export/job/worker_pool_cap.hpp"

#include <gtest/gtest.h>
#include <tbb/global_control.h>
#include <tbb/info.h>

namespace ov::exporter {
namespace {

// A thread start that succeeds `room` times, then refuses as an exhausted process would.
ThreadStarter starter_with_room(std::size_t room) {
  // The count is held by shared_ptr so that copies of the starter draw on one allowance; finished
  // threads give nothing back.
  return [room, used = std::make_shared<std::size_t>(0)](
             std::function<void()> body) -> std::expected<std::jthread, std::string> {
    if (*used == room) return std::unexpected("Resource temporarily unavailable");
    ++*used;
    return start_system_thread(std::move(body));
  };
}

std::size_t pool_limit() {
  return tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism);
}

TEST(WorkerPoolCap, CapsThePoolAtTheThreadsThatCanStart) {
  const auto workers = static_cast<std::size_t>(tbb::info::default_concurrency()) - 1;
  const std::size_t before = pool_limit();
  struct Case {
    std::size_t room;
    std::size_t limit;
    bool capped;
  };
  // Expected limits are room / 2 + 1, topping out at workers + 1: with 7 workers, room 7 gives 4
  // and room 14 gives 8, the uncapped default.
  for (const Case& c :
       {Case{0, 1, workers > 0}, Case{3, 2, workers > 1},
        Case{workers, workers / 2 + 1, workers > 0}, Case{2 * workers, workers + 1, false},
        Case{2 * workers + 5, workers + 1, false}}) {
    {
      const WorkerPoolCap cap(starter_with_room(c.room));
      EXPECT_EQ(cap.limit(), c.limit) << c.room;
      EXPECT_EQ(pool_limit(), c.capped ? c.limit : before) << c.room;
    }
    // The inner block has destroyed the cap, so the earlier limit must be back before the next
    // case.
    EXPECT_EQ(pool_limit(), before);
  }
}

TEST(WorkerPoolCap, StartableThreadsStopsAtTheFirstRefusal) {
  EXPECT_EQ(startable_threads(4, starter_with_room(2)), 2u);
  EXPECT_EQ(startable_threads(3, starter_with_room(10)), 3u);
  EXPECT_EQ(startable_threads(0, starter_with_room(0)), 0u);
}

}  // namespace
}  // namespace ov::exporter
