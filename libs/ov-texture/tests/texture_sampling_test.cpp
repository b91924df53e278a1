#include "ov-texture/texture_sampling.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace ov::texture {
namespace {

using geometry::Mat4;

// 4 x 2 texels, stride 16 (padding bytes 0xEE): texel (x, y) = (blue 10x + y, green 100 + x,
// red 200 + y).
TextureImage checker() {
  TextureImage t;
  t.width = 4;
  t.height = 2;
  t.stride = 16;
  t.pixels.assign(32, 0xEE);
  for (std::size_t y = 0; y < 2; ++y) {
    for (std::size_t x = 0; x < 4; ++x) {
      std::uint8_t* p = t.pixels.data() + y * 16 + 3 * x;
      p[0] = static_cast<std::uint8_t>(10 * x + y);
      p[1] = static_cast<std::uint8_t>(100 + x);
      p[2] = static_cast<std::uint8_t>(200 + y);
    }
  }
  return t;
}

std::array<float, 3> rgb_of(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  return {static_cast<float>(r * 0.00392156862745098), static_cast<float>(g * 0.00392156862745098),
          static_cast<float>(b * 0.00392156862745098)};
}

TEST(SampleTextureRgb, CornersAndWrapping) {
  const TextureImage image = checker();
  const TextureView t = view_of(image);
  // At a texel corner the texel itself; v = 0 is the first stored row.
  EXPECT_EQ(sample_texture_rgb(t, 0.25, 0.0), rgb_of(200, 101, 10));
  EXPECT_EQ(sample_texture_rgb(t, 0.5, 0.5), rgb_of(201, 102, 21));
  // Wrapping: 1.0 is 0.0 and -0.25 is 0.75, in both directions.
  for (const double v : {0.0, 0.3, -0.7}) {
    EXPECT_EQ(sample_texture_rgb(t, 1.0, v), sample_texture_rgb(t, 0.0, v));
    EXPECT_EQ(sample_texture_rgb(t, -0.25, v), sample_texture_rgb(t, 0.75, v));
    EXPECT_EQ(sample_texture_rgb(t, 0.1, v + 1.0), sample_texture_rgb(t, 0.1, v));
  }
  // Halfway between the last and (wrapped) first column, on row 0.
  const auto mid = sample_texture_rgb(t, 0.875, 0.0);
  EXPECT_FLOAT_EQ(mid[2], static_cast<float>((30 + 0) * 0.5 * 0.00392156862745098));
  // Far outside the texel range the texel index saturates: in range, whatever the weights give.
  (void)sample_texture_rgb(t, 1e300, -1e300);
  (void)sample_bump_gradient(t, -1e300, 1e300);
  EXPECT_TRUE(std::isnan(sample_texture_rgb(t, NAN, 0)[0]));
}

TEST(SampleBumpGradient, FlatIsZeroAndSlopesFollowBrightness) {
  TextureImage flat{std::vector<std::uint8_t>(3 * 12, 77), 3, 3, 12};
  for (const double u : {0.0, 0.4, -3.3}) {
    EXPECT_EQ(sample_bump_gradient(view_of(flat), u, 0.6), (std::array<float, 2>{0, 0}));
  }
  // Brightness rising by 3 per column (all three bytes of column x are x): at a texel corner,
  // du = (I(x + 1) - I(x - 1)) / 765 = 6 / 765; dv = 0.
  TextureImage ramp{std::vector<std::uint8_t>(2 * 16, 0), 5, 2, 16};
  for (std::size_t y = 0; y < 2; ++y) {
    for (std::size_t x = 0; x < 5; ++x) {
      for (std::size_t k = 0; k < 3; ++k)
        ramp.pixels[y * 16 + 3 * x + k] = static_cast<std::uint8_t>(x);
    }
  }
  const auto g = sample_bump_gradient(view_of(ramp), 2.0 / 5.0, 0.0);
  EXPECT_FLOAT_EQ(g[0], static_cast<float>(6 * 0.00130718954248366));
  EXPECT_EQ(g[1], 0.0f);
}

TEST(TextureCoordinates, MappingModes) {
  const Mat4 id = Mat4::identity();
  EXPECT_EQ(texture_coordinates(0, id, {5, 5, 5}, 0.25, 0.5), (TextureCoordinates{0.25, 0.5}));
  EXPECT_EQ(texture_coordinates(1, id, {0.5f, -1, 9}, 0, 0), (TextureCoordinates{0.75, 0}));
  EXPECT_EQ(texture_coordinates(7, id, {0.5f, -1, 9}, 0.3, 0.3), (TextureCoordinates{0, 0}));
  // Cylindrical: on the axis u = 0; a quarter turn 0.25; below the x axis u >= 0.5.
  EXPECT_EQ(texture_coordinates(2, id, {0, 0, 1}, 0, 0), (TextureCoordinates{0, 1}));
  EXPECT_DOUBLE_EQ(texture_coordinates(2, id, {0, 2, 0}, 0, 0).u, 0.25);
  EXPECT_DOUBLE_EQ(texture_coordinates(2, id, {0, -2, 0}, 0, 0).u, 0.75);
  EXPECT_GE(texture_coordinates(2, id, {-1, -1e-3f, 0}, 0, 0).u, 0.5);
  // Spherical: the pole has elevation 1/2 turn over pi, the origin v = 0.
  EXPECT_DOUBLE_EQ(texture_coordinates(3, id, {0, 0, 3}, 0, 0).v, 1.0);
  EXPECT_EQ(texture_coordinates(3, id, {0, 0, 0}, 0, 0), (TextureCoordinates{0, 0}));
  // The matrix moves the point first (translation in elements 12 to 14).
  Mat4 shift = id;
  shift[12] = 1;
  EXPECT_EQ(texture_coordinates(1, shift, {0, 0, 0}, 0, 0), (TextureCoordinates{1, 0.5}));
}

}  // namespace
}  // namespace ov::texture
