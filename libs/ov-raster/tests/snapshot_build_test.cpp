/*
 * Turns small scenes into binary snapshots and reads them back through the snapshot view,
 * comparing records, payloads and tree nodes with the scene they came from. Several scene objects
 * can share one record, because the parts of a Block are written together, so scene indices and
 * record indices differ. Other tests alter a valid scene in one place and expect a refusal, and
 * the last one turns a scene surface straight into a placed mesh.
 */
#include "ov-raster/snapshot/snapshot_build.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "../../ov-scene/tests/scene_fixtures.hpp"
#include "ov-raster/snapshot/block_payload.hpp"
#include "ov-raster/snapshot/snapshot_view.hpp"

namespace ov::raster {
namespace {

using namespace ov::scene::testing;
using scene::SceneRootLists;

// A 3 x 3 open Surface with subdivisions 0 (the snapshot writes 1).
jcd::Surface surface3x3() {
  jcd::Surface s;
  s.header = header();
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) {
      // The column gives x and the row gives y, so the surface is flat at z = 0 and spans 0 to 2
      // both ways.
      s.points.push_back({static_cast<float>(c), static_cast<float>(r), 0, 0});
    }
  }
  s.rows = s.columns = 3;
  s.orientation = 1;
  return s;
}

std::uint32_t word_at(std::span<const std::uint8_t> b, std::size_t at) {
  std::uint32_t v;
  // Copying the bytes allows any offset, aligned or not. Nothing checks the range, so at + 4 must
  // lie within the span.
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

// Passing nullopt for the materials leaves the builder to supply them; the three-record scene
// below ends up with three.
std::expected<QtrsSnapshot, SnapshotError> build_default(const SceneRootLists& scene,
                                                         std::uint32_t mode = 1, bool tree = true) {
  return build_raster_snapshot(scene, SnapshotCamera{}, 64, 48, tree, std::nullopt, {}, mode);
}

TEST(SnapshotBuild, EmptySceneIsTheHeaderAlone) {
  auto blob = build_default(build({}));
  ASSERT_TRUE(blob);
  EXPECT_EQ(blob->bytes.size(), 400u);
  EXPECT_EQ(word_at(blob->bytes, 384), 0u);
}

TEST(SnapshotBuild, SurfaceFacetAndBlockRecords) {
  const SceneRootLists scene = build({triangle_facet(), surface3x3(), square_block()});
  ASSERT_EQ(scene.objects.size(), 5u);  // facet, surface, three Block parts
  ASSERT_EQ(scene.blocks.size(), 1u);
  auto blob = build_default(scene);
  ASSERT_TRUE(blob);
  auto view = view_qtrs_snapshot(blob->bytes);
  ASSERT_TRUE(view);
  // The five scene objects become three records: the facet, the surface, and one for all three
  // Block parts.
  ASSERT_EQ(view->object_count, 3u);
  EXPECT_EQ(view->material_count(), 3u);
  EXPECT_EQ(view->shading_mode(), 1u);
  float point[3];
  std::memcpy(point, view->header.data() + 368, 12);
  // Half of the 64 x 48 image: 24 comes from the height and 32 from the width.
  EXPECT_EQ(point[0], 24.0f);
  EXPECT_EQ(point[1], 32.0f);

  const ObjectRecord facet = read_object_record(view->object_record(0));
  EXPECT_EQ(facet.kind, kFacetKind);
  EXPECT_EQ(facet.point_count, 4u);
  EXPECT_EQ(facet.polygon_count, 4u);
  // Four points of 12 bytes, four polygon sizes of 4 bytes and twelve indices of 4 bytes: 48 + 16
  // + 48 = 112 bytes.
  EXPECT_EQ(facet.payload_length, 4u * 12 + 4u * 4 + 12u * 4);

  const ObjectRecord surface = read_object_record(view->object_record(1));
  EXPECT_EQ(surface.kind, kSurfaceKind);
  EXPECT_EQ(surface.options, 0x53u);
  EXPECT_EQ(surface.material_index, 1u);
  const auto head = object_payload(*view, surface);
  EXPECT_EQ(word_at(head, 8), 1u);  // subdivision 0 written as 1
  EXPECT_EQ(word_at(head, 12), 1u);
  EXPECT_EQ(word_at(head, 40), 1u);
  EXPECT_EQ(word_at(head, 44), kSurfaceOrientationTag);

  const ObjectRecord block = read_object_record(view->object_record(2));
  EXPECT_EQ(block.kind, kBlockKind);
  EXPECT_EQ(block.material_index, 2u);
  auto decoded = check_block_payload(object_payload(*view, block));
  ASSERT_TRUE(decoded);
  const auto& bkr1 = std::get<Bkr1View>(*decoded);
  ASSERT_EQ(bkr1.surfaces.size(), 3u);
  for (std::size_t k = 0; k < 3; ++k) {
    // The Block's parts follow the facet and the surface, so part k is scene object 2 + k. Its
    // surface must come out in the same order, with the padded count in place of the scene's own.
    const auto& g = scene.objects[2 + k].grid;
    EXPECT_EQ(bkr1.surfaces[k].pu, padded_count(g.u_count, g.u_start, g.u_end, g.u_closed));
    EXPECT_EQ(bkr1.surfaces[k].u_closed, g.u_closed != 0 ? 1 : 0);
  }
  EXPECT_FALSE(bkr1.near_caps.empty());
  EXPECT_FALSE(bkr1.far_caps.empty());
  EXPECT_EQ(bkr1.depth_axis, static_cast<std::uint64_t>(scene.blocks[0].depth_axis));

  // Every leaf of a Block part names the Block's record.
  for (std::uint64_t i = 0; i < view->node_count; ++i) {
    const auto n = view->node(i);
    // Leaves hold record indices, not scene indices. The scene objects 3 and 4 are Block parts
    // without a record of their own, so an index above 2 would mean the mapping was skipped.
    if (n.kind == RenderNode::kLeaf) {
      EXPECT_LE(n.object_index, 2);
    }
  }
  EXPECT_GT(view->node_count, 0u);
  EXPECT_EQ(padded_count(5, 0, 0, 1), 8u);  // a closed direction of 5 controls pads to 8
}

TEST(SnapshotBuild, RefusedScenes) {
  const SceneRootLists base = build({triangle_facet(), square_block()});
  struct Case {
    const char* name;
    void (*change)(SceneRootLists&);
  };
  // The base scene has the facet as object 0 and the Block parts as objects 1 to 3. A last_object
  // of 4 therefore points one past the end, and a first_object of 0 pulls the facet into the
  // Block's range.
  const Case cases[] = {
      {"admission error",
       [](SceneRootLists& s) {
         s.admission_errors.push_back({0, "x"});
       }},
      {"Block past the objects", [](SceneRootLists& s) { s.blocks[0].last_object = 4; }},
      {"overlapping Blocks", [](SceneRootLists& s) { s.blocks.push_back(s.blocks[0]); }},
      {"Block of another node", [](SceneRootLists& s) { s.blocks[0].first_object = 0; }},
      {"Block part with u_count 1", [](SceneRootLists& s) { s.objects[1].grid.u_count = 1; }},
      {"Block part from a document",
       [](SceneRootLists& s) { s.objects[1].surface_source->from_document = true; }},
      {"neither grid nor facet", [](SceneRootLists& s) { s.objects[0].facet.reset(); }},
  };
  for (const Case& c : cases) {
    SceneRootLists scene = base;
    c.change(scene);
    auto blob = build_default(scene);
    ASSERT_FALSE(blob) << c.name;
    EXPECT_EQ(code(blob.error()), 4u) << c.name;
  }
  EXPECT_EQ(code(build_default(build({}), 2).error()), 4u);  // shading mode 2, no materials
  const auto materials = scene::default_render_materials(base, 1).materials;
  const std::span<const scene::RenderMaterial> short_list(materials.data(), materials.size() - 1);
  // A caller's own material list must cover the scene: leaving out just the last entry is refused,
  // and the full list is accepted.
  EXPECT_FALSE(build_raster_snapshot(base, {}, 8, 8, true, short_list, {}, 1));
  EXPECT_TRUE(build_raster_snapshot(base, {}, 8, 8, true,
                                    std::span<const scene::RenderMaterial>(materials), {}, 1));
}

TEST(SnapshotBuild, TreeOnlyWhenAskedAndValid) {
  SceneRootLists scene = build({triangle_facet()});
  EXPECT_EQ(word_at(build_default(scene, 1, false)->bytes, 384), 0u);
  // An invalid tree does not fail the build. The snapshot is written without nodes, and the root
  // word at 392 stays 0 as well.
  scene.render_tree_valid = false;
  const auto blob = build_default(scene);
  EXPECT_EQ(word_at(blob->bytes, 384), 0u);
  EXPECT_EQ(word_at(blob->bytes, 392), 0u);
}

TEST(SnapshotBuild, BlockOfAReferenceKeepsLibraryCoordinates) {
  scene::LibrarySlot slot;
  slot.object = square_block();
  slot.kind = 5;
  const scene::GemLibrary library{slot};
  Mat4 lift = Mat4::identity();
  // Element 14 is the z translation, so the reference lifts the Block by 100.
  lift[14] = 100;
  const SceneRootLists scene = build({ref(0, lift)}, &library);
  ASSERT_EQ(scene.blocks.size(), 1u);
  // The lift must stay out of the Block's own frame. It travels in the record's placement instead,
  // and having it in both places would apply it twice.
  EXPECT_EQ(scene.blocks[0].frame_transform_copy, Mat4::identity());
  auto blob = build_default(scene);
  ASSERT_TRUE(blob);
  auto view = view_qtrs_snapshot(blob->bytes);
  ASSERT_TRUE(view);
  ASSERT_EQ(view->object_count, 1u);
  const ObjectRecord block = read_object_record(view->object_record(0));
  EXPECT_EQ(block.flags & 1, 1u);          // the renderer applies the placement
  EXPECT_EQ(block.placement[14], 100.0f);  // the reference's lift
  const auto decoded = check_block_payload(object_payload(*view, block));
  ASSERT_TRUE(decoded);
  const auto prepared = prepare_block_payload(*decoded);
  ASSERT_TRUE(prepared);
  for (const auto* caps : {&prepared->near_caps, &prepared->far_caps}) {
    // Empty caps would let the loop below pass without checking a single triangle.
    ASSERT_FALSE(caps->empty());
    // In library coordinates the caps stay near z = 0; with the lift mixed in they would lie near
    // 100.
    for (const geometry::Triangle3f& t : *caps) EXPECT_LT(std::fabs(t.a.z), 10.0f);
  }
}

TEST(SceneSurfaceMesh, PlacesPointsAndReportsFailures) {
  SceneRootLists scene = build({triangle_facet(), surface3x3()});
  scene::SceneObject surface = scene.objects[1];
  surface.surface_source->outer_placement[12] = 100;  // move x by 100
  auto mesh = scene_surface_mesh(surface);
  ASSERT_TRUE(mesh) << mesh.error();
  // The surface's x values of 0 to 2 move to 100 to 102, so the bound of 99 leaves some slack.
  for (const Point3f& p : mesh->points) EXPECT_GE(p.x, 99.0f);
  EXPECT_FALSE(mesh->cap_triangles.empty());

  EXPECT_EQ(scene_surface_mesh(scene.objects[0]).error(), "missing surface shape");
  core::CancelFlag cancel;
  cancel.cancel();
  EXPECT_EQ(scene_surface_mesh(surface, &cancel).error(), "surface preparation cancelled");
  scene::SceneObject no_source = scene.objects[1];
  no_source.surface_source.reset();
  EXPECT_EQ(scene_surface_mesh(no_source).error(), "missing surface export source");
  scene::SceneObject huge = scene.objects[1];
  // 3e38 still fits in a float, whose largest value is about 3.4e38, but multiplied by the
  // surface's x of 2 it overflows. The error names slot 1 because the surface is the second object
  // of the document.
  huge.surface_source->placement[0] = 3e38f;
  EXPECT_EQ(scene_surface_mesh(huge).error(),
            "surface export transform overflow at document slot 1");
}

}  // namespace
}  // namespace ov::raster
