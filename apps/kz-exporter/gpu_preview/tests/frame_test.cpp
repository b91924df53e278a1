/*
 * Tests viewport frames from request to pixels on a headless GL device, after checks of the
 * planning helpers that need no device. A frame is submitted with render_view or render_viewports,
 * stays pending until render_csg_views picks it up, and can then be read back as RGBA. The collect
 * helper does that polling and sits between rendering and read-back in the pixel tests. The camera
 * is an identity, so a vertex coordinate is also a pixel position. Where no GL context can be
 * made, the device tests skip.
 */
#include "kz-exporter/gpu_preview/frame.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "gpu_fixture.hpp"
#include "kz-exporter/gpu_preview/view_job.hpp"

namespace ov::exporter::gpu_preview {
namespace {

using testing::covering_triangle;
using testing::pixel_camera;
using testing::roomy_sources;

// The shared triangle's slanted edge lies on x + y = 39, beyond the far frame corner at 16 + 16 =
// 32. A much larger frame would leave that corner bare.
constexpr std::uint32_t kSize = 16;

// Pure red under the legacy shading: no ambient, no specular.
gpu_preview::ViewportMesh triangle() {
  scene::GpuMaterial matte;
  matte.ambient = 0xFF000000u;
  matte.specular = 0xFF000000u;
  return covering_triangle({0, 0, 1}, {1, 0, 0, 1}, matte);
}

TEST(FramePlan, BandsIntervalsAndDepthRange) {
  // The last band takes the remainder, here rows 900 to 999. A height equal to the band size gives
  // one band, with no empty one after it.
  EXPECT_EQ(frame_bands(1000, 300), (std::vector<std::pair<std::uint32_t, std::uint32_t>>{
                                        {0, 300}, {300, 300}, {600, 300}, {900, 100}}));
  EXPECT_EQ(frame_bands(5, 5), (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0, 5}}));
  EXPECT_EQ(resolve_workgroups(100, 33), 52u);  // ceiling(3300 / 64)
  EXPECT_EQ(resolve_workgroups(1, 64), 1u);

  // Rows 10.4 .. 20.7 on screen give the interval (9.4, 21.7).
  const auto [start, end] =
      instance_row_interval({0, 10.4f, 0, 5, 20.7f, 1}, geometry::Mat4::identity());
  // The interval reaches one row past the box at both ends: 10.4 - 1 = 9.4 and 20.7 + 1 = 21.7.
  EXPECT_FLOAT_EQ(start, 9.4f);
  EXPECT_FLOAT_EQ(end, 21.7f);
  // NaN corners are skipped; w = 0 counts as 1.
  geometry::Mat4 flat = geometry::Mat4::identity();
  // Clearing element 15 makes w come out as 0. Counting it as 1 keeps y = 2, so the interval
  // starts at 2 - 1 = 1 instead of dividing by zero.
  flat[15] = 0;
  EXPECT_FLOAT_EQ(instance_row_interval({0, 2, 0, 0, 3, 0}, flat).first, 1.0f);

  // A point scene still gets a depth range of 0.02.
  const auto [lo, hi] = frame_depth_range({1, 2, 3}, {1, 2, 3}, pixel_camera(kSize));
  EXPECT_FLOAT_EQ(lo, 2.99f);
  EXPECT_FLOAT_EQ(hi, 3.01f);
  const auto [lo2, hi2] = frame_depth_range({0, 0, -50}, {1, 1, 150}, pixel_camera(kSize));
  // The depth span is 200 and the margin is 1% of it, so the range goes 2 beyond -50 and 150.
  EXPECT_FLOAT_EQ(lo2, -52.0f);
  EXPECT_FLOAT_EQ(hi2, 152.0f);
}

// Polls until the slot shows `camera` (or 10 s pass).
void collect(GpuViewportRenderer& renderer, std::uint32_t slot, const views::RenderCamera& camera) {
  // The deadline turns a frame that does not complete into a failed test instead of a hang.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!renderer.frame_is_current(slot, camera) && std::chrono::steady_clock::now() < deadline) {
    auto results = renderer.render_csg_views();
    ASSERT_TRUE(results);
    for (const auto& result : *results) ASSERT_FALSE(result.error) << *result.error;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // A timeout is reported here. ASSERT returns from this helper alone, so the calling test still
  // runs its next lines after a failure.
  ASSERT_TRUE(renderer.frame_is_current(slot, camera));
}

