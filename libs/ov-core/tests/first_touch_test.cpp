/*
 * Checks that buffers grown by resize_touched are zero in their new part and that touch_pages
 * stays inside its range. The sizes are chosen around kFirstTouchBytes, below which touch_pages
 * does nothing.
 */
#include "ov-core/first_touch.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace ov::core {
namespace {

TEST(FirstTouch, ResizedBuffersAreZeroedWhateverTheirSize) {
  // Elements take 4 bytes, so kFirstTouchBytes / 4 of them is exactly the threshold and one fewer
  // falls just short.
  for (const std::size_t count : {std::size_t{0}, std::size_t{1}, kFirstTouchBytes / 4 - 1,
                                  kFirstTouchBytes / 4, 3 * kFirstTouchBytes + 5}) {
    std::vector<std::uint32_t> v;
    resize_touched(v, count);
    ASSERT_EQ(v.size(), count);
    EXPECT_TRUE(std::all_of(v.begin(), v.end(), [](std::uint32_t x) { return x == 0; })) << count;
  }
}

TEST(FirstTouch, TouchedRangeOnlyAndAVectorInUseIsOnlyGrown) {
  // Leaves 4096 guard bytes before the touched range and 4096 + 7 after it.
  std::vector<std::uint8_t> buffer(kFirstTouchBytes + 2 * 4096 + 7, 0xAB);
  touch_pages(buffer.data() + 4096, kFirstTouchBytes);
  EXPECT_TRUE(std::all_of(buffer.begin(), buffer.begin() + 4096, [](auto b) { return b == 0xAB; }));
  EXPECT_TRUE(std::all_of(buffer.end() - 4096 - 7, buffer.end(), [](auto b) { return b == 0xAB; }));

  std::vector<std::uint8_t> held(5, 7);
  resize_touched(held, kFirstTouchBytes);
  ASSERT_EQ(held.size(), kFirstTouchBytes);
  // Growing must keep the five values already held, not zero them.
  EXPECT_TRUE(std::all_of(held.begin(), held.begin() + 5, [](auto b) { return b == 7; }));
  EXPECT_TRUE(std::all_of(held.begin() + 5, held.end(), [](auto b) { return b == 0; }));
}

}  // namespace
}  // namespace ov::core
