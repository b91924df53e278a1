/*
 * Checks the sizing done ahead of meshing: plan_surface refuses a control grid with a message or
 * derives its padded and sampled counts, and estimate_surface_mesh predicts points, triangles, cap
 * triangles and bytes. Both planning tests loop over named cases built from open_grid, so a
 * failure prints its case. The expected numbers follow one chain: an open direction gains two
 * phantoms less its set end flags, a closed one gains three, and (padded - 3) x steps + 1 gives
 * the samples. Several cases sit exactly on a limit or just past it.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "ov-geometry/surface_export.hpp"
#include "surface_fixtures.hpp"

namespace ov::geometry {
namespace {

using surface_export::Caps;
using surface_export::estimate_surface_mesh;
using surface_export::plan_surface;

using fixtures::open_grid;

// Setting all four flags removes the phantoms on every side of an open grid, so 1000 x 1000
// controls stay 1000 x 1000 padded points instead of growing to 1002 x 1002.
SurfaceGrid with_all_end_flags(SurfaceGrid grid) {
  grid.row_start_flag = grid.row_end_flag = grid.column_start_flag = grid.column_end_flag = 1;
  return grid;
}

struct RefusalCase {
  const char* name;
  SurfaceGrid grid;
  std::uint64_t control_count;
  const char* message;
};

TEST(SurfacePlan, RefusesWithTheFirstFailingCheck) {
  SurfaceGrid row_start_set = open_grid(2, 2);
  row_start_set.row_start_flag = 1;
  SurfaceGrid column_ends_set = open_grid(2, 2);
  column_ends_set.column_start_flag = column_ends_set.column_end_flag = 1;
  // Breaks two rules at once: the start flag leaves 2 + 1 = 3 padded rows, and 4097 column steps
  // exceed 4096. The case passes only if subdivision is checked before the flags.
  SurfaceGrid flags_and_subdivision = row_start_set;
  flags_and_subdivision.column_subdivision = 4097;
  // In the wrapping case 2^32 x 2^32 is 2^64, which becomes 0 in 64 bits and equals the given
  // control count of 0, so comparing the plain product would accept the grid.
  const RefusalCase cases[] = {
      {"one row", open_grid(1, 5), 5, "surface requires at least two control rows and columns"},
      {"one row beats a wrong count", open_grid(1, 5), 7,
       "surface requires at least two control rows and columns"},
      {"count differs", open_grid(2, 2), 5, "surface control grid size or coordinates are invalid"},
      {"count above limit", open_grid(1000, 1001), 1'001'000,
       "surface control grid size or coordinates are invalid"},
      {"rows x columns wraps", open_grid(std::uint64_t{1} << 32, std::uint64_t{1} << 32), 0,
       "surface control grid size or coordinates are invalid"},
      {"row subdivision 4097", open_grid(2, 2, 4097, 1), 4, "surface subdivision limit exceeded"},
      {"subdivision before flags", flags_and_subdivision, 4, "surface subdivision limit exceeded"},
      {"row start flag set", row_start_set, 4,
       "surface endpoint flags leave fewer than four padded rows or columns"},
      {"column end flags set", column_ends_set, 4,
       "surface endpoint flags leave fewer than four padded rows or columns"},
      {"padded above limit", open_grid(1000, 1000), 1'000'000,
       "padded surface point limit exceeded"},
      // (998 + 2) x (998 + 2) is exactly the limit; one more sampled row is refused.
      {"sampled one row above", open_grid(3, 2, 499, 997), 6,
       "sampled surface point limit exceeded"},
      {"patches above limit", open_grid(598, 598), 598 * 598, "surface coefficient limit exceeded"},
      {"all flags set, bicubic", with_all_end_flags(open_grid(1000, 1000)), 1'000'000,
       "surface coefficient limit exceeded"},
  };
  for (const auto& c : cases) {
    auto plan = plan_surface(c.grid, c.control_count);
    ASSERT_FALSE(plan.has_value()) << c.name;
    EXPECT_EQ(plan.error().message, c.message) << c.name;
  }
}

struct PlanCase {
  const char* name;
  SurfaceGrid grid;
  std::uint64_t padded_rows, padded_columns, row_steps, column_steps, sampled_rows, sampled_columns;
  bool coarse;
};

TEST(SurfacePlan, DerivesPaddedAndSampledCounts) {
  SurfaceGrid closed_rows = open_grid(2, 2);
  closed_rows.row_closed = 1;
  // With open rows these two flags would leave only 2 padded rows and a refusal; closed rows give
  // 2 + 3 = 5 whatever the flags hold.
  closed_rows.row_start_flag = closed_rows.row_end_flag = 1;
  // A subdivision of zero or less in one direction makes the whole plan coarse and counts as one
  // step there, while the other direction keeps its own: -5 and 3 give steps 1 and 3, so 2 x 4
  // samples.
  const PlanCase cases[] = {
      {"2x2 open", open_grid(2, 2), 4, 4, 1, 1, 2, 2, false},
      {"closed rows ignore flags", closed_rows, 5, 4, 1, 1, 3, 2, false},
      {"subdivision 4096", open_grid(2, 2, 4096, 1), 4, 4, 4096, 1, 4097, 2, false},
      {"negative subdivision is coarse", open_grid(2, 2, -5, 3), 4, 4, 1, 3, 2, 4, true},
      {"subdivision 1 is not coarse", open_grid(2, 2, 1, 1), 4, 4, 1, 1, 2, 2, false},
      {"sampled exactly at the limit", open_grid(2, 2, 997, 997), 4, 4, 997, 997, 998, 998, false},
      {"coarse has no patch limit", open_grid(598, 598, 0, 1), 600, 600, 1, 1, 598, 598, true},
      {"padded exactly at the limit", with_all_end_flags(open_grid(1000, 1000, 0, 0)), 1000, 1000,
       1, 1, 998, 998, true},
  };
  for (const auto& c : cases) {
    auto plan = plan_surface(c.grid, c.grid.rows * c.grid.columns);
    ASSERT_TRUE(plan.has_value()) << c.name << ": " << plan.error().message;
    EXPECT_EQ(plan->rows, c.grid.rows) << c.name;
    EXPECT_EQ(plan->padded_rows, c.padded_rows) << c.name;
    EXPECT_EQ(plan->padded_columns, c.padded_columns) << c.name;
    EXPECT_EQ(plan->row_steps, c.row_steps) << c.name;
    EXPECT_EQ(plan->column_steps, c.column_steps) << c.name;
    EXPECT_EQ(plan->sampled_rows, c.sampled_rows) << c.name;
    EXPECT_EQ(plan->sampled_columns, c.sampled_columns) << c.name;
    EXPECT_EQ(plan->coarse, c.coarse) << c.name;
    EXPECT_EQ(plan->row_closed, c.grid.row_closed) << c.name;
  }
}

TEST(SurfaceMeshEstimate, CountsPointsTrianglesAndBytes) {
  const SurfaceGrid grid = open_grid(4, 4);
  // 4 x 4 samples form 9 quads, so 18 triangles. Caps add 8 triangles per border sample on each of
  // four sides, 8 x 16 = 128, and 256 bytes for each: 4,736 + 32,768 = 37,504.
  EXPECT_EQ(estimate_surface_mesh(grid, 16, Caps::With),
            (SurfaceMeshEstimate{16, 18, 128, 37'504}));
  EXPECT_EQ(estimate_surface_mesh(grid, 16, Caps::Without),
            (SurfaceMeshEstimate{16, 18, 0, 4'736}));

  SurfaceGrid tube = grid;
  tube.row_closed = 1;  // 7 padded rows: 5 x 4 samples; caps on the first and last column only
  EXPECT_EQ(estimate_surface_mesh(tube, 16, Caps::With)->cap_triangles, 8 * 2 * 5);

  SurfaceGrid torus = tube;
  torus.column_closed = 1;
  // Closed both ways, the surface has no open side left to cap.
  EXPECT_EQ(estimate_surface_mesh(torus, 16, Caps::With)->cap_triangles, 0);

  SurfaceGrid coarse = grid;
  coarse.row_subdivision = 0;  // no coefficient bytes: 80*16 + 96*9 + 12*(36+36)
  EXPECT_EQ(estimate_surface_mesh(coarse, 16, Caps::Without)->bytes, 3'008);

  EXPECT_EQ(estimate_surface_mesh(grid, 15, Caps::With).error().message,
            "surface control grid size or coordinates are invalid");
}

}  // namespace
}  // namespace ov::geometry