// Rows are tightly packed with 4 bytes per pixel, so (1, 1) at width 16 starts at byte 4 * 17 =
// 68. Returning int makes a failed comparison print numbers instead of characters.
std::array<int, 4> pixel(const std::vector<std::uint8_t>& image, std::uint32_t width,
                         std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* p = image.data() + 4 * (y * width + x);
  return {p[0], p[1], p[2], p[3]};
}

TEST(ViewportFrame, PlainFrameRendersReadsBackAndCachesTheView) {
  OV_GPU_RENDERER(renderer, roomy_sources());
  ASSERT_TRUE(renderer->upload_scene(triangle(), 0));
  // The first argument selects the transparent background, which the check for cleared pixels
  // further down relies on.
  renderer->set_display_state(true, 0xFFFFFFFFu, {0, 0, 0});
  const views::RenderCamera camera = pixel_camera(kSize);
  EXPECT_EQ(read_back_audit_rgba(*renderer, 3).error(), kNoImage);
  // true means that a frame was submitted, false that there was nothing to record. Both are
  // successes, so the value itself has to be compared.
  ASSERT_EQ(renderer->render_view(3, camera), true);
  ASSERT_TRUE(renderer->pending_frame(3));
  // While the frame is pending a repeat records nothing and fails nothing.
  EXPECT_EQ(renderer->render_view(3, camera), false);
  collect(*renderer, 3, camera);
  EXPECT_EQ(renderer->counters().rendered_frames, 1u);
  EXPECT_EQ(renderer->target_sizes()[3], (std::pair{kSize, kSize}));
  // Collected and unchanged: a repeat is a cache hit.
  EXPECT_EQ(renderer->render_view(3, camera), false);

  const auto image = read_back_audit_rgba(*renderer, 3);
  ASSERT_TRUE(image) << image.error();
  ASSERT_EQ(image->size(), 4u * kSize * kSize);
  EXPECT_EQ(pixel(*image, kSize, 1, 1), (std::array<int, 4>{255, 0, 0, 255}));
  // A callback that answers true stops the read-back with the cancel error. A default CancelTest
  // lets it finish, with the same bytes as the audit read-back.
  EXPECT_EQ(read_back_preview_rgba(*renderer, 3, [] { return true; }).error(), kPreviewCancelled);
  EXPECT_EQ(read_back_preview_rgba(*renderer, 3, CancelTest{}), image);

  // A camera change reuses the targets; a size change replaces them.
  const auto colour = renderer->current_frame(3)->targets.colour;
  views::RenderCamera moved = camera;
  // Element 12 shifts x by 30, so the triangle's left edge goes from -1 to 29, past the 16-pixel
  // frame.
  moved.view[12] = 30;
  ASSERT_EQ(renderer->render_view(3, moved), true);
  collect(*renderer, 3, moved);
  // The moved frame was drawn into another set of targets, and the first frame's set is now kept
  // as the spare.
  EXPECT_EQ(renderer->spare_targets(3)->colour, colour);
  // Moved off the frame: the transparent background clears to transparent black.
  EXPECT_EQ(pixel(*read_back_audit_rgba(*renderer, 3), kSize, 1, 1),
            (std::array<int, 4>{0, 0, 0, 0}));
  views::RenderCamera bigger = pixel_camera(kSize + 1);
  ASSERT_EQ(renderer->render_view(3, bigger), true);
  collect(*renderer, 3, bigger);
  // One more pixel per side is enough for a replacement: neither the current nor the spare set is
  // the old one.
  EXPECT_NE(renderer->current_frame(3)->targets.colour, colour);
  EXPECT_NE(renderer->spare_targets(3)->colour, colour);

  // A display change makes the frame stale for the read-back.
  renderer->set_display_state(false, 0xFFFFFFFFu, {0, 0, 0});
  EXPECT_EQ(read_back_audit_rgba(*renderer, 3).error(), kNoImage);
}

