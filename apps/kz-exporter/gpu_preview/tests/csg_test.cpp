#include "kz-exporter/gpu_preview/csg.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "gpu_fixture.hpp"
#include "kz-exporter/gpu_preview/view_job.hpp"

namespace ov::exporter::gpu_preview {
namespace {

using testing::pixel_camera;
using testing::roomy_sources;

constexpr std::uint32_t kSize = 16;
constexpr std::uint64_t kHuge = std::uint64_t{1} << 40;

TEST(CsgLimits, RetryDecisions) {
  // 97 events at a pixel with room for 128 x width x 12 bytes: capacity 128.
  EXPECT_EQ(csg_retry((97u << 8) | 1u, kSize, 96, 128, 3, kHuge, kHuge)->event_capacity, 128u);
  // Not enough scratch for 128 events per pixel of the row: no retry.
  EXPECT_FALSE(csg_retry((97u << 8) | 1u, kSize, 96, 128, 3, 128 * kSize * 12 - 1, kHuge));
  EXPECT_FALSE(csg_retry((97u << 8) | 1u, kSize, 96, 128, 3, kHuge, 128 * kSize * 12 - 1));
  // Already at the needed power of two.
  EXPECT_FALSE(csg_retry((97u << 8) | 1u, kSize, 128, 128, 3, kHuge, kHuge));
  // A status below 512 needs 1: never a retry.
  EXPECT_FALSE(csg_retry(257u, kSize, 96, 128, 3, kHuge, kHuge));
  EXPECT_EQ(csg_capacity_message(257u),
            "GPU CSG pixel capacity exceeded (flags=1, max_events=1); use CPU");
  // Circuit slots grow up to the node count's power of two and the scratch per slot.
  EXPECT_EQ(csg_retry((129u << 8) | 2u, kSize, 96, 128, 200, kHuge, kHuge)->circuit_slots, 256u);
  EXPECT_FALSE(csg_retry((129u << 8) | 2u, kSize, 96, 128, 128, kHuge, kHuge));
  EXPECT_FALSE(csg_retry((129u << 8) | 2u, kSize, 96, 128, 200, 256 * 768 - 1, kHuge));
  // Flag 1 wins: only the event capacity is considered.
  EXPECT_FALSE(csg_retry((129u << 8) | 3u, kSize, 256, 128, 200, kHuge, kHuge));
}

TEST(CsgLimits, WorkspaceSizes) {
  const auto whole = csg_workspace_size(10, 10, 96, kHuge, kHuge);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->band_rows, 10u);
  EXPECT_EQ(whole->band_count, 1u);
  EXPECT_EQ(whole->bytes, 96u * 10 * 12 * 10 / 256 * 256);
  // Three rows of 11,520 bytes fit the scratch budget: four bands.
  const auto banded = csg_workspace_size(10, 10, 96, 11'520 * 3 + 100, kHuge);
  ASSERT_TRUE(banded);
  EXPECT_EQ(banded->bytes, 34'560u);
  EXPECT_EQ(banded->band_rows, 3u);
  EXPECT_EQ(banded->band_count, 4u);
  EXPECT_EQ(csg_workspace_size(0, 10, 96, kHuge, kHuge).error(),
            "invalid CSG workspace dimensions");
  EXPECT_EQ(csg_workspace_size(10, 10, 0, kHuge, kHuge).error(),
            "invalid CSG workspace dimensions");
  EXPECT_EQ(csg_workspace_size(10, 10, 96, 11'519, kHuge).error(),
            "dynamic GPU budget: CSG cannot allocate one pixel row");
}

// A slab over pixel columns [x0, x1) of every row between depths `near` and `far` (larger is
// nearer): its near and far faces, as a solid is seen along the view direction.
struct Slab {
  float x0, x1, near, far;
  std::uint32_t leaf;  // node index
  std::array<float, 4> near_colour;
  std::array<float, 4> far_colour;
  std::uint32_t near_material = 0;
  std::uint32_t far_material = 0;
  bool closed = true;
};

void add_quad(gpu_preview::ViewportMeshChunk& chunk, float x0, float x1, float z, bool front,
              const std::array<float, 4>& colour, std::uint32_t source, std::uint32_t material) {
  const auto first = static_cast<std::uint32_t>(chunk.vertices.size());
  for (const auto& [x, y] : {std::pair{x0, -1.0f}, {x1, -1.0f}, {x1, 40.0f}, {x0, 40.0f}}) {
    scene::GpuVertex vertex;
    vertex.position = {x, y, z};
    vertex.normal = {0, 0, front ? 1.0f : -1.0f};
    vertex.diffuse = colour;
    scene::GpuMaterial words;
    words.ambient = 0xFF000000u;
    words.specular = 0xFF000000u;
    words.material_id = material;
    vertex.vertex_material = words.words();
    vertex.vertex_source = source;
    chunk.vertices.push_back(vertex);
  }
  if (front) {
    chunk.indices.insert(chunk.indices.end(),
                         {first, first + 1, first + 2, first, first + 2, first + 3});
  } else {
    chunk.indices.insert(chunk.indices.end(),
                         {first, first + 2, first + 1, first, first + 3, first + 2});
  }
}

gpu_preview::ViewportMesh csg_mesh(const std::vector<Slab>& slabs,
                              std::vector<scene::GpuCsgNode> nodes) {
  gpu_preview::ViewportMeshChunk chunk;
  for (const Slab& slab : slabs) {
    add_quad(chunk, slab.x0, slab.x1, slab.near, true, slab.near_colour, slab.leaf + 1,
             slab.near_material);
    if (slab.closed) {
      add_quad(chunk, slab.x0, slab.x1, slab.far, false, slab.far_colour, slab.leaf + 1,
               slab.far_material);
    }
  }
  chunk.instances.push_back(
      *scene::make_gpu_instance(geometry::Mat4::identity(), scene::GpuMaterial::neutral()));
  gpu_preview::ViewportMesh mesh;
  mesh.chunks.push_back(std::move(chunk));
  mesh.bounds_min = {-1, -1, -10};
  mesh.bounds_max = {40, 40, 30};
  scene::GpuCsgTree tree;
  tree.nodes = std::move(nodes);
  mesh.csg_tree = std::move(tree);
  return mesh;
}

constexpr std::uint32_t kRoot = 0xFFFFFFFFu;
constexpr std::array<float, 4> kRed{1, 0, 0, 1};
constexpr std::array<float, 4> kGreen{0, 1, 0, 1};
constexpr std::array<float, 4> kBlue{0, 0, 1, 1};

// Renders the uploaded scene into slot 0 and reads it back; the collected results go to
// `results` when given.
std::vector<std::uint8_t> render(GpuViewportRenderer& renderer,
                                 std::vector<CsgViewResult>* results = nullptr) {
  renderer.set_display_state(true, 0xFFFFFFFFu, {0, 0, 0});
  const views::RenderCamera camera = pixel_camera(kSize);
  EXPECT_TRUE(renderer.render_view(0, camera));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!renderer.frame_is_current(0, camera) && std::chrono::steady_clock::now() < deadline) {
    auto collected = renderer.render_csg_views();
    EXPECT_TRUE(collected);
    for (auto& result : *collected) {
      EXPECT_FALSE(result.error) << *result.error;
      if (results != nullptr) results->push_back(result);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  auto image = read_back_audit_rgba(renderer, 0);
  EXPECT_TRUE(image) << image.error();
  return image.value_or(std::vector<std::uint8_t>(4 * kSize * kSize));
}

std::array<int, 4> pixel(const std::vector<std::uint8_t>& image, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* p = image.data() + 4 * (y * kSize + x);
  return {p[0], p[1], p[2], p[3]};
}

void expect_near(std::array<int, 4> got, std::array<int, 4> want) {
  for (int c = 0; c < 4; ++c) EXPECT_NEAR(got[c], want[c], 1) << "channel " << c;
}

TEST(CsgViews, DifferenceShowsTheCutterWallAndDropsThinAndEnclosedIntervals) {
  OV_GPU_RENDERER(renderer, roomy_sources());
  // Node 1 is the cutter, node 2 the base: at equal depths the cutter's far face sorts first, so
  // coincident far faces open and close a result interval at the same depth.
  const std::vector<scene::GpuCsgNode> nodes = {{kRoot, 4, 2, 0}, {0, 0, 0, 0}, {0, 0, 0, 1}};
  const auto mesh = csg_mesh(
      {
          {0, 4, 10, 0, 2, kRed, kRed},        // base alone
          {4, 8, 10, 0, 2, kRed, kRed},        // base, cut from the viewer's side
          {4, 8, 20, 5, 1, kGreen, kGreen},    //   cutter: its far face is the visible wall
          {8, 12, 10, 0, 2, kRed, kRed},       // base enclosed by the cutter
          {8, 12, 20, -5, 1, kGreen, kGreen},  //
          {12, 16, 10, 0, 2, kRed, kRed},      // coincident far faces
          {12, 16, 20, 0, 1, kGreen, kGreen},  //
      },
      nodes);
  ASSERT_TRUE(renderer->upload_scene(mesh, 0));
  ::testing::internal::CaptureStderr();
  std::vector<CsgViewResult> results;
  const auto image = render(*renderer, &results);
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("[viewport] CSG workspace view=0 rows=16 bands=1 chunks=1 chunk_mb=0 "
                     "events=96\n"),
            std::string::npos)
      << log;
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].kind, 1u);
  EXPECT_EQ(results[0].bands, 1u);
  expect_near(pixel(image, 2, 5), {255, 0, 0, 255});
  expect_near(pixel(image, 6, 5), {0, 255, 0, 255});
  EXPECT_EQ(pixel(image, 10, 5), (std::array<int, 4>{0, 0, 0, 0}));
  EXPECT_EQ(pixel(image, 14, 5), (std::array<int, 4>{0, 0, 0, 0}));
}

TEST(CsgViews, IntersectionAndBandsAgree) {
  OV_GPU_RENDERER(renderer, roomy_sources());
  const std::vector<scene::GpuCsgNode> nodes = {{kRoot, 3, 2, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}};
  const auto mesh = csg_mesh({{0, 8, 10, 0, 1, kRed, kRed},
                              {4, 12, 5, -5, 2, kBlue, kBlue},
                              {12, 16, 10, 0, 1, kRed, kRed}},
                             nodes);
  ASSERT_TRUE(renderer->upload_scene(mesh, 0));
  const auto whole = render(*renderer);
  expect_near(pixel(whole, 2, 3), {0, 0, 0, 0});
  expect_near(pixel(whole, 6, 3), {0, 0, 255, 255});
  expect_near(pixel(whole, 10, 3), {0, 0, 0, 0});
  expect_near(pixel(whole, 14, 3), {0, 0, 0, 0});

  // A scratch budget of five rows cuts the frame into four bands; the picture stays the same.
  ASSERT_TRUE(renderer->upload_scene(mesh, 0));
  renderer->csg()->budget = 96 * kSize * 12 * 5 + 255;
  std::vector<CsgViewResult> results;
  EXPECT_EQ(render(*renderer, &results), whole);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].bands, 4u);
}

