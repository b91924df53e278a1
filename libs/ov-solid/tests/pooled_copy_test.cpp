/*
 * Compares pooled_copy and pooled_equal with the plain vector operations they stand in for, on
 * lists of Point3 and Triangle. Both tests build their lists once per size and repeat the calls
 * inside TBB arenas of one and eight threads, so that serial and parallel runs see the same data.
 */
#include "ov-solid/pooled_copy.hpp"

#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>

#include "ov-solid/representation.hpp"

namespace ov::solid {
namespace {

// Small and large vectors copy equal, on one thread and on many.
TEST(PooledCopy, CopiesEqualAtAnySize) {
  // 2^18 + 4095 is odd, so cutting the list into even-sized pieces leaves a partial last one.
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

// Large and small lists compare as == compares them, wherever they differ, on any thread count.
TEST(PooledEqual, AnswersAsEqualityAtAnySizeOnAnyThreadCount) {
  // Below and above the pooled size for both element types.
  for (const std::size_t n : {std::size_t{0}, std::size_t{5}, std::size_t{1} << 17,
                              (std::size_t{1} << 20) + 4095}) {
    std::vector<Point3> points(n);
    std::vector<Triangle> triangles(n);
    for (std::size_t i = 0; i < n; ++i) {
      points[i] = {static_cast<double>(i), 0.25 * static_cast<double>(i), 0.0};
      triangles[i] = {static_cast<std::uint32_t>(i), 3u, static_cast<std::uint32_t>(n - i)};
    }
    std::vector<std::vector<Point3>> other_points{points};
    std::vector<std::vector<Triangle>> other_triangles{triangles};
    if (n != 0) {
      // First, middle and last place, so a difference at either end of the list must be noticed
      // too.
      for (const std::size_t at : {std::size_t{0}, n / 2, n - 1}) {
        auto p = points;
        // Tiny but not zero: a comparison with a tolerance would miss it.
        p[at].z = 1e-300;
        other_points.push_back(p);
        p = points;
        p[at].z = -0.0;  // equal to 0.0
        other_points.push_back(p);
        p = points;
        p[at].y = std::numeric_limits<double>::quiet_NaN();
        other_points.push_back(p);
        auto t = triangles;
        // Flipping the lowest bit changes the index whatever its value was.
        t[at][2] ^= 1u;
        other_triangles.push_back(t);
      }
    }
    // A matching prefix of half the length, so the sizes alone decide; for n = 0 it is an equal
    // empty list.
    other_points.push_back(std::vector<Point3>(points.begin(), points.begin() + n / 2));
    other_triangles.push_back(std::vector<Triangle>(triangles.begin(), triangles.begin() + n / 2));
    for (const int threads : {1, 8}) {
      tbb::task_arena arena(threads);
      arena.execute([&] {
        for (const auto& p : other_points) {
          EXPECT_EQ(pooled_equal(points, p), points == p);
          EXPECT_EQ(pooled_equal(p, points), p == points);
          // A list holding a NaN is not equal to itself, so a shortcut on equal addresses or equal
          // bytes would give the wrong answer here.
          EXPECT_EQ(pooled_equal(p, p), p == p);
        }
        for (const auto& t : other_triangles) EXPECT_EQ(pooled_equal(triangles, t), triangles == t);
      });
    }
  }
}

}  // namespace
}  // namespace ov::solid
