/*
 * Tests that bounded reads accept a file up to and including the limit and refuse anything larger,
 * even when the file grows after being opened. Missing files and FIFOs must come back as errors.
 * The files live in a scratch folder created by each test.
 */
#include "ov-io/bounded_read.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <limits>

#include "io_test_support.hpp"

namespace ov::io {
namespace {

using testing::ScratchFolder;

TEST(ReadBounded, LimitIsInclusive) {
  ScratchFolder folder;
  struct Case {
    std::size_t size;
    std::uint64_t limit;
    bool accepted;
  };
  // 100 bytes under a limit of 100 pass and 101 fail. The largest 64-bit limit is included because
  // adding one to it would wrap to 0.
  for (const Case& c : {Case{0, 0, true}, Case{100, 100, true}, Case{101, 100, false},
                        Case{5000, std::numeric_limits<std::uint64_t>::max(), true}}) {
    const auto path = folder.write(std::string("f").append(std::to_string(c.size)), c.size);
    const auto bytes = read_bounded(path, c.limit);
    // ASSERT ends the test on a mismatch, before the value or error that is not there gets
    // accessed.
    ASSERT_EQ(bytes.has_value(), c.accepted) << c.size << " / " << c.limit;
    if (c.accepted) {
      EXPECT_EQ(bytes->size(), c.size);
    } else {
      EXPECT_EQ(bytes.error().kind, IoErrorKind::InvalidData);
      EXPECT_EQ(bytes.error().message, "file exceeds the bounded read limit");
    }
  }
}

TEST(ReadBounded, FileThatGrewPastTheCapIsRefused) {
  ScratchFolder folder;
  const auto path = folder.write("grows", 10);
  auto file = open_regular_file(path);
  ASSERT_TRUE(file.has_value());
  folder.write("grows", 40);  // grows (rewritten larger) after the size was taken
  // The file had 10 bytes when opened, yet all 40 must arrive: the cap decides, not the earlier
  // size.
  const auto within = bounded_read_loop(std::move(*file), 40);
  ASSERT_TRUE(within.has_value());
  EXPECT_EQ(within->size(), 40u);

  auto again = open_regular_file(path);
  ASSERT_TRUE(again.has_value());
  // One byte over the cap of 40.
  folder.write("grows", 41);
  const auto past = bounded_read_loop(std::move(*again), 40);
  ASSERT_FALSE(past.has_value());
  EXPECT_EQ(past.error().message, "file exceeds the bounded read limit");
}

TEST(ReadBounded, MissingFileAndFifo) {
  ScratchFolder folder;
  const auto missing = read_bounded(folder.path() / "none", 10);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, IoErrorKind::NotFound);

  const auto fifo = folder.path() / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto refused = read_bounded(fifo, 10);  // must not hang waiting for a writer
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, "not a regular file");
}

}  // namespace
}  // namespace ov::io
