#include "huge_pages.hpp"

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "impl_mesh_parallel.hpp"
#include "mesh-kernel/internal_error.hpp"
#include "mesh-kernel/types_kernel_mesh.hpp"
#include "scratch_block.hpp"

namespace ov::kernel::impl_mesh {
namespace {

// The advice is a hint: bytes before, inside and after the advised range stay as they were,
// for ranges holding whole huge pages, ranges shorter than one and ranges not aligned to one.
TEST(HugePages, AdviceChangesNoByte) {
  std::vector<unsigned char> bytes(3 * kHugePageBytes + 333);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i % 251);
  advise_huge_pages(bytes.data() + 1, bytes.size() - 2);
  advise_huge_pages(bytes.data() + 5, 100);
  advise_huge_pages(bytes.data() + 7, kHugePageBytes);
  advise_huge_pages(bytes.data(), 0);
  advise_huge_pages(nullptr, 0);
  for (std::size_t i = 0; i < bytes.size(); ++i)
    ASSERT_EQ(bytes[i], static_cast<unsigned char>(i % 251)) << i;
}

// Pool arrays and fresh vectors in advised storage hold every item they were given, up to the
// last one.
TEST(HugePages, AdvisedArraysHoldTheirItems) {
  const std::size_t n = 2 * kHugePageBytes / sizeof(std::int32_t) + 1000;
  PoolArray<std::int32_t> a(n, -7);
  for (std::size_t i = 0; i < n; i += 1021) ASSERT_EQ(a[i], -7);
  EXPECT_EQ(a[n - 1], -7);
  std::vector<std::int32_t> v;
  sized_for_overwrite(v, n, std::int32_t{3});
  ASSERT_EQ(v.size(), n);
  for (std::size_t i = 0; i < n; i += 1021) ASSERT_EQ(v[i], 3);
  EXPECT_EQ(v[n - 1], 3);
}

// Arrays of items with default member values (halfedges) hold the value they were given, not
// their defaults, at every size and on one thread or many; arrays for overwrite hold what the
// caller wrote; an empty array is empty.
TEST(HugePages, ArraysOfItemsWithDefaultsHoldTheGivenValue) {
  const Halfedge given{3, 5, 7, 9};
  for (const std::size_t threads : {1u, 8u}) {
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
    for (const std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{4099},
                                2 * kHugePageBytes / sizeof(Halfedge) + 17}) {
      const PoolArray<Halfedge> a(n, given);
      ASSERT_EQ(a.size(), n);
      for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(a[i], given) << n << " " << i;
      PoolArray<Halfedge> b(n, for_overwrite);
      for_each_index(n, [&](std::size_t i) {
        b[i] = {static_cast<std::int32_t>(i), 1, 2, 3};
      });
      for (std::size_t i = 0; i < n; ++i)
        ASSERT_EQ(b[i].start_vert, static_cast<std::int32_t>(i)) << n << " " << i;
    }
  }
}

// Handing back a block's tail keeps every byte before the cut, also those sharing a huge page
// with the tail, whatever the cut's alignment; the block stays usable at its full size.
TEST(ScratchBlock, ReleasedTailKeepsTheBytesBeforeTheCut) {
  const std::size_t n = 3 * kHugePageBytes / sizeof(std::uint32_t);
  for (const std::size_t cut :
       {std::size_t{0}, std::size_t{1}, kHugePageBytes / 4 + 3, n / 2, n - 1, n}) {
    ScratchBlock block(n * sizeof(std::uint32_t));
    const std::span<std::uint32_t> items = block.as<std::uint32_t>(n);
    for (std::size_t i = 0; i < n; ++i) items[i] = static_cast<std::uint32_t>(i * 7 + 1);
    block.release_beyond(cut * sizeof(std::uint32_t));
    const std::span<std::uint32_t> kept = block.as<std::uint32_t>(n);
    for (std::size_t i = 0; i < cut; ++i)
      ASSERT_EQ(kept[i], static_cast<std::uint32_t>(i * 7 + 1)) << cut << " " << i;
    for (std::size_t i = 0; i < n; ++i) kept[i] = 5;
    EXPECT_EQ(kept[n - 1], 5u);
  }
}

TEST(ScratchBlock, AViewLargerThanTheBlockIsAnInternalError) {
  ScratchBlock block(64);
  EXPECT_EQ(block.as<double>(8).size(), 8u);
  EXPECT_THROW((void)block.as<double>(9), InternalError);
  using Row = std::array<double, 4>;
  EXPECT_THROW((void)block.as<Row>(3), InternalError);
}

}  // namespace
}  // namespace ov::kernel::impl_mesh
