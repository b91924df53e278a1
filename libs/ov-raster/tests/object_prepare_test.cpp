/*
 * Runs facet meshes through the whole path from snapshot to prepared objects and checks which
 * objects survive, what they hold and that the worker count does not matter. Facet describes a
 * mesh, snapshot() serialises a list of them and reads the bytes back through a view, and
 * prepare() asks for one object by index over an inclusive range of rows. An object that cannot be
 * seen or is malformed comes back as an empty list, not as a failure. The last test covers the
 * memory estimates made from the object records.
 */
#include "ov-raster/prepare/object_prepare.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <utility>

#include "ov-raster/prepare/facet_prepare.hpp"
#include "ov-raster/snapshot/snapshot_build.hpp"
#include "ov-scene/facet_mesh.hpp"
#include "scene_fixture.hpp"

namespace ov::raster {
namespace {

// sizes holds the corner count of each polygon, and indices lists the corners of all polygons one
// after another, so the sizes must add up to the length of indices.
struct Facet {
  std::vector<Point3f> points;
  std::vector<std::uint32_t> sizes;
  std::vector<std::uint32_t> indices;
  std::uint32_t options = 0;
  std::uint32_t material = 0;
};

// A snapshot of facet meshes seen through identity matrices (screen = model x, y), 64 x 64.
struct Scene {
  // view is made over the bytes in blob, so the two have to stay together for as long as the view
  // is read.
  QtrsSnapshot blob;
  SnapshotView view;
  std::vector<PreparedMaterial> materials;
};

Scene snapshot(const std::vector<Facet>& facets, std::uint32_t shading_mode) {
  RasterSceneInput in;
  in.width = in.height = 64;
  in.shading_mode = shading_mode;
  for (const Facet& f : facets) {
    RasterObject o;
    o.kind = kFacetKind;
    o.payload = scene::facet_mesh_bytes({f.points, f.sizes, f.indices});
    o.point_count = static_cast<std::uint32_t>(f.points.size());
    o.polygon_count = static_cast<std::uint32_t>(f.sizes.size());
    o.options = f.options;
    o.material_index = f.material;
    in.objects.push_back(std::move(o));
    // One default material is added per facet, so valid material indices run from 0 to the number
    // of facets minus 1.
    in.materials.emplace_back();
  }
  Scene s;
  s.blob = *write_qtrs_snapshot(in);
  s.view = *view_qtrs_snapshot(s.blob.bytes);
  for (std::uint64_t j = 0; j < s.view.material_count(); ++j) {
    // Material records are 152 bytes each and lie end to end, so record j starts at j * 152.
    s.materials.push_back(*unpack_render_material(s.view.materials.subspan(j * 152, 152)));
  }
  return s;
}

// Corners go (x0, y0), right, diagonal, down the list to (x0, y0 + side), which makes the face
// normal point along +z. Options and material keep their zero defaults.
Facet square(float x0, float y0, float side) {
  return {{{x0, y0, 0}, {x0 + side, y0, 0}, {x0 + side, y0 + side, 0}, {x0, y0 + side, 0}},
          {4},
          {0, 1, 2, 3}};
}

std::vector<PreparedObject> prepare(const Scene& s, std::uint64_t index, std::int32_t first,
                                    std::int32_t last, ObjectWindow window = {}) {
  // Unwrapping takes success for granted; tests look at the list, where empty means that there is
  // nothing to draw.
  return *prepare_object(s.view, s.materials, index, first, last, window);
}

TEST(FacetPrepare, MaterialShadingTriangulatesEveryPolygon) {
  Facet mesh = square(2, 3, 4);
  mesh.points.push_back({20, 3, 0});
  mesh.sizes.push_back(3);
  // The added triangle shares corners 1 and 2 with the square. The square gives 2 triangles and 4
  // frames, the triangle 1 and 3, hence 3 triangles and 7 frames.
  mesh.indices.insert(mesh.indices.end(), {1, 4, 2});
  const Scene s = snapshot({mesh}, 1);
  const auto objects = prepare(s, 0, 0, 63);
  ASSERT_EQ(objects.size(), 1u);
  const PreparedObject& o = objects[0];
  EXPECT_EQ(o.triangles.size(), 3u);
  EXPECT_EQ(o.attributes.size(), 7u);  // corners are repeated per polygon
  EXPECT_TRUE(o.edges.empty());
  EXPECT_EQ(o.first_row, 3);
  EXPECT_EQ(o.last_row, 7);
  EXPECT_EQ(o.source_index, 0);
  // (p2 - p1) x (p0 - p1) of a counter-clockwise polygon points along +z.
  EXPECT_EQ(o.attributes[0].normal, (Point3f{0, 0, 1}));
}

TEST(FacetPrepare, VertexColourShadingKeepsEdges) {
  // Rows 3.0 to 5.0 on the left, a 3.2-to-3.9 sliver on the right, horizontal top and bottom.
  const Facet mesh{{{0, 3, 0}, {4, 3.2f, 0}, {4, 3.9f, 0}, {0, 5, 0}}, {4}, {0, 1, 2, 3}};
  const Scene s = snapshot({mesh}, 0);
  const auto objects = prepare(s, 0, 0, 63);
  ASSERT_EQ(objects.size(), 1u);
  const PreparedObject& o = objects[0];
  EXPECT_TRUE(o.triangles.empty());
  ASSERT_EQ(o.polygons.size(), 1u);
  // 0→1 (3 to 3.2: rows 3..3), 1→2 skipped (both round to 4), 2→3 (3.9 to 5), 3→0 (3 to 5).
  ASSERT_EQ(o.edges.size(), 3u);
  // edges[2] is the side 3→0. It runs along x = 0, so its x step is zero, and its end_row of 5 is
  // exclusive while the object's last_row of 4 is inclusive.
  EXPECT_EQ(o.edges[2].first_row, 3);
  EXPECT_EQ(o.edges[2].end_row, 5);
  EXPECT_EQ(o.edges[2].x_step, 0.0f);
  EXPECT_EQ(o.first_row, 3);
  EXPECT_EQ(o.last_row, 4);

  // All corners are on row 3, so each edge starts and ends on the same row and is skipped, and
  // nothing is left to draw.
  const Facet flat_line{{{0, 3, 0}, {4, 3, 0}, {2, 3, 0}}, {3}, {0, 1, 2}};
  EXPECT_TRUE(prepare(snapshot({flat_line}, 0), 0, 0, 63).empty());
}

TEST(FacetPrepare, BrokenOrUnseenMeshesAreInvisible) {
  Facet two = square(0, 0, 2);
  // Polygons with two corners have no area, although the sizes still add up to the four indices.
  two.sizes = {2, 2};
  Facet too_many = square(0, 0, 2);
  // The indices are all valid here, so the corner count of 1025 alone must get the mesh turned
  // away.
  too_many.sizes = {1025};
  too_many.indices.assign(1025, 0);
  Facet negative = square(0, 0, 2);
  // Read as a signed number this index is -1. The next case uses 4, the first index past the four
  // points.
  negative.indices[1] = 0xFFFFFFFF;
  Facet past = square(0, 0, 2);
  past.indices[1] = 4;
  const Facet left = square(-10, 0, 8.5f);  // columns -10..-1.5
  // Rows 100..102 lie past the last requested row, 63.
  const Facet below = square(0, 100, 2);
  for (const Facet& f : {two, too_many, negative, past, left, below}) {
    EXPECT_TRUE(prepare(snapshot({f}, 1), 0, 0, 63).empty());
  }
}

TEST(ObjectPrepare, MaterialIndexAndWindows) {
  Facet no_material = square(0, 0, 4);
  no_material.material = 3;  // one past the three materials
  Facet all_ones = square(0, 0, 4);
  all_ones.material = 0xFFFFFFFF;
  // Object 0 covers rows 60..64 and has a valid material. The other two differ from it in having a
  // material index out of range, and they vanish without an error.
  const Scene s = snapshot({square(0, 60, 4), no_material, all_ones}, 1);
  EXPECT_EQ(prepare(s, 0, 0, 80).size(), 1u);
  EXPECT_TRUE(prepare(s, 1, 0, 63).empty());
  EXPECT_TRUE(prepare(s, 2, 0, 63).empty());

  ObjectWindow rows;
  rows.mode = ObjectWindow::Mode::RowRange;
  rows.first_row = 70;
  rows.last_row = 80;
  EXPECT_FALSE(window_overlaps(rows, 0, 63));
  // The window starts at row 70, yet a band ending at 68 still counts as touching it: the check
  // leaves a margin of at least two rows. A band ending at 63 is too far away.
  EXPECT_TRUE(window_overlaps(rows, 0, 68));
  EXPECT_TRUE(prepare(s, 0, 0, 63).size() == 1);
  EXPECT_TRUE(prepare(s, 0, 0, 63, rows).empty());
  EXPECT_EQ(prepare(s, 0, 0, 68, rows).size(), 1u);
  // At the lowest possible row the margin must not wrap round to a large positive row, which would
  // make the window look distant.
  rows.first_row = INT32_MIN;
  rows.last_row = INT32_MIN;
  EXPECT_TRUE(window_overlaps(rows, INT32_MIN, INT32_MIN));
  ObjectWindow box;
  box.mode = ObjectWindow::Mode::ScreenBox;
  box.min_x = -9;
  box.max_x = -1.5f;
  box.max_y = 10;
  box.width = 64;
  EXPECT_FALSE(window_overlaps(box, 0, 63));
  // A bound that is not a number cannot prove the object unseen, so the window must count as
  // overlapping.
  box.max_x = std::numeric_limits<float>::quiet_NaN();
  EXPECT_TRUE(window_overlaps(box, 0, 63));
}

// A wavy grid of n x n quads (triangles when `split`) over the 64 x 64 image.
Facet wavy_grid(std::uint32_t n, bool split) {
  Facet f;
  for (std::uint32_t i = 0; i <= n; ++i)
    for (std::uint32_t j = 0; j <= n; ++j) {
      const float x = 64.0f * float(j) / float(n);
      const float y = 64.0f * float(i) / float(n);
      f.points.push_back({x, y, 3.0f * std::sin(x * 0.3f) * std::cos(y * 0.2f)});
    }
  for (std::uint32_t i = 0; i < n; ++i)
    for (std::uint32_t j = 0; j < n; ++j) {
      // Points are stored n + 1 to a row, so the corner below a is a + n + 1. With n = 40 the
      // first cell is a = 0, b = 1, c = 42, d = 41, and splitting it cuts along a to c.
      const std::uint32_t a = i * (n + 1) + j;
      const std::uint32_t b = a + 1;
      const std::uint32_t c = a + n + 2;
      const std::uint32_t d = a + n + 1;
      if (split) {
        f.sizes.insert(f.sizes.end(), {3, 3});
        f.indices.insert(f.indices.end(), {a, b, c, a, c, d});
      } else {
        f.sizes.push_back(4);
        f.indices.insert(f.indices.end(), {a, b, c, d});
      }
    }
  return f;
}

// One large mesh is prepared in ranges on several workers: every record field is the same as on
// one, for triangles and quads, in both shading modes, smooth and flat.
TEST(FacetPrepare, LargeMeshPreparesAlikeOnAnyWorkerCount) {
  for (const bool split : {true, false}) {
    for (const std::uint32_t mode : {0u, 1u}) {
      for (const std::uint32_t options : {0u, 1u}) {
        // 180 x 180 cells make 32400 quads or 64800 triangles, enough work to be shared out in
        // ranges.
        Facet mesh = wavy_grid(180, split);
        mesh.options = options;
        const Scene s = snapshot({mesh}, mode);
        // The arguments after the rows are the window, the cancel flag and the worker count. A
        // count of 1 gives the reference for the others.
        const auto one = *prepare_object(s.view, s.materials, 0, 0, 63, {}, nullptr, 1);
        ASSERT_EQ(one.size(), 1u);
        for (const std::uint64_t workers : {4u, 32u}) {
          const auto many = *prepare_object(s.view, s.materials, 0, 0, 63, {}, nullptr, workers);
          EXPECT_TRUE(fixture::same_objects(one, many))
              << split << " " << mode << " " << options << " " << workers;
        }
      }
    }
  }
}

// A smooth triangle mesh keeps one frame per point for the corners that take their vertex
// normal; its triangles see the same frames and screen points as with a frame per corner, which
// the same grid gets when many corners of its own (disjoint quads beside it) come with it.
TEST(FacetPrepare, SharedPointFramesGiveTheTrianglesTheirCornerFrames) {
  const Facet grid = wavy_grid(40, true);
  Facet mixed = grid;
  const auto base = static_cast<std::uint32_t>(mixed.points.size());
  for (std::uint32_t q = 0; q < 4000; ++q) {
    // The quads start at x = 70 while the grid ends at 64, so they share no point with it and
    // leave its vertex normals alone. The test on x < 65 below can then pick out the grid's
    // triangles.
    const float x = 70.0f + float(q % 50);
    const float y = float(q / 50) * 0.8f;
    for (const Point3f p : {Point3f{x, y, 0}, Point3f{x + 0.5f, y, 0},
                            Point3f{x + 0.5f, y + 0.5f, 1}, Point3f{x, y + 0.5f, 0}})
      mixed.points.push_back(p);
    mixed.sizes.push_back(4);
    const std::uint32_t a = base + 4 * q;
    mixed.indices.insert(mixed.indices.end(), {a, a + 1, a + 2, a + 3});
  }
  const Scene alone = snapshot({grid}, 1);
  const Scene beside = snapshot({mixed}, 1);
  for (const std::uint64_t workers : {1u, 4u}) {
    const auto shared = *prepare_object(alone.view, alone.materials, 0, 0, 63, {}, nullptr, workers);
    const auto own = *prepare_object(beside.view, beside.materials, 0, 0, 63, {}, nullptr, workers);
    ASSERT_EQ(shared.size(), 1u);
    ASSERT_EQ(own.size(), 1u);
    // The grid has 41 x 41 = 1681 points but 9600 corners, so sharing saves most frames. With the
    // 4000 quads there are 25600 corners, and each gets its own frame.
    EXPECT_EQ(shared[0].attributes.size(), grid.points.size());
    EXPECT_EQ(own[0].attributes.size(), mixed.indices.size());
    // Frames one per point are few and shared: the renderer reads the normals from them.
    EXPECT_TRUE(shared[0].triangle_normals.empty());
    EXPECT_EQ(own[0].triangle_normals.size(), own[0].triangles.size());
    // The grid's triangles in plan order, each with what it reads through its vertices.
    const auto resolved = [](const PreparedObject& o) {
      std::vector<std::pair<PreparedTriangle, std::array<VertexAttributes, 3>>> out;
      for (std::size_t i = 0; i < o.triangles.size(); ++i) {
        PreparedTriangle t = o.triangles[i];
        if (!(t.screen[0].x < 65)) continue;
        std::array<VertexAttributes, 3> frames;
        for (std::size_t c = 0; c < 3; ++c) frames[c] = o.attributes[t.vertices[c]];
        // Vertex indices differ between the two layouts by design. They are cleared after the
        // frames have been looked up, so that the comparison sees only what the indices lead to.
        t.vertices = {};
        if (!o.triangle_normals.empty()) {
          for (std::size_t c = 0; c < 3; ++c) EXPECT_EQ(o.triangle_normals[i][c], frames[c].normal);
        }
        out.emplace_back(t, frames);
      }
      return out;
    };
    const auto a = resolved(shared[0]);
    // Two triangles per cell of a 40 x 40 grid: none may be lost, or both lists could agree by
    // being short.
    EXPECT_EQ(a.size(), 2u * 40 * 40);
    EXPECT_TRUE(a == resolved(own[0])) << workers;
  }
}

TEST(ObjectPrepare, Estimates) {
  Facet ten;
  ten.points.assign(10, Point3f{});
  ten.sizes.assign(4, 3);
  ten.indices.assign(12, 0);
  RasterSceneInput in;
  in.width = in.height = 8;
  RasterObject facet;
  facet.kind = kFacetKind;
  facet.payload = scene::facet_mesh_bytes({ten.points, ten.sizes, ten.indices});
  facet.point_count = 10;
  facet.polygon_count = 4;
  in.objects.push_back(facet);
  const std::vector<Point3f> controls(16);
  SurfaceDescription surface;
  surface.points = controls;
  surface.u_count = surface.v_count = 4;
  surface.u_subdivisions = surface.v_subdivisions = 8;
  surface.u_start = surface.v_start = surface.u_end = surface.v_end = 1;
  push_surface_object(in, Mat4::identity(), Mat4::identity(), 0, 0, surface);
  in.objects.push_back(RasterObject{});  // empty payload
  const QtrsSnapshot blob = *write_qtrs_snapshot(in);
  const SnapshotView view = *view_qtrs_snapshot(blob.bytes);
  // The estimate works from the view and the object's record, without preparing anything.
  const auto estimate = [&](std::uint64_t i) {
    return estimate_object_prepare_bytes(view, read_object_record(view.object_record(i)));
  };
  EXPECT_EQ(estimate(0), 3'296u);
  EXPECT_EQ(estimate(1), 18'528u);
  // An object with an empty payload costs nothing and must not make the estimate fail.
  EXPECT_EQ(estimate(2), 0u);
}

}  // namespace
}  // namespace ov::raster