TEST(CsgViews, TranslucentNearSurfaceAndUnclosedIntervals) {
  OV_GPU_RENDERER(renderer, roomy_sources());
  gpu_preview::ViewportMesh mesh =
      csg_mesh({{0, 8, 10, 0, 0, kRed, kBlue, 1, 2}, {8, 16, 10, 0, 0, kRed, kRed, 0, 0, false}},
               {{kRoot, 0, 0, 0}});
  scene::RenderMaterial glass;
  glass.diffuse = {1, 0, 0};
  glass.transparency = 0.5f;
  scene::RenderMaterial blue;
  blue.diffuse = {0, 0, 1};
  mesh.materials.materials = {glass, blue};
  ASSERT_TRUE(renderer->upload_scene(mesh, 0));
  const auto image = render(*renderer);
  // 0.5 x near + 0.5 x far, opaque.
  expect_near(pixel(image, 3, 3), {128, 0, 128, 255});
  // A near face without its far face opens nothing.
  EXPECT_EQ(pixel(image, 12, 3), (std::array<int, 4>{0, 0, 0, 0}));
}

TEST(CsgViews, AnOverfullPixelIsRetriedWithALargerCapacity) {
  OV_GPU_RENDERER(renderer, roomy_sources());
  std::vector<Slab> slabs;
  // 48 slabs of one solid and an unclosed face of another, in a union: 97 surfaces over every
  // pixel of columns 0..7.
  for (int i = 0; i < 48; ++i) {
    const auto z = static_cast<float>(i) * 0.25f;
    slabs.push_back({0, 8, z + 0.1f, z, 1, kRed, kRed});
  }
  slabs.push_back({0, 8, 20, 0, 2, kGreen, kGreen, 0, 0, false});
  const std::vector<scene::GpuCsgNode> nodes = {{kRoot, 2, 2, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}};
  ASSERT_TRUE(renderer->upload_scene(csg_mesh(slabs, nodes), 0));
  ::testing::internal::CaptureStderr();
  const auto image = render(*renderer);
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("[viewport] CSG dynamic retry view=0 events=128 nodes=128 scratch_bytes="),
            std::string::npos)
      << log;
  EXPECT_EQ(renderer->counters().csg_retries, 1u);
  EXPECT_EQ(renderer->csg()->event_capacity[0], 128u);
  EXPECT_EQ(renderer->csg()->event_capacity[1], 96u);
  // The unclosed face opens nothing; the slabs behind it show.
  expect_near(pixel(image, 3, 3), {255, 0, 0, 255});
}

