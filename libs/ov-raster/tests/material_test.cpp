#include "ov-raster/material.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "render_fixture.hpp"

namespace ov::raster {
namespace {

// The context of a 64 x 64 view (centre 32, 32, eye at depth 256) with the default light.
ShadingContext context() {
  ShadingContext c;
  c.centre_x = 32;
  c.centre_y = 32;
  c.depth_reference = 32;
  c.reflection = Mat4::identity();
  return c;
}

// Shades the centre pixel, facing the viewer, over a grey 200 pixel.
std::array<int, 3> shade(const scene::RenderMaterial& m, std::span<const texture::TextureView> textures = {},
                         Point3f normal = {0, 0, 1}) {
  const PreparedMaterial prepared = *unpack_render_material(scene::render_material_bytes(m));
  std::uint8_t pixel[3] = {200, 200, 200};
  evaluate_material_at_hit(context(), shading_material(prepared), prepared, textures, 0, 0, 32, 32,
                           0, normal, {}, {1, 0, 0}, {0, 1, 0}, pixel);
  return {pixel[0], pixel[1], pixel[2]};
}

TEST(Material, DefaultMaterialFacingTheViewer) {
  const auto m = test::default_material();
  EXPECT_EQ(shade(m), (std::array<int, 3>{64, 173, 217}));
  EXPECT_EQ(shade(m, {}, {0, 0, -1}), (std::array<int, 3>{64, 173, 217}));  // lit like -n
}

TEST(Material, TransparencyBlendsWithTheOldPixel) {
  auto m = test::default_material();
  m.ambient = {1, 1, 1};
  m.transparency = 0.25f;
  // 1.0 x 0.75 + 200 x 0.25 / 255 = 0.946 -> 241 in every channel.
  EXPECT_EQ(shade(m), (std::array<int, 3>{241, 241, 241}));
}

TEST(Material, WhiteReflectionIsOpaque) {
  auto m = test::default_material();
  m.transparency = 0.5f;
  m.reflection_ref = 1;
  const texture::TextureImage white{std::vector<std::uint8_t>(4, 255), 1, 1, 4};
  const texture::TextureView views[] = {texture::view_of(white)};
  // t' = 1.2: rgb = 0.8 (1 - diffuse) + diffuse, and nothing of the old pixel is kept.
  const auto got = shade(m, views);
  EXPECT_EQ(got[2],
            static_cast<int>(std::trunc((0.8 * (1 - double{0.85f}) + double{0.85f}) * 255 + 0.5)));
  EXPECT_EQ(got[0],
            static_cast<int>(std::trunc((0.8 * (1 - double{0.25f}) + double{0.25f}) * 255 + 0.5)));
  // A reference past the texture list is ignored: the plain lit (and transparent) colour.
  m.reflection_ref = 2;
  EXPECT_NE(shade(m, views), got);
}

TEST(Material, RoundingOfTheTwoModes) {
  // Mode 1 rounds: 0.999 x 255 = 254.745 -> 255.
  auto m = test::default_material();
  m.ambient = {0.999f, 0.999f, 0.999f};
  EXPECT_EQ(shade(m), (std::array<int, 3>{255, 255, 255}));
  // Mode 0 floors the interpolated end colour: 254.
  RowSpan span;
  span.x_a = 0;
  span.x_b = 10;
  span.first_column = 0;
  span.end_column = 10;
  const RowSpan spans[] = {span};
  const SpanEndVectors ends[] = {{Colour{0.999f, 0.999f, 0.999f}, Colour{0.999f, 0.999f, 0.999f}}};
  std::vector<PreparedMaterial> materials(1);
  ShadingContext c = context();
  c.materials.resize(1);
  c.presence.assign(1, {1, 1, 1, 1});
  std::uint8_t pixel[3] = {};
  shade_row_pixel(c, materials, {}, {spans, ends, {}}, 0, 0, 4, 0, 0, pixel, false);
  EXPECT_EQ(pixel[0], 254);
  // Both ends at one column: the left vector everywhere.
  span.x_b = 0;
  const RowSpan same[] = {span};
  const SpanEndVectors split[] = {{Colour{0.5f, 0.5f, 0.5f}, Colour{1, 1, 1}}};
  shade_row_pixel(c, materials, {}, {same, split, {}}, 0, 0, 4, 0, 0, pixel, false);
  EXPECT_EQ(pixel[0], 127);
}

TEST(Material, LightWeights) {
  ShadingContext c = context();
  struct Case {
    Vec3d n;
    float roughness;
    double diffuse, specular;
  };
  const Case cases[] = {
      {{0, 0, 1}, 0.5f, 1, 1},         {{0, 0, -1}, 0.5f, 1, 1},
      {{0, 0.6, 0.8}, 0.999f, 0.8, 0},  // the ramp factor is 0 below 1 - r = 0.001
      {{0, 0, 1}, 0.999f, 1, 1},       {{1, 0, 0}, 0.5f, 0, 0},
  };
  for (const Case& k : cases) {
    const LightWeights w = legacy_light_weights(c, k.n, k.roughness);
    EXPECT_NEAR(w.diffuse, k.diffuse, 1e-12);
    EXPECT_NEAR(w.specular, k.specular, 1e-12);
  }
}

}  // namespace
}  // namespace ov::raster