TEST(ViewportFrame, RequestsAreCheckedPerView) {
  OV_GPU_RENDERER(renderer, roomy_sources());
  ASSERT_TRUE(renderer->upload_scene(triangle(), 0));
  const views::RenderCamera camera = pixel_camera(kSize);
  views::RenderCamera bad = camera;
  // A non-zero element 11 makes w depend on z, and the renderer refuses such a camera.
  bad.projection[11] = 0.5f;
  // The batch mixes two usable requests, for views 1 and 4, with a repeat of view 1, a view number
  // out of range and a refused camera. The bad ones are reported in request order and do not stop
  // the others.
  const std::vector<ViewFrameRequest> requests = {{1, camera, kSize, kSize},
                                                  {1, camera, kSize, kSize},
                                                  {7, camera, kSize, kSize},
                                                  {2, bad, kSize, kSize},
                                                  {4, camera, kSize, kSize}};
  const ViewportFrameOutcome outcome = renderer->render_viewports(requests);
  EXPECT_EQ(outcome.rendered, (std::vector<std::uint64_t>{1, 4}));
  EXPECT_EQ(outcome.rendered_count, 2u);
  EXPECT_EQ(outcome.failures,
            (std::vector<std::pair<std::uint64_t, std::string>>{{1, std::string(kInvalidView)},
                                                                {7, std::string(kInvalidView)},
                                                                {2, std::string(kCameraRefused)}}));
  // The two accepted views are recorded as separate jobs but reach the device together.
  EXPECT_EQ(renderer->counters().frame_submissions, 1u);
  EXPECT_EQ(renderer->counters().peak_frame_jobs, 2u);
  EXPECT_EQ(renderer->counters().peak_pending_frames, 2u);
  EXPECT_FALSE(renderer->target_sizes()[2]);

  // Showing only view 4 drops everything of the others except their pending frames.
  collect(*renderer, 4, camera);
  // The new size forces a second frame, so view 4 has both a collected and a pending frame when
  // the views are invalidated.
  ASSERT_EQ(renderer->render_view(4, pixel_camera(kSize + 2)), true);
  // The array with a count of 1 lists view 1 alone, which keeps its targets. View 4 loses its
  // current frame, target sizes and last camera, but its pending frame stays until it completes.
  renderer->invalidate_views({1, 0, 0, 0}, 1);
  EXPECT_TRUE(renderer->pending_frame(4));
  EXPECT_FALSE(renderer->current_frame(4));
  EXPECT_FALSE(renderer->target_sizes()[4]);
  EXPECT_FALSE(renderer->last_camera(4));
  EXPECT_TRUE(renderer->target_sizes()[1]);
  // The pending frame of a view no longer shown is stale when it completes: dropped silently.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (renderer->pending_frame(4) && std::chrono::steady_clock::now() < deadline) {
    auto results = renderer->render_csg_views();
    ASSERT_TRUE(results);
    for (const auto& result : *results) EXPECT_NE(result.view, 4u);
  }
  EXPECT_FALSE(renderer->current_frame(4));
  // Dropping the stale frame still hands its targets back, as the spare set.
  EXPECT_TRUE(renderer->spare_targets(4));
}

TEST(ViewportFrame, FourViewsRecordOnThreadsIntoOneSubmission) {
  OV_GPU_RENDERER(renderer, roomy_sources());
  ASSERT_TRUE(renderer->upload_scene(triangle(), 0));
  renderer->set_display_state(true, 0xFFFFFFFFu, {0, 0, 0});
  std::vector<ViewFrameRequest> requests;
  for (std::uint64_t view = 0; view < 4; ++view) {
    requests.push_back({view, pixel_camera(kSize), kSize, kSize});
  }
  EXPECT_EQ(renderer->render_viewports(requests).rendered_count, 4u);
  EXPECT_EQ(renderer->counters().frame_submissions, 1u);
  EXPECT_EQ(renderer->counters().peak_frame_jobs, 4u);
  for (std::uint32_t view = 0; view < 4; ++view) {
    // One poll may finish several views. A later call then finds its view current already and
    // returns at once.
    collect(*renderer, view, pixel_camera(kSize));
    const auto image = read_back_audit_rgba(*renderer, view);
    ASSERT_TRUE(image);
    EXPECT_EQ(pixel(*image, kSize, 2, 2), (std::array<int, 4>{255, 0, 0, 255}));
  }
}

