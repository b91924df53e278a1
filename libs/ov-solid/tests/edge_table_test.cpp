// The edge table built on the pool against a plain serial build of the same sides.
#include "ov-solid/edge_table.hpp"

#include <gtest/gtest.h>
#include <tbb/global_control.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <map>
#include <random>
#include <vector>

namespace ov::solid {
namespace {

// Every side of every triangle counted in an ordered map: the table a build must give.
std::vector<EdgeEntry> reference_entries(const std::vector<Triangle>& triangles) {
  std::map<EdgeKey, EdgeRecord> edges;
  for (const Triangle& t : triangles) {
    for (std::size_t s = 0; s < 3; ++s) {
      const std::uint32_t x = t[s];
      const std::uint32_t y = t[(s + 1) % 3];
      EdgeRecord& r = edges[x < y ? EdgeKey{x, y} : EdgeKey{y, x}];
      ++r.uses;
      r.balance += x < y ? 1 : -1;
    }
  }
  std::vector<EdgeEntry> out;
  for (const auto& [key, record] : edges) out.push_back({key, record});
  return out;
}

// Triangles over `verts` vertices, each corner drawn at random (repeats and reversed sides
// included), shifted by `base` so that high and shared key bits are exercised.
std::vector<Triangle> random_triangles(std::size_t n, std::uint32_t verts, std::uint32_t base,
                                       std::mt19937& rng) {
  std::vector<Triangle> out(n);
  for (Triangle& t : out)
    for (std::uint32_t& c : t) c = base + static_cast<std::uint32_t>(rng() % verts);
  return out;
}

void expect_same_tables(const std::vector<Triangle>& triangles) {
  const std::vector<EdgeEntry> expected = reference_entries(triangles);
  const EdgeTable table = EdgeTable::build(triangles);
  ASSERT_EQ(table.entries().size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    ASSERT_EQ(table.entries()[i].key, expected[i].key) << i;
    ASSERT_EQ(table.entries()[i].record, expected[i].record) << i;
  }
}

TEST(EdgeTable, LargeTablesEqualASerialCountOnAnyThreadCount) {
  std::mt19937 rng(71);
  struct Case {
    std::size_t triangles;
    std::uint32_t verts;
    std::uint32_t base;
  };
  // Below and above the pool threshold; few vertices (many equal keys), many vertices (mostly
  // distinct keys) and indices near the top of the u32 range.
  const std::vector<Case> cases = {{1'000, 50, 0},
                                   {70'000, 300, 0},
                                   {70'000, 200'000, 0},
                                   {200'000, 40'000, 7},
                                   {150'000, 1u << 20, 0xFFE00000u},
                                   {300'000, 5, 1u << 31}};
  for (const Case& c : cases) {
    const std::vector<Triangle> triangles = random_triangles(c.triangles, c.verts, c.base, rng);
    for (const int threads : {1, 4, 32}) {
      SCOPED_TRACE(testing::Message() << c.triangles << " triangles, " << c.verts << " vertices, "
                                      << threads << " threads");
      tbb::task_arena arena(threads);
      arena.execute([&] { expect_same_tables(triangles); });
    }
  }
}

TEST(EdgeTable, AClosedGridIsBalancedOnThePool) {
  // A closed strip of quads around a cylinder without caps: every inner edge used twice and
  // balanced, the two rims open.
  const std::uint32_t around = 400, rows = 200;
  std::vector<Triangle> triangles;
  auto at = [&](std::uint32_t r, std::uint32_t a) { return r * around + a % around; };
  for (std::uint32_t r = 0; r + 1 < rows; ++r) {
    for (std::uint32_t a = 0; a < around; ++a) {
      triangles.push_back({at(r, a), at(r, a + 1), at(r + 1, a + 1)});
      triangles.push_back({at(r, a), at(r + 1, a + 1), at(r + 1, a)});
    }
  }
  ASSERT_GE(triangles.size(), 65'536u);
  expect_same_tables(triangles);
  EXPECT_EQ(EdgeTable::build(triangles).count_open(), 2u * around);
}

// A closed torus grid of `around` x `rows` quads: every edge used twice and balanced.
std::vector<Triangle> closed_torus(std::uint32_t around, std::uint32_t rows) {
  std::vector<Triangle> triangles;
  auto at = [&](std::uint32_t r, std::uint32_t a) { return (r % rows) * around + a % around; };
  for (std::uint32_t r = 0; r < rows; ++r) {
    for (std::uint32_t a = 0; a < around; ++a) {
      triangles.push_back({at(r, a), at(r, a + 1), at(r + 1, a + 1)});
      triangles.push_back({at(r, a), at(r + 1, a + 1), at(r + 1, a)});
    }
  }
  return triangles;
}

// closed() answers as the table's open edges do, on small and pool-sized lists, closed ones
// and ones one change away from closed, on any thread count.
TEST(EdgeTable, ClosedAgreesWithTheTableOnAnyThreadCount) {
  std::mt19937 rng(17);
  std::vector<std::pair<const char*, std::vector<Triangle>>> cases;
  for (const std::uint32_t around : {8u, 400u}) {
    const std::vector<Triangle> torus = closed_torus(around, 200);
    const std::size_t mid = torus.size() / 2;
    cases.push_back({"closed", torus});
    std::vector<Triangle> t = torus;
    t.pop_back();
    cases.push_back({"one missing", t});
    t = torus;
    std::swap(t[mid][0], t[mid][1]);
    cases.push_back({"one flipped", t});
    t = torus;
    t.push_back(t[mid]);
    cases.push_back({"one repeated", t});
    t = torus;
    t.push_back(t[mid]);
    t.push_back({t[mid][0], t[mid][2], t[mid][1]});
    cases.push_back({"a face and its reverse added", t});
    t = torus;
    t.push_back({5, 5, 5});
    cases.push_back({"a point triangle added", t});
    t = torus;
    t[mid][2] = t[mid][1];
    cases.push_back({"one collapsed", t});
  }
  cases.push_back({"empty", {}});
  cases.push_back({"random", random_triangles(100'000, 300, 0, rng)});
  cases.push_back({"point triangles", std::vector<Triangle>(70'000, Triangle{3, 3, 3})});
  for (const auto& [name, triangles] : cases) {
    const bool expected = EdgeTable::build(triangles).count_open() == 0;
    for (const int threads : {1, 4, 32}) {
      SCOPED_TRACE(testing::Message() << name << ", " << triangles.size() << " triangles, "
                                      << threads << " threads");
      tbb::task_arena arena(threads);
      arena.execute([&] { EXPECT_EQ(EdgeTable::closed(triangles), expected); });
    }
  }
  EXPECT_TRUE(EdgeTable::closed(closed_torus(400, 200)));
}

TEST(EdgeTable, EmptyAndDegenerateInputs) {
  EXPECT_TRUE(EdgeTable::build({}).entries().empty());
  const std::vector<Triangle> same(70'000, Triangle{3, 3, 3});
  expect_same_tables(same);
  const EdgeTable table = EdgeTable::build(same);
  ASSERT_EQ(table.entries().size(), 1u);
  EXPECT_EQ(table.entries()[0].record.uses, 210'000u);
  EXPECT_EQ(table.entries()[0].record.balance, -210'000);
}

}  // namespace
}  // namespace ov::solid
