/*
 * Checks that read_charged reserves memory with a resources::Coordinator for the file it loads,
 * and that the returned reservation matches the buffer. Both tests build a coordinator on a local
 * store and a real file in a ScratchFolder. One then looks at the reserved and allocated amounts,
 * the other at the error kind and message.
 */
#include "ov-io/charged_read.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "io_test_support.hpp"
#include "ov-resources/ledger_store.hpp"
#include "ov-resources/system_probe.hpp"

namespace ov::io {
namespace {

using testing::ScratchFolder;

TEST(ReadCharged, ChargesBeforeReadingAndHoldsTheBufferCapacity) {
  ScratchFolder folder;
  resources::Coordinator coordinator(resources::make_local_store(), resources::machine_probe());
  const auto path = folder.write("doc.jcd", 1000);
  {
    auto read = read_charged(path, std::numeric_limits<std::int64_t>::max(), kDocumentChargeFactor,
                             &coordinator);
    ASSERT_TRUE(read.has_value()) << read.error().message;
    EXPECT_EQ(read->bytes.size(), 1000u);
    // The charge is size times factor: 1000 bytes reserve 5000, so kDocumentChargeFactor has to be
    // 5 here.
    EXPECT_EQ(read->reservation.reserved(), 5000u);
    // The allocated part follows the vector's capacity, which may exceed its size of 1000.
    EXPECT_EQ(read->reservation.allocated(), read->bytes.capacity());
  }
  // Factor 0 reserves nothing up front and then charges exactly the capacity.
  auto bare = read_charged(path, 1000, 0, &coordinator);
  ASSERT_TRUE(bare.has_value());
  EXPECT_EQ(bare->reservation.reserved(), bare->bytes.capacity());

  // A zero limit still admits an empty file, and 0 x 5 reserves nothing.
  const auto empty = read_charged(folder.write("empty", 0), 0, 5, &coordinator);
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->reservation.reserved(), 0u);
}

TEST(ReadCharged, Refusals) {
  ScratchFolder folder;
  resources::Coordinator coordinator(resources::make_local_store(), resources::machine_probe());
  const auto path = folder.write("doc.jcd", 1000);
  struct Case {
    std::uint64_t limit;
    std::uint64_t factor;
    IoErrorKind kind;
    const char* message;
  };
  // The file holds 1000 bytes, so a limit of 999 fails by one. A factor of max / 100 makes the
  // product about ten times 2^64, while max / 2000 gives about 2^63, which fits and is refused for
  // lack of memory instead.
  const Case cases[] = {
      {999, 5, IoErrorKind::InvalidData, "file exceeds the bounded read limit"},
      {1000, std::numeric_limits<std::uint64_t>::max() / 100, IoErrorKind::InvalidData,
       "file exceeds the bounded read limit"},  // size x factor passes 64 bits
      {1000, std::numeric_limits<std::uint64_t>::max() / 2000, IoErrorKind::OutOfMemory,
       "当前可用内存不足以准备此文件，请释放内存后重试"},
  };
  for (const Case& c : cases) {
    const auto read = read_charged(path, c.limit, c.factor, &coordinator);
    ASSERT_FALSE(read.has_value()) << c.message;
    EXPECT_EQ(read.error().kind, c.kind);
    EXPECT_EQ(read.error().message, c.message);
  }
}

}  // namespace
}  // namespace ov::io
