#include "ov-raster/prepare/bulk_vector.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>

#include "ov-raster/prepare/prepared_object.hpp"
#include "ov-raster/raster_pool.hpp"
#include "prepare/range_work.hpp"

namespace ov::raster {
namespace {

TEST(BulkVector, SizedOnWorkersGivesZeroedElementsOnAnyWorkerCount) {
  for (const std::uint64_t workers : {1u, 4u, 32u}) {
    BulkVector<PreparedTriangle> v;
    size_on_workers(v, 50'000, workers);
    ASSERT_EQ(v.size(), 50'000u);
    EXPECT_TRUE(std::all_of(v.begin(), v.end(),
                            [](const PreparedTriangle& t) { return t == PreparedTriangle{}; }));
  }
}

// An object with nothing to draw sizes its arrays to zero: the empty vector has no storage.
TEST(BulkVector, SizedToNothingStaysEmpty) {
  for (const std::uint64_t workers : {1u, 4u}) {
    BulkVector<PreparedTriangle> v;
    size_on_workers(v, 0, workers);
    EXPECT_TRUE(v.empty());
  }
}

TEST(BulkVector, ElementsGivenAValueTakeIt) {
  BulkVector<std::uint32_t> v(70'000, 7u);
  v.resize(80'000, 9u);
  EXPECT_EQ(v[69'999], 7u);
  EXPECT_EQ(v[79'999], 9u);
  EXPECT_EQ(std::count(v.begin(), v.end(), 9u), 10'000);
}

// A block large enough for its pages to be released on the pool: from the calling thread and
// from inside a pool job, the memory is returned and a new block of the size is usable.
TEST(BulkVector, LargeBlocksAreFreedFromAnyThread) {
  ensure_raster_pool();
  constexpr std::uint64_t kCount = std::uint64_t{40} << 20 >> 2;  // 40 MiB of u32
  for (int round = 0; round < 2; ++round) {
    std::optional<BulkVector<std::uint32_t>> v(std::in_place);
    size_on_workers(*v, kCount, 8);
    for_each_range(kCount, 8, [&](std::uint64_t b, std::uint64_t e) {
      for (std::uint64_t i = b; i < e; ++i) (*v)[i] = static_cast<std::uint32_t>(i);
    });
    EXPECT_EQ((*v)[kCount - 1], kCount - 1);
    if (round == 0) {
      v.reset();
    } else {
      run_parts(2, [&](std::uint64_t part) {
        if (part == 0) v.reset();
      });
    }
    EXPECT_FALSE(v.has_value());
  }
  BulkVector<std::uint32_t> again(kCount, 3u);
  EXPECT_EQ(again[kCount / 2], 3u);
}

}  // namespace
}  // namespace ov::raster
