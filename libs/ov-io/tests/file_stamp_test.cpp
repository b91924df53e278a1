/*
 * Tests how stamp_of turns a stat result and a current time in nanoseconds into a FileStamp, and
 * how two stamps compare. The settled flag depends on when the stamp was taken, so same_state must
 * leave it out while comparing the other fields.
 */
#include "ov-io/file_stamp.hpp"

#include <gtest/gtest.h>

namespace ov::io {
namespace {

constexpr std::int64_t kSecond = 1'000'000'000;

// The nanosecond parts 5 and 9 differ, so swapped modification and change times would show.
struct stat stat_with(std::int64_t modified_s, std::int64_t changed_s) {
  struct stat st {};
  st.st_dev = 7;
  st.st_ino = 11;
  st.st_size = 13;
  st.st_mtim = {static_cast<time_t>(modified_s), 5};
  st.st_ctim = {static_cast<time_t>(changed_s), 9};
  return st;
}

TEST(FileStamp, SettledOnlyWhenTheLastChangeLiesClearlyInThePast) {
  struct Case {
    std::int64_t modified_s, changed_s, now_s;
    bool settled;
  };
  // The later of the two times decides. A change at 199 s is under one second old at 200 s and
  // unsettled, one at 197 s is almost three seconds old and settled. A clock that reads earlier
  // than the change also leaves the stamp unsettled.
  const Case cases[] = {
      {100, 100, 200, true}, {100, 199, 200, false}, {199, 100, 200, false},
      {100, 197, 200, true}, {100, 100, 50, false},  {100, 100, 100, false},
  };
  for (const auto& c : cases) {
    const FileStamp stamp = stamp_of(stat_with(c.modified_s, c.changed_s), c.now_s * kSecond);
    EXPECT_EQ(stamp.settled, c.settled) << c.modified_s << " " << c.changed_s << " " << c.now_s;
  }
  const FileStamp stamp = stamp_of(stat_with(100, 101), 0);
  EXPECT_EQ(stamp.device, 7u);
  EXPECT_EQ(stamp.inode, 11u);
  EXPECT_EQ(stamp.size, 13u);
  EXPECT_EQ(stamp.modified_ns, 100 * kSecond + 5);
  EXPECT_EQ(stamp.changed_ns, 101 * kSecond + 9);
}

TEST(FileStamp, SameStateComparesEveryFieldButSettledness) {
  const FileStamp base = stamp_of(stat_with(100, 100), 200 * kSecond);
  // The second stamp is taken less than a second after the change and is unsettled, unlike base,
  // yet both describe the same file state.
  EXPECT_TRUE(base.same_state(stamp_of(stat_with(100, 100), 101 * kSecond)));
  auto with = [&](auto change) {
    FileStamp s = base;
    change(s);
    return s;
  };
  EXPECT_FALSE(base.same_state(with([](FileStamp& s) { s.device = 8; })));
  EXPECT_FALSE(base.same_state(with([](FileStamp& s) { s.inode = 12; })));
  EXPECT_FALSE(base.same_state(with([](FileStamp& s) { s.size = 14; })));
  EXPECT_FALSE(base.same_state(with([](FileStamp& s) { s.modified_ns += 1; })));
  EXPECT_FALSE(base.same_state(with([](FileStamp& s) { s.changed_ns += 1; })));
}

}  // namespace
}  // namespace ov::io
