// Reduction of a sampled surface mesh for STL: candidate selection and verification.
#include "ov-geometry/surface_export_reduction.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "boundary_ranks.hpp"
#include "ov-core/stop.hpp"
#include "reduction_candidate.hpp"

namespace ov::geometry::surface_export_reduction {
namespace {

struct Candidate {
  std::uint64_t row_step;
  std::uint64_t column_step;
};

// Long strips first, then square blocks, then shorter strips and mixed blocks.
constexpr Candidate kCandidates[] = {
    {16, 1}, {1, 16}, {8, 2}, {2, 8}, {16, 16}, {8, 8}, {4, 4},  {2, 2},  {32, 1}, {1, 32},
    {8, 1},  {1, 8},  {4, 1}, {1, 4}, {2, 1},   {1, 2}, {16, 2}, {2, 16}, {4, 2},  {2, 4},
};

// The input and reduced triangles have equal boundary signatures, exact and quantized to q.
bool same_boundary(const SurfaceMesh& mesh, std::span<const IndexTriple> reduced, double q) {
  for (const PointForm form : {PointForm::Exact, PointForm::Quantized}) {
    const detail::RankedPoints points =
        detail::rank_points(mesh.points, form, form == PointForm::Quantized ? q : 0);
    if (detail::signature_of(points, mesh.triangles) != detail::signature_of(points, reduced))
      return false;
  }
  return true;
}

}  // namespace

std::uint64_t reduce_surface_mesh(SurfaceMesh& mesh, double tolerance, std::int32_t orientation) {
  if (!(tolerance > 0) || !std::isfinite(tolerance) || mesh.rows < 3 || mesh.columns < 3) return 1;
  // The quantization step of the verification; a tolerance so small that it underflows would
  // make every quantized coordinate NaN, so such a tolerance reduces nothing.
  const double q = std::min(tolerance * 0.1, 0.0001);
  if (!std::isnormal(q)) return 1;
  std::uint64_t grid_points = 0;
  core::require(!__builtin_mul_overflow(mesh.rows, mesh.columns, &grid_points) &&
                    mesh.points.size() >= grid_points,
                "surface mesh holds fewer points than rows x columns");

  const detail::MeshGrid grid{mesh.points, mesh.rows, mesh.columns};
  const detail::ReductionLimits limits{tolerance, tolerance * tolerance, tolerance * 0.001};
  std::optional<std::vector<IndexTriple>> best;
  std::uint64_t best_count = mesh.triangles.size();
  std::uint64_t best_step = 1;
  for (const Candidate& candidate : kCandidates) {
    const std::uint64_t cells_down = (mesh.rows - 1 + candidate.row_step - 1) / candidate.row_step;
    const std::uint64_t cells_across =
        (mesh.columns - 1 + candidate.column_step - 1) / candidate.column_step;
    if (2 * cells_down * cells_across >= best_count) continue;
    std::vector<IndexTriple> triangles = detail::run_candidate(
        grid, candidate.row_step, candidate.column_step, limits, detail::winding_of(orientation));
    if (triangles.size() < best_count) {
      best_count = triangles.size();
      best_step = std::max(candidate.row_step, candidate.column_step);
      best = std::move(triangles);
    }
  }
  if (best_step < 2) return 1;
  if (!same_boundary(mesh, *best, q)) {
    if (std::getenv("OV_STL_TRACE") != nullptr) {
      std::fprintf(stderr, "EXCHANGE reduction kept original topology rows=%llu cols=%llu\n",
                   static_cast<unsigned long long>(mesh.rows),
                   static_cast<unsigned long long>(mesh.columns));
    }
    return 1;
  }
  mesh.triangles = std::move(*best);
  return best_step;
}

}  // namespace ov::geometry::surface_export_reduction
