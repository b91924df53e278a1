// Steps run side by side: results in job order, a job's exception after all ended, and a sink
// that passes every event on.
#include "ov-export/document/side_by_side.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>

namespace ov::exporter {
namespace {

TEST(SideBySide, ResultsComeInJobOrder) {
  // Squares tell the jobs apart, so a result in the wrong slot shows up.
  const auto results = run_side_by_side(5, [](std::size_t k) { return std::to_string(k * k); });
  EXPECT_EQ(results, (std::vector<std::string>{"0", "1", "4", "9", "16"}));
  EXPECT_TRUE(run_side_by_side(0, [](std::size_t) { return 1; }).empty());
}

TEST(SideBySide, NoMoreThanTheLimitRunAtOnce) {
  // The highest number of jobs seen inside the body at one moment.
  std::atomic<int> running{0}, most{0};
  const auto results = run_side_by_side(
      9,
      [&](std::size_t k) {
        const int now = ++running;
        // A failed exchange reloads seen, so the loop ends once the stored maximum is at least
        // now, whether this thread or another put it there.
        for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
        }
        --running;
        return k;
      },
      2);
  EXPECT_LE(most.load(), 2);
  EXPECT_EQ(results, (std::vector<std::size_t>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST(SideBySide, AnExceptionIsRethrownAfterEveryJobEnded) {
  std::atomic<int> ended{0};
  EXPECT_THROW(run_side_by_side(4,
                                [&](std::size_t k) {
                                  // Counted before the throw, so job 2 is included and the total
                                  // of 4 shows that its exception kept no other job from running.
                                  ++ended;
                                  if (k == 2) throw std::runtime_error("two");
                                  return k;
                                }),
               std::runtime_error);
  EXPECT_EQ(ended.load(), 4);
}

// The count is a plain int: emits overlapping from several threads would be a data race, so the
// total relies on SerialSink letting one through at a time.
class CountingSink final : public ProgressSink {
 public:
  void emit(ProgressEvent) override { ++count; }
  int count = 0;
};

TEST(SideBySide, TheSerialSinkPassesEveryEventOn) {
  CountingSink counting;
  SerialSink sink(counting);
  run_side_by_side(4, [&](std::size_t) {
    for (int i = 0; i < 100; ++i) sink.emit(ProgressEvent::Progress{});
    return 0;
  });
  EXPECT_EQ(counting.count, 400);
}

}  // namespace
}  // namespace ov::exporter
