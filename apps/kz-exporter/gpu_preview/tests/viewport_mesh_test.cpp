/*
 * Turns small hand-made documents into viewport meshes and checks chunks, sharing, bounds and the
 * refusals that send a scene to the CPU. The helpers form a chain: objects become entries and then
 * root lists through scene_of, with library_of supplying the gems that references point to, and
 * build adds default materials and large memory limits. Tests that need other materials, a small
 * allowance or a chosen share key call the builders directly.
 */
#include "kz-exporter/gpu_preview/viewport_mesh.hpp"

#include "surface_texture_coordinates.hpp"
#include "viewport_mesh_keyed.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>

namespace ov::exporter::gpu_preview {
namespace {

using geometry::Mat4;
using scene::GemLibrary;
using scene::LayerOptions;
using scene::SceneRootLists;

// 2^40 bytes, far above what these scenes need, so the budget does not decide the result unless a
// test passes a smaller number.
constexpr std::uint64_t kLarge = 1ull << 40;

// The document keeps matrices as raw 32-bit words, so the bits are carried over and not the
// values: 1.0f becomes 0x3F800000 and not 1.
jcd::Matrix words(const Mat4& m) {
  jcd::Matrix w{};
  for (std::size_t i = 0; i < 16; ++i) w[i] = std::bit_cast<std::uint32_t>(m[i]);
  return w;
}

jcd::JcdObjectHeader header(std::uint32_t flags = 0) {
  jcd::JcdObjectHeader h;
  h.flags = flags;
  h.facet_frame = words(Mat4::identity());
  h.placement = words(Mat4::identity());
  return h;
}

// A tetrahedron; `lift` moves its apex.
jcd::Facet tetrahedron(std::uint32_t flags = 0, float lift = 1) {
  jcd::Facet f;
  f.header = header(flags);
  f.points = {{0, 0, 0, 0}, {1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, lift, 0}};
  // Four triangles use twelve indices. The sizes must add up to the index count, and tests that
  // change one list take care of the other.
  f.polygon_sizes = {3, 3, 3, 3};
  f.polygon_indices = {0, 2, 1, 0, 1, 3, 0, 3, 2, 1, 2, 3};
  return f;
}

jcd::Ref ref(std::uint32_t target, float dx) {
  jcd::Ref r;
  r.header = header();
  Mat4 m = Mat4::identity();
  // Element 12 is the x translation, so dx moves the gem along x alone.
  m[12] = dx;
  r.transform = words(m);
  r.target = target;
  return r;
}

SceneRootLists scene_of(std::vector<jcd::JcdObject> objects, const GemLibrary* library) {
  std::vector<jcd::JcdEntry> entries;
  for (auto& o : objects) entries.push_back({std::move(o), jcd::kMarkerColon});
  return scene::build_scene_root_lists(entries, 0, library, LayerOptions::all_enabled());
}

GemLibrary library_of(std::vector<jcd::JcdObject> objects) {
  GemLibrary library;
  for (auto& o : objects) {
    scene::LibrarySlot slot;
    slot.kind = o.type_id();
    // The kind is read before the object is moved from below. The index equals the position in the
    // list, which is the number a reference gives as its target.
    slot.library_index = library.size();
    slot.object = std::move(o);
    library.push_back(std::move(slot));
  }
  return library;
}

std::expected<ViewportMesh, std::string> build(const SceneRootLists& scene,
                                               const core::CancelFlag* cancel = nullptr) {
  return build_viewport_mesh(scene, scene::default_render_materials(scene, 1), kLarge, kLarge,
                             cancel);
}

TEST(ViewportMesh, SurfaceTextureCoordinatesOfDegenerateAxesAreZero) {
  using UV = std::array<float, 2>;
  struct Case {
    std::size_t rows, columns;
    std::vector<UV> expected;
  };
  const Case cases[] = {
      {2, 3, {{0, 0}, {0, 0.5f}, {0, 1}, {1, 0}, {1, 0.5f}, {1, 1}}},
      {1, 3, {{0, 0}, {0, 0.5f}, {0, 1}}},  // one sampled row
      {3, 1, {{0, 0}, {0.5f, 0}, {1, 0}}},  // one sampled column
      {1, 1, {{0, 0}}},
  };
  for (const auto& c : cases) {
    const auto uv = surface_texture_coordinates(c.rows, c.columns, c.expected.size());
    EXPECT_EQ(uv, c.expected) << c.rows << " x " << c.columns;
    for (const auto& p : uv) EXPECT_TRUE(std::isfinite(p[0]) && std::isfinite(p[1]));
  }
}

TEST(ViewportMesh, LibraryGemsShareOneChunk) {
  const GemLibrary library = library_of({tetrahedron(), tetrahedron(0, 2)});
  const auto scene = scene_of({ref(0, 0), ref(0, 5), ref(1, 9)}, &library);
  const auto mesh = build(scene);
  ASSERT_TRUE(mesh.has_value()) << mesh.error();
  ASSERT_EQ(mesh->chunks.size(), 2u);  // the scene chunk holds nothing and is dropped
  // References 0 and 1 name the same gem and become two instances of one chunk; the taller gem
  // gets a chunk of its own.
  EXPECT_EQ(mesh->chunks[0].instances.size(), 2u);
  EXPECT_EQ(mesh->chunks[1].instances.size(), 1u);
  EXPECT_EQ(mesh->reference_instances, 3u);
  // Triangles are counted per instance: 3 instances of 4 triangles make 12, though just 8 are
  // stored.
  EXPECT_EQ(mesh->drawn_triangles, 12u);
  // The last reference moves a gem of width 1 by 9, so placed positions count towards the bounds.
  EXPECT_EQ(mesh->bounds_max[0], 10.0f);
}

TEST(ViewportMesh, FlatFacetsDoNotShareAndCreasesSplit) {
  // Smooth (bit 17 set) and flat (clear) copies of one gem are two chunks.
  const GemLibrary library = library_of({tetrahedron(0x20000), tetrahedron()});
  const auto mesh = build(scene_of({ref(0, 0), ref(1, 3)}, &library));
  ASSERT_TRUE(mesh.has_value()) << mesh.error();
  ASSERT_EQ(mesh->chunks.size(), 2u);
  // The flat copy never shares a vertex; the smooth one shares corners whose face normal stays
  // within 60 degrees of the averaged normal and splits the rest (the apexes' creases).
  EXPECT_EQ(mesh->chunks[1].vertices.size(), 12u);
  // At the origin the three faces point along -x, -y and -z, each about 55 degrees from their
  // average, so that corner is shared. Other corners split, which puts the total between 4 and 12.
  EXPECT_GT(mesh->chunks[0].vertices.size(), 4u);
  EXPECT_LT(mesh->chunks[0].vertices.size(), 12u);
}

TEST(ViewportMesh, RefusalsThatFallBackToTheCpu) {
  EXPECT_EQ(build(scene_of({jcd::Curve{}}, nullptr)).error(),
            "curve-only scene uses CPU rendering");
  jcd::Facet perspective = tetrahedron();
  Mat4 m = Mat4::identity();
  // Element 11 makes w depend on z, so the matrix is finite but no longer affine.
  m[11] = 0.5f;
  perspective.header.facet_frame = words(m);
  EXPECT_EQ(build(scene_of({perspective}, nullptr)).error(),
            "GPU viewport requires finite affine placement");
  // The plain facet could be drawn, but one reference without a library refuses the whole scene,
  // so a gem is never left out silently.
  const auto unresolved = scene_of({tetrahedron(), ref(0, 0)}, nullptr);
  EXPECT_EQ(build(unresolved).error(), "unresolved gem geometry uses CPU rendering");
  jcd::Facet two = tetrahedron();
  // 2 + 3 + 3 + 3 + 1 still equals the 12 indices, so the refusal is due to the short polygon and
  // not to a mismatch in the lists.
  two.polygon_sizes = {2, 3, 3, 3, 1};
  EXPECT_EQ(build(scene_of({two}, nullptr)).error(), "facet has fewer than three vertices");
  core::CancelFlag cancel;
  cancel.cancel();
  EXPECT_EQ(build(scene_of({tetrahedron()}, nullptr), &cancel).error(),
            "GPU geometry preparation cancelled");
}

TEST(ViewportMesh, TransparencyAloneBuildsACsgTree) {
  const auto scene = scene_of({tetrahedron()}, nullptr);
  auto materials = scene::default_render_materials(scene, 1);
  materials.materials[0].transparency = 0.3f;
  const auto mesh = build_viewport_mesh(scene, materials, kLarge, kLarge, nullptr);
  ASSERT_TRUE(mesh.has_value()) << mesh.error();
  EXPECT_TRUE(mesh->csg_tree.has_value());
  EXPECT_FALSE(build(scene)->csg_tree.has_value());
  // An allowance of 100 bytes is too small. Just the start of the message is compared, as the rest
  // carries byte counts.
  EXPECT_EQ(build_viewport_mesh(scene, materials, kLarge, 100, nullptr)
                .error()
                .rfind("dynamic GPU budget: ", 0),
            0u);
}

TEST(ViewportMesh, CollidingShareKeysNeverShareDifferentGeometry) {
  // Every facet gets one key, so each lookup hits and only the byte check can tell them apart.
  jcd::Facet moved_bit = tetrahedron();
  // Flips the lowest bit of 1.0f, the smallest step upwards. A comparison with any tolerance would
  // merge the two gems.
  moved_bit.points[1].x = std::bit_cast<float>(std::bit_cast<std::uint32_t>(1.0f) ^ 1u);
  jcd::Facet fewer_polygons = tetrahedron();
  fewer_polygons.polygon_sizes = {3, 3, 3};
  fewer_polygons.polygon_indices.resize(9);
  jcd::Facet other_index = tetrahedron();
  // The first triangle is the same one started at another corner. Sharing goes by bytes and not by
  // shape, so it still gets its own chunk.
  other_index.polygon_indices = {1, 0, 2, 0, 1, 3, 0, 3, 2, 1, 2, 3};
  const GemLibrary library =
      library_of({tetrahedron(), moved_bit, fewer_polygons, other_index, tetrahedron()});
  const auto scene =
      scene_of({ref(0, 0), ref(1, 2), ref(2, 4), ref(3, 6), ref(4, 8), ref(0, 10)}, &library);
  // The normal key and a constant key must give the same chunks: the key narrows the search, and
  // the bytes decide.
  for (const FacetShareKey key :
       {facet_share_key,
        FacetShareKey{[](const scene::SceneObject&) -> std::uint64_t { return 0x5eed; }}}) {
    const auto mesh = build_viewport_mesh_keyed(scene, scene::default_render_materials(scene, 1),
                                                kLarge, kLarge, nullptr, key);
    ASSERT_TRUE(mesh.has_value()) << mesh.error();
    ASSERT_EQ(mesh->chunks.size(), 4u);
    EXPECT_EQ(mesh->chunks[0].instances.size(), 3u);  // slots 0 and 4 hold the same bytes
    for (std::size_t c = 1; c < 4; ++c) EXPECT_EQ(mesh->chunks[c].instances.size(), 1u);
    // Chunks follow the order of first use, so chunk 2 is the gem with three polygons: 3 * 3 = 9
    // indices.
    EXPECT_EQ(mesh->chunks[2].indices.size(), 9u);
    EXPECT_EQ(mesh->reference_instances, 6u);
  }
}

TEST(ViewportMesh, EmptyTriangleSceneFallsBackToTheCpu) {
  // Admission drops a facet without polygons, so the lists are emptied after it: a plain and an
  // instanced facet that yield no triangle leave no chunk to draw.
  const GemLibrary library = library_of({tetrahedron()});
  // The loop takes each scene by value so that its lists can be emptied. Building it once
  // beforehand shows that the emptying causes the refusal.
  for (auto scene : {scene_of({tetrahedron()}, nullptr), scene_of({ref(0, 0)}, &library)}) {
    ASSERT_EQ(scene.objects.size(), 1u);
    ASSERT_TRUE(build(scene).has_value());
    scene.objects[0].facet->polygon_sizes.clear();
    scene.objects[0].facet->polygon_indices.clear();
    EXPECT_EQ(build(scene).error(), "empty triangle scene uses CPU rendering");
  }
}

}  // namespace
}  // namespace ov::exporter::gpu_preview
