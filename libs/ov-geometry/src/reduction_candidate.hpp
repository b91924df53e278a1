// One reduction candidate: the sampled grid's quads grouped into cells of row_step x
// column_step quads, each cell coarsened where the coarse triangles stay within the tolerance
// and kept fine otherwise.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "ov-geometry/point.hpp"
#include "ov-geometry/surface_export.hpp"

namespace ov::geometry::surface_export_reduction::detail {

// The sampled grid the triangles index: point (r, c) at r * columns + c.
struct MeshGrid {
  std::span<const Point3f> points;
  std::uint64_t rows = 0;
  std::uint64_t columns = 0;
};

struct ReductionLimits {
  double tolerance = 0;
  double tolerance_squared = 0;
  double eps = 0;  // tolerance * 0.001
};

// Which cells a pass after a failing pass recomputes. A cell's triangles and its test verdict
// depend only on its own flag and the flags of its four neighbours, so recomputing the newly
// flagged cells and their neighbours gives the same triangles as recomputing every cell.
enum class RerunScope { failed_and_neighbours, every_cell };

// The winding of the surface's triangles: Negative swaps the second and third index of each.
enum class Winding : std::uint8_t { Positive, Negative };

// The winding that a surface orientation sign gives (negative orientation: Negative).
inline Winding winding_of(std::int32_t orientation) {
  return orientation < 0 ? Winding::Negative : Winding::Positive;
}

// Runs the candidate to a pass without failures and returns the cells' triangles concatenated
// in row-major cell order, wound as `winding` says.
std::vector<IndexTriple> run_candidate(const MeshGrid& grid, std::uint64_t row_step,
                                       std::uint64_t column_step, const ReductionLimits& limits,
                                       Winding winding,
                                       RerunScope scope = RerunScope::failed_and_neighbours);

}  // namespace ov::geometry::surface_export_reduction::detail
