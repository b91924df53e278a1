// Validation of a surface control grid into a sampling plan, and the mesh estimate built on it.
#include "ov-geometry/surface_export.hpp"

#include <algorithm>

namespace ov::geometry::surface_export {
namespace {

// Applied three times in plan_surface: to the control points, to the padded grid and to the
// sampled grid with its border.
constexpr std::uint64_t kMaxPoints = 1'000'000;
constexpr std::int32_t kMaxSubdivision = 4096;
constexpr std::uint64_t kMaxCoefficients = 4'000'000;  // 16 per patch

// Control rows (or columns) after padding one direction.
std::uint64_t padded_count(std::uint64_t count, std::uint32_t start_flag, std::uint32_t end_flag,
                           std::uint32_t closed) {
  // A closed direction ignores both flags. Otherwise a zero flag adds a point at its end: 4
  // controls become 6 with both flags zero, stay 4 with both set, and become 7 when closed.
  if (closed != 0) return count + 3;
  return count + (start_flag == 0 ? 1 : 0) + (end_flag == 0 ? 1 : 0);
}

// (padded - 3) * steps, or nothing when it or the sampled count (+ 1) overflows.
bool span_samples(std::uint64_t padded, std::uint64_t steps, std::uint64_t& out) {
  // `padded` must be at least 3 or the subtraction wraps; plan_surface has already required 4. Six
  // padded points at 8 steps give 3*8 = 24, hence 25 samples. `out` is written only on success.
  std::uint64_t product = 0;
  if (__builtin_mul_overflow(padded - 3, steps, &product)) return false;
  std::uint64_t plus_one = 0;
  if (__builtin_add_overflow(product, 1, &plus_one)) return false;
  out = product;
  return true;
}

}  // namespace

// Works on sizes and flags alone and allocates no grid, so each limit is settled before a caller
// commits memory. The order of the checks decides which message a grid with several faults gets.
std::expected<SurfacePlan, GeometryError> plan_surface(const SurfaceGrid& grid,
                                                       std::uint64_t control_count) {
  if (grid.rows < 2 || grid.columns < 2) {
    return fail("surface requires at least two control rows and columns");
  }
  std::uint64_t grid_points = 0;
  // The multiplication is checked for overflow before the comparison, so a wrapped product cannot
  // match the control count by chance.
  if (control_count > kMaxPoints || __builtin_mul_overflow(grid.rows, grid.columns, &grid_points) ||
      grid_points != control_count) {
    return fail("surface control grid size or coordinates are invalid");
  }
  // Only the upper end is refused. Zero and negative subdivisions are valid and select coarse
  // sampling further down.
  if (grid.row_subdivision > kMaxSubdivision || grid.column_subdivision > kMaxSubdivision) {
    return fail("surface subdivision limit exceeded");
  }
  // rows and columns are at most 500,000 here, so the padded counts cannot overflow.
  const std::uint64_t padded_rows =
      padded_count(grid.rows, grid.row_start_flag, grid.row_end_flag, grid.row_closed);
  // Four padded points make one span. Two rows with a single end flag set give 3 and are refused,
  // while two closed rows give 5.
  if (padded_rows < 4) {
    return fail("surface endpoint flags leave fewer than four padded rows or columns");
  }
  const std::uint64_t padded_columns =
      padded_count(grid.columns, grid.column_start_flag, grid.column_end_flag, grid.column_closed);
  if (padded_columns < 4) {
    return fail("surface endpoint flags leave fewer than four padded rows or columns");
  }
  std::uint64_t padded_points = 0;
  if (__builtin_mul_overflow(padded_rows, padded_columns, &padded_points) ||
      padded_points > kMaxPoints) {
    return fail("padded surface point limit exceeded");
  }
  // A subdivision of 0 or less becomes one step, which keeps the sampled count at two or more.
  const auto row_steps =
      static_cast<std::uint64_t>(std::max<std::int32_t>(grid.row_subdivision, 1));
  const auto column_steps =
      static_cast<std::uint64_t>(std::max<std::int32_t>(grid.column_subdivision, 1));
  std::uint64_t r = 0;
  if (!span_samples(padded_rows, row_steps, r)) return fail("surface row count overflow");
  std::uint64_t c = 0;
  if (!span_samples(padded_columns, column_steps, c)) {
    return fail("surface column count overflow");
  }
  std::uint64_t r3 = 0;
  std::uint64_t c3 = 0;
  std::uint64_t bordered = 0;
  // r and c count steps, so r + 3 is the r + 1 sampled rows plus a border of two. For r = c = 24
  // that is 27 * 27 = 729 points, although only 625 are sampled.
  if (__builtin_add_overflow(r, 3, &r3) || __builtin_add_overflow(c, 3, &c3) ||
      __builtin_mul_overflow(r3, c3, &bordered) || bordered > kMaxPoints) {
    return fail("sampled surface point limit exceeded");
  }
  // Read from the grid, since the clamped steps no longer show a zero. One such direction makes
  // the whole surface coarse, while the other keeps its own step count.
  const bool coarse = grid.row_subdivision <= 0 || grid.column_subdivision <= 0;
  // The coarse path builds no coefficients, so this limit would refuse grids that never need them.
  // At 16 per patch it allows 250,000 patches.
  if (!coarse) {
    std::uint64_t patches = 0;
    std::uint64_t coefficients = 0;
    if (__builtin_mul_overflow(padded_rows - 3, padded_columns - 3, &patches) ||
        __builtin_mul_overflow(patches, 16, &coefficients) || coefficients > kMaxCoefficients) {
      return fail("surface coefficient limit exceeded");
    }
  }
  SurfacePlan plan;
  plan.rows = grid.rows;
  plan.columns = grid.columns;
  plan.row_steps = row_steps;
  plan.column_steps = column_steps;
  plan.row_start_flag = grid.row_start_flag;
  plan.column_start_flag = grid.column_start_flag;
  plan.row_end_flag = grid.row_end_flag;
  plan.column_end_flag = grid.column_end_flag;
  plan.row_closed = grid.row_closed;
  plan.column_closed = grid.column_closed;
  plan.padded_rows = padded_rows;
  plan.padded_columns = padded_columns;
  // n steps have n + 1 sample points, both ends included.
  plan.sampled_rows = r + 1;
  plan.sampled_columns = c + 1;
  plan.coarse = coarse;
  return plan;
}

// Shares plan_surface with prepare_surface_mesh, so both apply the same size limits. Coordinates
// are not seen here, so a grid with an estimate can still be refused when it is meshed.
std::expected<SurfaceMeshEstimate, GeometryError> estimate_surface_mesh(const SurfaceGrid& grid,
                                                                        std::uint64_t control_count,
                                                                        Caps caps) {
  auto plan = plan_surface(grid, control_count);
  if (!plan) return std::unexpected(plan.error());
  // The plan bounds d, e, g and h by 1,000,000 points, so none of these products overflows.
  const std::uint64_t d = plan->sampled_rows;
  const std::uint64_t e = plan->sampled_columns;
  const std::uint64_t g = plan->padded_rows;
  const std::uint64_t h = plan->padded_columns;
  std::uint64_t boundary = 0;
  if (caps == Caps::With) {
    // Each open direction contributes two end rings: open columns give two rings of d points, open
    // rows two of e points. With d = 25, e = 2 and only the rows closed, the boundary is 50.
    boundary = (plan->column_closed != 0 ? 0 : 2 * d) + (plan->row_closed != 0 ? 0 : 2 * e);
  }
  SurfaceMeshEstimate estimate;
  estimate.points = d * e;
  // Two triangles per quad, the same number prepare_surface_mesh reserves; d and e are at least 2,
  // so no factor wraps.
  estimate.grid_triangles = 2 * (d - 1) * (e - 1);
  estimate.cap_triangles = 8 * boundary;
  // The 12-fold term covers the padded grid and the sampled grid with its border, since d + 2
  // equals the r + 3 of the plan. The patch term drops out for a coarse surface, which has no
  // coefficients.
  estimate.bytes = 80 * d * e + 96 * (d - 1) * (e - 1) + 12 * (g * h + (d + 2) * (e + 2)) +
                   (plan->coarse ? 0 : 192 * (g - 3) * (h - 3)) + 2048 * boundary;
  return estimate;
}

}  // namespace ov::geometry::surface_export
