/*
 * Follows wire geometry from source polylines and surface grids to planned draws and pixels.
 * build_wire_scene_from_sources sorts the sources into objects, charges them to a budget and
 * widens the bounds; the upload then plans draws by culling placements and choosing a level of
 * detail. Planning is tested on the CPU through planned(), and the last two tests use a renderer,
 * first with wires over a shaded scene and then with wires in its place. Sizes recur throughout: a
 * vertex takes 16 bytes and a placement 64.
 */
#include "kz-exporter/gpu_preview/wire.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "gpu_fixture.hpp"

namespace ov::exporter::gpu_preview {
namespace {

using geometry::Mat4;
using geometry::Point3f;

// 1 GiB for both the device limit and the allowance, so the budget stays out of the way.
constexpr std::uint64_t kRoomy = std::uint64_t{1} << 30;

Mat4 translation(float x, float y) {
  Mat4 m = Mat4::identity();
  m[12] = x;
  m[13] = y;
  return m;
}

// Samples are stored row by row, with x growing along the columns and y along the rows; the count
// must equal rows * columns for the grid to be drawn.
WireSurfaceSource grid_surface(std::uint64_t rows, std::uint64_t columns, float step) {
  WireSurfaceSource surface;
  surface.rows = rows;
  surface.columns = columns;
  for (std::uint64_t r = 0; r < rows; ++r) {
    for (std::uint64_t c = 0; c < columns; ++c) {
      surface.samples.push_back({static_cast<float>(c) * step, static_cast<float>(r) * step, 0});
    }
  }
  return surface;
}

std::vector<std::uint32_t> curve_values(const WireObject& object) {
  std::vector<std::uint32_t> values;
  for (const WireVertex& vertex : object.vertices) values.push_back(vertex.curve);
  return values;
}

TEST(WireScene, DrawingOrderColoursAndFallbackGrid) {
  WireSource picked;
  picked.placements = {Mat4::identity()};
  picked.picked = 1;
  picked.surfaces = {grid_surface(3, 4, 1.0f)};  // sampling failed: its own 3 x 4 grid
  picked.curves = {{Point3f{0, 0, 0}, Point3f{1, 0, 0}}};
  picked.nets = {{Point3f{0, 1, 0}, Point3f{1, 1, 0}}};
  WireSource plain;
  plain.placements = {Mat4::identity(), translation(5, 0)};
  plain.curves = {{Point3f{0, 0, 0}, Point3f{0, 2, 0}}};
  plain.nets = {{Point3f{0, 0, 0}, Point3f{0, 0, 3}}};
  // The picked source comes first here but its objects come last in the scene, so that picked
  // lines are drawn over the others.
  const std::vector<WireSource> sources = {picked, plain};
  const auto scene = build_wire_scene_from_sources(sources, kRoomy, kRoomy);
  ASSERT_TRUE(scene) << scene.error();
  ASSERT_EQ(scene->objects.size(), 5u);
  // Unpicked nets, unpicked curves, then the picked surface, nets and curves.
  EXPECT_EQ(curve_values(scene->objects[0]), (std::vector<std::uint32_t>{0, 0}));
  EXPECT_EQ(curve_values(scene->objects[1]), (std::vector<std::uint32_t>{1, 1}));
  // Three rows of 3 segments and four columns of 2 make 9 + 8 = 17 segments, with two vertices
  // each. The 12 samples are kept in extra.
  EXPECT_EQ(scene->objects[2].vertices.size(), 2u * 17);
  EXPECT_FALSE(scene->objects[2].levels);
  EXPECT_EQ(scene->objects[2].extra.size(), 12u);
  EXPECT_EQ(curve_values(scene->objects[3]), (std::vector<std::uint32_t>{2, 2}));
  EXPECT_EQ(scene->objects[4].kind, 1);
  EXPECT_EQ(curve_values(scene->objects[4]), (std::vector<std::uint32_t>{2, 2}));
  EXPECT_EQ(scene->segments, 17u + 1 + 1 + 1 + 1);
  // 21 segments give 42 vertices of 16 bytes, 672 in all. Three picked objects with one placement
  // and two plain ones with two make 7 * 64 = 448, together 1120.
  EXPECT_EQ(scene->bytes(), 16u * 2 * 21 + 64u * (3 + 2 * 2));
  EXPECT_EQ(scene->bounds_min, (std::array<float, 3>{0, 0, 0}));
  // x = 5 comes from the second placement of the plain source, y = 2 from its curve and z = 3 from
  // its net.
  EXPECT_EQ(scene->bounds_max, (std::array<float, 3>{5, 2, 3}));
}

TEST(WireScene, Refusals) {
  EXPECT_EQ(build_wire_scene_from_sources({}, kRoomy, kRoomy).error(), "empty GPU wire scene");
  const std::vector<std::uint8_t> layers(20, 1);
  EXPECT_EQ(build_wire_scene(jcd::JcdDocument{}, layers, nullptr, {}, kRoomy, kRoomy).error(),
            "empty GPU wire scene");
  WireSource mismatched;  // a grid that does not match its points draws nothing
  mismatched.placements = {Mat4::identity()};
  mismatched.surfaces = {grid_surface(3, 4, 1.0f)};
  // Two rows of four would need 8 samples while 12 are present, so the surface is skipped and
  // nothing remains to draw.
  mismatched.surfaces[0].rows = 2;
  EXPECT_EQ(build_wire_scene_from_sources(std::vector{mismatched}, kRoomy, kRoomy).error(),
            "empty GPU wire scene");

  WireScene scene;
  scene.budget.device_limit = kRoomy;
  scene.budget.allowance = kRoomy;
  WireObject nan;
  nan.vertices = {{{0, NAN, 0}, 0}, {{1, 1, 1}, 0}};
  nan.placements = {Mat4::identity()};
  EXPECT_EQ(scene.add_object(nan).error(), "non-finite wire vertex");
  WireObject huge;
  huge.vertices = {{{0, 0, 0}, 0}, {{1e3f, 0, 0}, 0}};
  Mat4 scale = Mat4::identity();
  // Both factors are finite, but 1e3 * 1e36 = 1e39 exceeds the largest float, about 3.4e38. The
  // check must therefore look at the placed point and not at its inputs.
  scale[0] = 1e36f;
  huge.placements = {scale};
  EXPECT_EQ(scene.add_object(huge).error(), "wire placement overflows world coordinates");
  // An object without vertices is accepted and not stored. The empty list also shows that the two
  // refusals before it left nothing behind.
  EXPECT_TRUE(scene.add_object(WireObject{}));
  EXPECT_TRUE(scene.objects.empty());

  WireScene tight;
  tight.budget.device_limit = kRoomy;
  tight.budget.allowance = 40;
  WireObject line;
  line.vertices = {{{0, 0, 0}, 0}, {{1, 0, 0}, 0}};
  line.placements = {Mat4::identity()};
  // Two vertices of 16 bytes and one placement of 64 make the 96 that the message names.
  EXPECT_EQ(tight.add_object(line).error(),
            "dynamic GPU budget: preparation peak needs at least 96 bytes, available allowance 40");
}

// An upload whose placed points come from the objects (no GPU buffers needed for planning).
WireUpload planned(const std::vector<WireObject>& objects) {
  WireUpload upload;
  for (const WireObject& object : objects) {
    WireObjectUpload entry;
    entry.placed_points = place_wire_points(object);
    // Without levels the whole vertex range is drawn, which is why vertex_count is filled in for
    // every object.
    entry.levels = object.levels;
    entry.vertex_count = static_cast<std::uint32_t>(object.vertices.size());
    upload.objects.push_back(std::move(entry));
  }
  return upload;
}

// With identity matrices the planner reads world x and y as pixels of a 100 x 100 image, so sizes
// in the tests below are screen sizes.
WireCamera camera_100() { return {Mat4::identity(), Mat4::identity(), 100, 100}; }

TEST(WireUpload, CullingSplitsRunsAndLevelsFollowScreenSize) {
  WireObject line;
  line.vertices = {{{0, 0, 0}, 1}, {{10, 0, 0}, 1}};
  line.placements = {translation(5, 5), translation(-50, 5), translation(20, 5), translation(40, 5),
                     translation(0, 300)};
  const auto draws = planned({line}).plan_draws(camera_100());
  // Placement 1 ends at x = -40 and placement 4 lies at y = 300, both outside. A draw covers
  // consecutive instances, so the gap at 1 splits the rest into a run of one from 0 and a run of
  // two from 2.
  EXPECT_EQ(draws, (std::vector<WireDraw>{{0, 0, 2, 0, 1}, {0, 0, 2, 2, 2}}));

  WireObject surface;
  // The vertices all sit at the origin, so the screen size can come only from the points in extra.
  surface.vertices.assign(20, WireVertex{{0, 0, 0}, 0});
  // Pairs are a first vertex and an end that is not included. Level 0 is the finest with 8
  // vertices and level 3 the coarsest with 2.
  surface.levels = LevelRanges{{{0, 8}, {8, 14}, {14, 18}, {18, 20}}};
  const auto grid = [](float w, float h) {
    return std::vector<Point3f>{{0, 0, 0}, {w, 0, 0}, {0, h, 0}, {w, h, 0}};
  };
  // The long side alone does not choose the level: 5 x 90 has the longest side of the four and
  // still gets level 3, while 70 x 70 gets level 0.
  for (const auto& [w, h, level] : {std::tuple{20.0f, 50.0f, 2u}, std::tuple{70.0f, 70.0f, 0u},
                                    std::tuple{80.0f, 40.0f, 1u}, std::tuple{5.0f, 90.0f, 3u}}) {
    surface.extra = grid(w, h);
    surface.placements = {Mat4::identity()};
    const auto plan = planned({surface}).plan_draws(camera_100());
    ASSERT_EQ(plan.size(), 1u);
    const auto range = (*surface.levels)[level];
    EXPECT_EQ(plan[0].first_vertex, range.first) << w << " x " << h;
    EXPECT_EQ(plan[0].vertex_count, range.second - range.first);
  }
  // Two placements drawn at different levels are two draws.
  surface.extra = grid(20, 20);
  Mat4 grown = Mat4::identity();
  grown[0] = 4;
  grown[5] = 4;
  surface.placements = {Mat4::identity(), grown};
  // The sizes are 20 x 20 and 80 x 80. The placements are neighbours and both visible, but one
  // draw has one vertex range, so they cannot be joined.
  EXPECT_EQ(planned({surface}).plan_draws(camera_100()).size(), 2u);
}

TEST(WireUpload, LinesDrawInTheirColoursOverEverything) {
  OV_GPU_RENDERER(renderer, testing::roomy_sources());
  WireSource source;
  source.placements = {Mat4::identity()};
  source.curves = {{Point3f{0, 4, 0}, Point3f{16, 4, 0}}};
  source.nets = {{Point3f{0, 9, 0}, Point3f{16, 9, 0}}};
  WireSource chosen = source;
  chosen.picked = 1;
  chosen.curves = {{Point3f{0, 12, 0}, Point3f{16, 12, 0}}};
  chosen.nets.clear();
  const auto scene = build_wire_scene_from_sources(std::vector{source, chosen}, kRoomy, kRoomy);
  ASSERT_TRUE(scene) << scene.error();

  ASSERT_TRUE(renderer->upload_scene(
      testing::covering_triangle({0, 0, 1}, {1, 1, 1, 1}, scene::GpuMaterial::neutral()), 0));
  const auto before = renderer->counters();
  ASSERT_TRUE(renderer->upload_wire_geometry(&*scene));
  // Nets, curves and picked curves are one draw each.
  EXPECT_EQ(renderer->counters().draw_calls, before.draw_calls + 3);
  EXPECT_EQ(renderer->counters().uploaded_bytes, before.uploaded_bytes + scene->bytes());
  ASSERT_TRUE(renderer->upload_wire_geometry(nullptr));
  // These counters describe what is loaded now and are not running totals, so removing the overlay
  // takes its draws and bytes off again.
  EXPECT_EQ(renderer->counters().draw_calls, before.draw_calls);
  EXPECT_EQ(renderer->counters().uploaded_bytes, before.uploaded_bytes);
  ASSERT_TRUE(renderer->upload_wire_geometry(&*scene));

  auto targets = renderer->create_view_targets(16, 16);
  // Rows in the copy are padded to 256 bytes although 16 pixels fill just 64, so the buffer holds
  // 16 * 256.
  auto readback =
      gpu::Buffer::create(renderer->device(), "CAD test readback", 256 * 16, gpu::kUsageMapRead);
  ASSERT_TRUE(targets && readback);
  (*targets).camera->write(0, renderer->camera_uniform(testing::pixel_camera(16)).bytes());
  gpu::CommandEncoder encoder("CAD test wire frame");
  gpu::RenderPassDesc shaded;
  shaded.label = "CAD test shaded";
  shaded.color = {targets->colour, std::array<float, 4>{0, 0, 0, 0}};
  shaded.depth = gpu::DepthAttachment{targets->depth, 0.0f};  // every wire lies behind the depth
  // Nothing is drawn in this pass; it sets the colour to zero and the depth to 0 for the overlay
  // to work against.
  encoder.begin_render_pass(shaded);
  encoder.end_render_pass();
  const WireCamera camera{Mat4::identity(), Mat4::identity(), 16, 16};
  renderer->wire_overlay()->draw_pass(encoder, targets->colour, targets->camera_binding, camera,
                                      nullptr, 0, true);
  encoder.copy_texture_to_buffer(targets->colour, *readback, 0, 256);
  bool mapped = false;
  // A failed mapping leaves the flag false, so it shows up as a timeout in the wait below.
  encoder.map_read_after_submit(*readback, [&](bool ok) { mapped = ok; });
  std::vector<gpu::CommandBuffer> list;
  list.push_back(encoder.finish());
  renderer->device()->submit(std::move(list));
  ASSERT_EQ(
      renderer->device()->wait_until([&] { return mapped; }, std::chrono::seconds(10), nullptr),
      gpu::WaitStatus::done);
  const auto bytes = (*readback)->read(0, 256 * 16);
  const auto word = [&](std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* p = bytes.data() + y * 256 + x * 4;
    return pack_rgba(p[0], p[1], p[2], p[3]);
  };
  // Column 7 is near the middle of lines that run from x = 0 to 16, well away from their ends.
  EXPECT_EQ(word(7, 4), renderer->curve_colour());
  EXPECT_EQ(word(7, 9), renderer->net_colour());
  EXPECT_EQ(word(7, 12), 0xFFFFFFFFu) << "picked lines in the picked colour";
  EXPECT_EQ(word(7, 6), 0u) << "kept content elsewhere";
}

TEST(WireUpload, WireOnlySceneReplacesTheTriangles) {
  OV_GPU_RENDERER(renderer, testing::roomy_sources());
  WireSource source;
  source.placements = {Mat4::identity()};
  source.curves = {{Point3f{0, 0, 0}, Point3f{3, 4, 5}}};
  const auto scene = build_wire_scene_from_sources(std::vector{source}, kRoomy, kRoomy);
  ASSERT_TRUE(scene);
  ASSERT_TRUE(renderer->upload_scene(
      testing::covering_triangle({0, 0, 1}, {1, 1, 1, 1}, scene::GpuMaterial::neutral()), 0));
  // An overlay is loaded first so that the next call has both triangles and overlay to clear away.
  ASSERT_TRUE(renderer->upload_wire_geometry(&*scene));
  ASSERT_TRUE(renderer->upload_wire_only_scene(*scene));
  EXPECT_TRUE(renderer->batches().empty());
  EXPECT_FALSE(renderer->wire_overlay());
  ASSERT_TRUE(renderer->wire_only());
  EXPECT_EQ(renderer->counters().draw_calls, 1u);
  // Two vertices, one placement and the 16-byte material table, which stays even without
  // triangles: 32 + 64 + 16 = 112.
  EXPECT_EQ(renderer->counters().uploaded_bytes, 16u * 2 + 64 + 16);
  // The triangles and the wire-only scene count as uploads; the overlay between them does not.
  EXPECT_EQ(renderer->counters().scene_uploads, 2u);
  EXPECT_EQ(renderer->material_table_bytes(), 16u);
  EXPECT_EQ(renderer->bounds_max(), (std::array<float, 3>{3, 4, 5}));
}

}  // namespace
}  // namespace ov::exporter::gpu_preview
