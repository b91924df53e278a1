#include "ov-core/free_memory.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <numeric>
#include <vector>

namespace ov::core {
namespace {

// Returning free memory never touches what is still allocated, and allocation goes on after it.
TEST(FreeMemory, LiveAllocationsStayAsTheyWere) {
  std::vector<std::unique_ptr<std::vector<int>>> blocks;
  for (int i = 0; i < 64; ++i) {
    blocks.push_back(std::make_unique<std::vector<int>>(4096 * (i % 7 + 1)));
    std::iota(blocks.back()->begin(), blocks.back()->end(), i);
  }
  for (std::size_t i = 0; i < blocks.size(); i += 2) blocks[i].reset();  // gaps in the heap
  return_free_memory();
  for (std::size_t i = 1; i < blocks.size(); i += 2) {
    const auto& v = *blocks[i];
    for (std::size_t k = 0; k < v.size(); ++k) ASSERT_EQ(v[k], static_cast<int>(i + k));
  }
  std::vector<int> after(1 << 20, 3);
  EXPECT_EQ(after.back(), 3);
}

}  // namespace
}  // namespace ov::core
