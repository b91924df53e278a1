/*
 * Checks how cutter_batches groups cutters, by index and in order, from their bounds and a number
 * given for each.
 */
#include <gtest/gtest.h>

#include "cutter_batches.hpp"

namespace ov::solid {
namespace {

SeparationBounds unit_cube_at(double x) {
  const std::vector<ov::kernel::Vec3> corners = {{x, 0, 0}, {x + 1, 0, 0}, {x, 1, 0},
                                                 {x, 0, 1}, {x + 1, 1, 0}, {x + 1, 0, 1},
                                                 {x, 1, 1}, {x + 1, 1, 1}};
  return SeparationBounds::from_points(corners);
}

using Batches = std::vector<std::vector<std::size_t>>;

TEST(CutterBatches, SeparatedCuttersShareABatchOverlappingOnesStartTheNext) {
  // Three entries of 12, small enough that only the bounds decide.
  const std::vector<std::uint64_t> twelve(3, 12);
  EXPECT_EQ(cutter_batches({unit_cube_at(0), unit_cube_at(5), unit_cube_at(10)}, twelve),
            (Batches{{0, 1, 2}}));
  // The last two cubes overlap from x = 5.5 to 6.
  EXPECT_EQ(cutter_batches({unit_cube_at(0), unit_cube_at(5), unit_cube_at(5.5)}, twelve),
            (Batches{{0, 1}, {2}}));
  // The first two sum to 8,000,000 and still share; 1 more starts a batch.
  EXPECT_EQ(cutter_batches({unit_cube_at(0), unit_cube_at(5), unit_cube_at(10)},
                           {4'000'000, 4'000'000, 1}),
            (Batches{{0, 1}, {2}}));
  // At 8,000,001 even separated cubes split.
  EXPECT_EQ(cutter_batches({unit_cube_at(0), unit_cube_at(5)}, {4'000'001, 4'000'000}),
            (Batches{{0}, {1}}));
}

}  // namespace
}  // namespace ov::solid
