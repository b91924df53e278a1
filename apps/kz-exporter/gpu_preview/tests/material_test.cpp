/*
 * Checks the packed material table word by word, then the shader that reads it, by drawing a
 * covering triangle and comparing pixels. The draw tests upload a scene, call render to draw it
 * offscreen and copy it to the CPU, and compare pixels within a small tolerance. Material id 0
 * shades from the vertex data, while id 1 takes the first table entry. Expected legacy colours are
 * computed from the CPU rasterizer's light weights. Display state set on a renderer stays in force
 * for later draws in the same test.
 */
#include "kz-exporter/gpu_preview/material.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>

#include "gpu_fixture.hpp"
#include "ov-raster/material.hpp"

namespace ov::exporter::gpu_preview {
namespace {

using testing::covering_triangle;
using testing::pixel_camera;

constexpr std::uint32_t kSize = 16;

scene::TextureImage texture_2x1() {
  // Blue, green, red per pixel; two padding bytes end the row.
  return {{1, 2, 3, 4, 5, 6, 0, 0}, 2, 1, 8};
}

TEST(MaterialWords, TableLayout) {
  scene::RenderMaterials none;
  // With no materials and no textures, both section offsets point just past the four-word header.
  EXPECT_EQ(*build_material_words(none), (std::vector<std::uint32_t>{0, 4, 4, 0}));

  scene::RenderMaterials one;
  one.textures.push_back(texture_2x1());
  scene::RenderMaterial material;
  material.texture_ref = 1;
  material.ambient = {1, 0, 0.5f};
  material.diffuse = {0.25f, 0.5f, 0.75f};
  material.specular = {0, 1, 0};
  material.shininess_squared = 2;
  one.materials.push_back(material);
  const auto words = build_material_words(one);
  ASSERT_TRUE(words) << words.error();
  // The sum is the header, one material, one texture header and two pixels. The material's 45
  // words are split: 38 record words at 4 to 41 and 7 derived words at 48 to 54, with the texture
  // section between them.
  ASSERT_EQ(words->size(), 4u + 45 + 4 + 2);
  EXPECT_EQ((std::vector<std::uint32_t>(words->begin(), words->begin() + 4)),
            (std::vector<std::uint32_t>{1, 42, 48, 0}));
  EXPECT_EQ((*words)[4 + 6], 1u) << "record words copied unchanged";
  // Width, height, pixel offset 46 and a zero come before the pixels. Source bytes 1, 2, 3 are
  // blue, green, red; the packed word has red in its low byte and alpha filled in as 255, giving
  // 0xFF010203.
  EXPECT_EQ((std::vector<std::uint32_t>(words->begin() + 42, words->begin() + 48)),
            (std::vector<std::uint32_t>{2, 1, 46, 0, 0xFF010203u, 0xFF040506u}));
  // Packed colours have red lowest: ambient (1, 0, 0.5) becomes 0xFF8000FF, as 0.5 * 255 = 127.5
  // rounds up to 0x80. The shininess value of 2 comes out as 0.9995, just below 1.
  EXPECT_EQ((std::vector<std::uint32_t>(words->begin() + 48, words->end())),
            (std::vector<std::uint32_t>{
                std::bit_cast<std::uint32_t>(0.25f), std::bit_cast<std::uint32_t>(0.5f),
                std::bit_cast<std::uint32_t>(0.75f), std::bit_cast<std::uint32_t>(1.0f),
                0xFF80'00FFu, 0xFF00'FF00u, std::bit_cast<std::uint32_t>(0.9995f)}));
}

TEST(MaterialWords, RefusesBadTables) {
  scene::RenderMaterials negative;
  // A width of 2^31 is refused from the sizes alone, so the pixel vector can stay empty.
  negative.textures.push_back({{}, 0x80000000u, 1, 3});
  EXPECT_EQ(material_table_words(negative).error(), "GPU material table overflow");
  scene::RenderMaterials bad_ref;
  // References count from 1, with 0 meaning no texture, so 2 points at nothing in a table without
  // textures.
  bad_ref.materials.emplace_back().texture_ref = 2;
  EXPECT_FALSE(build_material_words(bad_ref));
  scene::RenderMaterials nan;
  nan.materials.emplace_back().diffuse = {NAN, 0, 0};
  EXPECT_EQ(build_material_words(nan).error(), "non-finite GPU material");
}

// Renders the scene into a 16 x 16 view and returns its rgba pixels, rows top first.
std::vector<std::uint8_t> render(GpuViewportRenderer& renderer) {
  auto targets = renderer.create_view_targets(kSize, kSize);
  // ASSERT needs a function that returns void, so a failed creation is recorded here and the code
  // goes on.
  EXPECT_TRUE(targets);
  auto readback =
      gpu::Buffer::create(renderer.device(), "CAD test readback", 256 * kSize, gpu::kUsageMapRead);
  EXPECT_TRUE(readback);
  // The draw reads the camera on the device, so it has to be in its buffer before the submit
  // below.
  targets->camera->write(0, renderer.camera_uniform(pixel_camera(kSize)).bytes());
  gpu::CommandEncoder encoder("CAD test frame");
  gpu::RenderPassDesc pass;
  pass.label = "CAD test pass";
  pass.color = {targets->colour, std::array<float, 4>{0, 0, 0, 0}};
  pass.depth = gpu::DepthAttachment{targets->depth, 1.0f};
  encoder.begin_render_pass(pass);
  renderer.draw_batches(encoder, *targets);
  encoder.end_render_pass();
  encoder.copy_texture_to_buffer(targets->colour, *readback, 0, 256);
  bool mapped = false;
  // The callback sets the flag once the submitted copy can be read. It holds a reference to this
  // local, which the wait below polls.
  encoder.map_read_after_submit(*readback, [&](bool ok) { mapped = ok; });
  std::vector<gpu::CommandBuffer> list;
  list.push_back(encoder.finish());
  renderer.device()->submit(std::move(list));
  EXPECT_EQ(
      renderer.device()->wait_until([&] { return mapped; }, std::chrono::seconds(10), nullptr),
      gpu::WaitStatus::done);
  std::vector<std::uint8_t> pixels;
  const auto bytes = (*readback)->read(0, 256 * kSize);
  for (std::uint32_t row = 0; row < kSize; ++row) {
    // Buffer rows start 256 bytes apart but hold 16 * 4 = 64 bytes of pixels, so row 2 is bytes
    // 512 to 575. Dropping the padding lets the pixel helper index a tight image.
    pixels.insert(pixels.end(), bytes.begin() + row * 256, bytes.begin() + row * 256 + 4 * kSize);
  }
  return pixels;
}

std::array<int, 4> pixel(const std::vector<std::uint8_t>& pixels, std::uint32_t x,
                         std::uint32_t y) {
  const std::uint8_t* p = pixels.data() + 4 * (y * kSize + x);
  return {p[0], p[1], p[2], p[3]};
}

void expect_near(std::array<int, 4> got, std::array<int, 4> want, int tolerance) {
  for (int c = 0; c < 4; ++c) EXPECT_NEAR(got[c], want[c], tolerance) << "channel " << c;
}

scene::GpuMaterial lit_material(std::uint32_t id) {
  scene::GpuMaterial material;
  // 0x33 is 51, an ambient level of 51 / 255 = 0.2 in the three colour channels.
  material.ambient = 0xFF333333u;
  material.specular = 0xFFFFFFFFu;
  material.roughness = 0.5f;
  material.material_id = id;
  return material;
}

TEST(MaterialShader, LegacyShadeMatchesTheCpuLook) {
  OV_GPU_RENDERER(renderer, testing::roomy_sources());
  const std::array<float, 3> diffuse = {0.8f, 0.6f, 0.4f};
  // The first and last normals are not unit length (about 0.97 and 0.78), so shader and CPU code
  // have to treat such input alike.
  for (const std::array<float, 3>& normal :
       {std::array<float, 3>{0.3f, 0.2f, 0.9f}, {0, 0, 1}, {0.6f, 0.0f, 0.5f}}) {
    ASSERT_TRUE(renderer->upload_scene(
        covering_triangle(normal, {diffuse[0], diffuse[1], diffuse[2], 1}, lit_material(0)), 0));
    const auto image = render(*renderer);
    // The 0.5 has to equal the roughness set in lit_material, or the two sides compute different
    // highlights.
    const auto weights = raster::legacy_light_weights(raster::ShadingContext{},
                                                      {normal[0], normal[1], normal[2]}, 0.5f);
    std::array<int, 4> want{0, 0, 0, 255};
    for (int c = 0; c < 3; ++c) {
      // Ambient is a floor, not an addition: diffuse 0.4 at weight 0.25 gives 0.1, which is lifted
      // to 0.2.
      const double base = std::max(diffuse[c] * weights.diffuse, 0x33 / 255.0);
      const double spec = weights.specular;
      // The highlight is screen-blended over the base, which keeps the result from passing 1: 0.5
      // over 0.6 gives 0.5 + 0.6 - 0.3 = 0.8, stored as 204.
      want[c] =
          static_cast<int>(std::lround(std::clamp(spec + base - spec * base, 0.0, 1.0) * 255));
    }
    expect_near(pixel(image, 5, 7), want, 2);
    expect_near(pixel(image, 15, 0), want, 2);

    // A normal facing away shades like the front face, also through a mirrored instance.
    auto back = covering_triangle({-normal[0], -normal[1], -normal[2]},
                                  {diffuse[0], diffuse[1], diffuse[2], 1}, lit_material(0));
    // The matrix maps x to 16 - x, so the vertices at -1 and 40 land at 17 and -24 and the frame
    // stays covered.
    geometry::Mat4 mirror = geometry::Mat4::identity();
    mirror[0] = -1;
    mirror[12] = 16;
    back.chunks[0].instances[0] = *scene::make_gpu_instance(mirror, scene::GpuMaterial::neutral());
    // The bounds have to contain the mirrored vertex at -24. The old maximum of 40 still contains
    // 17.
    back.bounds_min[0] = -24;
    ASSERT_TRUE(renderer->upload_scene(back, 0));
    expect_near(pixel(render(*renderer), 5, 7), want, 1);
  }
}

// One table material without textures, or with the 2 x 1 texture as its diffuse map.
gpu_preview::ViewportMesh table_scene(std::uint32_t texture_ref, std::uint32_t mode,
                                 std::array<float, 2> uv, float transparency) {
  auto mesh = covering_triangle({0, 0, 1}, {1, 1, 1, 1}, lit_material(1));
  for (auto& vertex : mesh.chunks[0].vertices) vertex.uv = uv;
  mesh.materials.textures.push_back(texture_2x1());
  scene::RenderMaterial material;
  material.texture_ref = texture_ref;
  material.mapping_mode = mode;
  // With a black diffuse, the colours expected in the textured cases must come from the map, which
  // is not scaled by it.
  material.diffuse = {0, 0, 0};
  material.shininess_squared = 0.9f;
  material.transparency = transparency;
  mesh.materials.materials.push_back(material);
  return mesh;
}

TEST(MaterialShader, TableMaterialsSampleWrapAndPremultiply) {
  OV_GPU_RENDERER(renderer, testing::roomy_sources());
  // Texel 0 is (3, 2, 1), texel 1 is (6, 5, 4); u = 0.25 falls half-way between them.
  const std::array<int, 4> half{5, 4, 3, 255};
  ASSERT_TRUE(renderer->upload_scene(table_scene(1, 0, {0.25f, 0.0f}, 0), 0));
  expect_near(pixel(render(*renderer), 3, 3), half, 1);
  // Whole repeats drop out: -2.75 + 3 = 0.25 and 3.0 wraps to 0, so the result equals the one
  // above.
  ASSERT_TRUE(renderer->upload_scene(table_scene(1, 0, {-2.75f, 3.0f}, 0), 0));
  expect_near(pixel(render(*renderer), 3, 3), half, 1);
  // Mode 7 returns texel 0 unblended at the same uv where mode 0 mixes two texels.
  ASSERT_TRUE(renderer->upload_scene(table_scene(1, 7, {0.25f, 0.0f}, 0), 0));
  expect_near(pixel(render(*renderer), 3, 3), {3, 2, 1, 255}, 1);

  // Transparent material: written unchanged on an opaque background, premultiplied on a
  // transparent one; material id 0 stays opaque whatever the table holds.
  ASSERT_TRUE(renderer->upload_scene(table_scene(0, 0, {0, 0}, 0.5f), 0));
  const auto opaque = pixel(render(*renderer), 8, 8);
  EXPECT_NEAR(opaque[3], 128, 1);
  // The scene is not uploaded again: the display state alone changes what the next draw writes.
  renderer->set_display_state(true, 0xFFFFFFFFu, {0, 0, 0});
  const auto premultiplied = pixel(render(*renderer), 8, 8);
  EXPECT_EQ(premultiplied[3], opaque[3]);
  // Both images are already rounded to bytes, hence the tolerance of 1.5. At alpha 128 a channel
  // of 100 would become 100 * 128 / 255 = 50.2.
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(premultiplied[c], opaque[c] * opaque[3] / 255.0, 1.5);
  auto legacy = table_scene(0, 0, {0, 0}, 0.5f);
  legacy.chunks[0].vertices[0].vertex_material[3] = 0;
  // Word 3 of the vertex material is the material id, and 0 keeps the half-transparent table entry
  // out of the result.
  for (auto& vertex : legacy.chunks[0].vertices) vertex.vertex_material[3] = 0;
  ASSERT_TRUE(renderer->upload_scene(legacy, 0));
  EXPECT_EQ(pixel(render(*renderer), 8, 8)[3], 255);
}

}  // namespace
}  // namespace ov::exporter::gpu_preview