TEST(ViewportFrame, AReserveRefusalFailsEveryRequest) {
  auto sources = roomy_sources();
  sources.coordinator = [] { return resources::ResourceStatus{}; };  // no allowance at all
  OV_GPU_RENDERER(renderer, sources);
  const std::vector<ViewFrameRequest> requests = {{0, pixel_camera(kSize), kSize, kSize},
                                                  {9, pixel_camera(kSize), kSize, kSize}};
  const ViewportFrameOutcome outcome = renderer->render_viewports(requests);
  EXPECT_EQ(outcome.rendered_count, 0u);
  // View 9 is out of range too, yet it gets the reserve error: the memory check comes before the
  // per-view checks and decides for the whole batch.
  EXPECT_EQ(outcome.failures,
            (std::vector<std::pair<std::uint64_t, std::string>>{
                {0, std::string(kTargetReserveRefused)}, {9, std::string(kTargetReserveRefused)}}));
  EXPECT_EQ(renderer->counters().frame_submissions, 0u);
  EXPECT_FALSE(renderer->pending_frame(0));
}

TEST(ViewportFrame, WireFrameLeavesUncoveredPixelsTransparent) {
  OV_GPU_RENDERER(renderer, roomy_sources());
  WireSource source;
  source.placements.push_back(geometry::Mat4::identity());
  // The line runs along y = 8 over the full width, so pixel (5, 2) is clear of it and pixel (5, 8)
  // touches it.
  source.curves.push_back({geometry::Point3f{0, 8, 0}, geometry::Point3f{16, 8, 0}});
  auto scene = build_wire_scene_from_sources({&source, 1}, 1u << 30, 1u << 30);
  ASSERT_TRUE(scene) << scene.error();
  ASSERT_TRUE(renderer->upload_wire_only_scene(*scene));
  renderer->set_display_state(false, 0xFFFFFFFFu, {200, 200, 200});  // opaque background
  const views::RenderCamera camera = pixel_camera(kSize);
  ASSERT_EQ(renderer->render_view(0, camera), true);
  collect(*renderer, 0, camera);
  const auto image = read_back_audit_rgba(*renderer, 0);
  ASSERT_TRUE(image);
  EXPECT_EQ(pixel(*image, kSize, 5, 2), (std::array<int, 4>{0, 0, 0, 0}));
  EXPECT_NE(pixel(*image, kSize, 5, 8)[3], 0);
}

TEST(ViewportFrame, ReleaseTargetsReturnsToTheConstructionState) {
  OV_GPU_RENDERER(renderer, roomy_sources());
  ASSERT_TRUE(renderer->upload_scene(triangle(), 0));
  // The frame is not collected, so release_targets meets one that is still pending.
  ASSERT_EQ(renderer->render_view(2, pixel_camera(kSize)), true);
  renderer->job_memory().caught_failure = "x";
  const std::uint64_t generation = renderer->generation();
  renderer->release_targets();
  EXPECT_GT(renderer->generation(), generation);
  EXPECT_FALSE(renderer->pending_frame(2));
  EXPECT_FALSE(renderer->target_sizes()[2]);
  EXPECT_FALSE(renderer->job_memory().caught_failure);
  EXPECT_TRUE(renderer->batches().empty());
  // An empty material table still has its header of four 32-bit words, 4 * 4 = 16 bytes.
  EXPECT_EQ(renderer->material_table_bytes(), 16u);
  EXPECT_EQ(renderer->counters().uploaded_bytes, 0u);
  // The largest float is the usual start for a running minimum, so it stands for a scene without
  // bounds.
  EXPECT_EQ(renderer->bounds_min()[0], WireScene::kFloatMax);
}

}  // namespace
}  // namespace ov::exporter::gpu_preview
