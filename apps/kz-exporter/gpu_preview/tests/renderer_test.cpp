/*
 * Checks a viewport renderer through its counters, budget lines, batches and generation number
 * after uploads, refusals and camera changes. Each test gets its own renderer from
 * OV_GPU_RENDERER, fed with memory sources that are roomy unless the test replaces them. A mesh
 * goes in through upload_scene, is measured against the budget and validated, and on success
 * replaces the batches and raises the generation. Stored frames depend on that number: one stays
 * current only while its generation, view slot and camera still match.
 */
#include "kz-exporter/gpu_preview/renderer.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include <fmt/format.h>

#include "gpu_fixture.hpp"

namespace ov::exporter::gpu_preview {
namespace {

using testing::covering_triangle;
using testing::pixel_camera;
using testing::roomy_sources;

// One chunk with three vertices, three indices and one instance; the byte counts and the
// out-of-range index used below rest on this shape.
gpu_preview::ViewportMesh triangle() {
  return covering_triangle({0, 0, 1}, {1, 1, 1, 1}, scene::GpuMaterial::neutral());
}

TEST(GpuViewportRenderer, FreshRendererReportsItsAdapterAndZeroCounters) {
  OV_GPU_RENDERER(renderer, roomy_sources());
  const auto stats = renderer->stats_json();
  // The texts are compared and ordered_json keeps insertion order, so the order of the keys is
  // part of the check as well as the values.
  EXPECT_EQ(stats.dump(), nlohmann::ordered_json({{"adapter", renderer->adapter().name},
                                                  {"sceneUploads", 0},
                                                  {"renderedFrames", 0},
                                                  {"uploadedBytes", 0},
                                                  {"drawCalls", 0},
                                                  {"prepareMs", 0}})
                              .dump());
  // The material table takes 16 bytes even with no materials, which is why uploads are charged 16
  // bytes on top of their geometry.
  EXPECT_EQ(renderer->material_table_bytes(), 16u);
  EXPECT_EQ(renderer->material_count(), 0u);
  EXPECT_EQ(renderer->generation(), 0u);
  // Bounds start as an empty box with the minimum at the largest float, so they hold no real
  // position before an upload.
  EXPECT_EQ(renderer->bounds_min()[0], WireScene::kFloatMax);
  EXPECT_EQ(renderer->timestamps().has_value(), renderer->device()->features().timestamp_query);
}

TEST(GpuViewportRenderer, UploadCountsBytesAndDrawCalls) {
  OV_GPU_RENDERER(renderer, roomy_sources());
  auto mesh = triangle();
  // Two chunks and three instances in all: chunk 0 keeps one instance and chunk 1 gets a second.
  // Draw calls follow the chunks, so the count below is 2 and not 3.
  mesh.chunks.push_back(mesh.chunks[0]);
  mesh.chunks[1].instances.push_back(mesh.chunks[1].instances[0]);
  mesh.chunks[0].vertices[1].uv[0] = NAN;  // uv is not checked
  mesh.bounds_min[1] = 50;                 // only the x pair is ordered
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(renderer->upload_scene(mesh, 1000));
  const std::string line = ::testing::internal::GetCapturedStderr();
  // Vertices take 68 bytes, indices 4 and instances 160: 2 * (204 + 12) + 480 = 912. The budget
  // line adds the 16-byte table and the 1000 passed to upload_scene, giving 1928, while
  // uploaded_bytes leaves the 1000 out and stops at 928.
  const std::uint64_t geometry = 2 * (3 * 68 + 3 * 4) + 3 * 160;
  EXPECT_EQ(
      line.rfind(
          fmt::format("[viewport] dynamic budget geometry={} allowance=", geometry + 16 + 1000), 0),
      0u)
      << line;
  EXPECT_NE(line.find(" gpu_headroom=None host_available=Some("), std::string::npos) << line;
  EXPECT_EQ(renderer->counters().draw_calls, 2u);
  EXPECT_EQ(renderer->counters().uploaded_bytes, geometry + 16);
  EXPECT_EQ(renderer->counters().scene_uploads, 1u);
  EXPECT_EQ(renderer->generation(), 1u);
  ASSERT_EQ(renderer->batches().size(), 2u);
  EXPECT_EQ(renderer->batches()[1].instance_count, 2u);
  // Instance bounds come from the placed vertices: the minimum y is -1 although the mesh claimed
  // 50 for its own box.
  EXPECT_EQ(renderer->batches()[0].instance_bounds[0],
            (std::array<float, 6>{-1, -1, 0.5f, 40, 40, 0.5f}));
}

TEST(GpuViewportRenderer, RefusedUploadsKeepThePreviousScene) {
  OV_GPU_RENDERER(renderer, roomy_sources());
  ASSERT_TRUE(renderer->upload_scene(triangle(), 0));
  // Keeping the buffer handle shows later that a refusal left the old buffers in place, and did
  // not merely build equal ones.
  const auto previous = renderer->batches()[0].vertices;

  auto bad_index = triangle();
  // The chunk has vertices 0 to 2, so 3 is the first index out of range.
  bad_index.chunks[0].indices[2] = 3;
  auto nan_normal = triangle();
  nan_normal.chunks[0].vertices[0].normal[1] = NAN;
  auto nan_instance = triangle();
  nan_instance.chunks[0].instances[0].normal_basis[2][1] = INFINITY;
  auto empty_bounds = triangle();
  // An inverted box, as an empty scene would leave it. Its numbers are finite, and it is refused
  // because the minimum x lies above the maximum x.
  empty_bounds.bounds_min = {WireScene::kFloatMax, WireScene::kFloatMax, WireScene::kFloatMax};
  empty_bounds.bounds_max = {-WireScene::kFloatMax, -WireScene::kFloatMax, -WireScene::kFloatMax};
  auto bad_material = triangle();
  bad_material.materials.materials.emplace_back().texture_ref = 1;
  const std::vector<std::pair<gpu_preview::ViewportMesh, std::string>> cases = {
      {bad_index, "GPU upload refuses invalid triangle indices"},
      {nan_normal, "GPU upload refuses non-finite attributes"},
      {nan_instance, "GPU upload refuses non-finite instance attributes"},
      {empty_bounds, "GPU scene requires finite world bounds"},
      {bad_material, "material texture reference 1 is out of range"},
  };
  for (const auto& [mesh, message] : cases) {
    ::testing::internal::CaptureStderr();
    const auto result = renderer->upload_scene(mesh, 0);
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(result) << message;
    EXPECT_EQ(result.error(), message);
    // Checks that come after the budget still print the budget line first.
    if (message.rfind("GPU upload", 0) == 0) {
      EXPECT_NE(err.find("[viewport] dynamic budget"), std::string::npos);
    }
  }
  // Five refusals later the generation is still 1, so frames drawn from the kept scene have not
  // gone stale.
  EXPECT_EQ(renderer->generation(), 1u);
  EXPECT_EQ(renderer->counters().scene_uploads, 1u);
  EXPECT_EQ(renderer->batches()[0].vertices, previous);
}

TEST(GpuViewportRenderer, ExhaustedAdapterRefusesEveryUpload) {
  auto sources = roomy_sources();
  // The adapter list is filled in once the renderer's name is known.
  std::string name;
  // The lambda holds a reference, so it sees the name assigned after construction; name is
  // declared ahead of the renderer and outlives it.
  sources.adapters = [&name] {
    return std::optional(std::vector<AdapterMemoryReport>{
        {name, 0, 0, std::pair<std::uint64_t, std::uint64_t>{100, 200}}});
  };
  OV_GPU_RENDERER(renderer, sources);
  name = renderer->adapter().name;
  // The report of 100 and 200 must give a headroom of 0, not the huge number that the unsigned 100
  // - 200 would wrap to.
  EXPECT_EQ(renderer->memory_budget(false).gpu_headroom, 0u);
  EXPECT_EQ(renderer->memory_budget(false).allowance, 0u);
  const auto refused = renderer->upload_scene(triangle(), 0);
  ASSERT_FALSE(refused);
  // The triangle alone would need 3 * 68 + 3 * 4 + 160 = 376 bytes. The message asks for 16, so
  // the refusal comes at a smaller charge before the geometry is counted.
  EXPECT_EQ(refused.error(),
            "dynamic GPU budget: preparation peak needs at least 16 bytes, available allowance 0");
  EXPECT_TRUE(renderer->batches().empty());
}

TEST(GpuViewportRenderer, CameraCheckAndFrameCurrency) {
  OV_GPU_RENDERER(renderer, roomy_sources());
  const views::RenderCamera good = pixel_camera(16);
  EXPECT_TRUE(renderer->check_camera(good));
  auto perspective = good;
  // Elements 3, 7, 11 and 15 of these matrices form the row that yields w. Even 0.01 in element 11
  // makes w depend on depth, and the camera is refused as perspective; non_unit below breaks the
  // same row through element 15.
  perspective.projection[11] = 0.01f;
  auto zero_width = good;
  zero_width.width = 0;
  auto huge = good;
  huge.height = renderer->device()->limits().max_texture_dimension_2d + 1;
  auto nan_view = good;
  nan_view.view[13] = NAN;
  auto non_unit = good;
  non_unit.view[15] = 2;
  for (const auto& bad : {perspective, zero_width, huge, nan_view, non_unit}) {
    ASSERT_FALSE(renderer->check_camera(bad));
    EXPECT_EQ(renderer->check_camera(bad).error(), kCameraRefused);
  }
  auto odd_extra = good;
  odd_extra.extra_transform[11] = 5;  // the third matrix is not checked
  EXPECT_TRUE(renderer->check_camera(odd_extra));

  // No frame has been stored in slot 2 yet, and an empty slot is never current.
  EXPECT_FALSE(renderer->frame_is_current(2, good));
  auto targets = renderer->create_view_targets(16, 16);
  ASSERT_TRUE(targets);
  renderer->set_current_frame(2, {*targets, good, renderer->generation()});
  EXPECT_TRUE(renderer->frame_is_current(2, good));
  EXPECT_FALSE(renderer->frame_is_current(3, good));
  auto scaled = good;
  scaled.scale = 2;
  EXPECT_FALSE(renderer->frame_is_current(2, scaled));
  // The stored camera and the one asked for are the same, yet a NaN in the view keeps the frame
  // from being current.
  renderer->set_current_frame(2, {*targets, nan_view, renderer->generation()});
  EXPECT_FALSE(renderer->frame_is_current(2, nan_view));
  renderer->set_current_frame(2, {*targets, std::nullopt, renderer->generation()});
  EXPECT_FALSE(renderer->frame_is_current(2, good));
  renderer->set_current_frame(2, {*targets, good, renderer->generation()});
  // The frame in slot 2 carries the generation read just before this call. The display change
  // moves the renderer's number on, so the frame goes stale without being touched.
  renderer->set_display_state(true, 0xFFFFFFFFu, {0, 0, 0});
  EXPECT_FALSE(renderer->frame_is_current(2, good)) << "a display change makes frames stale";
  const auto generation = renderer->generation();
  renderer->set_display_state(true, 0xFFFFFFFFu, {0, 0, 0});
  renderer->set_net_colour(0xFFE8E1DCu);
  EXPECT_EQ(renderer->generation(), generation) << "unchanged state keeps the generation";
}

TEST(GpuCsgResources, BudgetLimitsAndUnshownViews) {
  OV_GPU_RENDERER(renderer, roomy_sources());
  const auto& device = renderer->device();
  const std::vector<scene::GpuCsgNode> nodes = {{0xFFFFFFFFu, 4, 2, 0}, {0, 0, 0, 1}, {0, 0, 0, 0}};
  auto built =
      GpuCsgResources::build(device, {1'000'000, 1'500'000, 500'000, 200'000, 100'000}, nodes);
  ASSERT_TRUE(built) << built.error();
  // Traced: 1,500,000 - 500,000 = 1,000,000, less 200,000 and 100,000 leaves 700,000, and nine
  // tenths of that is 630,000. The first field, 1,000,000, is an upper limit that does not bite
  // here.
  EXPECT_EQ(built->budget, 630'000u) << "nine tenths of the headroom above reserve and pending";
  EXPECT_EQ(built->node_count, 3u);
  EXPECT_EQ(built->nodes->size(), 48u);
  EXPECT_EQ(built->event_capacity[6], 96u);
  EXPECT_EQ(built->circuit_slots[0], 128u);
  // The largest 64-bit value plus 1 does not fit, and this is reported as an error even when no
  // adapter figure is given.
  EXPECT_EQ(GpuCsgResources::build(device, {5, std::nullopt, 0, ~0ull, 1}, nodes).error(),
            "display budget overflow");
  // Without an adapter figure the first field is the budget as it stands: 5 stays 5, with no tenth
  // taken off.
  EXPECT_EQ(GpuCsgResources::build(device, {5, std::nullopt, 0, 0, 0}, nodes)->budget, 5u);

  for (auto& workspace : built->workspaces) workspace.emplace();
  const std::array<std::uint32_t, 4> views = {3, 0, 1, 2};
  built->release_unshown_views(views, 0);
  EXPECT_TRUE(built->workspaces[6].has_value()) << "count outside 1..4 frees nothing";
  // With a count of 1 only views[0], which is 3, is shown. The later entries 0, 1 and 2 are
  // ignored and their workspaces are freed with the rest.
  built->release_unshown_views(views, 1);
  for (std::uint32_t slot = 0; slot < kViewSlots; ++slot) {
    EXPECT_EQ(built->workspaces[slot].has_value(), slot == 3) << slot;
  }

  auto mesh = triangle();
  mesh.csg_tree = scene::GpuCsgTree{nodes, {2}, 1};
  ASSERT_TRUE(renderer->upload_scene(mesh, 0));
  ASSERT_TRUE(renderer->csg().has_value());
  // A mesh without a tree must drop the resources of the one before it, or the old tree would be
  // applied to the new scene.
  ASSERT_TRUE(renderer->upload_scene(triangle(), 0));
  EXPECT_FALSE(renderer->csg().has_value());
}

TEST(FrameTimestamps, ViewBlocksResolveAndReadBack) {
  OV_GPU_RENDERER(renderer, roomy_sources());
  if (!renderer->timestamps()) GTEST_SKIP() << "device without timestamp queries";
  const FrameTimestamps& timestamps = *renderer->timestamps();
  // 28 queries make seven view blocks of four. Each block resolves at a multiple of 256 bytes
  // although it needs only 4 * 8 = 32, so 7 * 256 = 1792 and slot 6 starts at 1536.
  EXPECT_EQ(timestamps.resolve->size(), 1792u);
  EXPECT_EQ(timestamps.queries->count(), 28u);
  for (const auto& [slot, count, offset] : {std::tuple{6u, 4u, 1536u}, std::tuple{0u, 2u, 0u}}) {
    gpu::CommandEncoder encoder("CAD test timestamps");
    for (std::uint32_t i = 0; i < count; ++i)
      encoder.write_timestamp(timestamps.queries, 4 * slot + i);
    auto pending = timestamps.read_back(renderer->device(), encoder, 4 * slot, count);
    ASSERT_TRUE(pending);
    EXPECT_EQ(pending->resolve_offset, offset);
    EXPECT_EQ(pending->size, count * 8u);
    EXPECT_EQ(pending->buffer->size(), count * 8u);
    // Nothing has been submitted yet, so there is no result: neither success nor failure.
    EXPECT_EQ(pending->try_receive(), std::nullopt);
    std::vector<gpu::CommandBuffer> list;
    list.push_back(encoder.finish());
    renderer->device()->submit(std::move(list));
    ASSERT_EQ(renderer->device()->wait_until([&] { return pending->try_receive().has_value(); },
                                             std::chrono::seconds(10), nullptr),
              gpu::WaitStatus::done);
    // Asking again gives the same answer, so the polling in the wait above did not use the result
    // up.
    EXPECT_EQ(pending->try_receive(), true);
    std::lock_guard guard(pending->state->lock);
    ASSERT_EQ(pending->state->values.size(), count);
    EXPECT_GT(pending->state->values[0], 0u);
    // Equal stamps are allowed, as two writes with no work between them can fall on the same tick.
    EXPECT_GE(pending->state->values[count - 1], pending->state->values[0]);
  }
}

}  // namespace
}  // namespace ov::exporter::gpu_preview
