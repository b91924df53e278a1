#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <thread>

#include "ov-geometry/surface_export_reduction.hpp"
#include "reduction_candidate.hpp"
#include "reduction_overlay.hpp"

namespace ov::geometry {
namespace {

using surface_export_reduction::boundary_signature;
using surface_export_reduction::PointForm;
using surface_export_reduction::reduce_surface_mesh;

// The fine grid triangles as the mesh preparation builds them for the given orientation.
std::vector<IndexTriple> grid_triangles(std::uint64_t rows, std::uint64_t columns,
                                        std::int32_t orientation) {
  std::vector<IndexTriple> triangles;
  for (std::uint64_t r = 0; r + 1 < rows; ++r) {
    for (std::uint64_t c = 0; c + 1 < columns; ++c) {
      const std::uint64_t a = r * columns + c;
      const std::uint64_t C = columns;
      if (orientation >= 0) {
        triangles.push_back({a, a + C, a + C + 1});
        triangles.push_back({a, a + C + 1, a + 1});
      } else {
        triangles.push_back({a, a + C + 1, a + C});
        triangles.push_back({a, a + 1, a + C + 1});
      }
    }
  }
  return triangles;
}

// A sampled surface z = height(x, y) over x = column * spacing, y = row * spacing.
SurfaceMesh height_field(std::uint64_t rows, std::uint64_t columns,
                         const std::function<float(float, float)>& height,
                         std::int32_t orientation = 1, float spacing = 0.25f) {
  SurfaceMesh mesh;
  mesh.rows = rows;
  mesh.columns = columns;
  for (std::uint64_t r = 0; r < rows; ++r) {
    for (std::uint64_t c = 0; c < columns; ++c) {
      const float x = static_cast<float>(c) * spacing;
      const float y = static_cast<float>(r) * spacing;
      mesh.points.push_back({x, y, height(x, y)});
    }
  }
  mesh.triangles = grid_triangles(rows, columns, orientation);
  return mesh;
}

SurfaceMesh flat(std::uint64_t rows, std::uint64_t columns, std::int32_t orientation = 1) {
  return height_field(
      rows, columns, [](float, float) { return 0.0f; }, orientation);
}

std::set<std::uint64_t> referenced(const SurfaceMesh& mesh) {
  std::set<std::uint64_t> used;
  for (const IndexTriple& t : mesh.triangles) used.insert(t.begin(), t.end());
  return used;
}

void expect_border_kept(const SurfaceMesh& mesh) {
  const auto used = referenced(mesh);
  for (std::uint64_t r = 0; r < mesh.rows; ++r) {
    for (std::uint64_t c = 0; c < mesh.columns; ++c) {
      if (r == 0 || c == 0 || r + 1 == mesh.rows || c + 1 == mesh.columns) {
        EXPECT_TRUE(used.count(r * mesh.columns + c)) << "border point " << r << "," << c;
      }
    }
  }
}

// Worked through the candidate table: (16,1) gives 188 triangles, (16,16) 4 corner fans of 34,
// then (32,1) two border strips of 33 and 30 inner strips of 2; nothing later beats 126.
TEST(SurfaceExportReduction, FlatGridTakesTheLongStrips) {
  for (std::int32_t orientation : {1, -1}) {
    SurfaceMesh mesh = flat(33, 33, orientation);
    const SurfaceMesh input = mesh;
    EXPECT_EQ(reduce_surface_mesh(mesh, 0.01, orientation), 32u);
    ASSERT_EQ(mesh.triangles.size(), 126u);
    EXPECT_EQ(mesh.points, input.points);
    expect_border_kept(mesh);
    EXPECT_EQ(boundary_signature(mesh.points, mesh.triangles, PointForm::Exact, 0),
              boundary_signature(input.points, input.triangles, PointForm::Exact, 0));
    // Inner strip (column 1): the two triangles of the cell from row 0 to row 32.
    const IndexTriple first{1, 32 * 33 + 1, 2};
    const IndexTriple second{32 * 33 + 1, 32 * 33 + 2, 2};
    const std::uint64_t k = 33;  // the first strip holds 33 triangles
    if (orientation >= 0) {
      EXPECT_EQ(mesh.triangles[k], first);
      EXPECT_EQ(mesh.triangles[k + 1], second);
    } else {
      EXPECT_EQ(mesh.triangles[k], (IndexTriple{first[0], first[2], first[1]}));
      EXPECT_EQ(mesh.triangles[k + 1], (IndexTriple{second[0], second[2], second[1]}));
    }
  }
}

TEST(SurfaceExportReduction, InvalidInputLeavesTheMeshAlone) {
  struct Case {
    const char* name;
    std::uint64_t rows, columns;
    double tolerance;
  };
  const Case cases[] = {
      {"two rows", 2, 9, 0.01},
      {"two columns", 9, 2, 0.01},
      {"zero tolerance", 9, 9, 0.0},
      {"negative tolerance", 9, 9, -0.5},
      {"NaN tolerance", 9, 9, std::nan("")},
      {"infinite tolerance", 9, 9, std::numeric_limits<double>::infinity()},
      {"subnormal tolerance", 9, 9, std::numeric_limits<double>::denorm_min()},
      {"tolerance whose step is subnormal", 9, 9, 1e-308},
  };
  for (const auto& c : cases) {
    SurfaceMesh mesh = flat(c.rows, c.columns);
    const auto before = mesh.triangles;
    EXPECT_EQ(reduce_surface_mesh(mesh, c.tolerance, 1), 1u) << c.name;
    EXPECT_EQ(mesh.triangles, before) << c.name;
  }
}

// Reduction run with the trace switch set or unset; returns what went to stderr.
std::string traced_reduction(SurfaceMesh& mesh, double tolerance, bool trace_set,
                             std::uint64_t& result) {
  if (trace_set) {
    setenv("OV_STL_TRACE", "1", 1);
  } else {
    unsetenv("OV_STL_TRACE");
  }
  testing::internal::CaptureStderr();
  result = reduce_surface_mesh(mesh, tolerance, 1);
  std::string printed = testing::internal::GetCapturedStderr();
  unsetenv("OV_STL_TRACE");
  return printed;
}

TEST(SurfaceExportReduction, FailedVerificationKeepsTheInputAndTracesOnlyWhenAsked) {
  // Only the upper half of the quads carries triangles: every candidate covers the whole grid,
  // so its boundary differs from the input's and the verification refuses it.
  SurfaceMesh half = flat(33, 33);
  half.triangles.resize(half.triangles.size() / 2);
  for (bool trace_set : {false, true}) {
    SurfaceMesh mesh = half;
    std::uint64_t result = 0;
    const std::string printed = traced_reduction(mesh, 0.01, trace_set, result);
    EXPECT_EQ(result, 1u);
    EXPECT_EQ(mesh.triangles, half.triangles);
    EXPECT_EQ(printed,
              trace_set ? "EXCHANGE reduction kept original topology rows=33 cols=33\n" : "");
  }
  // A successful reduction and a refused tolerance print nothing even with the switch set.
  for (double tolerance : {0.01, 1e-308}) {
    SurfaceMesh mesh = flat(33, 33);
    std::uint64_t result = 0;
    EXPECT_EQ(traced_reduction(mesh, tolerance, true, result), "") << tolerance;
  }
}

TEST(SurfaceExportReduction, UnevenFlatGridFailsTheOverlayButPassesTheFlatTest) {
  // Rows and columns bunched towards the origin: every coarse triangle's parametrisation is far
  // from the fine one (the overlay test fails by metres), yet the cells are flat with straight,
  // monotone sides, so they are coarsened exactly as the even grid is.
  SurfaceMesh mesh = flat(33, 33);
  for (auto& p : mesh.points) {
    p.x = p.x * p.x;
    p.y = p.y * p.y;
  }
  EXPECT_EQ(reduce_surface_mesh(mesh, 0.01, 1), 32u);
  EXPECT_EQ(mesh.triangles.size(), 126u);
  expect_border_kept(mesh);
}

TEST(SurfaceExportReduction, ClosedSeamKeepsBothCopiesAndVerifies) {
  // A tube: rows run around the axis, the last sampled row a copy of the first.
  const std::uint64_t rows = 33;
  const std::uint64_t columns = 9;
  SurfaceMesh mesh;
  mesh.rows = rows;
  mesh.columns = columns;
  for (std::uint64_t r = 0; r < rows; ++r) {
    const double angle =
        2 * M_PI * static_cast<double>(r % (rows - 1)) / static_cast<double>(rows - 1);
    for (std::uint64_t c = 0; c < columns; ++c) {
      mesh.points.push_back({static_cast<float>(std::cos(angle)),
                             static_cast<float>(std::sin(angle)), static_cast<float>(c) * 0.5f});
    }
  }
  mesh.triangles = grid_triangles(rows, columns, 1);
  EXPECT_GT(reduce_surface_mesh(mesh, 0.01, 1), 1u);
  EXPECT_LT(mesh.triangles.size(), 2 * 32 * 8u);
  expect_border_kept(mesh);
}

// Recomputing only the newly flagged cells and their neighbours must give exactly the triangles
// of rerunning every cell after each failing pass.
TEST(SurfaceExportReductionCandidate, NeighbourRerunMatchesFullRerun) {
  const std::function<float(float, float)> surfaces[] = {
      [](float x, float y) { return 3.0f * std::fabs(x - y); },            // diagonal ridge
      [](float x, float y) { return std::sin(3 * x) * std::cos(2 * y); },  // waves
      [](float x, float y) { return x > 3.1f && x < 3.4f && y > 1.4f ? 1.0f : 0.0f; },  // step
  };
  for (const auto& height : surfaces) {
    for (std::int32_t orientation : {1, -1}) {
      const SurfaceMesh mesh = height_field(34, 37, height, orientation);
      const surface_export_reduction::detail::MeshGrid grid{mesh.points, mesh.rows, mesh.columns};
      const surface_export_reduction::detail::ReductionLimits limits{0.01, 0.0001, 0.00001};
      for (auto [rs, cs] :
           {std::pair{16, 1}, {1, 16}, {8, 2}, {16, 16}, {8, 8}, {4, 4}, {2, 2}, {32, 1}, {4, 2}}) {
        using surface_export_reduction::detail::RerunScope;
        using surface_export_reduction::detail::run_candidate;
        using surface_export_reduction::detail::winding_of;
        EXPECT_EQ(
            run_candidate(grid, rs, cs, limits, winding_of(orientation),
                          RerunScope::failed_and_neighbours),
            run_candidate(grid, rs, cs, limits, winding_of(orientation), RerunScope::every_cell))
            << rs << "x" << cs;
      }
    }
  }
}

TEST(SurfaceExportReductionCandidate, FailedCellStaysFineAndItsNeighboursKeepTheSharedSide) {
  // 16 x 16 quads in 4 x 4 cells; a bump inside cell (1, 1) fails both tests there only.
  SurfaceMesh mesh = flat(17, 17);
  mesh.points[6 * 17 + 6].z = 1.0f;
  const surface_export_reduction::detail::MeshGrid grid{mesh.points, mesh.rows, mesh.columns};
  const surface_export_reduction::detail::ReductionLimits limits{0.01, 0.0001, 0.00001};
  const auto triangles = surface_export_reduction::detail::run_candidate(
      grid, 4, 4, limits, surface_export_reduction::detail::Winding::Positive);
  // Corner fans 4 x 10, border fans 10, 7, 10, 7 and four of 7, the fine cell 32, its right and
  // lower neighbours fans of 7 and the last inner cell plain (2).
  EXPECT_EQ(triangles.size(), 150u);
  std::set<std::uint64_t> used;
  for (const auto& t : triangles) used.insert(t.begin(), t.end());
  for (std::uint64_t k = 4; k <= 8; ++k) {
    for (std::uint64_t index : {4 * 17 + k, 8 * 17 + k, k * 17 + 4, k * 17 + 8}) {
      EXPECT_TRUE(used.count(index)) << index;
    }
  }
}

TEST(SurfaceExportReductionCandidate, ShortLastCellsBecomeStrips) {
  // 34 x 34 points, 16 x 16 cells: spans 16, 16 and 1 each way. Fans of 34 (corner), 19, 19;
  // the inner cell is plain (2); the one-quad cells are strips of 17 along the border and the
  // last corner cell a 1 x 1 strip of 2.
  const SurfaceMesh mesh = flat(34, 34);
  const surface_export_reduction::detail::MeshGrid grid{mesh.points, mesh.rows, mesh.columns};
  const surface_export_reduction::detail::ReductionLimits limits{0.01, 0.0001, 0.00001};
  const auto triangles = surface_export_reduction::detail::run_candidate(
      grid, 16, 16, limits, surface_export_reduction::detail::Winding::Positive);
  EXPECT_EQ(triangles.size(), 144u);
  // The last cell: (TL, BL, TR) and (TR, BL, BR), the other diagonal than the fine split.
  const std::uint64_t tl = 32 * 34 + 32;
  EXPECT_EQ(triangles[142], (IndexTriple{tl, tl + 34, tl + 1}));
  EXPECT_EQ(triangles[143], (IndexTriple{tl + 1, tl + 34, tl + 35}));
}

TEST(SurfaceExportReduction, SameResultsOnThreadsWhateverTheMemoHolds) {
  const SurfaceMesh a =
      height_field(40, 45, [](float x, float y) { return 0.2f * std::sin(x) * y; });
  const SurfaceMesh b =
      height_field(33, 70, [](float x, float y) { return 0.1f * x * x - 0.05f * y; });
  auto reduce_in_order = [](std::vector<SurfaceMesh> meshes) {
    for (auto& mesh : meshes) reduce_surface_mesh(mesh, 0.02, 1);
    return meshes;
  };
  std::vector<SurfaceMesh> forward;
  std::vector<SurfaceMesh> backward;
  std::thread first([&] { forward = reduce_in_order({a, b, a}); });
  std::thread second([&] { backward = reduce_in_order({b, a, b}); });
  first.join();
  second.join();
  EXPECT_EQ(forward[0].triangles, backward[1].triangles);
  EXPECT_EQ(forward[2].triangles, backward[1].triangles);
  EXPECT_EQ(forward[1].triangles, backward[0].triangles);
  EXPECT_EQ(forward[1].triangles, backward[2].triangles);
  EXPECT_LT(forward[0].triangles.size(), a.triangles.size());
}

TEST(SurfaceExportReductionOverlay, SamplesAgreeInBothTrianglesAndTheMemoKeepsItsBudget) {
  using surface_export_reduction::detail::compute_overlay_samples;
  for (const auto& shape : {surface_export_reduction::detail::ShapeKey{0, 0, 32, 0, 0, 1},
                            surface_export_reduction::detail::ShapeKey{8, 0, 16, 7, 0, 15}}) {
    const auto samples = compute_overlay_samples(shape);
    ASSERT_FALSE(samples.empty());
    for (const auto& s : samples) {
      double fine_r = 0, fine_c = 0, coarse_r = 0, coarse_c = 0;
      for (std::size_t k = 0; k < 3; ++k) {
        fine_r += s.fine_weights[k] * static_cast<double>(s.fine[k].row);
        fine_c += s.fine_weights[k] * static_cast<double>(s.fine[k].col);
        coarse_r += s.coarse_weights[k] * static_cast<double>(shape[2 * k]);
        coarse_c += s.coarse_weights[k] * static_cast<double>(shape[2 * k + 1]);
        EXPECT_GE(s.fine_weights[k], -1e-12);
        EXPECT_GE(s.coarse_weights[k], -1e-12);
      }
      EXPECT_NEAR(fine_r, coarse_r, 1e-9);
      EXPECT_NEAR(fine_c, coarse_c, 1e-9);
    }
  }
  // A shape of more than 200,000 samples is used but never cached.
  const std::uint64_t before = surface_export_reduction::detail::cached_sample_count();
  const auto big = surface_export_reduction::detail::shape_samples({0, 0, 400, 0, 0, 400});
  EXPECT_GT(big->size(), 200'000u);
  EXPECT_EQ(surface_export_reduction::detail::cached_sample_count(), before);
}

TEST(BoundarySignature, CountsUncancelledEdgesByPointBits) {
  const std::vector<Point3f> points{{0, 0, 0},     {1, 0, 0}, {1, 1, 0},       {0, 1, 0},
                                    {-0.0f, 0, 0}, {2, 0, 0}, {1.00001f, 0, 0}};
  auto count = [&](std::vector<IndexTriple> triangles, PointForm form = PointForm::Exact,
                   double step = 0) {
    return boundary_signature(points, triangles, form, step).entries.size();
  };
  EXPECT_EQ(count({{0, 1, 2}, {0, 2, 3}}), 4u);             // the shared diagonal cancels
  EXPECT_EQ(count({{0, 1, 2}, {0, 2, 3}, {0, 1, 5}}), 4u);  // collinear triangle skipped
  EXPECT_EQ(count({{0, 1, 2}, {4, 2, 3}}), 4u);             // -0 is +0
  EXPECT_EQ(count({{0, 1, 2}, {0, 2, 1}}), 0u);             // opposite windings cancel
  EXPECT_EQ(count({{0, 1, 2}, {6, 5, 2}}), 6u);
  EXPECT_EQ(count({{0, 1, 2}, {6, 5, 2}}, PointForm::Quantized, 0.0001),
            4u);  // 1.00001 rounds onto 1
  const auto single =
      boundary_signature(points, std::vector<IndexTriple>{{0, 1, 2}}, PointForm::Exact, 0);
  ASSERT_EQ(single.entries.size(), 3u);
  // Keys ascend; (0,0,0) -> (1,0,0) runs from the smaller point (+1), (1,1,0) -> (0,0,0) does not.
  EXPECT_EQ(single.entries[0].first, (BoundarySignature::PointBits{0, 0, 0}));
  EXPECT_EQ(single.entries[0].second, (BoundarySignature::PointBits{0x3F800000, 0, 0}));
  EXPECT_EQ(single.entries[0].count, 1);
  EXPECT_EQ(single.entries[1].second, (BoundarySignature::PointBits{0x3F800000, 0x3F800000, 0}));
  EXPECT_EQ(single.entries[1].count, -1);
}

}  // namespace
}  // namespace ov::geometry
