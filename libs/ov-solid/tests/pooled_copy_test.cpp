#include "ov-solid/pooled_copy.hpp"

#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <array>
#include <cstdint>

#include "ov-solid/representation.hpp"

namespace ov::solid {
namespace {

// Small and large vectors copy equal, on one thread and on many.
TEST(PooledCopy, CopiesEqualAtAnySize) {
  for (const std::size_t n : {std::size_t{0}, std::size_t{3}, std::size_t{1} << 18,
                              (std::size_t{1} << 18) + 4095}) {
    std::vector<Point3> points(n);
    std::vector<Triangle> triangles(n);
    for (std::size_t i = 0; i < n; ++i) {
      points[i] = {static_cast<double>(i), -0.5 * static_cast<double>(i), 1e-9};
      triangles[i] = {static_cast<std::uint32_t>(i), 7u, static_cast<std::uint32_t>(n - i)};
    }
    for (const int threads : {1, 8}) {
      tbb::task_arena arena(threads);
      arena.execute([&] {
        EXPECT_EQ(pooled_copy(points), points);
        EXPECT_EQ(pooled_copy(triangles), triangles);
      });
    }
  }
}

}  // namespace
}  // namespace ov::solid
