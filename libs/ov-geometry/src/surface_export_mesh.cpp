// Surface mesh preparation: sampled grid, exact seams, grid triangles and end caps.
#include <algorithm>
#include <cmath>

#include "ov-geometry/contour_triangulation.hpp"
#include "ov-geometry/surface_export.hpp"
#include "ov-geometry/surface_sampling.hpp"
#include "surface_sampling_support.hpp"

namespace ov::geometry::surface_export {
namespace {

// An empty span counts as finite.
bool all_finite(std::span<const Point3f> points) {
  return std::all_of(points.begin(), points.end(), [](Point3f p) {
    return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
  });
}

// The positions of the sampled grid, or the sampler's message.
std::expected<std::vector<Point3f>, GeometryError> sample(const SurfacePlan& plan,
                                                          std::span<const Point3f> padded,
                                                          const core::CancelFlag* cancel) {
  using namespace surface_sampling;
  std::optional<SurfaceSamples> samples;
  // The coarse path samples the padded points directly. The other path needs the coefficient grid
  // first, and that grid is freed when its branch ends, before any triangles are built.
  if (plan.coarse) {
    samples = try_coarse_points(padded, plan.padded_rows, plan.padded_columns, plan.row_steps,
                                plan.column_steps, cancel);
    if (!samples) return fail("coarse surface allocation failed or cancelled");
  } else {
    const auto coefficients =
        try_bicubic_coefficients(padded, plan.padded_rows, plan.padded_columns, cancel);
    if (!coefficients) return fail("surface coefficient allocation failed or cancelled");
    // Only the positions are used: the derivative grids are never built.
    samples = support::try_evaluate_positions(*coefficients, plan.padded_rows, plan.padded_columns,
                                              plan.row_steps, plan.column_steps, cancel);
    if (!samples) return fail("surface evaluation allocation failed or cancelled");
  }
  // The positions are a member of a local, so without the explicit move the whole grid would be
  // copied.
  return std::move(samples->positions);
}

}  // namespace

// Takes the ring by value, so the reversal touches only its own copy. `caps` is extended after the
// triangulation has succeeded, so a failure leaves it as it was.
std::expected<void, GeometryError> append_cap(std::vector<Triangle3f>& caps,
                                              std::vector<Point3f> ring, RingOrder order,
                                              const core::CancelFlag* cancel) {
  // Fewer than three points enclose no area. This is a success without triangles, as for the end
  // of a grid only two samples wide.
  if (ring.size() < 3) return {};
  if (order == RingOrder::Reverse) std::reverse(ring.begin(), ring.end());
  auto filled = contour_triangulation::triangulate_contours(
      std::span<const std::vector<Point3f>>(&ring, 1), cancel);
  if (!filled) return std::unexpected(filled.error());
  caps.insert(caps.end(), filled->triangles.begin(), filled->triangles.end());
  return {};
}

std::expected<SurfaceMesh, GeometryError> prepare_surface_mesh(const SurfaceGrid& grid,
                                                               std::span<const Point3f> controls,
                                                               Caps with_caps,
                                                               const core::CancelFlag* cancel) {
  if (core::is_cancelled(cancel)) return fail("surface preparation cancelled");
  // Planning comes before the coordinate scan and the allocations, so a grid over the limits is
  // refused before that work.
  const auto plan = plan_surface(grid, controls.size());
  if (!plan) return std::unexpected(plan.error());
  if (!all_finite(controls)) return fail("surface control coordinates are invalid");
  // A refused allocation is reported like every other failure rather than ending the program.
  auto padded = surface_sampling::try_padded_grid(*plan, controls);
  if (!padded) return fail("surface control-grid allocation failed");
  // Finite controls can still overflow when an end point is extrapolated as a + a - b: in float, a
  // = 3e38 and b = 0 exceed the largest finite value.
  if (!all_finite(*padded)) return fail("surface padding coordinate overflow");
  auto positions = sample(*plan, *padded, cancel);
  if (!positions) return std::unexpected(positions.error());
  // The padded grid is no longer needed. Clearing alone would keep its capacity, so the shrink
  // asks for the memory back before the triangles are reserved.
  padded->clear();
  padded->shrink_to_fit();
  if (!all_finite(*positions)) return fail("sampled surface coordinate overflow");

  SurfaceMesh mesh;
  mesh.points = std::move(*positions);
  mesh.rows = plan->sampled_rows;
  mesh.columns = plan->sampled_columns;
  const std::uint64_t rows = mesh.rows;
  const std::uint64_t C = mesh.columns;
  auto at = [&](std::uint64_t r, std::uint64_t c) -> Point3f& { return mesh.points[r * C + c]; };
  // Seams: a closed surface closes bit for bit.
  if (plan->row_closed != 0)
    std::copy_n(mesh.points.begin(), C,
                mesh.points.begin() + static_cast<std::ptrdiff_t>((rows - 1) * C));
  // Covers every row, including a last row just copied from the first, so with both directions
  // closed all four corners equal point (0, 0). The seam points stay separate entries, which keeps
  // the r * C + c indexing valid.
  if (plan->column_closed != 0) {
    for (std::uint64_t r = 0; r < rows; ++r) at(r, C - 1) = at(r, 0);
  }

  // An orientation of zero counts as positive, as in winding_of.
  const bool positive = grid.orientation >= 0;
  // The plan guarantees at least two sampled rows and columns, so neither subtraction wraps. A
  // grid of 3 x 4 points has 2*2*3 = 12 triangles.
  mesh.triangles.reserve(2 * (rows - 1) * (C - 1));
  for (std::uint64_t r = 0; r + 1 < rows; ++r) {
    if (core::is_cancelled(cancel)) return fail("surface preparation cancelled");
    for (std::uint64_t c = 0; c + 1 < C; ++c) {
      // For C = 5, r = 1 and c = 2, a is 7 and the positive triangles are (7, 12, 13) and (7, 13,
      // 8). The negative case swaps the last two indices of each and keeps the diagonal.
      const std::uint64_t a = r * C + c;
      if (positive) {
        mesh.triangles.push_back({a, a + C, a + C + 1});
        mesh.triangles.push_back({a, a + C + 1, a + 1});
      } else {
        mesh.triangles.push_back({a, a + C + 1, a + C});
        mesh.triangles.push_back({a, a + 1, a + C + 1});
      }
    }
  }
  if (core::is_cancelled(cancel)) return fail("surface preparation cancelled");

  if (with_caps == Caps::With) {
    // Rings are read after the seams are closed, so cap outlines use exactly the grid's boundary
    // points. With closed rows, a column ring ends on a repeat of its first point.
    auto column_ring = [&](std::uint64_t c) {
      std::vector<Point3f> ring(rows);
      for (std::uint64_t r = 0; r < rows; ++r) ring[r] = at(r, c);
      return ring;
    };
    auto row_ring = [&](std::uint64_t r) {
      const auto first = mesh.points.begin() + static_cast<std::ptrdiff_t>(r * C);
      return std::vector<Point3f>(first, first + static_cast<std::ptrdiff_t>(C));
    };
    struct Cap {
      std::vector<Point3f> ring;
      RingOrder order;
    };
    // Positive grid triangles walk column 0 with rising rows and the last column with falling
    // rows. A cap must cross the shared edge the opposite way, so the last column keeps its order
    // and column 0 is reversed. Row 0 and the last row follow the same reasoning.
    const RingOrder first = positive ? RingOrder::Keep : RingOrder::Reverse;
    const RingOrder second = positive ? RingOrder::Reverse : RingOrder::Keep;
    std::vector<Cap> caps;
    // Only an open direction has ends to fill: a tube closed in rows gets its two column rings, a
    // surface closed both ways gets none, and one open both ways gets four.
    if (plan->column_closed == 0) {
      caps.push_back({column_ring(C - 1), first});
      caps.push_back({column_ring(0), second});
    }
    if (plan->row_closed == 0) {
      caps.push_back({row_ring(0), first});
      caps.push_back({row_ring(rows - 1), second});
    }
    // One failed or cancelled cap discards the whole mesh, so a caller never receives a partly
    // capped one.
    for (Cap& cap : caps) {
      auto added = append_cap(mesh.cap_triangles, std::move(cap.ring), cap.order, cancel);
      if (!added) return std::unexpected(added.error());
    }
  }
  return mesh;
}

}  // namespace ov::geometry::surface_export