TEST(CsgViews, ACapacityThatCannotGrowFailsTheView) {
  OV_GPU_RENDERER(renderer, roomy_sources());
  std::vector<Slab> slabs;
  for (int i = 0; i < 49; ++i) {
    const auto z = static_cast<float>(i) * 0.25f;
    slabs.push_back({0, 8, z + 0.1f, z, 0, kRed, kRed});
  }
  ASSERT_TRUE(renderer->upload_scene(csg_mesh(slabs, {{kRoot, 0, 0, 0}}), 0));
  // Room for one row of 96 events per pixel, not for 128.
  renderer->csg()->budget = 20'000;
  renderer->set_display_state(true, 0xFFFFFFFFu, {0, 0, 0});
  ASSERT_TRUE(renderer->render_view(0, pixel_camera(kSize)));
  std::optional<std::string> error;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!error && std::chrono::steady_clock::now() < deadline) {
    auto collected = renderer->render_csg_views();
    ASSERT_TRUE(collected);
    for (auto& result : *collected) error = result.error;
  }
  EXPECT_EQ(error, "GPU CSG pixel capacity exceeded (flags=1, max_events=98); use CPU");
  EXPECT_FALSE(renderer->current_frame(0));
  EXPECT_TRUE(renderer->spare_targets(0));
}

}  // namespace
}  // namespace ov::exporter::gpu_preview
