/*
 * Exercises T-junction stitching on a closed box that has an extra vertex lying on one top edge,
 * and on variants of it that are moved, extended or oversized. Each test runs the mesh through the
 * local helper, which builds the edge table and calls the stitcher, then counts open edges or
 * checks whether a result came back at all. The first test also follows the stitched mesh through
 * the backend import and export.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>

#include "ov-solid/backend.hpp"
#include "solid_fixtures.hpp"

namespace ov::solid {
namespace {

using fixtures::box_with_top_edge_vertex;

// The edge table is built from the very mesh passed in, so the two cannot disagree. An empty
// result means the stitcher declined.
std::optional<StitchedMesh> stitch(const SolidMesh& mesh, double budget, bool map = false) {
  return stitch_t_junctions(mesh, EdgeTable::build(mesh.triangles), budget, map);
}

TEST(Stitch, VertexOnAnOpenEdgeClosesTheBoxEvenWithATightBudget) {
  const SolidMesh box = box_with_top_edge_vertex();
  const auto out = stitch(box, 1e-10, true);
  ASSERT_TRUE(out);
  // The side triangle (1, 5, 4) becomes a fan of four around its centroid.
  EXPECT_EQ(out->mesh.triangles.size(), 16u);
  EXPECT_EQ(out->mesh.positions.size(), box.positions.size() + 1);
  EXPECT_EQ(EdgeTable::build(out->mesh.triangles).count_open(), 0u);
  ASSERT_TRUE(out->face_map);
  // The face map names the old triangle behind each new one, so old triangle 5 must appear four
  // times: 13 - 1 + 4 = 16 faces.
  EXPECT_EQ(std::count(out->face_map->begin(), out->face_map->end(), 5u), 4);
  EXPECT_NEAR(mesh_signed_volume(out->mesh), 1.0, 1e-15);

  // The operand import stitches and imports it, ids following the face map.
  std::vector<std::uint32_t> ids(box.triangles.size(), 3);
  ids[5] = 4;
  const auto solid = to_backend_solid(box, 1e-10, ids);
  ASSERT_TRUE(solid) << solid.error().message;
  EXPECT_NEAR(solid->volume_or_area(ov::kernel::Measure::Volume), 1.0, 1e-12);
  const auto km = solid->to_kernel_mesh(0);
  // Runs 3 (triangles 0..4), 4 (the fan), 3 (the rest), grouped by id on export.
  EXPECT_EQ(km.run_original_id, (std::vector<std::uint32_t>{3, 3, 4}));
  // Four fan triangles of three indices each make 12.
  EXPECT_EQ(km.run_index.back() - km.run_index[2], 12u);
}

TEST(Stitch, DistanceParameterAndBudgetRules) {
  SolidMesh near_end = box_with_top_edge_vertex();
  near_end.positions[8] = {1e-10, 0, 1};  // t <= 1e-9: never splits
  SolidMesh off_edge = box_with_top_edge_vertex();
  off_edge.positions[8] = {0.5, 0.00001, 1};
  const SolidMesh box = box_with_top_edge_vertex();
  const double nan = std::nan("");
  const struct {
    const char* name;
    // Holds references, so the meshes above must outlive the table.
    const SolidMesh& mesh;
    double budget;
    bool stitched;
  } cases[] = {
      {"near the end", near_end, 1.0, false},
      {"off the edge, wide", off_edge, 0.00002, true},
      {"off the edge, tight", off_edge, 1e-10, false},
      {"zero budget", box, 0.0, false},
      {"negative budget", box, -1.0, false},
      {"NaN budget", box, nan, false},
  };
  for (const auto& c : cases) EXPECT_EQ(stitch(c.mesh, c.budget).has_value(), c.stitched) << c.name;
}

TEST(Stitch, TightBudgetAcceptsPartialProgressWideDoesNot) {
  SolidMesh mesh = box_with_top_edge_vertex();
  const auto base = static_cast<std::uint32_t>(mesh.positions.size());
  // A lone triangle far from the box adds three edges that no vertex can close. The tight budget
  // still returns the mesh with the box repaired and these 3 left open, while the wide one refuses
  // it.
  mesh.positions.insert(mesh.positions.end(), {{10, 0, 0}, {11, 0, 0}, {10, 1, 0}});
  mesh.triangles.push_back({base, base + 1, base + 2});
  const auto tight = stitch(mesh, 1e-10);
  ASSERT_TRUE(tight);
  EXPECT_EQ(EdgeTable::build(tight->mesh.triangles).count_open(), 3u);
  EXPECT_FALSE(stitch(mesh, 0.00002));
}

TEST(Stitch, GivesUpAboveTheOpenEdgeLimit) {
  SolidMesh mesh;
  for (std::uint32_t k = 0; k < 2731; ++k) {  // 8193 open edges
    const double x = 10.0 * k;
    mesh.positions.insert(mesh.positions.end(),
                          {{x, 0, 0}, {x + 1, 0, 0}, {x, 1, 0}, {x + 0.5, 0, 0}});
    // The fourth point of each group lies midway along the first edge and belongs to no triangle.
    mesh.triangles.push_back({4 * k, 4 * k + 1, 4 * k + 2});
  }
  EXPECT_FALSE(stitch(mesh, 1.0));
}

TEST(Stitch, TraceLineOnlyWhenAskedAndItsFailureChangesNothing) {
  const SolidMesh box = box_with_top_edge_vertex();
  ::unsetenv("OV_STL_TRACE");
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(stitch(box, 1e-10));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

  ::setenv("OV_STL_TRACE", "", 1);
  ::testing::internal::CaptureStderr();
  const auto traced = stitch(box, 0.00002);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "EXCHANGE stitched T-junctions old_faces=13 new_faces=16 split_edges=1 "
            "edge_distance_budget_mm=0.00002\n");
  ASSERT_TRUE(traced);

  // Keeps a duplicate of stderr so that it can be restored. While the descriptor is closed the
  // trace has nowhere to go, and the mesh must still equal the traced one.
  const int saved = ::dup(STDERR_FILENO);
  ::close(STDERR_FILENO);
  const auto silent = stitch(box, 0.00002);
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  ::unsetenv("OV_STL_TRACE");
  ASSERT_TRUE(silent);
  EXPECT_EQ(silent->mesh, traced->mesh);
}

}  // namespace
}  // namespace ov::solid
