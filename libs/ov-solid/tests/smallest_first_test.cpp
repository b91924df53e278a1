#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "smallest_first.hpp"

namespace ov::solid {
namespace {

struct Part {
  std::uint64_t triangles;
  std::string name;
};

TEST(SmallestFirst, PairsTheTwoSmallestTiesToTheLowerSlotFirstOnTheLeft) {
  // Operands of 10, 40, 20 and 10 triangles; every union result has 20.
  std::vector<std::string> steps;
  const auto merged = merge_smallest_first(
      std::vector<Part>{{10, "1"}, {40, "2"}, {20, "3"}, {10, "4"}},
      [](const Part& p) { return p.triangles; },
      []() -> std::expected<void, SolidError> { return {}; },
      [&](const Part& a, const Part& b) -> std::expected<Part, SolidError> {
        steps.push_back(a.name + "+" + b.name);
        return Part{20, "(" + a.name + b.name + ")"};
      });
  ASSERT_TRUE(merged);
  EXPECT_EQ(steps, (std::vector<std::string>{"1+4", "3+(14)", "(3(14))+2"}));
}

TEST(SmallestFirst, StopsAtTheFirstError) {
  int steps = 0;
  const auto merged = merge_smallest_first(
      std::vector<int>{1, 2, 3}, [](int v) { return std::uint64_t(v); },
      [&]() -> std::expected<void, SolidError> {
        if (steps == 1) return solid_failure("reference Boolean cancelled");
        return {};
      },
      [&](int a, int b) -> std::expected<int, SolidError> {
        ++steps;
        return a + b;
      });
  ASSERT_FALSE(merged);
  EXPECT_EQ(merged.error().message, "reference Boolean cancelled");
  EXPECT_EQ(merge_smallest_first(
                std::vector<int>{7}, [](int v) { return std::uint64_t(v); },
                []() -> std::expected<void, SolidError> { return {}; },
                [](int a, int b) -> std::expected<int, SolidError> { return a + b; })
                .value(),
            7);
}

}  // namespace
}  // namespace ov::solid
